// Reading, writing and flushing through a stream's buffer.
#include <algorithm>
#include <cstring>

#include "runtime/stream_record.h"
#include "runtime/user_break.h"

namespace runtime {
namespace {

constinit Stream standard_output_record = standard_output_at_start;

// The buffer is set up at the first read or write; an output stream on a
// terminal then goes out a line at a time.
void set_up_buffer(Stream* stream) {
    if (stream->buffer_ready) return;
    poll_break();
    stream->buffer_ready = true;
    stream->line_buffered = stream->for_writing && dos::IsInteractive(stream->handle);
}

bool fill_buffer(Stream* stream) {
    if (stream->end_of_file || stream->error) return false;
    poll_break();
    std::int32_t got = dos::Read(stream->handle, stream->buffer, stream_buffer_size);
    if (got > 0) {
        stream->next = 0;
        stream->filled = got;
        return true;
    }
    if (got == 0) {
        stream->end_of_file = true;
    } else {
        stream->error = true;
        // A break that cut the read short ends the program here.
        poll_break();
    }
    return false;
}

}  // namespace

Stream* standard_output() { return &standard_output_record; }

std::int32_t read_line(char* buffer, std::int32_t size, Stream* stream) {
    std::int32_t taken = 0;
    if (size <= 0) return 0;
    if (!stream->for_writing) {
        set_up_buffer(stream);
        // What the buffer holds is taken a run at a time: up to the line feed or the room left.
        while (taken < size - 1) {
            if (stream->next == stream->filled && !fill_buffer(stream)) break;
            const char* from = stream->buffer + stream->next;
            std::int32_t run = std::min(stream->filled - stream->next, size - 1 - taken);
            const void* line_feed = std::memchr(from, '\n', static_cast<std::size_t>(run));
            if (line_feed != nullptr) run = static_cast<std::int32_t>(static_cast<const char*>(line_feed) - from) + 1;
            std::memcpy(buffer + taken, from, static_cast<std::size_t>(run));
            taken += run;
            stream->next += run;
            if (line_feed != nullptr) break;
        }
    }
    buffer[taken] = '\0';
    return taken;
}

bool write_bytes(Stream* stream, const char* bytes, std::int32_t count) {
    if (!stream->for_writing) return false;
    set_up_buffer(stream);
    // The bytes go in a run at a time: up to a full buffer, or up to a line
    // feed when the stream is line-buffered; each such end is a flush.
    while (count > 0) {
        std::int32_t run = std::min(count, stream_buffer_size - stream->filled);
        const void* line_feed = nullptr;
        if (stream->line_buffered) line_feed = std::memchr(bytes, '\n', static_cast<std::size_t>(run));
        if (line_feed != nullptr) run = static_cast<std::int32_t>(static_cast<const char*>(line_feed) - bytes) + 1;
        std::memcpy(stream->buffer + stream->filled, bytes, static_cast<std::size_t>(run));
        stream->filled += run;
        bytes += run;
        count -= run;
        if (stream->filled == stream_buffer_size || line_feed != nullptr) flush_stream(stream);
    }
    return !stream->error;
}

bool write_string(Stream* stream, const char* text) {
    return write_bytes(stream, text, static_cast<std::int32_t>(std::strlen(text)));
}

bool flush_stream(Stream* stream) {
    poll_break();
    if (!stream->for_writing) return true;
    std::int32_t pending = stream->filled;
    stream->filled = 0;
    // A stream in error takes no more output: what it held is dropped, not retried.
    if (pending > 0 && !stream->error && dos::Write(stream->handle, stream->buffer, pending) != pending) stream->error = true;
    return !stream->error;
}

bool input_remains(Stream* stream) {
    if (stream->for_writing) return false;
    set_up_buffer(stream);
    return stream->next < stream->filled || fill_buffer(stream);
}

bool at_end_of_file(const Stream* stream) { return stream->end_of_file; }

bool has_error(const Stream* stream) { return stream->error; }

}  // namespace runtime
