// The crash record: a small file beside the source, under a name of fixed
// length made from the source's identity, from which the next transfer of
// that source finishes or undoes a run that died. Its first write holds the
// plan and a copy of the rest that the source keeps; each later phase has a
// slot of its own, and every part carries its own checksum, so that a torn
// write reads as not written.
//
// The record lies in a directory that others may write, so it is untrusted
// input: it acts only on the two files named on the command line, matched by
// identity, and it never names a file to open.
#pragma once

#include <cstdint>

#include "transfer/transfer_state.h"

namespace transfer {

inline constexpr std::int64_t record_rest_at = 4096;
inline constexpr std::int32_t marker_size = 16;

struct IdentityField {
    std::uint64_t device, inode;
    std::int64_t birth_seconds;
    std::uint64_t birth_nanoseconds;
};

// Written and forced before the destination is written.
struct RecordPlan {
    char magic[8];
    IdentityField source, destination;
    std::uint64_t destination_created;
    std::int64_t destination_length;  // before the move
    std::int64_t source_length;       // when it was staged
    std::int64_t moved_length;        // the bytes appended; the rest follows them in the source
    std::uint64_t moved_checksum;
    std::uint64_t rest_checksum;  // of the copy of the rest that follows in the record
    std::uint64_t checksum;
};

// Forced once the destination holds the lines on disk: from here on the
// transfer is finished, not undone.
struct CommittedPhase {
    std::uint64_t phase;
    std::int64_t landed_at;  // where the lines landed in the destination
    std::uint64_t checksum;
};

// Forced before the source is cut: the rest stands at its front up to
// cut_at, the source was looked_length long, and the marker's random bytes
// lie just before looked_length, inside the part to be cut off, so that a cut
// source is told from an uncut one that writers have since grown.
struct CuttingPhase {
    std::uint64_t phase;
    std::int64_t cut_at;
    std::int64_t looked_length;
    std::uint64_t marker_length;
    unsigned char marker[marker_size];
    std::uint64_t checksum;
};

IdentityField field_of(const Identity& identity);
bool names_file(const IdentityField& field, const Identity& identity);

std::uint64_t checksum_of(const void* bytes, std::int64_t length);
// The same over bytes of a file, read in large pieces; false when they cannot be read.
bool checksum_of_file(dos::FileHandle file, std::int64_t offset, std::int64_t length, std::uint64_t* checksum);

// The record's length once every part of it is written.
std::int64_t record_length(const RecordPlan& plan);

// Fills state->record_name from the source's identity.
void name_record(TransferState* state);

// Creates the record, copies the rest into it, writes the plan, and forces
// the record and its directory.
bool create_record(TransferState* state, const RecordPlan& plan);
bool write_committed(TransferState* state, std::int64_t landed_at);
bool write_cutting(TransferState* state, const CuttingPhase& cutting);

// Removes the record; forced, its removal is on disk before anything that
// follows. False when it is still there.
bool remove_record(TransferState* state, bool forced);

enum class Trust { no_record, trusted, untrusted };

struct FoundRecord {
    Trust trust = Trust::no_record;
    bool may_cut_destination = false;  // made by root or the running user
    RecordPlan plan{};
    bool committed = false;
    CommittedPhase committed_phase{};
    bool cutting = false;
    CuttingPhase cutting_phase{};
};

// Looks for a record of the source. A record is trusted only as a regular
// file with one link, reached without a symbolic link, writable by its owner
// alone, owned by root, the running user or the source's owner, for this
// source, with sound checksums and lengths. One whose plan never reached the
// disk whole is removed: nothing was written by it. A trusted record stays
// open in state->record.
FoundRecord find_record(TransferState* state);

}  // namespace transfer
