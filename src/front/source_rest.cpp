#include "front/source_rest.h"

#include <limits>

#include "fileaccess/copy_lines.h"
#include "platform/dos.h"
#include "runtime/stream_files.h"

namespace vorlix {
namespace {

constexpr char rest_suffix[] = ".vorlix-rest";
// A rest left behind by a run that the system stopped half way (a crash, a
// power loss) must not hold up every later transfer of that source, so a
// few further names are tried behind it: ".vorlix-rest1" to ".vorlix-rest9".
constexpr char rest_marks[] = {'\0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};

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
bool name_beside(const char* source_name, char mark, SourceRest* rest) {
    std::int32_t length = 0;
    const char mark_text[] = {mark, '\0'};
    return append_name(source_name, rest, &length) && append_name(rest_suffix, rest, &length) &&
           append_name(mark_text, rest, &length);
}

runtime::Stream* create_rest_file(const char* source_name, SourceRest* rest) {
    for (char mark : rest_marks) {
        if (!name_beside(source_name, mark, rest)) return nullptr;
        runtime::Stream* file = runtime::create_scratch_file(rest->name);
        if (file != nullptr || dos::IoErr() != dos::ERROR_OBJECT_EXISTS) return file;
    }
    return nullptr;
}

}  // namespace

bool write_source_rest(runtime::Stream* source, const char* source_name, SourceRest* rest) {
    runtime::Stream* file = create_rest_file(source_name, rest);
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
    bool placed = dos::Rename(rest.name, source_name);
    if (placed) runtime::release_scratch_file();
    else runtime::remove_scratch_file();
    return placed;
}

}  // namespace vorlix
