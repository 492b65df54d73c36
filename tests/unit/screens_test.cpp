// The screens over the double: each print reaches the platform on its own,
// and an output that takes nothing changes nothing but the output. Their
// bytes are checked on the built binary in the end-to-end tests.
#include "double_fixture.h"

namespace {

struct ScreenCase {
    const char* what;
    std::vector<std::string> arguments;
    std::size_t prints;
    friend void PrintTo(const ScreenCase& c, std::ostream* out) { *out << c.what; }
};

class Screen : public OnPlatformDouble, public ::testing::WithParamInterface<ScreenCase> {};

TEST_P(Screen, FlushesEachPrintOnItsOwn) {
    EXPECT_EQ(test_support::run_program(GetParam().arguments), 0);
    EXPECT_EQ(platform_double::standard_output_writes().size(), GetParam().prints);
    EXPECT_TRUE(platform_double::delays().empty());
}

TEST_P(Screen, AFullStandardOutputStillEndsWithZero) {
    platform_double::make_standard_output_full();
    EXPECT_EQ(test_support::run_program(GetParam().arguments), 0);
    EXPECT_EQ(platform_double::standard_output(), "");
}

INSTANTIATE_TEST_SUITE_P(Table, Screen,
                         ::testing::Values(ScreenCase{"usage", {"vorlix"}, 2}, ScreenCase{"version", {"vorlix", "?"}, 18},
                                           ScreenCase{"version_with_more_after_the_question_mark", {"vorlix", "?-x"}, 18}),
                         [](const auto& row) { return std::string(row.param.what); });

}  // namespace
