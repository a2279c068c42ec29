/*
 * Implements the built-in functions of the formula language and the name lookup that hands them
 * out. Every function takes one Value. Several written arguments arrive as one tuple, which
 * tuple_of_length and read_pair check for shape before the elements are converted with as_number,
 * as_int or as_boolean. So a wrong shape is reported before a wrong element, and an earlier
 * element before a later one. Most bodies are templates over a captureless lambda, giving each
 * name its own plain function pointer; only the four float predicates are closures carrying a
 * pointer. builtin_function picks a body by the name's length and then its exact text. Case
 * mapping runs through ICU's root locale in pieces that fit ICU's 32-bit lengths.
 */
#include "calcmark/function/builtin.hpp"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/utypes.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <string_view>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "calcmark/text.hpp"

namespace calcmark::function::builtin {
namespace {

using Result = std::expected<Value, Error>;
using Tuple = Value::TupleType;

// The elements of a tuple of exactly `length` elements, read in place: a
// non-tuple fails first, then a tuple of another length.
std::expected<std::span<const Value>, Error> tuple_of_length(const Value& argument, std::size_t length) {
    // get_if gives null for any non-tuple, Empty included, so the kind is checked before the
    // length.
    const auto* elements = argument.get_if<Tuple>();
    if (elements == nullptr) return std::unexpected(Error::expected_tuple(argument));
    // The error carries both the wanted length and the whole argument, so a 3-tuple given to a
    // pair function is shown in full.
    if (elements->size() != length) return std::unexpected(Error::expected_tuple_of_length(length, argument));
    // The span points into the argument's own storage, so it is valid only as long as that
    // argument lives; callers use it at once and keep nothing.
    return std::span<const Value>(*elements);
}

// A pair whose two elements are read with `read` (Value::as_number,
// Value::as_int), the first before the second.
template <class T>
std::expected<std::pair<T, T>, Error> read_pair(const Value& argument,
                                                std::expected<T, Error> (Value::*read)() const) {
    // The shape is checked before either element is converted, so math::pow of a 3-tuple reports
    // the length even when its elements are numbers.
    const auto pair = tuple_of_length(argument, 2);
    if (!pair) return std::unexpected(pair.error());
    // Calls the member function chosen by the caller through the pointer-to-member; the first
    // element's failure returns before the second is read, so hypot("a", true) names "a".
    const auto a = ((*pair)[0].*read)();
    if (!a) return std::unexpected(a.error());
    const auto b = ((*pair)[1].*read)();
    if (!b) return std::unexpected(b.error());
    return std::pair{*a, *b};
}

// --- numbers -----------------------------------------------------------------

template <auto F>
Result float_of_number(const Value& argument) {
    // as_number takes an Int or a Float, so the result is always a Float: math::exp(0) gives
    // Float(1.0), not Int(1).
    const auto x = argument.as_number();
    if (!x) return std::unexpected(x.error());
    return Value::floating(F(*x));
}

// F gets the elements in tuple order; for atan2 that makes the first element y and the second x.
template <auto F>
Result float_of_number_pair(const Value& argument) {
    const auto pair = read_pair(argument, &Value::as_number);
    if (!pair) return std::unexpected(pair.error());
    return Value::floating(F(pair->first, pair->second));
}

// The one body behind the four float classifications; the function handed out
// carries which predicate it applies.
Result float_predicate(bool (*predicate)(double), const Value& argument) {
    // Shares the number check with float_of_number but returns a Boolean, so is_nan(1) is false
    // rather than an error.
    const auto x = argument.as_number();
    if (!x) return std::unexpected(x.error());
    return Value::boolean(predicate(*x));
}

// The predicate is a run-time value kept in the closure, not a template argument, so the
// std::function handed out, and any copy of it, carries it along.
Function float_predicate_function(bool (*predicate)(double)) {
    return [predicate](const Value& argument) { return float_predicate(predicate, argument); };
}

Result abs(const Value& argument) {
    // Integers take their own path so that they stay exact; going through double would lose
    // precision above 2^53.
    if (const auto* i = argument.get_if<std::int64_t>()) {
        // Wraps like two's complement: the smallest integer stays as it is.
        const auto magnitude = *i < 0 ? 0 - static_cast<std::uint64_t>(*i) : static_cast<std::uint64_t>(*i);
        return Value::integer(static_cast<std::int64_t>(magnitude));
    }
    // Everything else must be a number; fabs clears the sign bit, so -0.0 gives 0.0 and -inf gives
    // inf.
    const auto x = argument.as_number();
    if (!x) return std::unexpected(x.error());
    return Value::floating(std::fabs(*x));
}

// An Int becomes its float value; only floats are rounded.
template <auto F>
Result round_to_whole(const Value& argument) {
    // The conversion itself may round: 2^53 + 1 has no double and becomes 2^53, so floor of it is
    // Float(9007199254740992.0).
    if (const auto* i = argument.get_if<std::int64_t>()) return Value::floating(static_cast<double>(*i));
    const auto x = argument.as_number();
    if (!x) return std::unexpected(x.error());
    return Value::floating(F(*x));
}

// Chooses at compile time which direction extreme searches in.
enum class Extreme { Min, Max };

// Floats and integers are tracked apart and compared once at the end, so an
// integer keeps its exact value unless a float beats it; ties go to the float.
template <Extreme E>
Result extreme(const Value& argument) {
    // Only a tuple is accepted, so min(5) fails; the empty tuple passes and falls through to the
    // start values.
    const auto* elements = argument.get_if<Tuple>();
    if (elements == nullptr) return std::unexpected(Error::expected_tuple(argument));
    constexpr bool max = E == Extreme::Max;
    constexpr double inf = std::numeric_limits<double>::infinity();
    // The start values decide the result when a kind never appears. For max of an empty tuple,
    // float -inf and int INT64_MIN compare as -inf against -9.22e18, so Int(INT64_MIN) is
    // returned.
    double float_extreme = max ? -inf : inf;
    std::int64_t int_extreme = max ? INT64_MIN : INT64_MAX;
    // Elements are folded left to right; the first element that is neither Float nor Int stops the
    // search with an error, even after a valid extreme was found.
    for (const Value& element : *elements) {
        if (const auto* f = element.get_if<double>()) {
            // fmin/fmax let a NaN give way.
            float_extreme = max ? std::fmax(float_extreme, *f) : std::fmin(float_extreme, *f);
        } else if (const auto* i = element.get_if<std::int64_t>()) {
            // Integers are compared among themselves exactly, so 2^53 and 2^53 + 1 stay apart
            // until the final step.
            int_extreme = max ? std::max(int_extreme, *i) : std::min(int_extreme, *i);
        } else {
            return std::unexpected(Error::expected_number(element));
        }
    }
    // Here the integer becomes a double and may round: INT64_MAX becomes 2^63. That is why
    // min(1e19) returns Int(INT64_MAX): the untouched integer start, seen as 9.22e18, beats the
    // float 1e19.
    const auto int_as_float = static_cast<double>(int_extreme);
    // Strict comparisons make a tie go to the float: min(1, 1.0) compares 1.0 > 1.0, which is
    // false, so Float(1.0) is returned; min(1, 2.5) compares 2.5 > 1.0 and returns Int(1).
    const bool int_wins = max ? int_as_float > float_extreme : float_extreme > int_as_float;
    return int_wins ? Value::integer(int_extreme) : Value::floating(float_extreme);
}

// --- integers ----------------------------------------------------------------

template <auto F>
Result int_pair(const Value& argument) {
    // as_int rejects a Float even when it is whole, so bitand(6.0, 3) fails on the first element.
    const auto pair = read_pair(argument, &Value::as_int);
    if (!pair) return std::unexpected(pair.error());
    return Value::integer(F(pair->first, pair->second));
}

// Shift counts use their low 6 bits, so every count is defined (-1 shifts by 63).
unsigned shift_count(std::int64_t n) { return static_cast<unsigned>(static_cast<std::uint64_t>(n) & 63u); }

// The shift is done on the unsigned bit pattern, so bits may move into or out of the sign without
// undefined behaviour: shl(INT64_MAX, 1) gives -2.
std::int64_t shift_left(std::int64_t a, std::int64_t n) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) << shift_count(n));
}

