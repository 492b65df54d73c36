// The line copier's count, made over bytes already in memory: how many
// bytes the first lines of a file take, chunk by chunk as copy_lines reads
// them, so that a move of staged bytes counts exactly as a copy would.
#pragma once

#include <cstdint>

namespace vorlix {

// The length of the bytes that copy_lines would write from an input that
// holds these bytes, with this limit: up to the end of the limit-th counted
// chunk, or all of them when fewer chunks are counted. When the bytes are
// only the front of a longer input, size must be at least limit chunks.
std::int64_t measure_lines(const char* bytes, std::int64_t size, std::int32_t limit);

}  // namespace vorlix
