#include "transfer/protocol.h"

#include "transfer/after_commit.h"
#include "transfer/removal.h"
#include "transfer/rewrite.h"
#include "transfer/staging.h"

namespace transfer {
namespace {

using StepFunction = Phase (*)(TransferState*, Run*);

// The forward run: the one append, DEST forced, the commit forced
// (staging.cpp). Lines that may be in DEST without being known to be on
// disk hold the record back, to be looked for by the next transfer.
Phase append(TransferState* state, Run* run) { return append_lines(state, *run->staged); }

// Recovery: recovery.cpp found the lines in DEST and wrote them there once
// more; forced by this run, they are committed. A force that fails is never
// tried again and believed: the record is held back.
Phase commit_found(TransferState* state, Run* run) {
    return dos::SyncFile(run->landed_in) && write_committed(state, run->landed_at) ? Phase::committed : Phase::held_back;
}

// DEST holds none of the lines, on disk too: the record goes, unforced (one
// that comes back finds no lines in DEST), and so does a DEST that this
// run made and nothing moved into. Recovery moves the lines again next, into
// the DEST it has. The failed call's error is kept before the cleaning up
// overwrites it.
Phase forget_run(TransferState* state, Run* run) {
    run->failure = dos::IoErr();
    remove_record(state, false);
    if (!run->recovering && state->destination_created) remove_empty_destination(state);
    return Phase::undone;
}

// A step after the commit failed. Recovery holds the record back; the
// forward run reads its own record again, as the next transfer would, and
// steps on once from the phase it shows.
Phase read_own_record(TransferState* state, Run* run) {
    if (run->recovering || run->record_read_again) return Phase::held_back;
    run->record_read_again = true;
    if (state->record != dos::no_handle) dos::Close(state->record);
    state->record = dos::no_handle;
    FoundRecord found = find_record(state);
    if (found.trust != Trust::trusted || !found.record.committed) return Phase::held_back;
    run->plan = found.record.plan;
    run->generation = found.record.generation;
    run->rewriting = false;
    return phase_after_commit(found.record.slot);
}

// SOURCE is cut: the record goes. Its removal is forced where the marker is
// shorter than marker_size: a record that comes back after a power cut is
// told finished only by its marker, which a writer's few bytes could match.
// An emptied SOURCE is removed only once the record's removal is forced
// (emptied): a record must not outlive its source.
Phase remove_the_record(TransferState* state, Run* run) {
    dos::FileStatus source;
    bool emptied = with_retries([&] { return dos::ExamineFile(state->source, &source); }) && source.size == 0;
    run->record_removal_forced = run->plan.moved_length < marker_size;
    bool removed = remove_record(state, run->record_removal_forced);
    return removed && emptied && !run->recovering ? Phase::emptied : Phase::finished;
}

// An emptied SOURCE goes, under its lease (removal.h).
Phase remove_emptied_source(TransferState* state, Run* run) {
    remove_empty_source(state, run->record_removal_forced);
    return Phase::finished;
}

// A removed file that holds only a part of a line, which nobody can finish any more.
Phase drop_removed_part(TransferState* state, Run*) {
    drop_part_of_a_line(state);
    return Phase::finished;
}

struct PhaseStep {
    Phase phase;
    StepFunction step;
};

// The steps, one for each phase a run can be in (see protocol.h for what each forces).
constexpr PhaseStep steps[] = {
    {Phase::planned, append},
    {Phase::appended, commit_found},
    {Phase::not_moved, forget_run},
    {Phase::committed, mark_cut},
    {Phase::saved, mark_cut},
    {Phase::cutting, cut_source},
    {Phase::rewrite_failed, read_own_record},
    {Phase::done, remove_the_record},
    {Phase::emptied, remove_emptied_source},
    {Phase::part_of_a_line, drop_removed_part},
};

}  // namespace

Phase phase_after_commit(CutSlot slot) {
    return slot == CutSlot::cutting ? Phase::cutting : slot == CutSlot::saved ? Phase::saved : Phase::committed;
}

Phase run_from(Phase phase, TransferState* state, Run* run) {
    for (;;) {
        const PhaseStep* row = nullptr;
        for (const PhaseStep& step : steps)
            if (step.phase == phase) row = &step;
        if (row == nullptr) return phase;
        phase = row->step(state, run);
    }
}

}  // namespace transfer
