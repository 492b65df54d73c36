// An fsync that fails the way Linux fails it. The writeback of a file's
// dirty pages meets an I/O error: none of its unforced bytes reach the
// disk, and the pages are either dropped (reads see what the disk holds) or
// kept in memory but marked clean (reads still see the new bytes, and no
// later fsync writes them); or the bytes reached the disk all the same and
// only the report failed, so that a failed fsync is no proof that they are
// not on disk; or part of them reached it. The error is reported once, to the first
// SyncFile or Close of the file that comes after it; a SyncFile after that
// succeeds, although the lost bytes are on no disk. A directory's names
// the same: the names stay as they are seen, and a power cut may lose them.
#pragma once

#include <string>

namespace platform_double {

enum class Pages {
    dropped,         // the file reads as its disk holds it
    kept_unwritten,  // the file reads as before, its disk never gets the bytes
    reached_disk,    // the file reads as before, and its disk holds the bytes
    // The file reads as before; its disk got the first sector of the
    // oldest write not forced yet and nothing else, as a writeback that
    // fails after its first pages (a directory's names: none of them).
    partly_reached
};

// The nth SyncFile (counted from 1) meets a writeback error of its file or
// directory, and reports it.
void fail_writeback_at_sync(int nth, Pages pages);
// The writeback of the named file fails now, in the background, as the
// kernel's flusher meets it; the error waits for a SyncFile or a Close.
void fail_writeback(const std::string& name, Pages pages);

}  // namespace platform_double
