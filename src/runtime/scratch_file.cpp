#include "runtime/scratch_file.h"

#include "platform/dos.h"

namespace runtime {
namespace {

char claimed_name[scratch_name_size];
bool claimed = false;

}  // namespace

Stream* create_scratch_file(const char* name) {
    std::int32_t length = 0;
    while (name[length] != '\0') {
        if (length == scratch_name_size - 1) return nullptr;
        ++length;
    }
    Stream* stream = open_stream(name, "wx");
    if (stream == nullptr) return nullptr;
    // Claimed only once made, so that a file of another program's is never taken.
    for (std::int32_t i = 0; i <= length; ++i) claimed_name[i] = name[i];
    claimed = true;
    return stream;
}

void release_scratch_file() { claimed = false; }

void remove_scratch_file() {
    if (claimed) dos::DeleteFile(claimed_name);
    claimed = false;
}

}  // namespace runtime
