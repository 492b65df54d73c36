// Every change to the bytes and names of files, with the note of what is
// not forced yet, which a power cut may lose.
#include <algorithm>

#include "tests/double/state.h"

namespace platform_double {
namespace {

int sector_pieces(std::int64_t offset, std::int64_t length) { return static_cast<int>((offset + length - 1) / sector_bytes - offset / sector_bytes + 1); }

void note(ChangeKind kind, const FilePointer& file, const std::string& name, std::int64_t offset, std::int64_t length, std::string bytes = std::string()) {
    Unforced unforced;
    unforced.change.kind = kind;
    unforced.change.name = name;
    unforced.change.offset = offset;
    unforced.change.length = length;
    unforced.change.pieces = kind == ChangeKind::write ? sector_pieces(offset, length) : 1;
    unforced.change.past_end = kind == ChangeKind::write && offset + length > static_cast<std::int64_t>(file->durable.size());
    unforced.file = file;
    unforced.bytes = std::move(bytes);
    state.unforced.push_back(std::move(unforced));
}

// A write kept in part ends at the end of its last kept piece.
std::int64_t kept_length(const Change& change, int pieces) {
    if (pieces >= change.pieces) return change.length;
    if (pieces <= 0) return 0;
    std::int64_t end = (change.offset / sector_bytes + pieces) * sector_bytes;
    return end - change.offset;
}

}  // namespace

bool is_name_change(ChangeKind kind) { return kind != ChangeKind::write && kind != ChangeKind::size; }

void redo_on(std::string& bytes, const Unforced& unforced, const Kept& kept) {
    const Change& change = unforced.change;
    if (change.kind == ChangeKind::size) {
        if (kept.pieces > 0) bytes.resize(static_cast<std::size_t>(change.length), '\0');
        return;
    }
    auto at = static_cast<std::size_t>(change.offset);
    auto count = static_cast<std::size_t>(kept_length(change, kept.pieces));
    if (count > 0) {
        if (bytes.size() < at) bytes.resize(at, '\0');
        bytes.replace(at, std::min(bytes.size() - at, count), unforced.bytes, 0, count);
    }
    // The size reached the disk without the data: past the old end the rest reads as zeros.
    auto end = static_cast<std::size_t>(change.offset + change.length);
    if (kept.zeros_behind && bytes.size() < end) bytes.resize(end, '\0');
}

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

void rename_name(const std::string& from, const std::string& to) {
    auto found = state.names.find(from);
    if (found == state.names.end()) return;
    FilePointer file = found->second;
    note(ChangeKind::renamed, file, to, 0, 0);
    state.unforced.back().change.old_name = from;
    state.names.erase(found);
    state.names[to] = file;
}

void rename_in(std::map<std::string, FilePointer>& names, const Unforced& rename) {
    auto found = names.find(rename.change.old_name);
    if (found != names.end() && found->second == rename.file) names.erase(found);
    names[rename.change.name] = rename.file;
}

void force_file(const FilePointer& file) {
    // Only what is still unforced reaches the disk: a write whose writeback failed is not in it.
    std::erase_if(state.unforced, [&](const Unforced& u) {
        if (u.file != file || is_name_change(u.change.kind)) return false;
        redo_on(file->durable, u, Kept(u.change.pieces));
        return true;
    });
    file->ever_synced = true;
}

void force_directory(const std::string& directory) {
    std::vector<Unforced> left;
    for (Unforced& u : state.unforced) {
        if (!is_name_change(u.change.kind) || directory_of(u.change.name) != directory) {
            left.push_back(std::move(u));
            continue;
        }
        switch (u.change.kind) {
        case ChangeKind::name_made: state.durable_names[u.change.name] = u.file; break;
        case ChangeKind::name_removed: {
            // A name removed and since made anew by another process (a writer
            // that made SOURCE again, durably) keeps its new file.
            auto found = state.durable_names.find(u.change.name);
            if (found != state.durable_names.end() && found->second == u.file) state.durable_names.erase(found);
            break;
        }
        case ChangeKind::renamed: rename_in(state.durable_names, u); break;
        default: break;
        }
    }
    state.unforced = std::move(left);
}

namespace {

// A name put or removed on disk at once comes after every change of it not
// forced yet, as a journal commits them in order: no crash brings back what
// it replaced.
void settle_name(const std::string& name) {
    std::erase_if(state.unforced, [&](const Unforced& u) {
        return (u.change.kind == ChangeKind::name_made || u.change.kind == ChangeKind::name_removed) && u.change.name == name;
    });
}

}  // namespace

void put_durably(const std::string& name, const FilePointer& file) {
    file->durable = file->bytes;
    settle_name(name);
    state.names[name] = file;
    state.durable_names[name] = file;
}

void remove_durably(const std::string& name) {
    settle_name(name);
    state.names.erase(name);
    state.durable_names.erase(name);
}

}  // namespace platform_double
