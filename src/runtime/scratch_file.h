// A file the program makes for its own use, such as the rest of a source
// while it is written out. The program end removes it unless it has been
// released first, so that a break never leaves it behind; everything else
// stays as the program end finds it.
#pragma once

#include <cstdint>

#include "runtime/stream.h"

namespace runtime {

// The longest name a scratch file can have, its terminating zero byte included.
inline constexpr std::int32_t scratch_name_size = 4112;

// Creates the file for writing, only when no file of that name exists, and
// claims it; a null stream when the name is too long or the file cannot be
// made. One scratch file at a time.
Stream* create_scratch_file(const char* name);

// The file has been put in its place and is no longer the program's own.
void release_scratch_file();

// Deletes the claimed file, if there is one, and releases it.
void remove_scratch_file();

}  // namespace runtime
