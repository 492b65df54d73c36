/*
 * Runs the transfer program on a simulated platform again and again, stops it by a kill, a power
 * cut or a failing writeback at one call after another, and checks what became of the lines. A
 * sweep counts the calls of a clean run, then rebuilds the same start with fresh() for each
 * scenario, sets the fault, runs the transfer and drains SOURCE by further runs. The Ledger notes
 * what was written and compares DEST and SOURCE with it. The platform is shared global state that
 * counts calls from fresh() on and across runs, so nth + later means a call of the run after the
 * one stopped at nth. Replays rely on equal starts giving equal calls.
 */
#include "crash_sweep.h"

#include <functional>
#include <set>
#include <unordered_map>
#include <utility>

#include "platform/dos.h"
#include "tests/model/transfer_check.h"
#include "tests/support/texts.h"

namespace crash_sweep {
namespace {

using platform_double::Call;
using platform_double::NamedChooser;
using platform_double::Pages;
using test_support::run_program;

const std::vector<std::string> transfer = model::transfer_arguments();
// More than any queue here needs, writers' lines and records included.
constexpr int most_drain_runs = 8;

// Each piece keeps its newline, and a last one without a newline comes as it is: "a\nb" gives
// "a\n" and "b". Half a line is therefore a different text from the whole one, which
// Ledger::account relies on to notice it. Empty text gives no pieces.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        lines.push_back(text.substr(at, end - at));
        at = end;
    }
    return lines;
}

std::string shown(const std::string& line) {
    std::string text;
    // Zero bytes and newlines are spelled out, so that a zeroed stretch of a file can be read in a
    // failure message; 40 bytes are enough to know a line by.
    for (char byte : line.substr(0, 40)) text += byte == '\0' ? std::string("\\0") : byte == '\n' ? std::string("\\n") : std::string(1, byte);
    return "'" + text + "'";
}

// A record of a file that is gone is no one's to remove: no later SOURCE is that file.
bool record_left(const std::set<std::string>& of_removed_files) {
    for (const std::string& name : platform_double::file_names())
        if (model::is_record_name(name) && !of_removed_files.contains(name)) return true;
    return false;
}

std::string writer_name(Writer writer) {
    return writer == Writer::none ? "no writer" : writer == Writer::fsyncing ? "a writer that fsyncs" : "a writer that does not fsync";
}

std::string pages_name(Pages pages) {
    switch (pages) {
    case Pages::dropped: return "pages dropped";
    case Pages::kept_unwritten: return "pages kept unwritten";
    case Pages::reached_disk: return "bytes on disk all the same";
    case Pages::partly_reached: return "the first sector on disk";
    }
    return "";
}

// Calls count from 1 and the log from 0, so call 1 is log[0]. A number past the end of the log is
// shown without a name. It reads the log as it stands, so messages must be built before the next
// fresh().
std::string call_at(int nth) {
    const std::vector<Call> log = platform_double::call_log();
    const auto index = static_cast<std::size_t>(nth - 1);
    return "call " + std::to_string(nth) + (index < log.size() ? std::string(" (") + platform_double::call_name(log[index]) + ")" : "");
}

// What a power cut may keep or lose of these changes: every choice while
// there are few, the usual ones beyond. A writer's own line that it did not
// force is kept or lost whole, so that what is torn or zero is the
// transfer's doing; choices that then keep the same are tried once.
std::vector<NamedChooser> choices_for(const std::vector<platform_double::Change>& changes, std::size_t most) {
    std::vector<NamedChooser> choices = platform_double::every_crash_choice(changes, most);
    // An empty list stands for more combinations than the caller allows, not for nothing to
    // choose.
    if (choices.empty()) choices = platform_double::crash_choices(changes, 3);
    std::vector<NamedChooser> distinct;
    std::set<std::vector<std::pair<int, bool>>> seen;
    for (NamedChooser& choice : choices) {
        // The old chooser is copied into the new one before the assignment replaces it; reached
        // through a reference to choice, it would call itself without end. For a writer's change
        // of 3 pieces, a choice that keeps 1 now keeps all 3, and one that keeps 0 still keeps 0.
        choice.choose = [choose = choice.choose](std::size_t index, const platform_double::Change& change) {
            const platform_double::Kept kept = choose(index, change);
            return change.by_writer ? platform_double::Kept(kept.pieces > 0 ? change.pieces : 0) : kept;
        };
        // What a choice keeps of every change, in order, is its fingerprint: after the rounding
        // above, two choices that differed only in a writer's line can become equal, and the first
        // one stays. The chooser is asked here and again at the crash itself, so its answer may
        // depend on nothing but the index and the change.
        std::vector<std::pair<int, bool>> kept;
        for (std::size_t index = 0; index < changes.size(); ++index) {
            const platform_double::Kept one = choice.choose(index, changes[index]);
            kept.emplace_back(one.pieces, one.zeros_behind);
        }
        if (seen.insert(kept).second) distinct.push_back(std::move(choice));
    }
    return distinct;
}

