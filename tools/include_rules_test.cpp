// The layering of the tree, checked on its sources: only platform/ talks to the
// system's X11, EGL/GL, SVG, raster, XML and locale libraries, GTK only in the
// settings dialog, and the layers below never reach up. The system headers sit on
// the compiler's default path, so nothing else would catch a slip.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Rule {
    std::string folder;                     // below the source root
    std::regex forbidden;                   // an include this folder may not have
    std::vector<std::string> allowed_files;  // below the source root
    bool tests_too = true;                   // whether *_test.cpp files keep the rule
};

// Every #include line of the folder's sources that breaks the rule.
std::vector<std::string> breaches(const Rule& rule) {
    static const std::regex include(R"(^\s*#\s*include\s*([<"][^>"]+[>"]))");
    std::vector<std::string> found;
    const fs::path root(TAVRIN_SOURCE_ROOT);
    for (const auto& entry : fs::recursive_directory_iterator(root / rule.folder)) {
        const auto extension = entry.path().extension();
        if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".hpp")) continue;
        const std::string relative = fs::relative(entry.path(), root).generic_string();
        if (std::find(rule.allowed_files.begin(), rule.allowed_files.end(), relative) != rule.allowed_files.end())
            continue;
        if (!rule.tests_too && relative.ends_with("_test.cpp")) continue;
        std::ifstream in(entry.path());
        std::string line;
        for (int number = 1; std::getline(in, line); ++number) {
            std::smatch match;
            if (std::regex_search(line, match, include) && std::regex_search(match[1].str(), rule.forbidden)) {
                found.push_back(relative + ":" + std::to_string(number) + ": " + line);
            }
        }
    }
    return found;
}

const std::string SYSTEM_LIBRARIES =
    R"(^<(X11/|EGL/|GL/|GLES|KHR/|librsvg|libxml/|cairo|expat|gtk/|gdk/|glib|gio/|pango|fontconfig|ft2build|locale\.h|clocale|langinfo\.h|xlocale\.h))";

TEST(IncludeRules, OnlyThePlatformLayerTalksToTheSystemLibraries) {
    const Rule rules[] = {
        {"calcmark", std::regex(SYSTEM_LIBRARIES), {}},
        {"tavrin_core", std::regex(SYSTEM_LIBRARIES), {}},
        // GTK belongs to the settings dialog alone.
        {"tavrin_windows", std::regex(R"(^<(gtk/|gdk/|glib|gio/))"), {"tavrin_windows/config_dialog.cpp"}},
    };
    for (const auto& rule : rules) EXPECT_EQ(breaches(rule), std::vector<std::string>{}) << rule.folder;
}

TEST(IncludeRules, LowerLayersNeverReachUp) {
    const Rule rules[] = {
        {"platform", std::regex(R"(^"(calcmark|tavrin_core|tavrin_windows)/)"), {}},
        // Background tasks sit below every platform layer but text, file and the logger.
        {"platform/task", std::regex(R"(^"platform/(?!(text|file|log|task)/))"), {}},
        {"calcmark", std::regex(R"(^"(tavrin_core|tavrin_windows)/)"), {}},
        // The clock's own tests may draw the built-in face.
        {"tavrin_core", std::regex(R"(^"tavrin_windows/)"), {}, false},
        // Within the clock: settings and timing, then the face model, then the display.
        {"tavrin_core/settings", std::regex(R"(^"tavrin_core/(metadata|svg|renderer|view|app)/)"), {}},
        {"tavrin_core/night", std::regex(R"(^"tavrin_core/(metadata|svg|renderer|view|app)/)"), {}},
        {"tavrin_core/timing", std::regex(R"(^"tavrin_core/(metadata|svg|renderer|view|app)/)"), {}},
        {"tavrin_core/metadata", std::regex(R"(^"tavrin_core/(renderer|view|app)/)"), {}},
        {"tavrin_core/svg", std::regex(R"(^"tavrin_core/(renderer|view|app)/)"), {}},
        // Within the display: the renderers, then the view, then the application. The
        // renderer takes its face from the view's face source, and nothing more of it.
        {"tavrin_core/renderer", std::regex(R"(^"tavrin_core/(app/|view/(?!face_source\.hpp")))"), {}},
        {"tavrin_core/view", std::regex(R"(^"tavrin_core/app/)"), {}},
    };
    for (const auto& rule : rules) EXPECT_EQ(breaches(rule), std::vector<std::string>{}) << rule.folder;
}

}  // namespace
