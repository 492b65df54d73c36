// A directory as a handle, and the names opened and deleted inside it,
// never through a symbolic link.
#include "tests/double/state.h"

namespace dos {

using platform_double::Call;
using platform_double::fails;
using platform_double::refuse;
using platform_double::state;

namespace {

// The name inside the directory of the handle, or nothing when the handle is no directory's.
std::optional<std::string> inside(FileHandle directory, const char* name) {
    platform_double::OpenFile* open = platform_double::open_file(directory);
    if (open == nullptr || !open->directory) return refuse(ERROR_OBJECT_WRONG_TYPE), std::nullopt;
    return open->directory->empty() ? std::string(name) : *open->directory + "/" + name;
}

}  // namespace

FileHandle OpenDirectoryOf(const char* name) {
    if (fails(Call::OpenDirectoryOf)) return no_handle;
    std::string directory = platform_double::directory_of(platform_double::resolved(name));
    platform_double::FilePointer file;
    if (!directory.empty()) {
        auto found = state.names.find(directory);
        if (found != state.names.end() && found->second->kind != FileKind::directory) return refuse(ERROR_OBJECT_NOT_FOUND), no_handle;
        if (found != state.names.end()) file = found->second;
    }
    // A directory the test never put is there all the same, as the names inside it say.
    if (!file) {
        file = platform_double::new_file(FileKind::directory);
        file->protection = 0755;
    }
    FileHandle handle = state.next_handle++;
    state.handles[handle] = platform_double::OpenFile{
        .file = file, .name = directory, .position = 0, .for_reading = false, .for_writing = false, .append = false, .directory = directory};
    return handle;
}

FileHandle OpenIn(FileHandle directory, const char* name, std::int32_t mode) {
    if (fails(Call::OpenIn)) return no_handle;
    std::optional<std::string> full = inside(directory, name);
    if (!full) return no_handle;
    if (mode != MODE_OLDFILE && mode != MODE_UPDATE && mode != MODE_FRESHFILE) return refuse(ERROR_ACTION_NOT_KNOWN), no_handle;
    FileHandle handle = platform_double::open_named(*full, mode, 0600);
    // A record made here is read back as well as written.
    if (handle != no_handle) platform_double::open_file(handle)->for_reading = true;
    return handle;
}

bool DeleteIn(FileHandle directory, const char* name) {
    if (fails(Call::DeleteIn)) return false;
    std::optional<std::string> full = inside(directory, name);
    if (!full) return false;
    auto found = state.names.find(*full);
    if (found == state.names.end()) return refuse(ERROR_OBJECT_NOT_FOUND);
    if (found->second->kind == FileKind::directory) return refuse(ERROR_OBJECT_WRONG_TYPE);
    platform_double::remove_name(*full);
    return true;
}

}  // namespace dos
