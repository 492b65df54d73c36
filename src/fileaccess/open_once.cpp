#include "fileaccess/open_once.h"

#include "runtime/dos_calls.h"

namespace vorlix {

runtime::Stream* open_once(const char* name, const char* mode) {
    runtime::Stream* stream = runtime::open_stream(name, mode);
    if (stream == nullptr) runtime::Delay(failed_open_pause_ticks);
    return stream;
}

}  // namespace vorlix
