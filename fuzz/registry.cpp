// The settings file as a load and a save see it: the registry file read whole,
// the face's key located, each schema entry's value read by its kind's rules,
// and the edits of a save applied to the text, which must then read back.

#include "fuzz/common.hpp"
#include "fuzz/quiet_log.hpp"
#include "platform/registry/reg_file.hpp"
#include "platform/registry/utf16.hpp"
#include "tavrin_core/settings/settings.hpp"
#include "tavrin_windows/builtin_face.hpp"
#include "tavrin_windows/registry_store.hpp"

#include <array>
#include <variant>

namespace {

namespace reg = platform::registry;
namespace settings = tavrin_core::settings;
namespace store = tavrin_windows::registry_store;
using tavrin_fuzz::check;

const std::string& face_key() {
    static const std::string path = "HKEY_CURRENT_USER\\" + store::key_path(tavrin_windows::BUILTIN_FACE_ID);
    return path;
}

// The kinds the built-in schema lacks, so every reading rule is reached.
constexpr std::array<settings::ChoiceOption, 2> NIGHT_MODES = {{{"off", "Off"}, {"on", "On"}}};
const std::array<settings::SettingDef, 2> OTHER_KINDS = {{
    {"hourformat", "Hours", settings::SettingKind::TimeFormat{settings::HourFormat::Auto}},
    {"nightmode", "Night", settings::SettingKind::Choice{"off", NIGHT_MODES}},
}};

bool accepted_by(const settings::SettingDef& def, const settings::SettingValue& value) {
    if (value.base().index() != static_cast<const settings::SettingKind::variant&>(def.kind).index()) return false;
    if (const auto* number = std::get_if<settings::SettingKind::Number>(&def.kind)) {
        const auto n = std::get<settings::SettingValue::Number>(value.base()).value;
        return n >= number->min && n <= number->max;
    }
    return true;
}

// The stored settings, as load_settings reads them from the file.
settings::Settings load(const reg::KeyLocation& key, std::span<const settings::SettingDef> schema) {
    settings::Settings stored;
    for (const settings::SettingDef& def : schema) {
        const auto value = reg::find_value(key, def.key);
        if (!value) continue;
        const store::RegistryValue raw{value->data, value->type};
        (void)raw.to_text();
        if (auto setting = store::setting_from_value(raw, def)) {
            check(accepted_by(def, *setting), "a stored value is read only as its setting's kind and range");
            stored.set(std::string(def.key), std::move(*setting));
        }
    }
    return stored;
}

// The other keys' values in file order, to see that a save keeps them.
std::vector<reg::Key> other_keys(const std::vector<reg::Key>& keys) {
    std::vector<reg::Key> others;
    for (const reg::Key& key : keys) {
        if (!reg::same_name(key.path, face_key())) others.push_back(key);
    }
    return others;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = tavrin_fuzz::as_text(data, size);
    const auto keys = reg::parse(text);
    const auto key = reg::locate_key(text, face_key());
    check(keys.has_value() == key.has_value(), "a file reads whole or not at all");
    if (!key) return 0;

    const settings::Settings stored = load(*key, tavrin_windows::BUILTIN_SETTINGS);
    (void)load(*key, OTHER_KINDS);

    // A save as the settings dialog makes it: one value set as text, one as a
    // number, one deleted, the others left as they are.
    std::vector<std::uint8_t> white = reg::utf8_to_utf16le("#ffffff");
    white.insert(white.end(), {0, 0});
    const reg::KeyEdit edit{face_key(),
                            {{"hourcolor", reg::Value{reg::REG_SZ, white}},
                             {"size", reg::Value{reg::REG_DWORD, {77, 0, 0, 0}}},
                             {"seconds", std::nullopt}},
                            !key->exists};
    const auto edited = reg::apply_edits(text, std::span(&edit, 1));
    check(edited.has_value(), "a file that reads can be edited");
    const auto after = reg::parse(*edited);
    check(after.has_value(), "an edited file reads");
    check(other_keys(*after) == other_keys(*keys), "a save keeps every other key's values");
    const auto edited_key = reg::locate_key(*edited, face_key());
    check(edited_key && edited_key->exists, "a saved key exists");
    settings::Settings expected;
    for (const auto& [name, value] : stored) {
        if (name != "seconds") expected.set(name, value);
    }
    expected.set("hourcolor", settings::SettingValue::Color{{0xff, 0xff, 0xff}});
    expected.set("size", settings::SettingValue::Number{77});
    check(load(*edited_key, tavrin_windows::BUILTIN_SETTINGS) == expected, "what a save writes loads back");
    return 0;
}
