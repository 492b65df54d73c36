#include "double_fixture.h"

namespace {

using platform_double::run_program;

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
    }
    static const std::vector<std::string>& listing() {
        static const std::vector<std::string> arguments{"vorlix", "small", "missing", "big", "small"};
        return arguments;
    }
};

// A break at any poll ends the program there: code 20, and what reached
// standard output is what had been flushed before it.
TEST_F(UserBreak, AtEveryPollOfAListing) {
    ASSERT_EQ(run_program(listing()), 0);
    const std::string whole = platform_double::standard_output();
    const int polls = platform_double::break_polls();
    ASSERT_GT(polls, 5);
    for (int at = 1; at <= polls; ++at) {
        platform_double::reset();
        put_files();
        platform_double::raise_break_at_poll(at);
        EXPECT_EQ(run_program(listing()), 20) << "break at poll " << at;
        const std::string shown = platform_double::standard_output();
        EXPECT_EQ(whole.compare(0, shown.size(), shown), 0) << "break at poll " << at;
        EXPECT_LE(platform_double::break_polls(), polls + 1) << "break at poll " << at;
    }
}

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
