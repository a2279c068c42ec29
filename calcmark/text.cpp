/*
 * Converts numbers to and from text and quotes strings for debug output. Floats are printed from
 * the shortest round-trip digits that std::to_chars gives in scientific form. Display text lays
 * them out positionally, and debug text switches to exponent notation outside [1e-4, 1e16).
 * read_float checks a decimal grammar by hand, then parses with std::from_chars and settles
 * out-of-range results as infinity or zero. Trimming and quoting walk UTF-8 through decode_utf8,
 * classifying code points by a fixed list or by ICU's general category.
 */
#include "calcmark/text.hpp"

#include "platform/text/ascii.hpp"
#include "platform/text/utf8.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <system_error>

#include <unicode/uchar.h>

namespace calcmark::text {
namespace {

using platform::text::append_utf8;
using platform::text::ascii_iequals;
using platform::text::decode_utf8;

// Start of the character that ends just before `end`, for valid UTF-8.
std::size_t previous_start(std::string_view text, std::size_t end) {
    // Steps back over at most three continuation bytes (10xxxxxx) and never below index 0; end
    // must be positive. For "aé" (61 C3 A9) and end 3, i goes 2, then 1, where C3 is a lead byte,
    // so it returns 1.
    std::size_t i = end - 1;
    while (i > 0 && end - i < 4 && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) --i;
    return i;
}

// The shortest digits that read back as the same finite double (or float) and
// their decimal exponent: value = digits[0].digits[1..] * 10^exponent.
struct Decimal {
    bool negative = false;
    // Twenty-four places exceed the 17 significant digits a shortest double can need.
    char digits[24] = {};
    int count = 0;
    int exponent = 0;
};

template <class Float>
Decimal shortest_digits(Float value) {
    char buf[40];
    // With no precision, scientific output is the shortest form that reads back exactly: 1234.5
    // gives "1.2345e+03".
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    Decimal d;
    const char* p = buf;
    if (*p == '-') {
        d.negative = true;
        ++p;
    }
    for (; p < r.ptr && *p != 'e'; ++p) {
        // Copies the mantissa without its point, so "1.2345" becomes digits 12345 with count 5.
        if (*p != '.') d.digits[d.count++] = *p;
    }
    // p is at 'e'; the exponent has a sign and at least two digits.
    ++p;
    const bool negative_exponent = *p == '-';
    ++p;
    int e = 0;
    for (; p < r.ptr; ++p) e = e * 10 + (*p - '0');
    d.exponent = negative_exponent ? -e : e;
    return d;
}

template <class Float>
std::string_view non_finite_text(Float value) {
    if (std::isnan(value)) return "NaN";
    // NaN has been excluded, so the sign alone picks the infinity's text.
    return value > 0 ? "inf" : "-inf";
}

bool is_printable(char32_t c) {
    // Space is accepted first because the U_SPACE_SEPARATOR case below would reject it; other
    // separators, controls, format, private-use and unassigned code points are reported
    // unprintable.
    if (c == U' ') return true;
    switch (u_charType(static_cast<UChar32>(c))) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_SURROGATE:
        case U_PRIVATE_USE_CHAR:
        case U_UNASSIGNED:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
        case U_SPACE_SEPARATOR:
            return false;
        default:
            return true;
    }
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

template <class Float>
std::string display_text(Float value) {
    if (!std::isfinite(value)) return std::string(non_finite_text(value));
    const Decimal d = shortest_digits(value);
    std::string out;
    if (d.negative) out += '-';
    if (d.exponent >= 0) {
        // Integer digits, padded with zeros; then the fraction if any digits remain.
        const int integer_digits = d.exponent + 1;
        // For 1234.5 (digits 12345, exponent 3) this writes "1234" and then ".5". For 1e20 (digits
        // 1, exponent 20) it writes 1 followed by twenty zeros.
        for (int i = 0; i < integer_digits; ++i) out += i < d.count ? d.digits[i] : '0';
        if (d.count > integer_digits) {
            out += '.';
            out.append(d.digits + integer_digits, d.digits + d.count);
        }
    } else {
        out += "0.";
        // For 0.00125 (digits 125, exponent -3) this gives "0." plus two zeros plus "125".
        out.append(static_cast<std::size_t>(-d.exponent - 1), '0');
        out.append(d.digits, d.digits + d.count);
    }
    return out;
}

template <class Float>
std::string debug_text(Float value) {
    if (!std::isfinite(value)) return std::string(non_finite_text(value));
    // The bounds compare in the value's own type: 1e-4f, which as a double
    // lies just below 1e-4, stays positional.
    const Float magnitude = std::fabs(value);
    // Zero stays positional. 1e16 prints as "1e16" and 1.5e-5 as "1.5e-5", with no plus sign or
    // exponent padding.
    if (magnitude >= Float(1e16) || (magnitude != 0 && magnitude < Float(1e-4))) {
        const Decimal d = shortest_digits(value);
        std::string out;
        if (d.negative) out += '-';
        out += d.digits[0];
        if (d.count > 1) {
            out += '.';
            out.append(d.digits + 1, d.digits + d.count);
        }
        out += 'e';
        out += std::to_string(d.exponent);
        return out;
    }
    std::string out = display_text(value);
    // Marks integral values as floats: 12 becomes "12.0", and zero becomes "0.0".
    if (out.find('.') == std::string::npos) out += ".0";
    return out;
}

}  // namespace

bool is_white_space(char32_t c) noexcept {
    switch (c) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
        case 0x85: case 0xA0: case 0x1680:
        case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            // Beyond the listed code points, the run U+2000 to U+200A counts as white space.
            return c >= 0x2000 && c <= 0x200A;
    }
}

