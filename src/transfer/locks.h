// Opening and locking the two files, and waiting for locks others hold.
// One deadline covers every wait; a break ends any wait at once.
#pragma once

#include <cstdint>

#include "fileaccess/break_came.h"
#include "transfer/transfer_state.h"

namespace transfer {

// The patience of the waits for a busy file: about five seconds from its
// start, in pauses that grow from a millisecond, so that a lock let go at
// once is taken at once and a long wait costs few tries.
struct Patience {
    std::int64_t until = 0;  // on the platform's clock, in microseconds
    std::int64_t next_pause = 0;
};
Patience patience_from_now();

using vorlix::break_came;

// Pauses before the next try at a file that is busy, nothing held open:
// on to try again, failed past the deadline, broken after a break.
Step wait_before_trying_again(Patience* patience);

// Opens both files, locks both with flock and a record lock on the handle
// that writes them, in the order of their identities, and makes sure that
// the names still name the locked files afterwards, opening again when they
// do not. A lock another holds is tried again with both files closed in
// between, so that the other's lease can be had meanwhile; past the
// deadline the file that was busy is named on standard error. The same
// file named twice, and a file that is not a regular file, leave
// everything as it was.
Step open_and_lock(TransferState* state);

// Closes both files, which drops their locks, and their directories.
void close_files(TransferState* state);

}  // namespace transfer
