// The transfer's memory, fixed and taken once when the transfer starts: no
// heap, so that no step can run out of memory half way, and nothing mapped
// for a listing, which never needs it.
#pragma once

#include <cstdint>

namespace transfer {

// Room for the staged lines: 1000 chunks of at most 4089 bytes.
inline constexpr std::int64_t staging_size = 1000 * 4089;

// Room for one piece of a file read in pieces.
inline constexpr std::int32_t piece_size = 1 << 20;

// Takes both from the platform; false when there is no memory for them,
// and the transfer must not begin.
bool take_buffers();

char* staging_buffer();
char* piece_buffer();

}  // namespace transfer
