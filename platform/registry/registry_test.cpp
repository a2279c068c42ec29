/*
 * Tests the HKEY_CURRENT_USER registry calls against a registry file in a temporary config folder
 * that the Registry fixture makes for each test and removes afterwards. Small helpers close keys
 * at scope end, run the two-call query and turn results into Win32 codes. The tests check that
 * changes reach the file only at a flush, that queries follow the buffer protocol, that Win32's
 * refusals hold, and that unreadable, oversized or non-file targets are left as they are. The
 * later tests fork children, kill them at each save step through the save hook, and race two
 * writers, to show the file always holds one whole text and that neither writer loses the other's
 * keys.
 */
#include "platform/registry/registry.hpp"

#include "platform/registry/internal/hive_file.hpp"
#include "platform/registry/testing/temp_home.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace platform::registry {
namespace {

using Bytes = std::vector<std::uint8_t>;
using ::testing::HasSubstr;

// The key most tests write; in the file it appears as the section
// [HKEY_CURRENT_USER\Software\Tavrin\Lumset], as the expected texts below show.
constexpr std::string_view LUMSET = "Software\\Tavrin\\Lumset";
// The first line of every file a flush writes, and of each file the tests write by hand so that it
// reads as a registry file.
constexpr std::string_view HEADER = "Windows Registry Editor Version 5.00\n";

// Closes the key at the end of a scope.
struct Key {
    Hkey handle;
    // The result is dropped: a Key left holding HKEY_CURRENT_USER after a failed must_create
    // closes with ERROR_SUCCESS, as the refusals test checks.
    ~Key() { (void)close_key(handle); }
};

// Creates or opens a key below HKEY_CURRENT_USER with full access. On failure it records a
// non-fatal failure and returns HKEY_CURRENT_USER, so the test goes on and its later checks fail
// instead of using an empty result.
Key must_create(std::string_view path) {
    auto created = create_key(HKEY_CURRENT_USER, path, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS);
    if (!created) ADD_FAILURE() << created.error().message();
    return Key{created ? created->key : HKEY_CURRENT_USER};
}

// Reads a value with the two-call protocol: a null buffer first to learn the type and size, then a
// buffer of exactly that size. An error in either call gives nullopt, so a missing value and a
// failed read look alike.
std::optional<Value> query(Hkey key, std::string_view name) {
    std::uint32_t type = 0;
    std::uint32_t size = 0;
    if (!query_value(key, name, type, nullptr, size)) return std::nullopt;
    // The size reported by the first call is the buffer size for the second, so ERROR_MORE_DATA
    // cannot occur unless the value changed in between.
    Value value{type, Bytes(size)};
    if (!query_value(key, name, type, value.data.data(), size)) return std::nullopt;
    return value;
}

// Gives ERROR_SUCCESS for a result that holds a value, else its error code, so results of
// different types can be compared as plain numbers.
std::uint32_t error_code(const auto& result) { return result ? ERROR_SUCCESS : result.error().code(); }

// Each test gets its own XDG_CONFIG_HOME, so the registry file starts absent and nothing a test
// writes reaches another test.
class Registry : public ::testing::Test {
protected:
    registry::testing::TempConfigHome home;
};

// from_errno maps errno values to Win32 codes, while the message ends with "(os error N)" where N
// is the errno (ENOENT gives 2) or, for a SystemError built from a Win32 code, that code
// (ERROR_MORE_DATA gives 234).
TEST(RegistryError, PrintsTheSystemsTextAndNumber) {
    const SystemError missing = SystemError::from_errno(ENOENT);
    EXPECT_EQ(missing.code(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(missing.message(), "No such file or directory (os error 2)");
    const SystemError denied = SystemError::from_errno(EACCES);
    EXPECT_EQ(denied.code(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(denied.message(), "Permission denied (os error 13)");
    EXPECT_EQ(SystemError::from_errno(ENOSPC).code(), ERROR_DISK_FULL);
    EXPECT_EQ(SystemError(ERROR_BAD_FILE_TYPE).message(), "The registry value is not text (os error 222)");
    EXPECT_EQ(fmt::format("Cannot save settings: {}", SystemError(ERROR_MORE_DATA)),
              "Cannot save settings: More data is available (os error 234)");
}

// The path comes from XDG_CONFIG_HOME only when it is absolute; an empty or relative value, like
// an unset one, falls back to $HOME/.config.
TEST_F(Registry, TheFileLivesInTheUsersConfigFolder) {
    EXPECT_EQ(internal::hive_path(), home.file());
    // HOME is saved and restored by hand here, since the fixture restores only XDG_CONFIG_HOME.
    const std::string previous_home = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("HOME", "/home/someone", 1);
    for (const char* config : {"", "relative/config"}) {  // neither counts
        ::setenv("XDG_CONFIG_HOME", config, 1);
        EXPECT_EQ(internal::hive_path(), std::filesystem::path("/home/someone/.config/tavrin/registry.reg")) << config;
    }
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(internal::hive_path(), std::filesystem::path("/home/someone/.config/tavrin/registry.reg"));
    ::setenv("HOME", previous_home.c_str(), 1);
}

// A key closed without a flush leaves no file and no trace for the next create, while a flushed
// key writes only the net result of its changes.
TEST_F(Registry, ChangesReachTheFileAtTheFlushAndNotWithoutIt) {
    {
        auto created = create_key(HKEY_CURRENT_USER, LUMSET, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS);
        ASSERT_TRUE(created) << created.error().message();
        Key key{created->key};
        EXPECT_EQ(created->disposition, Disposition::CreatedNewKey);
        ASSERT_TRUE(set_value(key.handle, "size", REG_DWORD, Bytes{90, 0, 0, 0}));
        EXPECT_EQ(query(key.handle, "size"), (Value{REG_DWORD, {90, 0, 0, 0}}));
    }
    // read gives nullopt because the file was never made.
    EXPECT_EQ(home.read(), std::nullopt);  // closed without a flush: nothing written

    {
        auto created = create_key(HKEY_CURRENT_USER, LUMSET, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS);
        ASSERT_TRUE(created);
        Key key{created->key};
        // Still CreatedNewKey: the first key's creation was dropped with its unflushed changes.
        EXPECT_EQ(created->disposition, Disposition::CreatedNewKey);
        ASSERT_TRUE(set_value(key.handle, "size", REG_DWORD, Bytes{90, 0, 0, 0}));
        ASSERT_TRUE(set_value(key.handle, "size", REG_DWORD, Bytes{80, 0, 0, 0}));  // the later one counts
        ASSERT_TRUE(set_value(key.handle, "blob", REG_BINARY, Bytes{1, 2}));
        // A value set and then deleted before the flush is not written, and of the two sets of
        // size only the later, 80 (0x50), reaches the file.
        ASSERT_TRUE(delete_value(key.handle, "blob"));
        ASSERT_TRUE(flush_key(key.handle));
    }
    EXPECT_EQ(home.read(), std::string(HEADER) +
                               "\n[HKEY_CURRENT_USER\\Software\\Tavrin\\Lumset]\n\"size\"=dword:00000050\n");
    // The folder made to hold the file is owner-only, rwx------.
    EXPECT_EQ((std::filesystem::status(home.file().parent_path()).permissions() & std::filesystem::perms::all),
              std::filesystem::perms::owner_all);

    // Every path part differs in case from the flushed key, yet it opens as OpenedExistingKey,
    // since paths compare without ASCII case.
    auto again = create_key(HKEY_CURRENT_USER, "SOFTWARE\\tavrin\\LUMSET", REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->disposition, Disposition::OpenedExistingKey);
    ASSERT_TRUE(close_key(again->key));

    auto parent = open_key(HKEY_CURRENT_USER, "Software\\Tavrin", REG_OPTION_NON_VOLATILE, KEY_READ);
    ASSERT_TRUE(parent);
    Key parent_key{*parent};
    // A relative open below a read-only parent; the query then finds size under the name SIZE.
    auto below = open_key(*parent, "lumset", REG_OPTION_NON_VOLATILE, KEY_READ);
    ASSERT_TRUE(below);
    Key below_key{*below};
    EXPECT_EQ(query(*below, "SIZE"), (Value{REG_DWORD, {80, 0, 0, 0}}));
    EXPECT_EQ(error_code(open_key(HKEY_CURRENT_USER, "Software\\Tavrin\\Other", 0, KEY_READ)), ERROR_FILE_NOT_FOUND);
}

// The flush writes a whole new file, yet it carries over the old file's mode, here 0640, rather
// than a default.
TEST_F(Registry, AFlushKeepsTheFilesPermissions) {
    home.write(std::string(HEADER));
    std::filesystem::permissions(home.file(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                                  std::filesystem::perms::group_read);
    Key key = must_create(LUMSET);
    ASSERT_TRUE(set_value(key.handle, "a", REG_BINARY, Bytes{1}));
    ASSERT_TRUE(flush_key(key.handle));
    EXPECT_EQ(std::filesystem::status(home.file()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                  std::filesystem::perms::group_read);
}

// A 3000-byte value against a 2048-byte buffer: the call fails with ERROR_MORE_DATA and sets size
// to 3000, and after the buffer is resized to that the same call returns every byte.
TEST_F(Registry, QueryFollowsTheBufferProtocol) {
    Key key = must_create(LUMSET);
    const Bytes big(3000, 0x41);
    ASSERT_TRUE(set_value(key.handle, "big", REG_BINARY, big));
    ASSERT_TRUE(flush_key(key.handle));

    Bytes buffer(2048);
    std::uint32_t type = 0;
    std::uint32_t size = 2048;
    EXPECT_EQ(error_code(query_value(key.handle, "big", type, buffer.data(), size)), ERROR_MORE_DATA);
    EXPECT_EQ(size, 3000u);
    buffer.resize(size);
    ASSERT_TRUE(query_value(key.handle, "big", type, buffer.data(), size));
    EXPECT_EQ(type, REG_BINARY);
    EXPECT_EQ(buffer, big);

    size = 0;
    // With a null buffer and size 0 on entry the call succeeds and reports the value's size.
    EXPECT_TRUE(query_value(key.handle, "big", type, nullptr, size));
    EXPECT_EQ(size, 3000u);
    EXPECT_EQ(error_code(query_value(key.handle, "missing", type, buffer.data(), size)), ERROR_FILE_NOT_FOUND);
}

TEST_F(Registry, RefusesWhatWin32Refuses) {
    Key key = must_create(LUMSET);
    // A read-only open succeeds while this process holds the write lock through key.
    auto read_only = open_key(HKEY_CURRENT_USER, LUMSET, REG_OPTION_NON_VOLATILE, KEY_READ);
    ASSERT_TRUE(read_only);
    Key read_key{*read_only};
    std::uint32_t type = 0;
    std::uint32_t size = 0;
    // Cases are evaluated left to right as the array is built and compared afterwards, so one
    // failure hides none of the others; the printed index names the failing case. They cover
    // writes through a read-only key, an unknown handle, a root key other than HKEY_CURRENT_USER,
    // paths with a leading backslash, an empty part or a newline, the volatile option 1, and value
    // names with a newline or bytes that are not UTF-8.
    const struct {
        std::uint32_t code;
        std::uint32_t expected;
    } cases[] = {
        {error_code(set_value(*read_only, "a", REG_BINARY, {})), ERROR_ACCESS_DENIED},
        {error_code(delete_value(*read_only, "a")), ERROR_ACCESS_DENIED},
        {error_code(create_key(*read_only, "Sub", REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS)), ERROR_ACCESS_DENIED},
        {error_code(set_value(Hkey{0x104444}, "a", REG_BINARY, {})), ERROR_INVALID_HANDLE},
        {error_code(query_value(Hkey{0x104444}, "a", type, nullptr, size)), ERROR_INVALID_HANDLE},
        {error_code(close_key(Hkey{0x104444})), ERROR_INVALID_HANDLE},
        {error_code(open_key(HKEY_LOCAL_MACHINE, "Software", REG_OPTION_NON_VOLATILE, KEY_READ)), ERROR_INVALID_HANDLE},
        {error_code(open_key(HKEY_CURRENT_USER, "\\Software", REG_OPTION_NON_VOLATILE, KEY_READ)), ERROR_BAD_PATHNAME},
        {error_code(create_key(HKEY_CURRENT_USER, "Software\\\\Tavrin", REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS)),
         ERROR_BAD_PATHNAME},
        {error_code(create_key(HKEY_CURRENT_USER, "Software\\a\nb", REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS)),
         ERROR_BAD_PATHNAME},
        {error_code(create_key(HKEY_CURRENT_USER, "Software\\Volatile", 1, KEY_ALL_ACCESS)), ERROR_INVALID_PARAMETER},
        {error_code(set_value(key.handle, "two\nlines", REG_BINARY, {})), ERROR_INVALID_PARAMETER},
        {error_code(set_value(key.handle, "caf\xE9", REG_BINARY, {})), ERROR_INVALID_PARAMETER},
        {error_code(delete_value(key.handle, "missing")), ERROR_FILE_NOT_FOUND},
        {error_code(close_key(HKEY_CURRENT_USER)), ERROR_SUCCESS},
    };
    for (std::size_t k = 0; k < std::size(cases); ++k) EXPECT_EQ(cases[k].code, cases[k].expected) << k;
}

// Writer keys of one process share one set of pending changes and the one lock, and readers see
// those pending changes.
TEST_F(Registry, KeysOfOneProcessShareTheirUnflushedChanges) {
    Key first = must_create(LUMSET);
    ASSERT_TRUE(set_value(first.handle, "a", REG_BINARY, Bytes{1}));
    // A second writer joins the first instead of waiting for its lock.
    Key second = must_create("Software\\Tavrin\\Other");
    ASSERT_TRUE(set_value(second.handle, "b", REG_BINARY, Bytes{2}));
    // Opened after the set of a, it sees a, and it also sees the delete made through first after
    // its open.
    auto reader = open_key(HKEY_CURRENT_USER, LUMSET, REG_OPTION_NON_VOLATILE, KEY_READ);
    ASSERT_TRUE(reader);
    Key read_key{*reader};
    EXPECT_EQ(query(*reader, "a"), (Value{REG_BINARY, {1}}));
    ASSERT_TRUE(delete_value(first.handle, "a"));
    EXPECT_EQ(query(*reader, "a"), std::nullopt);
    ASSERT_TRUE(set_value(first.handle, "a", REG_BINARY, Bytes{3}));
    // Flushing through second also writes first's changes, with a at its last value 03, since the
    // pending set is shared.
    ASSERT_TRUE(flush_key(second.handle));
    EXPECT_EQ(home.read(), std::string(HEADER) +
                               "\n[HKEY_CURRENT_USER\\Software\\Tavrin\\Lumset]\n\"a\"=hex:03\n"
                               "\n[HKEY_CURRENT_USER\\Software\\Tavrin\\Other]\n\"b\"=hex:02\n");
}

// For each of four file contents, both a read open and a write open fail with ERROR_BADDB. The
// message names the file, the line and the reason, and the file's bytes are unchanged.
TEST_F(Registry, AFileThatCannotBeReadIsNeverReplaced) {
    const std::string key_line = "[HKEY_CURRENT_USER\\Software\\Tavrin\\Lumset]\n";
    const struct {
        std::string bytes;
        std::string why;
    } cases[] = {
        {std::string("\x7F" "ELF\x02\x01\x01\x00\x00\xFF\xFE", 11), "line 1: the first line is not"},
        {std::string(HEADER) + key_line + "\"hourcolor\"=\"caf\xE9\"\n", "line 3: the line is not UTF-8 text"},
        {std::string(HEADER) + key_line + "\"hourcolor\"=\"#b0c", "line 3: a quoted text has no closing quote"},
        {std::string("\xFF\xFEW\0i\0n\0", 8), "line 1:"},  // the UTF-16 that Windows' own editor writes
    };
    // Each case rewrites the file, so no case depends on what an earlier one left behind.
    for (const auto& c : cases) {
        home.write(c.bytes);
        auto opened = open_key(HKEY_CURRENT_USER, LUMSET, REG_OPTION_NON_VOLATILE, KEY_READ);
        ASSERT_FALSE(opened) << c.why;
        EXPECT_EQ(opened.error().code(), ERROR_BADDB);
        auto created = create_key(HKEY_CURRENT_USER, LUMSET, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS);
        ASSERT_FALSE(created) << c.why;
        EXPECT_EQ(created.error().code(), ERROR_BADDB);
        // The message must point at the file so a user can find and repair it.
        EXPECT_THAT(created.error().message(), HasSubstr(home.file().string()));
        EXPECT_THAT(created.error().message(), HasSubstr(c.why));
        EXPECT_THAT(created.error().message(), ::testing::EndsWith("so it is left as it is (os error 1009)"));
        EXPECT_EQ(home.read(), c.bytes);
    }
}

// A file one byte over MAX_FILE_SIZE is refused with ERROR_FILE_TOO_LARGE and kept at its size;
// ftruncate extends it without writing data.
TEST_F(Registry, AFileTooLargeOrNotAFileIsRefusedAndKept) {
    std::filesystem::create_directories(home.file().parent_path());
    {
        const int fd = ::open(home.file().c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(internal::MAX_FILE_SIZE) + 1), 0);  // sparse: costs nothing
        ::close(fd);
    }
    auto created = create_key(HKEY_CURRENT_USER, LUMSET, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS);
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().code(), ERROR_FILE_TOO_LARGE);
    EXPECT_EQ(std::filesystem::file_size(home.file()), internal::MAX_FILE_SIZE + 1);

    std::filesystem::remove(home.file());
    // A directory at the file's path refuses both kinds of open with ERROR_BADDB and stays a
    // directory.
    std::filesystem::create_directory(home.file());
    EXPECT_EQ(error_code(open_key(HKEY_CURRENT_USER, LUMSET, REG_OPTION_NON_VOLATILE, KEY_READ)), ERROR_BADDB);
    EXPECT_EQ(error_code(create_key(HKEY_CURRENT_USER, LUMSET, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS)), ERROR_BADDB);
    EXPECT_TRUE(std::filesystem::is_directory(home.file()));
    std::filesystem::remove(home.file());

    // The read open of a FIFO returns ERROR_BADDB instead of waiting for a writer.
    ASSERT_EQ(::mkfifo(home.file().c_str(), 0600), 0);  // would block a plain open
    EXPECT_EQ(error_code(open_key(HKEY_CURRENT_USER, LUMSET, REG_OPTION_NON_VOLATILE, KEY_READ)), ERROR_BADDB);
}

std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A save of one value through a key of its own.
std::expected<void, SystemError> save_size(std::uint8_t size) {
    // Takes the write lock at create and gives it up when the Key closes. An error from create or
    // set is returned before the flush, so the unflushed change is dropped.
    auto created = create_key(HKEY_CURRENT_USER, LUMSET, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS);
    if (!created) return std::unexpected(created.error());
    Key key{created->key};
    if (auto set = set_value(key.handle, "size", REG_DWORD, Bytes{size, 0, 0, 0}); !set) return set;
    return flush_key(key.handle);
}

// The exact text a save of one size writes: with_size(90) gives dword:0000005a.
std::string with_size(std::uint8_t size) {
    return fmt::format("{}\n[HKEY_CURRENT_USER\\Software\\Tavrin\\Lumset]\n\"size\"=dword:{:08x}\n", HEADER, size);
}

// A lock path that is a link or a FIFO makes every save fail with ERROR_BADDB before the registry
// file changes, and nothing is created or changed through the link.
TEST_F(Registry, TheLockFileMustBeARegularFileNotALink) {
    namespace fs = std::filesystem;
    // The lock file sits beside the registry file with .lock appended.
    const fs::path lock = home.file().string() + ".lock";
    const fs::path elsewhere = home.folder() / "elsewhere";
    fs::create_directories(elsewhere);
    std::ofstream(elsewhere / "kept") << "a file of the user's";
    const struct {
        std::string what;
        std::function<void()> make;
    } cases[] = {
        // A link to a file that does not exist would create it, anywhere.
        {"link to nothing", [&] { fs::create_symlink(elsewhere / "created", lock); }},
        {"link to a file", [&] { fs::create_symlink(elsewhere / "kept", lock); }},
        {"FIFO", [&] { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); }},
    };
    for (const auto& c : cases) {
        home.write(with_size(90));
        c.make();
        const auto saved = save_size(80);
        ASSERT_FALSE(saved) << c.what;
        EXPECT_EQ(saved.error().code(), ERROR_BADDB) << c.what;
        EXPECT_EQ(saved.error().message(),
                  "The lock file " + lock.string() + " is not a regular file (os error 1009)") << c.what;
        EXPECT_EQ(home.read(), with_size(90)) << c.what;
        EXPECT_FALSE(fs::exists(elsewhere / "created")) << c.what;
        // Removed so the next case, and the save at the end, start without a lock file.
        fs::remove(lock);
    }
    EXPECT_EQ(file_text(elsewhere / "kept"), "a file of the user's");
    ASSERT_TRUE(save_size(80));
    // symlink_status checks the lock path itself, not what it might lead to.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(lock)));
    EXPECT_EQ(home.read(), with_size(80));
}

// A lock held by another open file gives ERROR_LOCK_VIOLATION only after LOCK_WAIT, while a lock
// released within that wait is taken.
TEST_F(Registry, ASaveWaitsForALockHeldElsewhereOnlyAWhile) {
    home.write(with_size(90));
    ASSERT_TRUE(save_size(90));  // makes the lock file
    const std::string lock = home.file().string() + ".lock";
    const int other = ::open(lock.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(other, 0);
    // flock locks belong to the open file description, so this second open conflicts with the
    // save's own open as another process's would.
    ASSERT_EQ(::flock(other, LOCK_EX), 0);  // another open of the file: as another process would hold it

    const auto began = std::chrono::steady_clock::now();
    const auto saved = save_size(80);
    const auto waited = std::chrono::steady_clock::now() - began;
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().code(), ERROR_LOCK_VIOLATION);
    EXPECT_EQ(saved.error().message(),
              "Another process has held the lock file " + lock + " for more than 3000 ms (os error 33)");
    // The save gave up only after waiting at least LOCK_WAIT, and the file kept the size 90.
    EXPECT_GE(waited, internal::LOCK_WAIT);
    EXPECT_EQ(home.read(), with_size(90));

    // A lock given up while the save waits is taken.
    std::thread release([&] {
        // 300 ms is well inside the wait, so the save below is still waiting when the lock is
        // released, and it succeeds.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ::close(other);
    });
    EXPECT_TRUE(save_size(80));
    release.join();
    EXPECT_EQ(home.read(), with_size(80));
}

// A save follows the chain of links to the final file and replaces only that file: both links
// still read the same, the file keeps its 0600 mode, and no registry.reg.tmp is left beside it.
TEST_F(Registry, ASaveThroughALinkReplacesTheFileItLeadsToAndKeepsTheLink) {
    namespace fs = std::filesystem;
    const fs::path dotfiles = home.folder() / "dotfiles";
    fs::create_directories(dotfiles);
    fs::create_directories(home.file().parent_path());
    std::ofstream(dotfiles / "registry.reg") << with_size(90);
    fs::permissions(dotfiles / "registry.reg", fs::perms::owner_read | fs::perms::owner_write);
    // A relative link to a link to the file.
    fs::create_symlink(dotfiles / "registry.reg", dotfiles / "current.reg");
    fs::create_symlink("../dotfiles/current.reg", home.file());

    ASSERT_TRUE(save_size(80));
    EXPECT_EQ(fs::read_symlink(home.file()), "../dotfiles/current.reg");
    EXPECT_EQ(fs::read_symlink(dotfiles / "current.reg"), dotfiles / "registry.reg");
    EXPECT_EQ(file_text(dotfiles / "registry.reg"), with_size(80));
    EXPECT_EQ(fs::status(dotfiles / "registry.reg").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_FALSE(fs::exists(dotfiles / "registry.reg.tmp"));

    // A link to nothing: the save says so and makes no file.
    fs::remove(dotfiles / "registry.reg");
    // With the final target gone, the save fails, the message quotes the link as written, and no
    // file is created at the target.
    const auto dangling = save_size(70);
    ASSERT_FALSE(dangling);
    EXPECT_EQ(dangling.error().message(), "The registry file " + home.file().string() +
                                              " is a link to ../dotfiles/current.reg, which does not exist (os error 2)");
    EXPECT_FALSE(fs::exists(dotfiles / "registry.reg"));

    // Links in a loop.
    fs::remove(dotfiles / "current.reg");
    // The chain now leads back to the registry file's own path, so resolving it fails with ELOOP
    // and the link is left in place.
    fs::create_symlink(home.file(), dotfiles / "current.reg");
    const auto looped = save_size(70);
    ASSERT_FALSE(looped);
    EXPECT_EQ(looped.error().message(), "Too many levels of symbolic links (os error 40)");
    EXPECT_TRUE(fs::is_symlink(home.file()));
}

// Saves in a child process stopped at one step, for the kill test.
int hook_pipe = -1;
// Set in the child to choose the step at which the save stops.
internal::SaveStep stop_at = internal::SaveStep::Locked;
// Save hook run in the child at each step: at the chosen step it writes one byte to the parent,
// then pauses forever so the parent kills it exactly there.
void stop_here(internal::SaveStep step) {
    if (step != stop_at) return;
    const char reached = 1;
    (void)::write(hook_pipe, &reached, 1);
    for (;;) ::pause();
}

// Sets size to 80 and deletes seconds, then flushes. A failed create exits with 1; other results
// are ignored, since callers judge by the file.
void save_new_values() {
    auto created = create_key(HKEY_CURRENT_USER, LUMSET, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS);
    if (!created) ::_exit(1);
    (void)set_value(created->key, "size", REG_DWORD, Bytes{80, 0, 0, 0});
    (void)delete_value(created->key, "seconds");
    (void)flush_key(created->key);
    (void)close_key(created->key);
}

// A save killed at any step leaves the old text or the new text whole, and the next save, with the
// dead process's lock gone, still succeeds.
TEST_F(Registry, ASaveKilledAtAnyStepLeavesTheOldOrTheNewFile) {
    const std::string old_text = std::string(HEADER) +
                                 "\n; a user's note\n[HKEY_CURRENT_USER\\Software\\Other]\n\"x\"=hex:01\n"
                                 "\n[HKEY_CURRENT_USER\\Software\\Tavrin\\Lumset]\n\"seconds\"=dword:00000001\n"
                                 "\"size\"=dword:0000005a\n";
    home.write(old_text);
    // One uninterrupted save gives the new text that the killed saves are compared with.
    save_new_values();
    const std::string new_text = *home.read();
    ASSERT_NE(new_text, old_text);

    using internal::SaveStep;
    for (SaveStep step : {SaveStep::Locked, SaveStep::TempCreated, SaveStep::TempHalfWritten, SaveStep::TempWritten,
                          SaveStep::TempSynced, SaveStep::Renamed, SaveStep::FolderSynced}) {
        home.write(old_text);
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child closes the read end, reports through the write end and, if the step is never
        // reached, exits with 2 so the parent's read sees end of file.
        if (child == 0) {
            ::close(fds[0]);
            hook_pipe = fds[1];
            stop_at = step;
            internal::set_save_hook(stop_here);
            save_new_values();
            ::_exit(2);  // the step was never reached
        }
        ::close(fds[1]);
        char reached = 0;
        // Blocks until the child reaches the step; if the child exits first, the read returns 0
        // because the parent closed its own write end.
        const ssize_t got = ::read(fds[0], &reached, 1);
        ::close(fds[0]);
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_EQ(got, 1) << "step " << static_cast<int>(step);

        const std::string text = *home.read();
        // Every step before Renamed leaves the old text; Renamed and FolderSynced, reached after
        // the rename, leave the new one.
        EXPECT_EQ(text, step < SaveStep::Renamed ? old_text : new_text) << "step " << static_cast<int>(step);
        // The lock died with the process, and a leftover temporary file is no obstacle.
        home.write(old_text);
        save_new_values();
        EXPECT_EQ(home.read(), new_text) << "step " << static_cast<int>(step);
    }
}

// Two children save 40 times each at once. The final file must parse, keep the key neither child
// wrote, hold each child's last counter, and hold both shared values from one save.
TEST_F(Registry, SavesOfTwoProcessesAtOnceNeverLoseEachOthersKeys) {
    home.write(std::string(HEADER) + "\n[HKEY_CURRENT_USER\\Software\\Keep]\n\"x\"=hex:01\n");
    constexpr int SAVES = 40;
    int start[2];
    ASSERT_EQ(::pipe(start), 0);
    std::vector<pid_t> children;
    for (std::uint8_t who : {1, 2}) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(start[1]);
            char go;
            (void)::read(start[0], &go, 1);  // both begin when the parent closes the pipe
            for (std::uint8_t n = 1; n <= SAVES; ++n) {
                // Two writer keys in one child share its lock and pending changes, so the flush
                // through own also writes the shared values.
                auto shared = create_key(HKEY_CURRENT_USER, "Software\\Tavrin\\Shared", 0, KEY_ALL_ACCESS);
                auto own = create_key(HKEY_CURRENT_USER, who == 1 ? "Software\\Tavrin\\One" : "Software\\Tavrin\\Two",
                                      0, KEY_ALL_ACCESS);
                if (!shared || !own) ::_exit(1);
                if (!set_value(shared->key, "who", REG_BINARY, Bytes{who}) ||
                    !set_value(shared->key, "n", REG_BINARY, Bytes{who, n}) ||
                    !set_value(own->key, "n", REG_BINARY, Bytes{n}) || !flush_key(own->key)) {
                    ::_exit(1);
                }
                (void)close_key(shared->key);
                (void)close_key(own->key);
            }
            ::_exit(0);
        }
        children.push_back(child);
    }
    ::close(start[0]);
    ::close(start[1]);
    // Exit 0 means every create, set and flush of that child succeeded.
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    const auto text = home.read();
    ASSERT_TRUE(text);
    ASSERT_TRUE(parse(*text)) << *text;
    const auto value_of = [&](std::string_view key, std::string_view name) {
        const auto location = locate_key(*text, "HKEY_CURRENT_USER\\" + std::string(key));
        return location ? find_value(*location, name) : std::nullopt;
    };
    EXPECT_EQ(value_of("Software\\Keep", "x"), (Value{REG_BINARY, {1}}));
    // Each child's own counter ends at its last round, 40, so no save overwrote a newer one.
    EXPECT_EQ(value_of("Software\\Tavrin\\One", "n"), (Value{REG_BINARY, {SAVES}}));
    EXPECT_EQ(value_of("Software\\Tavrin\\Two", "n"), (Value{REG_BINARY, {SAVES}}));
    const auto who = value_of("Software\\Tavrin\\Shared", "who");
    ASSERT_TRUE(who);
    // The n of the shared key starts with the same child number as who, so both values came from
    // one child's save and were never mixed.
    EXPECT_EQ(value_of("Software\\Tavrin\\Shared", "n"), (Value{REG_BINARY, {who->data[0], SAVES}}));
}

}  // namespace
}  // namespace platform::registry