const std::vector<Writer> writers{Writer::none, Writer::fsyncing, Writer::unforced};

// All that the next run can find of the files: names, bytes, bytes on disk,
// status, and what is unforced. Kills that leave the same are swept once.
std::string files_as_left() {
    std::string left;
    for (const std::string& name : platform_double::file_names()) {
        const std::optional<dos::FileStatus> status = platform_double::status(name);
        // The zero byte is added as a char, since a string literal holding it would count as empty
        // and add nothing. "-" stands for content that is not there, which tells a missing file
        // from an empty one.
        left += name + '\0' + platform_double::file(name).value_or("-") + '\0' + platform_double::synced_file(name).value_or("-") + '\0';
        if (status) left += std::to_string(status->inode) + ' ' + std::to_string(status->size) + ' ' + std::to_string(status->protection) + '\0';
    }
    // Files that read the same can still differ in what a later power cut may take from them, so
    // the unforced changes belong to the comparison too.
    for (const platform_double::Change& change : platform_double::unforced_changes())
        left += std::to_string(static_cast<int>(change.kind)) + change.name + ' ' + std::to_string(change.offset) + ' ' + std::to_string(change.length) +
                ' ' + std::to_string(change.pieces) + (change.past_end ? "e" : "") + (change.by_writer ? "w" : "") + '\0';
    return left;
}

}  // namespace

std::vector<Queue> queues() {
    // The ledger knows a line by its text alone, so the lines of one queue must differ from each
    // other and from the "writer 1" kind that write_line adds. With std::nullopt there is no DEST
    // at all, which is not the same start as an empty one.
    return {Queue{"few_lines", "d1\nd2\n", "s1\ns2\ns3\n"}, Queue{"with_a_rest", "d1\n", test_support::numbered_lines(1300)},
            // A rest of more than two blocks behind the moved part's last one, which the record clones.
            Queue{"with_a_cloned_rest", "d1\n", test_support::numbered_lines(1800)}, Queue{"missing_destination", std::nullopt, "s1\ns2\ns3\n"},
            Queue{"few_lines_where_inodes_are_forgotten", "d1\nd2\n", "s1\ns2\ns3\n", Inodes::forgotten},
            Queue{"missing_destination_where_inodes_are_forgotten", std::nullopt, "s1\ns2\ns3\n", Inodes::forgotten}};
}

std::vector<Queue> queues_where(Inodes inodes) {
    std::vector<Queue> chosen;
    // queues() returns a temporary, which the loop keeps alive to its end; the chosen ones are
    // copied out of it.
    for (const Queue& queue : queues())
        if (queue.inodes == inodes) chosen.push_back(queue);
    return chosen;
}

// Lines written to the removed SOURCE may have been moved before or may be gone with it, so they
// are no longer required. They stay known, so a doubled or misplaced one is still found. Call it
// before noting the lines of the new SOURCE, or these would lose their mark as well.
void Ledger::source_removed() {
    for (Note& note : notes_)
        if (note.into_source) note.required = false;
}