std::string_view trim_white_space(std::string_view text) noexcept {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const auto d = decode_utf8(text, begin);
        // Stops at the first undecodable or non-white character, so invalid bytes are kept.
        if (!d || !is_white_space(d->first)) break;
        begin += d->second;
    }
    std::size_t end = text.size();
    while (end > begin) {
        const std::size_t start = previous_start(text, end);
        const auto d = decode_utf8(text, start);
        // The decoded character must end exactly at end; otherwise the tail is left untrimmed.
        if (!d || start + d->second != end || !is_white_space(d->first)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::string float_display(double value) { return display_text(value); }
std::string float_display(float value) { return display_text(value); }

std::string float_debug(double value) { return debug_text(value); }
std::string float_debug(float value) { return debug_text(value); }

std::string int_text(long long value) { return std::to_string(value); }

std::string debug_quote(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t c = 0xFFFD;
        std::size_t len = 1;
        // An undecodable byte becomes U+FFFD and advances by one byte, so each bad byte is printed
        // as a replacement character.
        if (const auto d = decode_utf8(text, i)) {
            c = d->first;
            len = d->second;
        }
        switch (c) {
            case U'"': out += "\\\""; break;
            case U'\\': out += "\\\\"; break;
            case U'\t': out += "\\t"; break;
            case U'\r': out += "\\r"; break;
            case U'\n': out += "\\n"; break;
            case U'\0': out += "\\0"; break;
            default:
                if (!is_printable(c) || u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_GRAPHEME_EXTEND)) {
                    char hex[16];
                    const auto r = std::to_chars(hex, hex + sizeof hex, static_cast<std::uint32_t>(c), 16);
                    out += "\\u{";
                    out.append(hex, r.ptr);
                    out += '}';
                } else {
                    append_utf8(out, c);
                }
        }
        i += len;
    }
    out += '"';
    return out;
}

std::optional<double> read_float(std::string_view text) noexcept {
    bool negative = false;
    std::string_view body = text;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    const double sign = negative ? -1.0 : 1.0;
    // Infinity and NaN words match in any ASCII case; the prefix sign carries over, via copysign
    // for NaN.
    if (ascii_iequals(body, "inf") || ascii_iequals(body, "infinity")) {
        return sign * std::numeric_limits<double>::infinity();
    }
    if (ascii_iequals(body, "nan")) return std::copysign(std::numeric_limits<double>::quiet_NaN(), sign);

    // Validate the grammar by hand: from_chars would also take "nan(...)" and
    // hexadecimal forms, and refuses a leading "+".
    std::size_t i = 0;
    const std::size_t int_begin = i;
    while (i < body.size() && is_digit(body[i])) ++i;
    const std::size_t int_end = i;
    std::size_t frac_begin = i, frac_end = i;
    if (i < body.size() && body[i] == '.') {
        frac_begin = ++i;
        while (i < body.size() && is_digit(body[i])) ++i;
        frac_end = i;
    }
    // At least one mantissa digit is needed on either side of the point, so "." and "e5" fail
    // while "5." and ".5" pass this check.
    if (int_end == int_begin && frac_end == frac_begin) return std::nullopt;
    long long exponent = 0;
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        bool negative_exponent = false;
        if (i < body.size() && (body[i] == '+' || body[i] == '-')) negative_exponent = body[i++] == '-';
        const std::size_t exp_begin = i;
        while (i < body.size() && is_digit(body[i])) {
            // Saturate: anything this large is out of range either way.
            if (exponent < 1'000'000'000) exponent = exponent * 10 + (body[i] - '0');
            ++i;
        }
        // An 'e' must be followed by digits: "1e" and "1e+" fail.
        if (i == exp_begin) return std::nullopt;
        if (negative_exponent) exponent = -exponent;
    }
    // Any trailing character, such as a space or a second point, rejects the text.
    if (i != body.size()) return std::nullopt;

    double value = 0;
    const auto r = std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range) {
        // from_chars leaves the value alone when it overflows or underflows;
        // the position of the first significant digit tells which.
        long long magnitude = 0;
        bool found = false;
        for (std::size_t k = int_begin; k < int_end && !found; ++k) {
            if (body[k] != '0') {
                magnitude = static_cast<long long>(int_end - k) - 1;
                found = true;
            }
        }
        for (std::size_t k = frac_begin; k < frac_end && !found; ++k) {
            if (body[k] != '0') {
                magnitude = -static_cast<long long>(k - frac_begin) - 1;
                found = true;
            }
        }
        // A sum of 0 or more means the value is at least 1, so the range error was an overflow.
        // For "123e400", 2+400 gives infinity, while "0.001e-400" gives -403 and so zero.
        value = found && magnitude + exponent >= 0 ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (r.ec != std::errc{} || r.ptr != body.data() + body.size()) {
        return std::nullopt;
    }
    // The sign is applied last, so "-1e999" yields negative infinity and an underflowing negative
    // gives -0.0.
    return negative ? -value : value;
}

}  // namespace calcmark::text
