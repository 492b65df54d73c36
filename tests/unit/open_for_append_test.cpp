#include "fileaccess/open_for_append.h"

#include <functional>
#include <optional>

#include "double_fixture.h"
#include "fileaccess/open_for_write.h"

namespace {

using platform_double::Call;

struct AppendCase {
    const char* what;
    std::function<void()> arrange;
    bool opened;
    int open_calls;
    int pauses;
    bool created;
    // The file afterwards; an opened stream has written "new\n" through it first.
    std::optional<std::string> file;
    friend void PrintTo(const AppendCase& c, std::ostream* out) { *out << c.what; }
};

void existing() { platform_double::put_file("dest", "old\n"); }

class OpenForAppend : public OnPlatformDouble, public ::testing::WithParamInterface<AppendCase> {};

TEST_P(OpenForAppend, AttemptsPausesAndFile) {
    const AppendCase& c = GetParam();
    c.arrange();
    bool created = !c.created;
    runtime::Stream* stream = vorlix::open_for_append("dest", &created);
    EXPECT_EQ(stream != nullptr, c.opened);
    EXPECT_EQ(platform_double::calls_made(Call::Open), c.open_calls);
    EXPECT_EQ(platform_double::delays(), std::vector<std::int32_t>(static_cast<std::size_t>(c.pauses), 25));
    EXPECT_EQ(created, c.created);
    if (stream != nullptr) {
        runtime::write_string(stream, "new\n");
        EXPECT_TRUE(runtime::close_stream(stream));
    }
    EXPECT_EQ(platform_double::file("dest"), c.file);
}

INSTANTIATE_TEST_SUITE_P(Table, OpenForAppend, ::testing::Values(
    AppendCase{"existing_file", existing, true, 1, 0, false, "old\nnew\n"},
    AppendCase{"missing_file_is_created_without_pause", [] {}, true, 3, 0, true, "new\n"},
    AppendCase{"refused_every_time", [] { existing(); platform_double::fail_call(Call::Open, 0, 202); },
               false, 10, 10, false, "old\n"},
    AppendCase{"no_recorded_reason_ends_after_one_pause", [] { existing(); platform_double::fail_call(Call::Open, 1, 0); },
               false, 1, 1, false, "old\n"},
    AppendCase{"code_461_is_taken_as_missing", [] { platform_double::fail_call(Call::Open, 1, 461); },
               true, 3, 0, true, "new\n"},
    AppendCase{"code_512_is_taken_as_no_reason", [] { existing(); platform_double::fail_call(Call::Open, 1, 512); },
               false, 1, 1, false, "old\n"},
    AppendCase{"created_then_gone_again", [] { platform_double::before_call(Call::Open, 3, [] { platform_double::remove_file("dest"); }); },
               true, 5, 0, true, "new\n"},
    AppendCase{"creation_refused_every_time", [] { platform_double::fail_call(Call::Open, 0, 205); },
               false, 20, 10, false, std::nullopt},
    AppendCase{"file_made_by_another_program_before_the_creation_is_kept",
               [] { platform_double::before_call(Call::Open, 2, [] { platform_double::put_file("dest", "theirs\n"); }); },
               true, 3, 1, false, "theirs\nnew\n"}),
    [](const auto& row) { return std::string(row.param.what); });

class OpenForWrite : public OnPlatformDouble {};

TEST_F(OpenForWrite, CreatesOnlyAFileThatDoesNotExist) {
    runtime::Stream* stream = vorlix::open_for_write("fresh");
    ASSERT_NE(stream, nullptr);
    runtime::close_stream(stream);
    EXPECT_EQ(written("fresh"), "");
    EXPECT_TRUE(platform_double::delays().empty());
}

TEST_F(OpenForWrite, AFailureIsOneAttemptAndOnePause) {
    platform_double::put_file("there", "kept\n");
    platform_double::fail_call(Call::Open, 2, 214);
    EXPECT_EQ(vorlix::open_for_write("there"), nullptr);
    EXPECT_EQ(vorlix::open_for_write("refused"), nullptr);
    EXPECT_EQ(platform_double::calls_made(Call::Open), 2);
    EXPECT_EQ(platform_double::delays(), (std::vector<std::int32_t>{25, 25}));
    EXPECT_EQ(written("there"), "kept\n");
    EXPECT_FALSE(platform_double::file("refused").has_value());
}

class OpenForAppendPauses : public OnPlatformDouble {};

TEST_F(OpenForAppendPauses, ABreakDuringAPauseWaitsForTheNextFlush) {
    existing();
    platform_double::fail_call(Call::Open, 0, 202);
    platform_double::raise_break_during_delay(1);
    EXPECT_EQ(vorlix::open_for_append("dest"), nullptr);
    EXPECT_EQ(platform_double::delays().size(), 10u);
    EXPECT_EQ(end_runtime(), 20);
}

}  // namespace
