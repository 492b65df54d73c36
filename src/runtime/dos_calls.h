// The platform calls the program makes directly, beside its streams.
#pragma once

#include <cstdint>

#include "runtime/stream.h"

namespace runtime {

inline constexpr std::int32_t ERROR_NO_RECORDED_REASON = 0;
inline constexpr std::int32_t ERROR_OBJECT_EXISTS = 203;
inline constexpr std::int32_t ERROR_OBJECT_NOT_FOUND = 205;

// Ticks of 1/50 second.
inline constexpr std::int32_t ticks_per_second = 50;

void Delay(std::int32_t ticks);
std::int32_t IoErr();
bool DeleteFile(const char* name);

}  // namespace runtime
