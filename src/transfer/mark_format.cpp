/*
 * Builds and checks the byte form of a mark: a fixed head, then one 32-bit sum for each piece of
 * the append. Pieces are cut at multiples of the piece length in DEST's own offsets, not from the
 * start of the moved bytes, so a tail ending at such a multiple holds whole pieces and can be
 * compared sum by sum. The writer picks the piece length, counts the pieces and formats; the
 * reader parses, which recomputes both numbers, and only then looks up sums.
 */
#include "transfer/mark_format.h"

#include <cstddef>
#include <cstring>

#include "transfer/buffers.h"

namespace transfer {
namespace {

constexpr char mark_magic[8] = {'V', 'X', 'M', 'A', 'R', 'K', '1', '\0'};

// Copied to and from the mark as raw memory, so field order and sizes are the stored format. The
// unused field fills the eight bytes begun by pieces; it is written as zero and falls under the
// checksum.
struct MarkHead {
    char magic[8];
    IdentityField destination;
    std::int64_t destination_length;
    std::int64_t moved_length;
    std::uint64_t moved_checksum;
    std::int64_t end_length;
    std::uint64_t end_checksum;
    std::int64_t piece_length;
    std::uint32_t pieces;
    std::uint32_t unused;
    std::uint64_t checksum;  // of the head before it and of the sums behind it
};
static_assert(sizeof(MarkHead) == mark_head_length);
static_assert(offsetof(MarkHead, checksum) % 8 == 0);

// Skips the checksum field itself, so the result is the same before and after that field is filled
// in.
std::uint64_t mark_checksum(const unsigned char* bytes, std::int32_t pieces) {
    std::uint64_t sum = go_on_checksum(checksum_start, bytes, offsetof(MarkHead, checksum));
    return go_on_checksum(sum, bytes + mark_head_length, 4 * std::int64_t{pieces});
}

bool power_of_two(std::int64_t value) { return value > 0 && (value & (value - 1)) == 0; }

}  // namespace

// Counts the pieces touched, partial ones included. With pieces of 4096, 200 bytes appended at
// 4000 touch offsets 4000 to 4199: 4199 / 4096 - 0 + 1 = 2. With 96 bytes the last offset is 4095
// and the count is 1, which mark_append leaves unmarked. The moved length must be above zero.
std::int32_t mark_piece_count(std::int64_t destination_length, std::int64_t moved_length, std::int64_t piece_length) {
    std::int64_t first = destination_length / piece_length;
    std::int64_t last = (destination_length + moved_length - 1) / piece_length;
    return static_cast<std::int32_t>(last - first + 1);
}

// Doubling keeps the sums within their limit however long the append is. parse_mark repeats this
// calculation, so a change here makes it reject marks already on disk.
std::int64_t mark_piece_length(std::int64_t destination_length, std::int64_t moved_length) {
    std::int64_t length = least_mark_piece;
    while (mark_piece_count(destination_length, moved_length, length) > most_mark_pieces) length *= 2;
    return length;
}

std::uint32_t piece_sum(const char* bytes, std::int64_t length) {
    std::uint64_t sum = go_on_checksum(checksum_start, bytes, length);
    // Folds the upper half into the lower, so all 64 bits affect the stored sum.
    return static_cast<std::uint32_t>(sum ^ (sum >> 32));
}

std::int32_t format_mark(const MarkedAppend& append, const char* moved, unsigned char* out) {
    MarkHead head{};
    std::memcpy(head.magic, mark_magic, sizeof head.magic);
    head.destination = append.destination;
    head.destination_length = append.destination_length;
    head.moved_length = append.moved_length;
    head.moved_checksum = append.moved_checksum;
    head.end_length = append.end_length;
    head.end_checksum = append.end_checksum;
    head.piece_length = append.piece_length;
    head.pieces = static_cast<std::uint32_t>(append.pieces);
    unsigned char* sums = out + mark_head_length;
    std::int64_t at = append.destination_length;
    for (std::int32_t index = 0; index < append.pieces; ++index) {
        // The first piece may start inside a piece of DEST and the last may stop short: 200 bytes
        // at 4000 give sums over 96 and then 104 bytes.
        std::int64_t end = (at / append.piece_length + 1) * append.piece_length;
        if (end > append.destination_length + append.moved_length) end = append.destination_length + append.moved_length;
        std::uint32_t sum = piece_sum(moved + (at - append.destination_length), end - at);
        std::memcpy(sums + 4 * index, &sum, 4);
        at = end;
    }
    // The checksum is computed from out, so the head must be there first; the second copy adds the
    // checksum.
    std::memcpy(out, &head, sizeof head);
    head.checksum = mark_checksum(out, append.pieces);
    std::memcpy(out, &head, sizeof head);
    return mark_head_length + 4 * append.pieces;
}

// On success sums points into bytes, which must outlive it; on failure neither output is touched.
bool parse_mark(const unsigned char* bytes, std::int32_t length, MarkedAppend* append, const unsigned char** sums) {
    if (length < mark_head_length) return false;
    MarkHead head;
    std::memcpy(&head, bytes, sizeof head);
    // The order matters: the limit on pieces comes before the multiplication, and the length check
    // before the checksum reads that many sums.
    if (std::memcmp(head.magic, mark_magic, sizeof head.magic) != 0 || head.pieces > most_mark_pieces ||
        length != mark_head_length + 4 * static_cast<std::int32_t>(head.pieces) ||
        head.checksum != mark_checksum(bytes, static_cast<std::int32_t>(head.pieces)))
        return false;
    // Lengths no run writes: a mark that names them is no run's.
    bool sound = head.destination_length >= 0 && head.destination_length <= longest_file - staging_size &&
                 head.moved_length > 0 && head.moved_length <= staging_size && head.end_length >= 0 &&
                 head.end_length <= head.destination_length && head.end_length <= destination_end_looked &&
                 power_of_two(head.piece_length) && head.piece_length >= least_mark_piece &&
                 head.piece_length == mark_piece_length(head.destination_length, head.moved_length) &&
                 static_cast<std::int32_t>(head.pieces) ==
                     mark_piece_count(head.destination_length, head.moved_length, head.piece_length);
    if (!sound) return false;
    *append = MarkedAppend{.destination = head.destination,
                           .destination_length = head.destination_length,
                           .moved_length = head.moved_length,
                           .moved_checksum = head.moved_checksum,
                           .end_length = head.end_length,
                           .end_checksum = head.end_checksum,
                           .piece_length = head.piece_length,
                           .pieces = static_cast<std::int32_t>(head.pieces)};
    *sums = bytes + mark_head_length;
    return true;
}

// Copies, since the sums may be unaligned. The index is not checked and must stay below the mark's
// pieces.
std::uint32_t sum_at(const unsigned char* sums, std::int32_t index) {
    std::uint32_t sum;
    std::memcpy(&sum, sums + 4 * index, 4);
    return sum;
}

}  // namespace transfer
