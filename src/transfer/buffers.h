// The transfer's memory, fixed and taken once: no heap, so that no step can
// run out of memory half way.
#pragma once

#include <cstdint>

namespace transfer {

// Room for the staged lines: 1000 chunks of at most 4089 bytes.
inline constexpr std::int64_t staging_size = 1000 * 4089;
char* staging_buffer();

// Room for one piece of a file read in pieces.
inline constexpr std::int32_t piece_size = 1 << 20;
char* piece_buffer();

}  // namespace transfer
