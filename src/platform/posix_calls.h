// What the POSIX calls of the platform layer share: the error that IoErr
// reports, the break that a signal noted, the one loop that makes a call again
// after EINTR, and the looks at files that several of them take.
#pragma once

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstring>

#include "platform/dos.h"

namespace dos::posix {

extern std::int32_t last_error;
extern volatile std::sig_atomic_t break_pending;
// Set while WaitForLock is about to wait or waits: a break that comes then
// sets the alarm that cuts the wait short (note_break).
extern volatile std::sig_atomic_t waiting_for_lock;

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

// Calls visit(line, end) with each whole line of the file at path, its line
// feed made a '\0', until visit answers true; a line longer than the buffer
// is skipped. Answers whether the file could be opened.
template <typename Visit>
bool each_line(const char* path, Visit visit) {
    int file = retrying([&] { return ::open(path, O_RDONLY | O_CLOEXEC); }, OnBreak::go_on);
    if (file < 0) return false;
    char bytes[4096];
    std::size_t held = 0;
    bool skipping = false;
    bool stopped = false;
    while (!stopped) {
        ssize_t got = retrying([&] { return ::read(file, bytes + held, sizeof bytes - held); }, OnBreak::go_on);
        if (got <= 0) break;
        held += static_cast<std::size_t>(got);
        char* start = bytes;
        char* end = bytes + held;
        for (char* feed;
             !stopped &&
             (feed = static_cast<char*>(std::memchr(start, '\n', static_cast<std::size_t>(end - start)))) != nullptr;
             start = feed + 1) {
            *feed = '\0';
            if (!skipping) stopped = visit(start, static_cast<const char*>(feed));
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
