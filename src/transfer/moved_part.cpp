/*
 * Turns a line count into a byte length that is cut at a line feed, first within the window in
 * memory. Only when that gives 0 and the source goes on past the window is the rest read, piece by
 * piece, for a line feed.
 */
#include "transfer/moved_part.h"

#include <cstring>

#include "fileaccess/measure_lines.h"
#include "transfer/buffers.h"

namespace transfer {
namespace {

// Whether the source holds a line feed from offset from on; -1 when it cannot be read.
int line_feed_from(dos::FileHandle source, std::int64_t from, std::int64_t source_length) {
    char* piece = piece_buffer();
    while (from < source_length) {
        auto want = static_cast<std::int32_t>(source_length - from < piece_size ? source_length - from : piece_size);
        // A short read is a failure too: a source that ends before source_length answers -1, not
        // 0.
        if (dos::ReadAt(source, piece, want, from) != want) return -1;
        if (std::memchr(piece, '\n', static_cast<std::size_t>(want)) != nullptr) return 1;
        from += want;
    }
    return 0;
}

}  // namespace

std::int64_t moved_part_of(const char* window_bytes, std::int64_t window, std::int32_t lines) {
    std::int64_t counted = vorlix::measure_lines(window_bytes, window, lines);
    if (counted == 0 || window_bytes[counted - 1] == '\n') return counted;
    const void* line_end = std::memchr(window_bytes + counted, '\n', static_cast<std::size_t>(window - counted));
    if (line_end != nullptr) return static_cast<const char*>(line_end) - window_bytes + 1;
    // With "ab\ncdefg" and a count ending at 6, no line feed follows, so the search steps back to
    // 3 and "cdefg" stays.
    for (std::int64_t at = counted; at > 0; --at)
        if (window_bytes[at - 1] == '\n') return at;
    return 0;
}

std::int64_t moved_part_of_source(dos::FileHandle source, const char* window_bytes, std::int64_t window,
                                  std::int64_t source_length, std::int32_t lines) {
    std::int64_t part = moved_part_of(window_bytes, window, lines);
    if (part > 0 || window == source_length) return part;
    // The search can start at the window's end, since a part of 0 means that the window holds no
    // line feed.
    int found = line_feed_from(source, window, source_length);
    return found < 0 ? -1 : found > 0 ? window : 0;
}

}  // namespace transfer
