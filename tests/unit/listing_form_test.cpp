// The listing form over the double; the same cases on real files are in the
// end-to-end tests. Here the pauses are seen without sleeping.
#include "double_fixture.h"

namespace {

using test_support::run_program;

class ListingForm : public OnPlatformDouble {};

TEST_F(ListingForm, EachMissingNameCostsItsPauseBeforeItsMessage) {
    platform_double::put_file("news", "n1\n");
    EXPECT_EQ(run_program({"vorlix", "gone", "news", "lost"}), 0);
    EXPECT_EQ(platform_double::standard_output(),
              "Datei 'gone' nicht zu finden!\n-Kopf- news: ------\nn1\nDatei 'lost' nicht zu finden!\n");
    EXPECT_EQ(platform_double::delays(), (std::vector<std::int32_t>{25, 25}));
}

TEST_F(ListingForm, ListsTenLinesWithoutTitleForOneName) {
    std::string lines;
    for (int i = 1; i <= 25; ++i) lines += "line " + std::to_string(i) + "\n";
    platform_double::put_file("log", lines);
    EXPECT_EQ(run_program({"vorlix", "log"}), 0);
    EXPECT_EQ(platform_double::standard_output(), lines.substr(0, lines.find("line 11")));
    EXPECT_TRUE(platform_double::delays().empty());
}

TEST_F(ListingForm, ClosesEachFileBeforeTheNextIsOpened) {
    platform_double::put_file("a", "1\n");
    platform_double::put_file("b", "2\n");
    EXPECT_EQ(run_program({"vorlix", "a", "b", "a"}), 0);
    EXPECT_EQ(platform_double::calls_made(platform_double::Call::Open), 3);
    EXPECT_EQ(platform_double::calls_made(platform_double::Call::Close), 3);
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
