// vorlix ! DEST ! SOURCE: the first lines of the source move onto the end of
// the destination, by the durable transfer below.
#include "front/forms.h"
#include "runtime/program_end.h"
#include "transfer/move_lines.h"

namespace vorlix {

void run_transfer_form(char** arguments) {
    const char* destination_name = arguments[2];
    const char* source_name = arguments[4];
    // A break after the commit stays pending: the program end turns it into return code 20.
    if (transfer::move_lines(destination_name, source_name) == transfer::Ending::broken_before_commit)
        runtime::end_on_break();
}

}  // namespace vorlix
