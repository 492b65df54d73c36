// The two names are opened the way a careful mail deliverer opens a mailbox:
// each walked from the working directory a component at a time, symbolic
// links followed only by the owner rule, and the file opened relative to the
// directory that holds it (see OpenByWalk). Only regular files are moved: a
// name is refused by its status before it is opened, since opening a device
// may have effects, and everything is confirmed again on the handle. A name
// refused for any reason but a missing source says why on standard error.
#pragma once

#include "transfer/locks.h"
#include "transfer/transfer_state.h"

namespace transfer {

// Root's run on another user's SOURCE takes that user's rights at the first
// look at SOURCE, and keeps them for every file call after it (see
// open_files.cpp): the kernel refuses what the user could not do.
//
// Looks at both names before anything is opened: a source that is missing
// or not a regular file costs one pause; a destination that is there and
// is not a regular file, or is the source itself, ends the transfer at once.
// A name that ends in "/" names a folder, never a regular file: refused so
// (a missing source still says nothing).
Step look_at_names(TransferState* state);

// The source for reading and writing in place, and the directory that holds
// it, replacing the handles of an earlier call. A file under someone's lease
// sets busy, for the caller to let go of everything and wait; one gone after
// a wait ends the run with nothing to move; any other refusal costs one pause.
Step open_source(TransferState* state, bool waited, bool* busy);

// The destination for appending, by the opener for appending (a missing one
// created with the source's rights and given to the source's group, a
// refused one tried again), then
// confirmed to be a regular file. One with more than one name is taken only
// where the running user owns it and the directory it was found in, and
// nobody else may write that directory: else another made the second name.
// A destination made by any try of the run counts as made by the run. One
// under someone's lease sets busy, as open_source does. Either file bound
// onto its name (a mount point itself, mount --bind) is refused as a second
// name is: through the other name its record would not be found.
Step open_destination(TransferState* state, bool* busy);

// The first of the two names that no longer leads, by the walk, to the file
// held open under it, or null where both still do.
const char* name_moved(const TransferState& state);

}  // namespace transfer
