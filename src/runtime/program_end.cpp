/*
 * Ends the process by one path, whether the command returned or a break was polled.
 */
#include "runtime/program_end.h"

#include "platform/dos.h"
#include "runtime/program_end_state.h"
#include "runtime/stream_record.h"

namespace runtime {

constinit bool end_under_way = false;

namespace {

int final_return_code = 0;

constexpr int return_code_of_break = 20;

}  // namespace

void end_program(int return_code) {
    // Set before the flush, which polls the break: end_on_break then returns here instead of
    // starting a second end.
    end_under_way = true;
    final_return_code = return_code;
    flush_stream(standard_output());
    close_open_streams();
    // Catches a break that arrived after the last flush's poll.
    if (dos::CheckSignal(dos::SIGBREAKF_CTRL_C) != 0) final_return_code = return_code_of_break;
    dos::Exit(final_return_code);
}

void end_on_break() {
    if (end_under_way) {
        final_return_code = return_code_of_break;
        return;
    }
    end_program(return_code_of_break);
}

}  // namespace runtime
