// The entries of a face's metadata block: show, tint and fill bindings,
// rotate and sprite elements, and the digital-clock shorthand. Each rule
// stops at its first failure, so an entry reports one message.

#include "tavrin_core/metadata/internal/entries.hpp"

#include "tavrin_core/metadata/internal/parse_helpers.hpp"

#include <fmt/format.h>

#include <array>

namespace tavrin_core::metadata::parser {

using platform::xml::Document;

// The face's option values as the variables of its formulas.
using Options = formula::dialect::SharedVariables;

namespace {

// Formulas of an entry are tested at midnight.
constexpr ClockTime MIDNIGHT{};

// True when the attribute is there at all, whatever its text.
bool has_attribute(const Document& doc, std::uint32_t element, std::string_view name) {
    return attribute_text(doc, element, name) != nullptr;
}

// A formula compiled with the option map, and its value at midnight.
struct TestedFormula {
    ValueExpression expression;
    FormulaValue value;
};

// Errors from compiling and from evaluating at midnight come back as they are, so a formula that
// compiles but fails at midnight is refused while parsing.
std::expected<TestedFormula, std::string> compile_tested(std::string_view text, const Options& options) {
    auto expression = ValueExpression::compile(text, options);
    if (!expression) return std::unexpected(std::move(expression.error()));
    auto value = expression->evaluate(MIDNIGHT);
    if (!value) return std::unexpected(std::move(value.error()));
    return TestedFormula{std::move(*expression), std::move(*value)};
}

// Reads a show, tint or fill entry into one style binding; styles grows only at the end, so a
// refused entry adds nothing.
std::expected<void, std::string> read_style(const Document& doc, std::uint32_t entry, std::string_view tag,
                                            const Options& options, std::vector<StyleBinding>& styles) {
    auto ids = parse_ids(doc, entry);
    if (!ids) return std::unexpected(std::move(ids.error()));
    // Any tag other than tint or fill is read as show; read_entry sends only these three.
    StyleKind kind = StyleKind::Show{};
    if (tag == "tint") {
        const std::string* from = attribute_text(doc, entry, "from");
        // A missing from and one that is no #rrggbb colour get the same message.
        const auto rgb = from ? settings::parse_color(*from) : std::nullopt;
        if (!rgb) return std::unexpected(std::string("tint needs from, the color the parts are drawn in, as #rrggbb"));
        kind = StyleKind::Tint{*rgb};
    } else if (tag == "fill") {
        kind = StyleKind::Fill{};
    }
    const std::string* value = attribute_text(doc, entry, "value");
    if (!value) return std::unexpected(std::string("it needs value"));
    auto formula = compile_tested(*value, options);
    if (!formula) return std::unexpected(std::move(formula.error()));
    const bool show = std::holds_alternative<StyleKind::Show>(kind);
    // The kind of value is checked on the midnight value only: show needs a boolean, tint and fill
    // a colour.
    const bool fits = show ? formula->value.as_bool().has_value() : formula->value.as_color().has_value();
    if (!fits) {
        return std::unexpected(fmt::format("value must be {}, it is {}", show ? "true or false" : "a color",
                                           formula->value.kind_word()));
    }
    auto fade = parse_fade(doc, entry);
    if (!fade) return std::unexpected(std::move(fade.error()));
    styles.push_back({std::move(*ids), std::move(formula->expression), *fade, kind});
    return {};
}

std::expected<void, std::string> read_element(const Document& doc, std::uint32_t entry, std::string_view tag,
                                              const Options& options,
                                              std::vector<ClockElement>& elements) {
    auto ids = parse_ids(doc, entry);
    if (!ids) return std::unexpected(std::move(ids.error()));
    if (ids->size() > 1) return std::unexpected(std::string("it moves one group, id names several"));
    const bool rotate = tag == "rotate";
    // Only sprites take fade; a rotate with one is refused before its formula is compiled.
    if (rotate && has_attribute(doc, entry, "fade")) return std::unexpected(fmt::format("<{}> has no fade", tag));
    const std::string* value = attribute_text(doc, entry, "value");
    if (!value) return std::unexpected(std::string("it needs value"));
    auto formula = compile_tested(*value, options);
    if (!formula) return std::unexpected(std::move(formula.error()));
    // Booleans pass as well as numbers, both checked at midnight.
    if (!formula->value.as_number() && !formula->value.as_bool()) {
        return std::unexpected(fmt::format("formula '{}' gives {}, not a number", *value, formula->value.kind_word()));
    }
    std::string id = std::move(ids->front());
    if (rotate) {
        auto center = parse_center(doc, entry);
        if (!center) return std::unexpected(std::move(center.error()));
        const std::string* pivot = attribute_text(doc, entry, "pivot");
        elements.push_back({std::move(id), ElementTransform::Rotate{std::move(formula->expression), *center,
                                                                   pivot ? std::optional(*pivot) : std::nullopt}});
        return {};
    }
    // For a sprite, the frame prefix comes from parse_glyphs and becomes frames.
    auto prefix = parse_glyphs(doc, entry);
    if (!prefix) return std::unexpected(std::move(prefix.error()));
    const std::string* at = attribute_text(doc, entry, "at");
    // The fade is stored in GlyphPlacement, which exists only with at, so a fade without at would
    // be lost and is refused instead.
    if (!at && has_attribute(doc, entry, "fade")) return std::unexpected(std::string("fade needs at"));
    auto fade = parse_fade(doc, entry);
    if (!fade) return std::unexpected(std::move(fade.error()));
    std::optional<GlyphPlacement> glyphs;
    // Position stays empty here; the markers pass fills it.
    if (at) glyphs = GlyphPlacement{*prefix, *at, std::nullopt, *fade};
    elements.push_back(
        {std::move(id), ElementTransform::Sprite{std::move(formula->expression), std::move(*prefix), glyphs}});
    return {};
}

// What a digital clock's parts share.
struct DigitalClock {
    // Borrowed from read_digital_clock, which outlives every use of the struct.
    const Options& options;
    // A formula text, spliced into the hour parts' formulas.
    std::string hour;               // the hour to show: 12- or 24-hour
    ValueExpression shows_12_hour;  // true in 12-hour time
    std::optional<Duration> fade;   // the parts' default fade
};

// The formula of a part, by its tag; nothing for an unknown part.
std::optional<std::string> part_formula(std::string_view tag, const DigitalClock& clock) {
    // Tens and ones digits come from / and %; the hour parts use the chosen 12- or 24-hour text,
    // and the others read the time variables directly.
    if (tag == "hour1") return fmt::format("{} / 10", clock.hour);
    if (tag == "hour2") return fmt::format("{} % 10", clock.hour);
    if (tag == "minute1") return std::string("$minute / 10");
    if (tag == "minute2") return std::string("$minute % 10");
    if (tag == "second1") return std::string("$second / 10");
    if (tag == "second2") return std::string("$second % 10");
    if (tag == "ampm") return std::string("$hour / 12");
    return std::nullopt;
}

std::expected<void, std::string> read_part(const Document& doc, std::uint32_t part, const DigitalClock& clock,
                                           std::vector<ClockElement>& elements, std::vector<StyleBinding>& styles) {
    const std::string& tag = doc.node(part).local_name;
    const auto formula_text = part_formula(tag, clock);
    // A child tag that part_formula does not know fails here, before any attribute is read.
    if (!formula_text) return std::unexpected(std::string("unknown part"));
    auto ids = parse_ids(doc, part);
    if (!ids) return std::unexpected(std::move(ids.error()));
    if (ids->size() > 1) return std::unexpected(std::string("it is one group, id names several"));
    const std::string* at = attribute_text(doc, part, "at");
    // As for a sprite, fade is kept only together with at.
    if (!at && has_attribute(doc, part, "fade")) return std::unexpected(std::string("fade needs at"));
    auto prefix = parse_glyphs(doc, part);
    if (!prefix) return std::unexpected(std::move(prefix.error()));
    auto fade = parse_fade(doc, part);
    if (!fade) return std::unexpected(std::move(fade.error()));
    // The part's own fade wins; without one it takes the clock's, which may also be none.
    const std::optional<Duration> part_fade = *fade ? *fade : clock.fade;
    // Compiled but not tested at midnight, unlike the entries' formulas: this text is built here,
    // not written in the face.
    auto expression = ValueExpression::compile(*formula_text, clock.options);
    if (!expression) return std::unexpected(std::move(expression.error()));
    // An ampm part also gets a show binding whose value is the 12-hour test, copied because the
    // clock is shared by all parts.
    if (tag == "ampm") styles.push_back({*ids, clock.shows_12_hour, part_fade, StyleKind::Show{}});
    std::optional<GlyphPlacement> glyphs;
    if (at) glyphs = GlyphPlacement{*prefix, *at, std::nullopt, part_fade};
    elements.push_back(
        {std::move(ids->front()), ElementTransform::Sprite{std::move(*expression), std::move(*prefix), glyphs}});
    return {};
}

std::expected<void, std::string> read_digital_clock(const Document& doc, std::uint32_t entry,
                                                    const Options& options,
                                                    std::vector<ClockElement>& elements,
                                                    std::vector<StyleBinding>& styles) {
    const std::string* written = attribute_text(doc, entry, "format");
    // A clock without format is a 24-hour clock.
    const std::string format = written ? *written : std::string("24");
    // format is itself a formula, so it may read the face's options.
    auto tested = compile_tested(format, options);
    if (!tested) return std::unexpected(std::move(tested.error()));
    const auto hours = tested->value.as_number();
    const std::string format_error = fmt::format("format '{}' must give 12 or 24", format);
    // The value at midnight must be exactly 12 or 24; anything else, such as 12.5, is refused.
    if (!hours || (*hours != 12.0 && *hours != 24.0)) return std::unexpected(format_error);

    // The parts choose the hour with this test, so it must agree with the
    // format at midnight; a format like "12.0" or a text "12" would
    // otherwise pass and still show 24-hour time.
    auto shows_12_hour = compile_tested(fmt::format("({}) == 12", format), options);
    // A test that fails to compile or gives no boolean compares unequal here and is refused too.
    if (!shows_12_hour || shows_12_hour->value.as_bool() != std::optional<bool>(*hours == 12.0)) {
        return std::unexpected(format_error);
    }
    auto fade = parse_fade(doc, entry);
    if (!fade) return std::unexpected(std::move(fade.error()));
    // The hour text wraps the test's source in if(...), so every hour part picks $hour12 or $hour
    // with the same test.
    const DigitalClock clock{options, fmt::format("if({}, $hour12, $hour)", shows_12_hour->expression.source()),
                             std::move(shows_12_hour->expression), *fade};

    std::vector<std::string> failures;
    // All parts are read even after a failure, so every bad part is reported; parts read without
    // error stay added. Non-element children such as text are skipped.
    for (const std::uint32_t part : doc.children(entry)) {
        if (!doc.node(part).is_element()) continue;
        auto read = read_part(doc, part, clock, elements, styles);
        if (!read) failures.push_back(frame_error(doc, part, read.error()));
    }
    if (failures.empty()) return {};
    std::string joined;
    // Messages are joined with commas: two bad parts give one text of the form a, b.
    for (std::size_t i = 0; i < failures.size(); ++i) {
        if (i > 0) joined.append(", ");
        joined.append(failures[i]);
    }
    return std::unexpected(std::move(joined));
}

}  // namespace

// Sends an entry to its reader by tag; option entries add nothing here, and the old <text> and
// <element> tags are refused with a pointer to the new form.
std::expected<void, std::string> read_entry(const Document& doc, std::uint32_t entry, const Options& options,
                                            std::vector<ClockElement>& elements, std::vector<StyleBinding>& styles) {
    const std::string& tag = doc.node(entry).local_name;
    if (tag == "show" || tag == "tint" || tag == "fill") return read_style(doc, entry, tag, options, styles);
    if (tag == "rotate" || tag == "sprite") return read_element(doc, entry, tag, options, elements);
    if (tag == "digital-clock") return read_digital_clock(doc, entry, options, elements, styles);
    if (tag == "option") return {};
    if (tag == "text") {
        return std::unexpected(std::string(
            "<text> is no longer supported: show a number with <sprite> and a set of frames, see "
            "clock/create-clock-svg.adoc in the plan repository"));
    }
    if (tag == "element") {
        return std::unexpected(std::string(
            "the old format: the action is now the tag, such as <rotate id=\"...\" value=\"...\"/>, see "
            "clock/create-clock-svg.adoc in the plan repository"));
    }
    return std::unexpected(std::string("unknown tag"));
}

}  // namespace tavrin_core::metadata::parser
