/*
 * Reads a face's metadata block from its parsed document. Options come first and fail on their
 * own, since every later formula reads them. Each option is merged with the user's setting of the
 * same name, and the resulting map becomes one shared variable list. Then come the first tavrin
 * element's size and bounds, the background, and every other entry through read_entry; their
 * failures are framed and gathered into one message. Last, markers are placed on the drawing as
 * cropped to the bounds, and the elements are sorted by where their anchors sit in the text.
 */
#include "tavrin_core/metadata/parser.hpp"

#include "calcmark/text.hpp"
#include "platform/log/log.hpp"
#include "platform/text/utf8.hpp"
#include "platform/xml/xml.hpp"
#include "tavrin_core/metadata/internal/entries.hpp"
#include "tavrin_core/metadata/internal/markers.hpp"
#include "tavrin_core/metadata/internal/parse_helpers.hpp"
#include "tavrin_core/svg/bounds.hpp"
#include "tavrin_core/svg/processor.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace tavrin_core::metadata::parser {
namespace {

using platform::xml::Document;
using platform::xml::Node;
using settings::SettingValue;

// Puts the separator only between lines: {"a", "b"} with "\n" gives "a\nb", and no lines give an
// empty text.
std::string join(std::span<const std::string> lines, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out.append(separator);
        out.append(lines[i]);
    }
    return out;
}

std::string collected_errors(std::span<const std::string> errors) {
    return fmt::format("Errors in the clock metadata:\n{}", join(errors, "\n"));
}

// An option's value text, trimmed, in the first form that fits.
std::optional<SettingValue> option_value(std::string_view text) {
    // The forms are tried in this order: exact lower-case booleans, a colour for text starting
    // with '#', a whole number, then a word. A '#' text that is no colour still tries the later
    // forms, and "#abc" fails them all. White space alone trims to empty and fits no form.
    const std::string_view trimmed = calcmark::text::trim_white_space(text);
    if (trimmed == "false") return SettingValue::Boolean{false};
    if (trimmed == "true") return SettingValue::Boolean{true};
    if (trimmed.starts_with('#')) {
        if (const auto rgb = settings::parse_color(trimmed)) return SettingValue::Color{*rgb};
    }
    if (const auto number = settings::parse_whole_number(trimmed)) return SettingValue::Number{*number};
    if (auto word = settings::parse_word(trimmed)) return SettingValue::Choice{std::move(*word)};
    return std::nullopt;
}

// The face size formula of the first `tavrin` element; warns when it gives
// a size outside 10 to 100 at midnight.
std::expected<ValueExpression, std::string> read_size(const std::string& written,
                                                     const formula::dialect::SharedVariables& options) {
    // Only one trailing '%' is cut after trimming. So " 90 %" compiles "90 ", and "90%%" compiles
    // "90%", which the formula then refuses.
    std::string_view text = calcmark::text::trim_white_space(written);
    if (text.ends_with('%')) text.remove_suffix(1);
    auto expression = ValueExpression::compile(text, options);
    if (!expression) return std::unexpected(expression.error());
    // A default ClockTime stands for midnight, the one time at which the range is checked.
    const auto value = expression->evaluate(ClockTime{});
    if (!value) return std::unexpected(value.error());
    std::optional<double> number;
    // A text result counts when it reads as a number, so a size of "\"75\"" is accepted. Booleans,
    // colours and text that is no number are refused with their kind word.
    if (value->kind() == FormulaValue::Kind::Number || value->kind() == FormulaValue::Kind::Text) {
        number = value->as_number();
    }
    if (!number) {
        return std::unexpected(
            fmt::format("size '{}' must give a number of percent, it gives {}", written, value->kind_word()));
    }
    // Written as a negation so that NaN, which fails both comparisons, also warns. The expression
    // is kept either way; the warning only tells how the size is taken.
    if (!(*number >= 10.0 && *number <= 100.0)) {
        platform::log::warn(LOG_TARGET, "Size {}% at midnight is taken as the nearest of {}% and {}%",
                            calcmark::text::float_display(*number), 10, 100);
    }
    return expression;
}

