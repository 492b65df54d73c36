// One attempt to open a named file, and half a second's pause before a
// failure is answered: the rule the openers for reading and creating share.
#pragma once

#include <cstdint>

#include "runtime/stream.h"

namespace vorlix {

inline constexpr std::int32_t failed_open_pause_ticks = 25;

runtime::Stream* open_once(const char* name, const char* mode);

}  // namespace vorlix
