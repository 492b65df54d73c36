// The rights of another user for the file calls that follow, as a mail
// deliverer takes the rights of a mailbox's owner: the file-system user and
// group (setfsuid, setfsgid) and the user's groups (setgroups), read from
// /etc/passwd and /etc/group. The file-system ids are the process's, so
// every open, look, creation and removal after it is judged by the kernel
// as that user's; the program has one thread and never gives them back.
#include <fcntl.h>
#include <grp.h>
#include <sys/fsuid.h>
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
    int file = ::open(path, O_RDONLY | O_CLOEXEC);
    if (file < 0) return false;
    char bytes[4096];
    std::size_t held = 0;
    bool skipping = false;
    for (;;) {
        ssize_t got = ::read(file, bytes + held, sizeof bytes - held);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        held += static_cast<std::size_t>(got);
        char* start = bytes;
        char* end = bytes + held;
        for (char* feed;
             (feed = static_cast<char*>(std::memchr(start, '\n', static_cast<std::size_t>(end - start)))) != nullptr;
             start = feed + 1) {
            *feed = '\0';
            if (!skipping) {
                const char* fields[8] = {};
                int count = 0;
                for (char* field = start; field != nullptr && count < 8; ++count) {
                    fields[count] = field;
                    field = std::strchr(field, ':');
                    if (field != nullptr) *field++ = '\0';
                }
                visit(fields, count);
            }
            skipping = false;
        }
        held = static_cast<std::size_t>(end - start);
        std::memmove(bytes, start, held);
        if (held == sizeof bytes) {
            held = 0;
            skipping = true;
        }
    }
    ::close(file);
    return true;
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

}  // namespace

bool TakeRightsOf(std::uint32_t user) {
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
    gid_t groups[most_groups];
    int count = 0;
    if (name[0] != '\0') {
        groups[count++] = group;
        each_entry("/etc/group", [&](const char* const* fields, int found) {
            std::uint32_t id = 0;
            if (found < 4 || count == most_groups || !number_of(fields[2], &id) || id == group || !among(fields[3], name))
                return;
            groups[count++] = id;
        });
    }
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

std::uint32_t UserId() { return static_cast<std::uint32_t>(::setfsuid(static_cast<uid_t>(-1))); }

}  // namespace dos
