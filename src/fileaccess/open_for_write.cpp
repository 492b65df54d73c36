#include "fileaccess/open_for_write.h"

#include "fileaccess/open_once.h"

namespace vorlix {

dos::FileHandle open_for_write(const char* name, std::uint32_t protection, dos::Place* place) {
    dos::FileHandle made = dos::OpenByWalk(name, dos::MODE_FRESHFILE, protection, place);
    if (made != dos::no_handle && dos::SyncFile(place->directory)) return made;
    if (made != dos::no_handle) {
        dos::Close(made);
        dos::DeleteIn(place->directory, place->leaf);
        dos::Close(place->directory);
        place->directory = dos::no_handle;
    } else if ((dos::IoErr() & 0xFF) == dos::ERROR_OBJECT_EXISTS) {
        // Another program made it meanwhile: it is there to be opened at once.
        return dos::no_handle;
    }
    dos::Delay(failed_open_pause_ticks);
    return dos::no_handle;
}

}  // namespace vorlix
