// The crash record: a small file beside the source, under a name of fixed
// length made from the source's inode and birth time, from which the next transfer of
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

// What tells a file apart across a reboot: the record lies on the source's
// file system already, and device numbers change when disks are numbered
// anew (loop, LVM, md, NVMe, removable disks) and at every btrfs mount.
struct IdentityField {
    std::uint64_t inode;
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
struct CutPhase {
    std::uint64_t phase;
    std::uint64_t generation;     // the commit stands for generation 0, with nothing arrived
    std::int64_t arrived_length;  // copied in the record behind the rest
    std::uint64_t arrived_checksum;
    std::uint64_t marker_length;  // in the cutting slot only
    unsigned char marker[marker_size];
    std::uint64_t checksum;
};

enum class CutStage {
    committed,  // the phase is generation 0: the rest is in the record, nothing else
    saved,      // the phase's arrived bytes are in the record; the source's front may be half written
    cutting,    // the front is written and the marker with it: the source may be cut or not
};

std::int64_t looked_length(const RecordPlan& plan, const CutPhase& phase);
std::int64_t front_length(const RecordPlan& plan, const CutPhase& phase);

IdentityField field_of(const Identity& identity);
bool names_file(const IdentityField& field, const Identity& identity);

std::uint64_t checksum_of(const void* bytes, std::int64_t length);
// The same over bytes of a file, read in large pieces; false when they cannot be read.
bool checksum_of_file(dos::FileHandle file, std::int64_t offset, std::int64_t length, std::uint64_t* checksum);

// The record's length once every part of it is written.
std::int64_t record_length(const RecordPlan& plan);

// Fills state->record_name from the source's identity.
void name_record(TransferState* state);
// The name a record of the source had while names held the device number:
// such a record, of an earlier layout, cannot be followed.
void name_record_with_device(const TransferState& state, char (&name)[80]);

// Creates the record, copies the rest into it, writes the plan, and forces
// the record and its directory.
bool create_record(TransferState* state, const RecordPlan& plan);
bool write_committed(TransferState* state, std::int64_t landed_at);
// Copies what arrived in the source between the phase's looked length and
// source_size into the record behind the bytes it holds already, forces it,
// and forces the next generation in the saved slot, which *phase becomes.
bool save_arrivals(TransferState* state, const RecordPlan& plan, CutPhase* phase, std::int64_t source_size);
bool write_cutting(TransferState* state, const CutPhase& phase);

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
    CutStage stage = CutStage::committed;
    CutPhase cut{};  // the newest generation that was forced whole
};

// Looks for a record of the source. A record is trusted only as a regular
// file with one link, reached without a symbolic link, writable by its owner
// alone, owned by root, the running user or the source's owner, for this
// source, with sound checksums and lengths. One whose plan never reached the
// disk whole is removed: nothing was written by it. A trusted record stays
// open in state->record.
FoundRecord find_record(TransferState* state);

}  // namespace transfer
