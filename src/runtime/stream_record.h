// The inside of a stream, shared by the stream operations, the file calls
// on streams and the program end.
#pragma once

#include "platform/dos.h"
#include "runtime/stream.h"

namespace runtime {

struct Stream {
    dos::FileHandle handle = dos::no_handle;
    bool owns_handle = true;   // the standard handles stay open at the end
    bool for_writing = false;
    bool buffer_ready = false;
    bool line_buffered = false;
    bool end_of_file = false;
    bool error = false;
    std::int32_t next = 0;     // reading: the next byte to hand out
    std::int32_t filled = 0;   // bytes in the buffer
    Stream* next_open = nullptr;
    char buffer[stream_buffer_size] = {};
};

// Standard output as the program finds it at its start.
inline constexpr Stream standard_output_at_start{.handle = dos::STANDARD_OUTPUT, .owns_handle = false, .for_writing = true};

// Sets up the buffer and fills it from the platform.
bool read_first_buffer(Stream* stream);

// Flushes, closes and releases every stream still open, in the order opened.
void close_open_streams();

}  // namespace runtime
