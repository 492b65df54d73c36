// The program's one way out: standard output is flushed, the program's own
// streams are flushed and closed in the order they were opened, and the
// process ends. Nothing is deleted on the way.
#pragma once

namespace runtime {

[[noreturn]] void end_program(int return_code);

// A break ends the program with return code 20; one that comes while the
// end is already under way turns its return code into 20.
void end_on_break();

}  // namespace runtime
