// The transfer's protocol in one place: the phases every run passes, in
// this order, every write each makes, and what is forced before each may
// begin. The forward run starts at planned; the recovery of a run that died
// starts at the phase its record shows (before the commit, at appended once
// recovery.cpp's table has found the lines in DEST). Both step through the
// same table.
//
//   phase      entered once this is on disk (forced writes)                what the next transfer does with it
//   planned    SOURCE as staged (1), then the record: the plan (with a     looks for the lines in DEST (recovery.cpp)
//              sum of DEST's last bytes before its old length) and a
//              copy of the rest, and the record's name in its directory
//              (2)
//   appended   - (the lines written to DEST, not forced)                    the same
//    take-back an append cut short or not forced, with nothing behind      the record goes unforced: a record that
//              it: DEST cut to its old length (1), and the run is undone;  comes back finds no lines in DEST
//              where others wrote behind it, or the cut's force fails,
//              the record is held back
//   committed  DEST, forced by the run that commits (1), then the          the rewrite of SOURCE from its start
//              commit in the record (1); once DEST was forced nothing is
//              taken back: a commit that cannot be forced leaves the
//              record held back, whose next run finds the lines in DEST
//   saved      bytes that arrived in SOURCE, forced there (1), copied      the front and the marker again
//              into the record (1), and the saved slot naming them (1);
//              as often as they come, a generation each
//   cutting    SOURCE's front and the marker (1), then the cutting slot    the cut, unless the marker is gone
//              that names the marker (1); again behind each saving
//   done       SOURCE cut (1); the record's removal (forced before an      nothing: a record that comes back
//              emptied SOURCE is removed, or where its marker is short)    is told finished by its marker
//   removed    an emptied SOURCE, leased: its directory forced (unless     the removed file, where it waits
//              the record's removal was), the name looked at and given     under its hidden name, is drained:
//              at once to a hidden name (removal.h); with nobody come in,  this table from planned over it,
//              the hidden name removed; otherwise the file waits there     its own record named by its identity,
//              for its writers (unforced)                                  before SOURCE's own lines
//
// A DEST that a run made and moved nothing into is removed under a lease of
// its own. What recovery tells apart: no record; a plan never written whole
// (removed, nothing was done); a plan whose lines are in DEST, whole, torn
// or not at all, in DEST as the plan knew it or changed below its old
// length; the commit; each saved generation; the cutting slot, cut or
// not; and a removed file waiting under its hidden name.
//
// SOURCE is forced first because recovery acts only on a SOURCE that holds
// what its record planned: a writer that never forces its lines would
// otherwise see them moved into DEST and forced there, then lost from
// SOURCE by a power cut, which leaves SOURCE shorter than the plan, not
// to be told from another file (the lines on disk in SOURCE and in DEST
// both). Where writers force their lines it forces nothing new.
//
// A transfer that leaves a rest forces 8 writes: 3 + 1 + 1 + 2 + 1.
#pragma once

#include <cstdint>

#include "transfer/record.h"
#include "transfer/staging.h"
#include "transfer/transfer_state.h"

namespace transfer {

// The phases themselves are Phase (transfer_state.h), which every step answers.
struct Run {
    RecordPlan plan{};
    const Staged* staged = nullptr;  // the forward run's lines
    // Recovery: the destination, read and written in place, where the lines landed.
    dos::FileHandle landed_in = dos::no_handle;
    std::int64_t landed_at = 0;
    // Where the rewrite stands after the commit.
    CutSlot slot = CutSlot::committed;
    CutGeneration generation{};
    bool recovering = false;
};

// Steps from the phase until the run is finished, undone or held back.
Phase run_from(Phase phase, TransferState* state, Run* run);

}  // namespace transfer
