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

// Fills state->record_name from the source's inode and birth time.
void name_record(TransferState* state);

// The sum of a file's bytes, read in large pieces; false when they cannot be read.
bool checksum_of_file(dos::FileHandle file, std::int64_t offset, std::int64_t length, std::uint64_t* checksum);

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
    bool may_change_destination = false;
    // Whether the copies of the rest and of the arrived bytes hold their
    // checksums; only a record at the cutting stage is trusted without.
    bool copies_whole = true;
    ParsedRecord record;
};

// Looks for a record of the source and judges it by trusted_record_file and
// parse_record, and its copies of the rest and the arrived bytes by their
// checksums (at the cutting stage, where they stand at the source's front
// already, copies that fail them leave it trusted). One that never reached the disk whole is removed: nothing was
// written by it. A trusted record stays open in state->record.
FoundRecord find_record(TransferState* state);

// Whether a record of the earlier layout, named with the device number, is
// there (or cannot be looked for); its name in name.
bool record_of_earlier_layout(const TransferState& state, char (&name)[80]);

}  // namespace transfer
