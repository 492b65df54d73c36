#include "front/print.h"

#include <cstdarg>

#include "runtime/format.h"
#include "runtime/stream.h"

namespace vorlix {

std::int32_t print_text(const char* text) {
    runtime::Stream* output = runtime::standard_output();
    bool written = runtime::write_string(output, text);
    written = runtime::flush_stream(output) && written;
    std::int32_t length = 0;
    while (text[length] != '\0') ++length;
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
