/*
 * Turns the face formula dialect into calcmark input and runs it. translate rewrites $name to
 * __name, words such as and or lt to operators, and #rrggbb to quoted colour texts; compile then
 * tokenizes and builds a tree. CompiledFormula::evaluate runs that tree through a FormulaContext,
 * which answers __ names from the clock time and the option variables and serves mix, darken and
 * lighten as functions. The result is mapped to a number, boolean, colour or text, and error_text
 * rewords calcmark errors back into $ names.
 */
#include "tavrin_core/metadata/formula/dialect.hpp"

#include "tavrin_core/metadata/formula/internal/dialect_steps.hpp"

#include "calcmark/operator.hpp"
#include "calcmark/text.hpp"
#include "calcmark/token/token.hpp"
#include "calcmark/tree/tree.hpp"
#include "tavrin_core/metadata/formula/color.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tavrin_core::metadata::formula::dialect {
namespace {

bool is_ascii_letter(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) noexcept { return c >= '0' && c <= '9'; }
// ':' counts as a name character, so a $name may contain it.
bool is_name_char(char c) noexcept { return is_ascii_letter(c) || is_ascii_digit(c) || c == '_' || c == ':'; }

// The operator a word stands for, with the blanks around it.
std::string_view word_operator(std::string_view word) noexcept {
    if (word == "and") return " && ";
    if (word == "or") return " || ";
    if (word == "not") return " ! ";
    if (word == "lt") return " < ";
    if (word == "le") return " <= ";
    if (word == "gt") return " > ";
    if (word == "ge") return " >= ";
    // Any other word maps to empty, and translate copies it unchanged: if, mix or true, for
    // example.
    return {};
}

// Replaces left to right without overlap. error_text uses it to turn __ back into $.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    std::size_t position = 0;
    while (true) {
        const std::size_t found = text.find(from, position);
        if (found == std::string_view::npos) break;
        out.append(text.substr(position, found - position));
        out.append(to);
        position = found + from.size();
    }
    out.append(text.substr(position));
    return out;
}

}  // namespace

std::string_view read_name(std::string_view text, std::size_t position) noexcept {
    // A position past the end returns empty rather than letting substr throw inside a noexcept
    // function.
    if (position > text.size()) return {};
    std::size_t end = position;
    while (end < text.size() && is_name_char(text[end])) ++end;
    return text.substr(position, end - position);
}

// Every character that decides anything here is ASCII, and bytes of a
// multi-byte UTF-8 character are never ASCII, so walking bytes reads the same
// as walking characters.
std::string translate(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    bool in_string = false;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        // Inside a quoted text every byte is copied as is, so $, words and # there are left alone.
        if (in_string) {
            out.push_back(c);
            ++i;
            if (c == '"') {
                in_string = false;
            } else if (c == '\\' && i < text.size()) {
                out.push_back(text[i]);  // an escaped quote does not end the string
                ++i;
            }
            continue;
        }
        if (c == '"') {
            out.push_back(c);
            in_string = true;
            ++i;
        } else if (c == '$') {
            // $hour becomes __hour. A $ followed by no name character becomes a bare __.
            const std::string_view name = read_name(text, i + 1);
            out.append("__");
            out.append(name);
            i += 1 + name.size();
        } else if (is_ascii_letter(c)) {
            // The whole run of name characters is one word, so only standalone and, or, not, lt,
            // le, gt and ge change. '$a and $b' becomes '__a  &&  __b', while 'land' stays as it
            // is.
            const std::string_view word = read_name(text, i);
            const std::string_view op = word_operator(word);
            out.append(op.empty() ? word : op);
            i += word.size();
        } else if (c == '#') {
            // #ff0000 is a run of 7 and, if parse_color accepts it, becomes the quoted text of
            // format_color. #B0CB1 or #ff00001 stays as written.
            std::size_t end = i + 1;
            while (end < text.size() && (is_ascii_letter(text[end]) || is_ascii_digit(text[end]))) ++end;
            const std::string_view run = text.substr(i, end - i);
            const auto rgb = run.size() == 7 ? settings::parse_color(run) : std::nullopt;
            if (rgb) {
                out.push_back('"');
                out.append(settings::format_color(*rgb));
                out.push_back('"');
            } else {
                out.append(run);  // later fails as an unknown name
            }
            i = end;
        } else {
            // Digits, operators, spaces and parentheses pass through, so 12.0 reaches calcmark
            // unchanged.
            out.push_back(c);
            ++i;
        }
    }
    return out;
}

