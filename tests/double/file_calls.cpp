// The DOS file calls over the double's files.
#include <algorithm>
#include <cstring>

#include "tests/double/state.h"

namespace dos {

using platform_double::Call;
using platform_double::fails;
using platform_double::open_file;
using platform_double::OpenFile;
using platform_double::refuse;
using platform_double::state;

FileHandle Open(const char* name, std::int32_t mode) {
    if (fails(Call::Open)) return no_handle;
    // O_EXCL makes no file through a symbolic link, not even a dangling one.
    if (mode == MODE_FRESHFILE && state.names.contains(name)) return refuse(ERROR_OBJECT_EXISTS), no_handle;
    // A directory is the wrong type of object in every mode, as the POSIX Open answers it.
    platform_double::FilePointer file = platform_double::file_named(name);
    if (file && file->kind == FileKind::directory) return refuse(ERROR_OBJECT_WRONG_TYPE), no_handle;
    return platform_double::open_named(platform_double::resolved(name), mode, 0644);
}

bool Close(FileHandle file) {
    // The handle is gone even when the close reports a failure.
    bool failed = fails(Call::Close);
    if (state.watches.erase(file) != 0) return !failed;
    OpenFile* open = open_file(file);
    if (!failed && open == nullptr) return refuse(ERROR_ACTION_NOT_KNOWN);
    // A writeback error not reported yet comes out here, to the first who closes the file.
    if (!failed && open->directory == std::nullopt && platform_double::report_writeback_error(open->file)) failed = !refuse(ERROR_ACTION_NOT_KNOWN);
    platform_double::close_handle(file);
    return !failed;
}

std::int32_t Read(FileHandle file, void* buffer, std::int32_t length) {
    int nth = state.calls_by_kind[Call::Read] + 1;
    for (const auto& change : state.changes_before_read) {
        platform_double::FilePointer changed = platform_double::file_named(change.name);
        if (change.nth_read != nth || !changed) continue;
        // Put there durably, as a test puts files: nothing of the file waits to be forced.
        changed->bytes = changed->durable = change.bytes;
        std::erase_if(state.unforced,
                      [&](const platform_double::Unforced& u) { return u.file == changed && !platform_double::is_name_change(u.change.kind); });
    }
    if (fails(Call::Read)) return -1;
    OpenFile* open = open_file(file);
    if (open == nullptr) return 0;
    if (open->directory || open->file->kind == FileKind::directory) return refuse(ERROR_OBJECT_WRONG_TYPE), -1;
    if (!open->for_reading) return refuse(ERROR_READ_PROTECTED), -1;
    const std::string& bytes = open->file->bytes;
    std::int64_t left = std::max<std::int64_t>(0, static_cast<std::int64_t>(bytes.size()) - open->position);
    auto count = static_cast<std::int32_t>(std::min<std::int64_t>({left, length, state.read_size}));
    // A file that shrank below the position hands out nothing, and no pointer is made past its end.
    if (count > 0) std::memcpy(buffer, bytes.data() + open->position, static_cast<size_t>(count));
    open->position += count;
    return count;
}

std::int32_t Write(FileHandle file, const void* buffer, std::int32_t length) {
    const char* bytes = static_cast<const char*>(buffer);
    // What the transfer says on standard error is kept apart and never fails,
    // so that it does not shift the calls a sweep counts; a killed program says nothing.
    if (file == STANDARD_ERROR) {
        if (!state.dead) platform_double::write_standard_error(bytes, length);
        return length;
    }
    if (fails(Call::Write)) return -1;
    if (file == STANDARD_OUTPUT) return platform_double::write_standard_output(bytes, length) ? length : -1;
    OpenFile* open = open_file(file);
    if (open == nullptr || !open->for_writing) return refuse(ERROR_ACTION_NOT_KNOWN), -1;
    std::int64_t at = open->append ? static_cast<std::int64_t>(open->file->bytes.size()) : open->position;
    if (at + length > state.file_size_limit) return refuse(ERROR_FILE_TOO_BIG), -1;
    platform_double::write_bytes(open->file, open->name, at, bytes, length);
    open->position = at + length;
    return length;
}

std::int64_t Seek(FileHandle file, std::int64_t position, std::int32_t origin) {
    if (fails(Call::Seek)) return -1;
    OpenFile* open = open_file(file);
    if (open == nullptr) return refuse(ERROR_SEEK_ERROR), -1;
    std::int64_t before = open->position;
    std::int64_t base = origin == OFFSET_BEGINNING ? 0 : origin == OFFSET_END ? static_cast<std::int64_t>(open->file->bytes.size()) : before;
    if (base + position < 0) return refuse(ERROR_SEEK_ERROR), -1;
    open->position = base + position;
    return before;
}

bool IsInteractive(FileHandle file) { return file == STANDARD_OUTPUT && state.output_interactive; }

bool DeleteFile(const char* name) {
    if (fails(Call::DeleteFile)) return false;
    auto found = state.names.find(name);
    if (found == state.names.end()) return refuse(ERROR_OBJECT_NOT_FOUND);
    if (found->second->kind == FileKind::directory) return refuse(ERROR_OBJECT_WRONG_TYPE);
    platform_double::remove_name(name);
    return true;
}

bool SetFileSize(FileHandle file, std::int64_t size) {
    if (fails(Call::SetFileSize)) return false;
    OpenFile* open = open_file(file);
    if (open == nullptr || !open->for_writing) return refuse(ERROR_ACTION_NOT_KNOWN);
    if (size > state.file_size_limit) return refuse(ERROR_FILE_TOO_BIG);
    platform_double::change_size(open->file, open->name, size);
    return true;
}

bool SyncFile(FileHandle file) {
    if (fails(Call::SyncFile)) return false;
    OpenFile* open = open_file(file);
    if (open == nullptr) return refuse(ERROR_ACTION_NOT_KNOWN);
    platform_double::meet_scripted_writeback_error(*open);
    // Reported once: the pages are clean now, so the next SyncFile finds nothing to fail on.
    if (platform_double::report_writeback_error(open->file)) return refuse(ERROR_ACTION_NOT_KNOWN);
    if (open->directory)
        platform_double::force_directory(*open->directory);
    else
        platform_double::force_file(open->file);
    return true;
}

}  // namespace dos
