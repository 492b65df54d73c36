// The files as a test puts and reads them.
#include "tests/double/files.h"

#include "tests/double/state.h"

namespace platform_double {
namespace {

// Answers the same object that now stands under the name, so a caller can still set its rights or
// link target afterwards.
FilePointer put(const std::string& name, dos::FileKind kind) {
    FilePointer file = new_file(kind, name);
    put_durably(name, file);
    return file;
}

}  // namespace

void put_file(const std::string& name, const std::string& bytes) {
    FilePointer file = new_file(dos::FileKind::regular, name);
    // Set before the file gets its name, so that put_durably already meets the full contents.
    file->bytes = bytes;
    put_durably(name, file);
}

void put_directory(const std::string& name) { put(name, dos::FileKind::directory)->protection = 0755; }
void put_special(const std::string& name, dos::FileKind kind) { put(name, kind); }
// The target is stored as text and not looked up, so a link may dangle or be put before its
// target.
void put_symlink(const std::string& name, const std::string& target) { put(name, dos::FileKind::symlink)->link_target = target; }
// Looks the name up directly, since file_named would follow the link and change the target's
// owner. The name must exist: at throws otherwise.
void set_link_owner(const std::string& name, std::uint32_t owner) { state.names.at(name)->owner = owner; }
void make_read_only(const std::string& name) { state.names.at(name)->read_only = true; }
void make_write_only(const std::string& name) { state.names.at(name)->write_only = true; }
// Changes the file in place, so open handles and other hard links see the new bytes too. The name
// must lead to a file.
void set_bytes_on_disk(const std::string& name, const std::string& bytes) {
    FilePointer found = file_named(name);
    found->bytes = bytes;
    found->durable = bytes;
    // Without this synced_file would answer nothing for a file never forced before.
    found->ever_synced = true;
}
// Both names share one object, so bytes, owner and rights changed through one show through the
// other.
void link_file(const std::string& existing, const std::string& other_name) { put_durably(other_name, state.names.at(existing)); }

dos::FileHandle open_directory(const std::string& name) { return directory_handle(name); }

std::optional<std::string> file(const std::string& name) {
    FilePointer found = file_named(name);
    if (!found || found->kind != dos::FileKind::regular) return std::nullopt;
    return found->bytes;
}

std::vector<std::string> file_names() {
    std::vector<std::string> names;
    for (const auto& [name, entry] : state.names) names.push_back(name);
    return names;
}

void remove_file(const std::string& name) { remove_durably(name); }
void set_protection(const std::string& name, std::int32_t protection) { file_named(name)->protection = static_cast<std::uint32_t>(protection); }
std::int32_t protection(const std::string& name) { return static_cast<std::int32_t>(file_named(name)->protection); }

void set_owner(const std::string& name, std::uint32_t owner, std::uint32_t group) {
    FilePointer found = file_named(name);
    found->owner = owner;
    found->group = group;
}

std::optional<dos::FileStatus> status(const std::string& name) {
    FilePointer found = file_named(name);
    if (!found) return std::nullopt;
    return status_of(found, resolved(name));
}

void reuse_freed_inodes() { state.reuse_inodes = true; }
void forget_birth_times() { state.birth_times = false; }
void set_user_id(std::uint32_t user) { state.user = user; }
// OpenByWalk takes these bits away: 0666 under 022 becomes 0644. Open and OpenIn pass their fixed
// 0644 and 0600 without it.
void set_umask(std::uint32_t umask) { state.umask = umask; }
void set_groups_of_user(std::uint32_t user, std::vector<std::uint32_t> groups) { state.groups_of_users[user] = std::move(groups); }
// With a limit of 100, a Write of 10 bytes at 90 passes, while one at 91 is refused whole.
void limit_file_size(std::int64_t bytes) { state.file_size_limit = bytes; }
void refuse_clones() { state.clones_refused = true; }

std::optional<std::string> synced_file(const std::string& name) {
    FilePointer found = file_named(name);
    if (!found || !found->ever_synced) return std::nullopt;
    return found->durable;
}

// Read hands out the least of this, the length asked for and the bytes left; a limit of 0 would
// look like the end of the file.
void limit_read_size(std::int32_t bytes) { state.read_size = bytes; }
// The name is looked up when that Read comes, so the file may be put later; if it is still missing
// then, the change is skipped.
void change_file_before_read(int nth, const std::string& name, const std::string& bytes) { state.changes_before_read.push_back({nth, name, bytes}); }
// Keyed by the number of the call, so a second setting for the same nth replaces the first.
void shorten_write_once(int nth, std::int64_t bytes) { state.shortened_write_once[nth] = bytes; }

}  // namespace platform_double
