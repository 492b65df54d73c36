#include "runtime/program_end.h"

#include "platform/dos.h"
#include "runtime/stream_record.h"

namespace runtime {
namespace {

bool ending = false;
int final_return_code = 0;

constexpr int return_code_of_break = 20;

}  // namespace

void end_program(int return_code) {
    ending = true;
    final_return_code = return_code;
    flush_stream(standard_output());
    close_open_streams();
    if (dos::CheckSignal(dos::SIGBREAKF_CTRL_C) != 0) final_return_code = return_code_of_break;
    // The runtime is left as the start found it, so that it can run again in one process.
    reset_standard_output();
    ending = false;
    dos::Exit(final_return_code);
}

void end_on_break() {
    if (ending) {
        final_return_code = return_code_of_break;
        return;
    }
    end_program(return_code_of_break);
}

}  // namespace runtime
