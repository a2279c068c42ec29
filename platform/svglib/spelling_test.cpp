// Spelling never changes a verdict: every property the check reads, written in each
// way CSS allows, in each place it may stand, is judged as its plain spelling in the
// same place, word for word.

#include "platform/svglib/embedded.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace platform::svglib::embedded {
namespace {

// Where a declaration stands.
enum class Place { StyleAttribute, StyleSheet, PresentationAttribute };

constexpr std::string_view PLACES[] = {"style attribute", "style sheet rule", "presentation attribute"};

// A property as a face writes it, with the spellings of its value that need its
// knowledge; "{}" in a value stands for the index of the element that carries it.
struct Property {
    std::string_view name;
    std::string_view value;
    std::string_view commented;  // comments inside the value
    std::string_view escaped;    // a hex escape in the value; empty where it has nothing to escape
    std::string_view unit;       // a hex escape in the unit; empty where it has none
    std::string_view upper;      // the value in upper case, where case does not matter
    std::string_view quoted;     // with a quoted font family; empty where it has none
    bool presentation_attribute = true;
    // The drawing's body: `carrier(i)` writes the attributes of the i-th element that
    // carries the property.
    std::function<std::string(const std::function<std::string(int)>& carrier)> body;
};

std::string repeat(int count, const std::function<std::string(int)>& part) {
    std::string out;
    for (int i = 0; i < count; ++i) out += part(i);
    return out;
}

// Ten groups nested, each carrying the property.
std::string nested_groups(const std::function<std::string(int)>& carrier, std::string_view defs) {
    return std::string(defs) +
           repeat(10, [&](int i) { return "<g " + carrier(i) + "><rect width=\"9\" height=\"9\"/>"; }) +
           repeat(10, [](int) { return std::string("</g>"); });
}

const std::vector<Property>& properties() {
    static const std::vector<Property> list = {
        {"mask", "url(#m)", "/**/url(#m)/**/", "url(\\23 m)", "", "URL(#m)", "", true,
         [](const auto& carrier) {
             return nested_groups(carrier, R"(<mask id="m"><rect width="9" height="9" fill="#fff"/></mask>)");
         }},
        {"filter", "url(#f)", "/**/url(#f)/**/", "url(\\23 f)", "", "URL(#f)", "", true,
         [](const auto& carrier) { return nested_groups(carrier, R"(<filter id="f"><feOffset/></filter>)"); }},
        // a filter on an element an feImage draws small: the feImage's filter goes
        {"filter", "url(#nowhere)", "url(#nowhere)/**/", "\\75 rl(#nowhere)", "", "URL(#nowhere)", "", true,
         [](const auto& carrier) {
             return R"(<circle id="c" r="1" )" + carrier(0) +
                    R"(/><filter id="f"><feImage href="#c"/></filter>)"
                    R"~(<g transform="scale(1e-4)"><line transform="rotate(90)" x2="100" filter="url(#f)"/></g>)~";
         }},
        {"opacity", ".5", "/**/.5/**/", "", "", ".5", "", true,
         [](const auto& carrier) { return nested_groups(carrier, ""); }},
        {"font-size", "2000000px", "/**/2000000px/**/", "", "2000000p\\78 ", "2000000PX", "", true,
         [](const auto& carrier) { return R"(<text y="50" )" + carrier(0) + ">A</text>"; }},
        {"font", "bold 2000000px serif", "bold/**/2000000px/**/serif", "\\62 old 2000000px serif",
         "bold 2000000p\\78  serif", "BOLD 2000000PX SERIF", "bold 2000000px'serif'", false,
         [](const auto& carrier) { return R"(<text y="50" )" + carrier(0) + ">A</text>"; }},
        {"stroke-width", "1e12px", "/**/1e12px/**/", "", "1e12p\\78 ", "1E12PX", "", true,
         [](const auto& carrier) {
             return R"(<path d="M10 10L90 10L10 50" fill="none" stroke="#000" stroke-linejoin="round" )" +
                    carrier(0) + "/>";
         }},
        {"transform", "scale(3000)", "scale(/**/3000/**/)", "sc\\61 le(3000)", "", "SCALE(3000)", "", true,
         [](const auto& carrier) { return "<g " + carrier(0) + R"(><text font-size="50" y="50">A</text></g>)"; }},
        {"color-interpolation-filters", "auto", "/**/auto/**/", "\\61 uto", "", "AUTO", "", true,
         [](const auto& carrier) {
             return R"(<filter id="f"><feGaussianBlur stdDeviation="1"/><feComposite in2="SourceGraphic" )" +
                    carrier(0) + R"~(/></filter><rect width="10" height="2" filter="url(#f)"/>)~";
         }},
        // references: a chain of clip paths past the depth the library's stack takes
        {"clip-path", "url(#c{})", "/**/url(#c{})/**/", "url(\\23 c{})", "", "URL(#c{})", "", true,
         [](const auto& carrier) {
             return repeat(400, [&](int i) {
                 return fmt::format(R"(<clipPath id="c{}"><rect width="9" height="9" {}/></clipPath>)", i,
                                    carrier(i + 1));
             });
         }},
        // data a URL would load
        {"fill", "url(data:image/svg+xml,x#p)", "/**/url(data:image/svg+xml,x#p)/**/",
         "url(d\\61ta:image/svg+xml,x#p)", "", "URL(DATA:image/svg+xml,x#p)", "", true,
         [](const auto& carrier) { return "<rect width=\"9\" height=\"9\" " + carrier(0) + "/>"; }},
    };
    return list;
}

// Which of a property's values a spelling writes.
enum class Variant { Plain, Commented, Escaped, Unit, Upper, Quoted };

// A way of writing a declaration: what goes around its name, colon and value.
struct Spelling {
    std::string_view name;
    Variant value = Variant::Plain;
    std::string_view before_name = "", before_colon = "", after_colon = "", after_value = "";
    bool escaped_name = false, upper_name = false, tabs = false;
    // It spells the name: a presentation attribute has none to spell.
    bool names = false;
};

const Spelling SPELLINGS[] = {
    {.name = "plain"},
    {.name = "a comment before the name", .before_name = "/**/", .names = true},
    {.name = "a comment before the colon", .before_colon = "/**/", .names = true},
    {.name = "a comment after the colon", .after_colon = "/**/"},
    {.name = "comments inside the value", .value = Variant::Commented},
    {.name = "a hex escape in the name", .escaped_name = true, .names = true},
    {.name = "a hex escape in the value", .value = Variant::Escaped},
    {.name = "a hex escape in the unit", .value = Variant::Unit},
    {.name = "upper case", .value = Variant::Upper, .upper_name = true},
    {.name = "! important with blanks", .after_value = " ! important"},
    {.name = "tabs for blanks", .after_colon = "\t", .tabs = true},
    {.name = "a quoted family", .value = Variant::Quoted},
    {.name = "a line break", .after_colon = "\n", .after_value = "\n"},
};

std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// The name with its second letter written as a hex escape ("f\69 lter").
std::string escaped_name(std::string_view name) {
    return fmt::format("{}\\{:x} {}", name.substr(0, 1), static_cast<int>(name[1]), name.substr(2));
}

// The property's value as the spelling writes it, "{}" standing for `index`; none
// where the property has no such variant.
std::optional<std::string> value_of(const Property& p, const Spelling& spelling, int index) {
    const std::string_view variants[] = {p.value, p.commented, p.escaped, p.unit, p.upper, p.quoted};
    std::string value(variants[static_cast<int>(spelling.value)]);
    if (value.empty()) return std::nullopt;
    if (const auto at = value.find("{}"); at != std::string::npos) value.replace(at, 2, std::to_string(index));
    if (spelling.tabs) std::replace(value.begin(), value.end(), ' ', '\t');
    return std::string(spelling.after_colon) + value + std::string(spelling.after_value);
}

// The declaration as the spelling writes it.
std::optional<std::string> declaration_of(const Property& p, const Spelling& spelling, int index) {
    const auto value = value_of(p, spelling, index);
    if (!value) return std::nullopt;
    const std::string name = spelling.escaped_name ? escaped_name(p.name)
                             : spelling.upper_name ? upper(p.name)
                                                   : std::string(p.name);
    return std::string(spelling.before_name) + name + std::string(spelling.before_colon) + ":" + *value;
}

// Line breaks and tabs as an attribute value keeps them.
std::string attribute_text(std::string_view css) {
    std::string out;
    for (const char c : css) {
        if (c == '\n') out += "&#10;";
        else if (c == '\t') out += "&#9;";
        else out += c;
    }
    return out;
}

// The face with the property spelled so in the place, or none where the spelling
// does not apply there.
std::optional<std::string> face(const Property& property, const Spelling& spelling, Place place) {
    if (place == Place::PresentationAttribute && !property.presentation_attribute) return std::nullopt;
    std::string sheet;
    bool applies = true;
    const auto carrier = [&](int i) -> std::string {
        const std::string cls = fmt::format("class=\"t{}\"", i);
        if (place == Place::PresentationAttribute) {
            const auto value = spelling.names ? std::nullopt : value_of(property, spelling, i);
            if (!value) applies = false;
            return cls + " " + std::string(property.name) + "=\"" + attribute_text(value.value_or("")) + "\"";
        }
        const auto declaration = declaration_of(property, spelling, i);
        if (!declaration) applies = false;
        if (place == Place::StyleSheet) {
            sheet += fmt::format(".t{} {{ {} }}\n", i, declaration.value_or(""));
            return cls;
        }
        return cls + " style=\"" + attribute_text(declaration.value_or("")) + "\"";
    };
    const std::string body = property.body(carrier);
    if (!applies) return std::nullopt;
    return R"(<svg xmlns="http://www.w3.org/2000/svg" width="1920" height="1080">)" +
           (sheet.empty() ? std::string() : "<style>" + sheet + "</style>") + body + "</svg>";
}

TEST(Spelling, NeverChangesAVerdict) {
    for (const Property& property : properties()) {
        for (const Place place : {Place::StyleAttribute, Place::StyleSheet, Place::PresentationAttribute}) {
            const auto plain = face(property, SPELLINGS[0], place);
            if (!plain) continue;
            const std::string expected = summary(*plain);
            SCOPED_TRACE(fmt::format("{}: {} in a {}", property.name, property.value, PLACES[static_cast<int>(place)]));
            // The plain spelling is left out or refused: the table holds something to keep.
            EXPECT_TRUE(expected.starts_with("refused: ") ||
                        expected.find(" left out of the drawing") != std::string::npos)
                << expected;
            for (const Spelling& spelling : SPELLINGS) {
                const auto spelled = face(property, spelling, place);
                if (!spelled) continue;
                EXPECT_EQ(summary(*spelled), expected) << spelling.name << "\n" << spelled->substr(0, 600);
            }
        }
    }
}

TEST(Spelling, StyleSheetLanguagesAreReadHoweverTheSelectorIsSpelled) {
    const std::string refusal =
        "refused: The drawing's style sheet selects the language 'x-a', a tag with a one-letter subtag, which the SVG "
        "library cannot read";
    for (const std::string_view selector :
         {":lang(x-a)", "rect:lang(/**/x-a/**/)", ":lang(x-\\61 )", ":LANG(x-a)", ":l\\61 ng(x-a)", ":lang(\"x-a\")",
          ":lang(\nx-a\t)", ":lang(en, x-a)"}) {
        const std::string text =
            R"(<svg xmlns="http://www.w3.org/2000/svg" width="9" height="9" xml:lang="en"><style>)" +
            std::string(selector) + "{}</style></svg>";
        EXPECT_EQ(summary(text), refusal) << selector;
    }
}

}  // namespace
}  // namespace platform::svglib::embedded
