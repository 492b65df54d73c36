// The mark on a file: kept with its inode, set only by one who may write
// the file, read only by one who may read it, changed unforced until
// SyncFile forces the file, and lost or kept by a power cut as a change of
// its size is.
#include <cstring>

#include "tests/double/state.h"

namespace platform_double {

std::string mark(const std::string& name) {
    FilePointer file = file_named(name);
    return file ? file->mark : std::string();
}

void put_mark(const std::string& name, const std::string& bytes) {
    FilePointer file = file_named(name);
    if (file) file->mark = file->durable_mark = bytes;
}

void keep_no_marks() { state.no_marks = true; }

}  // namespace platform_double

namespace dos {

using platform_double::Call;
using platform_double::fails;
using platform_double::open_file;
using platform_double::OpenFile;
using platform_double::refuse;
using platform_double::state;

namespace {

// A regular file's handle, of a user who may read it or write it as asked.
OpenFile* marked_file(FileHandle file, bool writing) {
    OpenFile* open = open_file(file);
    if (open == nullptr || open->directory || open->file->kind != FileKind::regular) return refuse(ERROR_OBJECT_WRONG_TYPE), nullptr;
    if (writing ? open->file->read_only : open->file->write_only) return refuse(writing ? ERROR_WRITE_PROTECTED : ERROR_READ_PROTECTED), nullptr;
    return open;
}

}  // namespace

std::int32_t ReadMark(FileHandle file, void* buffer, std::int32_t length) {
    if (fails(Call::ReadMark)) return -1;
    OpenFile* open = marked_file(file, false);
    if (open == nullptr) return -1;
    if (state.no_marks) return 0;
    const std::string& mark = open->file->mark;
    if (static_cast<std::int64_t>(mark.size()) > length) return refuse(ERROR_ACTION_NOT_KNOWN), -1;
    std::memcpy(buffer, mark.data(), mark.size());
    return static_cast<std::int32_t>(mark.size());
}

bool WriteMark(FileHandle file, const void* bytes, std::int32_t length) {
    if (fails(Call::WriteMark)) return false;
    OpenFile* open = marked_file(file, true);
    if (open == nullptr) return false;
    if (state.no_marks) return refuse(ERROR_ACTION_NOT_KNOWN);
    platform_double::change_mark(open->file, open->name, std::string(static_cast<const char*>(bytes), static_cast<std::size_t>(length)));
    return true;
}

bool RemoveMark(FileHandle file) {
    if (fails(Call::RemoveMark)) return false;
    OpenFile* open = marked_file(file, true);
    if (open == nullptr) return false;
    if (!open->file->mark.empty()) platform_double::change_mark(open->file, open->name, std::string());
    return true;
}

}  // namespace dos
