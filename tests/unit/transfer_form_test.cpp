// The transfer form over the double: what each transfer leaves in the two
// files, and that no failure of any platform call and no break loses or
// doubles a byte.
#include <functional>
#include <map>
#include <optional>

#include "double_fixture.h"

namespace {

using platform_double::Call;
using test_support::run_program;
using Content = std::optional<std::string>;

const std::vector<std::string> transfer{"vorlix", "!", "dest", "!", "src"};
constexpr std::int32_t source_rights = 0600;

std::string lines(int from, int to) {
    std::string text;
    for (int i = from; i <= to; ++i) text += "line " + std::to_string(i) + "\n";
    return text;
}

// Lines of 128 bytes: the 1000th ends where a buffer of the source ends, so
// that looking for more behind it takes a read of its own.
std::string wide_lines(int from, int to) {
    std::string text;
    for (int i = from; i <= to; ++i) {
        std::string line = "line " + std::to_string(i);
        text += line + std::string(127 - line.size(), '.') + "\n";
    }
    return text;
}

std::string long_lines(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += std::string(9000, static_cast<char>('a' + i % 26)) + "\n";
    return text;
}

void put(const std::string& name, const Content& content) {
    if (content) platform_double::put_file(name, *content);
}

std::map<std::string, Content> every_file() {
    std::map<std::string, Content> files;
    for (const std::string& name : platform_double::file_names()) files[name] = platform_double::file(name);
    return files;
}

// ---- What a transfer leaves behind ----

struct OutcomeCase {
    const char* what;
    Content dest;
    Content src;
    Content dest_after;
    Content src_after;
    std::vector<std::string> arguments = transfer;
    std::function<void()> arrange = [] {};
    int pauses = 0;
    friend void PrintTo(const OutcomeCase& c, std::ostream* out) { *out << c.what; }
};

class TransferOutcome : public OnPlatformDouble, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(TransferOutcome, LeavesExactlyThis) {
    const OutcomeCase& c = GetParam();
    put("dest", c.dest);
    put("src", c.src);
    if (c.src) platform_double::set_protection("src", source_rights);
    c.arrange();
    EXPECT_EQ(run_program(c.arguments), 0);
    EXPECT_EQ(platform_double::file("dest"), c.dest_after);
    EXPECT_EQ(platform_double::file("src"), c.src_after);
    EXPECT_EQ(platform_double::standard_output(), "");
    EXPECT_EQ(platform_double::delays().size(), static_cast<std::size_t>(c.pauses));
    for (const std::string& name : platform_double::file_names()) EXPECT_TRUE(name == "dest" || name == "src") << name;
    if (c.src_after != c.src) {
        // Whatever the transfer changed is on disk before the source lost a line.
        if (c.dest_after) {
            EXPECT_EQ(platform_double::synced_file("dest"), c.dest_after);
        }
        if (c.src_after) {
            EXPECT_EQ(platform_double::synced_file("src"), c.src_after);
            EXPECT_EQ(platform_double::protection("src"), source_rights);
        }
    }
}

const std::string zero_bytes("a\0b\n\0\nc\0", 8);

INSTANTIATE_TEST_SUITE_P(Table, TransferOutcome, ::testing::Values(
    OutcomeCase{"two_lines_and_three", "d1\nd2\n", "s1\ns2\ns3\n", "d1\nd2\ns1\ns2\ns3\n", std::nullopt},
    OutcomeCase{"missing_destination", std::nullopt, "s1\ns2\ns3\n", "s1\ns2\ns3\n", std::nullopt},
    OutcomeCase{"zero_bytes_are_carried_through", "d\n", zero_bytes, "d\n" + zero_bytes, std::nullopt},
    OutcomeCase{"empty_source_and_missing_destination", std::nullopt, "", std::nullopt, std::nullopt},
    OutcomeCase{"empty_source_and_empty_destination", "", "", std::nullopt, std::nullopt},
    OutcomeCase{"empty_source_keeps_a_destination_with_content", "d\n", "", "d\n", std::nullopt},
    OutcomeCase{"count_0_with_a_moved_line_keeps_the_destination", std::nullopt, "tail", "tail", std::nullopt},
    OutcomeCase{"last_line_without_line_feed", "d\n", "s1\ns2", "d\ns1\ns2", std::nullopt},
    OutcomeCase{"exactly_1000_lines", "d\n", lines(1, 1000), "d\n" + lines(1, 1000), std::nullopt},
    OutcomeCase{"1500_lines_leave_the_last_500", "d\n", lines(1, 1500), "d\n" + lines(1, 1000), lines(1001, 1500)},
    OutcomeCase{"a_line_without_line_feed_behind_1000", "", lines(1, 1000) + "end", lines(1, 1000), "end"},
    OutcomeCase{"a_move_can_end_inside_a_long_line", std::nullopt, long_lines(400),
                long_lines(333) + std::string(4089, 'a' + 333 % 26),
                long_lines(400).substr(long_lines(333).size() + 4089)},
    OutcomeCase{"markers_with_more_characters", "d\n", "s\n", "d\ns\n", std::nullopt, {"vorlix", "!x", "dest", "!!", "src"}},
    OutcomeCase{"missing_source_leaves_the_destination", "d\n", std::nullopt, "d\n", std::nullopt, transfer, [] {}, 1},
    OutcomeCase{"directory_as_source", "d\n", std::nullopt, "d\n", std::nullopt, transfer,
                [] { platform_double::put_directory("src"); }, 1},
    OutcomeCase{"same_name_twice", std::nullopt, "s1\ns2\n", std::nullopt, "s1\ns2\n", {"vorlix", "!", "src", "!", "src"}},
    OutcomeCase{"same_file_by_a_hard_link", std::nullopt, "s1\ns2\n", "s1\ns2\n", "s1\ns2\n", transfer,
                [] { platform_double::link_file("src", "dest"); }}),
    [](const auto& row) { return std::string(row.param.what); });

// ---- A failure anywhere changes nothing ----

struct Scenario {
    const char* what;
    Content dest;
    std::string src;
    std::string moved;
    Content rest;  // what the source keeps once the transfer is complete; none: it is deleted
};

const Scenario few_lines{"few_lines", "d1\nd2\n", "s1\ns2\ns3\n", "s1\ns2\ns3\n", std::nullopt};
const Scenario many_lines{"many_lines", "d1\nd2\n", wide_lines(1, 1500), wide_lines(1, 1000), wide_lines(1001, 1500)};
const Scenario missing_destination{"missing_destination", std::nullopt, "s1\ns2\ns3\n", "s1\ns2\ns3\n", std::nullopt};

void arrange(const Scenario& scenario) {
    put("dest", scenario.dest);
    put("src", scenario.src);
    platform_double::set_protection("src", source_rights);
}

struct FailureCase {
    const char* what;
    Scenario scenario;
    Call call;
    int nth;  // 0: nothing fails, arrange alone stands in the way
    std::function<void()> arrange = [] {};
    friend void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.what; }
};

