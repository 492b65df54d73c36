// Formatted output onto a stream: "%s" inserts a zero-terminated byte string
// unchanged, "%d" a signed decimal integer, "%%" a percent sign; any other
// "%" is written as it stands. Nothing here depends on a locale.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "runtime/stream.h"

namespace runtime {

// Answers the number of bytes formatted, or -1 when the stream refused them.
std::int32_t format_onto(Stream* stream, const char* format, std::va_list arguments);

}  // namespace runtime
