// The crash record's bytes: its layout, its checksums, and the rules by
// which a record found beside a source is believed. Nothing here calls the
// platform, so that a test can hand it any bytes and read the verdict.
//
// Layout: the plan at 0, the committed slot at 512, the saved and the
// cutting slot at 1024 and 1536, and from 4096 on a copy of the source from
// the block boundary at or below the moved part's end: the skip (the moved
// part's last bytes in that block, which nothing reads), then the rest that
// the source keeps, followed by the bytes that arrived in the source while
// it was rewritten. Block for block, the copy can share the source's
// extents where the file system clones. Each part carries a checksum of its own, so that a torn
// write reads as not written.
#pragma once

#include <cstdint>

#include "platform/dos.h"
#include "transfer/transfer_state.h"

namespace transfer {

inline constexpr std::int64_t record_rest_at = 4096;
inline constexpr std::int32_t marker_size = 16;
// The plan and the phases' slots: what is read to judge a record.
inline constexpr std::int32_t record_head_length = 1536 + 64;
static_assert(record_head_length <= record_rest_at);
// No file is longer (Linux allows 2^63 - 1, no disk holds either): every end
// a record names lies within it, so that a sum of two of its lengths, or one
// and the record's own offsets, stays in range whatever a record holds.
inline constexpr std::int64_t longest_file = std::int64_t{1} << 62;
// Far more generations than runs ever save: each run saves a few dozen at most.
inline constexpr std::uint64_t most_generations = std::uint64_t{1} << 32;

// What tells a file apart across a reboot: the record lies on the source's
// file system already, and device numbers change when disks are numbered
// anew (loop, LVM, md, NVMe, removable disks) and at every btrfs mount.
struct IdentityField {
    std::uint64_t inode;
    std::int64_t birth_seconds;
    std::uint64_t birth_nanoseconds;
    friend bool operator==(const IdentityField&, const IdentityField&) = default;
};

IdentityField field_of(const Identity& identity);

// Written and forced before the destination is written.
struct RecordPlan {
    char magic[8];
    IdentityField source, destination;
    std::int64_t destination_length;  // before the move
    std::int64_t source_length;       // when it was staged
    std::int64_t moved_length;        // the bytes appended; the rest follows them in the source
    std::uint64_t moved_checksum;
    std::uint64_t rest_checksum;  // of the copy of the rest that follows in the record
    // DEST's last bytes before destination_length, at most destination_end_looked
    // of them (none where DEST could not be read): DEST is still the file the
    // run wrote only where they are unchanged, not rotated by copy and truncate,
    // cut as the SOURCE of a queue behind it, or made anew under its inode.
    std::int64_t destination_end_length;
    std::uint64_t destination_end_checksum;
    // The bytes of the copy before the rest: moved_length modulo clone_block,
    // 0 in the release before, whose copy began with the rest.
    std::int64_t rest_skip;
    std::uint64_t checksum;
};

inline constexpr std::int64_t destination_end_looked = 4096;
static_assert(record_rest_at % dos::clone_block == 0);

// The skip of a new plan, so that the copy starts on a block of the source.
std::int64_t rest_skip_for(std::int64_t moved_length);
// Where the copy of the rest begins in the record.
std::int64_t rest_copy_at(const RecordPlan& plan);

// Forced once the destination holds the lines on disk: from here on the
// transfer is finished, not undone.
struct CommittedSlot {
    std::uint64_t phase;
    std::int64_t landed_at;  // where the lines landed in the destination
    std::uint64_t checksum;
};

// The rewrite of the source after the commit. Bytes that writers append
// behind the source's staged length meanwhile are kept, and the source beyond
// the length last looked at is never written before it is cut, so that a run
// that dies leaves whatever arrived since as it was. Each time more bytes are
// found there they are copied into the record behind the rest, and a new
// generation is forced in the saved slot before the source changes again.
// Then the rest and the arrived bytes are put at the source's front, the
// marker's random bytes at the end of the part to be cut off, and the same
// generation is forced in the cutting slot, naming the marker, before the
// source is cut. The marker tells a cut source from an uncut one that
// writers have since grown to look the same.
//
// The part cut off is always the moved length long: the source was looked at
// up to its staged length plus the arrived bytes, and keeps in front of that
// part the rest and the arrived bytes.
struct CutGeneration {
    std::uint64_t phase;
    std::uint64_t generation;     // the commit stands for generation 0, with nothing arrived
    std::int64_t arrived_length;  // copied in the record behind the rest
    std::uint64_t arrived_checksum;
    std::uint64_t marker_length;  // in the cutting slot only
    unsigned char marker[marker_size];
    std::uint64_t checksum;
};

enum class CutSlot {
    committed,  // the phase is generation 0: the rest is in the record, nothing else
    saved,      // the phase's arrived bytes are in the record; the source's front may be half written
    cutting,    // the front is written and the marker with it: the source may be cut or not
};

std::int64_t rest_length(const RecordPlan& plan);
std::int64_t length_before_cut(const RecordPlan& plan, const CutGeneration& phase);
std::int64_t length_after_cut(const RecordPlan& plan, const CutGeneration& phase);
// The record's length once every part of it is written.
std::int64_t record_length(const RecordPlan& plan);

std::uint64_t checksum_of(const void* bytes, std::int64_t length);
// The same sum taken piece by piece: start with checksum_start, and pass
// pieces of a whole number of 8-byte words but the last.
inline constexpr std::uint64_t checksum_start = 0xcbf29ce484222325ULL;
std::uint64_t go_on_checksum(std::uint64_t hash, const void* bytes, std::int64_t length);

// Where each part lies, and each part as it is written: marked and summed.
inline constexpr std::int64_t plan_at = 0;
inline constexpr std::int64_t committed_at = 512;
inline constexpr std::int64_t saved_at = 1024;
inline constexpr std::int64_t cutting_at = 1536;
RecordPlan sealed_plan(RecordPlan plan);
CommittedSlot sealed_committed(std::int64_t landed_at);
CutGeneration sealed_saved(CutGeneration phase);
CutGeneration sealed_cutting(CutGeneration phase);

// Why a record is not followed.
enum class Flaw {
    none,
    never_written,    // the plan is not whole and nothing follows it: the run changed nothing
    other_layout,     // not this version's layout
    other_source,     // made for another file
    torn_after_plan,  // the plan is not whole, but later parts were written
    unsound_lengths,  // lengths that no run can have written
    unsound_phase,    // a slot whose checksum holds but whose content cannot be
};

// A record as parse_record hands it on: with no flaw, every length in it is
// one a run can have written (each end it names within longest_file, the
// moved part within the source), so that the code that follows it may add
// them without a check of its own.
struct ParsedRecord {
    Flaw flaw = Flaw::none;
    RecordPlan plan{};
    bool committed = false;
    std::int64_t landed_at = 0;
    CutSlot slot = CutSlot::committed;
    CutGeneration generation{};  // the newest generation that was forced whole
    // In the saved slot, the generation before it (the cutting slot's, or
    // generation 0): its marker may still stand in the source.
    CutGeneration generation_before{};
};

// The layout of this version, and the earlier one, whose name held the
// device number too and whose plan named each file by device as well (and
// whether the run made DEST, which nothing needs now); its phases' slots and
// copies lie as they lie now, so that its run can be finished.
enum class Layout { current, earlier };

// Judges the record's first head_length bytes (record_head_length, or fewer
// where the file is shorter) as a record of the source, in the layout.
// Where identities do not last (identity_lasts false), the plan's identity
// of the source is not held against it: its content proves it the source's.
ParsedRecord parse_record(const unsigned char* head, std::int32_t head_length, const IdentityField& source,
                          Layout layout = Layout::current, bool identity_lasts = true);

// What a record's owner is judged by: the running user, the two files, and
// the groups of the record's owner (a count of -1 where they are not known).
struct TrustFacts {
    std::uint32_t user = 0;
    dos::FileStatus source, destination;
    const std::uint32_t* owner_groups = nullptr;
    std::int32_t owner_group_count = -1;
};

// Whether the user, a member of these groups, may write the file, as the
// kernel judges it without access lists: root always, its owner by the
// owner's bit alone, a member of its group by the group's, others by the others'.
bool may_write(const dos::FileStatus& file, std::uint32_t user, const std::uint32_t* groups, std::int32_t count);

// A record can make the transfer do only what its owner could have done.
// Owned by root, the running user, SOURCE's owner, or one who may write both
// files, it is a run's (trusted, when its file is sound too); owned by anyone
// else it is no run's record (foreign). Its file is sound as a regular file
// with one link that nobody may write but its owner and a group that may
// write both files.
enum class FileTrust { trusted, foreign, unsound };
FileTrust trust_in_record_file(const dos::FileStatus& record, const TrustFacts& facts);
// Whether the record may change DEST in place (write over what a torn append
// left): only one of root, of the running user, or of one who may write DEST.
bool may_change_destination(const dos::FileStatus& record, const TrustFacts& facts);
// The rights of a new record: SOURCE's, less others', read and written by
// its owner, and written by SOURCE's group only where it may write both
// files, so that whoever may finish the run may read it, and no one else
// may change it.
std::uint32_t record_protection(const dos::FileStatus& source, const dos::FileStatus& destination);

// The record's name for the source; with_device gives the earlier layout's
// name, which held the device number first.
// The value's lowest digits in hexadecimal, zeros in front, at *at, which moves on.
void put_hex(std::uint64_t value, int digits, char** at);

// ".vorlix-", 16 hexadecimal digits of the inode, "-", 24 of the birth time.
void format_record_name(const dos::FileStatus& source, bool with_device, char (&name)[80]);
// The name by the source's own name in its directory, for file systems
// whose inode numbers may not last: ".vorlix-name-" and 16 hexadecimal
// digits of the name's sum.
void format_record_name_of_leaf(const char* leaf, char (&name)[80]);

}  // namespace transfer
