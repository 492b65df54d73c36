#include "transfer/locks.h"

#include <initializer_list>

#include "transfer/open_files.h"

namespace transfer {
namespace {

constexpr std::int64_t patience_microseconds = 5000000;
constexpr std::int32_t tick_milliseconds = 100;
// A file busy under another transfer's lease is free again within
// milliseconds, so the wait for it is the clock's shortest.
constexpr std::int32_t busy_wait_ticks = 1;

bool past(const Patience& patience) { return dos::Microseconds() >= patience.until; }

// A lock call blocks until the lock is granted; the ticker cuts it short
// every tick, so that the break and the deadline are looked at meanwhile.
Step wait_for_lock(dos::FileHandle file, std::int32_t kind, const Patience& patience, bool* granted) {
    for (;;) {
        std::int32_t answer = dos::LockFile(file, kind);
        if (answer != dos::LOCK_INTERRUPTED) {
            *granted = *granted || answer == dos::LOCK_GRANTED;
            return Step::on;
        }
        if (break_came()) return Step::broken;
        if (past(patience)) return Step::failed;
    }
}

// Both kinds, so that writers taking either kind wait; a file system that
// refuses one kind is served by the other, one that refuses both moves nothing.
Step lock_file(dos::FileHandle file, const Patience& patience) {
    bool granted = false;
    Step step = wait_for_lock(file, dos::FLOCK_LOCK, patience, &granted);
    if (step == Step::on) step = wait_for_lock(file, dos::RECORD_LOCK, patience, &granted);
    return step == Step::on && !granted ? Step::failed : step;
}

bool comes_first(const dos::FileStatus& one, const dos::FileStatus& other) {
    return one.device != other.device ? one.device < other.device : one.inode < other.inode;
}

// Two transfers that cross, A into B and B into A, take the locks in one order.
Step lock_both(TransferState* state, const Patience& patience) {
    bool source_first = comes_first(state->source_status, state->destination_status);
    dos::FileHandle first = source_first ? state->source : state->destination;
    dos::FileHandle second = source_first ? state->destination : state->source;
    if (!dos::StartTicker(tick_milliseconds)) return Step::failed;
    Step step = lock_file(first, patience);
    if (step == Step::on) step = lock_file(second, patience);
    dos::StopTicker();
    return step;
}

}  // namespace

Patience patience_from_now() { return {dos::Microseconds() + patience_microseconds}; }

Step wait_a_tick(const Patience& patience) {
    if (past(patience)) return Step::failed;
    dos::Delay(busy_wait_ticks);
    return break_came() ? Step::broken : Step::on;
}

void close_files(TransferState* state) {
    for (dos::FileHandle* file : {&state->source, &state->destination, &state->directory, &state->destination_directory}) {
        if (*file != dos::no_handle) dos::Close(*file);
        *file = dos::no_handle;
    }
}

Step open_and_lock(TransferState* state) {
    Step step = look_at_names(state);
    Patience patience = patience_from_now();
    if (step == Step::on) step = open_source(state, patience);
    // The ten attempts come once, before the deadline of the locks starts.
    if (step == Step::on) step = open_destination(state);
    patience = patience_from_now();
    while (step == Step::on) {
        // The same file under two names is found before anything is locked.
        if (identity_of(state->source_status) == identity_of(state->destination_status)) return Step::failed;
        step = lock_both(state, patience);
        // A name that another process moved meanwhile names another file now.
        if (step != Step::on || still_named(*state)) return step;
        close_files(state);
        step = open_source(state, patience);
        if (step == Step::on) step = open_destination(state);
    }
    return step;
}

}  // namespace transfer
