#include "transfer/buffers.h"

#include "fileaccess/copy_lines.h"

namespace transfer {
namespace {

static_assert(staging_size == 1000 * (vorlix::line_buffer_size - 1));

char staging[staging_size];
char piece[piece_size];

}  // namespace

char* staging_buffer() { return staging; }

char* piece_buffer() { return piece; }

}  // namespace transfer
