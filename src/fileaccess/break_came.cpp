/*
 * Reduces the signal mask that CheckSignal answers to yes or no.
 */
#include "fileaccess/break_came.h"

#include "platform/dos.h"

namespace vorlix {

bool break_came() { return dos::CheckSignal(dos::SIGBREAKF_CTRL_C) != 0; }

}  // namespace vorlix
