/*
 * Sends text to the runtime's standard output stream and flushes it within the same call, so a
 * failed flush answers -1 even after a successful write.
 */
#include "front/print.h"

#include <cstdarg>
#include <cstring>

#include "runtime/format.h"
#include "runtime/stream.h"

namespace vorlix {

std::int32_t print_text(const char* text) {
    runtime::Stream* output = runtime::standard_output();
    const auto length = static_cast<std::int32_t>(std::strlen(text));
    bool written = runtime::write_bytes(output, text, length);
    // The flush stands first because && would skip it after a failed write.
    written = runtime::flush_stream(output) && written;
    return written ? length : -1;
}

std::int32_t print_formatted(const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    runtime::Stream* output = runtime::standard_output();
    std::int32_t result = runtime::format_onto(output, format, arguments);
    va_end(arguments);
    return runtime::flush_stream(output) ? result : -1;
}

}  // namespace vorlix
