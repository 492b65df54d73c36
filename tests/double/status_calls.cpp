// The status of a file by name and by handle.
#include "tests/double/state.h"

namespace platform_double {

dos::FileStatus status_of(const FilePointer& file, const std::string& reached_as) {
    const State::Mount& mount = mount_of(reached_as);
    // A name of the file in another mount is the same link seen again, or a binding: no link of this mount.
    std::uint64_t links = 0;
    for (const auto& [name, named] : state.names) links += named == file && mount_of(name).id == mount.id ? 1 : 0;
    return {.kind = file->kind,
            .device = mount.device,
            .inode = file->inode,
            .birth_seconds = state.birth_times ? file->birth_seconds : 0,
            .birth_nanoseconds = 0,
            .size = static_cast<std::int64_t>(file->bytes.size()),
            .protection = file->protection,
            .owner = file->owner,
            .group = file->group,
            .links = links,
            .mount = mount.id};
}

}  // namespace platform_double

namespace dos {

using platform_double::Call;
using platform_double::fails;
using platform_double::refuse;

bool ExamineName(const char* name, FileStatus* status) {
    if (fails(Call::ExamineName)) return false;
    platform_double::FilePointer file = platform_double::file_named(name);
    if (!file) return refuse(ERROR_OBJECT_NOT_FOUND);
    *status = platform_double::status_of(file, platform_double::resolved(name));
    return true;
}

bool ExamineFile(FileHandle file, FileStatus* status) {
    if (fails(Call::ExamineFile)) return false;
    platform_double::OpenFile* open = platform_double::open_file(file);
    if (open == nullptr) return refuse(ERROR_ACTION_NOT_KNOWN);
    *status = platform_double::status_of(open->file, open->name);
    return true;
}

}  // namespace dos
