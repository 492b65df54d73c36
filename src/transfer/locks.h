// Opening and locking the two files, and waiting for locks others hold.
// One deadline covers every wait; a break ends any wait at once.
#pragma once

#include <cstdint>

#include "fileaccess/break_came.h"
#include "transfer/transfer_state.h"

namespace transfer {

// The patience of the waits for a busy file: about five seconds from its
// start. A wait ends as soon as a watch sees the lock let go; pauses,
// short, jittered and growing to a low ceiling, bound what a watch cannot
// see (someone who unlocks and keeps the file open, another machine).
struct Patience {
    std::int64_t until = 0;  // on the platform's clock, in microseconds
    std::int64_t next_pause = 0;
    std::int64_t longest_pause = 0;
    // Whether a file was waited for, in line or by a pause, and how often in line.
    bool waited = false;
    int waits_in_line = 0;
    // Made at the first pause, and kept through the tries after it.
    bool watch_made = false;
    dos::FileHandle watch = dos::no_handle;
};
Patience patience_from_now();

using vorlix::break_came;

// Waits before the next try at the two files when one is busy, nothing held
// open, until a release of either is seen or the pause is over: on to try
// again, failed past the deadline, broken after a break.
Step wait_before_trying_again(const TransferState& state, Patience* patience);

// Opens both files, locks both with flock and a record lock on the handle
// that writes them, and makes sure that the names still name the locked
// files afterwards, opening again when they do not. On a file system of
// this machine the first try waits for DEST's locks in the kernel's queue,
// with nothing else open, so that transfers started together take turns;
// SOURCE's then a moment only, as long as a writer holds it. A lock another
// holds after that (a crossed transfer's, or a transfer's of another DEST),
// and a file under another's lease, are tried
// again with both files closed in between, in the order of their
// identities, so that the other's lease can be had meanwhile. On a shared
// file system no call blocks, so that nothing waits in a lock call that
// its client cannot have interrupted. Past the deadline the file that was
// busy is named on standard error. The same file named twice, and a file
// that is not a regular file, leave everything as it was.
Step open_and_lock(TransferState* state);

// Closes both files, which drops their locks, and their directories; the
// watch of the wait stays for release_files (removal.h) to close.
void close_files(TransferState* state);

}  // namespace transfer
