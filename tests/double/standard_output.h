// Standard output of the double: what the program wrote, and how the
// handle behaves (a terminal, a full device).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform_double {

// What the program wrote to its standard output, and in how many Writes.
std::string standard_output();
std::vector<std::int32_t> standard_output_writes();
// What the program said on standard error.
std::string standard_error();
void make_standard_output_interactive();
// Standard output refuses every write, as /dev/full does.
void make_standard_output_full();
// Standard error is a stream of the journal, as under a systemd service.
void make_standard_error_the_journal();

}  // namespace platform_double
