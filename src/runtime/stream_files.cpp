/*
 * Reaches the file beneath a stream while accounting for output that is still only in the buffer.
 */
#include "runtime/stream_files.h"

#include "runtime/stream_record.h"

namespace runtime {

bool sync_stream(Stream* stream) { return flush_stream(stream) && dos::SyncFile(stream->handle); }

bool may_be_same_file(const Stream* one, const Stream* other) {
    return dos::SameFile(one->handle, other->handle) != dos::DIFFERENT_FILES;
}

std::int64_t output_position(const Stream* stream) {
    std::int64_t on_platform = dos::Seek(stream->handle, 0, dos::OFFSET_CURRENT);
    if (on_platform < 0) return -1;
    // With the platform at 3000 and 96 bytes buffered, the next byte lands at 3096.
    return on_platform + stream->filled;
}

bool cut_back(Stream* stream, std::int64_t length) {
    // Emptied first, or the flush in close_stream would write the dropped bytes after the cut.
    stream->filled = 0;
    return dos::SetFileSize(stream->handle, length);
}

bool copy_protection(const Stream* from, Stream* to) { return dos::CopyProtection(from->handle, to->handle); }

}  // namespace runtime
