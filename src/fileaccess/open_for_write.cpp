#include "fileaccess/open_for_write.h"

#include "fileaccess/open_once.h"

namespace vorlix {
namespace {

bool force_directory_of(const char* name) {
    dos::FileHandle directory = dos::OpenDirectoryOf(name);
    bool forced = directory != dos::no_handle && dos::SyncFile(directory);
    if (directory != dos::no_handle) dos::Close(directory);
    return forced;
}

}  // namespace

dos::FileHandle open_for_write(const char* name) {
    dos::FileHandle made = dos::Open(name, dos::MODE_FRESHFILE);
    if (made != dos::no_handle && force_directory_of(name)) return made;
    if (made != dos::no_handle) {
        dos::Close(made);
        dos::DeleteFile(name);
    }
    dos::Delay(failed_open_pause_ticks);
    return dos::no_handle;
}

}  // namespace vorlix