Variables option_variables(const settings::Settings& options) {
    Variables variables;
    variables.reserve(options.size());
    for (const auto& [key, value] : options) {
        // Each option becomes a calcmark value named by its key. Booleans stay booleans. Colours
        // become their formatted text, so they compare with translated #rrggbb literals. An hour
        // format becomes 12 or 24, numbers become integers, and anything else becomes text.
        calcmark::Value converted = std::visit(
            [](const auto& v) -> calcmark::Value {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, settings::SettingValue::Boolean>) {
                    return calcmark::Value::boolean(v.value);
                } else if constexpr (std::is_same_v<T, settings::SettingValue::Color>) {
                    return calcmark::Value::string(settings::format_color(v.value));
                } else if constexpr (std::is_same_v<T, settings::SettingValue::TimeFormat>) {
                    return calcmark::Value::integer(v.value == settings::HourFormat::Hours12 ? 12 : 24);
                } else if constexpr (std::is_same_v<T, settings::SettingValue::Number>) {
                    return calcmark::Value::integer(v.value);
                } else {
                    return calcmark::Value::string(v.value);
                }
            },
            value.base());
        // get_value binary-searches this list, so it relies on options yielding keys in sorted
        // order without duplicates.
        variables.emplace_back(key, std::move(converted));
    }
    return variables;
}

SharedVariables shared_option_variables(const settings::Settings& options) {
    // Shared and const, so compiled formulas from one Settings can hold the same list.
    return std::make_shared<const Variables>(option_variables(options));
}

std::string error_text(const calcmark::Error& error) {
    // An unknown __x is reported as unknown variable $x. An unknown bare word, which translate
    // left without __, gets the hint about $.
    if (const auto* unbound = error.get_if<calcmark::Error::UnboundVariable>()) {
        const std::string_view name = unbound->name;
        if (name.size() >= 2 && name.starts_with("__")) return fmt::format("unknown variable ${}", name.substr(2));
        return fmt::format("unknown name {}: variables are written with $, such as $hour", name);
    }
    // Other messages may quote translated names, so each __ is shown as $ again.
    return replace_all(error.fmt(), "__", "$");
}

FormulaContext::FormulaContext(std::optional<ClockTime> time, const Variables& variables) : variables_(variables) {
    if (time) {
        // Maps hours 0..23 onto 1..12: hour 0 gives (0 + 11) % 12 + 1 = 12, hour 13 gives 24 % 12
        // + 1 = 1, and hour 12 gives 12.
        const std::uint32_t hour12 = (time->hour + 11u) % 12u + 1u;
        // get_value indexes the slots in this order: hour, minute, second, millisecond, hour12.
        time_ = std::array<calcmark::Value, 5>{
            calcmark::Value::integer(time->hour), calcmark::Value::integer(time->minute),
            calcmark::Value::integer(time->second), calcmark::Value::integer(time->millisecond),
            calcmark::Value::integer(hour12)};
    }
}

std::optional<calcmark::Value> FormulaContext::get_value(std::string_view name) const {
    // Only translated $ names resolve; a bare word never matches a variable.
    if (name.size() < 2 || !name.starts_with("__")) return std::nullopt;
    const std::string_view key = name.substr(2);
    // Without a time, time names fall through to the options. With a time, they shadow options
    // that have the same key.
    if (time_) {
        // Time names first, by length, then bytes.
        switch (key.size()) {
            case 4:
                if (key == "hour") return (*time_)[0];
                break;
            case 6:
                if (key == "minute") return (*time_)[1];
                if (key == "second") return (*time_)[2];
                if (key == "hour12") return (*time_)[4];
                break;
            case 11:
                if (key == "millisecond") return (*time_)[3];
                break;
            default: break;
        }
    }
    // The names are unique and in key order, so a binary search finds what a
    // linear one would, without a cost per read that grows with the options.
    const auto found = std::lower_bound(variables_.begin(), variables_.end(), key,
                                        [](const auto& variable, std::string_view name) {
                                            return std::string_view(variable.first) < name;
                                        });
    if (found != variables_.end() && found->first == key) return found->second;
    return std::nullopt;
}

