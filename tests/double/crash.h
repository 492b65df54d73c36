// Two kinds of crash, kept apart as Linux keeps them.
//
// A kill ends this process alone: its handles, locks and leases are gone,
// but every change it made stays in the page cache, forced or not, and
// stays unforced: a later power cut may still lose it.
//
// A power cut ends every process and keeps what was forced (by SyncFile on
// the file for its bytes and size, by SyncFile on a directory handle for
// the names in that directory). Of every write, change of size, new name,
// removed name and rename that was not forced yet, as much is kept as a
// chooser says, in any combination: a write may be kept
// in part, a prefix of its sector-sized pieces, and the pieces of it that
// are not kept may read as zeros where they lie past the file's end on disk
// (the size reached the disk, the data did not). A name made and not forced
// may vanish; one removed may come back.
//
// Either way the program's calls after the crash change nothing.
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
    std::string name;         // the name it was made through; of a rename, the new one
    std::string old_name;     // of a rename, the name it had
    std::int64_t offset = 0;  // where a write began
    std::int64_t length = 0;  // the bytes of a write; the new size of a change of size
    int pieces = 1;           // a write's sector-sized pieces, counted from its first byte
    bool past_end = false;    // a write that reached past the file's end on disk when it was made
    bool by_writer = false;   // made by another process (append_under_lock), not by this program
};

// How much of a change a power cut keeps: 0 pieces nothing, change.pieces
// all of it, a number between a torn write that keeps that many of its first
// pieces. With zeros_behind the pieces of a write that are not kept read as
// zeros wherever they lie past the file's end on disk.
struct Kept {
    int pieces = 0;
    bool zeros_behind = false;
    // A count of pieces alone is a Kept, so that a chooser may answer with it.
    Kept(int kept_pieces, bool zeros = false) : pieces(kept_pieces), zeros_behind(zeros) {}
    friend bool operator==(const Kept&, const Kept&) = default;
};

using Chooser = std::function<Kept(std::size_t index, const Change& change)>;

Chooser keep_all();
Chooser drop_all();
Chooser keep_only(std::size_t index);
Chooser drop_only(std::size_t index);
// The write at index keeps only its first pieces; every other change is kept.
Chooser tear(std::size_t index, int pieces);
// The write at index reaches the disk as zeros past the file's end; every other change is kept.
Chooser zeros_for(std::size_t index);
// Each change kept, dropped or (a write) torn, at random from the seed and
// its index, so that the chooser makes the same choices in every crash.
Chooser random_choice(std::uint32_t seed);

struct NamedChooser {
    std::string what;
    Chooser choose;
};
// The choices a sweep tries for these unforced changes: all kept, all
// dropped, each one alone kept and alone dropped, each write torn after its
// first piece, and random ones from the seeds 1 .. seeds. Zeros are left to
// zeros_for and every_crash_choice.
std::vector<NamedChooser> crash_choices(const std::vector<Change>& changes, int seeds);
// Every choice there is for these changes: each change kept or dropped, each
// write torn after each of its pieces, and read as zeros behind what it
// keeps when it reached past the end. None when there are more than most.
std::vector<NamedChooser> every_crash_choice(const std::vector<Change>& changes, std::size_t most);

// Before the nth platform call (counted as fail_any_call counts, from 1)
// the power is cut and the crash applied as chooser says; that call and
// every later one fail and change nothing, and the program's end returns
// killed_return_code. The next run_program starts a live process again.
// 0 for nth takes back a crash not come yet.
void crash_at_call(int nth, Chooser chooser);
// The power cut right now, between two calls or between two runs.
void crash_now(const Chooser& chooser);
// Before the nth platform call the process is killed: what it wrote stays,
// as unforced as it was.
void kill_at_call(int nth);
void kill_now();
// The nth call (counted as fail_any_call counts), when it writes bytes
// (WriteOnce, WriteAt, CopyRange, CloneRange), is killed inside: it writes its bytes up
// to the pages-th page boundary of the file behind its first byte, as a
// SIGKILL lands between two pages of a large write, and the process dies
// with them written, unforced. A call that writes less is killed after it.
inline constexpr std::int64_t page_bytes = 4096;
void kill_inside_call(int nth, int pages);

// What a power cut now would be free to lose.
std::vector<Change> unforced_changes();

struct Crash {
    int at_call = 0;              // 0: by crash_now or kill_now
    bool power_cut = true;        // false: a kill, which lost nothing
    std::vector<Change> changes;  // what was unforced
    std::vector<Kept> kept;       // of each, what a power cut kept
};
std::optional<Crash> last_crash();
// Whether the process is dead: crashed and not started again.
bool killed();
// A live process again, with its files as the crash left them.
void start_process();

}  // namespace platform_double
