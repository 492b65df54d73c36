// The crash sweeps that the transfer does not pass yet. Built, not run by
// CTest; run them with build/tests/vorlix_pending_crash_sweeps (a
// --gtest_filter narrows them), and move each to crash_sweep_test.cpp
// once it passes.
#include "crash_sweep.h"

namespace crash_sweep {
namespace {

// Recovery acts on a record's phase that a kill left unforced; a power cut
// after the drain then finds the phase gone and SOURCE rewritten.
TEST_P(CrashSweep, AKillAtEveryCallAndAgainAtEveryCallOfTheRecoveryThenAPowerCut) { kill_twice(LastPowerCut::yes); }

INSTANTIATE_TEST_SUITE_P(Queues, CrashSweep, ::testing::ValuesIn(queues()), [](const auto& row) { return std::string(row.param.what); });

}  // namespace
}  // namespace crash_sweep
