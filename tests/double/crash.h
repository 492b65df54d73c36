// A crash, as a power loss or a kill leaves the files: every write, change
// of size, new name, removed name and rename that was not forced yet (by
// SyncFile on the file for its bytes and size, by SyncFile on a handle of
// OpenDirectoryOf for the names in that directory) may be kept or lost, in
// any combination, and a write may be kept in part, a prefix of its
// sector-sized pieces. The process dies with it: every handle, lock and
// lease is gone, and the program's calls after the crash change nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform_double {

// The return code that a killed program ends with.
inline constexpr int killed_return_code = 137;
inline constexpr std::int64_t sector_bytes = 512;

enum class ChangeKind { write, size, name_made, name_removed, renamed };

// One change not yet forced when the crash came, oldest first.
struct Change {
    ChangeKind kind = ChangeKind::write;
    std::string name;         // the name it was made through; the old name of a rename
    std::string new_name;     // the new name of a rename
    std::int64_t offset = 0;  // where a write began
    std::int64_t length = 0;  // the bytes of a write; the new size of a change of size
    int pieces = 1;           // a write's sector-sized pieces, counted from its first byte
};

// How much of the change at index the crash keeps: 0 nothing, change.pieces
// all of it, a number between a torn write that keeps that many of its first pieces.
using Chooser = std::function<int(std::size_t index, const Change& change)>;

Chooser keep_all();
Chooser drop_all();
Chooser keep_only(std::size_t index);
Chooser drop_only(std::size_t index);
// The write at index keeps only its first pieces; every other change is kept.
Chooser tear(std::size_t index, int pieces);
// Each change kept, dropped or (a write) torn, at random from the seed and
// its index, so that the chooser makes the same choices in every crash.
Chooser random_choice(std::uint32_t seed);

struct NamedChooser {
    std::string what;
    Chooser choose;
};
// The choices a sweep tries for these unforced changes: all kept, all
// dropped, each one alone kept and alone dropped, each write torn after its
// first piece, and random ones from the seeds 1 .. seeds.
std::vector<NamedChooser> crash_choices(const std::vector<Change>& changes, int seeds);

// Before the nth platform call (counted as fail_any_call counts, from 1)
// the process is killed and the crash applied as chooser says; that call and
// every later one fail and change nothing, and the program's end returns
// killed_return_code. The next run_program starts a live process again.
// 0 for nth takes back a crash not come yet.
void crash_at_call(int nth, Chooser chooser);
// The crash right now, between two calls or between two runs.
void crash_now(const Chooser& chooser);

// What a crash now would be free to lose.
std::vector<Change> unforced_changes();

struct Crash {
    int at_call = 0;              // 0: by crash_now
    std::vector<Change> changes;  // what was unforced
    std::vector<int> kept;        // pieces kept of each
};
std::optional<Crash> last_crash();
// Whether the process is dead: crashed and not started again.
bool killed();
// A live process again, with its files as the crash left them.
void start_process();

}  // namespace platform_double
