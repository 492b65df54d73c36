#include "transfer/removal.h"

#include <initializer_list>

#include "transfer/locks.h"

namespace transfer {
namespace {

constexpr std::int64_t lease_patience_microseconds = 1000;
constexpr int most_lease_attempts = 1000;

// Someone else who has the file open may close it in a moment; a
// millisecond, or as many attempts as fit in one, is all the patience.
bool lease(dos::FileHandle file) {
    std::int64_t until = dos::Microseconds() + lease_patience_microseconds;
    for (int attempt = 0; attempt < most_lease_attempts; ++attempt) {
        std::int32_t answer = dos::SetLease(file);
        if (answer == dos::LEASE_TAKEN) return true;
        if (answer == dos::LEASE_REFUSED || dos::Microseconds() >= until) return false;
    }
    return false;
}

// An open by someone else breaks the lease; the name, in the directory the
// walk found, must still be the file.
void remove_if_empty(dos::FileHandle file, dos::FileHandle directory, const char* name, bool leased) {
    dos::FileStatus held;
    dos::FileStatus named;
    if (!leased || !dos::ExamineFile(file, &held) || held.size != 0 || !dos::ExamineIn(directory, name, &named) ||
        !(identity_of(named) == identity_of(held)) || !dos::HoldsWriteLease(file))
        return;
    dos::DeleteIn(directory, name);
}

}  // namespace

void take_lease(TransferState* state) { state->lease_held = lease(state->source); }

void remove_empty_source(TransferState* state) {
    remove_if_empty(state->source, state->directory, state->source_leaf, state->lease_held);
}

void remove_empty_destination(TransferState* state) {
    if (state->destination == dos::no_handle) return;
    bool leased = lease(state->destination);
    remove_if_empty(state->destination, state->destination_directory, state->destination_leaf, leased);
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
