// The built binary under bad input and breaks: names longer than a path may
// be, ten thousand names, bytes that are not UTF-8, and Ctrl-C, SIGTERM or
// SIGHUP in a pause.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/e2e/run_vorlix.h"
#include "tests/support/texts.h"

namespace {

using end_to_end::run_vorlix;
using end_to_end::ScratchDirectory;
using test_support::not_found_message;
using test_support::numbered_lines;
using test_support::title_line;

TEST(BadInput, NamesOfAPathsLengthAndMore) {
    ScratchDirectory directory;
    directory.put("news", "n1\n");
    std::string near_the_limit;
    while (near_the_limit.size() < 4090) near_the_limit += "./";
    near_the_limit += "news";  // 4094 bytes: still a path the system takes
    const std::string too_long(4096, 'n');
    const std::string far_too_long(100000, 'f');
    end_to_end::Run run = run_vorlix(directory.path(), {near_the_limit, too_long, far_too_long});
    EXPECT_EQ(run.return_code, 0);
    EXPECT_EQ(run.output, title_line(near_the_limit) + "n1\n" + not_found_message(too_long) + not_found_message(far_too_long));
}

TEST(BadInput, TenThousandNames) {
    ScratchDirectory directory;
    directory.put("a", "first\n");
    directory.put("b", numbered_lines(12));
    directory.put("c", "open end");
    const std::vector<std::string> files{"a", "b", "c"};
    const std::vector<std::string> shown{"first\n", numbered_lines(10), "open end"};
    std::vector<std::string> names;
    std::string expected;
    for (std::size_t i = 0; i < 10000; ++i) {
        names.push_back(files[i % 3]);
        expected += title_line(files[i % 3]) + shown[i % 3];
    }
    end_to_end::Run run = run_vorlix(directory.path(), names);
    EXPECT_EQ(run.return_code, 0);
    EXPECT_EQ(run.output.size(), expected.size());
    EXPECT_TRUE(run.output == expected);
}

// Each file is closed before the next is opened, so a listing of many more
// names than the program may hold files open lists every one of them.
TEST(BadInput, MoreNamesThanFilesMayBeOpenAtOnce) {
    ScratchDirectory directory;
    directory.put("a", "first\n");
    std::vector<std::string> names(40, "a");
    std::string expected;
    for (std::size_t i = 0; i < names.size(); ++i) expected += title_line("a") + "first\n";
    end_to_end::Run run = run_vorlix(directory.path(), names, {.open_files_limit = 16});
    EXPECT_EQ(run.return_code, 0);
    EXPECT_EQ(run.output, expected);
}

TEST(BadInput, BytesThatAreNotUtf8PassUnchanged) {
    ScratchDirectory directory;
    const std::string latin_name =
        "\xFC"
        "ber-Gr\xF6\xDF"
        "e";
    const std::string stray_name = "caf\xE9\x80\xFF";
    const std::string latin_text =
        "Gr\xFC\xDF"
        "e\r\n\xFF\xFE\x80\x81\n\xC3\x28 \xE2\x82\n";
    const std::string stray_text = std::string("\xFE\xFF\0\x01", 4) + "after zero\n" + "next\n";
    directory.put(latin_name, latin_text);
    directory.put(stray_name, stray_text);
    const std::string missing = "\xC3\x28\xA0\xA1";
    end_to_end::Run run = run_vorlix(directory.path(), {latin_name, missing, stray_name});
    EXPECT_EQ(run.return_code, 0);
    // On standard output a chunk ends at its zero byte.
    EXPECT_EQ(run.output, title_line(latin_name) + latin_text + not_found_message(missing) + title_line(stray_name) + "\xFE\xFF" + "next\n");
}

struct BreakCase {
    int signal_number;
    int nth;
};

class BreakInAPause : public ::testing::TestWithParam<BreakCase> {};

// Ctrl-C in the pause of the nth missing name takes effect at the flush of
// that name's message: the messages before it, and that one, are printed,
// and nothing after. (A break in the first pause comes before the output's
// buffer is set up, so nothing at all is printed then.) SIGTERM and SIGHUP
// break the same way.
TEST_P(BreakInAPause, OutputStopsAtTheBreak) {
    const int nth = GetParam().nth;
    ScratchDirectory directory;
    const std::vector<std::string> names{"m1", "m2", "m3", "m4", "m5", "m6"};
    std::string expected;
    for (int i = 0; i < nth; ++i) expected += not_found_message(names[static_cast<std::size_t>(i)]);
    end_to_end::Run run = run_vorlix(directory.path(), names,
                                     {.interrupt_after = std::chrono::milliseconds(250 + 500 * (nth - 1)), .break_signal = GetParam().signal_number});
    EXPECT_EQ(run.return_code, 20);
    EXPECT_EQ(run.output, expected);
}

INSTANTIATE_TEST_SUITE_P(Pauses, BreakInAPause,
                         ::testing::Values(BreakCase{SIGINT, 2}, BreakCase{SIGINT, 3}, BreakCase{SIGINT, 4}, BreakCase{SIGINT, 5}, BreakCase{SIGTERM, 2},
                                           BreakCase{SIGTERM, 4}, BreakCase{SIGHUP, 3}, BreakCase{SIGHUP, 5}),
                         [](const auto& row) { return std::string(sigabbrev_np(row.param.signal_number)) + "_pause_" + std::to_string(row.param.nth); });

}  // namespace
