// The DOS-style calls over POSIX. Every difference between the platform the
// tool was written for and Linux is answered here and nowhere else.
#include "platform/dos.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dos {
namespace {

std::int32_t last_error = 0;
volatile std::sig_atomic_t break_pending = 0;

std::int32_t code_for_errno(int error) {
    switch (error) {
    case ENOENT:
    case ENOTDIR: return ERROR_OBJECT_NOT_FOUND;
    case EISDIR: return ERROR_OBJECT_WRONG_TYPE;
    case EACCES:
    case EPERM: return ERROR_WRITE_PROTECTED;
    case EROFS: return ERROR_DISK_WRITE_PROTECTED;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case ENOMEM: return ERROR_NO_FREE_STORE;
    case EBUSY:
    case ETXTBSY: return ERROR_OBJECT_IN_USE;
    case EEXIST: return ERROR_OBJECT_EXISTS;
    case ENAMETOOLONG: return ERROR_INVALID_COMPONENT_NAME;
    case ESPIPE: return ERROR_SEEK_ERROR;
    case EINTR: return ERROR_BREAK;
    default: return ERROR_ACTION_NOT_KNOWN;
    }
}

void record_errno() { last_error = code_for_errno(errno); }

// A call interrupted by a signal is made again, unless the signal was the
// break: then it fails, so that the break is seen without waiting for input.
bool should_retry_interrupted() { return errno == EINTR && break_pending == 0; }

int open_flags(std::int32_t mode) {
    switch (mode) {
    case MODE_OLDFILE: return O_RDONLY;
    case MODE_READWRITE: return O_RDWR;
    case MODE_NEWFILE: return O_WRONLY | O_CREAT | O_TRUNC;
    case MODE_FRESHFILE: return O_WRONLY | O_CREAT | O_EXCL;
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

}  // namespace

FileHandle Open(const char* name, std::int32_t mode) {
    int flags = open_flags(mode);
    if (flags < 0) {
        last_error = ERROR_ACTION_NOT_KNOWN;
        return no_handle;
    }
    int fd;
    do {
        // No O_CLOEXEC: the tool never executes another program, and musl
        // would pay for the flag with a call of its own after each open.
        fd = ::open(name, flags | O_NOCTTY, 0666);
    } while (fd < 0 && should_retry_interrupted());
    if (fd < 0) {
        record_errno();
        return no_handle;
    }
    // POSIX opens a directory for reading, where the old platform refused it
    // as the wrong type of object; every other mode fails with EISDIR above.
    // Asked of the descriptor, so that no rename between two looks can slip
    // another file in, and answered here, so that a stream reads only when
    // its reader asks.
    if (mode == MODE_OLDFILE) {
        struct stat status;
        bool examined = ::fstat(fd, &status) == 0;
        if (!examined || S_ISDIR(status.st_mode)) {
            if (examined) last_error = ERROR_OBJECT_WRONG_TYPE;
            else record_errno();
            ::close(fd);
            return no_handle;
        }
    }
    return fd;
}

bool Close(FileHandle file) {
    // The descriptor is gone after close even when it reports EINTR, so it is never closed twice.
    if (::close(file) != 0 && errno != EINTR) {
        record_errno();
        return false;
    }
    return true;
}

std::int32_t Read(FileHandle file, void* buffer, std::int32_t length) {
    for (;;) {
        ssize_t got = ::read(file, buffer, static_cast<size_t>(length));
        if (got >= 0) return static_cast<std::int32_t>(got);
        if (!should_retry_interrupted()) break;
    }
    record_errno();
    return -1;
}

std::int32_t Write(FileHandle file, const void* buffer, std::int32_t length) {
    const char* next = static_cast<const char*>(buffer);
    std::int32_t left = length;
    while (left > 0) {
        ssize_t put = ::write(file, next, static_cast<size_t>(left));
        if (put > 0) {
            next += put;
            left -= static_cast<std::int32_t>(put);
        } else if (put < 0 && should_retry_interrupted()) {
            continue;
        } else {
            if (put == 0) errno = ENOSPC;
            record_errno();
            return -1;
        }
    }
    return length;
}

std::int64_t Seek(FileHandle file, std::int64_t position, std::int32_t origin) {
    off_t before = ::lseek(file, 0, SEEK_CUR);
    if (before < 0) {
        record_errno();
        return -1;
    }
    int whence = origin == OFFSET_BEGINNING ? SEEK_SET : origin == OFFSET_END ? SEEK_END : SEEK_CUR;
    if (::lseek(file, static_cast<off_t>(position), whence) < 0) {
        record_errno();
        return -1;
    }
    return before;
}

bool IsInteractive(FileHandle file) { return ::isatty(file) == 1; }

bool DeleteFile(const char* name) {
    // unlink never removes a directory, which is what a file deletion must not do.
    if (::unlink(name) != 0) {
        record_errno();
        return false;
    }
    return true;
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
    if (::ftruncate(file, static_cast<off_t>(size)) != 0) {
        record_errno();
        return false;
    }
    return true;
}

bool SyncFile(FileHandle file) {
    // A device or pipe that cannot be synchronised holds nothing to force out.
    if (::fsync(file) != 0 && errno != EINVAL) {
        record_errno();
        return false;
    }
    return true;
}

std::int32_t SameFile(FileHandle first, FileHandle second) {
    struct stat one, other;
    if (::fstat(first, &one) != 0 || ::fstat(second, &other) != 0) {
        record_errno();
        return -1;
    }
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino ? SAME_FILE : DIFFERENT_FILES;
}

bool CopyProtection(FileHandle from, FileHandle to) {
    struct stat status;
    if (::fstat(from, &status) != 0 || ::fchmod(to, status.st_mode & 07777) != 0) {
        record_errno();
        return false;
    }
    return true;
}

bool Rename(const char* old_name, const char* new_name) {
    if (::rename(old_name, new_name) != 0) {
        record_errno();
        return false;
    }
    return true;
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
