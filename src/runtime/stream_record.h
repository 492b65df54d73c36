// The inside of a stream, shared by the stream operations, the file calls
// on streams and the program end.
#pragma once

#include "platform/dos.h"
#include "runtime/stream.h"

namespace runtime {

struct Stream {
    dos::FileHandle handle = dos::no_handle;
    bool owns_handle = true;  // the standard handles stay open at the end
    bool for_writing = false;
    bool buffer_ready = false;
    bool line_buffered = false;
    bool end_of_file = false;
    bool error = false;
    std::int32_t next = 0;    // reading: the next byte to hand out
    std::int32_t filled = 0;  // bytes in the buffer
    Stream* next_open = nullptr;
    // Not cleared when a stream is set up: only bytes put into it are ever taken out.
    char buffer[stream_buffer_size];
};

// The program's own streams live in this many fixed records, so that no
// memory is asked of the platform: the listing holds one stream at a time,
// the transfer a few. With every record taken no further stream opens, as
// when memory runs out.
inline constexpr std::int32_t stream_record_count = 4;

// Standard output as the program finds it at its start.
inline constexpr Stream standard_output_at_start{
    .handle = dos::STANDARD_OUTPUT, .owns_handle = false, .for_writing = true, .buffer = {}};

// Flushes, closes and releases every stream still open, in the order opened.
void close_open_streams();

}  // namespace runtime
