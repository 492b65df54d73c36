// Opens a named file for reading: one attempt, and half a second's pause
// before a failure is answered.
#pragma once

#include "fileaccess/open_once.h"
#include "runtime/stream.h"

namespace vorlix {

runtime::Stream* open_for_read(const char* name);

}  // namespace vorlix