// Returns an empty string if all is right, else a description of the first fault found. DEST is
// read before SOURCE because the transfer moves lines from the front of SOURCE to the end of DEST:
// "d1 d2 s1" and "s2 s3" together give the order in which the lines were written.
std::string Ledger::account(const std::string& dest, const std::string& src, bool doubling_said) const {
    // Every line there, once and in order, as a rule: told at once.
    std::string all_of_dest, all_of_source;
    for (const Note& note : notes_) (note.into_source ? all_of_source : all_of_dest) += note.text;
    // The sizes are compared first, which spares joining the texts when they can't match. A
    // mismatch is not yet a fault: a line that need not survive may be missing, or a second copy
    // may be allowed, and the steps below decide that.
    if (dest.size() + src.size() == all_of_dest.size() + all_of_source.size() && dest + src == all_of_dest + all_of_source) return "";
    struct Written {
        bool required;
        std::size_t source_order;  // 0: not written to SOURCE
    };
    std::unordered_map<std::string, Written> lines;
    std::size_t source_lines = 0;
    // Lines of SOURCE are numbered in the order they were written, across notes: s1, s2, s3 get 1
    // to 3 and a writer's line after them 4. Lines that DEST held from the start get 0 and are
    // left out of the order check.
    for (const Note& note : notes_)
        for (const std::string& line : lines_of(note.text)) lines[line] = {note.required, note.into_source ? ++source_lines : 0};
    std::vector<std::string> found = lines_of(dest);
    for (const std::string& line : lines_of(src)) found.push_back(line);
    std::unordered_map<std::string, int> counts;
    std::size_t last_of_source = 0;
    for (const std::string& line : found) {
        auto known = lines.find(line);
        if (known == lines.end()) return "a line no one wrote: " + shown(line);
        if (int seen = ++counts[line]; seen > (doubling_said ? 2 : 1)) return "doubled: " + shown(line);
        // Only the first copy of a line counts for the order. With DEST ending in s1 s2 and SOURCE
        // still holding s1 s2 s3, the second s1 would otherwise come after number 2 and be called
        // out of order; skipped, it leaves last_of_source at 2, and s3 passes with 3.
        if (known->second.source_order > 0 && counts[line] == 1) {
            if (known->second.source_order < last_of_source) return "out of order: " + shown(line);
            last_of_source = known->second.source_order;
        }
    }
    // Looking up a line that was not found adds a zero to counts, which does no harm this late.
    // The map has no fixed order, so if several lines are lost, any of them may be the one
    // reported.
    for (const auto& [line, written] : lines)
        if (written.required && counts[line] == 0) return "lost: " + shown(line);
    return "";
}

// Puts the platform, the runtime and the sweep's own notes back to the start of the queue under
// test. The reset comes first because all that follows sets up the state anew, and the count of
// calls starts over with it, so that the nth call means the same in each replay.
void CrashSweep::fresh() {
    platform_double::reset();
    test_support::start_runtime_afresh();
    ledger_ = Ledger{};
    lines_written_ = 0;
    rotated_.clear();
    records_of_removed_files_.clear();
    // Chosen again after each reset, for this one scenario.
    if (GetParam().inodes == Inodes::forgotten) {
        platform_double::reuse_freed_inodes();
        platform_double::forget_birth_times();
    }
    if (GetParam().dest) {
        platform_double::put_file("dest", *GetParam().dest);
        ledger_.must(*GetParam().dest, false);
    }
    platform_double::put_file("src", GetParam().src);
    platform_double::set_protection("src", 0600);
    ledger_.must(GetParam().src, true);
}

void CrashSweep::write_line(Writer writer) {
    if (writer == Writer::none) return;
    // The number makes each line's text unique for the ledger, and as fresh() sets it back, a
    // replay writes the very same line.
    const std::string line = "writer " + std::to_string(++lines_written_) + "\n";
    platform_double::append_under_lock("src", line,
                                       writer == Writer::fsyncing ? platform_double::WriterSync::fsyncs : platform_double::WriterSync::leaves_unforced);
    // A line that waits for the locks is acknowledged once it is forced, which the end of the sweep checks.
    if (writer == Writer::fsyncing)
        ledger_.must(line, true);
    else
        ledger_.may(line, true);
}

// Leaves the platform as the run left it, so that callers can go on to read its call log or its
// count of one kind of call. They must do so before the next fresh().
int CrashSweep::calls_of_a_clean_run() {
    fresh();
    EXPECT_EQ(run_program(transfer), 0);
    return platform_double::calls_made();
}

// Killed at the nth call, and a writer's line after it.
void CrashSweep::killed_at(int nth, Writer writer) {
    fresh();
    // Set after fresh(), since the number counts from there. The writer's line follows the run, so
    // it meets the files as the killed transfer left them.
    platform_double::kill_at_call(nth);
    EXPECT_EQ(run_program(transfer), platform_double::killed_return_code);
    write_line(writer);
}

