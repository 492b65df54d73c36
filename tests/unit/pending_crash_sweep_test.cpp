// The crash sweeps that the transfer does not pass yet: none now. Built,
// not run by CTest; a sweep written here runs with
// build/tests/vorlix_pending_crash_sweeps (a --gtest_filter narrows them),
// beside an INSTANTIATE_TEST_SUITE_P over queues() as in
// crash_sweep_test.cpp, and moves there once it passes.
#include "crash_sweep.h"
