// Whether the user break (Ctrl-C, SIGTERM, SIGHUP, SIGQUIT) came since the
// last look: the openers' pauses and the transfer's waits end on it. The
// look clears it.
#pragma once

namespace vorlix {

bool break_came();

}  // namespace vorlix
