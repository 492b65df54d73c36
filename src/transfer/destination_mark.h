// The mark on DEST: a transfer never appends behind another run's append
// that is still open. A run whose append can be torn (one that crosses a
// sector boundary of DEST) first marks DEST with what it is about to
// append (mark_format.h); it removes the mark before it forces DEST, so
// that the force that its commit follows takes the mark off the disk too:
// a mark on DEST, even one a power cut brought back, is always of a run
// that has not committed. A later transfer that takes DEST's lock and finds
// DEST's tail past the marked length to be exactly a beginning of the
// marked bytes, ending at a boundary where a write is torn, cuts DEST back
// to that length and forces the cut before anything else is written into
// DEST; the marked run's recovery then finds its lines absent and moves
// them again, where otherwise it would find others' lines behind a part of
// its own and hold SOURCE back.
//
// The mark is an attribute of DEST itself, not a file in DEST's directory:
// only one who may write DEST can set it, and such a one could cut DEST
// himself, so that a forged mark gains nobody anything; a directory that
// others may write plays no part; its removal is forced by the fsync of
// DEST that the run makes anyway, so the common path forces nothing more;
// and it goes with DEST when DEST is renamed. A mark is acted on only where
// every byte it would cut is the marked bytes' (sums of each piece), DEST
// is the file it names and its bytes before the marked length are those the
// run saw. Where DEST keeps no attributes, cannot be cut (an append-only
// attribute) or cannot be read, nothing is cut: recovery then holds SOURCE
// back as it did before marks.
#pragma once

#include "transfer/record.h"
#include "transfer/transfer_state.h"

namespace transfer {

// Marks DEST with the append of the moved bytes that the plan describes,
// where the append can be torn. A mark that cannot be written costs only
// what it would have saved.
void mark_append(TransferState* state, const RecordPlan& plan, const char* moved);

// Removes a mark that this run wrote or found, before DEST is forced for a
// commit: false when one may still stand.
bool clear_mark(TransferState* state);

// Once DEST's lock is held, before anything is written into DEST: a marked
// run's torn append at DEST's end is cut off, forced. failed, with the
// line said, when the cut's force fails: nothing may be written behind a
// cut that may not be on disk.
Step cut_back_open_append(TransferState* state);

}  // namespace transfer
