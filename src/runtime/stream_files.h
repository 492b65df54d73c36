// Calls on the file beneath a stream, for moving lines from one file to
// another without losing or doubling any.
#pragma once

#include <cstdint>

#include "runtime/stream.h"

namespace runtime {

// Writes out the buffer and forces the file's contents to disk.
bool sync_stream(Stream* stream);

// Whether the two streams may be on one file, under whatever names: true
// also when the platform cannot tell.
bool may_be_same_file(const Stream* one, const Stream* other);

// Where the next byte written through an output stream lands; -1 when unknown.
std::int64_t output_position(const Stream* stream);

// Drops the output still buffered and cuts the file to length bytes; the
// stream is then only to be closed.
bool cut_back(Stream* stream, std::int64_t length);

// Gives the file beneath to the access rights of the file beneath from.
bool copy_protection(const Stream* from, Stream* to);

}  // namespace runtime
