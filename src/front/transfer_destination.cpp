#include "front/transfer_destination.h"

#include "fileaccess/open_for_append.h"
#include "platform/dos.h"
#include "runtime/stream_files.h"

namespace vorlix {

bool open_destination(const char* name, Destination* destination) {
    destination->name = name;
    destination->stream = open_for_append(name, &destination->created);
    if (destination->stream == nullptr) return false;
    // A stream that could not move to the end would write over the content.
    if (!runtime::has_error(destination->stream)) destination->length_before = runtime::output_position(destination->stream);
    if (destination->length_before >= 0) return true;
    runtime::close_stream(destination->stream);
    destination->stream = nullptr;
    if (destination->created) dos::DeleteFile(name);
    return false;
}

// The destination is cut back first, also one this transfer made, so that
// it holds none of the moved bytes even when it cannot be removed.
void take_back(Destination* destination) {
    runtime::cut_back(destination->stream, destination->length_before);
    runtime::close_stream(destination->stream);
    destination->stream = nullptr;
    if (destination->created) dos::DeleteFile(destination->name);
}

void take_back_closed(const Destination& destination) {
    runtime::Stream* stream = runtime::open_stream(destination.name, "a");
    if (stream != nullptr) {
        runtime::cut_back(stream, destination.length_before);
        runtime::close_stream(stream);
    }
    if (destination.created) dos::DeleteFile(destination.name);
}

}  // namespace vorlix
