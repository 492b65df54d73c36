#include "transfer/destination_mark.h"

#include <algorithm>

#include "transfer/buffers.h"
#include "transfer/complaints.h"
#include "transfer/mark_format.h"

namespace transfer {
namespace {

// Whether DEST's bytes from the marked length to end are, piece by piece,
// those the mark sums, and its last bytes before that length those the run
// saw there. Read through a handle of its own, in runs of whole pieces.
bool tail_is_marked_beginning(dos::FileHandle reader, const MarkedAppend& append, const unsigned char* sums,
                              std::int64_t end) {
    std::uint64_t before = 0;
    if (append.end_length > 0 &&
        (!checksum_of_file(reader, append.destination_length - append.end_length, append.end_length, &before) ||
         before != append.end_checksum))
        return false;
    char* bytes = piece_buffer();
    std::int64_t at = append.destination_length;
    for (std::int32_t index = 0; at < end;) {
        std::int64_t run_end = std::min(end, (at / append.piece_length) * append.piece_length + piece_size);
        auto length = static_cast<std::int32_t>(run_end - at);
        if (dos::ReadAt(reader, bytes, length, at) != length) return false;
        for (std::int64_t from = at; from < run_end; ++index) {
            std::int64_t to = std::min(run_end, (from / append.piece_length + 1) * append.piece_length);
            if (piece_sum(bytes + (from - at), to - from) != sum_at(sums, index)) return false;
            from = to;
        }
        at = run_end;
    }
    return true;
}

// The mark found on DEST, as DEST stands: a beginning of the marked bytes
// and nothing else behind the marked length, ending where a write is torn.
bool marks_torn_append(const TransferState& state, const MarkedAppend& append, const unsigned char* sums) {
    // Where identities may not last, DEST is told by its bytes alone.
    if (!state.on_shared_file_system && !(append.destination == field_of(identity_of(state.destination_status))))
        return false;
    dos::FileStatus now;
    if (!dos::ExamineFile(state.destination, &now)) return false;
    std::int64_t tail = now.size - append.destination_length;
    if (tail <= 0 || tail >= append.moved_length || now.size % append.piece_length != 0) return false;
    dos::FileHandle reader = dos::OpenIn(state.destination_directory, state.destination_leaf, dos::MODE_OLDFILE);
    if (reader == dos::no_handle) return false;
    dos::FileStatus opened;
    bool same = dos::ExamineFile(reader, &opened) && identity_of(opened) == identity_of(state.destination_status) &&
                tail_is_marked_beginning(reader, append, sums, now.size);
    dos::Close(reader);
    return same;
}

}  // namespace

void mark_append(TransferState* state, const RecordPlan& plan, const char* moved) {
    MarkedAppend append{.destination = plan.destination,
                        .destination_length = plan.destination_length,
                        .moved_length = plan.moved_length,
                        .moved_checksum = plan.moved_checksum,
                        .end_length = plan.destination_end_length,
                        .end_checksum = plan.destination_end_checksum,
                        .piece_length = mark_piece_length(plan.destination_length, plan.moved_length),
                        .pieces = 0};
    append.pieces = mark_piece_count(append.destination_length, append.moved_length, append.piece_length);
    // An append within one sector is never torn.
    if (append.pieces < 2) return;
    unsigned char bytes[mark_room];
    std::int32_t length = format_mark(append, moved, bytes);
    if (dos::WriteMark(state->destination, bytes, length)) state->destination_marked = true;
}

bool clear_mark(TransferState* state) {
    if (!state->destination_marked) return true;
    if (!dos::RemoveMark(state->destination)) return false;
    state->destination_marked = false;
    return true;
}

Step cut_back_open_append(TransferState* state) {
    // A DEST this run made carries no one's mark.
    if (state->destination_created) return Step::on;
    unsigned char bytes[mark_room];
    std::int32_t length = dos::ReadMark(state->destination, bytes, mark_room);
    if (length == 0) return Step::on;
    // A mark that cannot be read, or is not whole, may still be removed before a commit.
    state->destination_marked = true;
    MarkedAppend append{};
    const unsigned char* sums = nullptr;
    if (length < 0 || !parse_mark(bytes, length, &append, &sums) || !marks_torn_append(*state, append, sums)) return Step::on;
    // Where DEST cannot be cut, nothing changed: SOURCE waits as before.
    if (!dos::SetFileSize(state->destination, append.destination_length)) return Step::on;
    clear_mark(state);
    if (dos::SyncFile(state->destination)) return Step::on;
    complain(Complaint::write_failed, state->destination_name, nullptr, dos::IoErr());
    return Step::failed;
}

}  // namespace transfer
