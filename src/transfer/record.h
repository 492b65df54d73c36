// The crash record on disk: a small file beside the source, from which the
// next transfer of that source finishes or undoes a run that died. Its first
// write holds the plan and a copy of the rest that the source keeps; each
// later phase has a slot of its own (see record_format.h).
//
// The record lies in a directory that others may write, so it is untrusted
// input: it is opened by name inside the source's directory, never through
// a symbolic link, judged on its handle, acts only on the two files named on
// the command line, and never names a file to open.
#pragma once

#include <cstdint>

#include "transfer/record_format.h"
#include "transfer/transfer_state.h"

namespace transfer {

// The names a record of the source may have: by its inode and birth time;
// where identities may not last (FUSE and the other shared kinds, whose
// inode numbers can change once the kernel forgets a file), by its name in
// its directory; and the earlier layout's, which held the device number
// first. A run names its own record by_name on such a file system, else
// by_inode.
enum class RecordName { by_name, by_inode, earlier };
void name_record(TransferState* state, RecordName kind);
RecordName own_record_name(const TransferState& state);

// The sum of a file's bytes, read in large pieces; false when they cannot be read.
bool checksum_of_file(dos::FileHandle file, std::int64_t offset, std::int64_t length, std::uint64_t* checksum);

// Creates the record, copies the rest into it, writes the plan, and forces
// the record and its directory.
bool create_record(TransferState* state, const RecordPlan& plan);
bool write_committed(TransferState* state, std::int64_t landed_at);
// Copies what arrived in the source between the generation's length before the cut and
// source_size into the record behind the bytes it holds already, forces it,
// and forces the next generation in the saved slot, which *generation becomes.
bool save_arrivals(TransferState* state, const RecordPlan& plan, CutGeneration* generation, std::int64_t source_size);
bool write_cutting(TransferState* state, const CutGeneration& generation);

// Removes the record; forced, its removal is on disk before anything that
// follows. False when it is still there.
bool remove_record(TransferState* state, bool forced);

// untrusted holds SOURCE back; foreign (owned by one who may not write
// both files) and stale (under the earlier layout's name, no sound record of
// it) are no run's record, and are removed.
enum class Trust { no_record, trusted, untrusted, foreign, stale };

struct FoundRecord {
    Trust trust = Trust::no_record;
    bool may_change_destination = false;
    // Whether the copies of the rest and of the arrived bytes hold their
    // checksums; only a record in the cutting slot is trusted without.
    bool copies_whole = true;
    ParsedRecord record;
};

// Looks for a record of the source under state->record_name and judges it
// by trust_in_record_file and parse_record in the layout, and its copies of the rest and the arrived bytes by their
// checksums (in the cutting slot, where they stand at the source's front
// already, copies that fail them leave it trusted). One that never reached the disk whole is removed: nothing was
// written by it. A trusted record stays open in state->record.
FoundRecord find_record(TransferState* state, Layout layout = Layout::current);

}  // namespace transfer
