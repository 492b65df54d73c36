#include "fileaccess/open_for_append.h"

#include "fileaccess/open_for_write.h"
#include "fileaccess/open_once.h"
#include "platform/dos.h"

namespace vorlix {

runtime::Stream* open_for_append(const char* name, bool* created) {
    bool made = false;
    runtime::Stream* stream = nullptr;
    for (std::int32_t attempt = 1; attempt <= append_attempts; ++attempt) {
        stream = runtime::open_stream(name, "a");
        if (stream != nullptr) break;
        // Platforms keep flags above the low byte; only the reason itself is compared.
        std::int32_t reason = dos::IoErr() & 0xFF;
        if (reason == dos::ERROR_OBJECT_NOT_FOUND) {
            // A failed creation pauses inside open_for_write; a successful one costs no pause.
            runtime::Stream* fresh = open_for_write(name);
            made = fresh != nullptr;
            if (made) runtime::close_stream(fresh);
            continue;
        }
        dos::Delay(failed_open_pause_ticks);
        // A break during the wait takes effect at the next buffer fill or flush, as everywhere.
        if (reason == dos::ERROR_NO_RECORDED_REASON) break;
    }
    if (created != nullptr) *created = made;
    return stream;
}

}  // namespace vorlix
