// The start of the process: the standard handles, the break and the pipe
// signal are made safe before the command's main runs, and the program end
// follows whatever main returns.
#pragma once

#include <cstdint>

namespace runtime {

using CommandMain = int (*)(std::int32_t count, char** arguments);

[[noreturn]] void start_program(int count, char** arguments, CommandMain command_main);

}  // namespace runtime
