// The mark on a file, as one extended attribute of the user namespace.
#include <sys/xattr.h>

#include "platform/posix_calls.h"

namespace dos {
namespace {

constexpr const char* mark_attribute = "user.vorlix.append";

// A file system that keeps no such attributes holds no marks.
bool keeps_no_marks(int error) { return error == ENODATA || error == ENOTSUP; }

}  // namespace

std::int32_t ReadMark(FileHandle file, void* buffer, std::int32_t length) {
    ssize_t got = posix::retrying([&] { return ::fgetxattr(file, mark_attribute, buffer, static_cast<std::size_t>(length)); },
                                  posix::OnBreak::go_on);
    if (got >= 0) return static_cast<std::int32_t>(got);
    return keeps_no_marks(errno) ? 0 : posix::failed(-1);
}

bool WriteMark(FileHandle file, const void* bytes, std::int32_t length) {
    int done = posix::retrying([&] { return ::fsetxattr(file, mark_attribute, bytes, static_cast<std::size_t>(length), 0); },
                               posix::OnBreak::go_on);
    return done == 0 || posix::failed(false);
}

bool RemoveMark(FileHandle file) {
    int done = posix::retrying([&] { return ::fremovexattr(file, mark_attribute); }, posix::OnBreak::go_on);
    return done == 0 || keeps_no_marks(errno) || posix::failed(false);
}

}  // namespace dos
