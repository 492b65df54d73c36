// The listing form over the double; the same cases on real files are in the
// end-to-end tests. Here the pauses are seen without sleeping.
#include "double_fixture.h"
#include "tests/support/texts.h"

namespace {

using test_support::not_found_message;
using test_support::numbered_lines;
using test_support::run_program;
using test_support::title_line;

class ListingForm : public OnPlatformDouble {};

TEST_F(ListingForm, EachMissingNameCostsItsPauseBeforeItsMessage) {
    platform_double::put_file("news", "n1\n");
    EXPECT_EQ(run_program({"vorlix", "gone", "news", "lost"}), 0);
    EXPECT_EQ(platform_double::standard_output(), not_found_message("gone") + title_line("news") + "n1\n" + not_found_message("lost"));
    EXPECT_EQ(platform_double::delays(), (std::vector<std::int32_t>{25, 25}));
}

TEST_F(ListingForm, ListsTenLinesWithoutTitleForOneName) {
    platform_double::put_file("log", numbered_lines(25));
    EXPECT_EQ(run_program({"vorlix", "log"}), 0);
    EXPECT_EQ(platform_double::standard_output(), numbered_lines(10));
    EXPECT_TRUE(platform_double::delays().empty());
}

// At most one file is open at any time: a close that is left to the program
// end, or that comes only after the next open, holds two files open, and
// with thousands of names the listing would run out of handles.
TEST_F(ListingForm, ClosesEachFileBeforeTheNextIsOpened) {
    using platform_double::Call;
    platform_double::put_file("a", "1\n");
    platform_double::put_file("b", "2\n");
    platform_double::put_file("long", std::string(5000, 'L') + "\n");
    EXPECT_EQ(run_program({"vorlix", "a", "b", "long", "a"}), 0);
    int open_now = 0;
    std::vector<int> open_after_each_open;
    for (Call call : platform_double::call_log()) {
        if (call == Call::Open) open_after_each_open.push_back(++open_now);
        if (call == Call::Close) --open_now;
    }
    EXPECT_EQ(open_after_each_open, (std::vector<int>{1, 1, 1, 1}));
    EXPECT_EQ(open_now, 0);
}

// The title goes out when the file is open, before its first read, so that a
// reader behind a pipe sees it while the file's lines are still to come.
TEST_F(ListingForm, TheTitleIsOutBeforeTheFileIsRead) {
    platform_double::put_file("a", "1\n");
    platform_double::put_file("b", "2\n");
    std::vector<std::string> shown_at_read;
    for (int nth = 1; nth <= 4; ++nth)
        platform_double::before_call(platform_double::Call::Read, nth, [&] { shown_at_read.push_back(platform_double::standard_output()); });
    EXPECT_EQ(run_program({"vorlix", "a", "b"}), 0);
    const std::string a_open = title_line("a");
    const std::string b_open = title_line("a") + "1\n" + title_line("b");
    EXPECT_EQ(shown_at_read, (std::vector<std::string>{a_open, a_open, b_open, b_open}));
}

TEST_F(ListingForm, AFullStandardOutputChangesNothingButTheOutput) {
    platform_double::put_file("a", "1\n");
    platform_double::make_standard_output_full();
    EXPECT_EQ(run_program({"vorlix", "a", "missing"}), 0);
    EXPECT_EQ(platform_double::delays(), (std::vector<std::int32_t>{25}));
}

TEST_F(ListingForm, ACountOfZeroPrintsNothing) {
    EXPECT_EQ(run_program({}), 0);
    EXPECT_EQ(platform_double::standard_output(), "");
}

}  // namespace
