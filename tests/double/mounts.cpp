// The mounts the names lie in: each reports its device number and its own
// mount id, and each file system numbers its inodes itself, so that the
// same inode number is another file on another disk, and one file seen
// through two mounts shows two device numbers.
#include <algorithm>
#include <set>

#include "tests/double/files.h"
#include "tests/double/state.h"

namespace platform_double {
namespace {

bool lies_in(const std::string& name, const std::string& directory) {
    return directory.empty() || name == directory ||
           (name.size() > directory.size() && name.compare(0, directory.size(), directory) == 0 && name[directory.size()] == '/');
}

State::Mount& mount_holding(const std::string& name) {
    auto holding = state.mounts.find(std::string());
    for (auto at = state.mounts.begin(); at != state.mounts.end(); ++at)
        if (lies_in(name, at->first) && at->first.size() > holding->first.size()) holding = at;
    return holding->second;
}

std::uint64_t next_mount_id() {
    std::uint64_t highest = 0;
    for (const auto& [directory, mount] : state.mounts) highest = std::max(highest, mount.id);
    return highest + 1;
}

std::uint64_t& next_inode_of(int file_system) { return state.next_inodes.try_emplace(file_system, 100).first->second; }

std::uint64_t lowest_free_inode(int file_system) {
    std::set<std::uint64_t> held;
    auto hold = [&](const FilePointer& file) {
        if (file->file_system == file_system) held.insert(file->inode);
    };
    for (const auto& [name, file] : state.names) hold(file);
    for (const auto& [name, file] : state.durable_names) hold(file);
    for (const auto& [handle, open] : state.handles) hold(open.file);
    std::uint64_t inode = 100;
    while (held.contains(inode)) ++inode;
    return inode;
}

}  // namespace

const State::Mount& mount_of(const std::string& name) { return mount_holding(name); }

std::uint64_t new_inode(int file_system) {
    std::uint64_t& next = next_inode_of(file_system);
    if (!state.reuse_inodes) return next++;
    // The counter stays past every number given out, for give_new_inode.
    std::uint64_t inode = lowest_free_inode(file_system);
    next = std::max(next, inode + 1);
    return inode;
}

void mount_file_system(const std::string& directory, std::uint64_t device) {
    int file_system = 0;
    for (const auto& [name, mount] : state.mounts) file_system = std::max(file_system, mount.file_system);
    state.mounts[directory] = State::Mount{.device = device, .file_system = file_system + 1, .id = next_mount_id()};
}

void mount_view(const std::string& directory, const std::string& seen_from, std::uint64_t device) {
    state.mounts[directory] = State::Mount{.device = device, .file_system = mount_of(seen_from).file_system, .id = next_mount_id()};
}

void bind_file(const std::string& existing, const std::string& name) {
    put_durably(name, state.names.at(existing));
    state.mounts[name] = State::Mount{.device = mount_of(existing).device, .file_system = mount_of(existing).file_system, .id = next_mount_id()};
}

void renumber_device(std::uint64_t device, const std::string& directory) { mount_holding(directory).device = device; }

void give_new_inode(const std::string& name) {
    FilePointer found = file_named(name);
    found->inode = next_inode_of(found->file_system)++;
}

}  // namespace platform_double
