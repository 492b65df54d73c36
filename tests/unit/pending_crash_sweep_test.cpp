// The crash sweeps that the transfer does not pass yet. Built, not run by
// CTest; run them with build/tests/vorlix_pending_crash_sweeps (a
// --gtest_filter narrows them), and move each to crash_sweep_test.cpp
// once it passes.
#include "crash_sweep.h"

namespace crash_sweep {
namespace {

TEST_P(CrashSweep, AKillThenAPowerCutInsideTheRecovery) { kill_then_cut_power(); }

INSTANTIATE_TEST_SUITE_P(Queues, CrashSweep, ::testing::ValuesIn(queues()), [](const auto& row) { return std::string(row.param.what); });

}  // namespace
}  // namespace crash_sweep
