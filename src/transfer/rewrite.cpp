#include "transfer/rewrite.h"

#include <cstring>

#include "transfer/after_commit.h"
#include "transfer/buffers.h"

namespace transfer {
namespace {

// Writers that arrive while the source is rewritten are looked for again, up to this often.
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

}  // namespace

std::int64_t size_of(dos::FileHandle file) {
    dos::FileStatus status;
    return with_retries([&] { return dos::ExamineFile(file, &status); }) ? status.size : -1;
}

bool rewrite_source(TransferState* state, std::int64_t source_length, std::int64_t moved_length) {
    std::int64_t rest = source_length - moved_length;
    // The copy comes from the record, which it never changes, so it can be made again.
    if (!with_retries([&] { return dos::CopyRange(state->record, record_rest_at, state->source, 0, rest) == rest; }))
        return false;
    std::int64_t looked = source_length;
    for (int look = 0; look < looks_for_arrivals; ++look) {
        std::int64_t size = size_of(state->source);
        if (size < 0) return false;
        if (size <= looked) break;
        if (!move_down(state->source, looked, size - looked, moved_length)) return false;
        looked = size;
    }
    CuttingPhase cutting{};
    cutting.cut_at = looked - moved_length;
    cutting.looked_length = looked;
    cutting.marker_length = static_cast<std::uint64_t>(moved_length < marker_size ? moved_length : marker_size);
    auto marker_length = static_cast<std::int32_t>(cutting.marker_length);
    // The marker is on disk before the phase that names it.
    bool marked =
        with_retries([&] { return dos::RandomBytes(cutting.marker, marker_length); }) && with_retries([&] {
            return dos::WriteAt(state->source, cutting.marker, marker_length, looked - marker_length) == marker_length &&
                   dos::SyncFile(state->source);
        });
    return marked && with_retries([&] { return write_cutting(state, cutting); }) && finish_cut(state, cutting, rest);
}

bool look_for_cut(const TransferState& state, const CuttingPhase& cutting, bool* cut) {
    std::int64_t size = size_of(state.source);
    if (size < 0) return false;
    // Shorter than the marker's end: the cut was made (writers may have grown it since).
    *cut = size < cutting.looked_length;
    if (*cut) return true;
    auto marker_length = static_cast<std::int32_t>(cutting.marker_length);
    unsigned char found[marker_size];
    if (!with_retries([&] {
            return dos::ReadAt(state.source, found, marker_length, cutting.looked_length - marker_length) == marker_length;
        }))
        return false;
    *cut = std::memcmp(found, cutting.marker, cutting.marker_length) != 0;
    return true;
}

bool finish_cut(TransferState* state, const CuttingPhase& cutting, std::int64_t rest_length) {
    // Bytes that arrived after the last look move down onto the cut, as far
    // as they fit without reaching the marker, which tells the next transfer
    // that this cut was not made yet. The source is looked at again after
    // each copy, so that only what arrives after the last look is lost.
    std::int64_t moved_length = cutting.looked_length - cutting.cut_at;
    std::int64_t room = moved_length - static_cast<std::int64_t>(cutting.marker_length);
    std::int64_t kept = 0;
    std::int64_t end = -1;  // where the whole lines kept end, once found
    for (int look = 0; look < looks_for_arrivals; ++look) {
        std::int64_t size = size_of(state->source);
        if (size < 0) return false;
        std::int64_t arrived = size > cutting.looked_length ? size - cutting.looked_length : 0;
        std::int64_t keep = arrived < room ? arrived : room;
        if (keep > kept) {
            if (!move_down(state->source, cutting.looked_length + kept, keep - kept, moved_length)) return false;
            kept = keep;
            end = -1;
        } else if (end >= 0) {
            // Nothing arrived while the end was found: the cut follows this look at once.
            break;
        } else {
            end = end_of_whole_lines(state->source, rest_length, cutting.cut_at + kept);
            if (end < 0) return false;
        }
    }
    if (end < 0) end = end_of_whole_lines(state->source, rest_length, cutting.cut_at + kept);
    return end >= 0 && with_retries([&] { return dos::SetFileSize(state->source, end) && dos::SyncFile(state->source); });
}

}  // namespace transfer
