// Recovery: a record left by a transfer of this source that died (a live
// one would hold the lock this transfer holds now) is acted on before
// anything else, and only while the source is in a state its run can have
// left. Before its commit, the lines are looked for in the destination (the
// decision table in recovery.cpp): found, the run steps on from appended;
// not there, the record goes and the lines move as new. After it the run
// steps on from where its record shows it (protocol.h). Before all that, a
// torn append of another run that a mark shows at DEST's end is cut off
// (destination_mark.h); nothing else is ever cut from the destination, and
// bytes past the source's recorded length are always kept.
#pragma once

#include "transfer/transfer_state.h"

namespace transfer {

// on when the source may now be moved; failed, with nothing changed and a
// message said, while a record is there that cannot be followed.
Step recover_earlier_run(TransferState* state);

}  // namespace transfer
