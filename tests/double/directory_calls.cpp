// The walk of a name to its directory, a directory as a handle, and the
// names opened and deleted inside it, never through a symbolic link.
#include <algorithm>
#include <cstdio>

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

bool ExamineByWalk(const char* name, FileStatus* status) {
    if (fails(Call::ExamineByWalk)) return false;
    platform_double::state.refused_link.clear();
    platform_double::Reached reached;
    int links_left = platform_double::most_links_followed;
    std::int32_t code = platform_double::reach(name, &links_left, &reached);
    if (code == 0 && !reached.object) code = ERROR_OBJECT_NOT_FOUND;
    if (code != 0) return refuse(code);
    *status = platform_double::status_of(reached.object, reached.directory.empty() ? reached.leaf : reached.directory + "/" + reached.leaf);
    return true;
}

FileHandle OpenByWalk(const char* name, std::int32_t mode, std::uint32_t protection, Place* place) {
    if (fails(Call::OpenByWalk)) return no_handle;
    if (mode != MODE_UPDATE && mode != MODE_APPENDONLY && mode != MODE_OLDFILE && mode != MODE_FRESHFILE) return refuse(ERROR_ACTION_NOT_KNOWN), no_handle;
    platform_double::state.refused_link.clear();
    platform_double::Reached reached;
    int links_left = platform_double::most_links_followed;
    std::int32_t code = platform_double::reach(name, &links_left, &reached);
    if (code != 0) return refuse(code), no_handle;
    if (reached.leaf.size() >= sizeof place->leaf) return refuse(ERROR_INVALID_COMPONENT_NAME), no_handle;
    // The type is judged before the open, so that nothing but a regular file is opened.
    if (reached.object && reached.object->kind != FileKind::regular) return refuse(ERROR_OBJECT_WRONG_TYPE), no_handle;
    std::string full = reached.directory.empty() ? reached.leaf : reached.directory + "/" + reached.leaf;
    FileHandle handle = platform_double::open_named(full, mode, (protection & 0777) & ~platform_double::state.umask);
    if (handle == no_handle) return no_handle;
    // A file made by the walk is written at its end, as an appending one is.
    if (mode == MODE_FRESHFILE) platform_double::open_file(handle)->append = true;
    place->directory = platform_double::directory_handle(reached.directory);
    std::snprintf(place->leaf, sizeof place->leaf, "%s", reached.leaf.c_str());
    return handle;
}

const char* RefusedLink() { return platform_double::state.refused_link.c_str(); }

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

bool ExamineIn(FileHandle directory, const char* name, FileStatus* status) {
    if (fails(Call::ExamineIn)) return false;
    std::optional<std::string> full = inside(directory, name);
    if (!full) return false;
    auto found = state.names.find(*full);
    if (found == state.names.end()) return refuse(ERROR_OBJECT_NOT_FOUND);
    *status = platform_double::status_of(found->second, *full);
    return true;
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

bool RenameIn(FileHandle directory, const char* from, const char* to) {
    if (fails(Call::RenameIn)) return false;
    std::optional<std::string> old_name = inside(directory, from);
    std::optional<std::string> new_name = inside(directory, to);
    if (!old_name || !new_name) return false;
    if (!state.names.contains(*old_name)) return refuse(ERROR_OBJECT_NOT_FOUND);
    if (state.names.contains(*new_name)) return refuse(ERROR_OBJECT_EXISTS);
    platform_double::rename_name(*old_name, *new_name);
    return true;
}

// Rights are metadata a crash keeps as they were set: the double's crash
// model follows bytes, sizes and names.
bool SetRights(FileHandle file, std::uint32_t group, std::uint32_t protection) {
    if (fails(Call::SetRights)) return false;
    platform_double::OpenFile* open = platform_double::open_file(file);
    if (open == nullptr) return refuse(ERROR_ACTION_NOT_KNOWN);
    const auto& groups = state.groups_of_users[state.user];
    if (state.user != 0 && std::find(groups.begin(), groups.end(), group) == groups.end()) return refuse(ERROR_WRITE_PROTECTED);
    open->file->group = group;
    open->file->protection = protection;
    return true;
}

}  // namespace dos
