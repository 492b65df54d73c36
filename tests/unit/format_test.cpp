/*
 * Checks the printing functions by what reaches the double's standard output, by the size of the
 * writes and by the value returned. Texts and numbers are put in for their directives, while an
 * unknown directive or a lone percent sign stays as it is. A print answers with the bytes written,
 * or with -1 when the output is full.
 */
#include "front/print.h"

#include <climits>

#include "double_fixture.h"

namespace {

class PrintOperations : public OnPlatformDouble {};

TEST_F(PrintOperations, FormatsTextsAndNumbers) {
    // INT_MIN has no positive counterpart in an int, so a conversion that negates first would
    // overflow on it.
    vorlix::print_formatted("%s=%d, %d, %d; 100%%\n", "name", 85, -7, INT_MIN);
    EXPECT_EQ(platform_double::standard_output(), "name=85, -7, -2147483648; 100%\n");
}

TEST_F(PrintOperations, AnArgumentIsNeverAFormat) {
    vorlix::print_formatted("-Kopf- %s: ------\n", "50%s%d%.txt");
    EXPECT_EQ(platform_double::standard_output(), "-Kopf- 50%s%d%.txt: ------\n");
}

TEST_F(PrintOperations, UnknownDirectivesStandAsWritten) {
    vorlix::print_formatted("%x %5d %");
    EXPECT_EQ(platform_double::standard_output(), "%x %5d %");
}

TEST_F(PrintOperations, EachPrintFlushesAndAddsNoLineFeed) {
    EXPECT_EQ(vorlix::print_text("no line feed"), 12);
    EXPECT_EQ(platform_double::standard_output(), "no line feed");
    EXPECT_EQ(vorlix::print_formatted("%s", "!"), 1);
    // One entry of 13 here would mean that the first text had been held back.
    EXPECT_EQ(platform_double::standard_output_writes(), (std::vector<std::int32_t>{12, 1}));
}

TEST_F(PrintOperations, AFullOutputIsAnsweredWithMinusOne) {
    platform_double::make_standard_output_full();
    EXPECT_EQ(vorlix::print_text("x"), -1);
    EXPECT_EQ(vorlix::print_formatted("%s", "y"), -1);
}

}  // namespace
