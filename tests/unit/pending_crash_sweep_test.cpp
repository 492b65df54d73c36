// The crash sweeps that the transfer does not pass yet. Built, not run by
// CTest; a sweep written here runs with build/tests/vorlix_pending_crash_sweeps
// (a --gtest_filter narrows them), beside an INSTANTIATE_TEST_SUITE_P over
// queues() as in crash_sweep_test.cpp, and moves there once it passes.
#include "crash_sweep.h"

namespace crash_sweep {
namespace {

// Where no birth time tells a new SOURCE from the removed one under its
// inode number, a record whose rest is shorter than the marker cannot tell
// them apart: before the commit the new SOURCE is held back for good; after
// the commit, until the cutting phase is forced, the new SOURCE loses its
// first bytes, as many as the old run moved, silently (the queues whose
// whole SOURCE moves: few_lines, missing_destination and their kin where
// inodes are forgotten).
TEST_P(CrashSweep, AKillAtEveryCallThenSourceMadeAnewUnderItsInodeNumberWithoutBirthTimes) { kill_then(Afterwards::source_made_anew, BirthTimes::none); }

INSTANTIATE_TEST_SUITE_P(Queues, CrashSweep, ::testing::ValuesIn(queues()), [](const auto& row) { return std::string(row.param.what); });

}  // namespace
}  // namespace crash_sweep
