// The crash: what the disk holds for sure, and of each change not forced
// yet as much as the chooser keeps, in the order they were made.
#include <algorithm>
#include <random>
#include <set>

#include "tests/double/state.h"

namespace platform_double {
namespace {

// A write kept in part ends at the end of its last kept piece.
std::int64_t kept_length(const Change& change, int pieces) {
    if (pieces >= change.pieces) return change.length;
    std::int64_t end = (change.offset / sector_bytes + pieces) * sector_bytes;
    return end - change.offset;
}

void redo(const Unforced& u, int pieces, std::map<std::string, FilePointer>& names, std::map<File*, std::string>& contents) {
    auto content = [&](const FilePointer& file) -> std::string& {
        auto [at, fresh] = contents.try_emplace(file.get());
        if (fresh) at->second = file->durable;
        return at->second;
    };
    const Change& change = u.change;
    switch (change.kind) {
    case ChangeKind::write: {
        std::string& bytes = content(u.file);
        auto at = static_cast<std::size_t>(change.offset);
        auto count = static_cast<std::size_t>(kept_length(change, pieces));
        if (bytes.size() < at) bytes.resize(at, '\0');
        bytes.replace(at, std::min(bytes.size() - at, count), u.bytes, 0, count);
        break;
    }
    case ChangeKind::size: content(u.file).resize(static_cast<std::size_t>(change.length), '\0'); break;
    case ChangeKind::name_made: names[change.name] = u.file; break;
    case ChangeKind::name_removed: {
        auto found = names.find(change.name);
        if (found != names.end() && found->second == u.file) names.erase(found);
        break;
    }
    case ChangeKind::renamed: {
        // A rename whose file the crash never let arrive at the old name is not redone.
        auto found = names.find(change.name);
        if (found == names.end() || found->second != u.file) break;
        names.erase(found);
        names[change.new_name] = u.file;
        break;
    }
    }
}

}  // namespace

void apply_crash(int at_call, const Chooser& chooser) {
    Crash crash{.at_call = at_call, .changes = {}, .kept = {}};
    std::map<std::string, FilePointer> names = state.durable_names;
    std::map<File*, std::string> contents;
    for (std::size_t index = 0; index < state.unforced.size(); ++index) {
        const Unforced& u = state.unforced[index];
        int pieces = std::clamp(chooser ? chooser(index, u.change) : 0, 0, u.change.pieces);
        crash.changes.push_back(u.change);
        crash.kept.push_back(pieces);
        if (pieces > 0) redo(u, pieces, names, contents);
    }
    // The process that held them is gone: its locks go with it, also those on a file it removed.
    auto release = [](File* file) {
        file->flock_holder = file->record_holder = file->lease_holder = dos::no_handle;
        file->lease_broken = false;
    };
    for (const auto& [handle, open] : state.handles) release(open.file.get());
    for (const auto& [name, file] : names) {
        auto rebuilt = contents.find(file.get());
        file->bytes = rebuilt != contents.end() ? rebuilt->second : file->durable;
        file->durable = file->bytes;
        release(file.get());
    }
    state.names = names;
    state.durable_names = std::move(names);
    state.unforced.clear();
    state.handles.clear();
    state.break_pending = false;
    state.dead = true;
    state.last_crash = std::move(crash);
    let_waiting_writers_in();
}

Chooser keep_all() {
    return [](std::size_t, const Change& change) { return change.pieces; };
}
Chooser drop_all() {
    return [](std::size_t, const Change&) { return 0; };
}
Chooser keep_only(std::size_t index) {
    return [index](std::size_t at, const Change& change) { return at == index ? change.pieces : 0; };
}
Chooser drop_only(std::size_t index) {
    return [index](std::size_t at, const Change& change) { return at == index ? 0 : change.pieces; };
}
Chooser tear(std::size_t index, int pieces) {
    return [index, pieces](std::size_t at, const Change& change) { return at == index ? pieces : change.pieces; };
}
Chooser random_choice(std::uint32_t seed) {
    // Drawn from the seed and the index alone, so that the chooser makes the same choice in every crash it is used for.
    return [seed](std::size_t index, const Change& change) {
        std::mt19937 random(static_cast<std::uint32_t>(seed * 2654435761u + index * 40503u + 1u));
        switch (random() % 3) {
        case 0: return 0;
        case 1: return change.pieces;
        default: return change.pieces > 1 ? 1 + static_cast<int>(random() % static_cast<unsigned>(change.pieces - 1)) : change.pieces;
        }
    };
}

std::vector<NamedChooser> crash_choices(const std::vector<Change>& changes, int seeds) {
    std::vector<NamedChooser> choices{{"all kept", keep_all()}, {"all dropped", drop_all()}};
    for (std::size_t index = 0; index < changes.size(); ++index) {
        choices.push_back({"only change " + std::to_string(index) + " kept", keep_only(index)});
        choices.push_back({"only change " + std::to_string(index) + " dropped", drop_only(index)});
        if (changes[index].kind == ChangeKind::write && changes[index].pieces > 1)
            choices.push_back({"change " + std::to_string(index) + " torn after its first piece", tear(index, 1)});
    }
    for (int seed = 1; seed <= seeds; ++seed)
        choices.push_back({"random choice " + std::to_string(seed), random_choice(static_cast<std::uint32_t>(seed))});
    return choices;
}

void crash_at_call(int nth, Chooser chooser) {
    state.crash_at = nth;
    state.crash_chooser = std::move(chooser);
}

void crash_now(const Chooser& chooser) { apply_crash(0, chooser); }

std::vector<Change> unforced_changes() {
    std::vector<Change> changes;
    for (const Unforced& u : state.unforced) changes.push_back(u.change);
    return changes;
}

std::optional<Crash> last_crash() { return state.last_crash; }
bool killed() { return state.dead; }

void start_process() {
    state.dead = false;
    state.calls_while_dead = 0;
}

}  // namespace platform_double
