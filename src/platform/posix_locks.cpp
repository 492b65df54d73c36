// The locks and the lease: flock and OFD record locks, tried without
// blocking or waited for in the kernel's queue, the write lease that
// tells when no one else holds a file open, and the watch of the closes
// that the lease waits for.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <charconv>
#include <cstring>
#include <ctime>

#include "platform/posix_calls.h"

namespace dos {
using namespace posix;

namespace {

int lock(FileHandle file, std::int32_t kind, bool waiting) {
    if (kind == FLOCK_LOCK) return ::flock(file, waiting ? LOCK_EX : LOCK_EX | LOCK_NB);
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    whole.l_start = 0;
    whole.l_len = 0;
    return ::fcntl(file, waiting ? F_OFD_SETLKW : F_OFD_SETLK, &whole);
}

// The alarm (SIGALRM, taken without SA_RESTART by StartTransferSignals)
// once, in the given microseconds; none stops it.
void set_alarm(std::int64_t microseconds) {
    itimerval alarm{};
    alarm.it_value.tv_sec = microseconds / 1000000;
    alarm.it_value.tv_usec = microseconds % 1000000;
    ::setitimer(ITIMER_REAL, &alarm, nullptr);
}

// One line of /proc/locks: a lock that waits ("->") on a file of the inode
// given, its fields behind the arrow the kind, the process and then
// MAJOR:MINOR:INODE. The inode alone is compared: btrfs shows another
// device there than its files' status, and a file elsewhere with the same
// number costs no more than a lease not waited for.
bool awaits(const char* line, const char* end, std::uint64_t inode) {
    const char* arrow = static_cast<const char*>(std::memchr(line, '>', static_cast<std::size_t>(end - line)));
    if (arrow == nullptr) return false;
    const char* colon = static_cast<const char*>(std::memchr(arrow, ':', static_cast<std::size_t>(end - arrow)));
    if (colon != nullptr)
        colon = static_cast<const char*>(std::memchr(colon + 1, ':', static_cast<std::size_t>(end - colon - 1)));
    std::uint64_t seen = 0;
    return colon != nullptr && std::from_chars(colon + 1, end, seen).ec == std::errc{} && seen == inode;
}

}  // namespace

std::int32_t TryLock(FileHandle file, std::int32_t kind) {
    int result = retrying([&] { return lock(file, kind, false); }, OnBreak::go_on);
    if (result == 0) return LOCK_GRANTED;
    record_errno();
    // POSIX lets a record lock held elsewhere answer EACCES as well.
    bool busy = errno == EWOULDBLOCK || (kind == RECORD_LOCK && errno == EACCES);
    return busy ? LOCK_BUSY : LOCK_REFUSED;
}

// A wait cut short and begun again goes to the back of the kernel's queue,
// behind all who came later: so it is cut short only at the deadline or by
// a break, and the break is looked at after the alarm is set, which a break
// that comes later moves to a millisecond from then.
std::int32_t WaitForLock(FileHandle file, std::int32_t kind, std::int64_t until) {
    for (;;) {
        waiting_for_lock = 1;
        std::int64_t left = until - Microseconds();
        if (left > 0) set_alarm(left);
        if (break_pending != 0 || left <= 0) {
            waiting_for_lock = 0;
            set_alarm(0);
            last_error = break_pending != 0 ? ERROR_BREAK : ERROR_LOCK_COLLISION;
            return LOCK_BUSY;
        }
        int result = lock(file, kind, true);
        int error = errno;
        waiting_for_lock = 0;
        set_alarm(0);
        if (result == 0) return LOCK_GRANTED;
        if (error == EINTR) continue;
        errno = error;
        return failed(LOCK_REFUSED);
    }
}

bool LockAwaited(FileHandle file) {
    struct stat held {};
    if (::fstat(file, &held) != 0) return false;
    bool found = false;
    each_line("/proc/locks", [&](const char* line, const char* end) { return found = awaits(line, end, held.st_ino); });
    return found;
}

std::int32_t SetLease(FileHandle file) {
    if (::fcntl(file, F_SETLEASE, F_WRLCK) == 0) return LEASE_TAKEN;
    record_errno();
    return errno == EAGAIN ? LEASE_BUSY : LEASE_REFUSED;
}

bool ReleaseLease(FileHandle file) { return ::fcntl(file, F_SETLEASE, F_UNLCK) == 0 || failed(false); }

bool HoldsWriteLease(FileHandle file) { return ::fcntl(file, F_GETLEASE) == F_WRLCK; }

FileHandle WatchCloses(FileHandle file) {
    int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (watch < 0) return failed(no_handle);
    // The handle names the very file: no name is looked up again.
    char path[32] = "/proc/self/fd/";
    *std::to_chars(path + 14, path + sizeof path - 1, file).ptr = '\0';
    if (::inotify_add_watch(watch, path, IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) >= 0) return watch;
    record_errno();
    ::close(watch);
    return no_handle;
}

bool AwaitClose(FileHandle watch, std::int64_t microseconds) {
    if (microseconds <= 0 || break_pending != 0) return false;
    pollfd wanted{watch, POLLIN, 0};
    timespec limit{static_cast<time_t>(microseconds / 1000000), static_cast<long>(microseconds % 1000000) * 1000};
    int ready = ::ppoll(&wanted, 1, &limit, nullptr);
    // A signal ends the wait, for the caller to look at the break.
    if (ready < 0 && errno == EINTR) return false;
    alignas(inotify_event) char events[4096];
    // Every event is a close, or tells that the queue overflowed with them.
    if (ready > 0 && ::read(watch, events, sizeof events) > 0) return true;
    // A watch that fails still waits, so that the caller's tries keep their pace.
    if (ready < 0) {
        record_errno();
        Sleep(microseconds);
    }
    return false;
}

}  // namespace dos
