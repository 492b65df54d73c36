// A range of a file read in pieces of the piece buffer, so that a range of
// any length costs no more memory than one piece.
#pragma once

#include <cstdint>

#include "platform/dos.h"
#include "transfer/buffers.h"

namespace transfer {

// Hands each piece to visit(bytes, length, offset) in order; stops when a
// piece cannot be read whole (false) or visit answers false (true).
template <typename Visit>
bool read_in_pieces(dos::FileHandle file, std::int64_t offset, std::int64_t length, std::int32_t most, Visit visit) {
    char* piece = piece_buffer();
    for (std::int64_t done = 0; done < length;) {
        auto want = static_cast<std::int32_t>(length - done < most ? length - done : most);
        if (dos::ReadAt(file, piece, want, offset + done) != want) return false;
        if (!visit(piece, want, offset + done)) return true;
        done += want;
    }
    return true;
}

}  // namespace transfer
