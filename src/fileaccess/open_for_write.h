// Creates a named file, written at its end: one attempt, and half a
// second's pause before a failure is answered, but for a name that another
// program made meanwhile (ERROR_OBJECT_EXISTS), which is answered at once.
#pragma once

#include <cstdint>

#include "platform/dos.h"

namespace vorlix {

// The name is walked as OpenByWalk walks it, and the file is made in the
// directory the walk found, only when no file of that name exists there yet
// (never through a symbolic link), so that one another program created
// meanwhile is never emptied. It
// gets protection less the umask. The made file counts only once its name is
// on disk: its directory is forced, and a file whose directory cannot be
// forced is removed again, since a crash could take it away after lines were
// written into it. On success place holds the directory's handle.
dos::FileHandle open_for_write(const char* name, std::uint32_t protection, dos::Place* place);

}  // namespace vorlix
