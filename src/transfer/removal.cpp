#include "transfer/removal.h"

#include <initializer_list>

#include "transfer/buffers.h"
#include "transfer/complaints.h"
#include "transfer/locks.h"

namespace transfer {
namespace {

// A writer that opens the file for each line has it open for microseconds
// at a time, so the tries come often, and the patience is a small part of
// the transfer's own.
constexpr std::int64_t lease_patience_microseconds = 25000;
constexpr std::int64_t lease_pause_microseconds = 200;
// Whether someone waits for a lock (and so keeps the file open) is asked
// only every so many tries, so that the tries stay many: a look at the
// system's locks costs as much as several tries.
constexpr int tries_between_looks_at_locks = 8;
// Someone who opens the file for a line is done with it within a few milliseconds.
constexpr std::int64_t rescue_patience_microseconds = 50000;

bool lease(dos::FileHandle file, std::int64_t deadline) {
    std::int64_t until = dos::Microseconds() + lease_patience_microseconds;
    if (until > deadline) until = deadline;
    for (int tries = 1;; ++tries) {
        std::int32_t answer = dos::SetLease(file);
        if (answer == dos::LEASE_TAKEN) return true;
        if (answer == dos::LEASE_REFUSED || dos::Microseconds() >= until) return false;
        // One who waits for a lock holds the file open until after this run:
        // the lease cannot be had, nor is it needed against such a writer.
        if (tries % tries_between_looks_at_locks == tries_between_looks_at_locks / 2 && dos::LockAwaited(file)) return false;
        // A break that ends the pause is left for the transfer's own look at it.
        dos::Sleep(lease_pause_microseconds);
    }
}

// A file that holds bytes is not removed: it is leased only to be rewritten.
bool lease_if_empty(dos::FileHandle file, std::int64_t deadline) {
    dos::FileStatus status;
    return dos::ExamineFile(file, &status) && status.size == 0 && lease(file, deadline);
}

enum class Removal { kept, removed, raced };

// An open by someone else breaks the lease; the name, in the directory the
// walk found, must still be the file. With force_directory the directory's
// earlier changes are forced first.
Removal remove_if_empty(dos::FileHandle file, dos::FileHandle directory, const char* leaf, bool leased,
                        bool force_directory) {
    dos::FileStatus held;
    dos::FileStatus named;
    if (!leased || !dos::ExamineFile(file, &held) || held.size != 0 || !dos::ExamineIn(directory, leaf, &named) ||
        !(identity_of(named) == identity_of(held)) || (force_directory && !dos::SyncFile(directory)) ||
        !dos::HoldsWriteLease(file) || !dos::DeleteIn(directory, leaf))
        return Removal::kept;
    // Someone whose open found the name before it went, and waits on the
    // lease now, counts as having the file open: the lease cannot be had
    // again, nor held on, once that open broke it.
    return dos::HoldsWriteLease(file) && dos::SetLease(file) == dos::LEASE_TAKEN ? Removal::removed : Removal::raced;
}

// Whoever raced the removal of the emptied source writes into the removed
// file, which nobody will read again: once they are done, whole lines of it
// go to the end of the destination, where the next transfer would have put
// them. They are nowhere else, so none is doubled. False when something
// stays lost: someone still holds the file, or wrote a part of a line.
bool keep_what_raced_the_removal(TransferState* state) {
    // The lease let go, those waiting on it get in; had again, nobody holds the file.
    dos::ReleaseLease(state->source);
    std::int64_t until = dos::Microseconds() + rescue_patience_microseconds;
    while (!(state->lease_held = dos::SetLease(state->source) == dos::LEASE_TAKEN) && dos::Microseconds() < until)
        dos::Sleep(lease_pause_microseconds);
    dos::FileStatus removed;
    dos::FileStatus destination;
    if (!state->lease_held || !dos::ExamineFile(state->source, &removed) ||
        !dos::ExamineFile(state->destination, &destination))
        return false;
    if (removed.size == 0) return true;
    if (removed.size > staging_size || destination.size + removed.size > dos::FileSizeLimit()) return false;
    char* bytes = staging_buffer();
    auto length = static_cast<std::int32_t>(removed.size);
    if (dos::ReadAt(state->source, bytes, length, 0) != length) return false;
    std::int32_t whole = length;
    while (whole > 0 && bytes[whole - 1] != '\n') --whole;
    // The space is had first, so that the append goes in whole or not at all.
    return whole == 0 || (dos::ReserveSpace(state->destination, destination.size, whole) &&
                          dos::WriteOnce(state->destination, bytes, whole) == whole && dos::SyncFile(state->destination) &&
                          whole == length);
}

}  // namespace

void take_lease(TransferState* state, bool rewriting) {
    state->lease_held = rewriting ? lease(state->source, state->deadline) : lease_if_empty(state->source, state->deadline);
}

void remove_empty_source(TransferState* state, bool directory_forced) {
    bool may_be_removed = state->lease_held && !state->on_shared_file_system;
    if (remove_if_empty(state->source, state->directory, state->source_leaf, may_be_removed, !directory_forced) ==
            Removal::raced &&
        !keep_what_raced_the_removal(state))
        complain(Complaint::removed_while_open, state->source_name);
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
