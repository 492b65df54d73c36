// The record's bytes judged without any file: a head in, a verdict out, and
// the rules by which the record's file is trusted.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "transfer/record_format.h"

namespace {

using transfer::CutPhase;
using transfer::CutStage;
using transfer::Flaw;
using transfer::IdentityField;
using transfer::ParsedRecord;
using transfer::RecordPlan;

const IdentityField source{.inode = 77, .birth_seconds = 1700000000, .birth_nanoseconds = 5};

RecordPlan a_plan() {
    RecordPlan plan{};
    plan.source = source;
    plan.destination = {.inode = 78, .birth_seconds = 1700000001, .birth_nanoseconds = 0};
    plan.destination_length = 2;
    plan.source_length = 1300;
    plan.moved_length = 1000;
    return transfer::sealed_plan(plan);
}

struct Head {
    std::vector<unsigned char> bytes = std::vector<unsigned char>(transfer::record_head_length, 0);
    template <typename Part>
    Head& put(const Part& part, std::int64_t at) {
        std::memcpy(bytes.data() + at, &part, sizeof part);
        return *this;
    }
    ParsedRecord parsed(IdentityField of = source) const { return transfer::parse_record(bytes.data(), static_cast<std::int32_t>(bytes.size()), of); }
};

Head planned() { return Head{}.put(a_plan(), transfer::plan_at); }
Head committed() { return planned().put(transfer::sealed_committed(2), transfer::committed_at); }
// A torn write of the plan: one of its bytes changed.
Head plan_torn(Head head) {
    head.bytes[20] ^= 1;
    return head;
}

CutPhase generation(std::uint64_t n, std::uint64_t marker_length = 16) {
    CutPhase phase{};
    phase.generation = n;
    phase.arrived_length = static_cast<std::int64_t>(n) * 10;
    phase.marker_length = marker_length;
    return phase;
}

// A plan of a_plan's with one change, sealed again: its checksum holds.
Head planned_with(const std::function<void(RecordPlan*)>& change) {
    RecordPlan plan = a_plan();
    change(&plan);
    return Head{}.put(transfer::sealed_plan(plan), transfer::plan_at);
}

// A committed record with a saved or a cutting slot whose arrived bytes are that long.
Head arrived(std::int64_t at, std::int64_t arrived_length) {
    CutPhase phase = generation(1);
    phase.arrived_length = arrived_length;
    return committed().put(at == transfer::saved_at ? transfer::sealed_saved(phase) : transfer::sealed_cutting(phase), at);
}

constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();

struct FlawCase {
    const char* what;
    std::function<Head()> head;
    Flaw flaw;
};

class RecordHead : public ::testing::TestWithParam<FlawCase> {};

TEST_P(RecordHead, IsJudged) { EXPECT_EQ(GetParam().head().parsed().flaw, GetParam().flaw); }

INSTANTIATE_TEST_SUITE_P(
    Table, RecordHead,
    ::testing::Values(
        FlawCase{"empty", [] { return Head{.bytes = {}}; }, Flaw::never_written},
        FlawCase{"plan_torn_with_nothing_behind", [] { return plan_torn(planned()); }, Flaw::never_written},
        FlawCase{"plan_cut_short",
                 [] {
                     Head head = planned();
                     head.bytes.resize(40);
                     return head;
                 },
                 Flaw::never_written},
        FlawCase{"plan_torn_with_a_commit_behind", [] { return plan_torn(committed()); }, Flaw::torn_after_plan},
        FlawCase{"layout_of_the_earlier_version",
                 [] {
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

TEST(RecordHeadOf, AnotherFileIsNotFollowed) {
    IdentityField other = source;
    other.birth_nanoseconds = 6;
    EXPECT_EQ(committed().parsed(other).flaw, Flaw::other_source);
}

TEST(RecordHeadOf, TheNewestGenerationForcedWholeIsWhereTheRunWas) {
    ParsedRecord parsed = planned().parsed();
    EXPECT_FALSE(parsed.committed);

    parsed = committed().parsed();
    EXPECT_TRUE(parsed.committed);
    EXPECT_EQ(parsed.landed_at, 2);
    EXPECT_EQ(parsed.stage, CutStage::committed);

    // Generation 1 saved after generation 0 was marked: the saved slot is newer, and generation 0's marker may still stand.
    Head head =
        committed().put(transfer::sealed_cutting(generation(0)), transfer::cutting_at).put(transfer::sealed_saved(generation(1)), transfer::saved_at);
    parsed = head.parsed();
    EXPECT_EQ(parsed.stage, CutStage::saved);
    EXPECT_EQ(parsed.cut.generation, 1u);
    EXPECT_EQ(parsed.before_cut.generation, 0u);
    EXPECT_EQ(parsed.before_cut.marker_length, 16u);

    // Generation 1 marked too: the cutting slot holds it.
    parsed = head.put(transfer::sealed_cutting(generation(1)), transfer::cutting_at).parsed();
    EXPECT_EQ(parsed.stage, CutStage::cutting);
    EXPECT_EQ(parsed.cut.arrived_length, 10);

    // A torn cutting slot leaves the saved one standing.
    head.bytes[transfer::cutting_at + 3] ^= 1;
    EXPECT_EQ(head.parsed().stage, CutStage::saved);
}

TEST(RecordFile, IsTrustedOnlyAsAPlainFileOfItsOwnerAlone) {
    const std::uint32_t user = 1000, source_owner = 1001;
    dos::FileStatus plain{.kind = dos::FileKind::regular, .protection = 0600, .owner = user, .links = 1};
    EXPECT_TRUE(transfer::trusted_record_file(plain, user, source_owner));
    const std::vector<std::pair<const char*, std::function<void(dos::FileStatus*)>>> untrusted{
        {"a second link", [](dos::FileStatus* s) { s->links = 2; }},
        {"writable by its group", [](dos::FileStatus* s) { s->protection = 0620; }},
        {"writable by others", [](dos::FileStatus* s) { s->protection = 0602; }},
        {"another user's", [](dos::FileStatus* s) { s->owner = 4242; }},
        {"a symbolic link", [](dos::FileStatus* s) { s->kind = dos::FileKind::symlink; }},
        {"a directory", [](dos::FileStatus* s) { s->kind = dos::FileKind::directory; }}};
    for (const auto& [what, change] : untrusted) {
        dos::FileStatus status = plain;
        change(&status);
        EXPECT_FALSE(transfer::trusted_record_file(status, user, source_owner)) << what;
    }
    // The source's owner's record is followed, but it does not change the destination in place; root's and the user's do.
    for (std::uint32_t owner : {0u, user, source_owner}) {
        dos::FileStatus status = plain;
        status.owner = owner;
        EXPECT_TRUE(transfer::trusted_record_file(status, user, source_owner)) << owner;
        EXPECT_EQ(transfer::may_change_destination(status, user), owner != source_owner) << owner;
    }
}

// The name holds the inode and the birth time, never the device number: a
// renumbered disk finds the same name.
TEST(RecordName, IsMadeOfTheInodeAndTheBirthTime) {
    dos::FileStatus status{.device = 0xfe00, .inode = 0xa724e0, .birth_seconds = 0x6b2f749c, .birth_nanoseconds = 0x0fd0cd3b};
    char name[80];
    transfer::format_record_name(status, false, name);
    EXPECT_STREQ(name, ".vorlix-0000000000a724e0-000000006b2f749c0fd0cd3b");
    status.device = 0x10301;
    char renumbered[80];
    transfer::format_record_name(status, false, renumbered);
    EXPECT_STREQ(renumbered, name);
    transfer::format_record_name(status, true, name);
    EXPECT_STREQ(name, ".vorlix-0000000000010301-0000000000a724e0-000000006b2f749c0fd0cd3b");
}

}  // namespace
