// Creates a named file for writing: one attempt, and half a second's pause
// before a failure is answered.
#pragma once

#include "runtime/stream.h"

namespace vorlix {

// The file is made only when no file of that name exists yet, so that one
// another program created meanwhile is never emptied; such a file is a
// failure like any other.
runtime::Stream* open_for_write(const char* name);

}  // namespace vorlix
