// Opening and locking the two files, and waiting for locks others hold.
// One deadline covers every wait; a break ends any wait within a tick.
#pragma once

#include <cstdint>

#include "fileaccess/break_came.h"
#include "transfer/transfer_state.h"

namespace transfer {

// The patience of the ten attempts: about five seconds from its start.
struct Patience {
    std::int64_t until = 0;  // on the platform's clock, in microseconds
};
Patience patience_from_now();

using vorlix::break_came;

// Waits a moment (one tick of the clock, 20 ms) for a file that is busy: on
// to try again, failed past the deadline, broken after a break.
Step wait_a_tick(const Patience& patience);

// Opens both files, locks both with flock and a record lock on the handle
// that writes them, in the order of their identities, and makes sure that
// the names still name the locked files afterwards, opening again when they
// do not. The same file named twice, and a file that is not a regular file,
// leave everything as it was.
Step open_and_lock(TransferState* state);

// Closes both files, which drops their locks, and their directories.
void close_files(TransferState* state);

}  // namespace transfer
