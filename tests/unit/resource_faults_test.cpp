// A listing when memory runs out, when a file changes under the reader, and
// with names far longer than a path may be.
#include "double_fixture.h"
#include "platform/dos.h"
#include "tests/model/listing_model.h"
#include "tests/support/texts.h"

namespace {

using platform_double::Call;
using test_support::not_found_message;
using test_support::run_program;
using test_support::title_line;

class ResourceFaults : public OnPlatformDouble {
  protected:
    void SetUp() override {
        OnPlatformDouble::SetUp();
        platform_double::put_file("a", "A\n");
        platform_double::put_file("b", "B\n");
        platform_double::put_file("c", "C\n");
    }
};

// Without a free record, which is what running out of memory now is, the
// stream is a null stream: the platform is not asked, and the name is
// treated as one that does not exist. Once a record comes free (here when
// the first message goes out) the next name opens.
TEST_F(ResourceFaults, NoFreeStreamRecordIsANameNotFound) {
    std::vector<runtime::Stream*> held = take_every_stream_record();
    const int opens_before = platform_double::calls_made(Call::Open);
    platform_double::before_call(Call::Write, 1, [&held] { runtime::close_stream(held.front()); });
    EXPECT_EQ(run_program({"vorlix", "a", "b", "c"}), 0);
    EXPECT_EQ(platform_double::standard_output(), not_found_message("a") + title_line("b") + "B\n" + title_line("c") + "C\n");
    EXPECT_EQ(platform_double::delays(), (std::vector<std::int32_t>{25}));
    EXPECT_EQ(platform_double::calls_made(Call::Open) - opens_before, 2);
}

TEST_F(ResourceFaults, NoFreeStreamRecordAtAllLeavesOnlyTheMessages) {
    take_every_stream_record();
    const int opens_before = platform_double::calls_made(Call::Open);
    EXPECT_EQ(run_program({"vorlix", "a", "b"}), 0);
    EXPECT_EQ(platform_double::standard_output(), not_found_message("a") + not_found_message("b"));
    EXPECT_EQ(platform_double::delays(), (std::vector<std::int32_t>{25, 25}));
    EXPECT_EQ(platform_double::calls_made(Call::Open), opens_before);
}

std::string numbered(int count) {
    std::string lines;
    for (int i = 1; i <= count; ++i) lines += "line " + std::to_string(100 + i) + "\n";  // 9 bytes each
    return lines;
}

struct ChangeCase {
    const char* what;
    std::string before;
    std::int32_t read_size;
    int change_at_read;
    std::string after;
    std::string shown;
    friend void PrintTo(const ChangeCase& c, std::ostream* out) { *out << c.what; }
};

class FileChangesWhileListed : public OnPlatformDouble, public ::testing::WithParamInterface<ChangeCase> {};

// Each read takes what the file holds at that moment; the listing neither
// crashes nor waits, and the next name follows as usual.
TEST_P(FileChangesWhileListed, ShowsWhatEachReadFound) {
    const ChangeCase& c = GetParam();
    platform_double::put_file("f", c.before);
    platform_double::put_file("next", "next\n");
    platform_double::limit_read_size(c.read_size);
    platform_double::change_file_before_read(c.change_at_read, "f", c.after);
    EXPECT_EQ(run_program({"vorlix", "f", "next"}), 0);
    EXPECT_EQ(platform_double::standard_output(), title_line("f") + c.shown + title_line("next") + "next\n");
}

INSTANTIATE_TEST_SUITE_P(Table, FileChangesWhileListed,
                         ::testing::Values(ChangeCase{"grows_after_its_end_was_near", numbered(2), 18, 2, numbered(4), numbered(4)},
                                           ChangeCase{"grows_past_ten_lines", numbered(3), 9, 3, numbered(30), numbered(10)},
                                           ChangeCase{"shrinks_below_the_position", numbered(20), 18, 2, "x", numbered(2)},
                                           ChangeCase{"shrinks_inside_a_line", numbered(20), 13, 2, numbered(1) + "lineXY", numbered(1) + "line" + "XY"},
                                           ChangeCase{"emptied_before_the_first_read", numbered(5), 1 << 30, 1, "", ""},
                                           ChangeCase{"rewritten_with_other_bytes", numbered(20), 18, 2, std::string(40, 'z'),
                                                      numbered(2) + std::string(22, 'z')}),
                         [](const auto& row) { return std::string(row.param.what); });

// A name of any length is handed to the platform and into the messages whole.
TEST_F(ResourceFaults, NamesOfAPathsLengthAndMore) {
    const std::string there(4096, 't');
    const std::string missing = std::string(100000, 'm') + "%s%d";
    platform_double::put_file(there, "long name\n");
    EXPECT_EQ(run_program({"vorlix", there, missing}), 0);
    EXPECT_EQ(platform_double::standard_output(), title_line(there) + "long name\n" + not_found_message(missing));
}

}  // namespace
