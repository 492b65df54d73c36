// The moved lines reach the destination in one write: the source's first
// bytes are staged in memory, counted by the line copier's rules, the space
// is reserved so that a full disk answers before anything is written, and
// one append puts them behind whatever others appended meanwhile. That
// append is the transfer's commit.
#pragma once

#include <cstdint>

#include "transfer/record.h"
#include "transfer/transfer_state.h"

namespace transfer {

inline constexpr std::int32_t moved_lines = 1000;

struct Staged {
    const char* bytes = nullptr;  // the moved bytes, in the staging buffer
    RecordPlan plan{};
};

Step stage_lines(TransferState* state, Staged* staged);

// Appends the staged bytes and forces them, then forces the committed phase.
// On false the destination holds none of them any more (unless others wrote
// behind a part of them), and the transfer is undone; all of them that
// cannot be taken back count as appended.
bool append_lines(TransferState* state, const Staged& staged);

}  // namespace transfer
