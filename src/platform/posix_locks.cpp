// The locks and the lease: flock and OFD record locks, tried without
// blocking, and the write lease that tells when no one else holds a file open.
#include <fcntl.h>
#include <sys/file.h>

#include "platform/posix_calls.h"

namespace dos {
using namespace posix;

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

}  // namespace dos
