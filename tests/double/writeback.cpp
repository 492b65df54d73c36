// Writebacks that fail: what they lose, and the one report of each.
#include <algorithm>

#include "tests/double/state.h"

namespace platform_double {

// Acts out a failed writeback on the double's shared state: a file's unforced content changes are
// forced, cut to a first part or forgotten, and its error flag goes up. Name changes are passed
// over, as they belong to the directory, which has a counterpart of its own. The flag stays up
// until it is asked for, and asking takes it down, so one failure gives one report. Failures
// scripted for a certain SyncFile and those asked for at once take the same path.
void lose_writeback(const FilePointer& file, Pages pages) {
    if (pages == Pages::reached_disk) {
        force_file(file);
        file->writeback_error = true;
        return;
    }
    if (pages == Pages::partly_reached) {
        // Must come before the erase below, which forgets this oldest change along with the later
        // ones.
        auto oldest = std::find_if(state.unforced.begin(), state.unforced.end(),
                                   [&](const Unforced& u) { return u.file == file && !is_name_change(u.change.kind); });
        if (oldest != state.unforced.end()) {
            redo_on(file->durable, *oldest, Kept(1));
            file->ever_synced = true;
        }
    }
    std::erase_if(state.unforced, [&](const Unforced& u) { return u.file == file && !is_name_change(u.change.kind); });
    if (pages == Pages::dropped) file->bytes = file->durable;
    file->writeback_error = true;
}

void lose_directory_writeback(const std::string& directory, Pages pages) {
    if (pages == Pages::reached_disk) {
        force_directory(directory);
        return;
    }
    std::erase_if(state.unforced, [&](const Unforced& u) { return is_name_change(u.change.kind) && directory_of(u.change.name) == directory; });
}

bool report_writeback_error(const FilePointer& file) {
    if (!file->writeback_error) return false;
    file->writeback_error = false;
    return true;
}

void meet_scripted_writeback_error(const OpenFile& open) {
    // Only read here, so the running SyncFile must already be counted: an entry for sync 2 matches
    // while the count is 2.
    const int nth = state.calls_by_kind[Call::SyncFile];
    for (const State::FailingWriteback& failing : state.failing_writebacks) {
        if (failing.nth_sync != nth) continue;
        if (open.directory)
            lose_directory_writeback(*open.directory, failing.pages);
        else
            lose_writeback(open.file, failing.pages);
        // The directory branch raises no flag itself; without this line its failure would go
        // unreported.
        open.file->writeback_error = true;
    }
}

void fail_writeback_at_sync(int nth, Pages pages) { state.failing_writebacks.push_back({nth, pages}); }

void fail_writeback(const std::string& name, Pages pages) {
    FilePointer file = file_named(name);
    if (file) lose_writeback(file, pages);
}

}  // namespace platform_double
