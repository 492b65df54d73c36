/*
 * Splits a single block from the platform into the staging area and the piece buffer behind it;
 * both pointers stay null until take_buffers succeeds.
 */
#include "transfer/buffers.h"

#include "fileaccess/copy_lines.h"
#include "platform/dos.h"

namespace transfer {
namespace {

// A chunk leaves one byte of the line buffer for its terminating zero.
static_assert(staging_size == 1000 * (vorlix::line_buffer_size - 1));

char* staging = nullptr;
char* piece = nullptr;

}  // namespace

bool take_buffers() {
    char* memory = static_cast<char*>(dos::TakeMemory(staging_size + piece_size));
    if (memory == nullptr) return false;
    staging = memory;
    piece = memory + staging_size;
    return true;
}

char* staging_buffer() { return staging; }

char* piece_buffer() { return piece; }

}  // namespace transfer
