/*
 * A null stream costs 25 ticks, at 50 per second, before the caller gets it.
 */
#include "fileaccess/open_once.h"

#include "platform/dos.h"

namespace vorlix {

runtime::Stream* open_once(const char* name, const char* mode) {
    runtime::Stream* stream = runtime::open_stream(name, mode);
    if (stream == nullptr) dos::Delay(failed_open_pause_ticks);
    return stream;
}

}  // namespace vorlix
