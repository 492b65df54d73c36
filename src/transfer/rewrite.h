// The source keeps its identity: the rest is moved to its front in place,
// by the kernel where it can, and the source is then cut, so that its owner,
// rights, links and the handles others hold on it stay as they were. Bytes
// that writers append meanwhile are kept.
#pragma once

#include <cstdint>

#include "transfer/protocol.h"

namespace transfer {

// The steps of the rewrite (protocol.h). A run that begins its rewrite here
// looks at SOURCE first, as the record shows it; one that came from the
// step before goes on where it stands. Each answers rewrite_failed where a
// write or a look fails.

// committed and saved: the rest and what arrived behind it put at SOURCE's
// front, the marker at the end of the part to be cut off, both forced, then
// the cutting slot that names the marker. A SOURCE shorter than the
// generation knew was cut by someone else, and is left alone (done).
Phase mark_cut(TransferState* state, Run* run);

// cutting: the chase of what writers without a lock append meanwhile, then
// the cut (done); more than fits in front of the marker is saved in the
// record as a new generation (saved). A cut that was made already is forced.
Phase cut_source(TransferState* state, Run* run);

// Whether the cut that the cutting slot describes was made: the source no
// longer holds its marker. False when the source cannot be looked at, which
// tells nothing.
bool look_for_cut(const TransferState& state, const RecordPlan& plan, const CutGeneration& cutting, bool* cut);

// The file's size, or -1 when it cannot be looked at.
std::int64_t size_of(dos::FileHandle file);

}  // namespace transfer
