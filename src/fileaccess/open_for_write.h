// Creates a named file for writing: one attempt, and half a second's pause
// before a failure is answered.
#pragma once

#include "platform/dos.h"

namespace vorlix {

// The file is made only when no file of that name exists yet, so that one
// another program created meanwhile is never emptied; such a file is a
// failure like any other. The made file counts only once its name is on
// disk: its directory is forced, and a file whose directory cannot be forced
// is removed again, since a crash could take it away after lines were
// written into it.
dos::FileHandle open_for_write(const char* name);

}  // namespace vorlix
