// The moved lines reach the destination in one write: the source's first
// bytes are staged in memory, measured by the moved part's rule, the space
// is reserved so that a full disk answers before anything is written, and
// one append puts them behind whatever others appended meanwhile. That
// append, forced, is the transfer's commit.
#pragma once

#include <cstdint>

#include "transfer/protocol.h"
#include "transfer/record.h"
#include "transfer/transfer_state.h"

namespace transfer {

inline constexpr std::int32_t moved_lines = 1000;

// A source that holds only a last line without its line feed stages
// nothing, and says so.
Step stage_lines(TransferState* state, Staged* staged);

// Appends the staged bytes, forces them once, then forces the committed
// phase. A forced write that fails is never tried again: its pages may be
// gone while a second try reports success, so an append that was cut short
// or not forced is taken back instead, and where it cannot be (others wrote
// behind it) the record is held back. Once DEST was forced nothing is taken back.
// Answers committed (DEST forced, the commit forced), not_moved (DEST holds
// none of the lines, on disk too) or held_back (they may be in DEST: the record is
// held back, and the next run looks for them).
Phase append_lines(TransferState* state, const Staged& staged);

}  // namespace transfer
