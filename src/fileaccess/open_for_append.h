// Opens a named file so that everything written lands behind its content.
// A missing file is created first; a file the platform refuses for another
// reason is tried again, up to ten attempts half a second apart.
#pragma once

#include <cstdint>

#include "runtime/stream.h"

namespace vorlix {

inline constexpr std::int32_t append_attempts = 10;

// When created is given, it tells afterwards whether this call made the
// file, so that a caller can take back a file that only it brought about.
runtime::Stream* open_for_append(const char* name, bool* created = nullptr);

}  // namespace vorlix
