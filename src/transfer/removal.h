// The end of a transfer: an empty source, and a destination that holds
// nothing, are removed only while a write lease shows that nobody else on
// this machine has them open, the platform confirms the lease just before
// the removal, and no other machine may share the file system; otherwise
// they stay, emptied in place. The lease also keeps writers that open the
// source for each line out while the source is rewritten.
#pragma once

#include "transfer/transfer_state.h"

namespace transfer {

// Takes the write lease on the source's handle, trying again in short
// pauses for some milliseconds while someone else has the file open
// (another who opens it for each line closes it again at once); without
// it the source is only ever emptied in place. A source that is not to be
// rewritten is leased only when it is empty, for its removal.
void take_lease(TransferState* state, bool rewriting);

// Removes the source when it is empty and still leased; unless
// directory_forced, the directory is forced first, for a record removed
// there unforced, by this run or by one that died, must not come back after
// a power cut without its source. An open that came
// between the last look and the removal now holds the removed file: it is
// found afterwards, as someone who keeps a second lease from being had.
// Whole lines written into the removed file by the time nobody holds it
// any more go to the end of the destination; when someone keeps holding
// it, or left a part of a line, the source is named on standard error.
void remove_empty_source(TransferState* state, bool directory_forced);

// Removes the destination when it holds no byte, under a lease of its own,
// asked for only then.
void remove_empty_destination(TransferState* state);

// Gives the lease back, closes every handle, and so drops the locks.
void release_files(TransferState* state);

}  // namespace transfer