// The crop bounds named by the first `tavrin` element's formula.
std::expected<svg::Bounds, std::string> read_bounds(const Document& doc, const std::string& written,
                                                    const formula::dialect::SharedVariables& options) {
    // Evaluated with no time at all, so any formula that reads the time fails, and its own error
    // is replaced by the one message. Only a text result names the rect; numbers and colours are
    // refused.
    auto expression = ValueExpression::compile(written, options);
    if (!expression) return std::unexpected(expression.error());
    const auto value = expression->evaluate(std::nullopt);
    if (!value) return std::unexpected(fmt::format("'{}' must not follow the time", written));
    const auto* id = std::get_if<std::string>(&value->data());
    if (!id) {
        return std::unexpected(
            fmt::format("'{}' must give the id of a <rect>, it gives {}", written, value->kind_word()));
    }
    return svg::bounds::find_bounds(doc, *id);
}

// An explicit centre also needs the markers pass, for the viewBox mapping, as do a pivot or
// glyphs. When no element has any of these, resolve_markers is skipped, and the crop is made only
// if drawn is asked for.
bool needs_markers(std::span<const ClockElement> elements) {
    return std::any_of(elements.begin(), elements.end(), [](const ClockElement& element) {
        if (const auto* rotate = std::get_if<ElementTransform::Rotate>(&element.transform)) {
            return rotate->center.has_value() || rotate->pivot.has_value();
        }
        return std::get<ElementTransform::Sprite>(element.transform).glyphs.has_value();
    });
}

// Sorts (offset, index) pairs, so elements at equal offsets keep their input order. Each element
// is moved once into the new vector.
void order_elements(std::vector<ClockElement>& elements, const Document& doc) {
    if (elements.size() < 2) return;
    auto positions = element_positions(elements, doc);
    std::sort(positions.begin(), positions.end());
    std::vector<ClockElement> ordered;
    ordered.reserve(elements.size());
    for (const auto& [position, index] : positions) ordered.push_back(std::move(elements[index]));
    elements = std::move(ordered);
}

}  // namespace

// Matches by local name, so a namespaced c:tavrin counts too. Node indices follow document order.
std::optional<std::uint32_t> find_metadata_element(const Document& doc) {
    const auto nodes = doc.nodes();
    for (std::uint32_t i = 0; i < nodes.size(); ++i) {
        if (nodes[i].is_element() && nodes[i].local_name == "tavrin") return i;
    }
    return std::nullopt;
}

// Only direct element children are entries; text and comments are skipped. With several tavrin
// elements, their entries follow one another in document order.
std::vector<std::uint32_t> metadata_entries(const Document& doc) {
    std::vector<std::uint32_t> entries;
    const auto nodes = doc.nodes();
    for (std::uint32_t i = 0; i < nodes.size(); ++i) {
        if (!nodes[i].is_element() || nodes[i].local_name != "tavrin") continue;
        for (const std::uint32_t child : doc.children(i)) {
            if (doc.node(child).is_element()) entries.push_back(child);
        }
    }
    return entries;
}

// Both name and value are required. The name is kept exactly as written, spaces and all, while
// option_value trims the value.
std::expected<FaceOption, std::string> parse_option(const Document& doc, std::uint32_t element) {
    const std::string* name = attribute_text(doc, element, "name");
    if (!name) return std::unexpected(std::string("<option> has no name"));
    const std::string* value = attribute_text(doc, element, "value");
    if (!value) return std::unexpected(fmt::format("<option name=\"{}\"> has no value", *name));
    auto parsed = option_value(*value);
    if (!parsed) {
        return std::unexpected(
            fmt::format("<option name=\"{}\">: value {} must be true, false, #rrggbb, a whole number or a word", *name,
                        calcmark::text::debug_quote(*value)));
    }
    return FaceOption{*name, std::move(*parsed)};
}

