// The listing form of the built binary on real files, byte for byte.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <thread>

#include <cstring>

#include "tests/e2e/run_vorlix.h"
#include "tests/support/texts.h"

namespace {

using end_to_end::run_vorlix;
using end_to_end::ScratchDirectory;
using test_support::first_lines;
using test_support::not_found_message;
using test_support::numbered_lines;
using test_support::title_line;

const std::string news = "news 1\nnews 2\nnews 3\n";
// 25 lines, more than the ten a listing shows, so the cases with this file prove the cut; news
// with its three lines is shown whole.
const std::string log_lines = numbered_lines(25, "log");

struct ListingCase {
    const char* what;
    std::vector<std::string> arguments;
    std::string output;
    // GoogleTest finds this by argument-dependent lookup and prints the case's name on a failure,
    // not the raw members.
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

// The code is 0 for rows with missing names too: a name not found is told in the output and is no
// failure.
TEST_P(Listing, PrintsExactly) {
    const ListingCase& c = GetParam();
    end_to_end::Run run = run_vorlix(directory.path(), c.arguments);
    EXPECT_EQ(run.return_code, 0);
    EXPECT_EQ(run.output, c.output);
}

// The rows pin down when a title appears. A single name prints its lines bare; with two or more, a
// file that opens gets a title, and a name that does not gets its message in that place instead.
// So "!", "news", "!" gives a message, a title with three lines, and a message.
INSTANTIATE_TEST_SUITE_P(
    Table, Listing,
    ::testing::Values(
        ListingCase{"one_file_of_three_lines", {"news"}, news}, ListingCase{"one_file_of_25_lines", {"log"}, first_lines(log_lines, 10)},
        ListingCase{"two_files", {"news", "log"}, title_line("news") + news + title_line("log") + first_lines(log_lines, 10)},
        ListingCase{"missing_first_name", {"nothing", "news"}, not_found_message("nothing") + title_line("news") + news},
        ListingCase{"one_missing_name", {"nothing"}, not_found_message("nothing")},
        ListingCase{"file_without_final_line_feed", {"open-end", "news"}, title_line("open-end") + "no line feed" + title_line("news") + news},
        ListingCase{"empty_file", {"empty", "news"}, title_line("empty") + title_line("news") + news},
        ListingCase{"same_name_twice", {"news", "news"}, title_line("news") + news + title_line("news") + news},
        ListingCase{"percent_in_name", {"50%.txt", "news"}, title_line("50%.txt") + "percent\n" + title_line("news") + news},
        ListingCase{"minus_question_mark_is_a_name", {"-?"}, not_found_message("-?")},
        ListingCase{"question_mark_with_a_second_name", {"?", "news"}, title_line("?") + "question\n" + title_line("news") + news},
        ListingCase{"a_long_line_counts_twice", {"long"}, std::string(5000, 'L') + "\nshort\n"},
        ListingCase{"third_argument_without_marker",
                    {"!", "news", "x", "news"},
                    not_found_message("!") + title_line("news") + news + not_found_message("x") + title_line("news") + news},
        ListingCase{"three_arguments_with_markers", {"!", "news", "!"}, not_found_message("!") + title_line("news") + news + not_found_message("!")},
        ListingCase{"five_arguments_with_markers",
                    {"!", "news", "!", "news", "news"},
                    not_found_message("!") + title_line("news") + news + not_found_message("!") + title_line("news") + news + title_line("news") + news},
        ListingCase{"a_directory_is_not_found", {"."}, not_found_message(".")},
        ListingCase{"a_directory_among_files_has_no_title",
                    {"news", ".", "news"},
                    title_line("news") + news + not_found_message(".") + title_line("news") + news}),
    [](const auto& row) { return std::string(row.param.what); });

// A reader behind a pipe sees a name's title as soon as the file is open,
// before its first line has come: the title is not held back by the read.
TEST(ListingOrder, TheTitleComesBeforeTheFirstRead) {
    using namespace std::chrono_literals;
    ScratchDirectory directory;
    directory.put("news", news);
    const std::filesystem::path fifo = directory.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::promise<void> title_shown;
    std::future<void> title_seen = title_shown.get_future();
    bool title_before_first_line = false;
    // The writer holds the FIFO open from the moment the listing opens it,
    // and sends its line only once the title is out, or after 5 s.
    std::thread writer([&] {
        int end = -1;
        // A non-blocking open for writing fails with ENXIO while no reader has the FIFO open,
        // hence the retry after a millisecond. The 10 s deadline lets the thread end even when the
        // binary never opens the FIFO; a blocking open would leave the join below waiting for
        // ever.
        for (auto deadline = std::chrono::steady_clock::now() + 10s; end < 0 && std::chrono::steady_clock::now() < deadline;) {
            end = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (end < 0 && errno == ENXIO) std::this_thread::sleep_for(1ms);
        }
        if (end < 0) return;
        // When the title is held back this wait runs out, the line is sent all the same and the
        // listing can finish, so the test fails on the flag rather than hanging.
        title_before_first_line = title_seen.wait_for(5s) == std::future_status::ready;
        (void)!::write(end, "fifo 1\n", 7);
        ::close(end);
    });
    bool shown = false;
    end_to_end::Run run = run_vorlix(directory.path(), {"fifo", "news"}, {.on_output = [&](const std::string& output) {
                                         // The callback gets all the output so far, so a title
                                         // that comes in two pieces is still recognised. A promise
                                         // takes its value once and a second set_value throws,
                                         // which shown prevents.
                                         if (!shown && output.starts_with(title_line("fifo"))) {
                                             shown = true;
                                             title_shown.set_value();
                                         }
                                     }});
    writer.join();
    EXPECT_EQ(run.return_code, 0);
    EXPECT_EQ(run.output, title_line("fifo") + "fifo 1\n" + title_line("news") + news);
    EXPECT_TRUE(title_before_first_line) << "the title waited for the file's first line";
}

TEST(ListingTimes, EachMissingNameCostsHalfASecond) {
    ScratchDirectory directory;
    end_to_end::Run run = run_vorlix(directory.path(), {"a", "b"});
    EXPECT_EQ(run.output, not_found_message("a") + not_found_message("b"));
    // Two pauses of half a second make 1.0 s; the bounds leave a little room below for timing and
    // much above for a slow machine.
    EXPECT_GE(run.took.count(), 0.99);
    EXPECT_LT(run.took.count(), 3.0);
}

class BadOutput : public ::testing::Test {
  protected:
    ScratchDirectory directory;
    void SetUp() override { directory.put("big", numbered_lines(4000)); }
};

// With handle 1 closed, the next file opened could get that number, and lines meant for standard
// output would then go to that file. Reading big back shows that its bytes stayed.
TEST_F(BadOutput, AClosedStandardOutputWritesIntoNoFile) {
    end_to_end::Run run = run_vorlix(directory.path(), {"big", "big"}, {.output = end_to_end::Output::closed});
    EXPECT_EQ(run.return_code, 0);
    EXPECT_EQ(directory.read("big"), numbered_lines(4000));
}

// With 0, 1 and 2 all free, the first files opened could take the standard numbers, so a second
// file is checked as well.
TEST_F(BadOutput, AllThreeStandardHandlesClosedWriteIntoNoFile) {
    directory.put("other", "other\n");
    end_to_end::Run run = run_vorlix(directory.path(), {"big", "other", "big"}, {.output = end_to_end::Output::all_closed});
    EXPECT_EQ(run.return_code, 0);
    EXPECT_EQ(directory.read("big"), numbered_lines(4000));
    EXPECT_EQ(directory.read("other"), "other\n");
}

// Writes to this device fail for want of space; the run must still end by itself with 0, where a
// death by signal would give more than 128.
TEST_F(BadOutput, AFullDeviceIsNoCrash) {
    end_to_end::Run run = run_vorlix(directory.path(), {"big", "missing"}, {.output = end_to_end::Output::full});
    EXPECT_EQ(run.return_code, 0);
}

// A write to a pipe without a reader raises SIGPIPE, whose default action ends the process;
// run_vorlix would then return 128 + 13 = 141.
TEST_F(BadOutput, APipeClosedEarlyIsNoDeath) {
    end_to_end::Run run = run_vorlix(directory.path(), {"big", "big", "big"}, {.output = end_to_end::Output::pipe_closed_early});
    EXPECT_EQ(run.return_code, 0);
}

// Ctrl-C, and SIGTERM and SIGHUP (a caller that stops the tool or hangs up) as well.
class UserBreakEndToEnd : public ::testing::TestWithParam<int> {};

// The break at 200 ms falls within the first half-second pause, so neither the message for missing
// nor the file after it may appear.
TEST_P(UserBreakEndToEnd, DuringAPauseEndsWith20AndPrintsNothingMore) {
    ScratchDirectory directory;
    directory.put("news", news);
    end_to_end::Run run =
        run_vorlix(directory.path(), {"missing", "news"}, {.interrupt_after = std::chrono::milliseconds(200), .break_signal = GetParam()});
    EXPECT_EQ(run.return_code, 20);
    EXPECT_EQ(run.output, "");
}

TEST_P(UserBreakEndToEnd, ABreakTheCallerIgnoresStaysIgnored) {
    ScratchDirectory directory;
    directory.put("news", news);
    // The signal is still sent at 200 ms, but the program starts with it ignored, so the whole
    // listing must come out.
    end_to_end::Run run = run_vorlix(directory.path(), {"missing", "news"},
                                     {.interrupt_after = std::chrono::milliseconds(200), .break_ignored = true, .break_signal = GetParam()});
    EXPECT_EQ(run.return_code, 0);
    EXPECT_EQ(run.output, not_found_message("missing") + title_line("news") + news);
}

INSTANTIATE_TEST_SUITE_P(Signals, UserBreakEndToEnd, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& row) { return std::string(sigabbrev_np(row.param)); });

}  // namespace
