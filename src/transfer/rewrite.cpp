#include "transfer/rewrite.h"

#include <cstring>

#include "transfer/after_commit.h"
#include "transfer/buffers.h"

namespace transfer {
namespace {

// How often one run saves what arrived in the record and marks the cut
// anew, because it does not fit in front of the marker.
constexpr int savings_of_arrivals = 32;
// How often the cut looks for arrivals and copies them down before it ends
// on its last forced write, however many arrive.
constexpr int looks_for_arrivals = 16;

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
// bytes, a line lost rather than one split. Bytes before lowest are kept as
// they are. Answers where the kept bytes end, or -1 when they cannot be read.
std::int64_t end_of_whole_lines(dos::FileHandle file, std::int64_t lowest, std::int64_t end) {
    char* piece = piece_buffer();
    // The last line feed is near the end as a rule: a small piece first.
    std::int64_t piece_length = 4096;
    while (end > lowest) {
        std::int64_t from = end - lowest > piece_length ? end - piece_length : lowest;
        piece_length = piece_size;
        auto want = static_cast<std::int32_t>(end - from);
        if (!with_retries([&] { return dos::ReadAt(file, piece, want, from) == want; })) return -1;
        for (std::int32_t at = want; at > 0; --at)
            if (piece[at - 1] == '\n') return from + at;
        end = from;
    }
    return lowest;
}

// Puts the rest and the arrived bytes from the record at the source's front,
// from front_written on, and the marker at the end of the part to be cut off,
// forces both, then the cutting slot that names the marker. Neither write
// reaches past the length before the cut. The copy comes from the record, which it
// never changes, so it is made again with each try of its forced write. Only
// the first try of a run whose rest stands untouched in SOURCE moves it down
// within SOURCE instead, front to back: that read is of pages in memory, where
// the record's copy may be a clone on disk. A try cut short has moved part of
// it over itself, so every later one takes the record's.
bool write_front_and_marker(TransferState* state, const RecordPlan& plan, CutGeneration* generation,
                            std::int64_t* front_written) {
    std::int64_t front = length_after_cut(plan, *generation);
    std::int64_t from = *front_written;
    std::int64_t before_cut = length_before_cut(plan, *generation);
    generation->marker_length = static_cast<std::uint64_t>(plan.moved_length < marker_size ? plan.moved_length : marker_size);
    auto marker_length = static_cast<std::int32_t>(generation->marker_length);
    auto front_and_marker = [&] {
        bool in_place = state->rest_in_place && from == 0 && generation->arrived_length == 0;
        state->rest_in_place = false;
        dos::FileHandle copy = in_place ? state->source : state->record;
        std::int64_t copy_at = in_place ? plan.moved_length : rest_copy_at(plan);
        return dos::CopyRange(copy, copy_at + from, state->source, from, front - from) == front - from &&
               dos::WriteAt(state->source, generation->marker, marker_length, before_cut - marker_length) == marker_length &&
               dos::SyncFile(state->source);
    };
    bool marked = with_retries([&] { return dos::RandomBytes(generation->marker, marker_length); }) &&
                  with_retries(front_and_marker) && with_retries([&] { return write_cutting(state, *generation); });
    if (marked) *front_written = front;
    return marked;
}

// Room in front of the marker for bytes that arrive behind the length before the cut.
std::int64_t room_before_marker(const RecordPlan& plan, const CutGeneration& cutting) {
    std::int64_t room = plan.moved_length - static_cast<std::int64_t>(cutting.marker_length);
    return room > 0 ? room : 0;
}

// Copies the arrived bytes from copied_down to arrived (counted from the length
// before the cut) down onto the cut and forces them. Their originals stay until the
// cut, so a forced write that fails is tried again with every copy made
// again: the failure may have dropped any of them.
bool copy_down_forced(const TransferState& state, const RecordPlan& plan, const CutGeneration& cutting,
                      std::int64_t copied_down, std::int64_t arrived) {
    std::int64_t before_cut = length_before_cut(plan, cutting);
    std::int64_t from = copied_down;
    return with_retries([&] {
        bool forced =
            move_down(state.source, before_cut + from, arrived - from, plan.moved_length) && dos::SyncFile(state.source);
        from = 0;
        return forced;
    });
}

// Where the copied-down bytes end in whole lines; bytes that writers that
// lock had finished when the run looked are kept whole, a last line without
// its line feed among them. -1 when they cannot be read.
std::int64_t end_of_copied_lines(const TransferState& state, const Run& run) {
    const RecordPlan& plan = run.plan;
    std::int64_t rest_length = plan.source_length - plan.moved_length;
    std::int64_t finished_after_cut = state.finished_source_length - plan.moved_length;
    std::int64_t copied_end = length_after_cut(plan, run.generation) + run.copied_down;
    std::int64_t lowest = finished_after_cut < copied_end ? finished_after_cut : copied_end;
    return end_of_whole_lines(state.source, lowest > rest_length ? lowest : rest_length, copied_end);
}

// The rewrite's first look at SOURCE in this run, from where the record
// shows it: SOURCE's size, or -1. A record found as the run began: whatever
// writers that lock appended since the crash is finished. So is all that
// SOURCE holds under the lease, which no one else may hold SOURCE open
// beside: a writer without a lock that opened it for a line has closed it
// again, its last part of a line written whole.
std::int64_t begin_rewrite(TransferState* state, Run* run) {
    std::int64_t size = size_of(state->source);
    if (size < 0) return -1;
    if (state->finished_source_length < 0 || (state->lease_held && size > state->finished_source_length))
        state->finished_source_length = size;
    run->rewriting = true;
    run->front_written = 0;
    run->copied_down = 0;
    run->looks = 0;
    run->savings = 0;
    return size;
}

// The chase of what writers without a lock append meanwhile, then the cut.
// Bytes that arrive behind the length before the cut are copied down onto
// the cut, as far as they fit without reaching the marker, which tells the
// next transfer that this cut was not made yet; more are saved in the
// record as a new generation (saved), and the cut marked anew behind them,
// within a bound. Their originals stay until the cut, so that a run that
// dies leaves them to the next one. The copies are forced before the cut,
// which must not reach the disk without them, and before the look that the
// cut follows at once, with nothing between them that reads or waits for
// the disk: so only what a writer appends after that look is lost, and,
// when the chase ends on its bound, what it appended during the last forced
// write.
Phase chase_then_cut(TransferState* state, Run* run) {
    const RecordPlan& plan = run->plan;
    std::int64_t end = end_of_copied_lines(*state, *run);
    for (; end >= 0; ++run->looks) {
        std::int64_t size = size_of(state->source);
        if (size < 0) return Phase::rewrite_failed;
        std::int64_t before_cut = length_before_cut(plan, run->generation);
        std::int64_t arrived = size > before_cut ? size - before_cut : 0;
        if (arrived <= run->copied_down || run->looks == looks_for_arrivals) break;
        if (arrived <= room_before_marker(plan, run->generation)) {
            if (!copy_down_forced(*state, plan, run->generation, run->copied_down, arrived)) return Phase::rewrite_failed;
            run->copied_down = arrived;
        } else if (run->savings < savings_of_arrivals) {
            ++run->savings;
            // The arrived bytes are forced in SOURCE before the record names
            // them: a power cut must not leave SOURCE shorter than the saved
            // slot says, which recovery would take for another file's.
            if (!dos::SyncFile(state->source) ||
                !with_retries([&] { return save_arrivals(state, plan, &run->generation, size); }))
                return Phase::rewrite_failed;
            ++run->looks;
            run->copied_down = 0;
            return Phase::saved;
        } else {
            break;
        }
        end = end_of_copied_lines(*state, *run);
    }
    bool cut = end >= 0 && with_retries([&] { return dos::SetFileSize(state->source, end) && dos::SyncFile(state->source); });
    return cut ? Phase::done : Phase::rewrite_failed;
}

}  // namespace

bool look_for_cut(const TransferState& state, const RecordPlan& plan, const CutGeneration& cutting, bool* cut) {
    std::int64_t before_cut = length_before_cut(plan, cutting);
    std::int64_t size = size_of(state.source);
    if (size < 0) return false;
    // Shorter than the marker's end: the cut was made (writers may have grown it since).
    *cut = size < before_cut;
    if (*cut) return true;
    auto marker_length = static_cast<std::int32_t>(cutting.marker_length);
    unsigned char found[marker_size];
    if (!with_retries(
            [&] { return dos::ReadAt(state.source, found, marker_length, before_cut - marker_length) == marker_length; }))
        return false;
    *cut = std::memcmp(found, cutting.marker, cutting.marker_length) != 0;
    return true;
}

std::int64_t size_of(dos::FileHandle file) {
    dos::FileStatus status;
    return with_retries([&] { return dos::ExamineFile(file, &status); }) ? status.size : -1;
}

Phase mark_cut(TransferState* state, Run* run) {
    if (!run->rewriting) {
        std::int64_t size = begin_rewrite(state, run);
        if (size < 0) return Phase::rewrite_failed;
        // Before a cut is marked writers can only have made the source
        // longer; a shorter one was cut by someone else, and is left alone.
        if (size < length_before_cut(run->plan, run->generation)) return Phase::done;
    }
    return write_front_and_marker(state, run->plan, &run->generation, &run->front_written) ? Phase::cutting
                                                                                           : Phase::rewrite_failed;
}

Phase cut_source(TransferState* state, Run* run) {
    if (!run->rewriting) {
        if (begin_rewrite(state, run) < 0) return Phase::rewrite_failed;
        // A cut that was made is forced, once: the run may have died before it was.
        bool cut = false;
        if (!look_for_cut(*state, run->plan, run->generation, &cut)) return Phase::rewrite_failed;
        if (cut) return dos::SyncFile(state->source) ? Phase::done : Phase::rewrite_failed;
        run->front_written = length_after_cut(run->plan, run->generation);
    }
    // What arrived behind the length before the cut since, a writer's line
    // after a crash among it, is chased by the cut.
    return chase_then_cut(state, run);
}

}  // namespace transfer
