// Spelling never changes a verdict: every property the check reads, written in each
// way CSS allows, in each place it may stand, is judged as its plain spelling in the
// same place, word for word.

#include "platform/svglib/embedded.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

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

struct Spelling {
    std::string_view name;
    // The declaration for a style attribute or sheet (none where the spelling says
    // nothing of this property), given the property and its value with "{}" filled.
    std::function<std::optional<std::string>(const Property&, const std::function<std::string(std::string_view)>&)>
        declaration;
    // The same for a presentation attribute's value.
    std::function<std::optional<std::string>(const Property&, const std::function<std::string(std::string_view)>&)>
        attribute;
};

std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

std::string tabbed(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c == ' ') c = '\t';
    return out;
}

// The name with its second letter written as a hex escape ("f\69 lter").
std::string escaped_name(std::string_view name) {
    return fmt::format("{}\\{:x} {}", name.substr(0, 1), static_cast<int>(name[1]), name.substr(2));
}

using Fill = std::function<std::string(std::string_view)>;
using Maybe = std::optional<std::string>;

Maybe when(std::string_view variant, const Fill& fill, std::string_view before = "", std::string_view after = "") {
    if (variant.empty()) return std::nullopt;
    return std::string(before) + fill(variant) + std::string(after);
}

const std::vector<Spelling>& spellings() {
    const auto decl = [](const Property& p, const Fill& fill, std::string_view variant) -> Maybe {
        if (variant.empty()) return std::nullopt;
        return std::string(p.name) + ":" + fill(variant);
    };
    static const std::vector<Spelling> list = {
        {"plain", [=](const Property& p, const Fill& f) { return decl(p, f, p.value); },
         [](const Property& p, const Fill& f) { return when(p.value, f); }},
        {"a comment before the name",
         [](const Property& p, const Fill& f) -> Maybe { return "/**/" + std::string(p.name) + ":" + f(p.value); },
         [](const Property&, const Fill&) -> Maybe { return std::nullopt; }},
        {"a comment before the colon",
         [](const Property& p, const Fill& f) -> Maybe { return std::string(p.name) + "/**/:" + f(p.value); },
         [](const Property&, const Fill&) -> Maybe { return std::nullopt; }},
        {"a comment after the colon",
         [](const Property& p, const Fill& f) -> Maybe { return std::string(p.name) + ":/**/" + f(p.value); },
         [](const Property& p, const Fill& f) { return when(p.value, f, "/**/"); }},
        {"comments inside the value", [=](const Property& p, const Fill& f) { return decl(p, f, p.commented); },
         [](const Property& p, const Fill& f) { return when(p.commented, f); }},
        {"a hex escape in the name",
         [](const Property& p, const Fill& f) -> Maybe { return escaped_name(p.name) + ":" + f(p.value); },
         [](const Property&, const Fill&) -> Maybe { return std::nullopt; }},
        {"a hex escape in the value", [=](const Property& p, const Fill& f) { return decl(p, f, p.escaped); },
         [](const Property& p, const Fill& f) { return when(p.escaped, f); }},
        {"a hex escape in the unit", [=](const Property& p, const Fill& f) { return decl(p, f, p.unit); },
         [](const Property& p, const Fill& f) { return when(p.unit, f); }},
        {"upper case", [](const Property& p, const Fill& f) -> Maybe { return upper(p.name) + ":" + f(p.upper); },
         [](const Property& p, const Fill& f) { return when(p.upper, f); }},
        {"! important with blanks",
         [](const Property& p, const Fill& f) -> Maybe {
             return std::string(p.name) + ":" + f(p.value) + " ! important";
         },
         [](const Property& p, const Fill& f) { return when(p.value, f, "", " ! important"); }},
        {"tabs for blanks",
         [](const Property& p, const Fill& f) -> Maybe { return std::string(p.name) + ":\t" + tabbed(f(p.value)); },
         [](const Property& p, const Fill& f) -> Maybe { return "\t" + tabbed(f(p.value)); }},
        {"a quoted family", [=](const Property& p, const Fill& f) { return decl(p, f, p.quoted); },
         [](const Property& p, const Fill& f) { return when(p.quoted, f); }},
        {"a line break",
         [](const Property& p, const Fill& f) -> Maybe { return std::string(p.name) + ":\n" + f(p.value) + "\n"; },
         [](const Property& p, const Fill& f) { return when(p.value, f, "\n", "\n"); }},
    };
    return list;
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
        const Fill fill = [&](std::string_view value) {
            std::string out(value);
            if (const auto at = out.find("{}"); at != std::string::npos) out.replace(at, 2, std::to_string(i));
            return out;
        };
        const std::string cls = fmt::format("class=\"t{}\"", i);
        if (place == Place::PresentationAttribute) {
            const auto value = spelling.attribute(property, fill);
            if (!value) applies = false;
            return cls + " " + std::string(property.name) + "=\"" + attribute_text(value.value_or("")) + "\"";
        }
        const auto declaration = spelling.declaration(property, fill);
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
            const auto plain = face(property, spellings().front(), place);
            if (!plain) continue;
            const std::string expected = summary(*plain);
            SCOPED_TRACE(fmt::format("{}: {} in a {}", property.name, property.value, PLACES[static_cast<int>(place)]));
            // The plain spelling is left out or refused: the table holds something to keep.
            EXPECT_TRUE(expected.starts_with("refused: ") ||
                        expected.find(" left out of the drawing") != std::string::npos)
                << expected;
            for (const Spelling& spelling : spellings()) {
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
