#include "transfer/open_files.h"

namespace transfer {
namespace {

constexpr std::int32_t no_recorded_reason = 0;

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

// A made file counts only once its name is on disk: a destination that a
// crash could take away again would lose the lines moved into it.
bool create_destination(const char* name) {
    dos::FileHandle made = dos::Open(name, dos::MODE_FRESHFILE);
    if (made == dos::no_handle) return false;
    dos::Close(made);
    dos::FileHandle directory = dos::OpenDirectoryOf(name);
    bool forced = directory != dos::no_handle && dos::SyncFile(directory);
    if (directory != dos::no_handle) dos::Close(directory);
    if (!forced) dos::DeleteFile(name);
    return forced;
}

Step pause_after_failure() {
    dos::Delay(failed_open_pause_ticks);
    return break_came() ? Step::broken : Step::failed;
}

}  // namespace

Identity identity_of(const dos::FileStatus& status) {
    return {status.device, status.inode, status.birth_seconds, status.birth_nanoseconds};
}

Step look_at_names(TransferState* state) {
    if (!dos::ExamineName(state->source_name, &state->source_status) ||
        state->source_status.kind != dos::FileKind::regular)
        return pause_after_failure();
    dos::FileStatus destination;
    if (!dos::ExamineName(state->destination_name, &destination)) return Step::on;
    bool same_file = identity_of(destination) == identity_of(state->source_status);
    return destination.kind == dos::FileKind::regular && !same_file ? Step::on : Step::failed;
}

Step open_source(TransferState* state, const Patience& patience) {
    for (;;) {
        state->source = open_regular(state->source_name, dos::MODE_UPDATE, &state->source_status);
        if (state->source != dos::no_handle) return Step::on;
        if (dos::IoErr() != dos::ERROR_OBJECT_IN_USE) return pause_after_failure();
        Step waited = wait_a_tick(patience);
        if (waited != Step::on) return waited;
    }
}

Step open_destination(TransferState* state) {
    bool made = false;
    for (std::int32_t attempt = 1; attempt <= destination_attempts; ++attempt) {
        state->destination = dos::Open(state->destination_name, dos::MODE_APPENDONLY);
        if (state->destination != dos::no_handle) {
            state->destination_created = made;
            if (is_regular_handle(state->destination, &state->destination_status)) return Step::on;
            dos::Close(state->destination);
            state->destination = dos::no_handle;
            return Step::failed;
        }
        // Platforms keep flags above the low byte; only the reason itself is compared.
        std::int32_t reason = dos::IoErr() & 0xFF;
        // No such device, or not a file after all: trying again would not change it.
        if (reason == dos::ERROR_DEVICE_NOT_MOUNTED || reason == dos::ERROR_OBJECT_WRONG_TYPE) return Step::failed;
        if (reason == dos::ERROR_OBJECT_NOT_FOUND) {
            // A failed creation pauses; a successful one costs no pause.
            made = create_destination(state->destination_name);
            if (!made) dos::Delay(failed_open_pause_ticks);
        } else {
            dos::Delay(failed_open_pause_ticks);
            if (reason == no_recorded_reason) return break_came() ? Step::broken : Step::failed;
        }
        if (break_came()) return Step::broken;
    }
    return Step::failed;
}

}  // namespace transfer
