/*
 * Turns a model's fault description into failures scripted on the platform double, and reads the
 * files the double holds afterwards into the record that the transfer check compares.
 */
#include "tests/model/on_double.h"

#include "platform/dos.h"
#include "tests/double/platform_double.h"

namespace model {

void script_on_double(const Faults& faults) {
    using platform_double::Call;
    using platform_double::fail_call;
    // 0 means every call to the double, and none to the model: it is left out.
    if (faults.failing_open > 0) fail_call(Call::Open, faults.failing_open, dos::ERROR_OBJECT_IN_USE);
    if (faults.failing_read > 0) fail_call(Call::Read, faults.failing_read, dos::ERROR_ACTION_NOT_KNOWN);
    if (faults.failing_write > 0) fail_call(Call::Write, faults.failing_write, dos::ERROR_DISK_FULL);
    platform_double::limit_read_size(faults.read_size);
    if (faults.interactive_output) platform_double::make_standard_output_interactive();
}

TransferFiles transfer_files_on_double(bool same_file) {
    std::vector<std::string> names = platform_double::file_names();
    // A removed source counts as left behind only while it holds bytes; an empty one is dropped
    // from the names, so transfer_loss never sees it.
    std::erase_if(names, [](const std::string& name) { return is_removed_source_name(name) && platform_double::file(name) == ""; });
    return {platform_double::file(transfer_destination), platform_double::file(transfer_source), same_file, names};
}

}  // namespace model
