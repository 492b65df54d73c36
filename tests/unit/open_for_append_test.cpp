// The openers of a destination: the one for appending with its ten
// attempts, and the one that creates a file only where none exists yet.
#include "fileaccess/open_for_append.h"

#include <functional>
#include <optional>
#include <tuple>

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
    // The file afterwards; an opened handle has appended "new\n" first.
    std::optional<std::string> file;
    friend void PrintTo(const AppendCase& c, std::ostream* out) { *out << c.what; }
};

void existing() { platform_double::put_file("dest", "old\n"); }

void refused_at_first(std::int32_t reason) {
    existing();
    platform_double::fail_call(Call::OpenByWalk, 1, reason);
}

class OpenForAppend : public OnPlatformDouble, public ::testing::WithParamInterface<AppendCase> {};

TEST_P(OpenForAppend, AttemptsPausesAndFile) {
    const AppendCase& c = GetParam();
    c.arrange();
    vorlix::Appending appending = vorlix::open_for_append("dest", 0600);
    EXPECT_EQ(appending.file != dos::no_handle, c.opened);
    EXPECT_EQ(platform_double::calls_made(Call::OpenByWalk), c.open_calls);
    EXPECT_EQ(platform_double::delays(), std::vector<std::int32_t>(static_cast<std::size_t>(c.pauses), 25));
    EXPECT_EQ(appending.created, c.created);
    EXPECT_FALSE(appending.broken);
    if (appending.file != dos::no_handle) {
        EXPECT_EQ(dos::WriteOnce(appending.file, "new\n", 4), 4);
        EXPECT_TRUE(dos::Close(appending.file));
        EXPECT_TRUE(dos::Close(appending.place.directory));
    }
    EXPECT_EQ(platform_double::file("dest"), c.file);
}

// A creation is one walk for appending (missing) and one for creating, whose
// handle appends; a file another program made meanwhile is opened at once.
INSTANTIATE_TEST_SUITE_P(
    Table, OpenForAppend,
    ::testing::Values(
        AppendCase{"existing_file", existing, true, 1, 0, false, "old\nnew\n"},
        AppendCase{"missing_file_is_created_without_pause", [] {}, true, 2, 0, true, "new\n"},
        AppendCase{"file_made_by_another_program_before_the_creation_is_kept",
                   [] { platform_double::before_call(Call::OpenByWalk, 2, [] { platform_double::put_file("dest", "theirs\n"); }); }, true, 3, 0, false,
                   "theirs\nnew\n"},
        AppendCase{"wrong_type_is_not_tried_again", [] { refused_at_first(dos::ERROR_OBJECT_WRONG_TYPE); }, false, 1, 0, false, "old\n"},
        AppendCase{"refused_link_is_not_tried_again", [] { refused_at_first(dos::ERROR_IS_SOFT_LINK); }, false, 1, 0, false, "old\n"},
        AppendCase{"name_too_long_is_not_tried_again", [] { refused_at_first(dos::ERROR_INVALID_COMPONENT_NAME); }, false, 1, 0, false, "old\n"},
        AppendCase{"busy_is_tried_again", [] { refused_at_first(dos::ERROR_OBJECT_IN_USE); }, true, 2, 1, false, "old\nnew\n"},
        AppendCase{"leased_is_left_to_the_caller_at_once", [] { refused_at_first(dos::ERROR_LOCK_COLLISION); }, false, 1, 0, false, "old\n"}),
    [](const auto& row) { return std::string(row.param.what); });

// A made file has the rights it is given, less the umask, and never more.
TEST_F(OnPlatformDouble, AMadeFileHasTheGivenRightsLessTheUmask) {
    for (auto [given, umask, made] : {std::tuple{0600u, 022u, 0600}, {0666u, 022u, 0644}, {0640u, 077u, 0600}, {04755u, 0u, 0755}}) {
        platform_double::reset();
        platform_double::set_umask(umask);
        vorlix::Appending appending = vorlix::open_for_append("dest", given);
        ASSERT_TRUE(appending.created);
        EXPECT_EQ(platform_double::protection("dest"), made) << std::oct << given << " " << umask;
    }
}

class OpenForAppendPauses : public OnPlatformDouble {};

// A break ends the attempts after the pause it came in, and is answered.
TEST_F(OpenForAppendPauses, ABreakDuringAPauseEndsTheAttempts) {
    existing();
    platform_double::fail_call(Call::OpenByWalk, 0, dos::ERROR_OBJECT_IN_USE);
    platform_double::raise_break_during_delay(2);
    vorlix::Appending appending = vorlix::open_for_append("dest", 0600);
    EXPECT_EQ(appending.file, dos::no_handle);
    EXPECT_TRUE(appending.broken);
    EXPECT_EQ(platform_double::delays().size(), 2u);
    EXPECT_EQ(platform_double::file("dest"), "old\n");
}

class OpenForWrite : public OnPlatformDouble {};

TEST_F(OpenForWrite, CreatesOnlyAFileThatDoesNotExistAndForcesItsName) {
    dos::Place place;
    dos::FileHandle made = vorlix::open_for_write("fresh", 0600, &place);
    ASSERT_NE(made, dos::no_handle);
    dos::Close(made);
    EXPECT_EQ(written("fresh"), "");
    EXPECT_TRUE(platform_double::delays().empty());
    // A crash now keeps the made file.
    platform_double::crash_now(platform_double::drop_all());
    platform_double::start_process();
    EXPECT_EQ(written("fresh"), "");
}

// A refusal costs one pause; a name that is there already is answered at
// once, for the caller to open, and is kept as it is.
TEST_F(OpenForWrite, AFailureIsOneAttemptAndOnePauseUnlessTheNameIsThere) {
    platform_double::put_file("there", "kept\n");
    platform_double::fail_call(Call::OpenByWalk, 2, dos::ERROR_DISK_WRITE_PROTECTED);
    dos::Place place;
    EXPECT_EQ(vorlix::open_for_write("there", 0600, &place), dos::no_handle);
    EXPECT_EQ(dos::IoErr(), dos::ERROR_OBJECT_EXISTS);
    EXPECT_TRUE(platform_double::delays().empty());
    EXPECT_EQ(vorlix::open_for_write("refused", 0600, &place), dos::no_handle);
    EXPECT_EQ(platform_double::calls_made(Call::OpenByWalk), 2);
    EXPECT_EQ(platform_double::delays(), (std::vector<std::int32_t>{25}));
    EXPECT_EQ(written("there"), "kept\n");
    EXPECT_FALSE(platform_double::file("refused").has_value());
}

// A made file whose name cannot be forced is removed again: a crash could take it away.
TEST_F(OpenForWrite, AFileWhoseDirectoryCannotBeForcedIsRemoved) {
    platform_double::fail_call(Call::SyncFile, 1, dos::ERROR_ACTION_NOT_KNOWN);
    dos::Place place;
    EXPECT_EQ(vorlix::open_for_write("fresh", 0600, &place), dos::no_handle);
    EXPECT_FALSE(platform_double::file("fresh").has_value());
    EXPECT_EQ(platform_double::delays().size(), 1u);
}

}  // namespace
