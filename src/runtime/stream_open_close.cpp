// Opening and closing streams, and the list of those still open that the
// program end closes.
#include <cstring>
#include <new>

#include "runtime/stream_record.h"

namespace runtime {
namespace {

// A record's room, which holds a stream only once one is set up in it: so
// the records are zero bytes of the program's image that a start does not
// touch, and setting one up writes its fields and not its buffer.
union StreamRecord {
    constexpr StreamRecord() {}
    Stream stream;
};

constinit StreamRecord records[stream_record_count];
bool record_taken[stream_record_count];
Stream* open_streams = nullptr;

StreamRecord* free_record() {
    for (std::int32_t index = 0; index < stream_record_count; ++index)
        if (!record_taken[index]) return &records[index];
    return nullptr;
}

void set_record_taken(const StreamRecord* record, bool taken) { record_taken[record - records] = taken; }

struct ModeOnPlatform {
    std::int32_t platform_mode;
    bool for_writing;
    bool to_end;
};

bool mode_on_platform(const char* mode, ModeOnPlatform* result) {
    if (std::strcmp(mode, "r") == 0)
        *result = {dos::MODE_OLDFILE, false, false};
    else if (std::strcmp(mode, "w") == 0)
        *result = {dos::MODE_NEWFILE, true, false};
    else if (std::strcmp(mode, "wx") == 0)
        *result = {dos::MODE_FRESHFILE, true, false};
    else if (std::strcmp(mode, "a") == 0)
        *result = {dos::MODE_READWRITE, true, true};
    else
        return false;
    return true;
}

void remember_open(Stream* stream) {
    Stream** last = &open_streams;
    while (*last != nullptr) last = &(*last)->next_open;
    *last = stream;
}

void forget_open(Stream* stream) {
    for (Stream** link = &open_streams; *link != nullptr; link = &(*link)->next_open) {
        if (*link == stream) {
            *link = stream->next_open;
            return;
        }
    }
}

}  // namespace

Stream* open_stream(const char* name, const char* mode) {
    ModeOnPlatform how;
    if (!mode_on_platform(mode, &how)) return nullptr;
    // The record comes first: without one the platform is not asked.
    StreamRecord* record = free_record();
    if (record == nullptr) return nullptr;
    dos::FileHandle handle = dos::Open(name, how.platform_mode);
    if (handle == dos::no_handle) return nullptr;
    set_record_taken(record, true);
    Stream* stream = new (&record->stream) Stream;
    stream->handle = handle;
    stream->for_writing = how.for_writing;
    if (how.to_end && dos::Seek(handle, 0, dos::OFFSET_END) < 0) stream->error = true;
    remember_open(stream);
    return stream;
}

bool close_stream(Stream* stream) {
    bool written = flush_stream(stream);
    forget_open(stream);
    bool closed = !stream->owns_handle || dos::Close(stream->handle);
    // A stream is the first and only member of its record.
    set_record_taken(reinterpret_cast<StreamRecord*>(stream), false);
    return written && closed;
}

void close_open_streams() {
    while (open_streams != nullptr) close_stream(open_streams);
}

}  // namespace runtime