std::expected<calcmark::Value, calcmark::Error> FormulaContext::invoke_function(
    std::string_view name, const calcmark::Value& argument) const {
    // Only the three colour functions exist; any other name is an unbound function.
    const auto kind = color::color_function(name);
    if (!kind) return std::unexpected(calcmark::Error::unbound_function(std::string(name)));
    const auto usage_error = [&] {
        return std::unexpected(calcmark::Error::custom(fmt::format("write {}", color::usage(*kind))));
    };
    const std::size_t colors = color::color_count(*kind);
    const auto* elements = argument.get_if<calcmark::Value::TupleType>();
    // The argument must be a tuple of the colours plus one share. mix(#000000, #ffffff, 0.5)
    // arrives as three elements, and darken(#808080, 1) as two.
    if (!elements || elements->size() != colors + 1) return usage_error();
    const auto parsed = color::parse_colors(std::span(*elements).first(colors));
    if (!parsed) return usage_error();
    const calcmark::Value& share_value = (*elements)[colors];
    double share = 0;
    // The share may be an integer or a float, and blend clamps it to 0..1.
    if (const auto* f = share_value.get_if<double>()) {
        share = *f;
    } else if (const auto* i = share_value.get_if<std::int64_t>()) {
        share = static_cast<double>(*i);
    } else {
        return usage_error();
    }
    // The result is a colour text again, so it can feed another colour function or be read as a
    // colour by evaluate.
    return calcmark::Value::string(settings::format_color(color::blend(*kind, *parsed, share)));
}

std::expected<FormulaValue, std::string> CompiledFormula::evaluate(std::optional<ClockTime> time) const {
    // A fresh context per call holds the time, while the variables stay shared.
    const FormulaContext context(time, *variables_);
    auto value = root_.eval_with_context(context);
    if (!value) return std::unexpected(error_text(value.error()));
    const calcmark::Value& v = *value;
    // Integers are widened, so every number comes out as a double.
    if (const auto* f = v.get_if<double>()) return FormulaValue::number(*f);
    if (const auto* i = v.get_if<std::int64_t>()) return FormulaValue::number(static_cast<double>(*i));
    if (const auto* b = v.get_if<bool>()) return FormulaValue::boolean(*b);
    if (const auto* s = v.get_if<std::string>()) {
        // Texts starting with '#' are colours, the form that translate and the colour functions
        // produce. One that fails to parse is an error rather than a text.
        if (s->starts_with('#')) {
            if (const auto rgb = settings::parse_color(*s)) return FormulaValue::color(*rgb);
            return std::unexpected(fmt::format("gives the text {}, not a color", calcmark::text::debug_quote(*s)));
        }
        return FormulaValue::text(*s);
    }
    return std::unexpected(std::string("gives no value"));
}

bool CompiledFormula::uses_variable(std::string_view name) const {
    // Depth first over ranges of children, without recursion: trees may be deep.
    std::vector<std::pair<const calcmark::Node*, const calcmark::Node*>> ranges;
    ranges.emplace_back(&root_, &root_ + 1);
    while (!ranges.empty()) {
        auto& [next, end] = ranges.back();
        if (next == end) {
            ranges.pop_back();
            continue;
        }
        const calcmark::Node& node = *next++;
        const auto kind = node.op().kind();
        if (kind == calcmark::Operator::VariableIdentifierRead ||
            kind == calcmark::Operator::VariableIdentifierWrite) {
            const std::string& identifier = node.op().identifier();
            // name is given without $ or __, and both reads and writes of __name count.
            if (identifier.size() == name.size() + 2 && identifier.starts_with("__") &&
                std::string_view(identifier).substr(2) == name) {
                return true;
            }
        }
        const auto& children = node.children();
        if (!children.empty()) ranges.emplace_back(children.data(), children.data() + children.size());
    }
    return false;
}

std::expected<std::unique_ptr<CompiledFormula>, std::string> compile(std::string_view text,
                                                                     const settings::Settings& options) {
    // Builds a new variable list per call; the SharedVariables overload lets many formulas share
    // one.
    return compile(text, shared_option_variables(options));
}

std::expected<std::unique_ptr<CompiledFormula>, std::string> compile(std::string_view text,
                                                                     SharedVariables variables) {
    const std::string translated = translate(text);
    auto tokens = calcmark::token::tokenize(translated);
    // Tokenizer and tree errors are both reworded through error_text, so they speak of $ names.
    if (!tokens) return std::unexpected(error_text(tokens.error()));
    auto root = calcmark::tree::build_tree(std::move(*tokens));
    if (!root) return std::unexpected(error_text(root.error()));
    return std::make_unique<CompiledFormula>(std::move(*root), std::move(variables));
}

}  // namespace tavrin_core::metadata::formula::dialect
