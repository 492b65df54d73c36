// The transfer form over the double: what each transfer leaves in the two
// files; that no failure of any platform call, no break and no crash loses
// or doubles a byte; the waits for locks, the leases, and the names looked
// at again once the locks are held.
#include <algorithm>
#include <functional>
#include <optional>
#include <tuple>

#include "double_fixture.h"
#include "forced_writes.h"
#include "platform/dos.h"
#include "tests/model/on_double.h"
#include "tests/support/texts.h"
#include "transfer/complaints.h"
#include "transfer/removal.h"

namespace {

using platform_double::Call;
using test_support::numbered_lines;
using test_support::run_program;
using Content = std::optional<std::string>;

const std::vector<std::string> transfer = model::transfer_arguments();
constexpr std::int32_t source_rights = 0600;

// Another process that takes no lock appends bytes to the named file, as `echo >>` does.
std::function<void()> append_without_lock(const char* name, std::string bytes) {
    return [name, bytes] {
        dos::FileHandle writer = dos::Open(name, dos::MODE_APPENDONLY);
        dos::WriteOnce(writer, bytes.data(), static_cast<std::int64_t>(bytes.size()));
        dos::Close(writer);
    };
}

std::string long_lines(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += std::string(9000, static_cast<char>('a' + i % 26)) + "\n";
    return text;
}

void put(const std::string& name, const Content& content) {
    if (content) platform_double::put_file(name, *content);
}

bool record_left() {
    for (const std::string& name : platform_double::file_names())
        if (model::is_record_name(name)) return true;
    return false;
}

// ---- What a transfer leaves behind ----

struct Said {
    std::string name;
    transfer::Complaint complaint;
    std::string detail = "";  // the link refused on the way, where it is not the name itself
    std::int32_t reason = 0;  // the cause the line names
};

// The line a complaint writes, as the complaints write it.
std::string line_of(const std::optional<Said>& said) {
    if (!said) return "";
    std::string before = platform_double::standard_error();
    transfer::complain(said->complaint, said->name.c_str(), said->detail.empty() ? nullptr : said->detail.c_str(), said->reason);
    return platform_double::standard_error().substr(before.size());
}

struct OutcomeCase {
    const char* what;
    Content dest;
    Content src;
    Content dest_after;
    Content src_after;
    std::vector<std::string> arguments = transfer;
    std::function<void()> arrange = [] {};
    int pauses = 0;
    // The complaint on standard error: none for a transfer that did what was asked.
    std::optional<Said> says = std::nullopt;
    friend void PrintTo(const OutcomeCase& c, std::ostream* out) { *out << c.what; }
};

class TransferOutcome : public OnPlatformDouble, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(TransferOutcome, LeavesExactlyThis) {
    const OutcomeCase& c = GetParam();
    put("dest", c.dest);
    put("src", c.src);
    if (c.src) platform_double::set_protection("src", source_rights);
    c.arrange();
    EXPECT_EQ(run_program(c.arguments), 0);
    EXPECT_EQ(platform_double::file("dest"), c.dest_after);
    EXPECT_EQ(platform_double::file("src"), c.src_after);
    EXPECT_EQ(platform_double::standard_output(), "");
    const std::string said = platform_double::standard_error();
    EXPECT_EQ(said, line_of(c.says));
    EXPECT_EQ(platform_double::delays().size(), static_cast<std::size_t>(c.pauses));
    EXPECT_FALSE(record_left());
    EXPECT_EQ(platform_double::opens_under_own_lease(), 0);
    if (c.src_after != c.src) {
        // Whatever the transfer changed is on disk.
        if (c.dest_after && c.dest_after != c.dest) { EXPECT_EQ(platform_double::synced_file("dest"), c.dest_after); }
        if (c.src_after) {
            EXPECT_EQ(platform_double::synced_file("src"), c.src_after);
            EXPECT_EQ(platform_double::protection("src"), source_rights);
        }
    }
}

const std::string zero_bytes("a\0b\n\0\nc\0", 8);

constexpr std::uint32_t stranger = 2000;

// A queue elsewhere, and a link to it named src or dest, made by owner.
void link_to_queue(const char* name, std::uint32_t link_owner, std::uint32_t queue_owner) {
    platform_double::put_file("elsewhere/queue", "q1\nq2\n");
    platform_double::set_owner("elsewhere/queue", queue_owner, queue_owner);
    platform_double::put_symlink(name, "elsewhere/queue");
    platform_double::set_link_owner(name, link_owner);
}

// A stranger's directory link in the middle of the source's name, to a directory of owner's.
void directory_link_to(std::uint32_t owner) {
    platform_double::put_directory("elsewhere");
    platform_double::set_owner("elsewhere", owner, owner);
    platform_double::put_file("elsewhere/src", "s\n");
    platform_double::put_symlink("spool", "elsewhere");
    platform_double::set_link_owner("spool", stranger);
}

void second_name_of_dest(std::uint32_t owner, std::int32_t directory_rights) {
    platform_double::put_directory("box");
    platform_double::set_protection("box", directory_rights);
    platform_double::put_file("box/dest", "d\n");
    platform_double::set_owner("box/dest", owner, owner);
    platform_double::link_file("box/dest", "box/second");
}

// A queue elsewhere, holding "s\n", bound onto the name.
void bind_queue_onto(const char* name) {
    platform_double::put_file("elsewhere/queue", "s\n");
    platform_double::bind_file("elsewhere/queue", name);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TransferOutcome,
    ::testing::Values(
        OutcomeCase{"two_lines_and_three", "d1\nd2\n", "s1\ns2\ns3\n", "d1\nd2\ns1\ns2\ns3\n", std::nullopt},
        OutcomeCase{"missing_destination", std::nullopt, "s1\ns2\ns3\n", "s1\ns2\ns3\n", std::nullopt},
        OutcomeCase{"zero_bytes_are_carried_through", "d\n", zero_bytes, "d\n" + zero_bytes.substr(0, 6), zero_bytes.substr(6)},
        OutcomeCase{"empty_source_and_missing_destination", std::nullopt, "", std::nullopt, std::nullopt},
        OutcomeCase{"empty_source_and_empty_destination", "", "", std::nullopt, std::nullopt},
        OutcomeCase{"empty_source_keeps_a_destination_with_content", "d\n", "", "d\n", std::nullopt},
        OutcomeCase{"only_a_line_without_line_feed_stays", std::nullopt, "tail", std::nullopt, "tail", transfer, [] {}, 0,
                    Said{"src", transfer::Complaint::unterminated_line}},
        OutcomeCase{"last_line_without_line_feed_stays", "d\n", "s1\ns2", "d\ns1\n", "s2"},
        OutcomeCase{"exactly_1000_lines", "d\n", numbered_lines(1000), "d\n" + numbered_lines(1000), std::nullopt},
        OutcomeCase{"1500_lines_leave_the_last_500", "d\n", numbered_lines(1500), "d\n" + numbered_lines(1000), numbered_lines(500, "line", 1001)},
        OutcomeCase{"a_rest_longer_than_the_moved_lines", "d\n", numbered_lines(5000), "d\n" + numbered_lines(1000), numbered_lines(4000, "line", 1001)},
        OutcomeCase{"a_line_without_line_feed_behind_1000", "", numbered_lines(1000) + "end", numbered_lines(1000), "end"},
        OutcomeCase{"a_line_longer_than_the_staging_buffer_moves_a_buffer_at_a_time", std::nullopt, std::string(1000 * 4089 + 10, 'x') + "\nz\n",
                    std::string(1000 * 4089, 'x'), std::string(10, 'x') + "\nz\n"},
        OutcomeCase{"such_a_line_without_its_line_feed_stays", "d\n", std::string(1000 * 4089 + 10, 'x'), "d\n", std::string(1000 * 4089 + 10, 'x'),
                    transfer, [] {}, 0, Said{"src", transfer::Complaint::unterminated_line}},
        OutcomeCase{"a_long_line_the_count_ends_inside_moves_whole", std::nullopt, long_lines(400), long_lines(334),
                    long_lines(400).substr(long_lines(334).size())},
        OutcomeCase{"markers_with_more_characters", "d\n", "s\n", "d\ns\n", std::nullopt, {"vorlix", "!x", "dest", "!!", "src"}},
        OutcomeCase{"missing_source_leaves_the_destination", "d\n", std::nullopt, "d\n", std::nullopt, transfer, [] {}, 1},
        OutcomeCase{"directory_as_source", "d\n", std::nullopt, "d\n", std::nullopt, transfer, [] { platform_double::put_directory("src"); }, 1,
                    Said{"src", transfer::Complaint::not_regular}},
        OutcomeCase{"fifo_as_source", "d\n", std::nullopt, "d\n", std::nullopt, transfer, [] { platform_double::put_special("src", dos::FileKind::fifo); },
                    1, Said{"src", transfer::Complaint::not_regular}},
        OutcomeCase{"device_as_destination", std::nullopt, "s\n", std::nullopt, "s\n", transfer,
                    [] { platform_double::put_special("dest", dos::FileKind::device); }, 0, Said{"dest", transfer::Complaint::not_regular}},
        // A symbolic link is followed only when root, the running user or the owner of its target made it.
        OutcomeCase{"strangers_link_as_source", "d\n", "q1\nq2\n", "d\n", "q1\nq2\n", transfer, [] { link_to_queue("src", stranger, 1000); }, 1,
                    Said{"src", transfer::Complaint::foreign_symlink}},
        OutcomeCase{"strangers_link_as_destination", std::nullopt, "s\n", "q1\nq2\n", "s\n", transfer, [] { link_to_queue("dest", stranger, 1000); }, 0,
                    Said{"dest", transfer::Complaint::foreign_symlink}},
        OutcomeCase{"strangers_link_to_their_own_queue", std::nullopt, "s\n", "q1\nq2\ns\n", std::nullopt, transfer,
                    [] { link_to_queue("dest", stranger, stranger); }},
        OutcomeCase{"roots_link", std::nullopt, "s\n", "q1\nq2\ns\n", std::nullopt, transfer, [] { link_to_queue("dest", 0, 1000); }},
        OutcomeCase{"strangers_directory_link_on_the_way",
                    "d\n",
                    std::nullopt,
                    "d\n",
                    std::nullopt,
                    {"vorlix", "!", "dest", "!", "spool/src"},
                    [] { directory_link_to(1000); },
                    1,
                    Said{"spool/src", transfer::Complaint::foreign_symlink, "spool"}},
        OutcomeCase{"strangers_directory_link_to_their_own_directory",
                    "d\n",
                    std::nullopt,
                    "d\ns\n",
                    std::nullopt,
                    {"vorlix", "!", "dest", "!", "spool/src"},
                    [] { directory_link_to(stranger); }},
        // A second name of the destination is taken only where nobody but the runner can have made it.
        OutcomeCase{"destination_with_a_second_name_of_the_runner",
                    std::nullopt,
                    "s\n",
                    std::nullopt,
                    std::nullopt,
                    {"vorlix", "!", "box/dest", "!", "src"},
                    [] { second_name_of_dest(1000, 0755); }},
        OutcomeCase{"strangers_destination_with_a_second_name",
                    std::nullopt,
                    "s\n",
                    std::nullopt,
                    "s\n",
                    {"vorlix", "!", "box/dest", "!", "src"},
                    [] { second_name_of_dest(stranger, 0755); },
                    0,
                    Said{"box/dest", transfer::Complaint::more_links}},
        OutcomeCase{"destination_with_a_second_name_where_others_may_write",
                    std::nullopt,
                    "s\n",
                    std::nullopt,
                    "s\n",
                    {"vorlix", "!", "box/dest", "!", "src"},
                    [] { second_name_of_dest(1000, 01777); },
                    0,
                    Said{"box/dest", transfer::Complaint::more_links}},
        // A file bound onto the name (mount --bind) has a second name that no link count shows.
        OutcomeCase{"source_bound_onto_its_name", "d\n", "s\n", "d\n", "s\n", transfer, [] { bind_queue_onto("src"); }, 0,
                    Said{"src", transfer::Complaint::more_links}},
        OutcomeCase{"destination_bound_onto_its_name", "s\n", "s\n", "s\n", "s\n", transfer, [] { bind_queue_onto("dest"); }, 0,
                    Said{"dest", transfer::Complaint::more_links}},
        OutcomeCase{"same_name_twice", std::nullopt, "s1\ns2\n", std::nullopt, "s1\ns2\n", {"vorlix", "!", "src", "!", "src"}},
        OutcomeCase{"same_file_by_a_hard_link", std::nullopt, "s1\ns2\n", "s1\ns2\n", "s1\ns2\n", transfer,
                    [] { platform_double::link_file("src", "dest"); }},
        OutcomeCase{"no_memory_for_the_transfer_moves_nothing", "d\n", "s\n", "d\n", "s\n", transfer,
                    [] { platform_double::fail_call(Call::TakeMemory, 1, dos::ERROR_NO_FREE_STORE); }, 0, Said{"src", transfer::Complaint::no_memory}},
        OutcomeCase{"a_failed_read_of_the_source_moves_nothing", "d\n", "s\n", "d\n", "s\n", transfer,
                    [] { platform_double::fail_call(Call::ReadAt, 1, dos::ERROR_SEEK_ERROR); }, 0, Said{"src", transfer::Complaint::read_failed}}),
    [](const auto& row) { return std::string(row.param.what); });

class TransferSources : public OnPlatformDouble {};

TEST_F(TransferSources, AFifoOrDeviceIsRefusedByItsStatusWithoutBeingOpened) {
    for (dos::FileKind kind : {dos::FileKind::fifo, dos::FileKind::device, dos::FileKind::socket}) {
        platform_double::reset();
        test_support::start_runtime_afresh();
        platform_double::put_special("src", kind);
        platform_double::put_file("dest", "d\n");
        EXPECT_EQ(run_program(transfer), 0);
        EXPECT_EQ(platform_double::calls_made(Call::OpenByWalk), 0);
        platform_double::reset();
        test_support::start_runtime_afresh();
        platform_double::put_special("dest", kind);
        platform_double::put_file("src", "s\n");
        EXPECT_EQ(run_program(transfer), 0);
        EXPECT_EQ(platform_double::calls_made(Call::OpenByWalk), 0);
        EXPECT_TRUE(platform_double::delays().empty());
        EXPECT_EQ(platform_double::file("src"), "s\n");
    }
}

// Two disks number their inodes each from the same start, and without
// birth times only the device number tells their files apart: a DEST on
// the other disk under SOURCE's inode number is another file, into which
// the lines move, also through a kill at any call and the transfers after it.
TEST_F(TransferSources, FilesOnTwoDisksUnderOneInodeNumberAreTwoFiles) {
    const std::vector<std::string> across = {"vorlix", "!", "disk/dest", "!", "src"};
    const auto lay_out = [] {
        platform_double::reset();
        test_support::start_runtime_afresh();
        platform_double::forget_birth_times();
        platform_double::mount_file_system("disk", 5);
        platform_double::put_file("src", numbered_lines(1200));
        platform_double::put_file("disk/dest", "d\n");
        platform_double::set_protection("src", source_rights);
    };
    lay_out();
    ASSERT_EQ(platform_double::status("src")->inode, platform_double::status("disk/dest")->inode);
    EXPECT_EQ(run_program(across), 0);
    EXPECT_TRUE(platform_double::file("disk/dest") == "d\n" + numbered_lines(1000));
    EXPECT_TRUE(platform_double::file("src") == numbered_lines(200, "line", 1001));
    EXPECT_EQ(platform_double::standard_error(), "");
    const int calls = platform_double::calls_made();
    for (int nth = 1; nth <= calls; ++nth) {
        lay_out();
        platform_double::kill_at_call(nth);
        EXPECT_EQ(run_program(across), platform_double::killed_return_code);
        for (int run = 0; run < 3; ++run) EXPECT_EQ(run_program(across), 0);
        EXPECT_TRUE(platform_double::file("disk/dest").value_or("") + platform_double::file("src").value_or("") == "d\n" + numbered_lines(1200))
            << "killed at call " << nth << ": " << platform_double::standard_error();
        EXPECT_FALSE(record_left()) << nth;
    }
}

// A destination the transfer makes is SOURCE's owner's and group's, with no more rights than the source has.
TEST_F(TransferSources, AMadeDestinationGetsTheSourcesRightsLessTheUmask) {
    for (auto [source, umask, made] : {std::tuple{0600, 022u, 0600}, {0640, 022u, 0640}, {0666, 022u, 0644}, {0666, 077u, 0600}, {02770, 0u, 0770}}) {
        platform_double::reset();
        test_support::start_runtime_afresh();
        platform_double::put_file("src", "s\n");
        platform_double::set_protection("src", source);
        platform_double::set_owner("src", stranger, stranger);
        platform_double::set_umask(umask);
        platform_double::set_user_id(0);
        EXPECT_EQ(run_program(transfer), 0);
        EXPECT_EQ(platform_double::protection("dest"), made) << std::oct << source << " " << umask;
        // Root's run on a user's queue makes DEST as that user's, in SOURCE's group.
        EXPECT_EQ(platform_double::status("dest")->owner, stranger);
        EXPECT_EQ(platform_double::status("dest")->group, stranger);
    }
}

// Root's run on another user's SOURCE takes that user's rights before it
// opens anything; on root's own SOURCE, or run by a user, it keeps its own.
TEST_F(TransferSources, RootsRunOnAUsersSourceTakesTheUsersRightsBeforeItOpensAnything) {
    for (auto [runner, owner, taken] : {std::tuple{0u, stranger, true}, {0u, 0u, false}, {1000u, stranger, false}}) {
        platform_double::reset();
        test_support::start_runtime_afresh();
        platform_double::put_file("src", "s\n");
        platform_double::set_owner("src", owner, owner);
        platform_double::set_user_id(runner);
        std::uint32_t user_at_open = 12345;
        platform_double::before_call(Call::OpenByWalk, 1, [&] { user_at_open = dos::UserId(); });
        EXPECT_EQ(run_program(transfer), 0);
        EXPECT_EQ(platform_double::calls_made(Call::TakeRightsOf), taken ? 1 : 0) << runner << " " << owner;
        EXPECT_EQ(user_at_open, taken ? owner : runner);
    }
}

TEST_F(TransferSources, ASymlinkedSourceKeepsItsLinkAndTheRestIsWhereItLeads) {
    platform_double::put_directory("real");
    platform_double::put_file("real/queue", numbered_lines(1200));
    platform_double::put_symlink("src", "real/queue");
    EXPECT_EQ(run_program(transfer), 0);
    EXPECT_EQ(platform_double::file("real/queue"), numbered_lines(200, "line", 1001));
    EXPECT_EQ(platform_double::file("dest"), numbered_lines(1000));
    EXPECT_EQ(platform_double::file_names(), (std::vector<std::string>{"dest", "real", "real/queue", "src"}));
}

// An emptied source is removed where the walk found it, in the directory
// that holds the file itself: the link stays, and nothing is looked up by
// the name given.
TEST_F(TransferSources, AnEmptiedSymlinkedSourceIsRemovedWhereItLiesAndTheLinkStays) {
    platform_double::put_directory("real");
    platform_double::put_file("real/queue", "q1\nq2\n");
    platform_double::put_symlink("src", "real/queue");
    EXPECT_EQ(run_program(transfer), 0);
    EXPECT_EQ(platform_double::file("dest"), "q1\nq2\n");
    EXPECT_EQ(platform_double::file_names(), (std::vector<std::string>{"dest", "real", "src"}));
    EXPECT_EQ(platform_double::standard_error(), "");
}

// The forced writes of a transfer, as bench/RESULTS.md counts them.
TEST_F(TransferSources, ForcedWritesAreTheFewTheNoLossOrderNeeds) {
    struct Count {
        Content dest;
        std::string src;
        int forced;
    };
    for (const Count& c : {Count{"d\n", numbered_lines(1500), 8}, Count{"d\n", numbered_lines(1000), 9}, Count{std::nullopt, numbered_lines(1500), 9},
                           Count{std::nullopt, numbered_lines(1000), 10}}) {
        platform_double::reset();
        test_support::start_runtime_afresh();
        put("dest", c.dest);
        put("src", c.src);
        EXPECT_EQ(run_program(transfer), 0);
        EXPECT_EQ(platform_double::calls_made(Call::SyncFile), c.forced) << c.src.size() << " " << c.dest.has_value();
    }
}

// ---- Other processes: locks, leases, names moved meanwhile ----

class TransferAmongOthers : public OnPlatformDouble {
  protected:
    void SetUp() override {
        OnPlatformDouble::SetUp();
        platform_double::put_file("dest", "d\n");
        platform_double::put_file("src", "s1\ns2\n");
    }
    static bool moved() { return platform_double::file("dest") == "d\ns1\ns2\n" && !platform_double::file("src"); }
    static bool unchanged() { return platform_double::file("dest") == "d\n" && platform_double::file("src") == "s1\ns2\n" && !record_left(); }
    // The looks at open handles before the rewrite: each file and the
    // directory it was found in as they are opened, and both files again.
    static constexpr int looks_before_the_rewrite = 6;
    // The looks of the rewrite: before the cut is marked, the one the cut follows, and one after it.
    static constexpr int looks_of_the_rewrite = 3;
    // A transfer of a 1200-line source, with no destination, during which a
    // writer without a lock appends the bytes at the rewrite's look-th look.
    // It keeps the source open, so the lease is never granted: under the
    // lease no one could write.
    static void transfer_appending_at_look(int look, const std::string& bytes) {
        platform_double::reset();
        test_support::start_runtime_afresh();
        platform_double::put_file("src", numbered_lines(1200));
        platform_double::open_elsewhere("src", -1);
        platform_double::before_call(Call::ExamineFile, looks_before_the_rewrite + look, append_without_lock("src", bytes));
        EXPECT_EQ(run_program(transfer), 0) << look;
        EXPECT_EQ(platform_double::file("dest"), numbered_lines(1000)) << look;
    }
};

// Each pause the transfer made lies between half the ceiling it had reached
// and the whole of it: 1 ms, doubled while no release is seen, up to the longest.
static void expect_jittered_pauses(std::int64_t longest) {
    std::int64_t ceiling = 1000;
    for (std::int64_t pause : platform_double::sleeps()) {
        EXPECT_LE(pause, ceiling);
        EXPECT_GE(pause, ceiling / 2);
        ceiling = std::min(ceiling * 2, longest);
    }
}

// DEST's lock is waited for in the kernel's queue, with SOURCE not yet
// open, once; so that transfers started together take turns.
TEST_F(TransferAmongOthers, ALockOnTheDestinationIsWaitedForInLineWithTheSourceClosed) {
    for (std::int32_t kind : {dos::FLOCK_LOCK, dos::RECORD_LOCK}) {
        SetUp();
        const std::int64_t released = platform_double::clock_microseconds() + 40000;
        platform_double::hold_lock_until("dest", kind, released, platform_double::LettingGo::keeping_open);
        int source_open_while_waiting = -1;
        platform_double::before_call(Call::WaitForLock, 1, [&] { source_open_while_waiting = platform_double::handles_open_on("src"); });
        EXPECT_EQ(run_program(transfer), 0);
        EXPECT_TRUE(moved()) << kind;
        EXPECT_EQ(source_open_while_waiting, 0);
        EXPECT_EQ(platform_double::lock_waits(), 1);
        EXPECT_EQ(platform_double::busy_lock_tries(), 1);
        EXPECT_EQ(platform_double::sleeps(), std::vector<std::int64_t>{40000});
        EXPECT_EQ(platform_double::calls_made(Call::WatchReleases), 0);
        EXPECT_EQ(platform_double::standard_error(), "");
    }
}

// Where nothing waits in line (a shared file system), a lock another
// holds is tried again after short, jittered pauses, with both files closed
// between the tries, so that the holder can take its lease meanwhile; the
// watch for its release opens neither file (and none is made there).
TEST_F(TransferAmongOthers, ALockHeldElsewhereIsTriedAgainWithBothFilesClosedBetween) {
    for (std::int32_t kind : {dos::FLOCK_LOCK, dos::RECORD_LOCK}) {
        for (const char* name : {"src", "dest"}) {
            SetUp();
            platform_double::share_file_system();
            platform_double::hold_lock_elsewhere(name, kind, 7);
            int open_while_waiting = 0;
            for (int nth = 1; nth <= 7; ++nth)
                platform_double::before_call(Call::AwaitRelease, nth, [&] {
                    open_while_waiting += platform_double::handles_open_on("src") + platform_double::handles_open_on("dest");
                });
            EXPECT_EQ(run_program(transfer), 0);
            // On a shared file system an emptied source stays, empty.
            EXPECT_EQ(platform_double::file("dest"), "d\ns1\ns2\n") << name << " " << kind;
            EXPECT_EQ(platform_double::busy_lock_tries(), 7);
            EXPECT_EQ(open_while_waiting, 0);
            EXPECT_EQ(platform_double::sleeps().size(), 7u);
            expect_jittered_pauses(16000);
            EXPECT_EQ(platform_double::lock_waits(), 0);
            EXPECT_EQ(platform_double::calls_made(Call::WatchReleases), 1);
            EXPECT_EQ(platform_double::watches_open(), 0);
            EXPECT_TRUE(platform_double::delays().empty());
            EXPECT_EQ(platform_double::standard_error(), "");
        }
    }
}

// When the locks were held, and how many watches still watched files then:
// the first look for a record comes once the locks are held.
struct LockedMoment {
    std::int64_t at = 0;
    int watching = -1;
};

void note_the_moment_locked(LockedMoment* locked) {
    platform_double::before_call(Call::OpenIn, 1, [locked] {
        locked->at = platform_double::clock_microseconds();
        locked->watching = platform_double::watches_watching();
    });
}

// The holder lets go by closing the file it wrote, which the watch sees: the
// lock is tried at that moment, whatever the pause. Where the watch cannot
// see the release (an unlock of a file kept open, or another machine's on a
// shared file system, where no watch is made) the next try comes within
// the ceiling of the pauses.
TEST_F(TransferAmongOthers, AWaitEndsWhenTheHolderLetsGo) {
    struct Case {
        platform_double::LettingGo letting_go;
        bool shared;
        std::int64_t latest;  // after the release, in microseconds
    };
    for (const Case& c : {Case{platform_double::LettingGo::by_closing, false, 0}, Case{platform_double::LettingGo::keeping_open, false, 4000},
                          Case{platform_double::LettingGo::by_closing, true, 16000}}) {
        for (const char* name : {"src", "dest"}) {
            SetUp();
            if (c.shared) platform_double::share_file_system();
            const std::int64_t released = platform_double::clock_microseconds() + 40000;
            platform_double::hold_lock_until(name, dos::FLOCK_LOCK, released, c.letting_go);
            LockedMoment locked;
            note_the_moment_locked(&locked);
            EXPECT_EQ(run_program(transfer), 0);
            // On a shared file system an emptied source stays, empty.
            EXPECT_EQ(platform_double::file("dest"), "d\ns1\ns2\n") << name << " " << c.shared;
            EXPECT_GE(locked.at, released);
            EXPECT_LE(locked.at, released + c.latest) << name << " " << c.shared;
            // On a local file system the wait is one, in line: for SOURCE as well, within a moment.
            const bool in_line = !c.shared;
            if (in_line) {
                EXPECT_EQ(platform_double::sleeps(), std::vector<std::int64_t>{40000});
            } else {
                expect_jittered_pauses(c.shared ? 16000 : 4000);
            }
            EXPECT_EQ(platform_double::calls_made(Call::AwaitRelease) > 0, !c.shared && !in_line);
            // The watch lets go of the files once the locks are held, and is closed at the end.
            EXPECT_EQ(locked.watching, 0);
            EXPECT_EQ(platform_double::watches_open(), 0);
        }
    }
}

// A writer that keeps SOURCE locked past the transfer's moment in its line:
// the transfer lets go of both files and waits by the watch, which lets go
// of the files once the locks are held (so that its close at the end waits
// for no grace period of the kernel) and is closed at the end.
TEST_F(TransferAmongOthers, ASourceHeldPastItsMomentInLineIsAwaitedByTheWatch) {
    const std::int64_t released = platform_double::clock_microseconds() + 200000;
    platform_double::hold_lock_until("src", dos::FLOCK_LOCK, released, platform_double::LettingGo::by_closing);
    LockedMoment locked;
    note_the_moment_locked(&locked);
    EXPECT_EQ(run_program(transfer), 0);
    EXPECT_EQ(platform_double::file("dest"), "d\ns1\ns2\n");
    EXPECT_GE(locked.at, released);
    EXPECT_GT(platform_double::calls_made(Call::AwaitRelease), 0);
    EXPECT_EQ(locked.watching, 0);
    EXPECT_EQ(platform_double::watches_open(), 0);
    EXPECT_EQ(platform_double::standard_error(), "");
}

// Transfers started together: the one that moved the last lines removed the
// source while the others waited. They find nothing left, as in an empty
// source, and end at once, without the pause of a name not found.
TEST_F(TransferAmongOthers, ASourceRemovedByTheHolderWhileWaitingEndsTheWaitAtOnce) {
    const std::int64_t released = platform_double::clock_microseconds() + 10000;
    platform_double::hold_lock_until("dest", dos::FLOCK_LOCK, released, platform_double::LettingGo::by_closing);
    platform_double::before_call(Call::WaitForLock, 1, [] { platform_double::remove_file("src"); });
    EXPECT_EQ(run_program(transfer), 0);
    EXPECT_EQ(platform_double::file("dest"), "d\n");
    EXPECT_TRUE(platform_double::delays().empty());
    EXPECT_LE(platform_double::clock_microseconds(), released);
    EXPECT_EQ(platform_double::standard_error(), "");
}

TEST_F(TransferAmongOthers, ALockHeldPastTheDeadlineMovesNothingAndNamesTheFile) {
    for (bool shared : {false, true}) {
        SetUp();
        if (shared) platform_double::share_file_system();
        platform_double::hold_lock_elsewhere("dest", dos::RECORD_LOCK, -1);
        const std::int64_t started = platform_double::clock_microseconds();
        EXPECT_EQ(run_program(transfer), 0);
        EXPECT_TRUE(unchanged());
        const std::int64_t waited = platform_double::clock_microseconds() - started;
        EXPECT_GE(waited, 5000000);
        EXPECT_LE(waited, 5001000);
        // Pauses of at least half the ceiling once it is reached: no more tries than those fit in five seconds.
        EXPECT_LE(platform_double::busy_lock_tries(), shared ? 5000000 / 8000 + 8 : 5000000 / 2000 + 8);
        EXPECT_EQ(platform_double::watches_open(), 0);
        EXPECT_EQ(platform_double::standard_error(),
                  "Vorlix: Datei 'dest'"
                  " ist gesperrt, auch nach fuenf Sekunden: nichts verschoben! Der naechste Lauf versucht es wieder; kommt es oft, das sperrende Programm "
                  "suchen (fuser)."
                  "\n");
    }
}

TEST_F(TransferAmongOthers, ABreakDuringAWaitForALockEndsItAtOnceWithNothingMoved) {
    platform_double::hold_lock_elsewhere("src", dos::FLOCK_LOCK, -1);
    platform_double::raise_break_during_sleep(3);
    EXPECT_EQ(run_program(transfer), 20);
    EXPECT_TRUE(unchanged());
    // A moment in SOURCE's line, then two pauses of the watch.
    EXPECT_EQ(platform_double::sleeps().size(), 3u);
    EXPECT_EQ(platform_double::busy_lock_tries(), 2);
    // The same in DEST's line.
    SetUp();
    platform_double::hold_lock_elsewhere("dest", dos::RECORD_LOCK, -1);
    platform_double::raise_break_during_sleep(1);
    EXPECT_EQ(run_program(transfer), 20);
    EXPECT_TRUE(unchanged());
    EXPECT_EQ(platform_double::sleeps().size(), 1u);
    EXPECT_EQ(platform_double::lock_waits_in_vain(), 1);
    EXPECT_EQ(platform_double::standard_error(), "");
}

TEST_F(TransferAmongOthers, OneKindOfLockRefusedTheOtherServesBothRefusedNothingMoves) {
    platform_double::refuse_lock_kind(dos::FLOCK_LOCK);
    EXPECT_EQ(run_program(transfer), 0);
    EXPECT_TRUE(moved());
    SetUp();
    platform_double::refuse_lock_kind(dos::RECORD_LOCK);
    EXPECT_EQ(run_program(transfer), 0);
    EXPECT_TRUE(moved());
    SetUp();
    platform_double::refuse_lock_kind(dos::FLOCK_LOCK);
    platform_double::refuse_lock_kind(dos::RECORD_LOCK);
    EXPECT_EQ(run_program(transfer), 0);
    EXPECT_TRUE(unchanged());
    EXPECT_NE(platform_double::standard_error().find("nicht sperren"), std::string::npos);
}

TEST_F(TransferAmongOthers, TheLocksAreTakenInTheOrderOfTheFilesAndDroppedAtTheEnd) {
    // The first look for a record comes once the locks are held.
    platform_double::before_call(Call::OpenIn, 1, [] {
        EXPECT_TRUE(platform_double::locked("src"));
        EXPECT_TRUE(platform_double::locked("dest"));
    });
    EXPECT_EQ(run_program(transfer), 0);
    EXPECT_FALSE(platform_double::locked("dest"));
    EXPECT_EQ(platform_double::calls_made(Call::TryLock), 4);
}

// Without the lease, someone else may hold the source open: it is emptied
// in place, never removed.
TEST_F(TransferAmongOthers, WithoutALeaseAnEmptiedSourceStaysEmpty) {
    for (int way = 0; way < 3; ++way) {
        SetUp();
        if (way == 0) platform_double::refuse_leases();
        if (way == 1) platform_double::open_elsewhere("src", -1);
        if (way == 2) platform_double::before_call(Call::HoldsWriteLease, 1, [] { platform_double::break_lease("src"); });
        EXPECT_EQ(run_program(transfer), 0);
        EXPECT_EQ(platform_double::file("dest"), "d\ns1\ns2\n") << way;
        EXPECT_EQ(platform_double::file("src"), "") << way;
        EXPECT_FALSE(platform_double::leased("src"));
        EXPECT_EQ(platform_double::standard_error(), "") << way;
    }
}

// Someone who opens the source for each line has it open for moments only:
// the lease is tried again in short pauses, for a few dozen milliseconds.
TEST_F(TransferAmongOthers, TheLeaseIsTriedForSomeMillisecondsThenGoneWithout) {
    platform_double::open_elsewhere("src", 40);
    EXPECT_EQ(run_program(transfer), 0);
    EXPECT_TRUE(moved());
    EXPECT_EQ(platform_double::calls_made(Call::SetLease), 41 + 1);
    SetUp();
    platform_double::open_elsewhere("src", -1);
    const std::int64_t started = platform_double::clock_microseconds();
    EXPECT_EQ(run_program(transfer), 0);
    EXPECT_EQ(platform_double::file("src"), "");
    EXPECT_LE(platform_double::clock_microseconds() - started, 30000);
}

// SOURCE held longer than a writer's moment (by a transfer of another
// DEST, say) is let go of, with DEST, and waited for by the watch with
// both files closed, so that its holder's lease can be had.
TEST_F(TransferAmongOthers, ASourceHeldLongerThanAMomentIsLetGoOfWithTheDestination) {
    const std::int64_t released = platform_double::clock_microseconds() + 200000;
    platform_double::hold_lock_until("src", dos::FLOCK_LOCK, released, platform_double::LettingGo::by_closing);
    int open_while_watching = 0;
    platform_double::before_call(Call::AwaitRelease, 1,
                                 [&] { open_while_watching = platform_double::handles_open_on("src") + platform_double::handles_open_on("dest"); });
    EXPECT_EQ(run_program(transfer), 0);
    EXPECT_TRUE(moved());
    EXPECT_EQ(platform_double::sleeps().at(0), 50000);
    EXPECT_EQ(platform_double::lock_waits_in_vain(), 1);
    EXPECT_EQ(open_while_watching, 0);
    EXPECT_GE(platform_double::clock_microseconds(), released);
    EXPECT_EQ(platform_double::standard_error(), "");
}

// A writer that waits for SOURCE's lock holds it open until this run is
// done: the lease cannot be had, and is waited for only a moment, in which
// nobody closes the file beside him. Where the run waited in SOURCE's line
// behind a writer's hold, that writer is taken for the waiter without a
// look at the system's locks.
TEST_F(TransferAmongOthers, TheLeaseIsNotWaitedForWhereSomeoneWaitsForALock) {
    for (const bool waited_in_line : {false, true}) {
        SetUp();
        const std::int64_t started = platform_double::clock_microseconds();
        if (waited_in_line) platform_double::hold_lock_until("src", dos::FLOCK_LOCK, started + 300, platform_double::LettingGo::by_closing);
        platform_double::await_lock_elsewhere("src");
        EXPECT_EQ(run_program(transfer), 0);
        EXPECT_EQ(platform_double::file("dest"), "d\ns1\ns2\n") << waited_in_line;
        EXPECT_EQ(platform_double::file("src"), "") << waited_in_line;
        EXPECT_EQ(platform_double::calls_made(Call::SetLease), 1000 / 200 + 1) << waited_in_line;
        EXPECT_EQ(platform_double::calls_made(Call::LockAwaited), waited_in_line ? 0 : 1) << waited_in_line;
        EXPECT_LT(platform_double::clock_microseconds() - started, 2400) << waited_in_line;
    }
}

// Writers who open SOURCE for each line, one or another of them holding it
// open for longer than a moment, as on a loaded machine, keep closing it.
// A transfer that may have the lease waits for it as long as they do:
// without it, what they append while SOURCE is rewritten would be cut off
// (the chase of their arrivals ends on its bound). A waiter for SOURCE's
// lock among them is no reason to go on without it while they write. Past the deadline
// nothing is written, SOURCE is named busy, and the next transfer moves the lines.
TEST_F(TransferAmongOthers, WritersOfALineKeepingTheSourceOpenAreWaitedForUntilTheLease) {
    struct Case {
        const char* what;
        std::int64_t held_for;
        bool waiter;
        bool moved;
    };
    const std::string busy =
        "Vorlix: Datei 'src' ist gesperrt, auch nach fuenf Sekunden: nichts verschoben! Der naechste Lauf versucht es "
        "wieder; kommt es oft, das sperrende Programm suchen (fuser).\n";
    for (const Case& c :
         {Case{"60 ms", 60000, false, true}, Case{"past the deadline", 5500000, false, false}, Case{"60 ms beside a waiter", 60000, true, true}}) {
        SetUp();
        platform_double::put_file("src", numbered_lines(1200));
        const std::int64_t started = platform_double::clock_microseconds();
        platform_double::open_for_lines_until("src", started + c.held_for, 500);
        if (c.waiter) platform_double::await_lock_elsewhere("src");
        std::vector<std::string> written;
        for (int look = 1; look <= 80; ++look)
            platform_double::before_call(Call::ExamineFile, look, [&written, until = started + c.held_for] {
                // Under the lease a writer's open waits until the transfer is done.
                if (platform_double::leased("src") || platform_double::clock_microseconds() >= until) return;
                written.push_back("w" + std::to_string(written.size() + 1) + "\n");
                append_without_lock("src", written.back())();
            });
        EXPECT_EQ(run_program(transfer), 0) << c.what;
        EXPECT_EQ(platform_double::standard_error(), c.moved ? "" : busy) << c.what;
        EXPECT_EQ(platform_double::file("dest"), c.moved ? "d\n" + numbered_lines(1000) : "d\n") << c.what;
        EXPECT_FALSE(record_left()) << c.what;
        // The writers are gone by the next transfer; a waiter alone needs no lease.
        if (!c.moved) { EXPECT_EQ(run_program(transfer), 0) << c.what; }
        std::string all = *platform_double::file("dest") + platform_double::file("src").value_or("");
        EXPECT_EQ(all.substr(0, 2 + numbered_lines(1200).size()), "d\n" + numbered_lines(1200)) << c.what;
        for (const std::string& line : written) {
            std::size_t at = all.find("\n" + line);
            EXPECT_TRUE(at != std::string::npos && all.find("\n" + line, at + 1) == std::string::npos) << c.what << " " << line;
        }
        EXPECT_FALSE(written.empty()) << c.what;
    }
}

// With nothing to move, a file that holds bytes is not leased, so that no
// one who holds it open delays the run; an empty one is, for its removal.
TEST_F(TransferAmongOthers, WithNothingToMoveOnlyAnEmptyFileIsLeased) {
    struct Case {
        const char* source;
        int leases;
    };
    for (const Case& c : {Case{"", 1}, Case{"part", 0}}) {
        SetUp();
        platform_double::put_file("src", c.source);
        platform_double::open_elsewhere("src", -1);
        platform_double::open_elsewhere("dest", -1);
        EXPECT_EQ(run_program(transfer), 0);
        EXPECT_EQ(platform_double::file("dest"), "d\n");
        EXPECT_EQ(platform_double::calls_made(Call::SetLease), c.leases * (25000 / 200 + 1)) << c.source;
    }
}

// A writer whose open found the name just before the removal holds the
// removed file now, which a second lease shows: the file keeps a hidden
// name in SOURCE's directory, and what the writer puts there is drained
// into DEST by the next transfers of SOURCE, once nobody holds it, before
// SOURCE's own lines. A part of a line that no one can finish is named.
struct RacedRemovalCase {
    const char* what;
    int held_for_lease_tries;  // -1: for good
    std::string written;
    std::string dest_after;
    Content removed_after;
    bool named;
};

std::string removed_name() {
    char name[80];
    transfer::format_removed_name("src", name);
    return name;
}

// SOURCE emptied, a writer opening it as it is removed and writing what
// it writes once it gets in, as the lease is let go; or at once (noted in
// wrote), as where its open came before the lease was had.
void race_the_removal(int held_for_lease_tries, const std::string& written, bool* wrote = nullptr) {
    platform_double::before_call(Call::RenameIn, 1, [=] {
        platform_double::open_elsewhere("src", held_for_lease_tries);
        if (wrote == nullptr) return;
        platform_double::write_elsewhere(written);
        *wrote = true;
    });
    if (wrote == nullptr) platform_double::before_call(Call::ReleaseLease, 1, [=] { platform_double::write_elsewhere(written); });
}

TEST_F(TransferAmongOthers, WhatAWriterThatRacedTheRemovalWroteIsDrainedByTheNextTransfers) {
    const std::vector<RacedRemovalCase> cases{
        {"a line, then closed", 1, "late\n", "d\ns1\ns2\nlate\nn1\n", std::nullopt, false},
        {"nothing, then closed", 1, "", "d\ns1\ns2\nn1\n", std::nullopt, false},
        {"a line and a part", 1, "late\npa", "d\ns1\ns2\nlate\nn1\n", std::nullopt, true},
        {"a line, kept open", -1, "late\n", "d\ns1\ns2\nn1\n", "late\n", false},
    };
    for (const RacedRemovalCase& c : cases) {
        SetUp();
        race_the_removal(c.held_for_lease_tries, c.written);
        EXPECT_EQ(run_program(transfer), 0) << c.what;
        EXPECT_EQ(platform_double::file("dest"), "d\ns1\ns2\n") << c.what;
        EXPECT_FALSE(platform_double::file("src")) << c.what;
        EXPECT_EQ(platform_double::file(removed_name()), c.written) << c.what;
        platform_double::forget_failures();
        platform_double::put_file("src", "n1\n");
        for (int run = 0; run < 3; ++run) EXPECT_EQ(run_program(transfer), 0) << c.what;
        EXPECT_EQ(platform_double::file("dest"), c.dest_after) << c.what;
        EXPECT_EQ(platform_double::synced_file("dest"), c.dest_after) << c.what;
        EXPECT_EQ(platform_double::file(removed_name()), c.removed_after) << c.what;
        if (!c.removed_after) { EXPECT_FALSE(record_left()) << c.what; }
        EXPECT_EQ(platform_double::standard_error(),
                  c.named ? "Vorlix: Datei 'src' wurde entfernt, als jemand sie offen hielt: dort Geschriebenes ist vielleicht verloren! Den "
                            "Schreiber die Datei sperren lassen (flock).\n"
                          : "")
            << c.what;
    }
}

// The rescue is the protocol over the removed file: a kill or a power cut
// at any call of the run that removes SOURCE or of the run that drains the
// removed file, and the transfers after it, leave every line in DEST once,
// and a power cut may lose only the raced writer's line, which no one
// forced before it.
TEST_F(TransferAmongOthers, WhatRacedTheRemovalSurvivesAKillOrAPowerCutAtEveryCall) {
    bool late = false;
    bool remade = false;
    // A writer makes SOURCE anew, once, after it was removed.
    auto remake = [&] {
        if (remade || platform_double::file("src")) return;
        platform_double::put_file("src", "n1\n");
        remade = true;
    };
    race_the_removal(1, "late\n", &late);
    EXPECT_EQ(run_program(transfer), 0);
    platform_double::forget_failures();
    remake();
    const int removing = platform_double::calls_made();
    EXPECT_EQ(run_program(transfer), 0);
    const int draining = platform_double::calls_made() - removing;
    for (bool power_cut : {false, true}) {
        for (int in_run = 1; in_run <= 2; ++in_run) {
            for (int nth = 1; nth <= (in_run == 1 ? removing : draining); ++nth) {
                SetUp();
                late = remade = false;
                race_the_removal(1, "late\n", &late);
                if (in_run == 2) {
                    EXPECT_EQ(run_program(transfer), 0);
                    remake();
                }
                const int at = (in_run == 1 ? 0 : platform_double::calls_made()) + nth;
                if (power_cut)
                    platform_double::crash_at_call(at, platform_double::drop_all());
                else
                    platform_double::kill_at_call(at);
                EXPECT_EQ(run_program(transfer), platform_double::killed_return_code);
                for (int run = 0; run < 4; ++run) {
                    remake();
                    EXPECT_EQ(run_program(transfer), 0);
                }
                const std::string dest = platform_double::file("dest").value_or("");
                const std::string after = remade ? "n1\n" : "";
                // The raced line waits while its writer still holds the removed file: it may follow n1.
                const std::string raced = late ? "late\n" : "";
                const bool whole =
                    dest == "d\ns1\ns2\n" + raced + after || dest == "d\ns1\ns2\n" + after + raced || (power_cut && late && dest == "d\ns1\ns2\n" + after);
                EXPECT_TRUE(whole) << (power_cut ? "power cut" : "kill") << " at call " << nth << " of run " << in_run << ": " << dest;
                EXPECT_FALSE(record_left()) << nth << " of run " << in_run;
            }
        }
    }
}

// Thirty queues feed one DEST, and the transfer of each is killed at another
// call (a forced write, a write of the record, a copy, the cut, the append);
// then rounds of transfers over all of them. Their lines begin alike ("q1
// line" and "q12 line"), so that the bytes another queue appended where a
// killed run's lines would have gone begin as that run's do: none of it is
// taken for a part of the killed run's append, and every queue is drained,
// every line once and no record left.
TEST_F(TransferAmongOthers, ThirtyQueuesIntoOneDestinationKilledAtDifferentCallsAreAllDrained) {
    struct Kill {
        Call call;
        int nth;
    };
    std::vector<Kill> kills;
    // Calls that every run makes, whether its record clones the rest or copies it.
    for (int nth = 1; nth <= 4; ++nth) kills.push_back({Call::WriteAt, nth});
    for (int nth = 1; nth <= 7; ++nth) kills.push_back({Call::SyncFile, nth});
    kills.push_back({Call::CopyRange, 1});
    // The marker's random bytes, right before SOURCE's front is written.
    kills.push_back({Call::RandomBytes, 1});
    kills.push_back({Call::SetFileSize, 1});
    kills.push_back({Call::WriteOnce, 1});
    constexpr int queues = 30;
    std::vector<std::string> names;
    std::string lines;
    for (int k = 0; k < queues; ++k) {
        names.push_back(std::string("q").append(std::to_string(k)));
        const std::string queue = numbered_lines(1300, std::string(names.back()).append(" line"));
        platform_double::put_file(names.back(), queue);
        lines += queue;
    }
    for (int k = 0; k < queues; ++k) {
        const Kill& kill = kills[static_cast<std::size_t>(k) % kills.size()];
        platform_double::before_call(kill.call, platform_double::calls_made(kill.call) + kill.nth, [] { platform_double::kill_now(); });
        run_program({"vorlix", "!", "dest", "!", names[static_cast<std::size_t>(k)]});
        platform_double::forget_failures();
    }
    for (int round = 0; round < 4; ++round)
        for (const std::string& name : names) EXPECT_EQ(run_program({"vorlix", "!", "dest", "!", name}), 0);
    EXPECT_EQ(platform_double::standard_error(), "");
    EXPECT_FALSE(record_left());
    // Each queue's lines in DEST once, in their order; together all of them.
    const std::string dest = platform_double::file("dest").value_or("");
    std::vector<std::string> in_dest;
    for (std::size_t at = 2; at < dest.size();) {
        std::size_t end = dest.find('\n', at);
        in_dest.push_back(dest.substr(at, end - at + 1));
        at = end + 1;
    }
    std::vector<std::string> written;
    for (std::size_t at = 0; at < lines.size();) {
        std::size_t end = lines.find('\n', at);
        written.push_back(lines.substr(at, end - at + 1));
        at = end + 1;
    }
    std::sort(in_dest.begin(), in_dest.end());
    std::sort(written.begin(), written.end());
    EXPECT_TRUE(in_dest == written) << in_dest.size() << " lines in DEST of " << written.size();
    for (const std::string& name : names) EXPECT_EQ(platform_double::file(name).value_or(""), "") << name;
}

// Another machine's opens are not seen by a lease: on a shared file system
// nothing is removed, and the cache is dropped once the locks are held.
TEST_F(TransferAmongOthers, OnASharedFileSystemNothingIsRemovedAndTheCacheIsDroppedUnderTheLocks) {
    platform_double::share_file_system();
    platform_double::before_call(Call::DropCachedPages, 1, [] { EXPECT_TRUE(platform_double::locked("src") && platform_double::locked("dest")); });
    EXPECT_EQ(run_program(transfer), 0);
    EXPECT_EQ(platform_double::file("dest"), "d\ns1\ns2\n");
    EXPECT_EQ(platform_double::file("src"), "");
    EXPECT_EQ(platform_double::calls_made(Call::DropCachedPages), 2);
    // A destination this run made stays, empty, beside an empty source.
    platform_double::reset();
    test_support::start_runtime_afresh();
    platform_double::share_file_system();
    platform_double::put_file("src", "");
    EXPECT_EQ(run_program(transfer), 0);
    EXPECT_EQ(platform_double::file("src"), "");
    EXPECT_EQ(platform_double::file("dest"), "");
}

// A destination made by a try that then found a lock busy is still this
// run's own: when the run moves nothing, it goes again.
// On a file system other machines share it stays, empty: a lease there
// cannot see another machine's writer that opened it meanwhile.
TEST_F(TransferAmongOthers, ADestinationMadeBeforeAWaitIsTakenBackWhenNothingMoves) {
    for (bool shared : {false, true}) {
        SetUp();
        if (shared) platform_double::share_file_system();
        platform_double::remove_file("dest");
        platform_double::hold_lock_elsewhere("src", dos::FLOCK_LOCK, -1);
        EXPECT_EQ(run_program(transfer), 0);
        if (shared)
            EXPECT_EQ(platform_double::file("dest"), "");
        else
            EXPECT_FALSE(platform_double::file("dest"));
        EXPECT_EQ(platform_double::file("src"), "s1\ns2\n");
    }
}

// A name another process moved between the first look and the locks names
// another file: the transfer opens again and moves the file the name names now.
TEST_F(TransferAmongOthers, ANameMovedBeforeTheLocksAreHeldIsOpenedAgain) {
    for (const char* name : {"src", "dest"}) {
        SetUp();
        const std::string moved_to = std::string(name) + ".old";
        platform_double::before_call(Call::ExamineByWalk, 3, [name, moved_to] {
            platform_double::link_file(name, moved_to);
            platform_double::remove_file(name);
            platform_double::put_file(name, std::string(name) == "src" ? "new\n" : "D\n");
        });
        EXPECT_EQ(run_program(transfer), 0);
        if (std::string(name) == "src") {
            EXPECT_EQ(platform_double::file("src.old"), "s1\ns2\n");
            EXPECT_EQ(platform_double::file("dest"), "d\nnew\n");
        } else {
            EXPECT_EQ(platform_double::file("dest.old"), "d\n");
            EXPECT_EQ(platform_double::file("dest"), "D\ns1\ns2\n");
        }
        EXPECT_EQ(platform_double::calls_made(Call::TryLock), 8);
    }
}

// Bytes a writer that takes no lock appends while the source is rewritten are kept.
TEST_F(TransferAmongOthers, BytesAppendedDuringTheRewriteAreKept) {
    for (int look = 1; look <= looks_of_the_rewrite; ++look) {
        transfer_appending_at_look(look, "late\n");
        EXPECT_EQ(platform_double::file("src"), numbered_lines(200, "line", 1001) + "late\n") << look;
    }
}

// A writer that takes no lock appends once the cut is marked, at the cut's
// first look, then again while that arrival is copied down in front of the
// marker: the source is looked at again just before it is cut, and both are
// kept.
TEST_F(TransferAmongOthers, BytesAppendedWhileArrivalsAreCopiedDownAreKept) {
    platform_double::put_file("src", numbered_lines(1200));
    // The rest goes to the front of the source by the first copy (into the
    // record it went through the piece buffer); the second copies the arrival down.
    platform_double::before_call(Call::ExamineFile, looks_before_the_rewrite + 2, append_without_lock("src", "one\n"));
    platform_double::before_call(Call::CopyRange, 2, append_without_lock("src", "two\n"));
    EXPECT_EQ(run_program(transfer), 0);
    EXPECT_TRUE(platform_double::file("dest") == "d\n" + numbered_lines(1000));
    EXPECT_EQ(platform_double::file("src"), numbered_lines(200, "line", 1001) + "one\ntwo\n");
}

// A line that a writer without a lock appends while the source is cut is
// copied down in front of the marker; a crash at any later call, whatever it
// keeps, loses neither that line nor the rest, and garbles nothing: the copy
// reaches the disk before the cut does.
TEST_F(TransferAmongOthers, ALineCopiedDownBeforeTheCutSurvivesACrash) {
    const auto arrange = [] {
        platform_double::reset();
        test_support::start_runtime_afresh();
        platform_double::put_file("dest", "d\n");
        platform_double::put_file("src", numbered_lines(1200));
        // At the first look while the source is cut, as in the test below; the writer forces its line.
        platform_double::before_call(Call::ExamineFile, looks_before_the_rewrite + 2, [] {
            dos::FileHandle writer = dos::Open("src", dos::MODE_APPENDONLY);
            dos::WriteOnce(writer, "late\n", 5);
            dos::SyncFile(writer);
            dos::Close(writer);
        });
    };
    arrange();
    ASSERT_EQ(run_program(transfer), 0);
    ASSERT_EQ(platform_double::file("src"), numbered_lines(200, "line", 1001) + "late\n");
    const std::vector<Call> calls = platform_double::call_log();
    // The crashes come after the writer's own calls, which follow that look.
    int examined = 0, from = 0;
    for (std::size_t at = 0; at < calls.size() && from == 0; ++at) {
        if (calls[at] == Call::ExamineFile) ++examined;
        if (examined >= looks_before_the_rewrite + 2 && calls[at] == Call::Close) from = static_cast<int>(at) + 2;
    }
    ASSERT_GT(from, 0);
    for (int nth = from; nth <= static_cast<int>(calls.size()); ++nth) {
        arrange();
        platform_double::crash_at_call(nth, platform_double::keep_all());
        ASSERT_EQ(run_program(transfer), platform_double::killed_return_code);
        for (const platform_double::NamedChooser& choice : platform_double::crash_choices(platform_double::last_crash()->changes, 2)) {
            arrange();
            platform_double::crash_at_call(nth, choice.choose);
            ASSERT_EQ(run_program(transfer), platform_double::killed_return_code);
            EXPECT_EQ(run_program(transfer), 0);
            const std::string where = "crash at call " + std::to_string(nth) + " (" +
                                      platform_double::call_name(calls.at(static_cast<std::size_t>(nth - 1))) + "), " + choice.what;
            // The transfer after the crash finishes it, then moves what is left.
            const std::string all = platform_double::file("dest").value_or("") + platform_double::file("src").value_or("");
            EXPECT_TRUE(all == "d\n" + numbered_lines(1200) + "late\n") << where;
            EXPECT_FALSE(record_left()) << where;
        }
    }
}

// A writer without a lock that opens the source for each line, caught
// between the staging and the lease with a part of a line written: the
// lease is granted only once it has closed the source, so those bytes are
// finished, and they stay whole behind the rest, also without a rest.
TEST_F(TransferAmongOthers, APartOfALineWrittenBeforeTheLeaseStaysWhole) {
    for (int rest : {0, 200}) {
        SetUp();
        platform_double::put_file("src", numbered_lines(1000 + rest));
        platform_double::before_call(Call::SetLease, 1, [] {
            platform_double::open_elsewhere("src", 1);
            platform_double::write_elsewhere("late\nhalf a line");
        });
        EXPECT_EQ(run_program(transfer), 0);
        EXPECT_EQ(platform_double::file("dest"), "d\n" + numbered_lines(1000)) << rest;
        EXPECT_EQ(platform_double::file("src"), numbered_lines(rest, "line", 1001) + "late\nhalf a line") << rest;
        EXPECT_FALSE(record_left());
    }
}

// A writer's append that a look finds only in part (it becomes visible a
// page at a time) is not kept in part: the whole lines before it stay, the
// part of a line is cut off, so that no line is ever split. What arrives
// after the cut stays as it is.
TEST_F(TransferAmongOthers, OnlyWholeLinesOfWhatArrivedAreKept) {
    for (int look = 1; look <= looks_of_the_rewrite; ++look) {
        transfer_appending_at_look(look, "late\nthe first part of a l");
        const std::string kept = look < looks_of_the_rewrite ? "late\n" : "late\nthe first part of a l";
        EXPECT_EQ(platform_double::file("src"), numbered_lines(200, "line", 1001) + kept) << look;
    }
}

// A move of one short line leaves no room in front of its marker: what a
// writer without a lock appends at any look of the rewrite is saved in the
// record, the cut marked anew behind it, and kept.
TEST_F(TransferAmongOthers, ArrivalsBeyondTheRoomInFrontOfTheMarkerAreKept) {
    for (int look = 1; look < looks_of_the_rewrite; ++look) {
        SetUp();
        platform_double::put_file("src", "s\n");
        platform_double::before_call(Call::ExamineFile, looks_before_the_rewrite + look, append_without_lock("src", "a late line\n"));
        EXPECT_EQ(run_program(transfer), 0);
        EXPECT_EQ(platform_double::file("dest"), "d\ns\n") << look;
        EXPECT_EQ(platform_double::file("src"), "a late line\n") << look;
        EXPECT_FALSE(record_left());
    }
}

// A writer without a lock that appends a line before every look never lets
// the chase end on a look that finds nothing new: it ends on its bound, and
// only the line that its last look found is lost; none is doubled.
TEST_F(TransferAmongOthers, AWriterThatNeverPausesLosesOnlyWhatTheLastLookFound) {
    for (const std::string& source : {std::string("s\n"), numbered_lines(1200)}) {
        SetUp();
        platform_double::put_file("src", source);
        std::string written;
        for (int look = looks_before_the_rewrite + 1; look < 200; ++look) {
            const std::string line = numbered_lines(1, "w", look);
            platform_double::before_call(Call::ExamineFile, look, [line, &written] {
                append_without_lock("src", line)();
                written += line;
            });
        }
        EXPECT_EQ(run_program(transfer), 0);
        const std::string kept = platform_double::file("src").value_or("");
        EXPECT_EQ(platform_double::file("dest"), "d\n" + model::moved_bytes(source));
        const std::string rest = source.substr(model::moved_bytes(source).size());
        ASSERT_EQ(kept.compare(0, rest.size(), rest), 0);
        // The source keeps the writer's lines in order, each once, all but at most one.
        const std::string from_writer = kept.substr(rest.size());
        std::string missing;
        std::size_t at = 0, matched = 0;
        for (std::size_t line_end; (line_end = written.find('\n', at)) != std::string::npos; at = line_end + 1) {
            const std::string line = written.substr(at, line_end + 1 - at);
            if (from_writer.compare(matched, line.size(), line) == 0)
                matched += line.size();
            else
                missing += line;
        }
        EXPECT_EQ(matched, from_writer.size()) << source.size();
        EXPECT_LE(std::count(missing.begin(), missing.end(), '\n'), 1) << source.size() << ": " << missing;
        EXPECT_FALSE(record_left());
    }
}

// A source under someone's lease answers its open with "busy": it is tried
// again in the same pauses until the deadline, and is not taken for missing.
TEST_F(TransferAmongOthers, ABusySourceIsTriedAgainUntilTheDeadline) {
    for (int nth = 2; nth <= 4; ++nth) platform_double::fail_call(Call::OpenByWalk, nth, dos::ERROR_LOCK_COLLISION);
    int open_while_waiting = 0;
    for (int nth = 1; nth <= 3; ++nth)
        platform_double::before_call(Call::AwaitRelease, nth,
                                     [&] { open_while_waiting += platform_double::handles_open_on("src") + platform_double::handles_open_on("dest"); });
    EXPECT_EQ(run_program(transfer), 0);
    EXPECT_TRUE(moved());
    EXPECT_EQ(open_while_waiting, 0);
    EXPECT_EQ(platform_double::sleeps().size(), 3u);
    expect_jittered_pauses(4000);
    SetUp();
    // Each try opens DEST, then SOURCE, under the lease for good.
    for (int nth = 2; nth <= 6000; nth += 2) platform_double::fail_call(Call::OpenByWalk, nth, dos::ERROR_LOCK_COLLISION);
    EXPECT_EQ(run_program(transfer), 0);
    EXPECT_TRUE(unchanged());
    EXPECT_TRUE(platform_double::delays().empty());
    EXPECT_EQ(platform_double::standard_error(),
              "Vorlix: Datei 'src'"
              " ist gesperrt, auch nach fuenf Sekunden: nichts verschoben! Der naechste Lauf versucht es wieder; kommt es oft, das sperrende Programm "
              "suchen (fuser)."
              "\n");
}

// Every write of a transfer must fit under the limit before the destination
// is written: the lines, the record with its copy of the rest, and the marker
// written just before the end of the source after the commit.
TEST_F(TransferAmongOthers, AWritePastTheFileSizeLimitMovesNothing) {
    const std::string source = numbered_lines(1300);
    const std::int64_t rest = static_cast<std::int64_t>(numbered_lines(300, "line", 1001).size());
    const auto size = static_cast<std::int64_t>(source.size());
    for (std::int64_t limit : {std::int64_t{4}, 4096 + rest - 1, size - 16, size - 1}) {
        SetUp();
        platform_double::put_file("src", source);
        platform_double::limit_file_size(limit);
        EXPECT_EQ(run_program(transfer), 0) << limit;
        EXPECT_TRUE(platform_double::file("dest") == "d\n" && platform_double::file("src") == source) << limit;
        EXPECT_FALSE(record_left()) << limit;
    }
    // At the limit, every write fits.
    SetUp();
    platform_double::put_file("src", source);
    platform_double::limit_file_size(size);
    EXPECT_EQ(run_program(transfer), 0);
    EXPECT_TRUE(platform_double::file("dest") == "d\n" + numbered_lines(1000));
}

// An append cut short is taken back; where a writer without a lock appended
// behind it, it cannot be, and the record stays: the next transfer must not
// append the lines again behind the part that landed, and holds SOURCE back.
// A write is cut short (by a full disk, a signal) at a block of the file.
TEST_F(TransferAmongOthers, AnAppendCutShortIsTakenBackOrLeftToTheRecord) {
    platform_double::shorten_write_once(1, 3);
    EXPECT_EQ(run_program(transfer), 0);
    EXPECT_TRUE(unchanged());
    SetUp();
    const std::string source = numbered_lines(200);
    platform_double::put_file("src", source);
    platform_double::shorten_write_once(1, 510);
    platform_double::before_call(Call::Seek, 1, append_without_lock("dest", "w\n"));
    EXPECT_EQ(run_program(transfer), 0);
    EXPECT_TRUE(record_left());
    EXPECT_EQ(run_program(transfer), 0);
    EXPECT_EQ(platform_double::file("dest"), "d\n" + source.substr(0, 510) + "w\n");
    EXPECT_EQ(platform_double::file("src"), source);
    EXPECT_TRUE(record_left());
}

// The commit cannot be recorded (its write keeps failing) after DEST was
// forced: the lines may be on disk there, so they are never taken back. The
// record stays, with SOURCE whole, and the next transfer finds them in DEST
// and finishes the move, also where another writer appended behind them.
TEST_F(TransferAmongOthers, AnAppendWhoseCommitCannotBeRecordedLeavesTheRecord) {
    for (bool writer : {false, true}) {
        SetUp();
        // The first WriteAt is the record's plan; the committed phase follows.
        if (writer) platform_double::before_call(Call::WriteAt, 2, append_without_lock("dest", "w\n"));
        for (int nth = 2; nth <= 4; ++nth) platform_double::fail_call(Call::WriteAt, nth, dos::ERROR_ACTION_NOT_KNOWN);
        EXPECT_EQ(run_program(transfer), 0);
        const std::string dest = writer ? "d\ns1\ns2\nw\n" : "d\ns1\ns2\n";
        EXPECT_EQ(platform_double::file("dest"), dest) << writer;
        EXPECT_EQ(platform_double::file("src"), "s1\ns2\n") << writer;
        EXPECT_TRUE(record_left()) << writer;
        platform_double::forget_failures();
        EXPECT_EQ(run_program(transfer), 0);
        EXPECT_EQ(platform_double::file("dest"), dest) << writer;
        EXPECT_EQ(platform_double::file("src").value_or(""), "") << writer;
        EXPECT_FALSE(record_left()) << writer;
    }
}

// A step after the commit that keeps failing (here SOURCE's front, forced at
// each of its tries) sends the run back to its own record, read again as the
// next transfer would read it, once: the move finishes in this run. Where
// that second try fails too, the record is held back and said, and the next
// transfer finishes the move.
TEST_F(TransferAmongOthers, ARewriteThatKeepsFailingIsTriedOnceMoreFromItsRecord) {
    struct Case {
        int failed_forces;
        bool finished_at_once;
    };
    for (Case c : {Case{3, true}, Case{6, false}}) {
        SetUp();
        platform_double::put_file("src", numbered_lines(1001));
        for (int nth = forced_write::front; nth < forced_write::front + c.failed_forces; ++nth)
            platform_double::fail_call(Call::SyncFile, nth, dos::ERROR_ACTION_NOT_KNOWN);
        EXPECT_EQ(run_program(transfer), 0);
        EXPECT_TRUE(platform_double::file("dest") == "d\n" + numbered_lines(1000)) << c.failed_forces;
        EXPECT_EQ(record_left(), !c.finished_at_once) << c.failed_forces;
        if (c.finished_at_once) { EXPECT_EQ(platform_double::file("src"), "line 1001\n"); }
        const std::string said = platform_double::standard_error();
        const Said held_back{"src", transfer::Complaint::held_back_for_next_run, "", dos::ERROR_ACTION_NOT_KNOWN};
        EXPECT_EQ(said, c.finished_at_once ? "" : line_of(held_back)) << c.failed_forces;
        // The next transfer finishes what is left and moves the last line.
        platform_double::forget_failures();
        EXPECT_EQ(run_program(transfer), 0);
        EXPECT_TRUE(platform_double::file("dest") == "d\n" + numbered_lines(1001)) << c.failed_forces;
        EXPECT_EQ(platform_double::file("src").value_or(""), "") << c.failed_forces;
        EXPECT_FALSE(record_left()) << c.failed_forces;
    }
}

// The commit's forced write fails at every try, though its bytes reached
// the disk: a take-back of DEST would leave a committed record that a power
// cut can bring back, and the next run would cut the lines from SOURCE.
TEST_F(TransferAmongOthers, ACommitWhoseForcedWritesFailedButReachedTheDiskLosesNothing) {
    for (int nth = forced_write::commit; nth < forced_write::commit + 3; ++nth)
        platform_double::fail_writeback_at_sync(nth, platform_double::Pages::reached_disk);
    EXPECT_EQ(run_program(transfer), 0);
    platform_double::crash_now(platform_double::drop_all());
    EXPECT_EQ(run_program(transfer), 0);
    EXPECT_EQ(platform_double::file("dest"), "d\ns1\ns2\n");
    EXPECT_EQ(platform_double::file("src").value_or(""), "");
    EXPECT_FALSE(record_left());
}

// The look at the emptied source's name and its removal come together: a
// file renamed onto the name while the directory is forced stays.
TEST_F(TransferAmongOthers, AFileRenamedOntoTheEmptiedSourceWhileTheDirectoryIsForcedStays) {
    const std::string source = numbered_lines(4);
    platform_double::put_file("src", source);
    ASSERT_EQ(run_program(transfer), 0);
    const int last_sync = platform_double::calls_made(Call::SyncFile);
    SetUp();
    platform_double::put_file("src", source);
    platform_double::before_call(Call::SyncFile, last_sync, [] { platform_double::put_file("src", "other\n"); });
    EXPECT_EQ(run_program(transfer), 0);
    EXPECT_EQ(platform_double::file("dest"), "d\n" + source);
    EXPECT_EQ(platform_double::file("src"), "other\n");
}

// A forced write that fails is never tried again as though it had not: Linux
// reports a failed writeback once and may drop its pages. The destination's
// (the fourth forced write, after SOURCE's, the record's and its directory's) failing
// once undoes the move, though the next one would succeed; where a writer
// appended behind the lines they cannot be taken back, and the record holds
// the source back until the next transfer, which moves nothing twice.
TEST_F(TransferAmongOthers, ADestinationWhoseForcedWriteFailedIsNeverCommitted) {
    for (bool writer : {false, true}) {
        SetUp();
        if (writer) platform_double::before_call(Call::SyncFile, forced_write::destination, append_without_lock("dest", "w\n"));
        platform_double::fail_call(Call::SyncFile, forced_write::destination, dos::ERROR_ACTION_NOT_KNOWN);
        EXPECT_EQ(run_program(transfer), 0);
        EXPECT_EQ(platform_double::file("src"), "s1\ns2\n") << writer;
        EXPECT_EQ(platform_double::calls_made(Call::WriteAt), 1) << "only the plan is written: " << writer;
        if (writer) {
            EXPECT_EQ(platform_double::file("dest"), "d\ns1\ns2\nw\n");
            EXPECT_TRUE(record_left());
            EXPECT_NE(platform_double::standard_error().find("der naechste Lauf"), std::string::npos);
            platform_double::forget_failures();
            EXPECT_EQ(run_program(transfer), 0);
            EXPECT_EQ(platform_double::file("dest"), "d\ns1\ns2\nw\n");
            EXPECT_EQ(platform_double::file("src").value_or(""), "");
        } else {
            EXPECT_TRUE(unchanged());
            EXPECT_EQ(platform_double::synced_file("dest"), "d\n");
            EXPECT_NE(platform_double::standard_error().find("Schreibfehler (Ursache unbekannt): nichts verschoben"), std::string::npos);
        }
        EXPECT_FALSE(record_left()) << writer;
    }
}

// The take-back's own forced write fails as well: the destination may hold
// the lines on disk or not, so the record stays and holds the source back;
// the next transfer, after a power cut or without one, moves them once.
TEST_F(TransferAmongOthers, ATakeBackWhoseForcedWriteFailedLeavesItToTheRecord) {
    for (bool power_cut : {false, true}) {
        SetUp();
        platform_double::fail_call(Call::SyncFile, forced_write::destination, dos::ERROR_ACTION_NOT_KNOWN);
        platform_double::fail_call(Call::SyncFile, forced_write::commit, dos::ERROR_ACTION_NOT_KNOWN);
        EXPECT_EQ(run_program(transfer), 0);
        EXPECT_EQ(platform_double::file("src"), "s1\ns2\n") << power_cut;
        EXPECT_TRUE(record_left()) << power_cut;
        EXPECT_NE(platform_double::standard_error().find("der naechste Lauf"), std::string::npos);
        platform_double::forget_failures();
        if (power_cut) platform_double::crash_now(platform_double::drop_all());
        EXPECT_EQ(run_program(transfer), 0);
        EXPECT_TRUE(moved()) << power_cut << ": " << platform_double::file("dest").value_or("(none)");
        EXPECT_FALSE(record_left()) << power_cut;
    }
}

// After the commit each forced write that fails once is tried again with its
// writes made again: the call after the failed one is never a bare second
// force. Whatever fails, the move is finished and on disk.
TEST_F(TransferAmongOthers, AForcedWriteAfterTheCommitIsTriedAgainOnlyWithItsWrites) {
    for (const std::string& source : {numbered_lines(1200), std::string("s\n")}) {
        SetUp();
        platform_double::put_file("src", source);
        ASSERT_EQ(run_program(transfer), 0);
        const int forced = platform_double::calls_made(Call::SyncFile);
        for (int nth = forced_write::commit; nth <= forced; ++nth) {
            SetUp();
            platform_double::put_file("src", source);
            platform_double::fail_call(Call::SyncFile, nth, dos::ERROR_ACTION_NOT_KNOWN);
            EXPECT_EQ(run_program(transfer), 0);
            const std::vector<Call> calls = platform_double::call_log();
            int syncs = 0;
            for (std::size_t at = 0; at + 1 < calls.size(); ++at)
                if (calls[at] == Call::SyncFile && ++syncs == nth) { EXPECT_NE(calls[at + 1], Call::SyncFile) << "forced write " << nth; }
            EXPECT_EQ(platform_double::file("dest"), "d\n" + model::moved_bytes(source)) << nth;
            EXPECT_EQ(platform_double::synced_file("src").value_or(""), source.substr(model::moved_bytes(source).size())) << nth;
            EXPECT_FALSE(record_left()) << nth;
        }
    }
}

// ---- The destination's ten attempts ----

struct AttemptCase {
    const char* what;
    std::function<void()> arrange;
    int pauses;
    Content dest_after;
    std::optional<Said> says = std::nullopt;
    friend void PrintTo(const AttemptCase& c, std::ostream* out) { *out << c.what; }
};

class TransferDestinationAttempts : public OnPlatformDouble, public ::testing::WithParamInterface<AttemptCase> {};

TEST_P(TransferDestinationAttempts, TriesTenTimesHalfASecondApart) {
    platform_double::put_file("src", "s\n");
    GetParam().arrange();
    EXPECT_EQ(run_program(transfer), 0);
    EXPECT_EQ(platform_double::delays(), std::vector<std::int32_t>(static_cast<std::size_t>(GetParam().pauses), 25));
    EXPECT_EQ(platform_double::file("dest"), GetParam().dest_after);
    const bool nothing_moved = GetParam().dest_after == std::nullopt || GetParam().dest_after == "d\n";
    EXPECT_EQ(platform_double::file("src"), nothing_moved ? Content("s\n") : std::nullopt);
    const std::string said = platform_double::standard_error();
    EXPECT_EQ(said, line_of(GetParam().says));
}

// The destination's attempts come first, with the source not yet open; then the source's open.
INSTANTIATE_TEST_SUITE_P(
    Table, TransferDestinationAttempts,
    ::testing::Values(AttemptCase{"refused_every_time",
                                  [] {
                                      platform_double::put_file("dest", "d\n");
                                      platform_double::before_call(Call::OpenByWalk, 1,
                                                                   [] { platform_double::fail_call(Call::OpenByWalk, 0, dos::ERROR_OBJECT_IN_USE); });
                                  },
                                  10, "d\n", Said{"dest", transfer::Complaint::busy}},
                      // Under another transfer's lease: waited for within the deadline, without the pauses.
                      AttemptCase{"leased_until_the_deadline",
                                  [] {
                                      platform_double::put_file("dest", "d\n");
                                      platform_double::before_call(Call::OpenByWalk, 1,
                                                                   [] { platform_double::fail_call(Call::OpenByWalk, 0, dos::ERROR_LOCK_COLLISION); });
                                  },
                                  0, "d\n", Said{"dest", transfer::Complaint::busy}},
                      AttemptCase{"leased_three_times_then_taken",
                                  [] {
                                      platform_double::put_file("dest", "d\n");
                                      for (int nth = 1; nth <= 3; ++nth) platform_double::fail_call(Call::OpenByWalk, nth, dos::ERROR_LOCK_COLLISION);
                                  },
                                  0, "d\ns\n"},
                      AttemptCase{"no_recorded_reason_ends_after_one_pause",
                                  [] {
                                      platform_double::put_file("dest", "d\n");
                                      platform_double::fail_call(Call::OpenByWalk, 1, 0);
                                  },
                                  1, "d\n", Said{"dest", transfer::Complaint::refused}},
                      AttemptCase{"code_512_is_taken_as_no_reason",
                                  [] {
                                      platform_double::put_file("dest", "d\n");
                                      platform_double::fail_call(Call::OpenByWalk, 1, 512);
                                  },
                                  1, "d\n", Said{"dest", transfer::Complaint::refused}},
                      AttemptCase{"code_461_is_taken_as_missing", [] { platform_double::fail_call(Call::OpenByWalk, 1, 461); }, 0, "s\n"},
                      AttemptCase{"refused_three_times_then_taken",
                                  [] {
                                      platform_double::put_file("dest", "d\n");
                                      for (int nth = 1; nth <= 3; ++nth) platform_double::fail_call(Call::OpenByWalk, nth, 202);
                                  },
                                  3, "d\ns\n"},
                      AttemptCase{"no_such_device_is_not_tried_again",
                                  [] {
                                      platform_double::put_file("dest", "d\n");
                                      platform_double::fail_call(Call::OpenByWalk, 1, dos::ERROR_DEVICE_NOT_MOUNTED);
                                  },
                                  0, "d\n", Said{"dest", transfer::Complaint::refused}},
                      AttemptCase{"creation_refused_every_time",
                                  [] {
                                      platform_double::before_call(Call::OpenByWalk, 1,
                                                                   [] { platform_double::fail_call(Call::OpenByWalk, 0, dos::ERROR_OBJECT_NOT_FOUND); });
                                  },
                                  10, std::nullopt, Said{"dest", transfer::Complaint::refused, "", dos::ERROR_OBJECT_NOT_FOUND}}),
    [](const auto& row) { return std::string(row.param.what); });

TEST_F(TransferDestinationAttempts, ABreakEndsTheAttemptsAfterItsPause) {
    platform_double::put_file("src", "s\n");
    platform_double::put_file("dest", "d\n");
    platform_double::before_call(Call::OpenByWalk, 1, [] { platform_double::fail_call(Call::OpenByWalk, 0, dos::ERROR_OBJECT_IN_USE); });
    platform_double::raise_break_during_delay(2);
    EXPECT_EQ(run_program(transfer), 20);
    EXPECT_EQ(platform_double::delays().size(), 2u);
    EXPECT_EQ(platform_double::file("src"), "s\n");
}

// ---- Sweeps: every call failing in turn, a break at every look, a crash at every call ----

struct Scenario {
    const char* what;
    Content dest;
    std::string src;
    bool linked = false;
    bool destination_write_only = false;  // mode 0622 to the user who runs the transfer
};

const Scenario few_lines{"few_lines", "d1\nd2\n", "s1\ns2\ns3\n"};
const Scenario with_a_rest{"with_a_rest", "d1\nd2\n", numbered_lines(1300) + "no line feed"};
const Scenario missing_destination{"missing_destination", std::nullopt, "s1\ns2\ns3\n"};
const Scenario write_only_destination{"write_only_destination", "d1\nd2\n", "s1\ns2\ns3\n", false, true};
const Scenario linked_source{"linked_source", "d1\nd2\n", numbered_lines(1300), true};

void arrange(const Scenario& scenario) {
    put("dest", scenario.dest);
    if (scenario.linked) {
        put("spool/src", scenario.src);
        platform_double::put_symlink("src", "spool/src");
    } else {
        put("src", scenario.src);
    }
    platform_double::set_protection("src", source_rights);
    if (scenario.destination_write_only) platform_double::make_write_only("dest");
}

class TransferSweep : public OnPlatformDouble, public ::testing::WithParamInterface<Scenario> {
  protected:
    model::TransferFiles before;
    void fresh() {
        platform_double::reset();
        test_support::start_runtime_afresh();
        arrange(GetParam());
        before = model::transfer_files_on_double(false);
    }
    // The calls of a run with nothing going wrong.
    int calls_of_a_clean_run() {
        fresh();
        EXPECT_EQ(run_program(transfer), 0);
        EXPECT_EQ(model::transfer_loss(before, model::transfer_files_on_double(false)), "");
        return platform_double::calls_made();
    }
    // What a crash at the nth call may keep or lose, as a crash that keeps it all finds it.
    std::vector<platform_double::NamedChooser> choices_at_call(int nth) {
        fresh();
        platform_double::crash_at_call(nth, platform_double::keep_all());
        EXPECT_EQ(run_program(transfer), platform_double::killed_return_code);
        return platform_double::crash_choices(platform_double::last_crash()->changes, 3);
    }
    static std::string crash_at(int nth) {
        return "crash at call " + std::to_string(nth) + " (" +
               platform_double::call_name(platform_double::call_log().at(static_cast<std::size_t>(nth - 1))) + ")";
    }
    // After a crash and a transfer the first lines are moved: the crashed run
    // was finished, or undone and done again.
    ::testing::AssertionResult moved_by_the_next_transfer() const {
        const std::string first = before.destination.value_or("") + model::moved_bytes(*before.source);
        const Content dest = platform_double::file("dest");
        if (dest && dest->compare(0, first.size(), first) == 0) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the destination lacks the first moved lines: " << (dest ? dest->size() : 0) << " bytes";
    }
    // A destination that cannot be read does not show whether the lines
    // landed before the crash: they go again, at least once, and the
    // transfer says that they may stand twice. Only there, each time it says
    // so, one more copy of the moved bytes behind the old ones and the first
    // copy is taken for that duplicate.
    static void drop_announced_duplicates(const model::TransferFiles& before, std::string* dest) {
        if (!GetParam().destination_write_only) return;
        const std::string old = before.destination.value_or(""), moved = model::moved_bytes(before.source.value_or(""));
        const std::string said = platform_double::standard_error();
        for (std::size_t at = said.find("vielleicht doppelt"); at != std::string::npos; at = said.find("vielleicht doppelt", at + 1)) {
            std::size_t twice = dest->find(moved, old.size() + moved.size());
            if (dest->compare(0, old.size() + moved.size(), old + moved) != 0 || twice == std::string::npos) return;
            dest->erase(twice, moved.size());
        }
    }
    // The next transfer finishes or undoes whatever the run before it left.
    ::testing::AssertionResult settled_by_the_next_transfer() {
        int code = run_program(transfer);
        model::TransferFiles after = model::transfer_files_on_double(false);
        if (after.destination) drop_announced_duplicates(before, &*after.destination);
        std::string loss = model::transfer_loss(before, after);
        if (code != 0 || !loss.empty())
            return ::testing::AssertionFailure() << "next transfer: code " << code << ", " << loss << "; said: " << platform_double::standard_error();
        if (record_left()) return ::testing::AssertionFailure() << "a record is left after the next transfer";
        return ::testing::AssertionSuccess();
    }
};

TEST_P(TransferSweep, AFailureOfAnyCallLosesNothing) {
    const int calls = calls_of_a_clean_run();
    ASSERT_GT(calls, 30);
    for (int nth = 1; nth <= calls; ++nth) {
        for (std::int32_t code : {dos::ERROR_ACTION_NOT_KNOWN, dos::ERROR_OBJECT_NOT_FOUND, dos::ERROR_OBJECT_IN_USE}) {
            fresh();
            platform_double::fail_any_call(nth, code);
            EXPECT_EQ(run_program(transfer), 0) << "call " << nth << " code " << code;
            EXPECT_EQ(platform_double::standard_output(), "");
            // A step past the commit that fails is tried again, so one failure settles: no record is left.
            EXPECT_EQ(model::transfer_loss(before, model::transfer_files_on_double(false)), "") << "call " << nth << " code " << code;
            EXPECT_EQ(platform_double::opens_under_own_lease(), 0) << "call " << nth;
            EXPECT_TRUE(settled_by_the_next_transfer()) << "call " << nth << " code " << code;
        }
    }
}

TEST_P(TransferSweep, ABreakAtAnyLookIsAllOrNothingWithCode20) {
    calls_of_a_clean_run();
    const int polls = platform_double::break_polls();
    ASSERT_GT(polls, 0);
    for (int nth = 1; nth <= polls; ++nth) {
        fresh();
        platform_double::raise_break_at_poll(nth);
        EXPECT_EQ(run_program(transfer), 20) << "poll " << nth;
        EXPECT_EQ(model::transfer_loss(before, model::transfer_files_on_double(false)), "") << "poll " << nth;
        EXPECT_FALSE(record_left()) << "poll " << nth;
    }
}

// A crash before any call, each change not forced yet kept, lost or torn as
// every choice of the crash model has it, then the next transfer.
TEST_P(TransferSweep, ACrashAtAnyCallIsFinishedOrUndoneByTheNextTransfer) {
    const int calls = calls_of_a_clean_run();
    int crashes = 0;
    for (int nth = 1; nth <= calls; ++nth) {
        for (const platform_double::NamedChooser& choice : choices_at_call(nth)) {
            fresh();
            platform_double::crash_at_call(nth, choice.choose);
            EXPECT_EQ(run_program(transfer), platform_double::killed_return_code) << "call " << nth;
            EXPECT_TRUE(settled_by_the_next_transfer()) << crash_at(nth) << ", " << choice.what;
            EXPECT_TRUE(moved_by_the_next_transfer()) << crash_at(nth) << ", " << choice.what;
            ++crashes;
        }
    }
    EXPECT_GT(crashes, 3 * calls);
}

// A second crash while the next transfer finishes or undoes the first: the
// transfer after it finishes or undoes both.
TEST_P(TransferSweep, ACrashDuringTheRecoveryIsFinishedOrUndoneByTheTransferAfterIt) {
    const int calls = calls_of_a_clean_run();
    const std::vector<platform_double::NamedChooser> choices{
        {"all kept", platform_double::keep_all()}, {"all dropped", platform_double::drop_all()}, {"random choice 1", platform_double::random_choice(1)}};
    // The first crash's mixed choices are the sweep above's; here it keeps or loses all.
    const std::vector<platform_double::NamedChooser> first_choices(choices.begin(), choices.begin() + 2);
    for (int nth = 1; nth <= calls; ++nth) {
        for (const platform_double::NamedChooser& first : first_choices) {
            fresh();
            platform_double::crash_at_call(nth, first.choose);
            ASSERT_EQ(run_program(transfer), platform_double::killed_return_code);
            ASSERT_EQ(run_program(transfer), 0);
            const int recovering_calls = platform_double::calls_made() - nth;
            for (int later = 1; later <= recovering_calls; ++later) {
                for (const platform_double::NamedChooser& second : choices) {
                    fresh();
                    platform_double::crash_at_call(nth, first.choose);
                    ASSERT_EQ(run_program(transfer), platform_double::killed_return_code);
                    platform_double::crash_at_call(nth + later, second.choose);
                    ASSERT_EQ(run_program(transfer), platform_double::killed_return_code);
                    EXPECT_TRUE(settled_by_the_next_transfer())
                        << crash_at(nth) << ", " << first.what << "; then " << crash_at(nth + later) << ", " << second.what;
                }
            }
        }
    }
}

class WriterSweep : public TransferSweep {};

// Another process that appends a line under the locks, before any call of
// a transfer that may be killed at that call or any later one: after the
// next transfer its line is behind the source's lines, once, in the
// destination or in the source.
TEST_P(WriterSweep, AWriterUnderTheLocksLosesNothingAcrossACrash) {
    const int calls = calls_of_a_clean_run();
    const std::string line = "written meanwhile\n";
    for (int at = 1; at <= calls; ++at) {
        for (int crash = at; crash <= calls + 1; ++crash) {
            for (bool keep : {true, false}) {
                if (crash > calls && !keep) continue;
                fresh();
                bool appended = false;
                platform_double::before_any_call(at, [&] {
                    platform_double::append_under_lock("src", line);
                    appended = true;
                });
                // Past the last call there is no crash: the writer meets a transfer that runs to its end.
                if (crash <= calls) platform_double::crash_at_call(crash, keep ? platform_double::keep_all() : platform_double::drop_all());
                const int code = run_program(transfer);
                EXPECT_EQ(code, platform_double::killed() ? platform_double::killed_return_code : 0);
                EXPECT_EQ(run_program(transfer), 0);
                const std::string where = "line written before call " + std::to_string(at) + ", " +
                                          (crash <= calls ? crash_at(crash) + (keep ? ", all kept" : ", all dropped") : "no crash");
                EXPECT_EQ(platform_double::appends_waiting(), 0) << where;
                const std::string all = before.destination.value_or("") + *before.source + (appended ? line : "");
                const std::string dest = platform_double::file("dest").value_or("");
                EXPECT_EQ(dest + platform_double::file("src").value_or(""), all) << where;
                EXPECT_TRUE(moved_by_the_next_transfer()) << where;
                EXPECT_FALSE(record_left()) << where;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, TransferSweep, ::testing::Values(few_lines, with_a_rest, missing_destination, linked_source, write_only_destination),
                         [](const auto& row) { return std::string(row.param.what); });

// Another process that appends a line to the destination under the locks,
// before any call of a transfer that may be killed at that call or any
// later one: after the next transfer its line is in the destination whole
// and once, and the moved lines are there once.
TEST_P(TransferSweep, ADestinationWriterUnderTheLocksLosesNothingAcrossACrash) {
    const int calls = calls_of_a_clean_run();
    const std::string line = "appended to dest\n";
    for (int at = 1; at <= calls; ++at) {
        for (int crash = at; crash <= calls + 1; ++crash) {
            for (int choice = 0; choice < 3; ++choice) {
                if (crash > calls && choice > 0) continue;
                fresh();
                bool appended = false;
                platform_double::before_any_call(at, [&] {
                    platform_double::append_under_lock("dest", line);
                    appended = true;
                });
                const platform_double::Chooser chooser = choice == 0   ? platform_double::keep_all()
                                                         : choice == 1 ? platform_double::drop_all()
                                                                       : platform_double::random_choice(5);
                if (crash <= calls) platform_double::crash_at_call(crash, chooser);
                run_program(transfer);
                // A writer that makes a missing destination shortens the run: its crash does not come later.
                const bool crashed = platform_double::killed();
                platform_double::crash_at_call(0, chooser);
                const std::string where = "line written before call " + std::to_string(at) + ", " +
                                          (crashed ? crash_at(crash) + " choice " + std::to_string(choice) : "no crash");
                EXPECT_EQ(run_program(transfer), 0) << where;
                EXPECT_EQ(platform_double::appends_waiting(), 0) << where;
                std::string dest = platform_double::file("dest").value_or("");
                const std::string src = platform_double::file("src").value_or("");
                const std::string old = before.destination.value_or("");
                // The writer's line, whole and once, wherever it landed; without it the rest is as with no writer.
                std::size_t found = appended ? dest.find(line, old.size()) : std::string::npos;
                // A destination that the transfer made is lost, writer's line and all, by a crash that
                // drops its creation before the transfer forced it: the writer's loss, not the transfer's.
                const bool creation_may_be_lost = !before.destination && crashed && choice > 0;
                if (appended) {
                    if (!creation_may_be_lost) { EXPECT_NE(found, std::string::npos) << where << ": " << dest; }
                    if (found != std::string::npos) dest.erase(found, line.size());
                    EXPECT_EQ(dest.find(line), std::string::npos) << where;
                }
                drop_announced_duplicates(before, &dest);
                EXPECT_EQ(dest + src, old + *before.source) << where;
                EXPECT_FALSE(record_left()) << where;
            }
        }
    }
}

// A writer's line under the locks after a crash, a crash of the next
// transfer at any call while it finishes the first, keeping or losing what
// the crash model chooses, and another line: the
// transfer after both keeps both lines, once each, behind the source's.
TEST_P(WriterSweep, LinesWrittenBetweenTwoCrashesAreKept) {
    const int calls = calls_of_a_clean_run();
    const std::string first_line = "written after the first crash\n", second_line = "written after the second\n";
    for (int nth = 1; nth <= calls; ++nth) {
        fresh();
        platform_double::crash_at_call(nth, platform_double::keep_all());
        ASSERT_EQ(run_program(transfer), platform_double::killed_return_code);
        platform_double::append_under_lock("src", first_line);
        ASSERT_EQ(run_program(transfer), 0);
        const int recovering_calls = platform_double::calls_made() - nth;
        for (int later = 1; later <= recovering_calls; ++later) {
            fresh();
            platform_double::crash_at_call(nth, platform_double::keep_all());
            ASSERT_EQ(run_program(transfer), platform_double::killed_return_code);
            platform_double::append_under_lock("src", first_line);
            platform_double::crash_at_call(nth + later, platform_double::keep_all());
            ASSERT_EQ(run_program(transfer), platform_double::killed_return_code);
            for (const platform_double::NamedChooser& second : platform_double::crash_choices(platform_double::last_crash()->changes, 1)) {
                fresh();
                platform_double::crash_at_call(nth, platform_double::keep_all());
                ASSERT_EQ(run_program(transfer), platform_double::killed_return_code);
                platform_double::append_under_lock("src", first_line);
                platform_double::crash_at_call(nth + later, second.choose);
                ASSERT_EQ(run_program(transfer), platform_double::killed_return_code);
                platform_double::append_under_lock("src", second_line);
                const std::string where = crash_at(nth) + ", then " + crash_at(nth + later) + ", " + second.what;
                EXPECT_EQ(run_program(transfer), 0) << where;
                const std::string all = before.destination.value_or("") + *before.source + first_line + second_line;
                EXPECT_EQ(platform_double::file("dest").value_or("") + platform_double::file("src").value_or(""), all) << where;
                EXPECT_FALSE(record_left()) << where;
            }
        }
    }
}

// A crash at any call, keeping or losing what was not forced, then a writer
// that locks appends a last line without its line feed (it may be writing
// the rest): the next transfer, finishing the first, keeps that line as it
// is, behind the source's lines.
TEST_P(WriterSweep, AnUnterminatedLineWrittenAfterACrashStays) {
    const int calls = calls_of_a_clean_run();
    const std::string half = "half a line";
    for (int nth = 1; nth <= calls; ++nth) {
        for (bool keep : {true, false}) {
            fresh();
            platform_double::crash_at_call(nth, keep ? platform_double::keep_all() : platform_double::drop_all());
            ASSERT_EQ(run_program(transfer), platform_double::killed_return_code);
            platform_double::append_under_lock("src", half);
            EXPECT_EQ(run_program(transfer), 0);
            const std::string where = crash_at(nth) + (keep ? ", all kept" : ", all dropped");
            const std::string src = platform_double::file("src").value_or("");
            EXPECT_EQ(platform_double::file("dest").value_or("") + src, before.destination.value_or("") + *before.source + half) << where;
            EXPECT_FALSE(record_left()) << where;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, WriterSweep, ::testing::Values(few_lines, with_a_rest, missing_destination, linked_source),
                         [](const auto& row) { return std::string(row.param.what); });

}  // namespace
