// The user break (Ctrl-C, and SIGTERM or SIGHUP) is polled, not delivered: each buffer set-up,
// fill and flush asks for it, so that it never strikes in the middle of a
// platform call.
#pragma once

namespace runtime {

// Ends the program with return code 20 when a break came since the last poll.
void poll_break();

}  // namespace runtime
