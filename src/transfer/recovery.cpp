#include "transfer/recovery.h"

#include <cstring>

#include "transfer/buffers.h"
#include "transfer/record.h"
#include "transfer/rewrite.h"

namespace transfer {
namespace {

// Before the commit the source is whole: it is at least as long as the plan
// says and begins with the moved bytes, which are left in the staging buffer.
// A source that does not was rewritten after a commit that the record no
// longer shows, so the record is not followed.
bool source_is_whole(const TransferState& state, const RecordPlan& plan) {
    char* moved = staging_buffer();
    dos::FileStatus now;
    return plan.moved_length <= staging_size && dos::ExamineFile(state.source, &now) &&
           now.size >= plan.source_length &&
           dos::ReadAt(state.source, moved, static_cast<std::int32_t>(plan.moved_length), 0) == plan.moved_length &&
           checksum_of(moved, plan.moved_length) == plan.moved_checksum;
}

// Whether the destination holds, behind its old length, a beginning of the
// moved bytes that the staging buffer holds.
bool holds_only_moved_bytes(const TransferState& state, const RecordPlan& plan, std::int64_t tail) {
    const char* moved = staging_buffer();
    dos::FileHandle reader = dos::Open(state.destination_name, dos::MODE_UPDATE);
    if (reader == dos::no_handle) return false;
    dos::FileStatus status;
    bool holds = dos::ExamineFile(reader, &status) && identity_of(status) == identity_of(state.destination_status);
    char* piece = piece_buffer();
    for (std::int64_t done = 0; holds && done < tail;) {
        auto want = static_cast<std::int32_t>(tail - done < piece_size ? tail - done : piece_size);
        holds = dos::ReadAt(reader, piece, want, plan.destination_length + done) == want &&
                std::memcmp(piece, moved + done, static_cast<std::size_t>(want)) == 0;
        done += want;
    }
    dos::Close(reader);
    return holds;
}

// Before the commit the source is whole; the destination may hold a
// beginning of the moved bytes, or all of them. Only a record of root or of
// the running user cuts it, and only the destination it names.
bool undo_destination(TransferState* state, const FoundRecord& found) {
    const RecordPlan& plan = found.plan;
    if (!source_is_whole(*state, plan)) return false;
    Identity destination = identity_of(state->destination_status);
    if (!found.may_cut_destination || destination.device != plan.destination.device ||
        destination.inode != plan.destination.inode ||
        destination.birth_seconds != plan.destination.birth_seconds ||
        destination.birth_nanoseconds != plan.destination.birth_nanoseconds)
        return true;
    dos::FileStatus now;
    if (!dos::ExamineFile(state->destination, &now)) return false;
    std::int64_t tail = now.size - plan.destination_length;
    if (tail <= 0 || tail > plan.moved_length || !holds_only_moved_bytes(*state, plan, tail)) return true;
    return dos::SetFileSize(state->destination, plan.destination_length) && dos::SyncFile(state->destination);
}

bool carry_out(TransferState* state, const FoundRecord& found) {
    bool cut = false;
    if (found.cutting)
        return look_for_cut(*state, found.cutting_phase, &cut) && (cut || finish_cut(state, found.cutting_phase));
    // Not cut yet, so the source is at least as long as it was when it was staged.
    if (found.committed)
        return size_of(state->source) >= found.plan.source_length &&
               rewrite_source(state, found.plan.source_length, found.plan.moved_length);
    return undo_destination(state, found);
}

}  // namespace

Step recover_earlier_run(TransferState* state) {
    state->directory = dos::OpenDirectoryOf(state->source_name);
    if (state->directory == dos::no_handle) return Step::failed;
    name_record(state);
    FoundRecord found = find_record(state);
    if (found.trust == Trust::no_record) return Step::on;
    if (found.trust == Trust::untrusted || !carry_out(state, found)) return Step::failed;
    remove_record(state, false);
    return Step::on;
}

}  // namespace transfer
