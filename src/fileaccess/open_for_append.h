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
    dos::Place place;                       // where the walk found it, while file is open
    bool created = false;                   // made by this call, so that a caller can take it back
    bool broken = false;                    // the attempts ended early by a break
    std::int32_t reason = 0;                // the error code of the last attempt, when none opened
};

// The name is walked as OpenByWalk walks it. The attempts are steered by
// the low eight bits of the error code: a missing file is created (with
// protection less the umask; a successful creation costs no pause), none
// recorded ends them after one pause; no such device, the wrong type of
// object, a symbolic link that is not followed and a name too long end them
// at once, since trying again would not change it; a file under another's
// lease ends them at once too, for the caller to wait for it within its
// deadline. A break ends them after
// the pause it came in.
Appending open_for_append(const char* name, std::uint32_t protection);

}  // namespace vorlix
