/*
 * Serves a registry API for HKEY_CURRENT_USER from a registry file, through handles that map to
 * open keys in one process-wide State. Each open key shares a Session holding the file's text, the
 * edits not yet saved and a cache of located keys. Keys opened for writing share the one writing
 * session, which takes the file lock and checks the whole file before anything else; reads reuse
 * that session while it lives, so they see this process's unsaved changes. set_value and
 * delete_value only record KeyEdits; flush_key applies them to the text and replaces the file, and
 * closing a session's last key drops whatever was not flushed.
 */
#include "platform/registry/registry.hpp"

#include "platform/registry/internal/hive_file.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform::registry {
namespace {

// The only root key served; every stored key path starts with it.
constexpr std::string_view CURRENT_USER = "HKEY_CURRENT_USER";

// The file as keys opened together see it.
struct Session {
    std::filesystem::path file;
    // The file as read, or as last flushed. No text from read_file becomes empty text, a file with
    // no keys. The views in `located` point into it, so it changes only in flush_key, which then
    // clears them.
    std::string text;
    std::optional<internal::HiveLock> lock;  // held by a session that writes
    std::vector<KeyEdit> edits;              // changes not yet flushed
    std::map<std::string, KeyLocation> located;  // by path in lower case; views into `text`
};

// What a handle stands for: the full path, the access mask asked for and the session it reads and
// writes through.
struct OpenKey {
    std::string path;  // from the root key
    std::uint32_t access = 0;
    std::shared_ptr<Session> session;
};

struct State {
    std::map<std::uint64_t, OpenKey> keys;
    std::uint64_t next_handle = 0x100;
    std::weak_ptr<Session> writer;  // the session of this process's keys open for writing
};

// One State per process, built on first use.
State& state() {
    static State instance;
    return instance;
}

// ERROR_BADDB, with the file's path and the parse error's line and reason in the message.
SystemError not_a_registry_file(const Session& session, const ParseError& error) {
    return SystemError(ERROR_BADDB, fmt::format("The registry file {} cannot be read ({}), so it is left as it is",
                                                session.file.string(), error.message()));
}

// A live writing session is shared so that reads see its unflushed edits. Otherwise a fresh
// unlocked session is made on each call and not stored in State, so each read opened from the root
// sees the file as it is at that moment. Its text is not checked here; a bad file shows up later
// in locate.
std::expected<std::shared_ptr<Session>, SystemError> read_session() {
    if (auto live = state().writer.lock()) return live;
    auto file = internal::hive_path();
    if (!file) return std::unexpected(file.error());
    auto text = internal::read_file(*file);
    if (!text) return std::unexpected(text.error());
    auto session = std::make_shared<Session>();
    session->file = std::move(*file);
    session->text = std::move(*text).value_or(std::string());
    return session;
}

// Reuses the live writing session, so the process takes the lock only once and every writing key
// sees the same edits.
std::expected<std::shared_ptr<Session>, SystemError> write_session() {
    if (auto live = state().writer.lock()) return live;
    auto file = internal::hive_path();
    if (!file) return std::unexpected(file.error());
    auto lock = internal::HiveLock::acquire(*file);
    if (!lock) return std::unexpected(lock.error());
    // Read under the lock, so no other save comes between this read and the write.
    auto text = internal::read_file(*file);
    if (!text) return std::unexpected(text.error());
    auto session = std::make_shared<Session>();
    session->file = std::move(*file);
    session->lock = std::move(*lock);
    session->text = std::move(*text).value_or(std::string());
    // A file that is not a registry file is refused here, before anything
    // could replace it.
    Reader reader(session->text);
    // Reads every entry only to learn whether one fails; the entries themselves are not kept.
    while (reader.next()) {
    }
    if (reader.error()) return std::unexpected(not_a_registry_file(*session, *reader.error()));
    // Registered only after the check passes, so a refused file leaves no writing session behind
    // and the next call tries again.
    state().writer = session;
    return session;
}

// Caches by folded path, so paths that differ only in ASCII case share one entry.
std::expected<const KeyLocation*, SystemError> locate(Session& session, const std::string& path) {
    const std::string folded = folded_name(path);
    if (auto it = session.located.find(folded); it != session.located.end()) return &it->second;
    auto location = locate_key(session.text, path);
    if (!location) return std::unexpected(not_a_registry_file(session, location.error()));
    // std::map nodes do not move when others are inserted, so the returned pointer stays valid
    // until flush_key clears the cache.
    return &session.located.emplace(folded, std::move(*location)).first->second;
}

// The root always exists. A key created in this session, or any key below it, makes the path exist
// before any flush: creating A\B\C under the root makes A\B exist too. Otherwise the file decides.
std::expected<bool, SystemError> key_exists(Session& session, const std::string& path) {
    if (same_name(path, CURRENT_USER)) return true;
    for (const KeyEdit& edit : session.edits) {
        if (edit.created && is_same_or_below(edit.path, path)) return true;
    }
    auto location = locate(session, path);
    if (!location) return std::unexpected(location.error());
    return (*location)->exists;
}

// A linear search with ASCII case ignored; edit_of keeps at most one KeyEdit per path, so the
// first match is the only one.
KeyEdit* find_edit(Session& session, std::string_view path) {
    for (KeyEdit& edit : session.edits) {
        if (same_name(edit.path, path)) return &edit;
    }
    return nullptr;
}

KeyEdit& edit_of(Session& session, const std::string& path) {
    if (KeyEdit* edit = find_edit(session, path)) return *edit;
    // A new KeyEdit starts as not created; create_key sets created itself when the key is new.
    return session.edits.emplace_back(KeyEdit{.path = path, .changes = {}, .created = false});
}

// A null edit gives null, so find_edit's result can be passed straight in. The result points at
// the change's optional, where nullopt is a recorded deletion, which differs from there being no
// change at all.
std::optional<Value>* find_change(KeyEdit* edit, std::string_view name) {
    if (edit == nullptr) return nullptr;
    for (auto& [changed, value] : edit->changes) {
        if (same_name(changed, name)) return &value;
    }
    return nullptr;
}

// The value as this process sees it: its unflushed change, else the file's.
std::expected<std::optional<Value>, SystemError> current_value(Session& session, const std::string& path,
                                                               std::string_view name) {
    // A recorded change wins even when it is a deletion, and then nullopt is returned without
    // looking at the file.
    if (const auto* change = find_change(find_edit(session, path), name)) return *change;
    auto location = locate(session, path);
    if (!location) return std::unexpected(location.error());
    return find_value(**location, name);
}

// Where a new path starts: the root gives full access and no session, so open_key picks one, while
// an open key passes on its own session.
struct Parent {
    std::string path;
    std::uint32_t access = 0;
    std::shared_ptr<Session> session;  // none for a root key
};

std::expected<Parent, SystemError> parent_of(Hkey key) {
    if (key == HKEY_CURRENT_USER) return Parent{std::string(CURRENT_USER), KEY_ALL_ACCESS, nullptr};
    const auto it = state().keys.find(static_cast<std::uint64_t>(key));
    // Only HKEY_CURRENT_USER is kept; the other root keys are not served.
    if (it == state().keys.end()) return std::unexpected(SystemError(ERROR_INVALID_HANDLE));
    return Parent{it->second.path, it->second.access, it->second.session};
}

// An empty sub_key opens the parent itself. Otherwise sub_key must not start or end with a
// backslash or hold two in a row, so no path gets an empty component, and it must be a writable
// name. Software\X under the root gives HKEY_CURRENT_USER\Software\X.
std::expected<std::string, SystemError> join_path(std::string_view parent, std::string_view sub_key) {
    if (sub_key.empty()) return std::string(parent);
    if (sub_key.front() == '\\' || sub_key.back() == '\\' || sub_key.find("\\\\") != std::string_view::npos ||
        !is_writable_name(sub_key)) {
        return std::unexpected(SystemError(ERROR_BAD_PATHNAME));
    }
    std::string path(parent);
    path += '\\';
    path += sub_key;
    return path;
}

// Handles go 0x100, 0x104, 0x108 and onward, so the number of a closed handle is never handed out
// again.
Hkey add_key(std::string path, std::uint32_t access, std::shared_ptr<Session> session) {
    State& s = state();
    const std::uint64_t handle = s.next_handle;
    s.next_handle += 4;
    s.keys.emplace(handle, OpenKey{std::move(path), access, std::move(session)});
    return Hkey{handle};
}

// Every bit of `needed` must be in the key's access; needed 0 only checks that the handle is open.
std::expected<OpenKey*, SystemError> open_key_of(Hkey key, std::uint32_t needed) {
    const auto it = state().keys.find(static_cast<std::uint64_t>(key));
    if (it == state().keys.end()) return std::unexpected(SystemError(ERROR_INVALID_HANDLE));
    if ((it->second.access & needed) != needed) return std::unexpected(SystemError(ERROR_ACCESS_DENIED));
    return &it->second;
}

}  // namespace

