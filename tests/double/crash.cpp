// The crash: a kill lets go of what the process held; a power cut keeps
// what the disk holds for sure, and of each change not forced yet as much
// as the chooser keeps, in the order they were made.
#include <algorithm>
#include <random>
#include <set>

#include "tests/double/state.h"

namespace platform_double {
namespace {

// Replays one change onto the maps a power cut works on, leaving the files themselves alone, so a
// later change still starts from what the disk really held. Changes must come oldest first, since
// each builds on the ones before it.
void redo(const Unforced& u, const Kept& kept, std::map<std::string, FilePointer>& names, std::map<File*, std::string>& contents,
          std::map<File*, std::string>& marks) {
    const Change& change = u.change;
    switch (change.kind) {
    case ChangeKind::write:
    case ChangeKind::size: {
        auto [at, fresh] = contents.try_emplace(u.file.get());
        // The first surviving change of a file starts from its forced bytes; later ones go on from
        // what the earlier ones made of it.
        if (fresh) at->second = u.file->durable;
        redo_on(at->second, u, kept);
        break;
    }
    case ChangeKind::name_made: names[change.name] = u.file; break;
    case ChangeKind::name_removed: {
        auto found = names.find(change.name);
        // The name goes only while it still stands for the same file. Where it now stands for
        // another one, or its making was dropped, there is nothing to erase.
        if (found != names.end() && found->second == u.file) names.erase(found);
        break;
    }
    case ChangeKind::renamed: rename_in(names, u); break;
    case ChangeKind::mark: marks[u.file.get()] = u.bytes; break;
    }
}

// The process that held them is gone: its locks go with it, also those on a file it removed.
void let_go(File* file) {
    file->flock_holder = file->record_holder = file->lease_holder = dos::no_handle;
    file->lease_broken = false;
}

// The locks are let go before the handles are cleared, because the handles are the way to the
// files that hold them.
void end_process(Crash crash) {
    for (const auto& [handle, open] : state.handles) let_go(open.file.get());
    state.handles.clear();
    state.break_pending = false;
    state.dead = true;
    state.last_crash = std::move(crash);
}

// The unforced changes are recorded as fully kept but stay listed in the state, so that a later
// power cut can still lose them.
void kill_process(int at_call) {
    Crash crash{.at_call = at_call, .power_cut = false, .changes = unforced_changes(), .kept = {}};
    for (const Unforced& u : state.unforced) crash.kept.emplace_back(u.change.pieces);
    end_process(std::move(crash));
    let_waiting_writers_in();
}

void cut_power(int at_call, const Chooser& chooser) {
    Crash crash{.at_call = at_call, .power_cut = true, .changes = {}, .kept = {}};
    // The disk is rebuilt from the forced names, not from the current ones, so a name made but not
    // forced comes back only if its change is kept.
    std::map<std::string, FilePointer> names = state.durable_names;
    std::map<File*, std::string> contents;
    std::map<File*, std::string> marks;
    for (std::size_t index = 0; index < state.unforced.size(); ++index) {
        const Unforced& u = state.unforced[index];
        // Without a chooser nothing unforced survives. The index is the change's place among the
        // unforced ones, oldest first, as unforced_changes lists them.
        Kept kept = chooser ? chooser(index, u.change) : Kept(0);
        // A chooser may ask for more pieces than there are: 9 of a 4-piece write becomes 4, and -1
        // becomes 0.
        kept.pieces = std::clamp(kept.pieces, 0, u.change.pieces);
        crash.changes.push_back(u.change);
        crash.kept.push_back(kept);
        // A write of which no piece is kept is still replayed when zeros stand behind it, because
        // it may have changed the file's size.
        if (kept.pieces > 0 || kept.zeros_behind) redo(u, kept, names, contents, marks);
    }
    end_process(std::move(crash));
    for (const auto& [name, file] : names) {
        auto rebuilt = contents.find(file.get());
        file->bytes = rebuilt != contents.end() ? rebuilt->second : file->durable;
        // What survived is now what the disk holds, so the next power cut starts from it. A file
        // with two names comes by twice, with the same result.
        file->durable = file->bytes;
        auto mark = marks.find(file.get());
        file->mark = file->durable_mark = mark != marks.end() ? mark->second : file->durable_mark;
        file->writeback_error = false;
        let_go(file.get());
    }
    state.names = names;
    state.durable_names = std::move(names);
    state.unforced.clear();
    // A writer that waited for the locks appends once they are gone, as one
    // on another machine that shares the spool does.
    let_waiting_writers_in();
}

}  // namespace

void apply_crash(int at_call, const Chooser& chooser, bool power_cut) {
    if (power_cut)
        cut_power(at_call, chooser);
    else
        kill_process(at_call);
}

Chooser keep_all() {
    return [](std::size_t, const Change& change) { return Kept(change.pieces); };
}
Chooser drop_all() {
    return [](std::size_t, const Change&) { return Kept(0); };
}
Chooser keep_only(std::size_t index) {
    return [index](std::size_t at, const Change& change) { return Kept(at == index ? change.pieces : 0); };
}
Chooser drop_only(std::size_t index) {
    return [index](std::size_t at, const Change& change) { return Kept(at == index ? 0 : change.pieces); };
}
Chooser tear(std::size_t index, int pieces) {
    return [index, pieces](std::size_t at, const Change& change) { return Kept(at == index ? pieces : change.pieces); };
}
Chooser zeros_for(std::size_t index) {
    return [index](std::size_t at, const Change& change) { return at == index ? Kept(0, true) : Kept(change.pieces); };
}
Chooser random_choice(std::uint32_t seed) {
    // Drawn from the seed and the index alone, so that the chooser makes the same choice in every crash it is used for.
    return [seed](std::size_t index, const Change& change) {
        // A new generator for each change makes the answer independent of how often or in which
        // order the chooser is asked. The unsigned product may wrap around harmlessly.
        std::mt19937 random(static_cast<std::uint32_t>(seed * 2654435761u + index * 40503u + 1u));
        switch (random() % 3) {
        case 0: return Kept(0);
        case 1: return Kept(change.pieces);
        // A torn write keeps at least one piece and never all: of 4 pieces, 1 to 3. A change of
        // one piece cannot be torn and is kept, which also avoids a remainder by zero.
        default: return change.pieces > 1 ? Kept(1 + static_cast<int>(random() % static_cast<unsigned>(change.pieces - 1))) : Kept(change.pieces);
        }
    };
}

// Gives two choices, two more for each change, one for each write of several pieces, and the
// seeded ones: three changes with one such write and 5 seeds make 2 + 6 + 1 + 5 = 14. Equal
// outcomes are not merged; with a single change, keeping only it is keeping all.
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

namespace {

// What a power cut may make of one change.
std::vector<Kept> fates_of(const Change& change) {
    // These changes are whole or gone. A write of 3 pieces has 4 fates, or 7 when it reached past
    // the end, as zeros differ only where some piece is missing.
    if (change.kind != ChangeKind::write) return {Kept(0), Kept(1)};
    std::vector<Kept> fates;
    for (int pieces = 0; pieces < change.pieces; ++pieces) {
        fates.emplace_back(pieces);
        if (change.past_end) fates.emplace_back(pieces, true);
    }
    fates.emplace_back(change.pieces);
    return fates;
}

std::string fate_name(const Change& change, const Kept& kept) {
    if (kept.pieces == change.pieces) return "kept";
    std::string name = kept.pieces == 0 ? "dropped" : "torn after " + std::to_string(kept.pieces) + " pieces";
    return kept.zeros_behind ? name + " with zeros behind" : name;
}

}  // namespace

std::vector<NamedChooser> every_crash_choice(const std::vector<Change>& changes, std::size_t most) {
    std::vector<std::vector<Kept>> fates;
    std::size_t count = 1;
    for (const Change& change : changes) {
        fates.push_back(fates_of(change));
        count *= fates.back().size();
        // Checked after each factor, so the product stops growing before many changes could
        // overflow it.
        if (count > most) return {};
    }
    std::vector<NamedChooser> choices;
    for (std::size_t number = 0; number < count; ++number) {
        std::vector<Kept> picked;
        std::string what;
        // The number is read as digits, one for each change, with its count of fates as the base.
        // With 2 and 3 fates, number 5 picks fate 5 % 2 = 1, then 2 % 3 = 2; numbers 0 to 5 give
        // each pair once.
        for (std::size_t index = 0, rest = number; index < changes.size(); ++index) {
            picked.push_back(fates[index][rest % fates[index].size()]);
            rest /= fates[index].size();
            what += (index == 0 ? "change 0 " : ", change " + std::to_string(index) + " ") + fate_name(changes[index], picked.back());
        }
        choices.push_back({what.empty() ? "nothing to lose" : what,
                           [picked](std::size_t index, const Change& change) { return index < picked.size() ? picked[index] : Kept(change.pieces); }});
    }
    return choices;
}

// Shares its one slot with kill_at_call: whichever is called last replaces the other.
void crash_at_call(int nth, Chooser chooser) {
    state.crash_at = nth;
    state.crash_is_power_cut = true;
    state.crash_chooser = std::move(chooser);
}

void crash_now(const Chooser& chooser) { apply_crash(0, chooser, true); }

void kill_at_call(int nth) {
    state.crash_at = nth;
    state.crash_is_power_cut = false;
    state.crash_chooser = nullptr;
}

void kill_now() { apply_crash(0, nullptr, false); }

void kill_inside_call(int nth, int pages) {
    state.kill_inside_at = nth;
    state.kill_inside_pages = pages;
}

// Answers true once, for the call chosen by kill_inside_call, and shortens length to what is still
// written. The process is not dead yet then; die_inside_call ends it. The length must not be
// negative.
bool killed_inside(std::int64_t at, std::int64_t* length) {
    if (state.kill_inside_at == 0 || state.kill_inside_at != state.calls) return false;
    state.kill_inside_at = 0;
    // Boundaries count from the page that holds the first byte: at 5000 with 1 page, the boundary
    // is 8192 and at most 3192 bytes are written. With 0 pages it lies at or before the start, so
    // nothing is.
    std::int64_t boundary = (at / page_bytes + state.kill_inside_pages) * page_bytes;
    *length = std::clamp<std::int64_t>(boundary - at, 0, *length);
    return true;
}

void die_inside_call() { apply_crash(state.calls, nullptr, false); }

std::vector<Change> unforced_changes() {
    std::vector<Change> changes;
    for (const Unforced& u : state.unforced) changes.push_back(u.change);
    return changes;
}

std::optional<Crash> last_crash() { return state.last_crash; }
bool killed() { return state.dead; }

// Files, unforced changes and the last crash stay; the handles went with the crash.
void start_process() {
    state.dead = false;
    state.calls_while_dead = 0;
}

}  // namespace platform_double
