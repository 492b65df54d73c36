// Copies the lines at the start of one stream onto another, up to a limit.
#pragma once

#include <cstdint>

#include "runtime/stream.h"

namespace vorlix {

// A line buffer of 4090 bytes holds one chunk of at most 4089 bytes and its
// terminating zero byte; a longer line is read, and counted, in chunks.
inline constexpr std::int32_t line_buffer_size = 4090;

// Shown text ends at a zero byte; data that is moved keeps every byte.
enum class ZeroBytes { end_the_text, are_data };

// Answers the number of chunks counted: those that ended at a line feed or
// filled the buffer. A chunk cut short by the end of the input is written
// but not counted. Stops at the limit without reading further, and at a
// failed read; the input's error indicator tells the caller of the latter.
std::int32_t copy_lines(runtime::Stream* input, runtime::Stream* output, std::int32_t limit,
                        ZeroBytes zero_bytes = ZeroBytes::end_the_text);

}  // namespace vorlix
