#include "fileaccess/open_for_read.h"

#include "runtime/dos_calls.h"

namespace vorlix {

runtime::Stream* open_for_read(const char* name) {
    runtime::Stream* stream = runtime::open_stream(name, "r");
    if (stream == nullptr) runtime::Delay(failed_open_pause_ticks);
    return stream;
}

}  // namespace vorlix
