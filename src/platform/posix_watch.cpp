// The watch for a release: inotify on the files two names lead to, without
// opening them, so that a waiter wakes when a holder lets go.
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>
#include <charconv>
#include <cstring>
#include <ctime>
#include <initializer_list>

#include "platform/posix_calls.h"

namespace dos {
using namespace posix;
namespace {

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

}  // namespace dos
