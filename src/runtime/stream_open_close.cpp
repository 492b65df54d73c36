// Opening and closing streams, and the list of those still open that the
// program end closes.
#include <cstring>
#include <new>

#include "runtime/stream_record.h"

namespace runtime {
namespace {

Stream* open_streams = nullptr;

struct ModeOnPlatform {
    std::int32_t platform_mode;
    bool for_writing;
    bool to_end;
};

bool mode_on_platform(const char* mode, ModeOnPlatform* result) {
    if (std::strcmp(mode, "r") == 0) *result = {dos::MODE_OLDFILE, false, false};
    else if (std::strcmp(mode, "w") == 0) *result = {dos::MODE_NEWFILE, true, false};
    else if (std::strcmp(mode, "wx") == 0) *result = {dos::MODE_FRESHFILE, true, false};
    else if (std::strcmp(mode, "a") == 0) *result = {dos::MODE_READWRITE, true, true};
    else return false;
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
    // The record comes first: without memory for it the platform is not asked.
    void* memory = dos::AllocVec(static_cast<std::int32_t>(sizeof(Stream)));
    if (memory == nullptr) return nullptr;
    dos::FileHandle handle = dos::Open(name, how.platform_mode);
    if (handle == dos::no_handle) {
        dos::FreeVec(memory);
        return nullptr;
    }
    Stream* stream = new (memory) Stream{.handle = handle, .for_writing = how.for_writing};
    if (how.to_end && dos::Seek(handle, 0, dos::OFFSET_END) < 0) stream->error = true;
    remember_open(stream);
    return stream;
}

bool close_stream(Stream* stream) {
    bool written = flush_stream(stream);
    forget_open(stream);
    bool closed = !stream->owns_handle || dos::Close(stream->handle);
    stream->~Stream();
    dos::FreeVec(stream);
    return written && closed;
}

void close_open_streams() {
    while (open_streams != nullptr) close_stream(open_streams);
}

}  // namespace runtime
