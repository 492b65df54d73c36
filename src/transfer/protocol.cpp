#include "transfer/protocol.h"

#include "transfer/after_commit.h"
#include "transfer/removal.h"
#include "transfer/rewrite.h"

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

// The rewrite of SOURCE from where the record shows it; it steps through
// saved and cutting itself (rewrite.cpp), each generation forced in its
// slot. The forward run tries it once more from its own record, as the next
// transfer would, before it holds it back for the next transfer.
Phase rewrite(TransferState* state, Run* run) {
    if (finish_rewrite(state, run->plan, run->slot, run->generation)) return Phase::done;
    if (run->recovering) return Phase::held_back;
    if (state->record != dos::no_handle) dos::Close(state->record);
    state->record = dos::no_handle;
    FoundRecord found = find_record(state);
    bool finished = found.trust == Trust::trusted && found.record.committed &&
                    finish_rewrite(state, found.record.plan, found.record.slot, found.record.generation);
    return finished ? Phase::done : Phase::held_back;
}

// The record goes. Its removal is forced where the marker is shorter than
// marker_size: a record that comes back after a power cut is told finished
// only by its marker, which a writer's few bytes could match. An emptied
// SOURCE is removed only once the removal is forced (removal.cpp): a record
// must not outlive its source.
Phase remove(TransferState* state, Run* run) {
    dos::FileStatus source;
    bool emptied = with_retries([&] { return dos::ExamineFile(state->source, &source); }) && source.size == 0;
    bool forced = run->plan.moved_length < marker_size;
    bool removed = remove_record(state, forced);
    if (removed && emptied && !run->recovering) remove_empty_source(state, forced);
    return Phase::finished;
}

struct PhaseStep {
    Phase phase;
    StepFunction step;
};

// The steps, one for each phase a run can be in (see protocol.h for what each forces).
constexpr PhaseStep steps[] = {
    {Phase::planned, append}, {Phase::appended, commit_found}, {Phase::committed, rewrite},
    {Phase::saved, rewrite},  {Phase::cutting, rewrite},       {Phase::done, remove},
};

}  // namespace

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
