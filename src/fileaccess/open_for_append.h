// Opens a named file so that everything written lands behind its content,
// whatever others append meanwhile. A missing file is created first; a file
// the platform refuses for another reason is tried again, up to ten attempts
// half a second apart.
#pragma once

#include <cstdint>

#include "platform/dos.h"

namespace vorlix {

inline constexpr std::int32_t append_attempts = 10;

struct Appending {
    dos::FileHandle file = dos::no_handle;  // written only at its end, never blocking
    bool created = false;                   // made by this call, so that a caller can take it back
    bool broken = false;                    // the attempts ended early by a break
};

// The attempts are steered by the low eight bits of the error code: a
// missing file is created (a successful creation costs no pause), none
// recorded ends them after one pause, no such device or the wrong type of
// object ends them at once, since trying again would not change it. A break
// ends them after the pause it came in.
Appending open_for_append(const char* name);

}  // namespace vorlix
