// Only regular files are moved: a name is refused by its status before it
// is opened, since opening a device may have effects, and the type is
// confirmed again on the handle, opened so that it never blocks.
#pragma once

#include "transfer/locks.h"
#include "transfer/transfer_state.h"

namespace transfer {

// Looks at both names before anything is opened: a source that is missing
// or not a regular file costs one pause; a destination that is there and
// is not a regular file, or is the source itself, ends the transfer at once.
Step look_at_names(TransferState* state);

// The source for reading and writing in place. A file under someone's lease
// is busy and tried again until the deadline; any other refusal costs one pause.
Step open_source(TransferState* state, Patience* patience);

// The destination for appending, by the opener for appending (a missing one
// created, a refused one tried again), then confirmed to be a regular file.
// A destination made by any try of the run counts as made by the run.
Step open_destination(TransferState* state);

}  // namespace transfer
