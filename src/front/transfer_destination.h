// The destination of a transfer, and how it is put back as it was when the
// transfer cannot be completed.
#pragma once

#include <cstdint>

#include "runtime/stream.h"

namespace vorlix {

struct Destination {
    const char* name = nullptr;
    runtime::Stream* stream = nullptr;
    bool created = false;             // this transfer made the file
    std::int64_t length_before = -1;  // its length when it was opened
};

// Opens the destination for appending and notes its length. False, with no
// stream left open, when it cannot be written to. A file that the opener
// made stays when the opener gave up; one it made that then cannot be
// written to is removed again.
bool open_destination(const char* name, Destination* destination);

// Cuts the destination back to its length before the transfer, removes
// it too when the transfer made it, and closes its stream.
void take_back(Destination* destination);

// The same once the stream is closed: the file is reached by its name.
void take_back_closed(const Destination& destination);

}  // namespace vorlix