// Arithmetic: the sign bit is copied in.
std::int64_t shift_right(std::int64_t a, std::int64_t n) { return a >> shift_count(n); }

// Only an Int is accepted; the result ~a equals -a - 1, which always fits, so bitnot(INT64_MIN) is
// INT64_MAX.
Result bitnot(const Value& argument) {
    const auto a = argument.as_int();
    if (!a) return std::unexpected(a.error());
    return Value::integer(~*a);
}

// --- choice, tuples and kinds ----------------------------------------------

Result if_(const Value& argument) {
    // Always exactly three elements: a condition and two values, both already computed before the
    // call.
    const auto elements = tuple_of_length(argument, 3);
    if (!elements) return std::unexpected(elements.error());
    // as_boolean does not treat numbers as truth values, so if(1, 2, 3) fails.
    const auto condition = (*elements)[0].as_boolean();
    if (!condition) return std::unexpected(condition.error());
    // The chosen value is returned as it is, of any kind including Tuple and Empty, with no
    // conversion.
    return *condition ? (*elements)[1] : (*elements)[2];
}

// contains and contains_any look only for plain values; a tuple or nothing
// as the value sought is refused.
std::expected<void, Error> expect_plain(const Value& value) {
    // Empty is refused here along with tuples, so a missing argument such as contains(list, ()) is
    // an error, not false.
    if (value.is_tuple() || value.is_empty()) {
        return std::unexpected(Error::expected_one_of(
            {ValueType::String, ValueType::Int, ValueType::Float, ValueType::Boolean}, value));
    }
    return {};
}

