/*
 * Delegates to open_once with mode "r", which also supplies the failure pause.
 */
#include "fileaccess/open_for_read.h"

namespace vorlix {

runtime::Stream* open_for_read(const char* name) { return open_once(name, "r"); }

}  // namespace vorlix
