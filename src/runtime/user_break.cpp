/*
 * Hands a pending break to end_on_break, which may not return.
 */
#include "runtime/user_break.h"

#include "platform/dos.h"
#include "runtime/program_end.h"

namespace runtime {

void poll_break() {
    if (dos::CheckSignal(dos::SIGBREAKF_CTRL_C) != 0) end_on_break();
}

}  // namespace runtime