// A linear scan with the language's equality, one comparison per element, so each lookup in
// contains costs the length of the list.
bool holds(const Tuple& list, const Value& value) {
    return std::any_of(list.begin(), list.end(), [&](const Value& e) { return Value::eq(e, value); });
}

// The pair is checked first, then that its first element is a tuple, then that the second is
// plain; contains(1, ()) therefore reports the 1.
Result contains(const Value& argument) {
    const auto pair = tuple_of_length(argument, 2);
    if (!pair) return std::unexpected(pair.error());
    const auto* list = (*pair)[0].get_if<Tuple>();
    if (list == nullptr) return std::unexpected(Error::expected_tuple((*pair)[0]));
    if (auto plain = expect_plain((*pair)[1]); !plain) return std::unexpected(plain.error());
    return Value::boolean(holds(*list, (*pair)[1]));
}

// The plain values of a list, looked up by hash with the language's
// equality: floats by IEEE rules (-0 is 0, NaN equals nothing), every other
// kind by value, different kinds never equal.
class PlainValues {
public:
    // The list is split by kind so each lookup hashes within one kind only. NaN is never stored,
    // since it equals nothing. Tuples and Empty elements match no element of any kind and are
    // skipped.
    explicit PlainValues(const Tuple& list) {
        for (const Value& e : list) {
            if (const auto* s = e.get_if<std::string>()) strings_.insert(*s);
            else if (const auto* f = e.get_if<double>()) { if (!std::isnan(*f)) floats_.insert(*f); }
            else if (const auto* i = e.get_if<std::int64_t>()) ints_.insert(*i);
            else if (const auto* b = e.get_if<bool>()) booleans_[*b] = true;
        }
    }
    // Each kind is looked up only in its own set, so Int(2) never finds Float(2.0). Any other kind
    // answers false, though contains_any has already refused such values.
    bool contains(const Value& value) const {
        if (const auto* s = value.get_if<std::string>()) return strings_.contains(*s);
        if (const auto* f = value.get_if<double>()) return floats_.contains(*f);
        if (const auto* i = value.get_if<std::int64_t>()) return ints_.contains(*i);
        if (const auto* b = value.get_if<bool>()) return booleans_[*b];
        return false;
    }

private:
    // The views point into the list's strings, so the list must outlive this object; in
    // contains_any both live for the same call.
    std::unordered_set<std::string_view> strings_;
    // unordered_set compares with ==, so -0.0 and 0.0 are one key and hash alike: a list holding
    // -0.0 matches a candidate 0.0.
    std::unordered_set<double> floats_;
    std::unordered_set<std::int64_t> ints_;
    // Indexed by the boolean itself: false at 0, true at 1.
    bool booleans_[2] = {false, false};
};

