// The process: its start (standard handles, signals), the break, time and
// pauses, memory, random bytes, its user and limits, and its end.
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>
#include <cstdint>
#include <ctime>

#include "platform/posix_calls.h"

namespace dos {
namespace posix {

volatile std::sig_atomic_t break_pending = 0;
volatile std::sig_atomic_t waiting_for_lock = 0;

}  // namespace posix

using namespace posix;
namespace {

// The number of the break signal that came, so that one the caller had
// ignored can be taken back (see take_as_break). A break that lands between
// WaitForLock's look at it and its call would not cut the wait short: the
// alarm in a millisecond does.
extern "C" void note_break(int signal_number) {
    break_pending = signal_number;
    if (waiting_for_lock == 0) return;
    int kept = errno;
    itimerval soon{};
    soon.it_value.tv_usec = 1000;
    ::setitimer(ITIMER_REAL, &soon, nullptr);
    errno = kept;
}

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

// Without SA_RESTART, so that the signal cuts a waiting call short.
bool install(int signal_number, void (*handler)(int)) {
    struct sigaction wanted {};
    wanted.sa_handler = handler;
    sigemptyset(&wanted.sa_mask);
    return ::sigaction(signal_number, &wanted, nullptr) == 0;
}

// The alarm only cuts a wait for a lock short (WaitForLock).
void cut_short(int) {}

}  // namespace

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
           install(SIGIO, SIG_IGN) && install(SIGALRM, cut_short);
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
