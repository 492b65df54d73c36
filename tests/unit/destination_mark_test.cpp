// The mark on DEST: a transfer killed inside its append leaves a beginning
// of its lines at DEST's end, and the next transfer into DEST, of any
// queue, cuts that beginning off before it appends, so that no queue's lines
// stand behind a run that is still open; the killed run's recovery then finds
// its lines absent and moves them again. A mark that does not describe DEST's
// tail exactly (forged, left by a power cut, or by a run that went on) cuts
// nothing.
#include <algorithm>
#include <string>
#include <vector>

#include "double_fixture.h"
#include "tests/model/on_double.h"
#include "tests/support/texts.h"
#include "transfer/mark_format.h"
#include "transfer/record_format.h"

namespace {

using platform_double::Call;
using test_support::numbered_lines;
using test_support::run_program;

std::vector<std::string> transfer_of(const std::string& source) { return {"vorlix", "!", "dest", "!", source}; }

bool record_left() {
    for (const std::string& name : platform_double::file_names())
        if (model::is_record_name(name)) return true;
    return false;
}

std::vector<std::string> sorted_lines(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size() - 1;
        lines.push_back(text.substr(at, end - at + 1));
        at = end + 1;
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

// The next transfer's append is killed inside, once it has written this
// many pages of DEST past the page its first byte lands in.
void kill_inside_next_append(int pages) {
    platform_double::before_call(Call::WriteOnce, platform_double::calls_made(Call::WriteOnce) + 1,
                                 [pages] { platform_double::kill_inside_call(platform_double::calls_made(), pages); });
}

class DestinationMark : public OnPlatformDouble {
  protected:
    void SetUp() override {
        OnPlatformDouble::SetUp();
        platform_double::put_file("dest", "d\n");
        // Lines that begin alike, so that one queue's bytes begin as the other's do.
        platform_double::put_file("q1", numbered_lines(1300, "q1 line"));
        platform_double::put_file("q12", numbered_lines(1300, "q12 line"));
    }
    // Every line of both queues in DEST once, both queues emptied, no record, nothing said.
    static void expect_all_drained() {
        EXPECT_EQ(platform_double::standard_error(), "");
        EXPECT_FALSE(record_left());
        EXPECT_EQ(sorted_lines(platform_double::file("dest").value_or("")),
                  sorted_lines("d\n" + numbered_lines(1300, "q1 line") + numbered_lines(1300, "q12 line")));
        EXPECT_FALSE(platform_double::file("q1"));
        EXPECT_FALSE(platform_double::file("q12"));
    }
};

// The double keeps a mark as Linux keeps an attribute: with the file's
// inode, unforced until the file is forced, so that a power cut may lose
// its setting or bring back one removed.
TEST_F(DestinationMark, TheDoublesMarkGoesToDiskWithItsFile) {
    dos::FileHandle dest = dos::Open("dest", dos::MODE_APPENDONLY);
    ASSERT_TRUE(dos::WriteMark(dest, "m1", 2));
    platform_double::crash_now(platform_double::drop_all());
    platform_double::start_process();
    EXPECT_EQ(platform_double::mark("dest"), "");
    dest = dos::Open("dest", dos::MODE_APPENDONLY);
    ASSERT_TRUE(dos::WriteMark(dest, "m2", 2));
    ASSERT_TRUE(dos::SyncFile(dest));
    ASSERT_TRUE(dos::RemoveMark(dest));
    char bytes[8];
    EXPECT_EQ(dos::ReadMark(dest, bytes, sizeof bytes), 0);
    platform_double::crash_now(platform_double::drop_all());
    platform_double::start_process();
    EXPECT_EQ(platform_double::mark("dest"), "m2");
    platform_double::make_write_only("dest");
    dest = dos::Open("dest", dos::MODE_APPENDONLY);
    EXPECT_EQ(dos::ReadMark(dest, bytes, sizeof bytes), -1) << "read only by one who may read the file";
}

// Killed inside its append after one page or after two; another queue's
// transfer follows into DEST before the killed run's own next transfer.
TEST_F(DestinationMark, AKillInsideALargeAppendWithAnotherQueueBehindItHoldsNoQueueBack) {
    for (int pages : {1, 2}) {
        SetUp();
        kill_inside_next_append(pages);
        EXPECT_EQ(run_program(transfer_of("q1")), platform_double::killed_return_code);
        platform_double::forget_failures();
        EXPECT_EQ(run_program(transfer_of("q12")), 0);
        for (int round = 0; round < 2; ++round)
            for (const char* queue : {"q1", "q12"}) EXPECT_EQ(run_program(transfer_of(queue)), 0) << pages;
        expect_all_drained();
    }
}

// A mark on DEST as a run would write it for an append of moved at
// marked_length, over DEST as it is now; the fields a case changes after.
struct MarkFields {
    std::string moved;
    std::int64_t marked_length = 2;
    bool other_identity = false;
    bool other_end = false;
    bool broken_checksum = false;
};

std::string mark_for(const MarkFields& fields) {
    const std::string dest = platform_double::file("dest").value_or("");
    const dos::FileStatus status = *platform_double::status("dest");
    transfer::MarkedAppend append{};
    append.destination = transfer::field_of(transfer::identity_of(status));
    if (fields.other_identity) ++append.destination.inode;
    append.destination_length = fields.marked_length;
    append.moved_length = static_cast<std::int64_t>(fields.moved.size());
    append.moved_checksum = transfer::checksum_of(fields.moved.data(), append.moved_length);
    append.end_length = fields.marked_length;
    const std::string end = fields.other_end ? std::string(static_cast<std::size_t>(fields.marked_length), 'x')
                                             : dest.substr(0, static_cast<std::size_t>(fields.marked_length));
    append.end_checksum = transfer::checksum_of(end.data(), append.end_length);
    append.piece_length = transfer::mark_piece_length(append.destination_length, append.moved_length);
    append.pieces = transfer::mark_piece_count(append.destination_length, append.moved_length, append.piece_length);
    std::string bytes(transfer::mark_room, '\0');
    auto length = transfer::format_mark(append, fields.moved.data(), reinterpret_cast<unsigned char*>(bytes.data()));
    bytes.resize(static_cast<std::size_t>(length));
    if (fields.broken_checksum) bytes[40] ^= 1;
    return bytes;
}

// Recovery completes a torn append whose mark was lost (as a power cut may
// lose it) by a second write, marked as the first was: killed inside that
// write too, with another queue behind it, it holds nothing back.
TEST_F(DestinationMark, ARecoveryKilledInsideItsCompletingWriteIsCutBackToo) {
    kill_inside_next_append(1);
    EXPECT_EQ(run_program(transfer_of("q1")), platform_double::killed_return_code);
    platform_double::forget_failures();
    platform_double::put_mark("dest", "");
    kill_inside_next_append(1);
    EXPECT_EQ(run_program(transfer_of("q1")), platform_double::killed_return_code);
    platform_double::forget_failures();
    EXPECT_EQ(run_program(transfer_of("q12")), 0);
    for (int round = 0; round < 2; ++round)
        for (const char* queue : {"q1", "q12"}) EXPECT_EQ(run_program(transfer_of(queue)), 0);
    expect_all_drained();
}

// The cut is forced before another queue's lines go into DEST: a power cut
// that then keeps only the first sector of their append, and would take
// back a cut not forced, leaves no part of the killed run's lines under
// theirs.
TEST_F(DestinationMark, TheCutIsOnDiskBeforeAnotherQueuesAppend) {
    kill_inside_next_append(1);
    EXPECT_EQ(run_program(transfer_of("q1")), platform_double::killed_return_code);
    platform_double::forget_failures();
    // Right after q12's append: DEST's changes of size lost, its last write kept in its first sector only.
    platform_double::before_call(Call::WriteOnce, platform_double::calls_made(Call::WriteOnce) + 1, [] {
        platform_double::before_any_call(platform_double::calls_made() + 1, [] {
            const std::vector<platform_double::Change> changes = platform_double::unforced_changes();
            std::size_t last_write = changes.size();
            for (std::size_t index = 0; index < changes.size(); ++index)
                if (changes[index].kind == platform_double::ChangeKind::write && changes[index].name == "dest") last_write = index;
            platform_double::crash_now([last_write](std::size_t index, const platform_double::Change& change) {
                if (change.name == "dest" && change.kind == platform_double::ChangeKind::size) return platform_double::Kept(0);
                return platform_double::Kept(index == last_write ? 1 : change.pieces);
            });
        });
    });
    EXPECT_EQ(run_program(transfer_of("q12")), platform_double::killed_return_code);
    platform_double::forget_failures();
    for (int round = 0; round < 2; ++round)
        for (const char* queue : {"q1", "q12"}) EXPECT_EQ(run_program(transfer_of(queue)), 0);
    expect_all_drained();
}

// A mark is acted on only where DEST's whole tail past the marked length is
// a beginning of the marked bytes, ending where a write is torn, on the file
// it names, whose bytes before that length are those it names. Any other
// mark, forged or left over, cuts nothing: the next transfer appends behind
// DEST's tail.
TEST_F(DestinationMark, OnlyAMarkThatDescribesDestinationsTailExactlyCutsIt) {
    const std::string moved = numbered_lines(1000, "q1 line");
    const std::string torn = moved.substr(0, 4096 - 2);
    struct Case {
        const char* what;
        std::string tail;  // DEST's bytes behind "d\n"
        MarkFields mark;
        bool cut;
    };
    const Case cases[] = {
        {"a torn beginning of the marked bytes", torn, {.moved = moved}, true},
        {"the marked bytes whole: a run that went on", moved, {.moved = moved}, false},
        {"a beginning ending inside a sector", moved.substr(0, 3000), {.moved = moved}, false},
        {"others' line behind the torn beginning", torn + "lockfree\n", {.moved = moved}, false},
        {"other bytes of the same length", numbered_lines(1000, "q9 line").substr(0, 4096 - 2), {.moved = moved}, false},
        {"another file's mark", torn, {.moved = moved, .other_identity = true}, false},
        {"bytes before the marked length changed since", torn, {.moved = moved, .other_end = true}, false},
        // Only one who may write DEST can set a mark, and he could cut DEST
        // himself: a mark made up to fit DEST's tail gains him nothing.
        {"a mark made up to fit the tail behind a length inside it", torn, {.moved = moved.substr(100), .marked_length = 102}, true},
        {"a mark whose own sum fails", torn, {.moved = moved, .broken_checksum = true}, false},
    };
    for (const Case& c : cases) {
        SetUp();
        platform_double::put_file("dest", "d\n" + c.tail);
        platform_double::put_mark("dest", mark_for(c.mark));
        EXPECT_EQ(run_program(transfer_of("q12")), 0) << c.what;
        const std::string kept = c.cut ? "d\n" + c.tail.substr(0, static_cast<std::size_t>(c.mark.marked_length - 2)) : "d\n" + c.tail;
        EXPECT_TRUE(platform_double::file("dest") == kept + numbered_lines(1000, "q12 line")) << c.what;
        EXPECT_TRUE(platform_double::synced_file("dest") == kept + numbered_lines(1000, "q12 line")) << c.what;
        EXPECT_EQ(platform_double::mark("dest"), "") << c.what;
    }
    // Bytes that are not a mark of this version, or none on a file system that keeps none.
    for (bool kept_none : {false, true}) {
        SetUp();
        if (kept_none) platform_double::keep_no_marks();
        platform_double::put_file("dest", "d\n" + torn);
        platform_double::put_mark("dest", kept_none ? mark_for({.moved = moved}) : std::string(200, 'M'));
        EXPECT_EQ(run_program(transfer_of("q12")), 0);
        EXPECT_TRUE(platform_double::file("dest") == "d\n" + torn + numbered_lines(1000, "q12 line")) << kept_none;
    }
}

// A mark on DEST on disk is always of a run without a commit on disk: its
// removal is forced with DEST before the commit is written. A power cut at
// any call of the run, losing every write not forced, never leaves a mark
// beside a committed record.
TEST_F(DestinationMark, APowerCutNeverLeavesAMarkBesideACommittedRun) {
    EXPECT_EQ(run_program(transfer_of("q1")), 0);
    const int calls = platform_double::calls_made();
    for (int nth = 1; nth <= calls; ++nth) {
        for (bool keep : {false, true}) {
            SetUp();
            const transfer::IdentityField source = transfer::field_of(transfer::identity_of(*platform_double::status("q1")));
            platform_double::crash_at_call(nth, keep ? platform_double::keep_all() : platform_double::drop_all());
            run_program(transfer_of("q1"));
            if (platform_double::mark("dest").empty()) continue;
            std::string record;
            for (const std::string& name : platform_double::file_names())
                if (model::is_record_name(name)) record = platform_double::file(name).value_or("");
            const auto head = static_cast<std::int32_t>(std::min<std::size_t>(record.size(), transfer::record_head_length));
            const transfer::ParsedRecord parsed = transfer::parse_record(reinterpret_cast<const unsigned char*>(record.data()), head, source);
            EXPECT_FALSE(parsed.flaw == transfer::Flaw::none && parsed.committed) << "power cut at call " << nth << (keep ? ", all kept" : ", all lost");
        }
    }
}

}  // namespace
