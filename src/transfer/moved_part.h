// Where the moved part of a source ends. The lines are counted as the line
// copier counts them (a line longer than a chunk counts once a chunk), but
// the part always ends at a line feed: a line that the count ends inside
// moves whole, and a last line without its line feed does not move at all,
// for it may be half written; it stays until its line feed comes.
#pragma once

#include <cstdint>

#include "platform/dos.h"

namespace transfer {

// The moved part of the window, the source's first bytes as far as they fit
// the staging buffer. The part never reaches past the window: a line that
// the count ends inside and that goes on past the window leaves the part at
// the line feed before it. 0 when the window holds no line feed at all.
std::int64_t moved_part_of(const char* window_bytes, std::int64_t window, std::int32_t lines);

// The moved part of the source: that of the window, or, for a first line
// longer than the whole window whose line feed comes further on, the window
// itself, so that such a line moves in pieces, one a transfer, and cannot
// hold back the queue for good. -1 when the source cannot be read.
std::int64_t moved_part_of_source(dos::FileHandle source, const char* window_bytes, std::int64_t window,
                                  std::int64_t source_length, std::int32_t lines);

}  // namespace transfer