// The list is checked to be a tuple before the candidates, so contains_any(1, 3) reports the 1.
Result contains_any(const Value& argument) {
    const auto pair = tuple_of_length(argument, 2);
    if (!pair) return std::unexpected(pair.error());
    const auto* list = (*pair)[0].get_if<Tuple>();
    if (list == nullptr) return std::unexpected(Error::expected_tuple((*pair)[0]));
    const auto* candidates = (*pair)[1].get_if<Tuple>();
    if (candidates == nullptr) return std::unexpected(Error::expected_tuple((*pair)[1]));
    // Every candidate is checked, also after a match. Candidates are plain, so
    // a hashed list answers each at once: two lists of thousands of values
    // from a face formula would otherwise take seconds every frame.
    const PlainValues plain_values(*list);
    // Once found is true, the || skips the lookup, but expect_plain still runs on every later
    // candidate, so a tuple after a match still fails.
    bool found = false;
    for (const Value& candidate : *candidates) {
        if (auto plain = expect_plain(candidate); !plain) return std::unexpected(plain.error());
        found = found || plain_values.contains(candidate);
    }
    return Value::boolean(found);
}

// A string's length is its UTF-8 byte count, not its characters: "héllo" gives 6.
Result len(const Value& argument) {
    if (const auto* s = argument.get_if<std::string>()) return Value::integer(static_cast<std::int64_t>(s->size()));
    if (const auto* t = argument.get_if<Tuple>()) return Value::integer(static_cast<std::int64_t>(t->size()));
    return std::unexpected(Error::expected_one_of({ValueType::String, ValueType::Tuple}, argument));
}

// Maps each of the six kinds to a fixed lower-case name; Empty, written () in a formula, gives
// "empty".
Result typeof_(const Value& argument) {
    switch (argument.type()) {
        case ValueType::String: return Value::string("string");
        case ValueType::Float: return Value::string("float");
        case ValueType::Int: return Value::string("int");
        case ValueType::Boolean: return Value::string("boolean");
        case ValueType::Tuple: return Value::string("tuple");
        case ValueType::Empty: return Value::string("empty");
    }
    return Value::string("empty");
}

// --- text --------------------------------------------------------------------

Result str_from(const Value& argument) { return Value::string(argument.to_text()); }

// Only a String is accepted; other kinds are not converted to text first.
template <detail::Case C>
Result change_case(const Value& argument) {
    // The text must already be a String; numbers are not turned into text here, so to_uppercase(5)
    // fails.
    const auto* text = argument.get_if<std::string>();
    if (text == nullptr) return std::unexpected(Error::expected_string(argument));
    auto mapped = detail::map_case(*text, C);
    if (!mapped) return std::unexpected(mapped.error());
    return Value::string(std::move(*mapped));
}

// Only the two ends are trimmed, by text::trim_white_space; white space inside the text is kept.
Result trim(const Value& argument) {
    const auto* text = argument.get_if<std::string>();
    if (text == nullptr) return std::unexpected(Error::expected_string(argument));
    return Value::from_text(text::trim_white_space(*text));
}

// UTF-8 continuation bytes have the form 10xxxxxx, 0x80 to 0xBF; any other byte starts a character
// or is an ASCII byte.
bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Offsets count bytes and must not split a character.
Result substring(const Value& argument) {
    const auto* elements = argument.get_if<Tuple>();
    if (elements == nullptr) return std::unexpected(Error::expected_tuple(argument));
    // The end is optional: two elements run to the end of the text, three give an explicit end.
    if (elements->size() < 2 || elements->size() > 3) {
        return std::unexpected(Error::expected_tuple_of_length_range(2, 3, argument));
    }
    const auto* text = (*elements)[0].get_if<std::string>();
    if (text == nullptr) return std::unexpected(Error::expected_string((*elements)[0]));
    const auto start = (*elements)[1].as_int();
    if (!start) return std::unexpected(start.error());
    // A negative start fails at once, before the end is read or even checked to be an Int.
    if (*start < 0) return std::unexpected(Error::out_of_bounds());
    // Without a given end, the substring runs to the end of the text.
    auto end = static_cast<std::uint64_t>(text->size());
    if (elements->size() == 3) {
        const auto given_end = (*elements)[2].as_int();
        if (!given_end) return std::unexpected(given_end.error());
        if (*given_end < 0) return std::unexpected(Error::out_of_bounds());
        // The end is made unsigned only after the negative check, so no negative value wraps into
        // a huge offset.
        end = static_cast<std::uint64_t>(*given_end);
    }
    const auto begin = static_cast<std::uint64_t>(*start);
    // Together these keep 0 <= begin <= end <= size: a start of INT64_MAX on "hello" exceeds the
    // default end 5 and fails.
    if (begin > end || end > text->size()) return std::unexpected(Error::out_of_bounds());
    // The text's size is a boundary; below it, offset is a valid index, so reading the byte is in
    // range.
    const auto on_boundary = [&](std::uint64_t offset) {
        return offset == text->size() || !is_continuation_byte((*text)[offset]);
    };
    // On "é" (bytes C3 A9), offset 1 lands on A9, a continuation byte, so both start 1 and end 1
    // fail.
    if (!on_boundary(begin) || !on_boundary(end)) return std::unexpected(Error::out_of_bounds());
    // The result is built from the checked byte range, so it is a new String holding just those
    // bytes.
    return Value::from_text(std::string_view(*text).substr(begin, end - begin));
}

