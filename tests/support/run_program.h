// The test driver: runs the program over the platform double as a process
// of its own would run, and answers the return code it ended with.
#pragma once

#include <string>
#include <vector>

namespace test_support {

// Runs the program's start-up with these arguments (the command name
// first). Each run starts a live process on the files the double holds, with
// the runtime as a fresh process finds it.
int run_program(const std::vector<std::string>& arguments);

// The runtime as a fresh process finds it: standard output as at the start,
// no program end under way.
void start_runtime_afresh();

}  // namespace test_support
