// The record's bytes judged without any file: a head in, a verdict out, and
// the rules by which the record's file is trusted.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "transfer/record_format.h"

namespace {

using transfer::CutGeneration;
using transfer::CutSlot;
using transfer::Flaw;
using transfer::IdentityField;
using transfer::ParsedRecord;
using transfer::RecordPlan;

// The identity that `a_plan` writes as SOURCE and that `parsed` asks for by default. The two have
// to agree, or a head that is sound otherwise would be judged `other_source`.
const IdentityField source{.inode = 77, .birth_seconds = 1700000000, .birth_nanoseconds = 5};

// The lengths here are what the table's limits are reckoned from: 1000 of SOURCE's 1300 bytes move
// behind the 2 bytes DEST held, leaving a rest of 300. Sealing comes last, since a field changed
// afterwards no longer matches the checksum.
RecordPlan a_plan() {
    RecordPlan plan{};
    plan.source = source;
    plan.destination = {.inode = 78, .birth_seconds = 1700000001, .birth_nanoseconds = 0};
    plan.destination_length = 2;
    plan.source_length = 1300;
    plan.moved_length = 1000;
    return transfer::sealed_plan(plan);
}

// A record's head built in memory. It starts as all zeros, so a slot that no `put` filled reads as
// never written; each `put` lays one sealed part at its offset and returns the head, so that calls
// chain in the order the parts would be written.
struct Head {
    std::vector<unsigned char> bytes = std::vector<unsigned char>(transfer::record_head_length, 0);
    template <typename Part>
    Head& put(const Part& part, std::int64_t at) {
        // Nothing checks the bounds here: `at` plus the part's size must lie within `bytes`, so
        // parts go in before a head is cut short.
        std::memcpy(bytes.data() + at, &part, sizeof part);
        return *this;
    }
    // The length handed over is that of `bytes` as it now stands, so that an emptied or shortened
    // head is judged by what is left of it.
    ParsedRecord parsed(IdentityField of = source) const { return transfer::parse_record(bytes.data(), static_cast<std::int32_t>(bytes.size()), of); }
};

Head planned() { return Head{}.put(a_plan(), transfer::plan_at); }
// The lines landed at 2, which is the plan's `destination_length`: nothing was appended to DEST
// between plan and commit.
Head committed() { return planned().put(transfer::sealed_committed(2), transfer::committed_at); }
// A torn write of the plan: one of its bytes changed.
Head plan_torn(Head head) {
    // Byte 20 lies behind the eight bytes of the magic, so the layout is still recognised and only
    // the checksum fails. Flipping a bit changes the byte whatever it held.
    head.bytes[20] ^= 1;
    return head;
}

// The arrived length follows the number, 0 for generation 0 and 10 for generation 1, so a test can
// tell from it which generation was read back.
CutGeneration generation(std::uint64_t n, std::uint64_t marker_length = 16) {
    CutGeneration phase{};
    phase.generation = n;
    phase.arrived_length = static_cast<std::int64_t>(n) * 10;
    phase.marker_length = marker_length;
    return phase;
}

// A plan of a_plan's with one change, sealed again: its checksum holds.
Head planned_with(const std::function<void(RecordPlan*)>& change) {
    // Sealing after the change keeps the checksum true, so that the verdict comes from the changed
    // length and not from a plan that looks torn.
    RecordPlan plan = a_plan();
    change(&plan);
    return Head{}.put(transfer::sealed_plan(plan), transfer::plan_at);
}

// A committed record with a saved or a cutting slot whose arrived bytes are that long.
Head arrived(std::int64_t at, std::int64_t arrived_length) {
    // Generation 1, because a saved slot of generation 0 is unsound by itself and would hide what
    // the length does. Any offset other than `saved_at` is sealed as a cutting slot.
    CutGeneration phase = generation(1);
    phase.arrived_length = arrived_length;
    return committed().put(at == transfer::saved_at ? transfer::sealed_saved(phase) : transfer::sealed_cutting(phase), at);
}

// Sums with this value leave the range of 64 bits: a landing at `most - 10` plus the 1000 moved
// bytes cannot be represented, so a check has to reject it without first adding the two.
constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();

// `what` becomes part of the test's name, so it must be unique in the table and hold only letters,
// digits and underscores. `head` is a function, so a row can give a lambda or name `planned`
// itself.
struct FlawCase {
    const char* what;
    std::function<Head()> head;
    Flaw flaw;
};

class RecordHead : public ::testing::TestWithParam<FlawCase> {};

TEST_P(RecordHead, IsJudged) { EXPECT_EQ(GetParam().head().parsed().flaw, GetParam().flaw); }

// The limits are met to the byte. DEST at `longest_file - 999` plus 1000 moved bytes ends one past
// the longest file. Arrivals of `longest_file - 1299` behind a SOURCE of 1300 also end one past
// it, while `longest_file - 1300` ends exactly on it and is accepted. A torn plan counts as never
// written only with nothing behind it; with a commit behind it, lines may already have moved, so
// the verdict differs.
INSTANTIATE_TEST_SUITE_P(
    Table, RecordHead,
    ::testing::Values(
        FlawCase{"empty", [] { return Head{.bytes = {}}; }, Flaw::never_written},
        FlawCase{"plan_torn_with_nothing_behind", [] { return plan_torn(planned()); }, Flaw::never_written},
        FlawCase{"plan_cut_short",
                 [] {
                     // The plan is whole when put; the cut to 40 bytes then ends inside it, so its
                     // checksum cannot be read.
                     Head head = planned();
                     head.bytes.resize(40);
                     return head;
                 },
                 Flaw::never_written},
        FlawCase{"plan_torn_with_a_commit_behind", [] { return plan_torn(committed()); }, Flaw::torn_after_plan},
        FlawCase{"layout_of_the_earlier_version",
                 [] {
                     // The sum is made again by hand over the bytes ahead of the checksum field,
                     // the changed magic included, so that this is a whole record of another
                     // layout and not a torn one.
                     RecordPlan plan = a_plan();
                     plan.magic[7] = '3';
                     plan.checksum = transfer::checksum_of(&plan, offsetof(RecordPlan, checksum));
                     return Head{}.put(plan, transfer::plan_at);
                 },
                 Flaw::other_layout},
        FlawCase{"nothing_moved",
                 [] {
                     RecordPlan plan = a_plan();
                     plan.moved_length = 0;
                     return Head{}.put(transfer::sealed_plan(plan), transfer::plan_at);
                 },
                 Flaw::unsound_lengths},
        FlawCase{"more_moved_than_there_was",
                 [] {
                     RecordPlan plan = a_plan();
                     // One byte too many: 1301 moved out of 1300.
                     plan.moved_length = plan.source_length + 1;
                     return Head{}.put(transfer::sealed_plan(plan), transfer::plan_at);
                 },
                 Flaw::unsound_lengths},
        FlawCase{"a_cutting_slot_without_a_marker", [] { return committed().put(transfer::sealed_cutting(generation(0, 0)), transfer::cutting_at); },
                 Flaw::unsound_phase},
        FlawCase{"a_saved_slot_of_generation_0", [] { return committed().put(transfer::sealed_saved(generation(0)), transfer::saved_at); },
                 Flaw::unsound_phase},
        // Lengths whose sums would overflow, or name ends past any file.
        FlawCase{"a_source_longer_than_any_file", [] { return planned_with([](RecordPlan* p) { p->source_length = transfer::longest_file + 1; }); },
                 Flaw::unsound_lengths},
        FlawCase{"a_source_of_the_largest_length", [] { return planned_with([](RecordPlan* p) { p->source_length = most; }); }, Flaw::unsound_lengths},
        FlawCase{"a_destination_the_lines_take_past_any_file",
                 [] { return planned_with([](RecordPlan* p) { p->destination_length = transfer::longest_file - 999; }); }, Flaw::unsound_lengths},
        FlawCase{"a_destination_before_its_start", [] { return planned_with([](RecordPlan* p) { p->destination_length = -1; }); }, Flaw::unsound_lengths},
        FlawCase{"a_negative_move", [] { return planned_with([](RecordPlan* p) { p->moved_length = std::numeric_limits<std::int64_t>::min(); }); },
                 Flaw::unsound_lengths},
        FlawCase{"lines_landed_before_the_start", [] { return planned().put(transfer::sealed_committed(-1), transfer::committed_at); },
                 Flaw::unsound_phase},
        FlawCase{"lines_landed_past_any_file", [] { return planned().put(transfer::sealed_committed(most - 10), transfer::committed_at); },
                 Flaw::unsound_phase},
        FlawCase{"saved_arrivals_past_any_file", [] { return arrived(transfer::saved_at, most - 1299); }, Flaw::unsound_phase},
        FlawCase{"cutting_arrivals_past_any_file", [] { return arrived(transfer::cutting_at, transfer::longest_file - 1299); }, Flaw::unsound_phase},
        FlawCase{"arrivals_up_to_the_longest_file", [] { return arrived(transfer::cutting_at, transfer::longest_file - 1300); }, Flaw::none},
        FlawCase{"planned", planned, Flaw::none}, FlawCase{"committed", committed, Flaw::none}),
    [](const auto& row) { return std::string(row.param.what); });

// The plan as the release before DEST's end was summed wrote it, under the same name.
struct UnsummedEndPlan {
    // The order and widths of these fields are the layout on disk and must stay as they are. The
    // checksum stands last, so its offset is also the length of what it covers.
    char magic[8];
    IdentityField source, destination;
    std::int64_t destination_length, source_length, moved_length;
    std::uint64_t moved_checksum, rest_checksum, checksum;
};

// The lengths are those of `a_plan`, so the same commit at 2 fits behind it. The checksum is 0 in
// the list and filled in once the other fields stand.
Head planned_unsummed(std::uint64_t moved_checksum) {
    UnsummedEndPlan plan{{'V', 'O', 'R', 'L', 'I', 'X', 'R', '4'}, source, {78, 1700000001, 0}, 2, 1300, 1000, moved_checksum, 9, 0};
    plan.checksum = transfer::checksum_of(&plan, static_cast<std::int64_t>(offsetof(UnsummedEndPlan, checksum)));
    return Head{}.put(plan, transfer::plan_at);
}

TEST(RecordHeadOf, ARunOfTheReleaseBeforeDestinationsEndWasSummedIsFollowed) {
    ParsedRecord parsed = planned_unsummed(5).put(transfer::sealed_committed(2), transfer::committed_at).parsed();
    ASSERT_EQ(parsed.flaw, Flaw::none);
    EXPECT_TRUE(parsed.committed);
    EXPECT_EQ(parsed.plan.moved_length, 1000);
    EXPECT_EQ(parsed.plan.moved_checksum, 5U);
    // The earlier plan has no such field, so it must come out as 0 and not as whatever bytes
    // follow the shorter plan.
    EXPECT_EQ(parsed.plan.destination_end_length, 0);

    // The earlier layout is held to its own checksum too: a torn plan with nothing behind it is no
    // run at all.
    Head torn = planned_unsummed(5);
    torn.bytes[20] ^= 1;
    EXPECT_EQ(torn.parsed().flaw, Flaw::never_written);
}

TEST(RecordHeadOf, AnotherFileIsNotFollowed) {
    IdentityField other = source;
    // A single nanosecond, 6 against 5, makes it another file, though the inode and the seconds
    // agree and the record is whole.
    other.birth_nanoseconds = 6;
    EXPECT_EQ(committed().parsed(other).flaw, Flaw::other_source);
}

TEST(RecordHeadOf, TheNewestGenerationForcedWholeIsWhereTheRunWas) {
    // A plan without a commit is sound, but the run has not passed its commit.
    ParsedRecord parsed = planned().parsed();
    EXPECT_FALSE(parsed.committed);

    parsed = committed().parsed();
    EXPECT_TRUE(parsed.committed);
    EXPECT_EQ(parsed.landed_at, 2);
    EXPECT_EQ(parsed.slot, CutSlot::committed);

    // Generation 1 saved after generation 0 was marked: the saved slot is newer, and generation 0's marker may still stand.
    Head head =
        committed().put(transfer::sealed_cutting(generation(0)), transfer::cutting_at).put(transfer::sealed_saved(generation(1)), transfer::saved_at);
    parsed = head.parsed();
    EXPECT_EQ(parsed.slot, CutSlot::saved);
    // Both generations are handed out: 1 as the current one, and 0 from the older cutting slot
    // with its 16 marker bytes, since that marker may still have to be dealt with.
    EXPECT_EQ(parsed.generation.generation, 1u);
    EXPECT_EQ(parsed.generation_before.generation, 0u);
    EXPECT_EQ(parsed.generation_before.marker_length, 16u);

    // Generation 1 marked too: the cutting slot holds it.
    parsed = head.put(transfer::sealed_cutting(generation(1)), transfer::cutting_at).parsed();
    // Both slots now hold generation 1; at equal numbers the cutting slot wins, being the later
    // step of the same generation.
    EXPECT_EQ(parsed.slot, CutSlot::cutting);
    EXPECT_EQ(parsed.generation.arrived_length, 10);

    // A torn cutting slot leaves the saved one standing.
    head.bytes[transfer::cutting_at + 3] ^= 1;
    // `put` changed `head` itself, so the torn slot is the one of generation 1, and the saved slot
    // of that generation is what remains.
    EXPECT_EQ(head.parsed().slot, CutSlot::saved);
}

// A board: SOURCE of user 1001 and group 50 (mode 0660), DEST of user 1001
// and group 50 (0660); the running user 1000; 1002 a member of group 50,
// 1003 of group 60 only.
struct Board {
    dos::FileStatus source{.kind = dos::FileKind::regular, .protection = 0660, .owner = 1001, .group = 50, .links = 1};
    dos::FileStatus destination{.kind = dos::FileKind::regular, .protection = 0660, .owner = 1001, .group = 50, .links = 1};
    // Left empty, it stands for an owner whose groups are not known.
    std::vector<std::uint32_t> groups_of_owner;
    // The result points into `groups_of_owner`, so the board must outlive it and the list must not
    // change meanwhile.
    transfer::TrustFacts facts() const {
        return {.user = 1000,
                .source = source,
                .destination = destination,
                .owner_groups = groups_of_owner.data(),
                .owner_group_count = static_cast<std::int32_t>(groups_of_owner.size())};
    }
};

// By default only the owner can touch the record: mode 0600, one link, and a group 60 that has no
// rights to either file of the board.
dos::FileStatus record_of(std::uint32_t owner, std::uint32_t protection = 0600, std::uint32_t group = 60) {
    return {.kind = dos::FileKind::regular, .protection = protection, .owner = owner, .group = group, .links = 1};
}

// The two verdicts are independent: a record may be unsound by its mode or kind while its owner
// could still have written DEST, and SOURCE's owner is trusted even where DEST is not his to
// write.
struct TrustCase {
    const char* what;
    dos::FileStatus record;
    std::vector<std::uint32_t> groups_of_owner;
    std::function<void(Board*)> change;
    transfer::FileTrust trust;
    bool may_change_destination;
};

// A record can make the transfer do only what its owner could have done.
TEST(RecordFile, IsARunsWhereItsOwnerMayWriteBothFilesAndItsFileIsSound) {
    using transfer::FileTrust;
    const auto same = [](Board*) {};
    // With DEST owned by 7, user 1001 falls to the bits for others, as no groups are known for
    // him; 0660 gives others nothing, hence `false` beside `trusted`.
    const std::vector<TrustCase> cases{
        {"the running user's", record_of(1000), {}, same, FileTrust::trusted, true},
        {"root's", record_of(0), {}, same, FileTrust::trusted, true},
        {"SOURCE's owner's", record_of(1001), {}, same, FileTrust::trusted, true},
        {"SOURCE's owner's, DEST not his to write", record_of(1001), {}, [](Board* b) { b->destination.owner = 7; }, FileTrust::trusted, false},
        {"a member of both files' group", record_of(1002), {1002, 50}, same, FileTrust::trusted, true},
        {"a member whose group may not write DEST",
         record_of(1002),
         {1002, 50},
         [](Board* b) { b->destination.protection = 0640; },
         FileTrust::foreign,
         false},
        {"one who may write both as others may",
         record_of(1003),
         {60},
         [](Board* b) { b->source.protection = b->destination.protection = 0666; },
         FileTrust::trusted,
         true},
        {"one of another group", record_of(1003), {60}, same, FileTrust::foreign, false},
        {"one whose groups are not known", record_of(1003), {}, same, FileTrust::foreign, false},
        {"SOURCE's owner's, readable and writable by the group that may write both", record_of(1001, 0660, 50), {}, same, FileTrust::trusted, true},
        {"writable by a group that may not write DEST",
         record_of(1001, 0660, 50),
         {},
         [](Board* b) { b->destination.group = 51; },
         FileTrust::unsound,
         true},
        {"writable by another group", record_of(1001, 0620, 60), {}, same, FileTrust::unsound, true},
        {"writable by others", record_of(1000, 0602), {}, same, FileTrust::unsound, true},
        {"a second link",
         [] {
             dos::FileStatus r = record_of(1000);
             r.links = 2;
             return r;
         }(),
         {},
         same,
         FileTrust::unsound,
         true},
        {"a symbolic link",
         [] {
             dos::FileStatus r = record_of(1000);
             r.kind = dos::FileKind::symlink;
             return r;
         }(),
         {},
         same,
         FileTrust::unsound,
         true},
        {"a directory of another group's member",
         [] {
             // Both the owner and the kind are wrong here; `foreign` shows that the owner is
             // judged first.
             dos::FileStatus r = record_of(1003);
             r.kind = dos::FileKind::directory;
             return r;
         }(),
         {60},
         same,
         FileTrust::foreign,
         false},
    };
    for (const TrustCase& c : cases) {
        // A new board for each row, so that one row's change does not reach the next.
        Board board;
        board.groups_of_owner = c.groups_of_owner;
        c.change(&board);
        EXPECT_EQ(transfer::trust_in_record_file(c.record, board.facts()), c.trust) << c.what;
        EXPECT_EQ(transfer::may_change_destination(c.record, board.facts()), c.may_change_destination) << c.what;
    }
}

// The kernel's rule: the owner by the owner's bit alone, a member by the group's.
TEST(RecordFile, WhoMayWriteAFileIsJudgedAsTheKernelJudgesIt) {
    // Mode 0460 lets the owner read only and the group write. User 5 is refused even though the
    // list holds group 50, because the owner's bits alone count for him. User 6 may write through
    // group 50, but not when the count of 1 stops the list at 51. User 0 needs neither bits nor
    // list.
    const dos::FileStatus file{.protection = 0460, .owner = 5, .group = 50};
    const std::uint32_t member[] = {51, 50};
    EXPECT_FALSE(transfer::may_write(file, 5, member, 2));
    EXPECT_TRUE(transfer::may_write(file, 6, member, 2));
    EXPECT_FALSE(transfer::may_write(file, 6, member, 1));
    EXPECT_TRUE(transfer::may_write(file, 0, nullptr, 0));
}

// A new record is readable by whoever may finish its run, and writable by
// SOURCE's group only where that group may write both files.
TEST(RecordFile, ANewRecordTakesSourcesRightsLessOthers) {
    // Each step builds on the one before. Others' bits are dropped from 0666, giving 0660; with
    // DEST in group 51, group 50 can no longer write both files, so its write bit goes, giving
    // 0640; a SOURCE of 0600 gives the group nothing to pass on.
    Board board;
    EXPECT_EQ(transfer::record_protection(board.source, board.destination), 0660u);
    board.source.protection = 0666;
    EXPECT_EQ(transfer::record_protection(board.source, board.destination), 0660u);
    board.destination.group = 51;
    EXPECT_EQ(transfer::record_protection(board.source, board.destination), 0640u);
    board.source.protection = 0600;
    EXPECT_EQ(transfer::record_protection(board.source, board.destination), 0600u);
}

// The name holds the inode and the birth time, never the device number: a
// renumbered disk finds the same name.
TEST(RecordName, IsMadeOfTheInodeAndTheBirthTime) {
    dos::FileStatus status{.device = 0xfe00, .inode = 0xa724e0, .birth_seconds = 0x6b2f749c, .birth_nanoseconds = 0x0fd0cd3b};
    // The longer form takes 66 characters and its closing zero, so 80 is enough for both.
    char name[80];
    transfer::format_record_name(status, false, name);
    // Sixteen hex digits for the inode, then sixteen for the seconds and eight for the nanoseconds
    // with no dash between them; the fixed widths keep the two numbers apart.
    EXPECT_STREQ(name, ".vorlix-0000000000a724e0-000000006b2f749c0fd0cd3b");
    status.device = 0x10301;
    char renumbered[80];
    transfer::format_record_name(status, false, renumbered);
    EXPECT_STREQ(renumbered, name);
    // With `true` the device number, 0x10301 by now, goes in front of the inode, and the rest of
    // the name stays the same.
    transfer::format_record_name(status, true, name);
    EXPECT_STREQ(name, ".vorlix-0000000000010301-0000000000a724e0-000000006b2f749c0fd0cd3b");
}

}  // namespace