std::expected<Hkey, SystemError> open_key(Hkey parent, std::string_view sub_key, std::uint32_t options,
                                          std::uint32_t access) {
    if (options != REG_OPTION_NON_VOLATILE) return std::unexpected(SystemError(ERROR_INVALID_PARAMETER));
    auto from = parent_of(parent);
    if (!from) return std::unexpected(from.error());
    auto path = join_path(from->path, sub_key);
    if (!path) return std::unexpected(path.error());
    // The parent's session is kept, unless write access is asked for, which always takes the
    // writing session, or the parent is the root, which takes a read session. So a key opened for
    // reading under a reading key shares that key's snapshot.
    std::expected<std::shared_ptr<Session>, SystemError> session = from->session;
    if ((access & (KEY_SET_VALUE | KEY_CREATE_SUB_KEY)) != 0) {
        session = write_session();
    } else if (!from->session) {
        session = read_session();
    }
    if (!session) return std::unexpected(session.error());
    auto exists = key_exists(**session, *path);
    if (!exists) return std::unexpected(exists.error());
    // Only existing keys open; a missing one gets no handle.
    if (!*exists) return std::unexpected(SystemError(ERROR_FILE_NOT_FOUND));
    return add_key(std::move(*path), access, std::move(*session));
}

std::expected<CreatedKey, SystemError> create_key(Hkey parent, std::string_view sub_key, std::uint32_t options,
                                                  std::uint32_t access) {
    if (options != REG_OPTION_NON_VOLATILE) return std::unexpected(SystemError(ERROR_INVALID_PARAMETER));
    auto from = parent_of(parent);
    if (!from) return std::unexpected(from.error());
    // Creating needs KEY_CREATE_SUB_KEY on the parent and always takes the writing session,
    // whatever access the new key asks for.
    if ((from->access & KEY_CREATE_SUB_KEY) == 0) return std::unexpected(SystemError(ERROR_ACCESS_DENIED));
    auto path = join_path(from->path, sub_key);
    if (!path) return std::unexpected(path.error());
    auto session = write_session();
    if (!session) return std::unexpected(session.error());
    auto exists = key_exists(**session, *path);
    if (!exists) return std::unexpected(exists.error());
    // A missing key is only marked created in the edits; it reaches the file at the next flush,
    // and until then key_exists finds it for this process.
    if (!*exists) edit_of(**session, *path).created = true;
    const Disposition disposition = *exists ? Disposition::OpenedExistingKey : Disposition::CreatedNewKey;
    return CreatedKey{add_key(std::move(*path), access, std::move(*session)), disposition};
}

