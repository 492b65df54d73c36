#include "transfer/staging.h"

#include <algorithm>

#include "transfer/after_commit.h"
#include "transfer/buffers.h"
#include "transfer/complaints.h"
#include "transfer/moved_part.h"

namespace transfer {
namespace {

// A write cut short or not forced leaves the lines behind the destination's
// old content; they are cut off again, unless others have written behind
// them since. The cut is forced once: a failure holds the record back.
bool take_back(const TransferState& state, std::int64_t landed_at, std::int64_t end) {
    dos::FileStatus now;
    return dos::ExamineFile(state.destination, &now) && now.size == end && dos::SetFileSize(state.destination, landed_at) &&
           dos::SyncFile(state.destination);
}

// A write past the file-size limit fails even inside a longer file, so each
// write the transfer will make, up to the marker at the end of the source,
// must fit before the destination is written: otherwise nothing is moved.
// Answers the name of the file that a write would take past it, or null.
const char* past_size_limit(const TransferState& state, const RecordPlan& plan) {
    std::int64_t limit = dos::FileSizeLimit();
    if (plan.destination_length + plan.moved_length > limit) return state.destination_name;
    return record_length(plan) <= limit && plan.source_length <= limit ? nullptr : state.source_name;
}

// DEST's last bytes before its old length, summed into the plan (record_format.h)
// through a handle of its own that reads: the transfer's own only appends.
// A DEST this run made holds none; one that cannot be read is summed over
// none, and recovery, which cannot read it either, tells nothing by it.
void sum_destination_end(const TransferState& state, RecordPlan* plan) {
    std::int64_t length = std::min(plan->destination_length, destination_end_looked);
    plan->destination_end_length = 0;
    plan->destination_end_checksum = checksum_of(nullptr, 0);
    if (length == 0) return;
    dos::FileHandle reader = dos::OpenIn(state.destination_directory, state.destination_leaf, dos::MODE_OLDFILE);
    if (reader == dos::no_handle) return;
    dos::FileStatus opened;
    std::uint64_t sum = 0;
    if (dos::ExamineFile(reader, &opened) && identity_of(opened) == identity_of(state.destination_status) &&
        checksum_of_file(reader, plan->destination_length - length, length, &sum)) {
        plan->destination_end_length = length;
        plan->destination_end_checksum = sum;
    }
    dos::Close(reader);
}

Step unreadable(const char* name) {
    complain(Complaint::read_failed, name, nullptr, dos::IoErr());
    return Step::failed;
}

}  // namespace

Step stage_lines(TransferState* state, Staged* staged) {
    dos::FileStatus source;
    if (!dos::ExamineFile(state->source, &source)) return unreadable(state->source_name);
    if (!dos::ExamineFile(state->destination, &state->destination_status)) return unreadable(state->destination_name);
    state->finished_source_length = source.size;
    std::int64_t window = source.size < staging_size ? source.size : staging_size;
    RecordPlan& plan = staged->plan;
    plan.source = field_of(identity_of(state->source_status));
    plan.destination = field_of(identity_of(state->destination_status));
    plan.destination_length = state->destination_status.size;
    plan.source_length = source.size;
    if (window == 0) return Step::on;
    char* bytes = staging_buffer();
    staged->bytes = bytes;
    if (dos::ReadAt(state->source, bytes, static_cast<std::int32_t>(window), 0) != window)
        return unreadable(state->source_name);
    plan.moved_length = moved_part_of_source(state->source, bytes, window, source.size, moved_lines);
    if (plan.moved_length < 0) return unreadable(state->source_name);
    plan.rest_skip = rest_skip_for(plan.moved_length);
    plan.moved_checksum = checksum_of(staged->bytes, plan.moved_length);
    sum_destination_end(*state, &plan);
    // Nothing to move is said once, also where the line is past the size limit.
    if (plan.moved_length == 0) {
        // In SOURCE the line's end may still come; in its removed file it never does (move_lines.cpp).
        if (!state->removed_source) complain(Complaint::unterminated_line, state->source_name);
        return Step::on;
    }
    const char* past = past_size_limit(*state, plan);
    if (past == nullptr) return Step::on;
    complain(Complaint::size_limit, past);
    return Step::failed;
}

Phase append_lines(TransferState* state, const Staged& staged) {
    std::int64_t length = staged.plan.moved_length;
    if (!dos::ReserveSpace(state->destination, staged.plan.destination_length, length)) return Phase::not_moved;
    std::int64_t put = dos::WriteOnce(state->destination, staged.bytes, length);
    if (put <= 0) return Phase::not_moved;
    // An append leaves the position at the end of what it wrote.
    std::int64_t end = dos::Seek(state->destination, 0, dos::OFFSET_CURRENT);
    dos::FileStatus now;
    if (end < 0 && dos::ExamineFile(state->destination, &now)) end = now.size;
    if (end < 0) return Phase::held_back;
    if (put == length && dos::SyncFile(state->destination)) {
        // Forced, the lines may be on disk in DEST whatever the commit's own
        // write answers (a failed fsync may still have reached the disk):
        // they are never taken back, and a commit that cannot be written
        // holds the record back, whose next run finds them there.
        // The commit is a write of its own, so it is written again with each try.
        return with_retries([&] { return write_committed(state, end - length); }) ? Phase::committed : Phase::held_back;
    }
    // Cut short or not forced: taken back where nothing stands behind them;
    // otherwise the record is held back, and the next run tells where they are.
    return take_back(*state, end - put, end) ? Phase::not_moved : Phase::held_back;
}

}  // namespace transfer
