// Pauses, sleeps, the clock and the break.
#include "tests/double/state.h"

namespace platform_double {
namespace {

constexpr std::int64_t microseconds_per_tick = 1000000 / dos::TICKS_PER_SECOND;
// A killed program that waits for a deadline sees it pass at once.
constexpr std::int64_t hour_in_microseconds = 3600000000;

}  // namespace

std::vector<std::int32_t> delays() { return state.delays; }
std::int64_t clock_microseconds() { return state.microseconds; }
std::vector<std::int64_t> sleeps() { return state.sleeps; }
void raise_break_at_poll(int nth) { state.break_at_poll = nth; }
void raise_break_during_delay(int nth) { state.break_after_delay = nth; }
void raise_break_during_sleep(int nth) { state.break_after_sleep = nth; }
int break_polls() { return state.polls; }
std::vector<AtPoll> poll_trace() { return state.poll_trace; }

}  // namespace platform_double

namespace dos {

using platform_double::Call;
using platform_double::fails;
using platform_double::state;

// Delay is not one of the calls a test can make fail, so it does not move the call numbers that
// fail_any_call counts.
void Delay(std::int32_t ticks) {
    if (state.dead) return;
    state.delays.push_back(ticks);
    state.microseconds += std::int64_t{ticks} * platform_double::microseconds_per_tick;
    // The pause is already in the list, so its size is this Delay's number counted from 1; 0 means
    // that no break is planned. The clock has moved by the whole pause, also when the break comes
    // here.
    if (state.break_after_delay != 0 && static_cast<int>(state.delays.size()) == state.break_after_delay) state.break_pending = true;
}

std::int32_t CheckSignal(std::int32_t mask) {
    if (state.dead) return 0;
    state.poll_trace.push_back({state.output.size(), state.delays.size(), state.calls_by_kind[Call::Read], state.calls_by_kind[Call::Open]});
    ++state.polls;
    if (state.break_at_poll != 0 && state.polls == state.break_at_poll) state.break_pending = true;
    // A poll whose mask leaves out Ctrl-C counts as a poll but leaves the break pending for a
    // later one.
    if ((mask & SIGBREAKF_CTRL_C) == 0 || !state.break_pending) return 0;
    state.break_pending = false;
    return SIGBREAKF_CTRL_C;
}

std::int64_t Microseconds() {
    // fails stands first so that each call is counted, and dead is read after it because the crash
    // may come at this very call. A failure scripted for a live process leaves the clock alone.
    if (fails(Call::Microseconds) && state.dead) state.microseconds += platform_double::hour_in_microseconds;
    return state.microseconds;
}

void Sleep(std::int64_t microseconds) {
    if (fails(Call::Sleep) || microseconds <= 0) return;
    state.sleeps.push_back(microseconds);
    bool broken = state.break_after_sleep != 0 && static_cast<int>(state.sleeps.size()) == state.break_after_sleep;
    // The list holds the full length while the clock moves by half: a broken sleep of 3000 is
    // listed as 3000 and moves the clock by 1500.
    state.microseconds += broken ? microseconds / 2 : microseconds;
    if (broken) state.break_pending = true;
}

}  // namespace dos
