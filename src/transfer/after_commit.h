// After the commit the transfer has to finish: a step that fails is tried
// again, so that a call cut short or a passing fault costs nothing. A step
// that keeps failing holds the record back, from which the next transfer of the
// source finishes the run.
#pragma once

namespace transfer {

inline constexpr int attempts_after_commit = 3;

// Each step must leave things so that doing it again is right. A step that
// forces writes makes those writes again each time: a forced write that
// failed is never tried again alone, for Linux reports a failed writeback
// once and may drop its pages, so that a second fsync succeeds over bytes
// that are on no disk.
template <typename Step>
bool with_retries(Step step) {
    for (int attempt = 0; attempt < attempts_after_commit; ++attempt)
        if (step()) return true;
    return false;
}

}  // namespace transfer
