// Every change to the bytes and names of files, with the note of what is
// not forced yet, which a crash may lose.
#include <algorithm>

#include "tests/double/state.h"

namespace platform_double {
namespace {

int sector_pieces(std::int64_t offset, std::int64_t length) { return static_cast<int>((offset + length - 1) / sector_bytes - offset / sector_bytes + 1); }

bool is_name_change(ChangeKind kind) { return kind != ChangeKind::write && kind != ChangeKind::size; }

std::string directory_changed(const Change& change) { return directory_of(change.kind == ChangeKind::renamed ? change.new_name : change.name); }

void note(ChangeKind kind, const FilePointer& file, const std::string& name, std::int64_t offset, std::int64_t length, std::string bytes = std::string(),
          const std::string& new_name = std::string()) {
    Unforced unforced;
    unforced.change.kind = kind;
    unforced.change.name = name;
    unforced.change.new_name = new_name;
    unforced.change.offset = offset;
    unforced.change.length = length;
    unforced.change.pieces = kind == ChangeKind::write ? sector_pieces(offset, length) : 1;
    unforced.file = file;
    unforced.bytes = std::move(bytes);
    state.unforced.push_back(std::move(unforced));
}

}  // namespace

void write_bytes(const FilePointer& file, const std::string& name, std::int64_t offset, const char* bytes, std::int64_t length) {
    if (length <= 0) return;
    std::string& content = file->bytes;
    auto at = static_cast<std::size_t>(offset);
    auto count = static_cast<std::size_t>(length);
    if (content.size() < at) content.resize(at, '\0');
    content.replace(at, std::min(content.size() - at, count), bytes, count);
    note(ChangeKind::write, file, name, offset, length, std::string(bytes, count));
}

void change_size(const FilePointer& file, const std::string& name, std::int64_t size) {
    file->bytes.resize(static_cast<std::size_t>(size), '\0');
    note(ChangeKind::size, file, name, 0, size);
}

void make_name(const std::string& name, const FilePointer& file) {
    state.names[name] = file;
    note(ChangeKind::name_made, file, name, 0, 0);
}

void remove_name(const std::string& name) {
    auto found = state.names.find(name);
    if (found == state.names.end()) return;
    note(ChangeKind::name_removed, found->second, name, 0, 0);
    state.names.erase(found);
}

void rename_name(const std::string& old_name, const std::string& new_name) {
    auto found = state.names.find(old_name);
    if (found == state.names.end() || old_name == new_name) return;
    FilePointer moved = found->second;
    state.names.erase(found);
    state.names[new_name] = moved;
    note(ChangeKind::renamed, moved, old_name, 0, 0, std::string(), new_name);
}

void force_file(const FilePointer& file) {
    file->durable = file->bytes;
    file->ever_synced = true;
    std::erase_if(state.unforced, [&](const Unforced& u) { return u.file == file && !is_name_change(u.change.kind); });
}

void force_directory(const std::string& directory) {
    std::vector<Unforced> left;
    for (Unforced& u : state.unforced) {
        if (!is_name_change(u.change.kind) || directory_changed(u.change) != directory) {
            left.push_back(std::move(u));
            continue;
        }
        switch (u.change.kind) {
        case ChangeKind::name_made: state.durable_names[u.change.name] = u.file; break;
        case ChangeKind::name_removed: state.durable_names.erase(u.change.name); break;
        case ChangeKind::renamed:
            state.durable_names.erase(u.change.name);
            state.durable_names[u.change.new_name] = u.file;
            break;
        default: break;
        }
    }
    state.unforced = std::move(left);
}

void put_durably(const std::string& name, const FilePointer& file) {
    file->durable = file->bytes;
    state.names[name] = file;
    state.durable_names[name] = file;
}

void remove_durably(const std::string& name) {
    state.names.erase(name);
    state.durable_names.erase(name);
}

}  // namespace platform_double
