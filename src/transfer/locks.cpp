#include "transfer/locks.h"

#include <cstring>
#include <initializer_list>

#include "transfer/complaints.h"
#include "transfer/open_files.h"

namespace transfer {
namespace {

constexpr std::int64_t patience_microseconds = 5000000;
// A release the watch sees ends a wait at once, so the pauses matter only
// for one it cannot see: short enough that a waiter comes soon after it.
constexpr std::int64_t first_pause_microseconds = 1000;
constexpr std::int64_t longest_pause_microseconds = 4000;
// Without a watch (on a shared file system another machine's release is
// never seen, and every try goes to the server) the pauses grow further.
constexpr std::int64_t longest_unwatched_pause_microseconds = 16000;

// A writer that locks holds SOURCE for one append and its forced write.
constexpr std::int64_t source_patience_microseconds = 50000;

bool past(const Patience& patience) { return dos::Microseconds() >= patience.until; }

enum class Locking { granted, busy, refused };

// Both kinds, so that writers taking either kind wait; a file system that
// refuses one kind is served by the other, one that refuses both moves nothing.
Locking lock_file(dos::FileHandle file) {
    bool granted = false;
    for (std::int32_t kind : {dos::FLOCK_LOCK, dos::RECORD_LOCK}) {
        std::int32_t answer = dos::TryLock(file, kind);
        if (answer == dos::LOCK_BUSY) return Locking::busy;
        granted = granted || answer == dos::LOCK_GRANTED;
    }
    return granted ? Locking::granted : Locking::refused;
}

bool comes_first(const dos::FileStatus& one, const dos::FileStatus& other) {
    return one.device != other.device ? one.device < other.device : one.inode < other.inode;
}

// Two transfers that cross, A into B and B into A, take the locks in one
// order. Answers the name of the file that was busy or refused, if any.
const char* lock_both(TransferState* state, Locking* locking) {
    bool source_first = comes_first(state->source_status, state->destination_status);
    const dos::FileHandle files[] = {state->source, state->destination};
    const char* const names[] = {state->source_name, state->destination_name};
    for (int turn = 0; turn < 2; ++turn) {
        int which = source_first ? turn : 1 - turn;
        *locking = lock_file(files[which]);
        if (*locking != Locking::granted) return names[which];
    }
    return nullptr;
}

// Between half the pause and the whole of it, so that waiters who started
// together, or woke together, do not keep trying together.
std::int64_t jittered(std::int64_t pause) {
    std::uint32_t chance = 0;
    if (!dos::RandomBytes(&chance, sizeof chance)) return pause;
    return pause / 2 + static_cast<std::int64_t>(chance % static_cast<std::uint32_t>(pause / 2 + 1));
}

// What another machine wrote before the locks were granted may be missing
// from this machine's cache; the reads under the locks go to the file system.
Step look_past_the_cache(TransferState* state) {
    if (!state->on_shared_file_system || (dos::DropCachedPages(state->source) && dos::DropCachedPages(state->destination)))
        return Step::on;
    complain(Complaint::refused, state->source_name, nullptr, dos::IoErr());
    return Step::failed;
}

// A destination this run made and closed to wait is opened again when the
// wait ends the run, so that the run can take it back; only the very file it made.
void reopen_made_destination(TransferState* state) {
    if (!state->destination_created) return;
    dos::Place place;
    dos::FileHandle file = dos::OpenByWalk(state->destination_name, dos::MODE_APPENDONLY, 0, &place);
    if (file == dos::no_handle) return;
    dos::FileStatus now;
    if (dos::ExamineFile(file, &now) && identity_of(now) == identity_of(state->destination_status)) {
        state->destination = file;
        state->destination_directory = place.directory;
        std::memcpy(state->destination_leaf, place.leaf, sizeof place.leaf);
        return;
    }
    dos::Close(file);
    dos::Close(place.directory);
}

}  // namespace

Patience patience_from_now() {
    return {dos::Microseconds() + patience_microseconds, first_pause_microseconds, longest_pause_microseconds};
}

Step wait_before_trying_again(const TransferState& state, Patience* patience) {
    std::int64_t left = patience->until - dos::Microseconds();
    if (left <= 0) return Step::failed;
    patience->waited = true;
    // A wait in line before it made none: the pauses after it are watched too.
    if (!patience->watch_made) {
        patience->watch_made = true;
        patience->watch = dos::WatchReleases(state.source_name, state.destination_name);
        if (patience->watch == dos::no_handle) patience->longest_pause = longest_unwatched_pause_microseconds;
    }
    std::int64_t pause = jittered(patience->next_pause);
    if (pause > left) pause = left;
    bool released = false;
    if (patience->watch != dos::no_handle) {
        released = dos::AwaitRelease(patience->watch, pause);
    } else {
        dos::Sleep(pause);
    }
    // A release seen is tried at once; the pauses grow only while none is.
    if (!released)
        patience->next_pause =
            patience->next_pause * 2 < patience->longest_pause ? patience->next_pause * 2 : patience->longest_pause;
    return break_came() ? Step::broken : Step::on;
}

void close_files(TransferState* state) {
    for (dos::FileHandle* file : {&state->source, &state->destination, &state->directory, &state->destination_directory}) {
        if (*file != dos::no_handle) dos::Close(*file);
        *file = dos::no_handle;
    }
}

namespace {

// On a file system of this machine the first try waits in the kernel's
// queue for DEST's locks, holding nothing else open, so that transfers
// started together are served in turn and none is overtaken by one that
// came later. Answers busy at until or after a break.
Locking wait_in_line(dos::FileHandle file, std::int64_t until, Patience* patience) {
    bool granted = false;
    for (std::int32_t kind : {dos::FLOCK_LOCK, dos::RECORD_LOCK}) {
        std::int32_t answer = dos::TryLock(file, kind);
        if (answer == dos::LOCK_BUSY) {
            patience->waited = true;
            ++patience->waits_in_line;
            answer = dos::WaitForLock(file, kind, until);
        }
        if (answer == dos::LOCK_BUSY) return Locking::busy;
        granted = granted || answer == dos::LOCK_GRANTED;
    }
    return granted ? Locking::granted : Locking::refused;
}

enum class Try { locked, busy, moved, ended };

// One try at both files. Busy names the file that someone else holds, by a
// lock or a lease; moved, a name that another process moved meanwhile.
Try try_both(TransferState* state, Patience* patience, bool in_line, const char** busy, Step* ended) {
    bool in_use = false;
    // DEST first: its attempts may take seconds, during which an open
    // SOURCE would keep another transfer from its lease.
    *ended = open_destination(state, &in_use);
    *busy = state->destination_name;
    if (in_use) return Try::busy;
    if (*ended != Step::on) return Try::ended;
    bool destination_locked = false;
    if (in_line && dos::FileSystemOf(state->destination) == dos::FileSystemKind::local) {
        Locking locking = wait_in_line(state->destination, patience->until, patience);
        if (locking == Locking::busy) return Try::busy;
        if (locking == Locking::refused) {
            complain(Complaint::no_lock, state->destination_name);
            *ended = Step::failed;
            return Try::ended;
        }
        destination_locked = true;
    }
    *ended = open_source(state, patience->waited, &in_use);
    *busy = state->source_name;
    if (in_use) return Try::busy;
    // The same file under two names is found before anything is locked.
    if (*ended != Step::on || identity_of(state->source_status) == identity_of(state->destination_status)) {
        if (*ended == Step::on) *ended = Step::failed;
        return Try::ended;
    }
    // SOURCE is waited for in line only a moment, as a writer's hold lasts:
    // a transfer that holds it (of another DEST, or crossed) is let go of,
    // DEST with it, and then its lease is not kept from it for long.
    Locking locking = Locking::granted;
    if (destination_locked) {
        std::int64_t until = dos::Microseconds() + source_patience_microseconds;
        int waits = patience->waits_in_line;
        locking = wait_in_line(state->source, until < patience->until ? until : patience->until, patience);
        state->source_lock_waited_for = patience->waits_in_line > waits;
        *busy = state->source_name;
    } else {
        *busy = lock_both(state, &locking);
    }
    if (locking == Locking::refused) {
        complain(Complaint::no_lock, *busy);
        *ended = Step::failed;
        return Try::ended;
    }
    if (locking == Locking::busy) return Try::busy;
    // A name that moved is the one named if it keeps moving past the deadline.
    *busy = name_moved(*state);
    return *busy == nullptr ? Try::locked : Try::moved;
}

Step lock_files(TransferState* state, Patience* patience) {
    bool in_line = true;
    for (;;) {
        const char* busy = nullptr;
        Step step = Step::on;
        Try outcome = try_both(state, patience, in_line, &busy, &step);
        // After a wait in line, what still keeps the files is a writer or a
        // transfer that crossed this one: the watch and the pauses serve.
        in_line = false;
        if (outcome == Try::ended) return step;
        if (outcome == Try::locked) {
            // Let go of at once, the watch is closed at the end without waiting for the kernel.
            if (patience->watch != dos::no_handle) dos::Unwatch(patience->watch);
            return look_past_the_cache(state);
        }
        close_files(state);
        // A name moved is opened again at once, within the deadline.
        step = break_came()            ? Step::broken
               : outcome == Try::moved ? (past(*patience) ? Step::failed : Step::on)
                                       : wait_before_trying_again(*state, patience);
        if (step == Step::failed) complain(Complaint::busy, busy);
        if (step != Step::on) {
            reopen_made_destination(state);
            return step;
        }
    }
}

}  // namespace

Step open_and_lock(TransferState* state) {
    Step step = look_at_names(state);
    Patience patience = patience_from_now();
    state->deadline = patience.until;
    if (step == Step::on) step = lock_files(state, &patience);
    if (step != Step::on && patience.watch != dos::no_handle) dos::Unwatch(patience.watch);
    state->watch = patience.watch;
    return step;
}

}  // namespace transfer
