// The double's time and breaks: pauses are recorded, never slept; the
// clock moves only by Delay and Sleep; a break is raised where the test says.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform_double {

// Every Delay, in ticks, in the order made.
std::vector<std::int32_t> delays();

// What Microseconds answers now; it starts at one second.
std::int64_t clock_microseconds();
// Every pause, in microseconds, in the order made: each Sleep, and each
// AwaitRelease with the most it was to wait.
std::vector<std::int64_t> sleeps();

// The break is seen at the nth CheckSignal (counted from 1), or at the
// first one after the nth Delay or the nth pause; a break during a pause
// ends it at once, after half of its time.
void raise_break_at_poll(int nth);
void raise_break_during_delay(int nth);
void raise_break_during_sleep(int nth);
int break_polls();

// What the run had done when it made each poll, in the order of the polls.
struct AtPoll {
    std::size_t output_bytes;  // written to standard output before the poll
    std::size_t delays;
    int reads;
    int opens;
};
std::vector<AtPoll> poll_trace();

}  // namespace platform_double
