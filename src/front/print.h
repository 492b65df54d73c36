// The two print operations through which every message reaches standard
// output. Both flush standard output and add no line feed of their own. A
// name from the command line enters a message only as a "%s" argument.
#pragma once

#include <cstdint>

namespace vorlix {

// Writes the text unchanged; answers the bytes written, or -1.
std::int32_t print_text(const char* text);

// Formats "%s" and "%d" arguments into the format; answers the bytes, or -1.
std::int32_t print_formatted(const char* format, ...);

}  // namespace vorlix
