// The render tool reads a face file by the program's rules.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// exit_code stays -1 when the pipe cannot be opened or the program did not exit normally.
struct Ran {
    int exit_code = -1;
    std::string output;
};

Ran render(const std::string& face, const std::string& out) {
    const std::string command =
        std::string(TAVRIN_RENDER_FACE) + " --time 13:37:42 --face '" + face + "' --out '" + out + "' 2>&1";
    Ran ran;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return ran;
    std::array<char, 512> buffer{};
    while (std::fgets(buffer.data(), static_cast<int>(buffer.size()), pipe)) ran.output += buffer.data();
    const int status = ::pclose(pipe);
    ran.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return ran;
}

TEST(RenderFace, ReadsFaceFilesAsTheProgramDoes) {
    const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / "render_face_test";
    // Clears anything left from an earlier run, so the missing-output check below stays
    // meaningful.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "folder.svg");
    // The byte 0xE9 on its own is not valid UTF-8. The directory named folder.svg gives a path
    // that exists but is not a regular file.
    std::ofstream(dir / "latin1.svg") << "<svg xmlns=\"http://www.w3.org/2000/svg\"><text>caf\xE9</text></svg>";
    const struct {
        std::string face;
        std::string message;
    } cases[] = {
        {"latin1.svg", "stream did not contain valid UTF-8"},
        {"folder.svg", "Not a regular file"},
    };
    for (const auto& c : cases) {
        const Ran ran = render((dir / c.face).string(), (dir / "out").string());
        EXPECT_EQ(ran.exit_code, 1) << c.face << ": " << ran.output;
        EXPECT_THAT(ran.output, ::testing::HasSubstr(c.message)) << c.face;
        // The folder must not exist, because the face is read before any output is made.
        EXPECT_FALSE(std::filesystem::exists(dir / "out")) << c.face;
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
