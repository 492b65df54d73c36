// What the POSIX calls of the platform layer share: the error that IoErr
// reports, the break that a signal noted, the one loop that makes a call again
// after EINTR, and the looks at files that several of them take.
#pragma once

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>

#include "platform/dos.h"

namespace dos::posix {

extern std::int32_t last_error;
extern volatile std::sig_atomic_t break_pending;

std::int32_t code_for_errno(int error);
inline std::int32_t errno_code() { return code_for_errno(errno); }
inline void record_errno() { last_error = code_for_errno(errno); }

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

// The statx look at a file by a directory handle and a name (or "" with
// AT_EMPTY_PATH for the handle itself).
bool examine(int directory, const char* name, int flags, FileStatus* status);

// Whether the file lies on a kind of file system that several machines mount.
bool shared_file_system(int fd);

constexpr int most_links_followed = 40;

// Where a walk ended: path handles (O_PATH) of the directory that holds the
// last component and of what that component names, -1 when it is missing.
struct Reached {
    int directory = -1;
    int object = -1;
    char leaf[NAME_MAX + 1] = {};
};
static_assert(sizeof Reached::leaf == sizeof Place::leaf);

void close_reached(Reached* reached);

// Walks path from the directory from (or from the root), component by
// component without following links it may not follow; answers 0 or the error code.
std::int32_t reach(int from, const char* path, int* links_left, Reached* reached);

}  // namespace dos::posix
