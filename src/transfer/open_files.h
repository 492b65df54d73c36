// Only regular files are moved: a name is refused by its status before it
// is opened, since opening a device may have effects, and the type is
// confirmed again on the handle, opened so that it never blocks.
#pragma once

#include "transfer/locks.h"
#include "transfer/transfer_state.h"

namespace transfer {

// The pause after a failed attempt, half a second.
inline constexpr std::int32_t failed_open_pause_ticks = 25;
inline constexpr std::int32_t destination_attempts = 10;

// Looks at both names before anything is opened: a source that is missing
// or not a regular file costs one pause; a destination that is there and
// is not a regular file, or is the source itself, ends the transfer at once.
Step look_at_names(TransferState* state);

// The source for reading and writing in place. A file under someone's lease
// is busy and tried again until the deadline; any other refusal costs one pause.
Step open_source(TransferState* state, const Patience& patience);

// The destination for appending: a missing one is created (only when no file
// of that name exists yet) and its directory forced; a refused one is tried
// again, ten attempts half a second apart, by the error code's low eight bits.
Step open_destination(TransferState* state);

}  // namespace transfer
