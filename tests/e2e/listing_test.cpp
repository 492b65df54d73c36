// The listing form of the built binary on real files, byte for byte.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>

#include "tests/e2e/run_vorlix.h"

namespace {

using end_to_end::numbered_lines;
using end_to_end::run_vorlix;
using end_to_end::ScratchDirectory;

const std::string news = "news 1\nnews 2\nnews 3\n";
const std::string log_lines = numbered_lines(25, "log");

std::string title(const std::string& name) { return "-Kopf- " + name + ": ------\n"; }
std::string not_found(const std::string& name) { return "Datei '" + name + "' nicht zu finden!\n"; }
std::string first_lines(const std::string& text, int count) {
    std::size_t end = 0;
    for (int i = 0; i < count && end != std::string::npos; ++i) end = text.find('\n', end) + 1;
    return text.substr(0, end);
}

struct ListingCase {
    const char* what;
    std::vector<std::string> arguments;
    std::string output;
    friend void PrintTo(const ListingCase& c, std::ostream* out) { *out << c.what; }
};

class Listing : public ::testing::TestWithParam<ListingCase> {
protected:
    ScratchDirectory directory;
    void SetUp() override {
        directory.put("news", news);
        directory.put("log", log_lines);
        directory.put("open-end", "no line feed");
        directory.put("empty", "");
        directory.put("50%.txt", "percent\n");
        directory.put("?", "question\n");
        directory.put("long", std::string(5000, 'L') + "\nshort\n");
    }
};

TEST_P(Listing, PrintsExactly) {
    const ListingCase& c = GetParam();
    end_to_end::Run run = run_vorlix(directory.path(), c.arguments);
    EXPECT_EQ(run.return_code, 0);
    EXPECT_EQ(run.output, c.output);
}

INSTANTIATE_TEST_SUITE_P(Table, Listing, ::testing::Values(
    ListingCase{"one_file_of_three_lines", {"news"}, news},
    ListingCase{"one_file_of_25_lines", {"log"}, first_lines(log_lines, 10)},
    ListingCase{"two_files", {"news", "log"}, title("news") + news + title("log") + first_lines(log_lines, 10)},
    ListingCase{"missing_first_name", {"nothing", "news"}, not_found("nothing") + title("news") + news},
    ListingCase{"one_missing_name", {"nothing"}, not_found("nothing")},
    ListingCase{"file_without_final_line_feed", {"open-end", "news"}, title("open-end") + "no line feed" + title("news") + news},
    ListingCase{"empty_file", {"empty", "news"}, title("empty") + title("news") + news},
    ListingCase{"same_name_twice", {"news", "news"}, title("news") + news + title("news") + news},
    ListingCase{"percent_in_name", {"50%.txt", "news"}, title("50%.txt") + "percent\n" + title("news") + news},
    ListingCase{"minus_question_mark_is_a_name", {"-?"}, not_found("-?")},
    ListingCase{"question_mark_with_a_second_name", {"?", "news"}, title("?") + "question\n" + title("news") + news},
    ListingCase{"a_long_line_counts_twice", {"long"}, std::string(5000, 'L') + "\nshort\n"},
    ListingCase{"third_argument_without_marker", {"!", "news", "x", "news"},
                not_found("!") + title("news") + news + not_found("x") + title("news") + news},
    ListingCase{"three_arguments_with_markers", {"!", "news", "!"}, not_found("!") + title("news") + news + not_found("!")},
    ListingCase{"five_arguments_with_markers", {"!", "news", "!", "news", "news"},
                not_found("!") + title("news") + news + not_found("!") + title("news") + news + title("news") + news},
    ListingCase{"a_directory_is_not_found", {"."}, not_found(".")}),
    [](const auto& row) { return std::string(row.param.what); });

TEST(ListingTimes, EachMissingNameCostsHalfASecond) {
    ScratchDirectory directory;
    end_to_end::Run run = run_vorlix(directory.path(), {"a", "b"});
    EXPECT_EQ(run.output, not_found("a") + not_found("b"));
    EXPECT_GE(run.took.count(), 0.99);
    EXPECT_LT(run.took.count(), 3.0);
}

class BadOutput : public ::testing::Test {
protected:
    ScratchDirectory directory;
    void SetUp() override { directory.put("big", numbered_lines(4000)); }
};

TEST_F(BadOutput, AClosedStandardOutputWritesIntoNoFile) {
    end_to_end::Run run = run_vorlix(directory.path(), {"big", "big"}, {.output = end_to_end::Output::closed});
    EXPECT_EQ(run.return_code, 0);
    EXPECT_EQ(directory.read("big"), numbered_lines(4000));
}

TEST_F(BadOutput, AllThreeStandardHandlesClosedWriteIntoNoFile) {
    directory.put("other", "other\n");
    end_to_end::Run run = run_vorlix(directory.path(), {"big", "other", "big"}, {.output = end_to_end::Output::all_closed});
    EXPECT_EQ(run.return_code, 0);
    EXPECT_EQ(directory.read("big"), numbered_lines(4000));
    EXPECT_EQ(directory.read("other"), "other\n");
}

TEST_F(BadOutput, AFullDeviceIsNoCrash) {
    end_to_end::Run run = run_vorlix(directory.path(), {"big", "missing"}, {.output = end_to_end::Output::full});
    EXPECT_EQ(run.return_code, 0);
}

TEST_F(BadOutput, APipeClosedEarlyIsNoDeath) {
    end_to_end::Run run = run_vorlix(directory.path(), {"big", "big", "big"}, {.output = end_to_end::Output::pipe_closed_early});
    EXPECT_EQ(run.return_code, 0);
}

// Ctrl-C, and SIGTERM and SIGHUP (a caller that stops the tool or hangs up) as well.
class UserBreakEndToEnd : public ::testing::TestWithParam<int> {};

TEST_P(UserBreakEndToEnd, DuringAPauseEndsWith20AndPrintsNothingMore) {
    ScratchDirectory directory;
    directory.put("news", news);
    end_to_end::Run run = run_vorlix(directory.path(), {"missing", "news"},
                                     {.interrupt_after = std::chrono::milliseconds(200), .break_signal = GetParam()});
    EXPECT_EQ(run.return_code, 20);
    EXPECT_EQ(run.output, "");
}

TEST_P(UserBreakEndToEnd, ABreakTheCallerIgnoresStaysIgnored) {
    ScratchDirectory directory;
    directory.put("news", news);
    end_to_end::Run run = run_vorlix(directory.path(), {"missing", "news"},
                                     {.interrupt_after = std::chrono::milliseconds(200), .break_ignored = true,
                                      .break_signal = GetParam()});
    EXPECT_EQ(run.return_code, 0);
    EXPECT_EQ(run.output, not_found("missing") + title("news") + news);
}

INSTANTIATE_TEST_SUITE_P(Signals, UserBreakEndToEnd, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& row) { return std::string(sigabbrev_np(row.param)); });

}  // namespace
