// The end of a transfer: an empty source, and a destination that holds
// nothing, are removed only while a write lease shows that nobody else has
// them open, and the platform confirms the lease just before the removal;
// otherwise they stay, emptied in place. The lease also keeps writers that
// open the source for each line out while the source is rewritten.
#pragma once

#include "transfer/transfer_state.h"

namespace transfer {

// Takes the write lease on the source's handle, trying for up to a
// millisecond while someone else has the file open; without it the source
// is only ever emptied in place.
void take_lease(TransferState* state);

// Removes the source when it is empty and still leased; its record is gone
// from the disk first.
void remove_empty_source(TransferState* state);

// Removes the destination when it holds no byte, under a lease of its own.
void remove_empty_destination(TransferState* state);

// Gives the lease back, closes every handle, and so drops the locks.
void release_files(TransferState* state);

}  // namespace transfer
