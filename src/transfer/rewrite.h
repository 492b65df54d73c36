// The source keeps its identity: the rest is moved to its front in place,
// by the kernel where it can, and the source is then cut, so that its owner,
// rights, links and the handles others hold on it stay as they were. Bytes
// that writers append meanwhile are kept.
#pragma once

#include <cstdint>

#include "transfer/record.h"
#include "transfer/transfer_state.h"

namespace transfer {

// Puts the rest, copied in the record, at the source's front, moves behind
// it whatever arrived past source_length, and cuts the moved bytes off (the
// cut forced through its phase in the record). False leaves the record to
// the next transfer.
bool rewrite_source(TransferState* state, std::int64_t source_length, std::int64_t moved_length);

// The file's size, or -1 when it cannot be looked at.
std::int64_t size_of(dos::FileHandle file);

// The cut that a forced cutting phase describes: the rest of rest_length
// bytes and the whole lines that arrived behind it are kept, the moved bytes
// are cut off.
bool finish_cut(TransferState* state, const CuttingPhase& cutting, std::int64_t rest_length);

// Whether the cut that the cutting phase describes was made: the source no
// longer holds its marker. False when the source cannot be looked at, which
// tells nothing.
bool look_for_cut(const TransferState& state, const CuttingPhase& cutting, bool* cut);

}  // namespace transfer
