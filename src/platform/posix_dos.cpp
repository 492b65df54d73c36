// The DOS-style calls over POSIX. Every difference between the platform the
// tool was written for and Linux is answered here and nowhere else.
#include "platform/dos.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>
#include <cerrno>
#include <charconv>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>

namespace dos {
namespace {

std::int32_t last_error = 0;
volatile std::sig_atomic_t break_pending = 0;

std::int32_t code_for_errno(int error) {
    switch (error) {
    case ENOENT:
    case ENOTDIR: return ERROR_OBJECT_NOT_FOUND;
    case EISDIR:
    case ELOOP: return ERROR_OBJECT_WRONG_TYPE;
    case EACCES:
    case EPERM: return ERROR_WRITE_PROTECTED;
    case EROFS: return ERROR_DISK_WRITE_PROTECTED;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case ENOMEM: return ERROR_NO_FREE_STORE;
    case EBUSY:
    case ETXTBSY:
    case EAGAIN: return ERROR_OBJECT_IN_USE;
    case EEXIST: return ERROR_OBJECT_EXISTS;
    case ENAMETOOLONG: return ERROR_INVALID_COMPONENT_NAME;
    case ESPIPE: return ERROR_SEEK_ERROR;
    case EINTR: return ERROR_BREAK;
    case ENXIO:
    case ENODEV: return ERROR_DEVICE_NOT_MOUNTED;
    case EFBIG: return ERROR_FILE_TOO_BIG;
    default: return ERROR_ACTION_NOT_KNOWN;
    }
}

void record_errno() { last_error = code_for_errno(errno); }

template <typename Result>
Result failed(Result answer) {
    record_errno();
    return answer;
}

// How a call that a signal interrupted goes on: made again in any case, or
// failed when the signal was the break, so that a blocking read, write or
// wait ends at once and the break is seen without waiting for input. Calls on
// regular files and directories never wait long, and the transfer must be
// able to finish what it committed to, so they go on through a break.
enum class OnBreak { fail, go_on };

// Every call that a signal can interrupt goes through here.
template <typename Call>
auto retrying(Call call, OnBreak on_break = OnBreak::fail) {
    for (;;) {
        auto result = call();
        if (result >= 0 || errno != EINTR || (on_break == OnBreak::fail && break_pending != 0)) return result;
    }
}

// None of the modes blocks on a FIFO or a device that is slow to open, except
// the two the listing and the old openers use, which wait as they always did.
int open_flags(std::int32_t mode) {
    switch (mode) {
    case MODE_OLDFILE: return O_RDONLY;
    case MODE_READWRITE: return O_RDWR;
    case MODE_NEWFILE: return O_WRONLY | O_CREAT | O_TRUNC;
    case MODE_FRESHFILE: return O_WRONLY | O_CREAT | O_EXCL | O_NONBLOCK;
    case MODE_APPENDONLY: return O_WRONLY | O_APPEND | O_NONBLOCK;
    case MODE_UPDATE: return O_RDWR | O_NONBLOCK;
    default: return -1;
    }
}

// The number of the break signal that came, so that one the caller had
// ignored can be taken back (see take_as_break).
extern "C" void note_break(int signal_number) { break_pending = signal_number; }

// One call sets the handler and reads back the setting it replaced. A signal
// the caller set to be ignored (nohup, a background job) stays ignored: it
// is set back, and should it have come between the two calls, it is
// forgotten.
bool take_as_break(int signal_number) {
    struct sigaction on_break {};
    on_break.sa_handler = note_break;
    sigemptyset(&on_break.sa_mask);
    struct sigaction replaced {};
    if (::sigaction(signal_number, &on_break, &replaced) != 0) return false;
    if (replaced.sa_handler != SIG_IGN) return true;
    if (::sigaction(signal_number, &replaced, nullptr) != 0) return false;
    if (break_pending == signal_number) break_pending = 0;
    return true;
}

FileKind kind_of(std::uint32_t mode) {
    switch (mode & S_IFMT) {
    case S_IFREG: return FileKind::regular;
    case S_IFDIR: return FileKind::directory;
    case S_IFIFO: return FileKind::fifo;
    case S_IFCHR:
    case S_IFBLK: return FileKind::device;
    case S_IFSOCK: return FileKind::socket;
    case S_IFLNK: return FileKind::symlink;
    default: return FileKind::other;
    }
}

// The kernel's statx record, which not every C library declares.
struct StatxTime {
    std::int64_t tv_sec;
    std::uint32_t tv_nsec;
    std::int32_t reserved;
};
struct StatxRecord {
    std::uint32_t stx_mask, stx_blksize;
    std::uint64_t stx_attributes;
    std::uint32_t stx_nlink, stx_uid, stx_gid;
    std::uint16_t stx_mode, spare_mode;
    std::uint64_t stx_ino, stx_size, stx_blocks, stx_attributes_mask;
    StatxTime stx_atime, stx_btime, stx_ctime, stx_mtime;
    std::uint32_t stx_rdev_major, stx_rdev_minor, stx_dev_major, stx_dev_minor;
    std::uint64_t spare[14];
};
static_assert(sizeof(StatxRecord) == 256);
constexpr unsigned statx_basic_stats = 0x7ffU;
constexpr unsigned statx_birth_time = 0x800U;
// Not every C library names it: a network or FUSE file system asks its server
// instead of answering from the attributes it cached.
constexpr int statx_force_sync = 0x2000;

// statx gives the birth time, which tells a file from a later one that got
// its inode number; the C library may lack a wrapper for it.
bool examine(int directory, const char* name, int flags, FileStatus* status) {
    StatxRecord found{};
    auto asked = [&] {
        return ::syscall(SYS_statx, directory, name, flags | statx_force_sync, statx_basic_stats | statx_birth_time, &found);
    };
    if (retrying(asked, OnBreak::go_on) != 0) return failed(false);
    status->kind = kind_of(found.stx_mode);
    status->device = (static_cast<std::uint64_t>(found.stx_dev_major) << 32) | found.stx_dev_minor;
    status->inode = found.stx_ino;
    bool has_birth = (found.stx_mask & statx_birth_time) != 0;
    status->birth_seconds = has_birth ? found.stx_btime.tv_sec : 0;
    status->birth_nanoseconds = has_birth ? found.stx_btime.tv_nsec : 0;
    status->size = static_cast<std::int64_t>(found.stx_size);
    status->protection = found.stx_mode & 07777;
    status->owner = found.stx_uid;
    status->group = found.stx_gid;
    status->links = found.stx_nlink;
    return true;
}

// Without SA_RESTART, so that the signal cuts a waiting call short.
bool install(int signal_number, void (*handler)(int)) {
    struct sigaction wanted {};
    wanted.sa_handler = handler;
    sigemptyset(&wanted.sa_mask);
    return ::sigaction(signal_number, &wanted, nullptr) == 0;
}

constexpr std::int64_t copy_buffer_size = 1 << 20;

// The copy by buffers where the kernel cannot copy: large reads and
// writes, and the first failure ends it. The buffer is taken at the first
// such copy and kept.
std::int64_t copy_by_buffers(FileHandle from, std::int64_t from_offset, FileHandle to, std::int64_t to_offset,
                             std::int64_t length) {
    static char* buffer = nullptr;
    if (buffer == nullptr) buffer = static_cast<char*>(TakeMemory(copy_buffer_size));
    if (buffer == nullptr) return -1;
    std::int64_t copied = 0;
    while (copied < length) {
        std::int64_t want = length - copied < copy_buffer_size ? length - copied : copy_buffer_size;
        std::int32_t got = ReadAt(from, buffer, static_cast<std::int32_t>(want), from_offset + copied);
        if (got <= 0 || WriteAt(to, buffer, got, to_offset + copied) != got) return got == 0 ? copied : -1;
        copied += got;
    }
    return copied;
}

// --- The walk of a name -------------------------------------------------------

constexpr int most_links_followed = 40;

// Where a walk ended: path handles (O_PATH) of the directory that holds the
// last component and of what that component names, -1 when it is missing.
struct Reached {
    int directory = -1;
    int object = -1;
    char leaf[NAME_MAX + 1] = {};
};
static_assert(sizeof Reached::leaf == sizeof Place::leaf);

void close_reached(Reached* reached) {
    for (int* fd : {&reached->directory, &reached->object}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
}

std::int32_t errno_code() { return code_for_errno(errno); }

int open_path(int directory, const char* name, int flags) {
    return retrying([&] { return ::openat(directory, name, O_PATH | O_NOFOLLOW | flags); }, OnBreak::go_on);
}

std::int32_t reach(int from, const char* path, int* links_left, Reached* reached);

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
    bool allowed = link_owner == 0 || link_owner == ::geteuid() ||
                   (via->object >= 0 && ::fstat(via->object, &led_to) == 0 && led_to.st_uid == link_owner);
    if (allowed) return 0;
    close_reached(via);
    return ERROR_IS_SOFT_LINK;
}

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

FileHandle Open(const char* name, std::int32_t mode) {
    int flags = open_flags(mode);
    if (flags < 0) {
        last_error = ERROR_ACTION_NOT_KNOWN;
        return no_handle;
    }
    // No O_CLOEXEC: the tool never executes another program, and musl
    // would pay for the flag with a call of its own after each open.
    int fd = retrying([&] { return ::open(name, flags | O_NOCTTY, 0666); });
    if (fd < 0) return failed(no_handle);
    // POSIX opens a directory for reading, where the old platform refused it
    // as the wrong type of object; every other mode fails with EISDIR above.
    // Asked of the descriptor, so that no rename between two looks can slip
    // another file in, and answered here, so that a stream reads only when
    // its reader asks.
    if (mode == MODE_OLDFILE) {
        struct stat status;
        bool examined = ::fstat(fd, &status) == 0;
        if (!examined || S_ISDIR(status.st_mode)) {
            if (examined)
                last_error = ERROR_OBJECT_WRONG_TYPE;
            else
                record_errno();
            ::close(fd);
            return no_handle;
        }
    }
    return fd;
}

bool Close(FileHandle file) {
    // The descriptor is gone after close even when it reports EINTR, so it is never closed twice.
    if (::close(file) != 0 && errno != EINTR) return failed(false);
    return true;
}

std::int32_t Read(FileHandle file, void* buffer, std::int32_t length) {
    ssize_t got = retrying([&] { return ::read(file, buffer, static_cast<size_t>(length)); });
    return got < 0 ? failed(-1) : static_cast<std::int32_t>(got);
}

std::int32_t Write(FileHandle file, const void* buffer, std::int32_t length) {
    const char* next = static_cast<const char*>(buffer);
    std::int32_t left = length;
    while (left > 0) {
        ssize_t put = retrying([&] { return ::write(file, next, static_cast<size_t>(left)); });
        if (put <= 0) {
            if (put == 0) errno = ENOSPC;
            return failed(-1);
        }
        next += put;
        left -= static_cast<std::int32_t>(put);
    }
    return length;
}

std::int64_t Seek(FileHandle file, std::int64_t position, std::int32_t origin) {
    off_t before = ::lseek(file, 0, SEEK_CUR);
    if (before < 0) return failed(std::int64_t{-1});
    int whence = origin == OFFSET_BEGINNING ? SEEK_SET : origin == OFFSET_END ? SEEK_END : SEEK_CUR;
    if (::lseek(file, static_cast<off_t>(position), whence) < 0) return failed(std::int64_t{-1});
    return before;
}

bool IsInteractive(FileHandle file) { return ::isatty(file) == 1; }

bool DeleteFile(const char* name) {
    // unlink never removes a directory, which is what a file deletion must not do.
    return ::unlink(name) == 0 || failed(false);
}

std::int32_t IoErr() { return last_error; }

void Delay(std::int32_t ticks) {
    if (ticks <= 0) return;
    timespec wanted{ticks / TICKS_PER_SECOND, (ticks % TICKS_PER_SECOND) * (1000000000L / TICKS_PER_SECOND)};
    timespec left{};
    while (::nanosleep(&wanted, &left) != 0 && errno == EINTR) wanted = left;
}

std::int32_t CheckSignal(std::int32_t mask) {
    if ((mask & SIGBREAKF_CTRL_C) == 0 || break_pending == 0) return 0;
    break_pending = 0;
    return SIGBREAKF_CTRL_C;
}

bool SetFileSize(FileHandle file, std::int64_t size) {
    return retrying([&] { return ::ftruncate(file, static_cast<off_t>(size)); }, OnBreak::go_on) == 0 || failed(false);
}

bool SyncFile(FileHandle file) {
    // A device or pipe that cannot be synchronised holds nothing to force out.
    if (retrying([&] { return ::fsync(file); }, OnBreak::go_on) != 0 && errno != EINVAL) return failed(false);
    return true;
}

bool ExamineName(const char* name, FileStatus* status) { return examine(AT_FDCWD, name, 0, status); }

bool ExamineFile(FileHandle file, FileStatus* status) { return examine(file, "", AT_EMPTY_PATH, status); }

std::int32_t ReadAt(FileHandle file, void* buffer, std::int32_t length, std::int64_t offset) {
    char* next = static_cast<char*>(buffer);
    std::int32_t taken = 0;
    while (taken < length) {
        ssize_t got = retrying(
            [&] { return ::pread(file, next + taken, static_cast<size_t>(length - taken), offset + taken); }, OnBreak::go_on);
        if (got < 0) return failed(-1);
        if (got == 0) break;
        taken += static_cast<std::int32_t>(got);
    }
    return taken;
}

std::int32_t WriteAt(FileHandle file, const void* buffer, std::int32_t length, std::int64_t offset) {
    const char* next = static_cast<const char*>(buffer);
    std::int32_t put_in_all = 0;
    while (put_in_all < length) {
        ssize_t put = retrying(
            [&] { return ::pwrite(file, next + put_in_all, static_cast<size_t>(length - put_in_all), offset + put_in_all); },
            OnBreak::go_on);
        if (put <= 0) {
            if (put == 0) errno = ENOSPC;
            return failed(-1);
        }
        put_in_all += static_cast<std::int32_t>(put);
    }
    return length;
}

std::int64_t WriteOnce(FileHandle file, const void* buffer, std::int64_t length) {
    ssize_t put = retrying([&] { return ::write(file, buffer, static_cast<size_t>(length)); }, OnBreak::go_on);
    return put < 0 ? failed(std::int64_t{-1}) : static_cast<std::int64_t>(put);
}

std::int64_t CopyRange(FileHandle from, std::int64_t from_offset, FileHandle to, std::int64_t to_offset,
                       std::int64_t length) {
    std::int64_t copied = 0;
    while (copied < length) {
        off_t in = from_offset + copied;
        off_t out = to_offset + copied;
        ssize_t moved = retrying(
            [&] { return ::copy_file_range(from, &in, to, &out, static_cast<size_t>(length - copied), 0); }, OnBreak::go_on);
        if (moved == 0) return copied;
        if (moved > 0) {
            copied += moved;
            continue;
        }
        // Another file system, overlapping ranges of one file, or no such call: buffers serve.
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return failed(std::int64_t{-1});
        std::int64_t rest = copy_by_buffers(from, from_offset + copied, to, to_offset + copied, length - copied);
        return rest < 0 ? -1 : copied + rest;
    }
    return copied;
}

bool ReserveSpace(FileHandle file, std::int64_t offset, std::int64_t length) {
    if (length <= 0) return true;
    if (retrying([&] { return ::fallocate(file, FALLOC_FL_KEEP_SIZE, offset, length); }, OnBreak::go_on) == 0) return true;
    // A file system that cannot reserve leaves the answer to the write.
    return errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL || failed(false);
}

std::int32_t TryLock(FileHandle file, std::int32_t kind) {
    int result;
    if (kind == FLOCK_LOCK) {
        result = retrying([&] { return ::flock(file, LOCK_EX | LOCK_NB); }, OnBreak::go_on);
    } else {
        struct flock whole {};
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        whole.l_start = 0;
        whole.l_len = 0;
        result = retrying([&] { return ::fcntl(file, F_OFD_SETLK, &whole); }, OnBreak::go_on);
    }
    if (result == 0) return LOCK_GRANTED;
    record_errno();
    // POSIX lets a record lock held elsewhere answer EACCES as well.
    bool busy = errno == EWOULDBLOCK || (kind == RECORD_LOCK && errno == EACCES);
    return busy ? LOCK_BUSY : LOCK_REFUSED;
}

std::int32_t SetLease(FileHandle file) {
    if (::fcntl(file, F_SETLEASE, F_WRLCK) == 0) return LEASE_TAKEN;
    record_errno();
    return errno == EAGAIN ? LEASE_BUSY : LEASE_REFUSED;
}

bool ReleaseLease(FileHandle file) { return ::fcntl(file, F_SETLEASE, F_UNLCK) == 0 || failed(false); }

bool HoldsWriteLease(FileHandle file) { return ::fcntl(file, F_GETLEASE) == F_WRLCK; }

bool ExamineByWalk(const char* name, FileStatus* status) {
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

std::int64_t Microseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

void Sleep(std::int64_t microseconds) {
    if (microseconds <= 0) return;
    timespec wanted{static_cast<time_t>(microseconds / 1000000), static_cast<long>(microseconds % 1000000) * 1000};
    timespec left{};
    while (::nanosleep(&wanted, &left) != 0 && errno == EINTR && break_pending == 0) wanted = left;
}

namespace {

// The magic numbers of statfs(2) for file systems that several machines mount.
bool shared_file_system(int fd) {
    static constexpr unsigned long shared_kinds[] = {
        0x65735546,  // FUSE (GlusterFS, sshfs, CephFS and others through it)
        0x6969,      // NFS
        0x517B,      // SMB
        0xFE534D42,  // SMB2
        0xFF534D42,  // CIFS
        0x00C36400,  // Ceph
        0x01021997,  // 9p
        0x01161970,  // GFS2
        0x7461636F,  // OCFS2
        0x5346414F,  // AFS
        0x6B414653,  // kAFS
        0x0BD00BD0,  // Lustre
        0x47504653,  // GPFS
        0x73757245,  // Coda
        0x564C,      // NCP
        0xAAD7AAEA,  // PanFS
        0x20030528,  // OrangeFS
        0x19830326,  // BeeGFS
    };
    struct statfs found {};
    if (retrying([&] { return ::fstatfs(fd, &found); }, OnBreak::go_on) != 0) return failed(true);
    auto kind = static_cast<unsigned long>(found.f_type) & 0xFFFFFFFFUL;
    for (unsigned long shared : shared_kinds)
        if (kind == shared) return true;
    return false;
}

// What the watch saw written, by its watch descriptors (1 and 2), since
// it began or answered a release.
struct Watched {
    int watch = -1;
    bool written[3] = {};
    bool unwatched = false;
} watched;

}  // namespace

FileHandle WatchReleases(const char* first, const char* second) {
    // A write is seen so that a close after it can be told from a close by
    // someone who only tried a lock.
    constexpr std::uint32_t seen = IN_MODIFY | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE | IN_ATTRIB | IN_MOVE_SELF | IN_DELETE_SELF;
    int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (watch < 0) return failed(no_handle);
    bool watching = false;
    bool shared = false;
    for (const char* name : {first, second}) {
        Reached reached;
        int links_left = most_links_followed;
        if (reach(AT_FDCWD, name, &links_left, &reached) == 0 && reached.object >= 0) {
            shared = shared || shared_file_system(reached.object);
            // The handle of the walk names the very file it reached.
            char path[32] = "/proc/self/fd/";
            *std::to_chars(path + 14, path + sizeof path - 1, reached.object).ptr = '\0';
            watching = (!shared && ::inotify_add_watch(watch, path, seen) >= 0) || watching;
        }
        close_reached(&reached);
    }
    if (watching && !shared) {
        watched = Watched{watch, {}, false};
        return watch;
    }
    ::close(watch);
    last_error = ERROR_ACTION_NOT_KNOWN;
    return no_handle;
}

bool AwaitRelease(FileHandle watch, std::int64_t microseconds) {
    std::int64_t until = Microseconds() + microseconds;
    if (watch != watched.watch) watched = Watched{watch, {}, false};
    // Its files let go of, it waits out the time as a pause.
    if (watched.unwatched) {
        Sleep(microseconds);
        return false;
    }
    for (;;) {
        std::int64_t left = until - Microseconds();
        if (left <= 0 || break_pending != 0) return false;
        pollfd wanted{watch, POLLIN, 0};
        timespec limit{static_cast<time_t>(left / 1000000), static_cast<long>(left % 1000000) * 1000};
        int ready = ::ppoll(&wanted, 1, &limit, nullptr);
        alignas(inotify_event) char events[4096];
        ssize_t got = ready > 0 ? ::read(watch, events, sizeof events) : 0;
        if ((ready < 0 && errno != EINTR) || (ready > 0 && got <= 0 && errno != EAGAIN && errno != EINTR)) {
            // A watch that fails still waits, so that the caller's tries keep their pace.
            record_errno();
            Sleep(left);
            return false;
        }
        bool released = false;
        for (ssize_t at = 0; at < got;) {
            inotify_event event;
            std::memcpy(&event, events + at, sizeof event);
            at += static_cast<ssize_t>(sizeof event + event.len);
            bool* written = event.wd > 0 && event.wd < 3 ? &watched.written[event.wd] : nullptr;
            if ((event.mask & IN_MODIFY) != 0 && written != nullptr) *written = true;
            released = released ||
                       (event.mask &
                        (IN_CLOSE_NOWRITE | IN_ATTRIB | IN_MOVE_SELF | IN_DELETE_SELF | IN_IGNORED | IN_Q_OVERFLOW)) != 0 ||
                       ((event.mask & IN_CLOSE_WRITE) != 0 && (written == nullptr || *written));
        }
        if (released) {
            watched = Watched{watch, {}, false};
            return true;
        }
    }
}

void Unwatch(FileHandle watch) {
    for (int descriptor = 1; descriptor < 3; ++descriptor) ::inotify_rm_watch(watch, descriptor);
    watched = Watched{watch, {}, true};
}

FileSystemKind FileSystemOf(FileHandle file) {
    return shared_file_system(file) ? FileSystemKind::shared : FileSystemKind::local;
}

bool DropCachedPages(FileHandle file) {
    int answer = ::posix_fadvise(file, 0, 0, POSIX_FADV_DONTNEED);
    if (answer == 0 || answer == ESPIPE) return true;
    errno = answer;
    return failed(false);
}

bool RandomBytes(void* buffer, std::int32_t length) {
    char* next = static_cast<char*>(buffer);
    std::int32_t taken = 0;
    while (taken < length) {
        ssize_t got =
            retrying([&] { return ::getrandom(next + taken, static_cast<size_t>(length - taken), 0); }, OnBreak::go_on);
        if (got <= 0) return failed(false);
        taken += static_cast<std::int32_t>(got);
    }
    return true;
}

std::uint32_t UserId() { return ::geteuid(); }

std::int64_t FileSizeLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
        limit.rlim_cur > static_cast<rlim_t>(INT64_MAX))
        return INT64_MAX;
    return static_cast<std::int64_t>(limit.rlim_cur);
}

void* TakeMemory(std::int64_t size) {
    void* memory = ::mmap(nullptr, static_cast<size_t>(size), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory != MAP_FAILED) return memory;
    record_errno();
    return nullptr;
}

bool StartTransferSignals() {
    return take_as_break(SIGQUIT) && take_as_break(SIGTERM) && take_as_break(SIGHUP) && install(SIGXFSZ, SIG_IGN) &&
           install(SIGIO, SIG_IGN);
}

bool StartHandles() {
    // One look at all three: a closed handle answers POLLNVAL.
    pollfd standard[] = {{STANDARD_INPUT, 0, 0}, {STANDARD_OUTPUT, 0, 0}, {STANDARD_ERROR, 0, 0}};
    if (::poll(standard, 3, 0) < 0) return false;
    for (const pollfd& handle : standard) {
        if ((handle.revents & POLLNVAL) == 0) continue;
        // The lowest free descriptor is the closed one, so the null device takes its place.
        if (::open("/dev/null", O_RDWR | O_NOCTTY) != handle.fd) return false;
    }
    return true;
}

bool StartSignals() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    return take_as_break(SIGINT) && take_as_break(SIGTERM) && take_as_break(SIGHUP) &&
           ::sigaction(SIGPIPE, &ignore, nullptr) == 0;
}

void Exit(int return_code) { ::_exit(return_code); }

}  // namespace dos
