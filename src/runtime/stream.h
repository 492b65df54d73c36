// The buffered stream: a platform file handle with a 1024-byte buffer that
// is set up at the first read or write, so that opening a stream reads
// nothing. A null Stream* means the file could not be opened. End of file and failure are kept apart: a read the platform
// answers with no bytes sets the first, a failed read or a write that is not
// taken whole sets the second, and once either is set no more input comes.
#pragma once

#include <cstdint>

namespace runtime {

struct Stream;

inline constexpr std::int32_t stream_buffer_size = 1024;

// Modes: "r" an existing file for reading; "w" created or emptied for
// writing; "wx" created for writing only when no such file exists; "a" an
// existing file for writing behind its content. When "a" cannot move to the
// end, the stream is still returned, with its error indicator set.
Stream* open_stream(const char* name, const char* mode);

// Writes out what the buffer holds, then closes. False when any output of
// the stream failed or the platform refused the close.
bool close_stream(Stream* stream);

// Takes bytes until a line feed has been taken, size - 1 bytes have been
// taken, or no more input comes; stores them with a terminating zero byte
// and answers how many were taken (0: the chunk is empty).
std::int32_t read_line(char* buffer, std::int32_t size, Stream* stream);

// Writes the bytes in front of the first zero byte, or count bytes as they
// are. False when the stream's error indicator is set afterwards.
bool write_string(Stream* stream, const char* text);
bool write_bytes(Stream* stream, const char* bytes, std::int32_t count);

// Hands the buffered output to the platform. Every flush polls the break.
bool flush_stream(Stream* stream);

// Whether a read would take at least one more byte. Fills the buffer when
// it is empty, so it may set either indicator, but takes no byte.
bool input_remains(Stream* stream);

bool at_end_of_file(const Stream* stream);
bool has_error(const Stream* stream);

// The standard output stream, which the runtime owns.
Stream* standard_output();

}  // namespace runtime
