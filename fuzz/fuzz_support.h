// What the fuzz targets share: reading a scenario out of the fuzzer's bytes,
// and a broken rule turned into a crash, so that libFuzzer keeps the input.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzz {

inline void require(bool holds, const char* rule) {
    if (holds) return;
    std::fprintf(stderr, "rule broken: %s\n", rule);
    std::abort();
}

// File contents: pieces of arbitrary bytes and long runs of one byte, so
// that chunks of 4089 bytes and more than a thousand lines are cheap to make.
inline std::string fuzzed_bytes(FuzzedDataProvider& data, std::size_t most) {
    std::string bytes;
    while (bytes.size() < most && data.remaining_bytes() > 0) {
        switch (data.ConsumeIntegralInRange(0, 3)) {
        case 0: {
            char byte = data.ConsumeIntegral<char>();
            bytes.append(data.ConsumeIntegralInRange<std::size_t>(4080, 4100), byte);
            break;
        }
        case 1: {
            char byte = data.ConsumeIntegral<char>();
            bytes.append(data.ConsumeIntegralInRange<std::size_t>(0, 3000), byte);
            break;
        }
        default: bytes += data.ConsumeRandomLengthString(80); break;
        }
    }
    return bytes.substr(0, most);
}

// A limit: mostly small, sometimes any value at all.
inline std::int32_t fuzzed_limit(FuzzedDataProvider& data) {
    switch (data.ConsumeIntegralInRange(0, 3)) {
    case 0: return data.ConsumeIntegral<std::int32_t>();
    case 1: return data.ConsumeIntegralInRange<std::int32_t>(-2, 1100);
    default: return data.ConsumeIntegralInRange<std::int32_t>(-1, 12);
    }
}

}  // namespace fuzz
