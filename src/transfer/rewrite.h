// The source keeps its identity: the rest is moved to its front in place,
// by the kernel where it can, and the source is then cut, so that its owner,
// rights, links and the handles others hold on it stay as they were. Bytes
// that writers append meanwhile are kept.
#pragma once

#include <cstdint>

#include "transfer/record.h"
#include "transfer/transfer_state.h"

namespace transfer {

// Finishes the rewrite from where the record shows it (at the commit, the
// committed slot, generation 0): puts the rest and what arrived behind it
// at the source's front, forces the cut through its phase, and cuts the
// moved bytes off. False holds the record back for the next transfer.
bool finish_rewrite(TransferState* state, const RecordPlan& plan, CutSlot slot, CutGeneration generation);

// Whether the cut that the cutting slot describes was made: the source no
// longer holds its marker. False when the source cannot be looked at, which
// tells nothing.
bool look_for_cut(const TransferState& state, const RecordPlan& plan, const CutGeneration& cutting, bool* cut);

// The file's size, or -1 when it cannot be looked at.
std::int64_t size_of(dos::FileHandle file);

}  // namespace transfer