// Reads every option even after one fails, so all their messages appear. Entries with other tags
// are left to parse_metadata.
std::expected<std::vector<FaceOption>, std::string> parse_options(const Document& doc) {
    std::vector<FaceOption> options;
    std::vector<std::string> errors;
    for (const std::uint32_t entry : metadata_entries(doc)) {
        if (doc.node(entry).local_name != "option") continue;
        auto option = parse_option(doc, entry);
        if (option) {
            options.push_back(std::move(*option));
        } else {
            errors.push_back(std::move(option.error()));
        }
    }
    if (!errors.empty()) return std::unexpected(collected_errors(errors));
    return options;
}

// A user value replaces the option's in three cases: it is a Choice; it is of the same kind and
// not a TimeFormat; or it is a TimeFormat other than Auto and the option is a Number. For example,
// option Number 24 with user TimeFormat Hours12 gives Hours12, while option Boolean with user
// Color keeps the Boolean and warns. An Auto time format is always refused, with its own warning.
std::pair<std::string, SettingValue> apply_setting(FaceOption option, const settings::Settings& settings) {
    auto user = settings.get(option.name);
    if (!user) return {std::move(option.name), std::move(option.value)};
    const auto* time_format = std::get_if<SettingValue::TimeFormat>(&*user);
    if (time_format && time_format->value == settings::HourFormat::Auto) {
        platform::log::warn(LOG_TARGET,
                            "Setting {} = auto ignored: the settings give the time format of the system in its place",
                            option.name);
        return {std::move(option.name), std::move(option.value)};
    }
    const bool same_kind = user->index() == option.value.index();
    const bool fits = std::holds_alternative<SettingValue::Choice>(*user) ||
                      (same_kind && !std::holds_alternative<SettingValue::TimeFormat>(*user)) ||
                      (time_format && std::holds_alternative<SettingValue::Number>(option.value));
    if (fits) return {std::move(option.name), std::move(*user)};
    platform::log::warn(LOG_TARGET, "Setting {} = {} ignored: the clock declares it as {}", option.name,
                        user->fmt_debug(), option.value.fmt_debug());
    return {std::move(option.name), std::move(option.value)};
}

// The returned pointer points into the document, so it stays valid only while the document lives.
const std::string* attribute_text(const Document& doc, std::uint32_t element, std::string_view name) noexcept {
    const platform::xml::Attribute* attr = doc.attribute(doc.node(element), name);
    return attr ? &attr->value : nullptr;
}

// The pieces are views into text, so text must outlive them. Runs of white space, and white space
// at either end, give no empty pieces: " a \t b " gives "a" and "b".
std::vector<std::string_view> split_at_white_space(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t piece_start = 0;
    const auto end_piece = [&](std::size_t end) {
        if (end > piece_start) pieces.push_back(text.substr(piece_start, end - piece_start));
    };
    for (std::size_t i = 0; i < text.size();) {
        // A byte that is not valid UTF-8 is never white space.
        const auto decoded = platform::text::decode_utf8(text, i);
        const std::size_t length = decoded ? decoded->second : 1;
        if (decoded && calcmark::text::is_white_space(decoded->first)) {
            end_piece(i);
            piece_start = i + length;
        }
        i += length;
    }
    end_piece(text.size());
    return pieces;
}

// A missing id and an id of white space alone fail alike. Several ids separated by white space are
// all kept.
std::expected<std::vector<std::string>, std::string> parse_ids(const Document& doc, std::uint32_t element) {
    const std::string* text = attribute_text(doc, element, "id");
    std::vector<std::string> ids;
    if (text) {
        for (const std::string_view piece : split_at_white_space(*text)) ids.emplace_back(piece);
    }
    if (ids.empty()) return std::unexpected(std::string("it needs id"));
    return ids;
}

