/*
 * Tests read_regular_file on files built in a temporary directory for each process, and on /proc
 * and /dev entries whose stat sizes do not match what they hold. It checks the kind and the exact
 * text of each refusal. Descriptor's moves are tested by asking the kernel, through fcntl, whether
 * a descriptor number is still open.
 */
#include "platform/file/file.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::file {
namespace {

namespace fs = std::filesystem;
using Kind = ReadError::Kind;

class ReadRegularFile : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps concurrent runs of the test apart, and the first remove_all clears
        // whatever a crashed run left behind.
        dir_ = fs::path(::testing::TempDir()) / ("platform_file_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path write(const std::string& name, const std::string& bytes) const {
        // The temporary stream is flushed and closed at the end of this statement, before the path
        // is handed back.
        std::ofstream(dir_ / name, std::ios::binary) << bytes;
        return dir_ / name;
    }

    fs::path dir_;
};

TEST_F(ReadRegularFile, ReadsRegularFilesAlsoThroughLinksUpToTheLimit) {
    const fs::path face = write("face.svg", "<svg/>");
    fs::create_symlink(face, dir_ / "linked.svg");
    write("empty.svg", "");
    // Exactly 100 bytes under a limit of 100 must be read, since the limit is inclusive.
    write("at_limit.svg", std::string(100, 'x'));
    EXPECT_EQ(read_regular_file(face, 100), "<svg/>");
    EXPECT_EQ(read_regular_file(dir_ / "linked.svg", 100), "<svg/>");
    EXPECT_EQ(read_regular_file(dir_ / "empty.svg", 100), "");
    EXPECT_EQ(read_regular_file(dir_ / "at_limit.svg", 100), std::string(100, 'x'));
    // A file of /proc says it is empty, yet has text.
    auto status = read_regular_file("/proc/self/status", 1 << 20);
    ASSERT_TRUE(status) << status.error().message();
    EXPECT_NE(status->find("Pid:"), std::string::npos);
}

TEST_F(ReadRegularFile, RefusesWhatIsNoRegularFileOrTooLargeWithoutWaiting) {
    // If the open blocked on a FIFO with no writer, this test would hang instead of failing.
    ASSERT_EQ(::mkfifo((dir_ / "fifo.svg").c_str(), 0600), 0);  // nobody writes: a plain open would wait
    fs::create_directory(dir_ / "folder.svg");
    // The link is followed, so fstat sees a character device, not a link.
    fs::create_symlink("/dev/zero", dir_ / "zero.svg");
    fs::create_symlink(dir_ / "nowhere.svg", dir_ / "dangling.svg");
    // A link pointing at itself makes the open fail with ELOOP, which is errno 40 here.
    fs::create_symlink(dir_ / "loop.svg", dir_ / "loop.svg");
    write("over.svg", std::string(101, 'x'));
    {
        // Sparse: a gigabyte that costs nothing, refused before it is read.
        const int fd = ::open((dir_ / "huge.svg").c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        // Setting the length with ftruncate makes a 1 GiB sparse file that uses no disk blocks.
        ASSERT_EQ(::ftruncate(fd, off_t{1} << 30), 0);
        ::close(fd);
    }
    const struct {
        fs::path path;
        Kind kind;
        std::string message;
    } cases[] = {
        {dir_ / "missing.svg", Kind::System, "No such file or directory (os error 2)"},
        {dir_ / "dangling.svg", Kind::System, "No such file or directory (os error 2)"},
        {dir_ / "loop.svg", Kind::System, "Too many levels of symbolic links (os error 40)"},
        {dir_ / "fifo.svg", Kind::NotRegular, "Not a regular file: a FIFO"},
        {dir_ / "folder.svg", Kind::NotRegular, "Not a regular file: a directory"},
        {dir_ / "zero.svg", Kind::NotRegular, "Not a regular file: a character device"},
        {dir_ / "over.svg", Kind::TooLarge, "File too large: more than 100 bytes"},
        {dir_ / "huge.svg", Kind::TooLarge, "File too large: more than 100 bytes"},
        // Says it is empty and fails on the first read.
        {"/proc/self/mem", Kind::System, "Input/output error (os error 5)"},
        // Says it is empty and has more than the limit.
        {"/proc/self/maps", Kind::TooLarge, "File too large: more than 100 bytes"},
    };
    // Every case is read under the same limit of 100 bytes, which is the limit the expected
    // messages name.
    for (const auto& c : cases) {
        const auto read = read_regular_file(c.path, 100);
        ASSERT_FALSE(read) << c.path;
        EXPECT_EQ(read.error().kind(), c.kind) << c.path;
        EXPECT_EQ(read.error().message(), c.message) << c.path;
    }
    // 1536 << 10 is 1572864 bytes, a whole number of KiB but not of MiB, so the message names KiB.
    // 4 << 20 divides evenly by MiB.
    EXPECT_EQ(read_regular_file(dir_ / "huge.svg", std::uint64_t{1536} << 10).error().message(),
              "File too large: more than 1536 KiB");
    EXPECT_EQ(read_regular_file(dir_ / "huge.svg", std::uint64_t{4} << 20).error().message(),
              "File too large: more than 4 MiB");
}

// Whether the descriptor is open in this process.
bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(Descriptor, AMoveHandsTheDescriptorOverAndLeavesTheSourceEmpty) {
    Descriptor source(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    const int fd = source.get();
    ASSERT_GE(fd, 0);
    Descriptor moved(std::move(source));
    EXPECT_EQ(moved.get(), fd);
    EXPECT_EQ(source.get(), -1);  // what a move leaves
    EXPECT_TRUE(is_open(fd));
    {
        // Only the inner scope's destructor closes the descriptor, so it is shut exactly when that
        // scope ends.
        Descriptor gone(std::move(moved));
    }
    EXPECT_FALSE(is_open(fd));  // closed once, by the last holder
}

TEST(Descriptor, AMoveOntoAnOpenDescriptorClosesIt) {
    Descriptor target(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    Descriptor source(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    const int old = target.get(), handed = source.get();
    ASSERT_GE(old, 0);
    ASSERT_GE(handed, 0);
    // The move must close target's old descriptor, or that descriptor would be lost without ever
    // being closed.
    target = std::move(source);
    EXPECT_FALSE(is_open(old));
    EXPECT_EQ(target.get(), handed);
    EXPECT_EQ(source.get(), -1);  // what a move leaves
    EXPECT_TRUE(is_open(handed));
    // Onto itself it keeps what it holds.
    Descriptor& same = target;
    // The self-move guard keeps the descriptor; without it, the descriptor would be closed and
    // then taken over while already closed.
    target = std::move(same);
    EXPECT_EQ(target.get(), handed);
    EXPECT_TRUE(is_open(handed));
    // An empty one moved onto it leaves both empty.
    target = Descriptor(-1);
    EXPECT_EQ(target.get(), -1);
    EXPECT_FALSE(is_open(handed));
}

}  // namespace
}  // namespace platform::file