// --- lookup helpers ------------------------------------------------------------

using Body = Result (*)(const Value&);

}  // namespace

namespace detail {

// The lower clamp of 4 means backing up at most three bytes still leaves a piece of at least one
// byte. The upper clamp keeps every piece within ICU's int32 length.
std::expected<std::string, Error> map_case(std::string_view text, Case to, std::size_t max_piece) {
    max_piece = std::clamp<std::size_t>(max_piece, 4, INT32_MAX);
    std::string out;
    icu::StringByteSink<std::string> sink(&out);
    UErrorCode status = U_ZERO_ERROR;
    // Stops at the first ICU failure; status then carries the error out of the loop.
    while (!text.empty() && U_SUCCESS(status)) {
        std::size_t piece = text.size();
        if (piece > max_piece) {
            piece = max_piece;
            // Back up to a character start; give up on text that is not UTF-8.
            while (piece > max_piece - 3 && is_continuation_byte(text[piece])) --piece;
        }
        // The cast cannot overflow, because piece is at most max_piece, which was clamped to
        // INT32_MAX.
        const icu::StringPiece source(text.data(), static_cast<std::int32_t>(piece));
        // The root locale: the result must not depend on the user's language.
        if (to == Case::Upper) {
            // Options 0 and a null edits pointer ask for plain full mapping; the sink appends each
            // piece's result to out in order.
            icu::CaseMap::utf8ToUpper("", 0, source, sink, nullptr, status);
        } else {
            icu::CaseMap::utf8ToLower("", 0, source, sink, nullptr, status);
        }
        // Only the bytes just mapped are dropped, so the next piece starts where this one ended.
        text.remove_prefix(piece);
    }
    // Any ICU error becomes a custom Error naming the ICU status; partial output is dropped.
    if (U_FAILURE(status)) return std::unexpected(Error::custom(fmt::format("case mapping failed: {}", u_errorName(status))));
    return out;
}

}  // namespace detail