std::expected<std::optional<Duration>, std::string> parse_fade(const Document& doc, std::uint32_t element) {
    const std::string* text = attribute_text(doc, element, "fade");
    if (!text) return std::optional<Duration>();
    // One leading '+' is dropped after trimming, and then only ASCII digits may remain, so "-5",
    // "1.5" and "+-1" fail. A value above the largest 64-bit number makes from_chars report out of
    // range, so it fails too.
    std::string_view digits = calcmark::text::trim_white_space(*text);
    if (digits.starts_with('+')) digits.remove_prefix(1);
    const bool all_digits =
        !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
    std::uint64_t ms = 0;
    if (all_digits) {
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), ms);
        if (ec == std::errc() && end == digits.data() + digits.size()) return std::optional<Duration>(Duration(ms));
    }
    return std::unexpected(fmt::format("fade must be a whole number of milliseconds, got '{}'", *text));
}

std::expected<std::string, std::string> parse_glyphs(const Document& doc, std::uint32_t element) {
    const std::string* text = attribute_text(doc, element, "glyphs");
    // The text is kept as written, untrimmed, and an empty prefix is accepted.
    if (!text) return std::unexpected(std::string("glyphs, the prefix of the frames, is missing"));
    return *text;
}

std::optional<float> read_f32(std::string_view text) noexcept {
    // The formula language's float reading checks the notation; the digits are
    // then rounded once, straight to a 32-bit float.
    const auto wide = calcmark::text::read_float(text);
    if (!wide) return std::nullopt;
    // Infinity and NaN narrow to the same values in float.
    if (!std::isfinite(*wide)) return static_cast<float>(*wide);
    std::string_view digits = text;
    // std::from_chars takes no leading '+', though read_float has accepted one.
    if (digits.starts_with('+')) digits.remove_prefix(1);
    float value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // On out of range, from_chars leaves value unset, so the sign and size come from the double. A
    // magnitude above 1 overflowed, so "1e39" gives infinity; one below 1 underflowed, so "1e-50"
    // gives 0.
    if (ec == std::errc::result_out_of_range) {
        const float magnitude = std::fabs(*wide) > 1.0 ? std::numeric_limits<float>::infinity() : 0.0f;
        return std::copysign(magnitude, static_cast<float>(*wide));
    }
    // Where from_chars stops early or refuses what read_float took, the double is narrowed
    // instead.
    if (ec != std::errc() || end != digits.data() + digits.size()) return static_cast<float>(*wide);
    return value;
}

std::expected<std::optional<Point>, std::string> parse_center(const Document& doc, std::uint32_t element) {
    // Each coordinate is trimmed first, since read_f32 refuses surrounding spaces. x is read
    // before y, so when both are bad, x's message is the one returned.
    const auto read = [&](std::string_view name) -> std::expected<std::optional<float>, std::string> {
        const std::string* text = attribute_text(doc, element, name);
        if (!text) return std::optional<float>();
        if (const auto value = read_f32(calcmark::text::trim_white_space(*text))) return value;
        return std::unexpected(fmt::format("{} must be a number, got '{}'", name, *text));
    };
    const auto x = read("center-x");
    if (!x) return std::unexpected(x.error());
    const auto y = read("center-y");
    if (!y) return std::unexpected(y.error());
    if (x->has_value() && y->has_value()) return std::optional<Point>(Point{**x, **y});
    if (!x->has_value() && !y->has_value()) return std::optional<Point>();
    return std::unexpected(std::string("center-x and center-y must be given together"));
}

// The id is shown as written: a wobble entry with id 'w' gives <wobble id="w">:, and an entry
// without an id gives just the tag.
std::string frame_error(const Document& doc, std::uint32_t element, std::string_view message) {
    const std::string* id = attribute_text(doc, element, "id");
    return fmt::format("<{}{}>: {}", doc.node(element).local_name, id ? fmt::format(" id=\"{}\"", *id) : "", message);
}

std::expected<ClockMetadata, std::string> parse_metadata(std::string_view svg, const settings::Settings& settings) {
    // Copies the text into a new reading; a document failure comes back through the second
    // overload.
    return parse_metadata(svg::raster::TextReading::read(std::string(svg)), settings);
}