std::expected<void, SystemError> query_value(Hkey key, std::string_view name, std::uint32_t& type,
                                             std::uint8_t* data, std::uint32_t& size) {
    auto open = open_key_of(key, KEY_QUERY_VALUE);
    if (!open) return std::unexpected(open.error());
    auto value = current_value(*(*open)->session, (*open)->path, name);
    if (!value) return std::unexpected(value.error());
    if (!*value) return std::unexpected(SystemError(ERROR_FILE_NOT_FOUND));
    const auto needed = static_cast<std::uint32_t>((*value)->data.size());
    type = (*value)->type;
    // Follows the Windows calling pattern: with data null only the type and size are filled in,
    // and with too small a buffer the type and the needed size are set and nothing is copied. For
    // example, a 6-byte value asked for with size 4 sets size to 6 and returns ERROR_MORE_DATA.
    if (data != nullptr && size < needed) {
        size = needed;
        return std::unexpected(SystemError(ERROR_MORE_DATA));
    }
    if (data != nullptr) std::copy((*value)->data.begin(), (*value)->data.end(), data);
    size = needed;
    return {};
}

std::expected<void, SystemError> set_value(Hkey key, std::string_view name, std::uint32_t type,
                                           std::span<const std::uint8_t> data) {
    auto open = open_key_of(key, KEY_SET_VALUE);
    if (!open) return std::unexpected(open.error());
    // A name with a line break or invalid UTF-8 could not be written to the file.
    if (!is_writable_name(name)) return std::unexpected(SystemError(ERROR_INVALID_PARAMETER));
    Value value{.type = type, .data = std::vector<std::uint8_t>(data.begin(), data.end())};
    KeyEdit& edit = edit_of(*(*open)->session, (*open)->path);
    // Only recorded here. A second set of the same name, in any ASCII case, replaces the first
    // change and keeps the first spelling, so a KeyEdit holds at most one change per name.
    if (auto* change = find_change(&edit, name)) {
        *change = std::move(value);
    } else {
        edit.changes.emplace_back(std::string(name), std::move(value));
    }
    return {};
}

