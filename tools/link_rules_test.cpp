// The layering of the build, checked on what it made: the formula language and
// the settings layer link no drawing or windowing library, so their tests start
// without EGL, GL, X11, librsvg or cairo. The programs are linked without
// --as-needed, so their NEEDED entries name every shared library they link.
// The screensaver itself, linked as it ships, needs no GTK or GDK: only the
// settings dialog's module, which "/c" loads, does. Nor does it need the SVG library
// or the image loaders under it: only its drawing process does.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The program's NEEDED entries, as readelf prints them.
std::vector<std::string> needed(const std::string& program) {
    const std::string command = "readelf -d '" + program + "' 2>/dev/null";
    const std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    static const std::regex entry(R"(\(NEEDED\)\s+Shared library: \[([^\]]+)\])");
    std::vector<std::string> found;
    char line[1024];
    while (pipe && std::fgets(line, sizeof line, pipe.get())) {
        std::cmatch match;
        if (std::regex_search(line, match, entry)) found.push_back(match[1].str());
    }
    return found;
}

std::vector<std::string> needed_matching(const std::string& program, const std::regex& pattern) {
    std::vector<std::string> found;
    for (const auto& library : needed(program)) {
        if (std::regex_search(library, pattern)) found.push_back(library);
    }
    return found;
}

std::vector<std::string> drawing_libraries(const std::string& program) {
    return needed_matching(program, std::regex(R"(^lib(EGL|GLX?|OpenGL|X11|rsvg|cairo)[-.])"));
}

std::vector<std::string> toolkit_libraries(const std::string& program) {
    return needed_matching(program, std::regex(R"(^lib(gtk|gdk)-)"));
}

std::vector<std::string> split(std::string_view list) {
    std::vector<std::string> parts;
    for (std::size_t start = 0; start <= list.size();) {
        const std::size_t end = std::min(list.find(':', start), list.size());
        parts.emplace_back(list.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

TEST(LinkRules, FormulaAndSettingsTestsLinkNoDrawingLibrary) {
    for (const auto& program : split(TAVRIN_LIGHT_PROGRAMS)) {
        // Every program needs the C library; none found means readelf did not read it.
        EXPECT_FALSE(needed(program).empty()) << program;
        EXPECT_EQ(drawing_libraries(program), std::vector<std::string>{}) << program;
    }
}

TEST(LinkRules, TheCheckSeesTheGpuLibraries) {
    EXPECT_FALSE(drawing_libraries(TAVRIN_GPU_PROGRAM).empty());
}

TEST(LinkRules, OnlyTheDrawingProcessNeedsTheSvgLibrary) {
    const std::regex svg_library(R"(^lib(rsvg|gdk_pixbuf|xml2|pango|glib|gobject|gio)-)");
    EXPECT_FALSE(needed(TAVRIN_PROGRAM).empty());
    EXPECT_EQ(needed_matching(TAVRIN_PROGRAM, svg_library), std::vector<std::string>{});
    EXPECT_EQ(needed_matching(TAVRIN_DRAWING, std::regex(R"(^librsvg-2\.so)")), std::vector<std::string>{"librsvg-2.so.2"});
}

TEST(LinkRules, TheScreensaverNeedsNoToolkitAndItsDialogModuleDoes) {
    EXPECT_FALSE(needed(TAVRIN_PROGRAM).empty());
    EXPECT_EQ(toolkit_libraries(TAVRIN_PROGRAM), std::vector<std::string>{});
    EXPECT_EQ(toolkit_libraries(TAVRIN_DIALOG_MODULE), (std::vector<std::string>{"libgtk-3.so.0", "libgdk-3.so.0"}));
}

}  // namespace
