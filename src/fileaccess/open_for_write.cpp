#include "fileaccess/open_for_write.h"

#include "fileaccess/open_once.h"

namespace vorlix {

runtime::Stream* open_for_write(const char* name) { return open_once(name, "wx"); }

}  // namespace vorlix
