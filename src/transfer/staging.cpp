#include "transfer/staging.h"

#include "fileaccess/measure_lines.h"
#include "transfer/after_commit.h"
#include "transfer/buffers.h"

namespace transfer {
namespace {

// A write cut short leaves a part of the lines behind the destination's old
// content; it goes again, unless others have written behind it since.
// False when the lines stay.
bool take_back(const TransferState& state, std::int64_t landed_at, std::int64_t end) {
    dos::FileStatus now;
    if (!dos::ExamineFile(state.destination, &now) || now.size != end || !dos::SetFileSize(state.destination, landed_at))
        return false;
    dos::SyncFile(state.destination);
    return true;
}

// A write past the file-size limit fails even inside a longer file, so each
// write the transfer will make, up to the marker at the end of the source,
// must fit before the destination is written: otherwise nothing is moved.
bool within_size_limit(const RecordPlan& plan) {
    std::int64_t limit = dos::FileSizeLimit();
    return plan.destination_length + plan.moved_length <= limit && record_length(plan) <= limit &&
           plan.source_length <= limit;
}

}  // namespace

Step stage_lines(TransferState* state, Staged* staged) {
    dos::FileStatus source;
    if (!dos::ExamineFile(state->source, &source) || !dos::ExamineFile(state->destination, &state->destination_status))
        return Step::failed;
    std::int64_t window = source.size < staging_size ? source.size : staging_size;
    RecordPlan& plan = staged->plan;
    plan.source = field_of(identity_of(state->source_status));
    plan.destination = field_of(identity_of(state->destination_status));
    plan.destination_length = state->destination_status.size;
    plan.source_length = source.size;
    if (window == 0) return Step::on;
    char* bytes = staging_buffer();
    staged->bytes = bytes;
    if (dos::ReadAt(state->source, bytes, static_cast<std::int32_t>(window), 0) != window) return Step::failed;
    plan.moved_length = vorlix::measure_lines(staged->bytes, window, moved_lines);
    plan.moved_checksum = checksum_of(staged->bytes, plan.moved_length);
    return within_size_limit(plan) ? Step::on : Step::failed;
}

bool append_lines(TransferState* state, const Staged& staged) {
    std::int64_t length = staged.plan.moved_length;
    if (!dos::ReserveSpace(state->destination, staged.plan.destination_length, length)) return false;
    std::int64_t put = dos::WriteOnce(state->destination, staged.bytes, length);
    if (put <= 0) return false;
    // An append leaves the position at the end of what it wrote.
    std::int64_t end = dos::Seek(state->destination, 0, dos::OFFSET_CURRENT);
    dos::FileStatus now;
    if (end < 0 && dos::ExamineFile(state->destination, &now)) end = now.size;
    if (end < 0) return false;
    // The whole append is the commit: what follows it is tried again before it is given up.
    if (put == length && with_retries([&] { return dos::SyncFile(state->destination); }) &&
        with_retries([&] { return write_committed(state, end - length); }))
        return true;
    // Whole lines that cannot be taken back (others wrote behind them) stay
    // in the destination: the move goes on, so that they are not doubled.
    return !take_back(*state, end - put, end) && put == length;
}

}  // namespace transfer