std::expected<ClockMetadata, std::string> parse_metadata(const std::shared_ptr<const svg::raster::TextReading>& face,
                                                         const settings::Settings& settings,
                                                         std::shared_ptr<const svg::raster::TextReading>* drawn) {
    if (!face->reading) return std::unexpected(svg::processor::parse_failure(face->reading.error()));
    // doc refers into the face's reading, which the caller's shared pointer keeps alive for this
    // call.
    const platform::xml::Reading& reading = **face->reading;
    const Document& doc = reading.document();
    auto options = parse_options(doc);
    // Option failures return on their own, without reading the size, bounds or entries, since
    // their formulas need the option variables.
    if (!options) return std::unexpected(std::move(options.error()));

    // Holds only the options the face declares, so a setting with no matching option never becomes
    // a variable. A later option of the same name overwrites an earlier one.
    settings::Settings option_map;
    for (auto& option : *options) {
        auto [name, value] = apply_setting(std::move(option), settings);
        option_map.set(std::move(name), std::move(value));
    }

    // Every formula of the face reads the options through this one list.
    const auto variables = formula::dialect::shared_option_variables(option_map);

    ClockMetadata metadata;
    std::vector<std::string> errors;
    const auto first = find_metadata_element(doc);

    // Size and bounds come only from the first tavrin element; later blocks' attributes are
    // ignored. Their failures join the entries' errors instead of returning at once.
    if (const std::string* size = first ? attribute_text(doc, *first, "size") : nullptr) {
        auto expression = read_size(*size, variables);
        if (expression) {
            metadata.size = std::move(*expression);
        } else {
            errors.push_back(fmt::format("size: {}", expression.error()));
        }
    }

    // The background is the option's merged value when that is a colour, and otherwise the user's
    // colour setting. An option 'dark' with a user colour keeps 'dark' in the map, so the fallback
    // gives the user's colour.
    metadata.background = option_map.color("backgroundcolor");
    if (!metadata.background) metadata.background = settings.color("backgroundcolor");

    if (const std::string* bounds = first ? attribute_text(doc, *first, "bounds") : nullptr) {
        auto found = read_bounds(doc, *bounds, variables);
        if (found) {
            metadata.bounds = *found;
        } else {
            errors.push_back(fmt::format("bounds: {}", found.error()));
        }
    }

    // Entries are read in document order, each adding to elements or styles. A failure is framed
    // with its tag and id, and reading goes on.
    for (const std::uint32_t entry : metadata_entries(doc)) {
        if (doc.node(entry).local_name == "option") continue;
        auto read = read_entry(doc, entry, variables, metadata.elements, metadata.styles);
        if (!read) errors.push_back(frame_error(doc, entry, read.error()));
    }
    // Any error stops here, before the crop and the markers pass, which need complete metadata.
    if (!errors.empty()) return std::unexpected(collected_errors(errors));

    // The markers are placed on the drawing as cropped, like the face shown.
    std::shared_ptr<const svg::raster::TextReading> cropped;
    // Builds the cropped reading at most once and shares it between the markers pass and drawn.
    // Without bounds, it is the face itself.
    const auto drawing = [&]() -> const std::shared_ptr<const svg::raster::TextReading>& {
        if (!cropped) {
            cropped = metadata.bounds
                          ? svg::raster::TextReading::read(svg::bounds::apply_bounds(reading, *metadata.bounds))
                          : face;
        }
        return cropped;
    };
    if (needs_markers(metadata.elements)) {
        if (auto resolved = resolve_markers(*drawing(), metadata.elements); !resolved) {
            return std::unexpected(std::move(resolved.error()));
        }
    }
    // Sorting comes after the markers pass, which takes its boxes in the entries' order.
    order_elements(metadata.elements, doc);
    // drawn receives the reading even when no marker was placed, and the crop is made at this
    // point if it was not made before.
    if (drawn) *drawn = drawing();
    return metadata;
}

}  // namespace tavrin_core::metadata::parser
