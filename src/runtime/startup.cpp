#include "runtime/startup.h"

#include "platform/dos.h"
#include "runtime/program_end.h"

namespace runtime {
namespace {

constexpr int return_code_without_handles = 50;
constexpr int return_code_without_streams = 20;
constexpr int return_code_without_form = 20;

}  // namespace

void start_program(int count, char** arguments, CommandLoad command_load, CommandMain command_main) {
    // With a closed standard handle the first file opened would take its
    // number, and output meant for the terminal would land in that file.
    if (!dos::StartHandles()) dos::Exit(return_code_without_handles);
    // Before the signals, so that a form that cannot be made ready ends as
    // a failed start does, having touched no file.
    if (!command_load(count, arguments)) dos::Exit(return_code_without_form);
    if (!dos::StartSignals()) dos::Exit(return_code_without_streams);
    end_program(command_main(count, arguments));
}

}  // namespace runtime
