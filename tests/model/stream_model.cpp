#include "tests/model/stream_model.h"

#include <algorithm>

namespace model {

Input read_through_platform(const std::string& file, std::int32_t read_size, int failing_read) {
    Input input;
    input.block = std::clamp(read_size, 1, buffer_bytes);
    const auto size = static_cast<std::int64_t>(file.size());
    // Reads 1 .. ceil(size / block) hand out bytes; the one after them finds the end.
    const std::int64_t read_at_end = (size + input.block - 1) / input.block + 1;
    if (failing_read > 0 && failing_read <= read_at_end) {
        input.bytes = file.substr(0, static_cast<std::size_t>(std::min<std::int64_t>(size, std::int64_t{failing_read - 1} * input.block)));
        input.ends_in_failure = true;
    } else {
        input.bytes = file;
    }
    return input;
}

Copy copy_lines(const Input& input, std::int32_t limit, bool zero_bytes_are_data) {
    Copy copy;
    if (limit <= 0) return copy;
    std::size_t at = 0;
    bool ran_out = false;
    for (;;) {
        std::string chunk;
        while (chunk.size() < static_cast<std::size_t>(chunk_bytes)) {
            if (at == input.bytes.size()) {
                ran_out = true;
                break;
            }
            chunk += input.bytes[at++];
            if (chunk.back() == '\n') break;
        }
        copy.written += zero_bytes_are_data ? chunk : chunk.substr(0, chunk.find('\0'));
        if (ran_out) break;
        if (++copy.count >= limit) break;
    }
    // A stream reads only when it needs a byte it does not hold, and running
    // out costs one read more: the one that met the end or failed.
    copy.reads = static_cast<int>((at + static_cast<std::size_t>(input.block) - 1) / static_cast<std::size_t>(input.block)) + (ran_out ? 1 : 0);
    copy.met_end = ran_out && !input.ends_in_failure;
    copy.met_failure = ran_out && input.ends_in_failure;
    return copy;
}

Output::Output(bool line_buffered, int failing_write) : line_buffered_(line_buffered), failing_write_(failing_write) {}

void Output::hand(const std::string& bytes) {
    for (char byte : bytes) {
        held_ += byte;
        if (held_.size() == static_cast<std::size_t>(buffer_bytes) || (line_buffered_ && byte == '\n')) write_out();
    }
}

void Output::flush() {
    if (!held_.empty()) write_out();
}

void Output::write_out() {
    // A stream whose write failed drops what it holds and asks the platform no more.
    if (!failed_ && ++writes_ == failing_write_) failed_ = true;
    if (!failed_) reached_ += held_;
    held_.clear();
}

}  // namespace model
