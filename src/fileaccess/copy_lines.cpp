#include "fileaccess/copy_lines.h"

namespace vorlix {

std::int32_t copy_lines(runtime::Stream* input, runtime::Stream* output, std::int32_t limit, ZeroBytes zero_bytes) {
    if (limit <= 0) return 0;
    char line[line_buffer_size];
    std::int32_t count = 0;
    for (;;) {
        std::int32_t taken = runtime::read_line(line, line_buffer_size, input);
        if (zero_bytes == ZeroBytes::are_data)
            runtime::write_bytes(output, line, taken);
        else
            runtime::write_string(output, line);
        // The chunk that met the end of the input is written but not counted.
        if (runtime::at_end_of_file(input) || runtime::has_error(input)) return count;
        ++count;
        // The copy stops at the limit so that an interactive input is not waited on.
        if (count >= limit) return count;
    }
}

}  // namespace vorlix
