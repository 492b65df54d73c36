// The mark's bytes: what a run that appends to DEST leaves on DEST (as an
// attribute of the file, see destination_mark.h) for as long as its append
// is not forced. It names DEST's length before the append, sums of DEST's
// last bytes before it, and sums of the moved bytes piece by piece, the
// pieces ending at boundaries of the file, where a write is torn by a kill
// (between two pages) or a power cut (between two sectors). Nothing here
// calls the platform, so that a test can hand it any bytes.
#pragma once

#include <cstdint>

#include "transfer/record_format.h"

namespace transfer {

// A piece is at least a sector long, and as many sectors as keep a mark
// within most_mark_pieces: the whole mark then fits the one block of
// attributes that ext4 gives a file.
inline constexpr std::int64_t least_mark_piece = 512;
inline constexpr std::int32_t most_mark_pieces = 960;

struct MarkedAppend {
    IdentityField destination;
    std::int64_t destination_length;  // before the append
    std::int64_t moved_length;
    std::uint64_t moved_checksum;
    // DEST's last bytes before destination_length, as the plan sums them.
    std::int64_t end_length;
    std::uint64_t end_checksum;
    // Pieces end at multiples of piece_length in the file; the first begins at destination_length.
    std::int64_t piece_length;
    std::int32_t pieces;
};

// The head as it is written, then a 32-bit sum of each piece.
inline constexpr std::int32_t mark_head_length = 96;
inline constexpr std::int32_t mark_room = mark_head_length + 4 * most_mark_pieces;

// The pieces of an append of moved_length bytes at destination_length.
std::int64_t mark_piece_length(std::int64_t destination_length, std::int64_t moved_length);
std::int32_t mark_piece_count(std::int64_t destination_length, std::int64_t moved_length, std::int64_t piece_length);

std::uint32_t piece_sum(const char* bytes, std::int64_t length);

// The mark of an append of the moved bytes into out (mark_room bytes);
// answers its length.
std::int32_t format_mark(const MarkedAppend& append, const char* moved, unsigned char* out);

// A mark as this version writes it, whole and of lengths a run can have
// written, or false; *sums points at its pieces' sums inside bytes.
bool parse_mark(const unsigned char* bytes, std::int32_t length, MarkedAppend* append, const unsigned char** sums);
std::uint32_t sum_at(const unsigned char* sums, std::int32_t index);

}  // namespace transfer
