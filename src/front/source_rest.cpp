#include "front/source_rest.h"

#include <limits>

#include "fileaccess/copy_lines.h"
#include "runtime/dos_calls.h"
#include "runtime/stream_files.h"

namespace vorlix {
namespace {

constexpr char rest_suffix[] = ".vorlix-rest";

bool append_name(const char* piece, SourceRest* rest, std::int32_t* length) {
    for (const char* at = piece; *at != '\0'; ++at) {
        if (*length == runtime::scratch_name_size - 1) return false;
        rest->name[(*length)++] = *at;
    }
    rest->name[*length] = '\0';
    return true;
}

// The rest is made in the source's directory, so that the rename that puts
// it in place never crosses a file system.
bool name_beside(const char* source_name, SourceRest* rest) {
    std::int32_t length = 0;
    return append_name(source_name, rest, &length) && append_name(rest_suffix, rest, &length);
}

}  // namespace

bool write_source_rest(runtime::Stream* source, const char* source_name, SourceRest* rest) {
    if (!name_beside(source_name, rest)) return false;
    runtime::Stream* file = runtime::create_scratch_file(rest->name);
    if (file == nullptr) return false;
    bool kept = runtime::copy_protection(source, file);
    // The rest may hold more chunks than one count reaches, so the copy goes on to the end.
    while (kept && runtime::input_remains(source))
        copy_lines(source, file, std::numeric_limits<std::int32_t>::max(), ZeroBytes::are_data);
    kept = kept && !runtime::has_error(source) && runtime::sync_stream(file);
    kept = runtime::close_stream(file) && kept;
    if (!kept) runtime::remove_scratch_file();
    return kept;
}

bool put_rest_in_place(const SourceRest& rest, const char* source_name) {
    bool placed = runtime::Rename(rest.name, source_name);
    if (placed) runtime::release_scratch_file();
    else runtime::remove_scratch_file();
    return placed;
}

}  // namespace vorlix
