// Recovery: a record left by a transfer of this source that died (a live
// one would hold the lock this transfer holds now) is acted on before
// anything else. Before its commit the run is undone: the destination is cut
// back where what follows its old length is a beginning of the moved bytes.
// After it the run is finished: the rewrite and the cut. Bytes past the
// source's recorded length are always kept.
#pragma once

#include "transfer/transfer_state.h"

namespace transfer {

// on when the source may now be moved; failed, with nothing changed, while
// a record is there that cannot be trusted or could not be carried out.
Step recover_earlier_run(TransferState* state);

// Carries out the transfer's own record once more after a step past the
// commit failed, as the next transfer would: true when the source is finished.
bool finish_own_record(TransferState* state);

}  // namespace transfer
