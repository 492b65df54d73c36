#include "transfer/open_files.h"

#include "fileaccess/open_for_append.h"
#include "fileaccess/open_once.h"
#include "transfer/complaints.h"

namespace transfer {
namespace {

bool is_regular_handle(dos::FileHandle file, dos::FileStatus* status) {
    return dos::ExamineFile(file, status) && status->kind == dos::FileKind::regular;
}

// Opens the name and keeps the handle only when it is a regular file.
dos::FileHandle open_regular(const char* name, std::int32_t mode, dos::FileStatus* status) {
    dos::FileHandle file = dos::Open(name, mode);
    if (file == dos::no_handle || is_regular_handle(file, status)) return file;
    dos::Close(file);
    return dos::no_handle;
}

Step pause_after_failure() {
    dos::Delay(vorlix::failed_open_pause_ticks);
    return break_came() ? Step::broken : Step::failed;
}

}  // namespace

Identity identity_of(const dos::FileStatus& status) {
    return {status.device, status.inode, status.birth_seconds, status.birth_nanoseconds};
}

Step look_at_names(TransferState* state) {
    if (!dos::ExamineName(state->source_name, &state->source_status) || state->source_status.kind != dos::FileKind::regular)
        return pause_after_failure();
    dos::FileStatus destination;
    if (!dos::ExamineName(state->destination_name, &destination)) return Step::on;
    bool same_file = identity_of(destination) == identity_of(state->source_status);
    return destination.kind == dos::FileKind::regular && !same_file ? Step::on : Step::failed;
}

Step open_source(TransferState* state, Patience* patience) {
    for (;;) {
        state->source = open_regular(state->source_name, dos::MODE_UPDATE, &state->source_status);
        if (state->source != dos::no_handle) return Step::on;
        if (dos::IoErr() != dos::ERROR_OBJECT_IN_USE) return pause_after_failure();
        Step waited = wait_before_trying_again(patience);
        if (waited == Step::failed) complain(Complaint::busy, state->source_name);
        if (waited != Step::on) return waited;
    }
}

Step open_destination(TransferState* state) {
    vorlix::Appending appending = vorlix::open_for_append(state->destination_name);
    state->destination = appending.file;
    // Made by an earlier try of this run, it is still this run's to take back.
    state->destination_created = state->destination_created || appending.created;
    if (appending.broken) return Step::broken;
    if (state->destination != dos::no_handle && is_regular_handle(state->destination, &state->destination_status))
        return Step::on;
    if (state->destination != dos::no_handle) dos::Close(state->destination);
    state->destination = dos::no_handle;
    return Step::failed;
}

}  // namespace transfer
