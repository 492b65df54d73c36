// The sweeps over the crashes the double tells apart: a kill, which leaves
// the page cache as it was, a power cut, which loses what no fsync forced,
// and an fsync that fails as Linux fails it. After the crashes the queue is
// drained by more transfers (and, where a sweep says so, the power is cut
// once more and the queue drained again); then every line that was
// durable, or acknowledged by a writer's fsync, is in DEST or SOURCE exactly
// once, every other line at most once, in the order SOURCE had them, no
// line is one that no one wrote, and no record is left.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "double_fixture.h"

namespace crash_sweep {

// Where inodes are forgotten, freed inode numbers come back at once and no
// birth time tells a new file from the removed one, as on ext4 with small
// inodes, NFS and FUSE.
enum class Inodes { told_apart, forgotten };
struct Queue {
    const char* what;
    std::optional<std::string> dest;
    std::string src;
    Inodes inodes = Inodes::told_apart;
    friend void PrintTo(const Queue& queue, std::ostream* out) { *out << queue.what; }
};
std::vector<Queue> queues();
std::vector<Queue> queues_where(Inodes inodes);

// Who wrote which line, and whether it must be there.
class Ledger {
  public:
    // Lines that are durable, or acknowledged by a writer's fsync: there exactly once.
    void must(const std::string& text, bool into_source) { notes_.push_back({text, true, into_source}); }
    // Lines a power cut may have taken before anyone forced them: there once or not at all.
    void may(const std::string& text, bool into_source) { notes_.push_back({text, false, into_source}); }
    // SOURCE is removed by a person: what was not moved yet is gone with it.
    void source_removed();
    // What is wrong with these two files, or an empty text. Where a line said
    // that lines may stand twice, a line may stand twice; the order is judged
    // by where each first stands.
    std::string account(const std::string& dest, const std::string& src, bool doubling_said = false) const;

  private:
    struct Note {
        std::string text;
        bool required;
        bool into_source;
    };
    std::vector<Note> notes_;
};

// A writer that appends a line to SOURCE under the locks, after a crash.
enum class Writer { none, fsyncing, unforced };

// What a person, a rotation or the machine does to the files after a kill,
// on a file system that gives a freed inode number out again at once: the
// file system remounted under another device number, SOURCE removed (its
// record left) and made anew, or DEST rotated away and made anew.
enum class Afterwards { remounted, source_made_anew, destination_made_anew };
// Birth times as the queue has them, or none.
enum class BirthTimes { kept, none };

// Whether a sweep ends with one more power cut, after the queue was
// drained, that loses all that is unforced, and drains the queue again.
enum class LastPowerCut { no, yes };

class CrashSweep : public OnPlatformDouble, public ::testing::WithParamInterface<Queue> {
  protected:
    // A kill at every call; a writer's line after it; a second kill at every
    // call of the transfer that recovers, or none.
    void kill_twice(LastPowerCut last);
    // A power cut at every call, with every choice of what it keeps while the
    // unforced changes are few.
    void cut_power_once();
    // A kill at every call, a writer's line, then a power cut at every call
    // of the transfer that recovers, keeping what each choice keeps.
    void kill_then_cut_power();
    // A kill at every call, a writer's line, the transfer that recovers,
    // and a power cut as soon as it ends: what it built on must be on disk.
    void kill_then_cut_power_after_the_recovery();
    // A power cut at every call with the usual choices, then another at
    // every call of the transfer that recovers, with every choice while few.
    void cut_power_twice();
    // The writeback failing at each SyncFile of a run, its pages dropped or
    // kept unwritten; then the power cut before anything else runs, or not.
    void fail_writeback_once();
    // A kill at every call, then the writeback failing at each SyncFile of
    // the transfer that recovers, and a power cut after it.
    void kill_then_fail_writeback();
    // A kill inside every call that writes bytes, after its first page and
    // after its second; a writer's line; then the queue drained, and a power
    // cut after it.
    void kill_inside_every_write();
    // A kill at every call, with and without a writer's line after it; then
    // what is done afterwards, and the queue drained, with a power cut after
    // it. Freed inode numbers come back; birth times are kept or not.
    void kill_then(Afterwards afterwards, BirthTimes birth_times);

  private:
    Ledger ledger_;
    int lines_written_ = 0;
    // What a rotation took away from DEST, kept elsewhere whole.
    std::string rotated_;
    // The names of the records of a SOURCE removed.
    std::set<std::string> records_of_removed_files_;

    void kill_then_each_call_of_the_recovery(const std::vector<Writer>& kinds, bool and_no_second_kill,
                                             const std::function<void(int nth, Writer writer, int later)>& then);
    void fresh();
    void write_line(Writer writer);
    int calls_of_a_clean_run();
    void killed_at(int nth, Writer writer);
    ::testing::AssertionResult drain() const;
    ::testing::AssertionResult accounted(const char* when) const;
    // The last power cut, where there is one, keeps what last_cut keeps.
    ::testing::AssertionResult drained_without_loss(LastPowerCut last, const platform_double::Chooser& last_cut = platform_double::drop_all()) const;
};

}  // namespace crash_sweep
