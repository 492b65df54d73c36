// Opens a named file for reading: one attempt, and half a second's pause
// before a failure is answered.
#pragma once

#include "runtime/stream.h"

namespace vorlix {

inline constexpr std::int32_t failed_open_pause_ticks = 25;

runtime::Stream* open_for_read(const char* name);

}  // namespace vorlix
