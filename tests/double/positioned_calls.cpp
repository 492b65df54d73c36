// Reads and writes at an offset, the single write of an append, the copy
// and the clone between files and the reservation of space.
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

namespace {

// An unknown handle, a directory handle or a file of kind directory is refused as the wrong type
// before the read right is looked at. The comma drops refuse's false, so the caller gets null with
// last_error already set.
OpenFile* readable(FileHandle file) {
    OpenFile* open = open_file(file);
    if (open == nullptr || open->directory || open->file->kind == FileKind::directory) return refuse(ERROR_OBJECT_WRONG_TYPE), nullptr;
    if (!open->for_reading) return refuse(ERROR_READ_PROTECTED), nullptr;
    return open;
}

// Unlike readable, this gives one error code both for an unknown handle and for one not opened for
// writing.
OpenFile* writable(FileHandle file) {
    OpenFile* open = open_file(file);
    if (open == nullptr || !open->for_writing) return refuse(ERROR_ACTION_NOT_KNOWN), nullptr;
    return open;
}

// As on Linux, a positioned write to a file opened for appending lands at its end.
std::int64_t where_written(const OpenFile& open, std::int64_t offset) { return open.append ? static_cast<std::int64_t>(open.file->bytes.size()) : offset; }

}  // namespace

// Leaves the handle's position alone. With 10 bytes in the file, 5 asked at offset 8 give 2, and
// at offset 12 give 0, which is end of file and not an error.
std::int32_t ReadAt(FileHandle file, void* buffer, std::int32_t length, std::int64_t offset) {
    if (fails(Call::ReadAt)) return -1;
    OpenFile* open = readable(file);
    if (open == nullptr) return -1;
    if (offset < 0) return refuse(ERROR_SEEK_ERROR), -1;
    const std::string& bytes = open->file->bytes;
    std::int64_t left = std::max<std::int64_t>(0, static_cast<std::int64_t>(bytes.size()) - offset);
    auto count = static_cast<std::int32_t>(std::min<std::int64_t>(left, length));
    // A count above 0 means the offset lies inside the bytes; past the end, even forming the
    // source pointer would be invalid.
    if (count > 0) std::memcpy(buffer, bytes.data() + offset, static_cast<size_t>(count));
    return count;
}

std::int32_t WriteAt(FileHandle file, const void* buffer, std::int32_t length, std::int64_t offset) {
    if (fails(Call::WriteAt)) return -1;
    OpenFile* open = writable(file);
    if (open == nullptr) return -1;
    if (offset < 0) return refuse(ERROR_SEEK_ERROR), -1;
    std::int64_t at = where_written(*open, offset);
    if (at + length > state.file_size_limit) return refuse(ERROR_FILE_TOO_BIG), -1;
    std::int64_t taken = length;
    bool killed = platform_double::killed_inside(at, &taken);
    platform_double::write_bytes(open->file, open->name, at, static_cast<const char*>(buffer), taken);
    if (killed) return platform_double::die_inside_call(), -1;
    return length;
}

std::int64_t WriteOnce(FileHandle file, const void* buffer, std::int64_t length) {
    if (fails(Call::WriteOnce)) return -1;
    OpenFile* open = writable(file);
    if (open == nullptr) return -1;
    std::int64_t at = where_written(*open, open->position);
    std::int64_t taken = length;
    auto shortened = state.shortened_write_once.find(state.calls_by_kind[Call::WriteOnce]);
    if (shortened != state.shortened_write_once.end()) taken = std::min(taken, shortened->second);
    // Past the file-size limit a write takes what fits, and one that fits nothing fails.
    if (at + taken > state.file_size_limit) {
        if (at >= state.file_size_limit) return refuse(ERROR_FILE_TOO_BIG), -1;
        taken = state.file_size_limit - at;
    }
    bool killed = platform_double::killed_inside(at, &taken);
    platform_double::write_bytes(open->file, open->name, at, static_cast<const char*>(buffer), taken);
    open->position = at + taken;
    if (killed) return platform_double::die_inside_call(), -1;
    return taken;
}

std::int64_t CopyRange(FileHandle from, std::int64_t from_offset, FileHandle to, std::int64_t to_offset, std::int64_t length) {
    if (fails(Call::CopyRange)) return -1;
    OpenFile* source = readable(from);
    OpenFile* target = source == nullptr ? nullptr : writable(to);
    if (target == nullptr) return -1;
    if (from_offset < 0 || to_offset < 0 || length < 0) return refuse(ERROR_SEEK_ERROR), -1;
    const std::string& bytes = source->file->bytes;
    std::int64_t count = std::clamp<std::int64_t>(static_cast<std::int64_t>(bytes.size()) - from_offset, 0, length);
    // Taken out first, so that a copy within one file reads what was there before it.
    std::string copied =
        bytes.substr(static_cast<size_t>(std::min<std::int64_t>(from_offset, static_cast<std::int64_t>(bytes.size()))), static_cast<size_t>(count));
    std::int64_t at = where_written(*target, to_offset);
    if (at + count > state.file_size_limit) return refuse(ERROR_FILE_TOO_BIG), -1;
    std::int64_t taken = count;
    bool killed = platform_double::killed_inside(at, &taken);
    platform_double::write_bytes(target->file, target->name, at, copied.data(), taken);
    if (killed) return platform_double::die_inside_call(), -1;
    return count;
}

// A clone is a copy that no byte passes through: until it is forced its
// blocks may be lost, torn or read as zeros like any unforced write, and a
// kill between its extents leaves some of them shared and not the rest, so
// it writes its bytes as CopyRange does. It takes only whole blocks that the
// source holds, the last one short only at the source's end.
bool CloneRange(FileHandle from, std::int64_t from_offset, FileHandle to, std::int64_t to_offset, std::int64_t length) {
    if (fails(Call::CloneRange)) return false;
    if (length <= 0) return true;
    OpenFile* source = readable(from);
    OpenFile* target = source == nullptr ? nullptr : writable(to);
    if (target == nullptr) return false;
    if (state.clones_refused || target->append) return refuse(ERROR_ACTION_NOT_KNOWN);
    auto size = static_cast<std::int64_t>(source->file->bytes.size());
    bool whole_blocks = from_offset % clone_block == 0 && to_offset % clone_block == 0 && (length % clone_block == 0 || from_offset + length == size);
    if (from_offset < 0 || to_offset < 0 || !whole_blocks || from_offset + length > size) return refuse(ERROR_ACTION_NOT_KNOWN);
    if (to_offset + length > state.file_size_limit) return refuse(ERROR_FILE_TOO_BIG);
    std::string shared = source->file->bytes.substr(static_cast<size_t>(from_offset), static_cast<size_t>(length));
    std::int64_t taken = length;
    bool killed = platform_double::killed_inside(to_offset, &taken);
    platform_double::write_bytes(target->file, target->name, to_offset, shared.data(), taken);
    if (killed) return platform_double::die_inside_call(), false;
    return true;
}

// Only the checks are made: neither the bytes nor the size of the file change.
bool ReserveSpace(FileHandle file, std::int64_t offset, std::int64_t length) {
    if (fails(Call::ReserveSpace)) return false;
    if (writable(file) == nullptr) return false;
    if (offset < 0 || length < 0) return refuse(ERROR_SEEK_ERROR);
    if (offset + length > state.file_size_limit) return refuse(ERROR_FILE_TOO_BIG);
    return true;
}

}  // namespace dos
