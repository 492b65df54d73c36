// The end of a transfer: an empty source, and a destination that holds
// nothing, are removed only while a write lease shows that nobody else on
// this machine has them open, the platform confirms the lease just before
// the removal, and no other machine may share the file system; otherwise
// they stay, emptied in place. The lease also keeps writers that open the
// source for each line out while the source is rewritten.
#pragma once

#include "transfer/transfer_state.h"

namespace transfer {

// Takes the write lease on the source's handle, trying again in short
// pauses, and at once when someone closes it, while others have the file
// open. Writers who open it for each line close it again and again: the
// lease is waited for as long as they do, within the run's deadline, for
// without it the cut could drop a line they append; past the deadline the
// run fails before anything is written (Step::failed, SOURCE named busy),
// and a break ends it (Step::broken). Holders that nobody among closes it
// for a while keep it open (waiters for SOURCE's lock, after a moment;
// others after some milliseconds): the lease cannot be had, the run goes
// on without it. Without the lease the source is only ever emptied in
// place. A source that is not to be rewritten is leased only when it is
// empty, for its removal, and never fails the run.
Step take_lease(TransferState* state, bool rewriting);

// Removes the source when it is empty and still leased; unless
// directory_forced, the directory is forced first, for a record removed
// there unforced, by this run or by one that died, must not come back after
// a power cut without its source. The source is first given a hidden name
// in its directory (format_removed_name): an open that came between the
// last look and that rename holds the file now, which a second lease
// shows. Then it keeps that name, and what is written into it waits there
// for the next transfer of SOURCE (open_removed_source); otherwise the
// hidden name goes too. Nothing is written into a file that no one reads.
void remove_empty_source(TransferState* state, bool directory_forced);

// The hidden name of SOURCE's removed file, from SOURCE's name in its directory.
void format_removed_name(const char* leaf, char (&name)[80]);

// SOURCE's removed file, where one waits under its hidden name: opened in
// SOURCE's directory and leased, so that nobody else holds it and nobody
// opens it (only a transfer of SOURCE knows the name, and it waits for
// SOURCE's locks). removed then describes it as a source of its own, with
// the destination and directories of state: a run over it moves its lines
// by every step of the protocol, and its record is named by its identity.
// False when there is none, it is not SOURCE's owner's or the running
// user's, or someone still holds it.
bool open_removed_source(const TransferState& state, TransferState* removed);
// Lets go of the removed file's lease, handle and record; the rest is state's.
void close_removed_source(TransferState* removed);
// A part of a line that a writer left in the removed file, which nobody
// can finish any more: named on standard error, and the file removed.
void drop_part_of_a_line(TransferState* removed);

// Removes the destination when it holds no byte, under a lease of its own,
// asked for only then.
void remove_empty_destination(TransferState* state);

// Gives the lease back, closes every handle, and so drops the locks.
void release_files(TransferState* state);

}  // namespace transfer
