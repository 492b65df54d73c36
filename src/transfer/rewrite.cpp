#include "transfer/rewrite.h"

#include <cstring>

#include "transfer/after_commit.h"
#include "transfer/buffers.h"

namespace transfer {
namespace {

// How often what arrived is saved in the record and the cut marked anew;
// what a writer without a lock appends after that is copied down in front of
// the marker, as far as it fits.
constexpr int savings_of_arrivals = 8;
// Writers that arrive while the source is cut are looked for again, up to this often.
constexpr int looks_for_arrivals = 64;

// Moves length bytes from offset from towards the front by distance, in
// blocks no longer than the distance, so that no block overwrites bytes
// still to be moved.
bool move_down(dos::FileHandle file, std::int64_t from, std::int64_t length, std::int64_t distance) {
    while (length > 0) {
        std::int64_t block = length < distance ? length : distance;
        // A block never overwrites its own bytes, so it can be copied again.
        if (!with_retries([&] { return dos::CopyRange(file, from, file, from - distance, block) == block; })) return false;
        from += block;
        length -= block;
    }
    return true;
}

// A writer's append becomes visible to others a page at a time, so a look
// may find only the first part of a line. Of the bytes that arrived, from
// the end of the rest on, only whole lines are kept: a part behind their
// last line feed counts as not yet written and is cut off with the moved
// bytes, a line lost rather than one split. Answers where the kept bytes
// end, or -1 when they cannot be read.
std::int64_t end_of_whole_lines(dos::FileHandle file, std::int64_t rest_length, std::int64_t end) {
    char* piece = piece_buffer();
    // The last line feed is near the end as a rule: a small piece first.
    std::int64_t piece_length = 4096;
    while (end > rest_length) {
        std::int64_t from = end - rest_length > piece_length ? end - piece_length : rest_length;
        piece_length = piece_size;
        auto want = static_cast<std::int32_t>(end - from);
        if (!with_retries([&] { return dos::ReadAt(file, piece, want, from) == want; })) return -1;
        for (std::int32_t at = want; at > 0; --at)
            if (piece[at - 1] == '\n') return from + at;
        end = from;
    }
    return rest_length;
}

// Whether the cut that the cutting phase describes was made: the source no
// longer holds its marker. False when the source cannot be looked at, which
// tells nothing.
bool look_for_cut(const TransferState& state, const RecordPlan& plan, const CutPhase& cutting, bool* cut) {
    std::int64_t looked = looked_length(plan, cutting);
    std::int64_t size = size_of(state.source);
    if (size < 0) return false;
    // Shorter than the marker's end: the cut was made (writers may have grown it since).
    *cut = size < looked;
    if (*cut) return true;
    auto marker_length = static_cast<std::int32_t>(cutting.marker_length);
    unsigned char found[marker_size];
    if (!with_retries(
            [&] { return dos::ReadAt(state.source, found, marker_length, looked - marker_length) == marker_length; }))
        return false;
    *cut = std::memcmp(found, cutting.marker, cutting.marker_length) != 0;
    return true;
}

// Puts the rest and the arrived bytes from the record at the source's front,
// from front_written on, and the marker at the end of the part to be cut off,
// forces both, then the cutting phase that names the marker. Neither write
// reaches past the looked length.
bool mark_cut(TransferState* state, const RecordPlan& plan, CutPhase* phase, std::int64_t* front_written) {
    std::int64_t front = front_length(plan, *phase);
    std::int64_t from = *front_written;
    std::int64_t looked = looked_length(plan, *phase);
    phase->marker_length = static_cast<std::uint64_t>(plan.moved_length < marker_size ? plan.moved_length : marker_size);
    auto marker_length = static_cast<std::int32_t>(phase->marker_length);
    // The copy comes from the record, which it never changes, so it can be made again.
    auto copy_front = [&] {
        return dos::CopyRange(state->record, record_rest_at + from, state->source, from, front - from) == front - from;
    };
    bool marked =
        with_retries(copy_front) && with_retries([&] { return dos::RandomBytes(phase->marker, marker_length); }) &&
        with_retries([&] {
            return dos::WriteAt(state->source, phase->marker, marker_length, looked - marker_length) == marker_length &&
                   dos::SyncFile(state->source);
        }) &&
        with_retries([&] { return write_cutting(state, *phase); });
    if (marked) *front_written = front;
    return marked;
}

// Room in front of the marker for bytes that arrive behind the looked length.
std::int64_t room_of(const RecordPlan& plan, const CutPhase& cutting) {
    return plan.moved_length - static_cast<std::int64_t>(cutting.marker_length);
}

// The cut of a forced cutting phase. Bytes that arrived behind the looked
// length are copied down onto the cut, as far as they fit without reaching
// the marker, which tells the next transfer that this cut was not made yet;
// their originals stay until the cut, so that a run that dies here leaves
// them to the next one. The copies are forced before the cut, which must not
// reach the disk without them, and before the last look, so that the cut
// follows that look at once. The source is looked at again after each copy,
// so that only what a writer without a lock appends after the last look is
// lost.
bool cut_source(TransferState* state, const RecordPlan& plan, const CutPhase& cutting) {
    std::int64_t rest_length = plan.source_length - plan.moved_length;
    std::int64_t cut_at = front_length(plan, cutting);
    std::int64_t looked = looked_length(plan, cutting);
    std::int64_t room = room_of(plan, cutting);
    std::int64_t kept = 0;
    std::int64_t end = -1;  // where the whole lines kept end, once found
    bool forced = true;     // the copies made so far
    auto force = [&] { return forced || (forced = with_retries([&] { return dos::SyncFile(state->source); })); };
    for (int look = 0; look < looks_for_arrivals; ++look) {
        std::int64_t size = size_of(state->source);
        if (size < 0) return false;
        std::int64_t arrived = size > looked ? size - looked : 0;
        std::int64_t keep = arrived < room ? arrived : room;
        if (keep > kept) {
            if (!move_down(state->source, looked + kept, keep - kept, plan.moved_length)) return false;
            kept = keep;
            end = -1;
            forced = false;
        } else if (end >= 0) {
            // Nothing arrived while the end was found: the cut follows this look at once.
            break;
        } else {
            if (!force()) return false;
            end = end_of_whole_lines(state->source, rest_length, cut_at + kept);
            if (end < 0) return false;
        }
    }
    if (end < 0) end = end_of_whole_lines(state->source, rest_length, cut_at + kept);
    return end >= 0 && force() &&
           with_retries([&] { return dos::SetFileSize(state->source, end) && dos::SyncFile(state->source); });
}

}  // namespace

std::int64_t size_of(dos::FileHandle file) {
    dos::FileStatus status;
    return with_retries([&] { return dos::ExamineFile(file, &status); }) ? status.size : -1;
}

bool finish_rewrite(TransferState* state, const RecordPlan& plan, CutStage stage, CutPhase phase) {
    std::int64_t front_written = 0;
    if (stage == CutStage::cutting) {
        // A cut that was made is forced again: the run may have died before it was.
        bool cut = false;
        if (!look_for_cut(*state, plan, phase, &cut)) return false;
        if (cut) return with_retries([&] { return dos::SyncFile(state->source); });
        front_written = front_length(plan, phase);
    } else {
        // Before a cut is marked writers can only have made the source
        // longer; a shorter one was cut by someone else, and is left alone.
        std::int64_t size = size_of(state->source);
        if (size < 0) return false;
        if (size < looked_length(plan, phase)) return true;
        if (!mark_cut(state, plan, &phase, &front_written)) return false;
    }
    // What arrived behind the looked length since, a writer's line after a
    // crash among it, is copied down by the cut where it fits in front of the
    // marker; more is saved in the record first, and the cut marked anew
    // behind it.
    for (int saving = 0; saving < savings_of_arrivals; ++saving) {
        std::int64_t size = size_of(state->source);
        if (size < 0) return false;
        if (size - looked_length(plan, phase) <= room_of(plan, phase)) break;
        if (!with_retries([&] { return save_arrivals(state, plan, &phase, size); }) ||
            !mark_cut(state, plan, &phase, &front_written))
            return false;
    }
    return cut_source(state, plan, phase);
}

}  // namespace transfer
