// vorlix ! DEST ! SOURCE: the first lines of the source move onto the end of
// the destination. Whatever happens, no byte is lost and none is doubled:
// the source loses its lines only once the destination holds them on disk,
// and a transfer that cannot be completed leaves both files as they were.
#include "fileaccess/copy_lines.h"
#include "fileaccess/open_for_read.h"
#include "front/forms.h"
#include "front/source_rest.h"
#include "front/transfer_destination.h"
#include "platform/dos.h"
#include "runtime/scratch_file.h"
#include "runtime/stream_files.h"

namespace vorlix {
namespace {

constexpr std::int32_t transferred_lines = 1000;

// Every byte read from the source is in the destination and on disk.
bool moved_to_disk(runtime::Stream* source, const Destination& destination) {
    return !runtime::has_error(source) && !runtime::has_error(destination.stream) && runtime::sync_stream(destination.stream);
}

}  // namespace

void run_transfer_form(char** arguments) {
    const char* destination_name = arguments[2];
    const char* source_name = arguments[4];
    runtime::Stream* source = open_for_read(source_name);
    if (source == nullptr) return;
    Destination destination;
    if (!open_destination(destination_name, &destination)) {
        runtime::close_stream(source);
        return;
    }
    // A file appended to itself would be read while it grows, then deleted;
    // when that cannot be ruled out, nothing is moved, and a destination
    // this transfer made goes again.
    if (runtime::may_be_same_file(source, destination.stream)) {
        take_back(&destination);
        runtime::close_stream(source);
        return;
    }

    std::int32_t count = copy_lines(source, destination.stream, transferred_lines, ZeroBytes::are_data);
    bool complete = moved_to_disk(source, destination);
    // A copy that stopped at the limit may leave lines behind, which the source keeps.
    bool rest_follows = complete && count == transferred_lines && runtime::input_remains(source);
    SourceRest rest;
    // Looking for more can itself be a read that fails.
    complete = complete && !runtime::has_error(source) && (!rest_follows || write_source_rest(source, source_name, &rest));
    if (!complete) {
        take_back(&destination);
        runtime::close_stream(source);
        return;
    }

    bool nothing_held = count == 0 && runtime::output_position(destination.stream) == 0;
    if (!runtime::close_stream(destination.stream)) {
        if (rest_follows) runtime::remove_scratch_file();
        take_back_closed(destination);
        runtime::close_stream(source);
        return;
    }
    // An empty source leaves no empty destination behind.
    if (nothing_held) dos::DeleteFile(destination_name);
    runtime::close_stream(source);
    bool source_done = rest_follows ? put_rest_in_place(rest, source_name) : dos::DeleteFile(source_name);
    // A source that stays whole takes its lines back from the destination.
    if (!source_done) take_back_closed(destination);
}

}  // namespace vorlix