// Switching on the length first means a name is compared only with the few built-ins of the same
// length; any name of another length, or any unmatched one, ends at the nullopt below.
std::optional<Function> builtin_function(std::string_view name) {
    // Body forces each template instance or function to a plain function pointer; std::function
    // then holds just that pointer.
    const auto found = [](Body body) { return std::optional<Function>(body); };
    switch (name.size()) {
        case 2:
            if (name == "if") return found(&if_);
            break;
        case 3:
            if (name == "min") return found(&extreme<Extreme::Min>);
            if (name == "max") return found(&extreme<Extreme::Max>);
            if (name == "len") return found(&len);
            if (name == "shl") return found(&int_pair<shift_left>);
            if (name == "shr") return found(&int_pair<shift_right>);
            break;
        case 4:
            // Each captureless lambda is its own template argument, so every name gets its own
            // instance of the helper.
            if (name == "ceil") return found(&round_to_whole<[](double x) { return std::ceil(x); }>);
            break;
        case 5:
            if (name == "floor") return found(&round_to_whole<[](double x) { return std::floor(x); }>);
            // Halves away from zero.
            if (name == "round") return found(&round_to_whole<[](double x) { return std::round(x); }>);
            if (name == "bitor") return found(&int_pair<[](std::int64_t a, std::int64_t b) { return a | b; }>);
            break;
        case 6:
            if (name == "typeof") return found(&typeof_);
            if (name == "bitand") return found(&int_pair<[](std::int64_t a, std::int64_t b) { return a & b; }>);
            if (name == "bitxor") return found(&int_pair<[](std::int64_t a, std::int64_t b) { return a ^ b; }>);
            if (name == "bitnot") return found(&bitnot);
            break;
        case 8:
            // The case labels are the exact byte lengths of the names: "math::ln" has 8.
            if (name == "math::ln") return found(&float_of_number<[](double x) { return std::log(x); }>);
            if (name == "contains") return found(&contains);
            break;
        case 9:
            if (name == "math::log") {
                // The base rule gives IEEE results and no errors: base 1 divides by log(1) = 0, so
                // math::log(5, 1) is inf, and x = 0 gives -inf.
                return found(&float_of_number_pair<[](double x, double base) { return std::log(x) / std::log(base); }>);
            }
            if (name == "math::exp") return found(&float_of_number<[](double x) { return std::exp(x); }>);
            if (name == "math::pow") return found(&float_of_number_pair<[](double x, double y) { return std::pow(x, y); }>);
            if (name == "math::cos") return found(&float_of_number<[](double x) { return std::cos(x); }>);
            if (name == "math::sin") return found(&float_of_number<[](double x) { return std::sin(x); }>);
            if (name == "math::tan") return found(&float_of_number<[](double x) { return std::tan(x); }>);
            if (name == "math::abs") return found(&abs);
            if (name == "str::trim") return found(&trim);
            if (name == "str::from") return found(&str_from);
            break;
        case 10:
            if (name == "math::log2") return found(&float_of_number<[](double x) { return std::log2(x); }>);
            if (name == "math::exp2") return found(&float_of_number<[](double x) { return std::exp2(x); }>);
            if (name == "math::acos") return found(&float_of_number<[](double x) { return std::acos(x); }>);
            if (name == "math::cosh") return found(&float_of_number<[](double x) { return std::cosh(x); }>);
            if (name == "math::asin") return found(&float_of_number<[](double x) { return std::asin(x); }>);
            if (name == "math::sinh") return found(&float_of_number<[](double x) { return std::sinh(x); }>);
            if (name == "math::atan") return found(&float_of_number<[](double x) { return std::atan(x); }>);
            if (name == "math::tanh") return found(&float_of_number<[](double x) { return std::tanh(x); }>);
            if (name == "math::sqrt") return found(&float_of_number<[](double x) { return std::sqrt(x); }>);
            if (name == "math::cbrt") return found(&float_of_number<[](double x) { return std::cbrt(x); }>);
            break;
        case 11:
            if (name == "math::log10") return found(&float_of_number<[](double x) { return std::log10(x); }>);
            if (name == "math::acosh") return found(&float_of_number<[](double x) { return std::acosh(x); }>);
            if (name == "math::asinh") return found(&float_of_number<[](double x) { return std::asinh(x); }>);
            if (name == "math::atanh") {
                // atanh through log1p of 2x / (1 - x). x = 1 divides by zero, giving inf; x = -1
                // gives log1p(-1) = -inf; x = 2 gives log1p(-4) = NaN. The last digit may differ
                // from std::atanh, as for 0.15.
                return found(&float_of_number<[](double x) { return 0.5 * std::log1p(2.0 * x / (1.0 - x)); }>);
            }
            // The pair is (y, x) in that order, as std::atan2 takes it.
            if (name == "math::atan2") return found(&float_of_number_pair<[](double y, double x) { return std::atan2(y, x); }>);
            if (name == "math::hypot") return found(&float_of_number_pair<[](double x, double y) { return std::hypot(x, y); }>);
            break;
        case 12:
            // No found() here: float_predicate_function already returns a Function, and the
            // captureless lambda converts to the predicate pointer.
            if (name == "math::is_nan") return float_predicate_function([](double x) { return std::isnan(x); });
            if (name == "contains_any") return found(&contains_any);
            break;
        case 14:
            if (name == "str::substring") return found(&substring);
            break;
        case 15:
            if (name == "math::is_finite") return float_predicate_function([](double x) { return std::isfinite(x); });
            if (name == "math::is_normal") return float_predicate_function([](double x) { return std::isnormal(x); });
            break;
        case 17:
            if (name == "math::is_infinite") return float_predicate_function([](double x) { return std::isinf(x); });
            if (name == "str::to_lowercase") return found(&change_case<detail::Case::Lower>);
            if (name == "str::to_uppercase") return found(&change_case<detail::Case::Upper>);
            break;
        default:
            break;
    }
    // Unknown names, and names that differ only in case or spacing, come back as nothing and are
    // left to the caller.
    return std::nullopt;
}

}  // namespace calcmark::function::builtin