constexpr std::int32_t failed = 209;

void fail(Call call, int nth) { platform_double::fail_call(call, nth, failed); }

class TransferFailure : public OnPlatformDouble, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(TransferFailure, ChangesNothing) {
    const FailureCase& c = GetParam();
    arrange(c.scenario);
    c.arrange();
    if (c.nth > 0) fail(c.call, c.nth);
    const auto before = every_file();
    EXPECT_EQ(run_program(transfer), 0);
    EXPECT_GE(platform_double::calls_made(c.call), c.nth);
    EXPECT_EQ(every_file(), before);
    EXPECT_EQ(platform_double::standard_output(), "");
}

INSTANTIATE_TEST_SUITE_P(Table, TransferFailure, ::testing::Values(
    FailureCase{"read_of_the_source_in_mid_copy", many_lines, Call::Read, 3},
    FailureCase{"write_to_the_destination_in_mid_copy", many_lines, Call::Write, 2},
    FailureCase{"move_to_the_end_of_the_destination", few_lines, Call::Seek, 1},
    FailureCase{"sync_of_the_destination", few_lines, Call::SyncFile, 1},
    FailureCase{"close_of_the_destination", few_lines, Call::Close, 1},
    FailureCase{"close_of_the_destination_with_a_rest_written", many_lines, Call::Close, 2},
    FailureCase{"deletion_of_the_source", few_lines, Call::DeleteFile, 1},
    FailureCase{"every_name_for_the_rest_taken_already", many_lines, Call::Open, 0, [] {
                    for (const char* mark : {"", "1", "2", "3", "4", "5", "6", "7", "8", "9"})
                        platform_double::put_file(std::string("src.vorlix-rest") + mark, "theirs\n");
                }},
    FailureCase{"access_rights_of_the_rest", many_lines, Call::CopyProtection, 1},
    FailureCase{"read_looking_for_a_rest", many_lines, Call::Read, 126},
    FailureCase{"read_of_the_rest", many_lines, Call::Read, 130},
    FailureCase{"sync_of_the_rest", many_lines, Call::SyncFile, 2},
    FailureCase{"close_of_the_rest", many_lines, Call::Close, 1},
    FailureCase{"rename_of_the_rest", many_lines, Call::Rename, 1}),
    [](const auto& row) { return std::string(row.param.what); });

class TransferRestName : public OnPlatformDouble {};

// A rest left over from a run that was stopped half way is kept, and does
// not hold up the transfer.
TEST_F(TransferRestName, ALeftoverRestIsPassedByAndKept) {
    arrange(many_lines);
    platform_double::put_file("src.vorlix-rest", "left over\n");
    EXPECT_EQ(run_program(transfer), 0);
    EXPECT_EQ(platform_double::file("dest"), *many_lines.dest + many_lines.moved);
    EXPECT_EQ(platform_double::file("src"), many_lines.rest);
    EXPECT_EQ(platform_double::file("src.vorlix-rest"), "left over\n");
    EXPECT_EQ(platform_double::file_names(), (std::vector<std::string>{"dest", "src", "src.vorlix-rest"}));
}