::testing::AssertionResult CrashSweep::drain() const {
    // The look comes before each run: an empty queue passes without a run, and otherwise the goal
    // must be reached by the seventh run for the last round to see it.
    for (int run = 0; run < most_drain_runs; ++run) {
        // A missing SOURCE counts as drained. An empty one is not enough while a record remains,
        // except for records set aside as belonging to removed files.
        if (platform_double::file("src").value_or("").empty() && !record_left(records_of_removed_files_)) return ::testing::AssertionSuccess();
        if (int code = run_program(transfer); code != 0) return ::testing::AssertionFailure() << "a transfer ended with " << code;
        if (!platform_double::standard_output().empty()) return ::testing::AssertionFailure() << "a transfer printed something";
    }
    return ::testing::AssertionFailure() << (record_left(records_of_removed_files_) ? "a record is left for good" : "SOURCE is never drained");
}

::testing::AssertionResult CrashSweep::accounted(const char* when) const {
    // A writer still waiting here means that a lock was left held, and its line is not in SOURCE
    // yet; this tells the cause before the ledger could call the line lost.
    if (platform_double::appends_waiting() != 0) return ::testing::AssertionFailure() << when << ": a writer waits for good";
    // A second copy of a line is accepted only if the transfer said on standard error that there
    // may be one. The search goes by the wording, so a change of that message must be made here
    // too.
    const bool doubling_said = platform_double::standard_error().find("vielleicht doppelt") != std::string::npos;
    // The content rotated away holds the older lines, so it goes in front of DEST's; otherwise its
    // lines would count as lost.
    const std::string loss =
        ledger_.account(rotated_ + platform_double::file("dest").value_or(""), platform_double::file("src").value_or(""), doubling_said);
    if (!loss.empty()) return ::testing::AssertionFailure() << when << ": " << loss;
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult CrashSweep::drained_without_loss(LastPowerCut last, const platform_double::Chooser& last_cut) const {
    if (auto drained = drain(); !drained) return drained << " (after the crashes)";
    // Ends here on a fault, and also on success when no last power cut is wanted.
    if (auto right = accounted("drained"); !right || last == LastPowerCut::no) return right;
    // The cut comes after the transfer has finished its work, so it shows whether that work was
    // forced to disk. It may bring back lines or a record, hence the second drain before the lines
    // are counted again.
    platform_double::crash_now(last_cut);
    if (auto drained = drain(); !drained) return drained << " (after the last power cut)";
    return accounted("drained after the last power cut");
}

// Each writer, a kill at every call of a clean run with the writer's line
// after it, and then each call that the transfer recovering from it makes:
// then(nth, writer, later) for later = 1 .. its calls, and with
// and_no_second_kill once more with no later call (0). A kill that leaves
// the files as an earlier one of the same writer left them is not swept again.
void CrashSweep::kill_then_each_call_of_the_recovery(const std::vector<Writer>& kinds, bool and_no_second_kill,
                                                     const std::function<void(int nth, Writer writer, int later)>& then) {
    const int calls = calls_of_a_clean_run();
    for (Writer writer : kinds) {
        std::set<std::string> swept;
        for (int nth = 1; nth <= calls; ++nth) {
            killed_at(nth, writer);
            // Compared after the writer's line is in, and separately for each writer, because the
            // ledger holds different demands for a forced and an unforced line.
            if (!swept.insert(files_as_left()).second) continue;
            // This run is there to be counted, and it uses up the state, so then() has to rebuild
            // the scenario for itself. The ASSERT returns from this function and so ends the whole
            // sweep.
            ASSERT_EQ(run_program(transfer), 0);
            // The count runs on from the killed run: killed at call 5 with 17 calls made in the
            // end, the recovery has 12, and later goes from 1 to 12.
            const int recovering = platform_double::calls_made() - nth;
            for (int later = 1; later <= recovering; ++later) then(nth, writer, later);
            if (and_no_second_kill) then(nth, writer, 0);
        }
    }
}

void CrashSweep::kill_twice(LastPowerCut last) {
    // Without a power cut a writer's fsync changes nothing the sweep can see.
    const std::vector<Writer> kinds = last == LastPowerCut::yes ? writers : std::vector<Writer>{Writer::none, Writer::fsyncing};
    kill_then_each_call_of_the_recovery(kinds, true, [&](int nth, Writer writer, int later) {
        // Plays the whole scenario from the start, since each power cut needs the same files
        // before it.
        auto crashed_and_drained = [&](const platform_double::Chooser& last_cut, const std::string& what) {
            killed_at(nth, writer);
            // With nth 5 and later 3 the second run dies at call 8; with later 0 it runs to its
            // end.
            if (later > 0) platform_double::kill_at_call(nth + later);
            run_program(transfer);
            EXPECT_TRUE(drained_without_loss(last, last_cut)) << "killed at " << call_at(nth) << ", " << writer_name(writer) << ", then "
                                                              << (later > 0 ? "killed at " + call_at(nth + later) : std::string("no kill")) << what;
        };
        // Besides being a case of its own, this pass leaves behind the list of changes that its
        // last power cut met, from which the choices below are made.
        crashed_and_drained(platform_double::drop_all(), "");
        if (last == LastPowerCut::no) return;
        // The last power cut again with every choice of what it keeps while
        // they are few: a directory's names reach the disk in no order, so one
        // removal may stay and another go.
        const std::vector<platform_double::Change> unforced =
            platform_double::last_crash() ? platform_double::last_crash()->changes : std::vector<platform_double::Change>{};
        // The changes were copied above because each pass starts with fresh() and cuts the power
        // again. Without a recorded crash, as when the first pass failed before its cut, the list
        // is empty.
        for (const NamedChooser& choice : choices_for(unforced, 64)) crashed_and_drained(choice.choose, ", the last power cut: " + choice.what);
    });
}

void CrashSweep::cut_power_once() {
    const int calls = calls_of_a_clean_run();
    std::size_t choices_made = 0;
    for (int nth = 1; nth <= calls; ++nth) {
        // A plain kill at the same call shows which changes are unforced there. The replay below
        // cuts the power at that call instead, and as choosers go by a change's index, it has to
        // meet the same list.
        killed_at(nth, Writer::none);
        for (const NamedChooser& choice : choices_for(platform_double::unforced_changes(), 256)) {
            fresh();
            platform_double::crash_at_call(nth, choice.choose);
            ASSERT_EQ(run_program(transfer), platform_double::killed_return_code);
            EXPECT_TRUE(drained_without_loss(LastPowerCut::yes)) << "power cut at " << call_at(nth) << ", " << choice.what;
            ++choices_made;
        }
    }
    // With a single choice at each call the total would equal the number of calls: 40 calls, 40
    // choices. Going beyond it proves that the sweep found something to lose.
    EXPECT_GT(choices_made, static_cast<std::size_t>(calls)) << "a power cut at every call, and more than one choice at some";
}

void CrashSweep::kill_then_cut_power() {
    // No round with later 0 is asked for: the cut would then be set for call nth, which the killed
    // run has already passed.
    kill_then_each_call_of_the_recovery(writers, false, [&](int nth, Writer writer, int later) {
        killed_at(nth, writer);
        platform_double::kill_at_call(nth + later);
        // Leaves only this lambda, so the sweep goes on with the next call.
        ASSERT_EQ(run_program(transfer), platform_double::killed_return_code);
        // At most 8 combinations here, as the choices multiply with each writer and each pair of
        // calls.
        for (const NamedChooser& choice : choices_for(platform_double::unforced_changes(), 8)) {
            killed_at(nth, writer);
            platform_double::crash_at_call(nth + later, choice.choose);
            ASSERT_EQ(run_program(transfer), platform_double::killed_return_code);
            EXPECT_TRUE(drained_without_loss(LastPowerCut::yes))
                << "killed at " << call_at(nth) << ", " << writer_name(writer) << ", then power cut at " << call_at(nth + later) << ", " << choice.what;
        }
    });
}

void CrashSweep::kill_then_cut_power_after_the_recovery() {
    const int calls = calls_of_a_clean_run();
    for (Writer writer : writers) {
        for (int nth = 1; nth <= calls; ++nth) {
            killed_at(nth, writer);
            EXPECT_EQ(run_program(transfer), 0);
            // Cuts the power right after a recovery that reported success, and keeps nothing
            // unforced. Whatever that run took as done without forcing it is gone now, and the
            // ledger would miss it.
            platform_double::crash_now(platform_double::drop_all());
            EXPECT_TRUE(drained_without_loss(LastPowerCut::yes))
                << "killed at " << call_at(nth) << ", " << writer_name(writer) << ", then a power cut after the transfer that recovers";
        }
    }
}

void CrashSweep::cut_power_twice() {
    const int calls = calls_of_a_clean_run();
    for (int nth = 1; nth <= calls; ++nth) {
        // Run for its list of unforced changes alone; the first cut is then replayed from fresh().
        killed_at(nth, Writer::none);
        for (const NamedChooser& first : platform_double::crash_choices(platform_double::unforced_changes(), 1)) {
            fresh();
            platform_double::crash_at_call(nth, first.choose);
            ASSERT_EQ(run_program(transfer), platform_double::killed_return_code);
            // How many calls the recovery makes depends on what the first cut kept, so they are
            // counted anew for each first choice.
            ASSERT_EQ(run_program(transfer), 0);
            const int recovering = platform_double::calls_made() - nth;
            for (int later = 1; later <= recovering; ++later) {
                fresh();
                platform_double::crash_at_call(nth, first.choose);
                ASSERT_EQ(run_program(transfer), platform_double::killed_return_code);
                // The same two steps as for a single cut: a kill at the later call lists what is
                // unforced there, then a full replay cuts the power at it with each choice. Both
                // faults have to be set in turn, each just before the run it is meant for.
                platform_double::kill_at_call(nth + later);
                ASSERT_EQ(run_program(transfer), platform_double::killed_return_code);
                for (const NamedChooser& second : choices_for(platform_double::unforced_changes(), 8)) {
                    fresh();
                    platform_double::crash_at_call(nth, first.choose);
                    ASSERT_EQ(run_program(transfer), platform_double::killed_return_code);
                    platform_double::crash_at_call(nth + later, second.choose);
                    ASSERT_EQ(run_program(transfer), platform_double::killed_return_code);
                    EXPECT_TRUE(drained_without_loss(LastPowerCut::yes))
                        << "power cut at " << call_at(nth) << ", " << first.what << ", then at " << call_at(nth + later) << ", " << second.what;
                }
            }
        }
    }
}

void CrashSweep::fail_writeback_once() {
    calls_of_a_clean_run();
    // Counts the SyncFile calls alone, which is the numbering that fail_writeback_at_sync takes,
    // not that of all calls.
    const int syncs = platform_double::calls_made(Call::SyncFile);
    ASSERT_GT(syncs, 0);
    // Once; and, where the bytes reach the disk all the same, at three forced
    // writes in a row, as often as a step after the commit tries.
    for (int nth = 1; nth <= syncs; ++nth) {
        for (Pages pages : {Pages::dropped, Pages::kept_unwritten, Pages::reached_disk, Pages::partly_reached}) {
            // The step of 2 gives 1 and 3 where the bytes reach the disk, and just 1 for the other
            // kinds.
            for (int failing = 1; failing <= (pages == Pages::reached_disk ? 3 : 1); failing += 2) {
                for (bool power_cut : {false, true}) {
                    fresh();
                    // With nth 4 and failing 3 this sets syncs 4, 5 and 6.
                    for (int sync = nth; sync < nth + failing; ++sync) platform_double::fail_writeback_at_sync(sync, pages);
                    EXPECT_EQ(run_program(transfer), 0);
                    // Either the power goes at once, before another run could write the data
                    // again, or only after the drain. The transfer must come through both, though
                    // it ended with 0 after the failure.
                    if (power_cut) platform_double::crash_now(platform_double::drop_all());
                    EXPECT_TRUE(drained_without_loss(LastPowerCut::yes)) << "writeback failing at SyncFile " << nth << " and the " << failing - 1
                                                                         << " after it, " << pages_name(pages) << (power_cut ? ", then a power cut" : "");
                }
            }
        }
    }
}

void CrashSweep::kill_inside_every_write() {
    calls_of_a_clean_run();
    // Copied before the loop, because fresh() starts the platform over for each case.
    const std::vector<Call> log = platform_double::call_log();
    for (std::size_t index = 0; index < log.size(); ++index) {
        // These four put data into a file and so can stop with part of it done; for the other
        // calls, the kills at a call are covered by the other sweeps.
        if (log[index] != Call::WriteOnce && log[index] != Call::WriteAt && log[index] != Call::CopyRange && log[index] != Call::CloneRange) continue;
        const int nth = static_cast<int>(index) + 1;
        for (int pages : {1, 2}) {
            for (Writer writer : writers) {
                fresh();
                platform_double::kill_inside_call(nth, pages);
                EXPECT_EQ(run_program(transfer), platform_double::killed_return_code);
                write_line(writer);
                EXPECT_TRUE(drained_without_loss(LastPowerCut::yes))
                    << "killed inside " << call_at(nth) << " after " << pages << " pages, " << writer_name(writer);
            }
        }
    }
}

void CrashSweep::kill_then_fail_writeback() {
    const int calls = calls_of_a_clean_run();
    for (int nth = 1; nth <= calls; ++nth) {
        killed_at(nth, Writer::none);
        // The killed run has made syncs of its own, and the count goes on. With 3 before and 5
        // after the recovery, the recovery made 2, and the loop sets numbers 4 and 5.
        const int syncs_before = platform_double::calls_made(Call::SyncFile);
        ASSERT_EQ(run_program(transfer), 0);
        const int syncs = platform_double::calls_made(Call::SyncFile) - syncs_before;
        for (int sync = 1; sync <= syncs; ++sync) {
            for (Pages pages : {Pages::dropped, Pages::kept_unwritten, Pages::reached_disk, Pages::partly_reached}) {
                killed_at(nth, Writer::none);
                platform_double::fail_writeback_at_sync(syncs_before + sync, pages);
                EXPECT_EQ(run_program(transfer), 0);
                platform_double::crash_now(platform_double::drop_all());
                EXPECT_TRUE(drained_without_loss(LastPowerCut::yes))
                    << "killed at " << call_at(nth) << ", then the writeback failing at the recovery's SyncFile " << sync << ", " << pages_name(pages);
            }
        }
    }
}

void CrashSweep::kill_then(Afterwards afterwards, BirthTimes birth_times) {
    // The extra word sets these lines apart from the old SOURCE's, so the ledger can require the
    // new ones while the old ones may be missing.
    const std::string anew = test_support::numbered_lines(1200, "anew");
    const int calls = calls_of_a_clean_run();
    const bool forgotten = birth_times == BirthTimes::none || GetParam().inodes == Inodes::forgotten;
    // Raised before each use and not set back between scenarios, so each remount gets a number not
    // used before in this sweep: 2, then 3, and so on.
    std::uint64_t device = 1;
    for (Writer writer : {Writer::none, Writer::fsyncing}) {
        for (int nth = 1; nth <= calls; ++nth) {
            // Freed numbers come back from the first run on, the killed one included.
            fresh();
            platform_double::reuse_freed_inodes();
            if (birth_times == BirthTimes::none) platform_double::forget_birth_times();
            platform_double::kill_at_call(nth);
            EXPECT_EQ(run_program(transfer), platform_double::killed_return_code);
            write_line(writer);
            std::string done;
            switch (afterwards) {
            case Afterwards::remounted:
                platform_double::renumber_device(++device);
                done = "the file system remounted";
                break;
            case Afterwards::source_made_anew:
                ledger_.source_removed();
                // Where birth times tell files apart, no later SOURCE takes up the old one's record.
                for (const std::string& name : platform_double::file_names())
                    if (model::is_record_name(name) && !forgotten) records_of_removed_files_.insert(name);
                // Removed and put down again rather than overwritten, so that the new SOURCE is
                // another file, which may get the freed inode number. The record names had to be
                // gathered first, while the records on disk were still the old file's.
                platform_double::remove_file("src");
                platform_double::put_file("src", anew);
                ledger_.must(anew, true);
                done = "SOURCE removed and made anew";
                break;
            case Afterwards::destination_made_anew:
                // Goes on with the next call of the loop, not just out of the switch: without a
                // DEST there is nothing to rotate away.
                if (!platform_double::file("dest")) continue;
                // Taken before the removal, since accounted() needs these lines to count them
                // along with the new DEST.
                rotated_ = *platform_double::file("dest");
                platform_double::remove_file("dest");
                platform_double::put_file("dest", "");
                done = "DEST rotated away and made anew";
                break;
            }
            EXPECT_TRUE(drained_without_loss(LastPowerCut::yes))
                << "killed at " << call_at(nth) << ", " << writer_name(writer) << ", " << done << (forgotten ? ", no birth times" : "")
                << "; said: " << platform_double::standard_error();
        }
    }
}

}  // namespace crash_sweep
