#include "runtime/scratch_file.h"

#include <cstring>

#include "platform/dos.h"

namespace runtime {
namespace {

char claimed_name[scratch_name_size];
bool claimed = false;

}  // namespace

Stream* create_scratch_file(const char* name) {
    std::size_t size = std::strlen(name) + 1;
    if (size > sizeof claimed_name) return nullptr;
    Stream* stream = open_stream(name, "wx");
    if (stream == nullptr) return nullptr;
    // Claimed only once made, so that a file of another program's is never taken.
    std::memcpy(claimed_name, name, size);
    claimed = true;
    return stream;
}

void release_scratch_file() { claimed = false; }

void remove_scratch_file() {
    if (claimed) dos::DeleteFile(claimed_name);
    claimed = false;
}

}  // namespace runtime
