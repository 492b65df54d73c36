// The calls on open files: open by name, read, write, seek, size, force,
// positioned reads and writes, and the kernel's copy and clone between files.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix_calls.h"

namespace dos {
using namespace posix;
namespace {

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

constexpr std::int64_t copy_buffer_size = 1 << 20;

// The clone's request as the kernel reads it (linux/fs.h, which the C
// library of the release build does not carry): _IOW(0x94, 13, 32 bytes).
struct CloneRequest {
    std::int64_t from;
    std::uint64_t from_offset, length, to_offset;
};
static_assert(sizeof(CloneRequest) == 32);
constexpr unsigned long clone_range_request = 0x4020940dUL;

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

bool SetFileSize(FileHandle file, std::int64_t size) {
    return retrying([&] { return ::ftruncate(file, static_cast<off_t>(size)); }, OnBreak::go_on) == 0 || failed(false);
}

bool SyncFile(FileHandle file) {
    // A device or pipe that cannot be synchronised holds nothing to force out.
    if (retrying([&] { return ::fsync(file); }, OnBreak::go_on) != 0 && errno != EINVAL) return failed(false);
    return true;
}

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

bool CloneRange(FileHandle from, std::int64_t from_offset, FileHandle to, std::int64_t to_offset, std::int64_t length) {
    // A length of 0 would ask for all of from behind the offset.
    if (length <= 0) return true;
    CloneRequest request{from, static_cast<std::uint64_t>(from_offset), static_cast<std::uint64_t>(length),
                         static_cast<std::uint64_t>(to_offset)};
    return retrying([&] { return ::ioctl(to, clone_range_request, &request); }, OnBreak::go_on) == 0 || failed(false);
}

bool ReserveSpace(FileHandle file, std::int64_t offset, std::int64_t length) {
    if (length <= 0) return true;
    if (retrying([&] { return ::fallocate(file, FALLOC_FL_KEEP_SIZE, offset, length); }, OnBreak::go_on) == 0) return true;
    // A file system that cannot reserve leaves the answer to the write.
    return errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL || failed(false);
}

bool DropCachedPages(FileHandle file) {
    int answer = ::posix_fadvise(file, 0, 0, POSIX_FADV_DONTNEED);
    if (answer == 0 || answer == ESPIPE) return true;
    errno = answer;
    return failed(false);
}

}  // namespace dos
