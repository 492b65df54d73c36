#include "runtime/startup.h"

#include "platform/dos.h"
#include "runtime/program_end.h"

namespace runtime {
namespace {

constexpr int return_code_without_handles = 50;
constexpr int return_code_without_streams = 20;

}  // namespace

void start_program(int count, char** arguments, CommandMain command_main) {
    // With a closed standard handle the first file opened would take its
    // number, and output meant for the terminal would land in that file.
    if (!dos::StartHandles()) dos::Exit(return_code_without_handles);
    if (!dos::StartSignals()) dos::Exit(return_code_without_streams);
    end_program(command_main(count, arguments));
}

}  // namespace runtime
