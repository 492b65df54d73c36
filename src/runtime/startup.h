// The start of the process: the standard handles, what the chosen form
// needs beyond what every start maps, the break and the pipe signal are made
// ready before the command's main runs, and the program end follows
// whatever main returns.
#pragma once

#include <cstdint>

namespace runtime {

// Answers whether the form the arguments choose could be made ready.
using CommandLoad = bool (*)(std::int32_t count, char** arguments);
using CommandMain = int (*)(std::int32_t count, char** arguments);

[[noreturn]] void start_program(int count, char** arguments, CommandLoad command_load, CommandMain command_main);

}  // namespace runtime
