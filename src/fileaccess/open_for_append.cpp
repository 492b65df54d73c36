#include "fileaccess/open_for_append.h"

#include "fileaccess/break_came.h"
#include "fileaccess/open_for_write.h"
#include "fileaccess/open_once.h"

namespace vorlix {
namespace {

bool tried_again_in_vain(std::int32_t reason) {
    return reason == dos::ERROR_DEVICE_NOT_MOUNTED || reason == dos::ERROR_OBJECT_WRONG_TYPE ||
           reason == dos::ERROR_IS_SOFT_LINK || reason == dos::ERROR_INVALID_COMPONENT_NAME;
}

}  // namespace

Appending open_for_append(const char* name, std::uint32_t protection) {
    Appending appending;
    for (std::int32_t attempt = 1; attempt <= append_attempts; ++attempt) {
        appending.file = dos::OpenByWalk(name, dos::MODE_APPENDONLY, 0, &appending.place);
        if (appending.file != dos::no_handle) return appending;
        // Platforms keep flags above the low byte; only the reason itself is compared.
        appending.reason = dos::IoErr() & 0xFF;
        // A file under another's lease is the caller's to wait for, within its own deadline.
        if (tried_again_in_vain(appending.reason) || appending.reason == dos::ERROR_LOCK_COLLISION) return appending;
        if (appending.reason == dos::ERROR_OBJECT_NOT_FOUND) {
            // A failed creation pauses inside open_for_write, unless another
            // program made the file meanwhile: then the next attempt opens it.
            appending.file = open_for_write(name, protection, &appending.place);
            appending.created = appending.file != dos::no_handle;
            if (appending.created) return appending;
            appending.reason = dos::IoErr() & 0xFF;
        } else {
            dos::Delay(failed_open_pause_ticks);
        }
        appending.broken = break_came();
        if (appending.broken || appending.reason == dos::ERROR_NO_RECORDED_REASON) return appending;
    }
    return appending;
}

}  // namespace vorlix
