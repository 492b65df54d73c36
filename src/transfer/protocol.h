// The transfer's protocol in one place: the phases every run passes, in
// this order, every write each makes, and what is forced before each may
// begin. The forward run starts at planned; the recovery of a run that died
// starts at the phase its record shows (before the commit, at appended once
// recovery.cpp's table has found the lines in DEST, at not_moved where they
// go again as new lines). A source with nothing to move starts at emptied
// or part_of_a_line. Every path steps through the one table in protocol.cpp:
// past the plan (made and forced by move_lines.cpp, as the planned row
// says) every write of a run is one of its steps.
//
//   phase      entered once this is on disk (forced writes)                what the next transfer does with it
//   planned    SOURCE as staged (1), then the record: the plan (with a     looks for the lines in DEST (recovery.cpp)
//              sum of DEST's last bytes before its old length) and a
//              copy of the rest, and the record's name in its directory
//              (2)
//   appended   - (the lines written to DEST, not forced)                    the same
//   not_moved  an append cut short or not forced, with nothing behind      the record goes unforced: a record that
//              it: DEST cut to its old length (1); then the record goes,   comes back finds no lines in DEST
//              and a DEST this run made and left empty (undone); where
//              others wrote behind it, or the cut's force fails, the
//              record is held back
//   committed  DEST, forced by the run that commits (1), then the          the rewrite of SOURCE from its start
//              commit in the record (1); once DEST was forced nothing is
//              taken back: a commit that cannot be forced holds the
//              record back, whose next run finds the lines in DEST
//   saved      bytes that arrived in SOURCE, forced there (1), copied      the front and the marker again
//              into the record (1), and the saved slot naming them (1):
//              a new generation of the cut, made by the cut's chase
//   cutting    SOURCE's front and the marker (1), then the cutting slot    the cut, unless the marker is gone
//              that names the marker (1); again behind each saving
//   done       SOURCE cut (1), after the chase of what arrives             nothing: a record that comes back
//                                                                          is told finished by its marker
//   emptied    the record's removal (forced before an emptied SOURCE is    the record is gone; an emptied SOURCE
//              removed, or where its marker is short)                      that stays is moved from as any other
//   finished   an emptied SOURCE, leased: its directory forced (unless     the removed file, where it waits
//              the record's removal was), the name looked at and given     under its hidden name, is drained:
//              at once to a hidden name (removal.h); with nobody come in,  this table from planned over it,
//              the hidden name removed; otherwise the file waits there     its own record named by its identity,
//              for its writers (unforced)                                  before SOURCE's own lines
//
// A removed file that holds only a part of a line (part_of_a_line) is said
// and removed: nobody can finish that line any more. A step after the
// commit that fails in the forward run reads the run's own record again
// (rewrite_failed) and steps on from the phase it shows, once, as the next
// transfer would; in recovery it holds the record back. A DEST that a run
// made and moved nothing into is removed under a lease of its own. What
// recovery tells apart: no record; a plan never written whole (removed,
// nothing was done); a plan whose lines are in DEST, whole, torn or not at
// all, in DEST as the plan knew it or changed below its old length; the
// commit; each saved generation; the cutting slot, cut or not; and a
// removed file waiting under its hidden name.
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
#include "transfer/transfer_state.h"

namespace transfer {

// Where a run of the protocol stands: the phases of the table above, each
// the state a step leaves on disk and the next step begins from, and the
// three ways a run ends.
enum class Phase {
    planned,
    appended,
    not_moved,
    committed,
    saved,
    cutting,
    done,
    emptied,
    part_of_a_line,
    rewrite_failed,
    finished,   // the record removed
    undone,     // DEST holds none of the lines, on disk too, and the record is gone
    held_back,  // the record stays: SOURCE moves nothing new until a later transfer finishes the run
};

// A run's lines: the moved bytes in the staging buffer, staged from SOURCE
// by the forward run or read again from its front by a recovery, and the
// plan that measures them.
struct Staged {
    const char* bytes = nullptr;
    RecordPlan plan{};
};

// What the steps of one run share, grouped by the phase that makes each valid.
struct Run {
    // From planned on: the record's plan, and whether the run is a recovery
    // (which holds the record back where the forward run would try again).
    RecordPlan plan{};
    bool recovering = false;
    // planned: the lines to append; in recovery, to look for in DEST.
    const Staged* staged = nullptr;
    // appended, in recovery: DEST through a handle that writes in place, and where the lines landed.
    dos::FileHandle landed_in = dos::no_handle;
    std::int64_t landed_at = 0;
    // not_moved: the error of the call that failed, for the line said about it.
    std::int32_t failure = 0;
    // committed to done: the newest generation of the cut, and how far this
    // run's rewrite has come (SOURCE looked at once it is rewriting).
    CutGeneration generation{};
    bool rewriting = false;
    std::int64_t front_written = 0;  // of the rest and the arrived bytes, at SOURCE's front
    std::int64_t copied_down = 0;    // arrived bytes copied down onto the cut and forced
    int looks = 0;                   // for arrivals, by the chase
    int savings = 0;                 // of arrivals, each a generation
    // rewrite_failed: the forward run has read its own record again.
    bool record_read_again = false;
    // emptied: the record's removal was forced.
    bool record_removal_forced = false;
};

// The phase a committed record's newest slot stands for.
Phase phase_after_commit(CutSlot slot);

// Steps from the phase until the run is finished, undone or held back.
Phase run_from(Phase phase, TransferState* state, Run* run);

}  // namespace transfer