std::expected<void, SystemError> delete_value(Hkey key, std::string_view name) {
    auto open = open_key_of(key, KEY_SET_VALUE);
    if (!open) return std::unexpected(open.error());
    Session& session = *(*open)->session;
    // The value must exist as seen now, counting unflushed changes, so deleting the same name
    // twice gives ERROR_FILE_NOT_FOUND the second time.
    auto value = current_value(session, (*open)->path, name);
    if (!value) return std::unexpected(value.error());
    if (!*value) return std::unexpected(SystemError(ERROR_FILE_NOT_FOUND));
    KeyEdit& edit = edit_of(session, (*open)->path);
    // An unflushed set becomes a deletion, so at flush the file's own line for that name is
    // dropped as well.
    if (auto* change = find_change(&edit, name)) {
        change->reset();
    } else {
        edit.changes.emplace_back(std::string(name), std::nullopt);
    }
    return {};
}

std::expected<void, SystemError> flush_key(Hkey key) {
    std::shared_ptr<Session> session;
    // HKEY_CURRENT_USER flushes the writing session, if one is live.
    if (key == HKEY_CURRENT_USER) {
        session = state().writer.lock();
    } else {
        auto open = open_key_of(key, 0);
        if (!open) return std::unexpected(open.error());
        session = (*open)->session;
    }
    // A read session holds no lock and has nothing to save, and a session without edits leaves the
    // file untouched.
    if (!session || !session->lock || session->edits.empty()) return {};
    auto text = apply_edits(session->text, session->edits);
    if (!text) return std::unexpected(not_a_registry_file(*session, text.error()));
    // If replacing fails, the edits stay recorded and the old text is kept, so a later flush can
    // try again.
    if (auto replaced = internal::replace_file(session->file, *text); !replaced) {
        return std::unexpected(replaced.error());
    }
    // The edits are cleared only after the file has been replaced. The cache is cleared because
    // its views point into the old text.
    session->text = std::move(*text);
    session->edits.clear();
    session->located.clear();
    return {};
}

std::expected<void, SystemError> close_key(Hkey key) {
    // Numbers at or above HKEY_CLASSES_ROOT's are root keys, which are not in the map, so closing
    // them succeeds and does nothing.
    if (static_cast<std::uint64_t>(key) >= static_cast<std::uint64_t>(HKEY_CLASSES_ROOT)) return {};
    // The last key of a session that writes takes its lock and unflushed changes with it.
    if (state().keys.erase(static_cast<std::uint64_t>(key)) == 0) {
        return std::unexpected(SystemError(ERROR_INVALID_HANDLE));
    }
    return {};
}

}  // namespace platform::registry
