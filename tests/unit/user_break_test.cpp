#include <set>

#include "double_fixture.h"
#include "output_cases.h"
#include "tests/model/on_double.h"
#include "tests/support/texts.h"

namespace {

using platform_double::Call;
using test_support::run_program;

class UserBreak : public OnPlatformDouble {
  protected:
    void SetUp() override {
        OnPlatformDouble::SetUp();
        put_files();
    }
    static void put_files() {
        std::string many;
        for (int i = 0; i < 300; ++i) many += "a line of some length, number " + std::to_string(i) + "\n";
        platform_double::put_file("big", many);
        platform_double::put_file("small", "s1\ns2\n");
        platform_double::put_file("wide", std::string(1500, 'w') + "\n" + std::string(3000, 'W') + "\n");
    }
    static const std::vector<std::string>& listing() {
        static const std::vector<std::string> arguments{"vorlix", "small", "missing", "big", "wide", "small"};
        return arguments;
    }
    // After the break the program only ends: no pause, no opening, no reading.
    static void expect_nothing_done_after(const platform_double::AtPoll& at_break, int nth) {
        EXPECT_EQ(platform_double::delays().size(), at_break.delays) << "break at poll " << nth;
        EXPECT_EQ(platform_double::calls_made(Call::Open), at_break.opens) << "break at poll " << nth;
        EXPECT_EQ(platform_double::calls_made(Call::Read), at_break.reads) << "break at poll " << nth;
    }
};

class BreakAtEveryPoll : public UserBreak, public ::testing::WithParamInterface<OutputCase> {
  protected:
    void SetUp() override {
        UserBreak::SetUp();
        GetParam().put_on_double();
    }
};

// A break at any poll ends the program there with code 20. What the program
// had handed to standard output before it goes out, and nothing after it.
TEST_P(BreakAtEveryPoll, OfAListing) {
    ASSERT_EQ(run_program(listing()), 0);
    const std::string whole = platform_double::standard_output();
    const std::vector<platform_double::AtPoll> trace = platform_double::poll_trace();
    ASSERT_GT(trace.size(), 20u);
    // Where a buffered output can be cut: where it was written out, or at the
    // end of a message or line it had been handed whole.
    std::set<std::size_t> cuts{0};
    std::size_t written = 0;
    for (std::int32_t bytes : platform_double::standard_output_writes()) cuts.insert(written += static_cast<std::size_t>(bytes));
    for (std::size_t at = 0; at < whole.size(); ++at)
        if (whole[at] == '\n') cuts.insert(at + 1);

    std::size_t shown_before = 0;
    for (int nth = 1; nth <= static_cast<int>(trace.size()); ++nth) {
        platform_double::reset();
        put_files();
        GetParam().put_on_double();
        platform_double::raise_break_at_poll(nth);
        EXPECT_EQ(run_program(listing()), 20) << "break at poll " << nth;
        const std::string shown = platform_double::standard_output();
        EXPECT_EQ(whole.compare(0, shown.size(), shown), 0) << "break at poll " << nth;
        EXPECT_GE(shown.size(), shown_before) << "break at poll " << nth;
        shown_before = shown.size();
        expect_nothing_done_after(trace[static_cast<std::size_t>(nth - 1)], nth);
        // What the flush at the break would have written had been handed over
        // before it, so it goes out too; a line-buffered output holds nothing more.
        std::size_t by_next_poll = nth < static_cast<int>(trace.size()) ? trace[static_cast<std::size_t>(nth)].output_bytes : whole.size();
        if (GetParam().interactive) {
            EXPECT_EQ(shown.size(), by_next_poll) << "break at poll " << nth;
        } else {
            EXPECT_GE(shown.size(), by_next_poll) << "break at poll " << nth;
            EXPECT_EQ(cuts.count(shown.size()), 1u) << "break at poll " << nth << " cut the output at " << shown.size();
        }
    }
    EXPECT_EQ(shown_before, whole.size());
}

INSTANTIATE_TEST_SUITE_P(Outputs, BreakAtEveryPoll, ::testing::ValuesIn(output_cases()), output_case_name);

TEST_F(UserBreak, DuringAPauseTakesEffectAtTheNextFlush) {
    platform_double::raise_break_during_delay(1);
    EXPECT_EQ(run_program({"vorlix", "missing", "small"}), 20);
    EXPECT_EQ(platform_double::standard_output(), "");
    EXPECT_EQ(platform_double::delays().size(), 1u);
}

TEST_F(UserBreak, StillPendingAtTheEndMakesTheCode20) {
    ASSERT_EQ(run_program({"vorlix", "small"}), 0);
    const int polls = platform_double::break_polls();
    platform_double::reset();
    put_files();
    platform_double::raise_break_at_poll(polls);
    EXPECT_EQ(run_program({"vorlix", "small"}), 20);
    EXPECT_EQ(platform_double::standard_output(), "s1\ns2\n");
}

}  // namespace
