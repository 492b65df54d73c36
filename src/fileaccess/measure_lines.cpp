#include "fileaccess/measure_lines.h"

#include <cstring>

#include "fileaccess/copy_lines.h"

namespace vorlix {

std::int64_t measure_lines(const char* bytes, std::int64_t size, std::int32_t limit) {
    constexpr std::int64_t longest_chunk = line_buffer_size - 1;
    std::int64_t at = 0;
    for (std::int32_t count = 0; count < limit && at < size;) {
        std::int64_t room = size - at < longest_chunk ? size - at : longest_chunk;
        const void* line_feed = std::memchr(bytes + at, '\n', static_cast<std::size_t>(room));
        std::int64_t chunk = line_feed != nullptr ? static_cast<const char*>(line_feed) - (bytes + at) + 1 : room;
        at += chunk;
        // A chunk cut short by the end of the input is written but not counted; nothing follows it.
        if (line_feed == nullptr && chunk < longest_chunk) break;
        ++count;
    }
    return at;
}

}  // namespace vorlix
