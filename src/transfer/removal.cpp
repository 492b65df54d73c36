#include "transfer/removal.h"

#include <cstring>
#include <initializer_list>

#include "transfer/after_commit.h"
#include "transfer/complaints.h"
#include "transfer/locks.h"
#include "transfer/record_format.h"

namespace transfer {
namespace {

// A writer that opens the file for each line has it open for microseconds
// at a time: the lease is tried often, and at once after someone closes it
// (the close is seen before the kernel counts the file as closed, so the
// try after it is but a pause away).
constexpr std::int64_t lease_pause_microseconds = 200;
// Holders that nobody among closes for this long keep the file open: no
// writer of a line holds it so long, even on a loaded machine, where one
// of several such writers closes it every few milliseconds. Against those
// who keep it open the lease cannot be had (see take_lease).
constexpr std::int64_t kept_open_microseconds = 25000;
// One who waits for a lock holds the file open until after this run and
// needs no lease to be kept out; he is taken for the only holder once
// nobody closed the file for this long beside him. A writer that held the
// lock while this run waited for it in line waits again, as a rule: he is
// taken for that waiter without the look at the system's locks, which
// waits for a grace period of the kernel's (tens of milliseconds under load).
constexpr std::int64_t beside_waiters_microseconds = 1000;
// Whether someone waits for a lock is asked only every so many tries, so
// that the tries stay many: a look at the system's locks costs as much as
// several tries.
constexpr int tries_between_looks_at_locks = 8;

enum class Leasing { taken, gone_without, given_up, broken };

// Tries until the lease is had, it is refused, those who hold the file
// keep it open (nobody closes it for a while), or the deadline or a break
// comes. The watch of closes tells the holders apart: writers of a line
// keep closing it, waiters for a lock and holders for good do not.
Leasing lease(dos::FileHandle file, std::int64_t deadline, bool lock_waited_for) {
    dos::FileHandle watch = dos::no_handle;
    bool watched = false;
    std::int64_t nobody_closed_since = dos::Microseconds();
    Leasing leasing = Leasing::given_up;
    int tries_to_next_look = 0;
    for (;; --tries_to_next_look) {
        std::int32_t answer = dos::SetLease(file);
        if (answer != dos::LEASE_BUSY) {
            leasing = answer == dos::LEASE_TAKEN ? Leasing::taken : Leasing::gone_without;
            break;
        }
        if (break_came()) {
            leasing = Leasing::broken;
            break;
        }
        std::int64_t now = dos::Microseconds();
        std::int64_t quiet = now - nobody_closed_since;
        if (now >= deadline) break;
        bool looks = quiet >= beside_waiters_microseconds && tries_to_next_look <= 0;
        if (looks) tries_to_next_look = tries_between_looks_at_locks;
        if (quiet >= kept_open_microseconds || (looks && (lock_waited_for || dos::LockAwaited(file)))) {
            leasing = Leasing::gone_without;
            break;
        }
        if (!watched) {
            watched = true;
            watch = dos::WatchCloses(file);
        }
        std::int64_t pause = deadline - now < lease_pause_microseconds ? deadline - now : lease_pause_microseconds;
        // Without a watch no close is seen: the holders count as keeping the file open once the while is over.
        bool closed = false;
        if (watch != dos::no_handle) {
            closed = dos::AwaitClose(watch, pause);
        } else {
            dos::Sleep(pause);
        }
        if (closed) {
            nobody_closed_since = dos::Microseconds();
            tries_to_next_look = 0;
        }
    }
    if (watch != dos::no_handle) {
        dos::Unwatch(watch);
        dos::Close(watch);
    }
    return leasing;
}

// A file that holds bytes is not removed: it is leased only to be rewritten.
bool lease_if_empty(dos::FileHandle file, std::int64_t deadline) {
    dos::FileStatus status;
    return dos::ExamineFile(file, &status) && status.size == 0 && lease(file, deadline, false) == Leasing::taken;
}

enum class Removal { not_removed, removed, raced };

// An open by someone else breaks the lease; the name, in the directory the
// walk found, must still be the file. With force_directory the directory's
// earlier changes are forced first, before the look: the look and the
// removal that follows come one right after the other, so that a file
// renamed onto the name while the directory is forced is not taken for this one.
bool may_go(dos::FileHandle file, dos::FileHandle directory, const char* leaf, bool leased, bool force_directory) {
    dos::FileStatus held;
    dos::FileStatus named;
    return leased && dos::ExamineFile(file, &held) && held.size == 0 && (!force_directory || dos::SyncFile(directory)) &&
           dos::ExamineIn(directory, leaf, &named) && identity_of(named) == identity_of(held) && dos::HoldsWriteLease(file);
}

// Someone whose open found the name before it went, and waits on the lease
// now, counts as having the file open: the lease cannot be had again, nor
// held on, once that open broke it.
bool nobody_came_in(dos::FileHandle file) { return dos::HoldsWriteLease(file) && dos::SetLease(file) == dos::LEASE_TAKEN; }

Removal remove_if_empty(dos::FileHandle file, dos::FileHandle directory, const char* leaf, bool leased,
                        bool force_directory) {
    if (!may_go(file, directory, leaf, leased, force_directory) || !dos::DeleteIn(directory, leaf))
        return Removal::not_removed;
    return nobody_came_in(file) ? Removal::removed : Removal::raced;
}

// Reads and writes the removed file only once nobody else holds it open,
// and only where its owner is SOURCE's or the running user: the name lies
// in a directory that others may write.
bool may_drain(const dos::FileStatus& status, const TransferState& state) {
    return status.kind == dos::FileKind::regular && status.links == 1 &&
           (status.owner == state.source_status.owner || status.owner == dos::UserId());
}

}  // namespace

Step take_lease(TransferState* state, bool rewriting) {
    if (!rewriting) {
        state->lease_held = lease_if_empty(state->source, state->deadline);
        return Step::on;
    }
    Leasing leasing = lease(state->source, state->deadline, state->source_lock_waited_for);
    state->lease_held = leasing == Leasing::taken;
    if (leasing == Leasing::broken) return Step::broken;
    // Writers of a line kept SOURCE open to the deadline: without the lease
    // the cut could drop what they append, so nothing is cut, nor written.
    if (leasing == Leasing::given_up) {
        complain(Complaint::busy, state->source_name);
        return Step::failed;
    }
    return Step::on;
}

void format_removed_name(const char* leaf, char (&name)[80]) {
    std::uint64_t sum = checksum_of(leaf, static_cast<std::int64_t>(std::strlen(leaf)));
    // By hand, not by snprintf: the C library's printf would be mapped by every listing.
    constexpr char prefix[] = ".vorlix-removed-";
    std::memcpy(name, prefix, sizeof prefix - 1);
    char* at = name + sizeof prefix - 1;
    put_hex(sum, 16, &at);
    *at = '\0';
}

void remove_empty_source(TransferState* state, bool directory_forced) {
    if (!state->lease_held || state->on_shared_file_system) return;
    // The removed file itself has no name that a writer opens.
    if (state->removed_source) {
        remove_if_empty(state->source, state->directory, state->source_leaf, true, !directory_forced);
        return;
    }
    char removed[80];
    format_removed_name(state->source_leaf, removed);
    if (!may_go(state->source, state->directory, state->source_leaf, true, !directory_forced) ||
        !dos::RenameIn(state->directory, state->source_leaf, removed))
        return;
    // An empty file left under the hidden name holds nothing: the next transfer of SOURCE removes it.
    if (nobody_came_in(state->source)) {
        with_retries([&] { return dos::DeleteIn(state->directory, removed); });
        return;
    }
    // What they write into it stays under the hidden name, drained into
    // DEST by later transfers of SOURCE once nobody holds it: they are let in.
    dos::ReleaseLease(state->source);
    state->lease_held = false;
}

bool open_removed_source(const TransferState& state, TransferState* removed) {
    if (state.on_shared_file_system) return false;
    char name[80];
    format_removed_name(state.source_leaf, name);
    dos::FileStatus named;
    if (!dos::ExamineIn(state.directory, name, &named) || !may_drain(named, state)) return false;
    dos::FileHandle file = dos::OpenIn(state.directory, name, dos::MODE_UPDATE);
    if (file == dos::no_handle) return false;
    dos::FileStatus opened;
    if (!dos::ExamineFile(file, &opened) || !(identity_of(opened) == identity_of(named)) || !may_drain(opened, state) ||
        dos::SetLease(file) != dos::LEASE_TAKEN) {
        dos::Close(file);
        return false;
    }
    *removed = state;
    removed->source = file;
    removed->source_status = opened;
    std::memcpy(removed->source_leaf, name, std::strlen(name) + 1);
    removed->lease_held = true;
    removed->source_lock_waited_for = false;
    removed->removed_source = true;
    removed->destination_created = false;
    removed->finished_source_length = -1;
    removed->record = dos::no_handle;
    removed->watch = dos::no_handle;
    return true;
}

void close_removed_source(TransferState* removed) {
    if (removed->lease_held) dos::ReleaseLease(removed->source);
    for (dos::FileHandle* file : {&removed->source, &removed->record}) {
        if (*file != dos::no_handle) dos::Close(*file);
        *file = dos::no_handle;
    }
}

void drop_part_of_a_line(TransferState* removed) {
    complain(Complaint::removed_while_open, removed->source_name);
    if (dos::HoldsWriteLease(removed->source)) dos::DeleteIn(removed->directory, removed->source_leaf);
}

void remove_empty_destination(TransferState* state) {
    if (state->destination == dos::no_handle || state->on_shared_file_system) return;
    bool leased = lease_if_empty(state->destination, state->deadline);
    // What a writer puts into a removed destination has nowhere else to go.
    if (remove_if_empty(state->destination, state->destination_directory, state->destination_leaf, leased, false) ==
        Removal::raced)
        complain(Complaint::removed_while_open, state->destination_name);
    if (leased) dos::ReleaseLease(state->destination);
}

void release_files(TransferState* state) {
    if (state->lease_held) dos::ReleaseLease(state->source);
    state->lease_held = false;
    close_files(state);
    for (dos::FileHandle* file : {&state->record, &state->directory, &state->watch}) {
        if (*file != dos::no_handle) dos::Close(*file);
        *file = dos::no_handle;
    }
}

}  // namespace transfer
