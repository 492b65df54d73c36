#include "transfer/recovery.h"

#include <cstring>

#include "transfer/buffers.h"
#include "transfer/complaints.h"
#include "transfer/record.h"
#include "transfer/rewrite.h"

namespace transfer {
namespace {

// Before the commit the source is whole: at least as long as the plan says,
// and beginning with the moved bytes, which are left in the staging buffer.
// A source that does not was changed since (rewritten after a commit that
// the record no longer shows), and the record no longer fits it.
bool source_still_whole(const TransferState& state, const RecordPlan& plan) {
    return plan.moved_length <= staging_size && size_of(state.source) >= plan.source_length &&
           dos::ReadAt(state.source, staging_buffer(), static_cast<std::int32_t>(plan.moved_length), 0) ==
               plan.moved_length &&
           checksum_of(staging_buffer(), plan.moved_length) == plan.moved_checksum;
}

// Whether the destination holds, behind its old length, a beginning of the
// moved bytes, which the staging buffer holds now, length bytes long. A
// destination that cannot be read (one that may be written but not read)
// leaves *readable false.
bool holds_moved_bytes(const TransferState& state, const RecordPlan& plan, std::int64_t length, bool* readable) {
    dos::FileHandle reader = dos::OpenIn(state.destination_directory, state.destination_leaf, dos::MODE_OLDFILE);
    *readable = reader != dos::no_handle;
    if (reader == dos::no_handle) return false;
    dos::FileStatus status;
    bool holds = dos::ExamineFile(reader, &status) && identity_of(status) == identity_of(state.destination_status);
    const char* moved = staging_buffer();
    char* piece = piece_buffer();
    for (std::int64_t done = 0; holds && done < length;) {
        auto want = static_cast<std::int32_t>(length - done < piece_size ? length - done : piece_size);
        holds = dos::ReadAt(reader, piece, want, plan.destination_length + done) == want &&
                std::memcmp(piece, moved + done, static_cast<std::size_t>(want)) == 0;
        done += want;
    }
    dos::Close(reader);
    return holds;
}

// The moved bytes lie whole at the destination's old length, with others'
// bytes behind them: the append landed before the crash, so the run is
// finished as a committed one, not moved again.
bool finish_landed(TransferState* state, const RecordPlan& plan) {
    std::uint64_t rest_checksum = 0;
    return checksum_of_file(state->record, record_rest_at, plan.source_length - plan.moved_length, &rest_checksum) &&
           rest_checksum == plan.rest_checksum && write_committed(state, plan.destination_length) &&
           finish_rewrite(state, plan, CutStage::committed, CutPhase{});
}

// Before the commit the source is whole; the destination may hold a
// beginning of the moved bytes, or all of them. Only a record of root or of
// the running user cuts it, and only the destination it names.
bool undo_destination(TransferState* state, const FoundRecord& found) {
    const RecordPlan& plan = found.plan;
    if (!source_still_whole(*state, plan)) return false;
    if (!found.may_cut_destination || !names_file(plan.destination, identity_of(state->destination_status))) return true;
    dos::FileStatus now;
    if (!dos::ExamineFile(state->destination, &now)) return false;
    std::int64_t tail = now.size - plan.destination_length;
    if (tail <= 0) return true;
    bool readable = false;
    bool holds = holds_moved_bytes(*state, plan, tail < plan.moved_length ? tail : plan.moved_length, &readable);
    // Unread, the destination tells by its size alone: longer by just the
    // moved bytes, they landed; any other length may hold them or not, and
    // holds the source back rather than move the lines twice.
    if (!readable) return tail == plan.moved_length && finish_landed(state, plan);
    if (holds && tail > plan.moved_length) return finish_landed(state, plan);
    if (!holds || tail > plan.moved_length) return true;
    return dos::SetFileSize(state->destination, plan.destination_length) && dos::SyncFile(state->destination);
}

bool carry_out(TransferState* state, const FoundRecord& found) {
    if (found.committed) return finish_rewrite(state, found.plan, found.stage, found.cut);
    return undo_destination(state, found);
}

}  // namespace

bool finish_own_record(TransferState* state) {
    if (state->record != dos::no_handle) dos::Close(state->record);
    state->record = dos::no_handle;
    FoundRecord found = find_record(state);
    return found.trust == Trust::trusted && found.committed && carry_out(state, found);
}

namespace {

// A record of the layout whose names held the device number may be left by
// an earlier version; it cannot be read, and the source may be half
// rewritten under it, so it holds the source back until a person clears it.
bool record_of_earlier_layout(const TransferState& state, char (&name)[80]) {
    name_record_with_device(state, name);
    dos::FileHandle record = dos::OpenIn(state.directory, name, dos::MODE_OLDFILE);
    if (record != dos::no_handle) dos::Close(record);
    return record != dos::no_handle || dos::IoErr() != dos::ERROR_OBJECT_NOT_FOUND;
}

Step held_back(const TransferState& state, const char* record_name) {
    complain(Complaint::held_back, state.source_name, record_name);
    return Step::failed;
}

}  // namespace

Step recover_earlier_run(TransferState* state) {
    // The record lies beside one name of the source: a transfer through
    // another name would not find it.
    if (state->source_status.links > 1) {
        complain(Complaint::more_links, state->source_name);
        return Step::failed;
    }
    // The record lies in the directory that the walk of the source's name found.
    name_record(state);
    FoundRecord found = find_record(state);
    if (found.trust == Trust::no_record) {
        char earlier[80];
        return record_of_earlier_layout(*state, earlier) ? held_back(*state, earlier) : Step::on;
    }
    if (found.trust == Trust::untrusted || !carry_out(state, found)) return held_back(*state, state->record_name);
    remove_record(state, false);
    return Step::on;
}

}  // namespace transfer
