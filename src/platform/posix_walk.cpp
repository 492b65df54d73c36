// The walk of a name, one component at a time by path handles, so that no
// link another user laid and no rename between two looks leads the tool
// where that user could not go; and the calls by a directory handle.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <cstring>
#include <initializer_list>

#include "platform/posix_calls.h"

namespace dos {
namespace posix {

void close_reached(Reached* reached) {
    for (int* fd : {&reached->directory, &reached->object}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
}

namespace {

// Named for the line that tells of the refusal: the link as the walk met it.
char refused_link[PATH_MAX + NAME_MAX + 2] = "";

void name_refused_link(const char* path, const char* end) {
    if (refused_link[0] != '\0') return;  // a link further in was refused first
    std::size_t length = static_cast<std::size_t>(end - path);
    if (length >= sizeof refused_link) length = sizeof refused_link - 1;
    std::memcpy(refused_link, path, length);
    refused_link[length] = '\0';
}

int open_path(int directory, const char* name, int flags) {
    return retrying([&] { return ::openat(directory, name, O_PATH | O_NOFOLLOW | flags); }, OnBreak::go_on);
}

// A link is followed only when its owner is root, the running user or the
// owner of what it leads to: another user chooses where root's run goes only
// among their own files.
std::int32_t follow(int directory, int link, std::uint32_t link_owner, int* links_left, Reached* via) {
    if (--*links_left < 0) return code_for_errno(ELOOP);
    char target[PATH_MAX];
    ssize_t length = ::readlinkat(link, "", target, sizeof target);
    if (length < 0) return errno_code();
    if (static_cast<std::size_t>(length) == sizeof target) return ERROR_INVALID_COMPONENT_NAME;
    target[length] = '\0';
    std::int32_t code = reach(directory, target, links_left, via);
    if (code != 0) return code;
    struct stat led_to;
    bool allowed = link_owner == 0 || link_owner == UserId() ||
                   (via->object >= 0 && ::fstat(via->object, &led_to) == 0 && led_to.st_uid == link_owner);
    if (allowed) return 0;
    close_reached(via);
    return ERROR_IS_SOFT_LINK;
}

}  // namespace

// Walks path from the directory from (or from the root), one component at a
// time, each opened as a path handle without following it; a link is followed
// by a walk of its own from the directory that holds it. Answers 0 or the error code.
std::int32_t reach(int from, const char* path, int* links_left, Reached* reached) {
    if (*path == '\0') return ERROR_OBJECT_NOT_FOUND;
    int directory = open_path(*path == '/' ? AT_FDCWD : from, *path == '/' ? "/" : ".", O_DIRECTORY);
    if (directory < 0) return errno_code();
    const char* next = path;
    for (;;) {
        while (*next == '/') ++next;
        const char* end = std::strchr(next, '/');
        std::size_t length = end == nullptr ? std::strlen(next) : static_cast<std::size_t>(end - next);
        const char* after = next + length;
        while (*after == '/') ++after;
        bool last = *after == '\0';
        char component[NAME_MAX + 1] = ".";  // the root itself, for "/"
        if (length > NAME_MAX) {
            ::close(directory);
            return ERROR_INVALID_COMPONENT_NAME;
        }
        if (length > 0) {
            std::memcpy(component, next, length);
            component[length] = '\0';
        }
        int object = open_path(directory, component, 0);
        if (object < 0 && last && errno == ENOENT) {
            *reached = Reached{directory, -1, {}};
            std::memcpy(reached->leaf, component, sizeof component);
            return 0;
        }
        struct stat status;
        if (object < 0 || ::fstat(object, &status) != 0) {
            std::int32_t code = errno_code();
            if (object >= 0) ::close(object);
            ::close(directory);
            return code;
        }
        if (S_ISLNK(status.st_mode)) {
            Reached via;
            std::int32_t code = follow(directory, object, status.st_uid, links_left, &via);
            if (code == ERROR_IS_SOFT_LINK) name_refused_link(path, next + length);
            ::close(object);
            ::close(directory);
            if (code != 0 || last) {
                *reached = via;
                return code;
            }
            // A link in the middle leads on from the directory it names.
            object = via.object;
            directory = via.directory;
            if (object < 0 || ::fstat(object, &status) != 0) {
                close_reached(&via);
                return ERROR_OBJECT_NOT_FOUND;
            }
            std::memcpy(component, via.leaf, sizeof component);
        }
        if (last) {
            *reached = Reached{directory, object, {}};
            std::memcpy(reached->leaf, component, sizeof component);
            return 0;
        }
        ::close(directory);
        if (!S_ISDIR(status.st_mode)) {
            ::close(object);
            return ERROR_OBJECT_NOT_FOUND;
        }
        directory = object;
        next = after;
    }
}

namespace {

// Opens what the walk reached, by its name in the directory and without
// following a link, and only the file the walk looked at: one put in its
// place meanwhile is busy, to be tried again.
std::int32_t open_reached(const Reached& reached, int flags, std::uint32_t protection, int* fd) {
    bool creating = (flags & O_CREAT) != 0;
    if (reached.object < 0 && !creating) return ERROR_OBJECT_NOT_FOUND;
    struct stat looked {};
    if (reached.object >= 0) {
        if (creating) return ERROR_OBJECT_EXISTS;
        if (::fstat(reached.object, &looked) != 0) return errno_code();
        if (!S_ISREG(looked.st_mode)) return ERROR_OBJECT_WRONG_TYPE;
    }
    *fd = retrying(
        [&] {
            return ::openat(reached.directory, reached.leaf, flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, protection & 0777);
        },
        OnBreak::go_on);
    if (*fd < 0) return errno == ELOOP ? ERROR_OBJECT_IN_USE : errno_code();
    struct stat opened;
    if (creating || (::fstat(*fd, &opened) == 0 && opened.st_dev == looked.st_dev && opened.st_ino == looked.st_ino))
        return 0;
    ::close(*fd);
    *fd = -1;
    return ERROR_OBJECT_IN_USE;
}

}  // namespace
}  // namespace posix

using namespace posix;

bool ExamineByWalk(const char* name, FileStatus* status) {
    refused_link[0] = '\0';
    Reached reached;
    int links_left = most_links_followed;
    std::int32_t code = reach(AT_FDCWD, name, &links_left, &reached);
    if (code == 0 && reached.object < 0) code = ERROR_OBJECT_NOT_FOUND;
    bool examined = code == 0 && examine(reached.object, "", AT_EMPTY_PATH, status);
    close_reached(&reached);
    if (code != 0) last_error = code;
    return examined;
}

FileHandle OpenByWalk(const char* name, std::int32_t mode, std::uint32_t protection, Place* place) {
    int flags = mode == MODE_UPDATE       ? O_RDWR
                : mode == MODE_APPENDONLY ? O_WRONLY | O_APPEND
                : mode == MODE_OLDFILE    ? O_RDONLY
                : mode == MODE_FRESHFILE  ? O_WRONLY | O_APPEND | O_CREAT | O_EXCL
                                          : -1;
    refused_link[0] = '\0';
    Reached reached;
    int links_left = most_links_followed;
    std::int32_t code = flags < 0 ? ERROR_ACTION_NOT_KNOWN : reach(AT_FDCWD, name, &links_left, &reached);
    int fd = -1;
    if (code == 0) code = open_reached(reached, flags, protection, &fd);
    if (code != 0) {
        close_reached(&reached);
        last_error = code;
        return no_handle;
    }
    // A handle that can be forced, where the directory may be read; a
    // directory that may only be searched still serves for the names in it.
    int readable = retrying([&] { return ::openat(reached.directory, ".", O_RDONLY | O_DIRECTORY); }, OnBreak::go_on);
    place->directory = readable >= 0 ? readable : reached.directory;
    if (readable >= 0) ::close(reached.directory);
    std::memcpy(place->leaf, reached.leaf, sizeof place->leaf);
    if (reached.object >= 0) ::close(reached.object);
    return fd;
}

const char* RefusedLink() { return refused_link; }

FileHandle OpenIn(FileHandle directory, const char* name, std::int32_t mode) {
    int flags = mode == MODE_OLDFILE     ? O_RDONLY
                : mode == MODE_UPDATE    ? O_RDWR
                : mode == MODE_FRESHFILE ? O_RDWR | O_CREAT | O_EXCL
                                         : -1;
    if (flags < 0) {
        last_error = ERROR_ACTION_NOT_KNOWN;
        return no_handle;
    }
    int fd =
        retrying([&] { return ::openat(directory, name, flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600); }, OnBreak::go_on);
    return fd < 0 ? failed(no_handle) : fd;
}

bool ExamineIn(FileHandle directory, const char* name, FileStatus* status) {
    return examine(directory, name, AT_SYMLINK_NOFOLLOW, status);
}

bool DeleteIn(FileHandle directory, const char* name) { return ::unlinkat(directory, name, 0) == 0 || failed(false); }

// renameat2(2) by its number, which every C library can call: RENAME_NOREPLACE
// refuses a name that is there, in the same step.
bool RenameIn(FileHandle directory, const char* from, const char* to) {
    constexpr unsigned no_replace = 1;
    return ::syscall(SYS_renameat2, directory, from, directory, to, no_replace) == 0 || failed(false);
}

}  // namespace dos
