#include "transfer/removal.h"

#include <initializer_list>

#include "transfer/complaints.h"
#include "transfer/locks.h"

namespace transfer {
namespace {

// A writer that opens the file for each line has it open for microseconds
// at a time, so the tries come often, and the patience is a small part of
// the transfer's own.
constexpr std::int64_t lease_patience_microseconds = 25000;
constexpr std::int64_t lease_pause_microseconds = 200;

bool lease(dos::FileHandle file, std::int64_t deadline) {
    std::int64_t until = dos::Microseconds() + lease_patience_microseconds;
    if (until > deadline) until = deadline;
    for (;;) {
        std::int32_t answer = dos::SetLease(file);
        if (answer == dos::LEASE_TAKEN) return true;
        if (answer == dos::LEASE_REFUSED || dos::Microseconds() >= until) return false;
        // A break that ends the pause is left for the transfer's own look at it.
        dos::Sleep(lease_pause_microseconds);
    }
}

// An open by someone else breaks the lease; the name, in the directory the
// walk found, must still be the file. name is the one the caller gave.
void remove_if_empty(dos::FileHandle file, dos::FileHandle directory, const char* leaf, const char* name, bool leased) {
    dos::FileStatus held;
    dos::FileStatus named;
    if (!leased || !dos::ExamineFile(file, &held) || held.size != 0 || !dos::ExamineIn(directory, leaf, &named) ||
        !(identity_of(named) == identity_of(held)) || !dos::HoldsWriteLease(file) || !dos::DeleteIn(directory, leaf))
        return;
    // Someone whose open found the name before it went, and waits on the
    // lease now, counts as having the file open: the lease cannot be had
    // again, nor held on, once that open broke it.
    if (!dos::HoldsWriteLease(file) || dos::SetLease(file) != dos::LEASE_TAKEN) complain(Complaint::removed_while_open, name);
}

}  // namespace

void take_lease(TransferState* state) { state->lease_held = lease(state->source, state->deadline); }

bool source_may_be_removed(const TransferState& state) { return state.lease_held && !state.on_shared_file_system; }

void remove_empty_source(TransferState* state) {
    remove_if_empty(state->source, state->directory, state->source_leaf, state->source_name, source_may_be_removed(*state));
}

void remove_empty_destination(TransferState* state) {
    if (state->destination == dos::no_handle || state->on_shared_file_system) return;
    bool leased = lease(state->destination, state->deadline);
    remove_if_empty(state->destination, state->destination_directory, state->destination_leaf, state->destination_name,
                    leased);
    if (leased) dos::ReleaseLease(state->destination);
}

void release_files(TransferState* state) {
    if (state->lease_held) dos::ReleaseLease(state->source);
    state->lease_held = false;
    close_files(state);
    for (dos::FileHandle* file : {&state->record, &state->directory}) {
        if (*file != dos::no_handle) dos::Close(*file);
        *file = dos::no_handle;
    }
}

}  // namespace transfer
