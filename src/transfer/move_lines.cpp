// The order of one transfer. Its one commit point is the append to the
// destination: every failure or break before it leaves both files as they
// were; after it the transfer is finished, now or, when this process dies,
// by the next transfer of the source.
#include "transfer/move_lines.h"

#include "transfer/buffers.h"
#include "transfer/complaints.h"
#include "transfer/locks.h"
#include "transfer/protocol.h"
#include "transfer/recovery.h"
#include "transfer/removal.h"
#include "transfer/staging.h"

namespace transfer {
namespace {

// SOURCE as staged is forced first: a writer that never forces its lines
// would otherwise have them moved into DEST and forced there while a power
// cut can still take them out of SOURCE, which recovery could then not tell
// from another file. A failed force may have dropped those writers' pages:
// nothing is moved. Then the record is made and forced before the
// destination is written; from there the run steps through the protocol
// (protocol.h).
Step move_staged(TransferState* state, const Staged& staged) {
    if (!dos::SyncFile(state->source)) {
        complain(Complaint::write_failed, state->source_name, nullptr, dos::IoErr());
        return Step::failed;
    }
    Step step = create_record(state, staged.plan) ? Step::on : Step::failed;
    if (step == Step::failed) complain(Complaint::no_record, state->source_name, nullptr, dos::IoErr());
    // The last moment at which a break undoes the transfer.
    if (step == Step::on && break_came()) step = Step::broken;
    bool appending = step == Step::on;
    Run run{.plan = staged.plan, .staged = &staged};
    Phase end = run_from(appending ? Phase::planned : Phase::not_moved, state, &run);
    if (end == Phase::held_back) complain(Complaint::held_back_for_next_run, state->source_name, nullptr, dos::IoErr());
    if (end != Phase::undone) return Step::on;
    // The cause is the failed call's, kept before the cleaning up after it.
    if (appending) complain(Complaint::write_failed, state->destination_name, nullptr, run.failure);
    return step == Step::on ? Step::failed : step;
}

// One source's run once a run that died is recovered: from the staging to
// the removal of an emptied source.
Step move_source(TransferState* state, Staged* staged) {
    Step step = stage_lines(state, staged);
    if (step == Step::on && !state->lease_held) step = take_lease(state, staged->plan.moved_length > 0);
    if (step == Step::on && staged->plan.moved_length > 0) return move_staged(state, *staged);
    if (step == Step::on) {
        // An empty source leaves no empty file behind, nor does a removed
        // file that holds only a part of a line; a DEST that SOURCE's own
        // lines follow into stays.
        bool part = state->removed_source && staged->plan.source_length > 0;
        Run run{.plan = staged->plan};
        run_from(part ? Phase::part_of_a_line : Phase::emptied, state, &run);
        if (!state->removed_source) remove_empty_destination(state);
    } else if (state->destination_created) {
        remove_empty_destination(state);
    }
    return step;
}

// After SOURCE's own recovery, SOURCE's removed file, where lines wait in
// it (removal.h), is drained first, by a run of its own that has its own
// record: its lines were written before those in SOURCE now. A run that
// moves lines from it leaves SOURCE's own for the next transfer.
Step drain_then_move(TransferState* state, Staged* staged) {
    Step step = recover_earlier_run(state);
    TransferState removed;
    if (step == Step::on && open_removed_source(*state, &removed)) {
        step = recover_earlier_run(&removed);
        if (step == Step::on) step = move_source(&removed, staged);
        close_removed_source(&removed);
        if (step == Step::on && staged->plan.moved_length > 0) return step;
        *staged = Staged{};
    }
    if (step == Step::on) return move_source(state, staged);
    if (state->destination_created) remove_empty_destination(state);
    return step;
}

}  // namespace

Ending move_lines(const char* destination_name, const char* source_name) {
    TransferState state;
    state.source_name = source_name;
    state.destination_name = destination_name;
    Staged staged;
    bool buffers = take_buffers();
    if (!buffers) complain(Complaint::no_memory, source_name);
    Step step = buffers && dos::StartTransferSignals() ? open_and_lock(&state) : Step::failed;
    if (step == Step::on) {
        step = drain_then_move(&state, &staged);
    } else if (state.destination_created) {
        remove_empty_destination(&state);
    }
    release_files(&state);
    return step == Step::broken ? Ending::broken_before_commit : Ending::moved;
}

}  // namespace transfer
