// The walk of a name as the POSIX layer makes it: one component at a time,
// a symbolic link followed only when its owner is root, the running user or
// the owner of what it leads to. A link's target is a name of the double, walked from its
// top; a directory the test never put is there all the same, as the names
// inside it say.
#include "tests/double/state.h"

namespace platform_double {
namespace {

std::vector<std::string> components_of(const std::string& path) {
    std::vector<std::string> parts;
    for (std::size_t at = 0; at <= path.size();) {
        std::size_t slash = path.find('/', at);
        std::size_t end = slash == std::string::npos ? path.size() : slash;
        std::string part = path.substr(at, end - at);
        if (!part.empty() && part != ".") parts.push_back(part);
        at = end + 1;
    }
    return parts;
}

std::string joined(const std::string& directory, const std::string& leaf) { return directory.empty() ? leaf : directory + "/" + leaf; }

}  // namespace

std::int32_t reach(const std::string& path, int* links_left, Reached* reached) {
    std::vector<std::string> parts = components_of(path);
    // Nothing but dots and slashes names a directory, never a file.
    if (parts.empty()) return path.empty() ? dos::ERROR_OBJECT_NOT_FOUND : dos::ERROR_OBJECT_WRONG_TYPE;
    std::string directory;
    for (std::size_t index = 0; index < parts.size(); ++index) {
        bool last = index + 1 == parts.size();
        if (parts[index].size() > 255) return dos::ERROR_INVALID_COMPONENT_NAME;
        if (parts[index] == "..") {
            if (last) return dos::ERROR_OBJECT_WRONG_TYPE;
            directory = directory_of(directory);
            continue;
        }
        std::string full = joined(directory, parts[index]);
        auto found = state.names.find(full);
        FilePointer object = found == state.names.end() ? nullptr : found->second;
        if (object && object->kind == dos::FileKind::symlink) {
            if (--*links_left < 0) return dos::ERROR_OBJECT_WRONG_TYPE;
            Reached via;
            std::int32_t code = reach(object->link_target, links_left, &via);
            if (code != 0) return code;
            bool trusted = object->owner == 0 || object->owner == state.user || (via.object && via.object->owner == object->owner);
            if (!trusted) {
                // A link further in, refused first, is the one named.
                if (state.refused_link.empty()) state.refused_link = full;
                return dos::ERROR_IS_SOFT_LINK;
            }
            if (last) {
                *reached = via;
                return 0;
            }
            if (via.object && via.object->kind != dos::FileKind::directory) return dos::ERROR_OBJECT_NOT_FOUND;
            directory = joined(via.directory, via.leaf);
            continue;
        }
        if (last) {
            *reached = Reached{directory, parts[index], object};
            return 0;
        }
        if (object && object->kind != dos::FileKind::directory) return dos::ERROR_OBJECT_NOT_FOUND;
        directory = full;
    }
    return dos::ERROR_OBJECT_NOT_FOUND;
}

dos::FileHandle directory_handle(const std::string& directory) {
    FilePointer file;
    auto found = state.names.find(directory);
    if (!directory.empty() && found != state.names.end()) file = found->second;
    if (!file) {
        file = new_file(dos::FileKind::directory, directory);
        file->protection = 0755;
    }
    dos::FileHandle handle = state.next_handle++;
    state.handles[handle] =
        OpenFile{.file = file, .name = directory, .position = 0, .for_reading = false, .for_writing = false, .append = false, .directory = directory};
    return handle;
}

}  // namespace platform_double