class TransferCutBack : public OnPlatformDouble {};

TEST_F(TransferCutBack, ADestinationThatCannotBeCutBackStillLeavesTheSourceWhole) {
    arrange(many_lines);
    fail(Call::Write, 2);
    fail(Call::SetFileSize, 1);
    EXPECT_EQ(run_program(transfer), 0);
    EXPECT_EQ(platform_double::file("src"), many_lines.src);
    EXPECT_EQ(platform_double::file_names(), (std::vector<std::string>{"dest", "src"}));
}

TEST_F(TransferCutBack, ADestinationItMadeAndCannotRemoveIsLeftEmpty) {
    arrange(missing_destination);
    platform_double::limit_read_size(4);
    fail(Call::Read, 3);
    fail(Call::DeleteFile, 1);
    EXPECT_EQ(run_program(transfer), 0);
    EXPECT_EQ(platform_double::file("dest"), "");
    EXPECT_EQ(platform_double::file("src"), missing_destination.src);
}

// ---- Sweeps: every call failing in turn, and a break at every poll ----

// After any run the source has lost lines only when the destination holds
// them on disk; before that the destination holds its old bytes and, after
// a break, the moved bytes cut short at most.
::testing::AssertionResult nothing_lost(const Scenario& scenario, bool after_break) {
    for (const std::string& name : platform_double::file_names())
        if (name != "dest" && name != "src") return ::testing::AssertionFailure() << "left behind: " << name;
    if (!platform_double::standard_output().empty()) return ::testing::AssertionFailure() << "printed something";
    const std::string old = scenario.dest.value_or("");
    const std::string complete = old + scenario.moved;
    const Content dest = platform_double::file("dest");
    const Content src = platform_double::file("src");
    if (src == scenario.src) {
        if (dest == scenario.dest) return ::testing::AssertionSuccess();
        bool cut_short = dest && dest->compare(0, old.size(), old) == 0 && dest->size() <= complete.size() &&
                    complete.compare(0, dest->size(), *dest) == 0;
        if (after_break && cut_short) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "source whole, destination changed to " << dest.value_or("<missing>").size() << " bytes";
    }
    if (src != scenario.rest) return ::testing::AssertionFailure() << "source neither whole nor the rest";
    if (dest != complete || platform_double::synced_file("dest") != complete)
        return ::testing::AssertionFailure() << "source changed, destination not complete on disk";
    if (src && (platform_double::synced_file("src") != src || platform_double::protection("src") != source_rights))
        return ::testing::AssertionFailure() << "rest not on disk or without the source's rights";
    return ::testing::AssertionSuccess();
}

struct SweepCase {
    Scenario scenario;
    std::int32_t error_code;
    friend void PrintTo(const SweepCase& c, std::ostream* out) { *out << c.scenario.what << " code " << c.error_code; }
};

class TransferSweep : public OnPlatformDouble, public ::testing::WithParamInterface<SweepCase> {
protected:
    // The calls, or polls, of a run with nothing going wrong.
    static int count_of(int (*counter)()) {
        platform_double::reset();
        arrange(GetParam().scenario);
        EXPECT_EQ(run_program(transfer), 0);
        EXPECT_TRUE(nothing_lost(GetParam().scenario, false));
        return counter();
    }
};

TEST_P(TransferSweep, AFailureOfAnyCallLosesNothing) {
    const SweepCase& c = GetParam();
    const int calls = count_of([] { return platform_double::calls_made(); });
    ASSERT_GT(calls, 8);
    for (int nth = 1; nth <= calls; ++nth) {
        platform_double::reset();
        arrange(c.scenario);
        platform_double::fail_any_call(nth, c.error_code);
        EXPECT_EQ(run_program(transfer), 0) << "call " << nth;
        EXPECT_TRUE(nothing_lost(c.scenario, false)) << "call " << nth;
    }
}

TEST_P(TransferSweep, ABreakAtAnyPollLosesNothing) {
    const SweepCase& c = GetParam();
    const int polls = count_of(platform_double::break_polls);
    ASSERT_GT(polls, 3);
    for (int nth = 1; nth <= polls; ++nth) {
        platform_double::reset();
        arrange(c.scenario);
        platform_double::raise_break_at_poll(nth);
        EXPECT_EQ(run_program(transfer), 20) << "poll " << nth;
        EXPECT_TRUE(nothing_lost(c.scenario, true)) << "poll " << nth;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, TransferSweep, ::testing::Values(
    SweepCase{few_lines, 202}, SweepCase{few_lines, 205},
    SweepCase{many_lines, 202}, SweepCase{many_lines, 205},
    SweepCase{missing_destination, 202}, SweepCase{missing_destination, 205}),
    [](const auto& row) { return std::string(row.param.scenario.what) + "_code_" + std::to_string(row.param.error_code); });

}  // namespace
