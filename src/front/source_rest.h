// What a source holds behind the lines a transfer moved. It is written to a
// file of its own beside the source and then takes the source's place, so
// that the source is at every moment either whole or exactly the rest.
#pragma once

#include "runtime/scratch_file.h"
#include "runtime/stream.h"

namespace vorlix {

struct SourceRest {
    char name[runtime::scratch_name_size];
};

// Writes everything from the source's present position to its end into a
// new file named after the source, with the source's access rights, and
// forces it to disk. False, and no such file left, when any step fails.
bool write_source_rest(runtime::Stream* source, const char* source_name, SourceRest* rest);

// Puts the written rest in the source's place; false, and the rest removed,
// when it cannot.
bool put_rest_in_place(const SourceRest& rest, const char* source_name);

}  // namespace vorlix
