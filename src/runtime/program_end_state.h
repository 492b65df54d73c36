// Whether the program end is under way: a break that comes while it is
// only turns the return code into 20. Set once by end_program; the process
// ends with it set.
#pragma once

namespace runtime {

extern bool end_under_way;

}  // namespace runtime
