#include "fileaccess/open_for_append.h"

#include "fileaccess/open_for_write.h"
#include "fileaccess/open_once.h"

namespace vorlix {
namespace {

bool break_came() { return dos::CheckSignal(dos::SIGBREAKF_CTRL_C) != 0; }

}  // namespace

Appending open_for_append(const char* name) {
    Appending appending;
    bool made = false;
    for (std::int32_t attempt = 1; attempt <= append_attempts; ++attempt) {
        appending.file = dos::Open(name, dos::MODE_APPENDONLY);
        if (appending.file != dos::no_handle) {
            appending.created = made;
            return appending;
        }
        // Platforms keep flags above the low byte; only the reason itself is compared.
        std::int32_t reason = dos::IoErr() & 0xFF;
        if (reason == dos::ERROR_DEVICE_NOT_MOUNTED || reason == dos::ERROR_OBJECT_WRONG_TYPE) return appending;
        if (reason == dos::ERROR_OBJECT_NOT_FOUND) {
            // A successful creation costs no pause and goes straight on to
            // the next attempt, so that a break never leaves the made file
            // behind; a failed one pauses inside open_for_write.
            dos::FileHandle fresh = open_for_write(name);
            made = fresh != dos::no_handle;
            if (made) {
                dos::Close(fresh);
                continue;
            }
        } else {
            dos::Delay(failed_open_pause_ticks);
        }
        appending.broken = break_came();
        if (appending.broken || reason == dos::ERROR_NO_RECORDED_REASON) return appending;
    }
    return appending;
}

}  // namespace vorlix
