// The rights of another user for the file calls that follow, as a mail
// deliverer takes the rights of a mailbox's owner: the file-system user and
// group (setfsuid, setfsgid) and the user's groups (setgroups), read from
// /etc/passwd and /etc/group. The file-system ids are the process's, so
// every open, look, creation and removal after it is judged by the kernel
// as that user's; the program has one thread and never gives them back.
// The same groups of a user tell whether a record that user owns may be
// believed, and a record is given its group and rights here.
#include <fcntl.h>
#include <grp.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>
#include <charconv>
#include <cstring>

#include "platform/posix_calls.h"

namespace dos {
namespace {

// A user without an entry in /etc/passwd gets no group's rights.
constexpr std::uint32_t no_group = 65534;
constexpr int most_groups = 256;

// Calls visit with the fields of each line of the file (split at ':', at
// most eight); a line longer than the buffer is skipped.
template <typename Visit>
bool each_entry(const char* path, Visit visit) {
    return posix::each_line(path, [&](char* line, const char*) {
        const char* fields[8] = {};
        int count = 0;
        for (char* field = line; field != nullptr && count < 8; ++count) {
            fields[count] = field;
            field = std::strchr(field, ':');
            if (field != nullptr) *field++ = '\0';
        }
        visit(fields, count);
        return false;
    });
}

bool number_of(const char* text, std::uint32_t* number) {
    const char* end = text + std::strlen(text);
    auto [stop, error] = std::from_chars(text, end, *number);
    return error == std::errc() && stop == end && stop != text;
}

// Whether name stands in the comma-separated list of members.
bool among(const char* members, const char* name) {
    std::size_t length = std::strlen(name);
    for (const char* at = members; *at != '\0';) {
        const char* comma = std::strchr(at, ',');
        std::size_t size = comma == nullptr ? std::strlen(at) : static_cast<std::size_t>(comma - at);
        if (size == length && std::memcmp(at, name, length) == 0) return true;
        if (comma == nullptr) break;
        at = comma + 1;
    }
    return false;
}

// The user's groups, its own first: how many, at most most; 0 for a user
// without an entry in /etc/passwd.
int groups_of(std::uint32_t user, gid_t* groups, int most) {
    char name[256] = {};
    std::uint32_t group = no_group;
    each_entry("/etc/passwd", [&](const char* const* fields, int count) {
        std::uint32_t id = 0;
        if (name[0] != '\0' || count < 4 || !number_of(fields[2], &id) || id != user) return;
        std::uint32_t primary = 0;
        if (!number_of(fields[3], &primary) || std::strlen(fields[0]) >= sizeof name) return;
        std::strcpy(name, fields[0]);
        group = primary;
    });
    int count = 0;
    if (name[0] != '\0' && most > 0) {
        groups[count++] = group;
        each_entry("/etc/group", [&](const char* const* fields, int found) {
            std::uint32_t id = 0;
            if (found < 4 || count == most || !number_of(fields[2], &id) || id == group || !among(fields[3], name)) return;
            groups[count++] = id;
        });
    }
    return count;
}

}  // namespace

bool TakeRightsOf(std::uint32_t user) {
    gid_t groups[most_groups];
    int count = groups_of(user, groups, most_groups);
    gid_t group = count > 0 ? groups[0] : no_group;
    // The groups first, while the process may still set them.
    if (::setgroups(static_cast<std::size_t>(count), groups) != 0) return posix::failed(false);
    ::setfsgid(group);
    ::setfsuid(user);
    // Each answers the id it had: asked again with an impossible id, the one it has now.
    if (static_cast<std::uint32_t>(::setfsgid(static_cast<gid_t>(-1))) == group &&
        static_cast<std::uint32_t>(::setfsuid(static_cast<uid_t>(-1))) == user)
        return true;
    posix::last_error = ERROR_WRITE_PROTECTED;
    return false;
}

bool ChangeGroup(FileHandle file, std::uint32_t group) {
    return ::fchown(file, static_cast<uid_t>(-1), group) == 0 || posix::failed(false);
}

std::int32_t GroupsOfUser(std::uint32_t user, std::uint32_t* groups, std::int32_t most) {
    static_assert(sizeof(gid_t) == sizeof(std::uint32_t));
    int count = groups_of(user, reinterpret_cast<gid_t*>(groups), most);
    return count > 0 ? count : -1;
}

bool SetRights(FileHandle file, std::uint32_t group, std::uint32_t protection) {
    return ChangeGroup(file, group) && (::fchmod(file, protection) == 0 || posix::failed(false));
}

std::uint32_t UserId() { return static_cast<std::uint32_t>(::setfsuid(static_cast<uid_t>(-1))); }

}  // namespace dos
