// The runtime's state put back as a process start finds it, so that the
// tests can run the program again and again in one process. The runtime
// itself never needs this: a real process ends with the program.
#include "runtime/program_end_state.h"
#include "runtime/stream_record.h"
#include "tests/support/run_program.h"

namespace test_support {

void start_runtime_afresh() {
    *runtime::standard_output() = runtime::standard_output_at_start;
    runtime::end_under_way = false;
}

}  // namespace test_support
