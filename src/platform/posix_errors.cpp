// The errors of POSIX as the old platform's codes, which IoErr reports.
#include "platform/posix_calls.h"

namespace dos {
namespace posix {

std::int32_t last_error = 0;

std::int32_t code_for_errno(int error) {
    switch (error) {
    case ENOENT:
    case ENOTDIR: return ERROR_OBJECT_NOT_FOUND;
    case EISDIR:
    case ELOOP: return ERROR_OBJECT_WRONG_TYPE;
    case EACCES:
    case EPERM: return ERROR_WRITE_PROTECTED;
    case EROFS: return ERROR_DISK_WRITE_PROTECTED;
    case ENOSPC: return ERROR_DISK_FULL;
    case EDQUOT: return ERROR_QUOTA_EXCEEDED;
    case EIO: return ERROR_DEVICE_FAILED;
    case ENOMEM: return ERROR_NO_FREE_STORE;
    case EBUSY:
    case ETXTBSY: return ERROR_OBJECT_IN_USE;
    // An open that a lease holds off; a lock or a lease that another holds.
    case EAGAIN: return ERROR_LOCK_COLLISION;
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

}  // namespace posix

std::int32_t IoErr() { return posix::last_error; }

}  // namespace dos
