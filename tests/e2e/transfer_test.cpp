// The transfer form of the built binary on real files: what is left in the
// directory afterwards, byte for byte.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <functional>
#include <map>
#include <thread>

#include "tests/e2e/run_vorlix.h"
#include "tests/support/texts.h"

namespace {

using end_to_end::run_vorlix;
using end_to_end::ScratchDirectory;
using test_support::numbered_lines;
using Files = std::map<std::string, std::string>;

const std::vector<std::string> transfer{"!", "dest", "!", "src"};
const std::string directory_mark = "<directory>";
const std::string link_mark = "<link>";

// Every entry of the directory and the directories in it with its bytes, so
// that a file left behind shows.
Files contents(const ScratchDirectory& directory) {
    Files files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(directory.path())) {
        std::string name = entry.path().lexically_relative(directory.path()).string();
        files[name] = entry.is_symlink() ? link_mark : entry.is_directory() ? directory_mark : directory.read(name);
    }
    return files;
}

void put_all(const ScratchDirectory& directory, const Files& files) {
    for (const auto& [name, bytes] : files) {
        if (bytes == directory_mark)
            std::filesystem::create_directory(directory.path() / name);
        else
            directory.put(name, bytes);
    }
}

std::string long_lines(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += std::string(5000, static_cast<char>('a' + i % 26)) + "\n";
    return text;
}

struct TransferCase {
    const char* what;
    Files before;
    Files after;
    std::vector<std::string> arguments = transfer;
    std::function<void(const ScratchDirectory&)> arrange = [](const ScratchDirectory&) {};
    // Standard error afterwards: nothing for a transfer that did what was asked.
    std::string says = "";
    friend void PrintTo(const TransferCase& c, std::ostream* out) { *out << c.what; }
};

// The line of a refusal, ISO-8859-1 as the tool writes it.
std::string refusal(const std::string& name, const std::string& why) { return "Vorlix: Datei '" + name + "'" + why + "\n"; }
const std::string not_regular = " ist keine gewoehnliche Datei: nichts verschoben! Eine gewoehnliche Datei nennen.";
const std::string too_long = ": ein Teil des Namens ist zu lang: nichts verschoben! Einen kuerzeren Namen nehmen.";
const std::string more_links = " hat mehr als einen Namen: nichts verschoben! Den zweiten Namen entfernen (ls -li, find -samefile).";
const std::string unterminated =
    ": die letzte Zeile hat kein Zeilenende und bleibt, bis es kommt. Der naechste Lauf nimmt sie mit, sobald ihr Schreiber sie "
    "beendet.";
const std::string busy =
    " ist gesperrt, auch nach fuenf Sekunden: nichts verschoben! Der naechste Lauf versucht es wieder; kommt es oft, das sperrende Programm suchen "
    "(fuser).";
const std::string read_only =
    " ist schreibgeschuetzt (keine Berechtigung): nichts verschoben! Dem aufrufenden Benutzer, bei root dem Besitzer von SOURCE, die Rechte geben.";

class Transfer : public ::testing::TestWithParam<TransferCase> {
  protected:
    ScratchDirectory directory;
};

TEST_P(Transfer, LeavesExactlyThis) {
    const TransferCase& c = GetParam();
    put_all(directory, c.before);
    c.arrange(directory);
    end_to_end::Run run = run_vorlix(directory.path(), c.arguments);
    EXPECT_EQ(run.return_code, 0);
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(run.error_output, c.says);
    EXPECT_EQ(contents(directory), c.after);
}

const std::string too_long_name(256, 'q');

const std::string zero_bytes("a\0b\n\0\nc", 7);

INSTANTIATE_TEST_SUITE_P(
    Table, Transfer,
    ::testing::Values(
        TransferCase{"two_lines_and_three", {{"dest", "d1\nd2\n"}, {"src", "s1\ns2\ns3\n"}}, {{"dest", "d1\nd2\ns1\ns2\ns3\n"}}},
        TransferCase{"missing_destination", {{"src", "s1\ns2\ns3\n"}}, {{"dest", "s1\ns2\ns3\n"}}},
        TransferCase{"exactly_1000_lines", {{"dest", "d\n"}, {"src", numbered_lines(1000)}}, {{"dest", "d\n" + numbered_lines(1000)}}},
        TransferCase{"1500_lines_leave_500_in_the_source",
                     {{"src", numbered_lines(1500)}},
                     {{"dest", numbered_lines(1000)}, {"src", numbered_lines(1500).substr(numbered_lines(1000).size())}}},
        TransferCase{
            "long_lines_count_as_two", {{"src", long_lines(600)}}, {{"dest", long_lines(500)}, {"src", long_lines(600).substr(long_lines(500).size())}}},
        TransferCase{"empty_source_and_missing_destination", {{"src", ""}}, {}},
        TransferCase{"empty_source_and_empty_destination", {{"dest", ""}, {"src", ""}}, {}},
        TransferCase{"last_line_without_line_feed_stays", {{"dest", "d\n"}, {"src", "s1\ns2"}}, {{"dest", "d\ns1\n"}, {"src", "s2"}}},
        TransferCase{"only_a_line_without_line_feed_stays",
                     {{"dest", "d\n"}, {"src", "s"}},
                     {{"dest", "d\n"}, {"src", "s"}},
                     transfer,
                     [](const ScratchDirectory&) {},
                     refusal("src", unterminated)},
        TransferCase{"zero_bytes_are_carried_through", {{"dest", "d\n"}, {"src", zero_bytes}}, {{"dest", "d\n" + zero_bytes.substr(0, 6)}, {"src", "c"}}},
        TransferCase{"a_long_line_at_the_1000th_moves_whole",
                     {{"src", numbered_lines(999) + std::string(9000, 'x') + "\nnext\n"}},
                     {{"dest", numbered_lines(999) + std::string(9000, 'x') + "\n"}, {"src", "next\n"}}},
        TransferCase{"missing_source_leaves_the_destination", {{"dest", "d\n"}}, {{"dest", "d\n"}}},
        TransferCase{"directory_as_source_changes_nothing",
                     {{"dest", "d\n"}, {"src", directory_mark}},
                     {{"dest", "d\n"}, {"src", directory_mark}},
                     transfer,
                     [](const ScratchDirectory&) {},
                     refusal("src", not_regular)},
        TransferCase{"directory_as_destination_changes_nothing",
                     {{"dest", directory_mark}, {"src", "s\n"}},
                     {{"dest", directory_mark}, {"src", "s\n"}},
                     transfer,
                     [](const ScratchDirectory&) {},
                     refusal("dest", not_regular)},
        // A trailing slash names a folder, as Linux takes it: never the file of that name.
        TransferCase{"trailing_slash_on_a_missing_destination",
                     {{"src", "s\n"}},
                     {{"src", "s\n"}},
                     {"!", "out/", "!", "src"},
                     [](const ScratchDirectory&) {},
                     refusal("out/", not_regular)},
        TransferCase{"trailing_slash_on_the_destination",
                     {{"dest", "d\n"}, {"src", "s\n"}},
                     {{"dest", "d\n"}, {"src", "s\n"}},
                     {"!", "dest/", "!", "src"},
                     [](const ScratchDirectory&) {},
                     refusal("dest/", not_regular)},
        TransferCase{"trailing_slash_on_the_source",
                     {{"dest", "d\n"}, {"src", "s\n"}},
                     {{"dest", "d\n"}, {"src", "s\n"}},
                     {"!", "dest", "!", "src//"},
                     [](const ScratchDirectory&) {},
                     refusal("src//", not_regular)},
        TransferCase{"source_name_too_long",
                     {{"dest", "d\n"}},
                     {{"dest", "d\n"}},
                     {"!", "dest", "!", too_long_name},
                     [](const ScratchDirectory&) {},
                     refusal(too_long_name, too_long)},
        TransferCase{"destination_name_too_long",
                     {{"src", "s\n"}},
                     {{"src", "s\n"}},
                     {"!", too_long_name, "!", "src"},
                     [](const ScratchDirectory&) {},
                     refusal(too_long_name, too_long)},
        TransferCase{"names_through_dots_and_slashes",
                     {{"src", "s\n"}, {"sub", directory_mark}},
                     {{"sub", directory_mark}, {"dest", "s\n"}},
                     {"!", "sub/..//./dest", "!", ".//sub/../src"}},
        // The runner's own link is followed, also where it leads to nothing yet: the file is made where it leads.
        TransferCase{"dangling_symlink_of_the_runner_as_destination",
                     {{"src", "s\n"}, {"sub", directory_mark}},
                     {{"sub", directory_mark}, {"sub/made", "s\n"}, {"dest", link_mark}},
                     transfer,
                     [](const ScratchDirectory& d) { std::filesystem::create_symlink("sub/made", d.path() / "dest"); }},
        // A second name in a directory that only the runner may write is the runner's own.
        TransferCase{"destination_with_a_second_name_of_the_runner",
                     {{"src", "s\n"}, {"dest", "d\n"}},
                     {{"dest", "d\ns\n"}, {"second", "d\ns\n"}},
                     transfer,
                     [](const ScratchDirectory& d) { std::filesystem::create_hard_link(d.path() / "dest", d.path() / "second"); }},
        TransferCase{"same_name_twice", {{"src", "s1\ns2\n"}}, {{"src", "s1\ns2\n"}}, {"!", "src", "!", "src"}},
        TransferCase{"same_file_by_another_path", {{"src", "s1\ns2\n"}}, {{"src", "s1\ns2\n"}}, {"!", "./src", "!", "src"}},
        TransferCase{"same_file_by_a_hard_link",
                     {{"src", "s1\ns2\n"}},
                     {{"dest", "s1\ns2\n"}, {"src", "s1\ns2\n"}},
                     transfer,
                     [](const ScratchDirectory& d) { std::filesystem::create_hard_link(d.path() / "src", d.path() / "dest"); }}),
    [](const auto& row) { return std::string(row.param.what); });

class TransferOnRealFiles : public ::testing::Test {
  protected:
    ScratchDirectory directory;
};

struct stat status_of(const std::filesystem::path& path) {
    struct stat status {};
    ::stat(path.c_str(), &status);
    return status;
}

// The rest stays in the same file: inode, owner, group and rights.
TEST_F(TransferOnRealFiles, TheSourceKeepsItsIdentityAndTheNextTransferMovesTheRest) {
    directory.put("src", numbered_lines(1500));
    const std::filesystem::path source = directory.path() / "src";
    std::filesystem::permissions(source, std::filesystem::perms(0640));
    // Root moving a user's queue in the user's folder leaves it that user's,
    // and makes DEST as that user's (root works with the user's rights there).
    const bool as_root = ::geteuid() == 0;
    if (as_root) {
        ASSERT_EQ(::chown(directory.path().c_str(), 65534, 65534), 0);
        ASSERT_EQ(::chown(source.c_str(), 65534, 65534), 0);
    }
    const struct stat before = status_of(source);
    ASSERT_EQ(run_vorlix(directory.path(), transfer).return_code, 0);
    const struct stat after = status_of(source);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(directory.read("src"), numbered_lines(1500).substr(numbered_lines(1000).size()));
    if (as_root) { EXPECT_EQ(status_of(directory.path() / "dest").st_uid, 65534u); }
    ASSERT_EQ(run_vorlix(directory.path(), transfer).return_code, 0);
    EXPECT_EQ(directory.read("dest"), numbered_lines(1500));
}

// The transfer's code is mapped from the binary at the start, before the
// signals are set: where that fails (here the open of the binary, with no
// handle left beside the standard three), the start fails, with its code
// and without a line, before any file is touched. The same pair moves once
// the transfer may open files again.
TEST_F(TransferOnRealFiles, ATransferWhoseCodeCannotBeMappedEndsAsAFailedStartWithALineTouchingNothing) {
    // With three files open at most, the loader of a dynamic binary finds no
    // room for its libraries; only the static release binary lays code apart.
    if (!VORLIX_LINKED_STATICALLY) GTEST_SKIP() << "the sanitizer build is linked dynamically";
    directory.put("dest", "d\n");
    directory.put("src", numbered_lines(1500));
    end_to_end::Run run = run_vorlix(directory.path(), transfer, {.open_files_limit = 3});
    EXPECT_EQ(run.return_code, 20);
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(run.error_output,
              "Vorlix: Die Uebertragung kann ihren Code nicht laden (/proc/self/exe nicht lesbar): nichts verschoben! "
              "/proc einhaengen und das Programm lesbar machen.\n");
    EXPECT_EQ(contents(directory), (Files{{"dest", "d\n"}, {"src", numbered_lines(1500)}}));
    ASSERT_EQ(run_vorlix(directory.path(), transfer).return_code, 0);
    EXPECT_EQ(contents(directory), (Files{{"dest", "d\n" + numbered_lines(1000)}, {"src", numbered_lines(1500).substr(numbered_lines(1000).size())}}));
}

// A source with a second name is refused: its crash record lies beside one
// name, and a transfer through the other would not find it.
TEST_F(TransferOnRealFiles, ASourceWithASecondNameIsRefused) {
    directory.put("dest", "d\n");
    directory.put("src", numbered_lines(1500));
    std::filesystem::create_directory(directory.path() / "other");
    std::filesystem::create_hard_link(directory.path() / "src", directory.path() / "other" / "link");
    end_to_end::Run run = run_vorlix(directory.path(), transfer);
    EXPECT_EQ(run.return_code, 0);
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(run.error_output, refusal("src", more_links));
    EXPECT_EQ(directory.read("src"), numbered_lines(1500));
    EXPECT_EQ(directory.read("dest"), "d\n");
    EXPECT_EQ(directory.names(), (std::vector<std::string>{"dest", "other", "src"}));
}

TEST_F(TransferOnRealFiles, ASymlinkedSourceKeepsItsLinkAndTheRestIsWhereItLeads) {
    std::filesystem::create_directory(directory.path() / "real");
    directory.put("real/queue", numbered_lines(1200));
    std::filesystem::create_symlink("real/queue", directory.path() / "src");
    ASSERT_EQ(run_vorlix(directory.path(), transfer).return_code, 0);
    EXPECT_TRUE(std::filesystem::is_symlink(directory.path() / "src"));
    EXPECT_EQ(directory.read("real/queue"), numbered_lines(1200).substr(numbered_lines(1000).size()));
    EXPECT_EQ(directory.read("dest"), numbered_lines(1000));
    EXPECT_EQ(directory.names(), (std::vector<std::string>{"dest", "real", "src"}));
    EXPECT_EQ(std::vector<std::string>{std::filesystem::directory_iterator(directory.path() / "real")->path().filename()},
              std::vector<std::string>{"queue"});
}

// Neither a FIFO nor a device is opened: the transfer neither hangs nor reads forever.
TEST_F(TransferOnRealFiles, AFifoOrADeviceIsRefusedAtOnce) {
    directory.put("dest", "d\n");
    ASSERT_EQ(::mkfifo((directory.path() / "fifo").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", directory.path() / "zero");
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"!", "dest", "!", "fifo"}, {"!", "dest", "!", "zero"}, {"!", "fifo", "!", "dest"}, {"!", "zero", "!", "dest"}}) {
        end_to_end::Run run = run_vorlix(directory.path(), arguments);
        EXPECT_EQ(run.return_code, 0) << arguments[3];
        EXPECT_LT(run.took.count(), 2.0) << arguments[3];
    }
    EXPECT_EQ(directory.read("dest"), "d\n");
    EXPECT_EQ(directory.names(), (std::vector<std::string>{"dest", "fifo", "zero"}));
}

TEST_F(TransferOnRealFiles, ADestinationThatMayBeWrittenButNotReadIsAccepted) {
    directory.put("dest", "d\n");
    directory.put("src", "s1\ns2\n");
    std::filesystem::permissions(directory.path() / "dest", std::filesystem::perms(0622));
    ASSERT_EQ(run_vorlix(directory.path(), transfer).return_code, 0);
    EXPECT_EQ(contents(directory), (Files{{"dest", "d\ns1\ns2\n"}}));
}

// No name of the transfer's own grows with the source's name.
TEST_F(TransferOnRealFiles, ASourceWithTheLongestNameIsMoved) {
    const std::string name(255, 'q');
    directory.put(name, numbered_lines(1500));
    ASSERT_EQ(run_vorlix(directory.path(), {"!", "dest", "!", name}).return_code, 0);
    EXPECT_EQ(contents(directory), (Files{{"dest", numbered_lines(1000)}, {name, numbered_lines(1500).substr(numbered_lines(1000).size())}}));
}

// Transfers at once, into one destination, from one source and from two:
// every line lands once and whole.
TEST_F(TransferOnRealFiles, TransfersAtOnceIntoOneDestinationLoseAndDoubleNothing) {
    directory.put("src", numbered_lines(3000, "one"));
    directory.put("other", numbered_lines(500, "two"));
    std::vector<std::thread> runs;
    std::vector<int> codes(5, -1);
    for (int i = 0; i < 5; ++i) {
        std::vector<std::string> arguments = i == 4 ? std::vector<std::string>{"!", "dest", "!", "other"} : transfer;
        runs.emplace_back([&, i, arguments] { codes[i] = run_vorlix(directory.path(), arguments).return_code; });
    }
    for (std::thread& run : runs) run.join();
    EXPECT_EQ(codes, std::vector<int>(5, 0));
    std::string all = directory.read("dest");
    std::vector<std::string> lines;
    for (std::size_t at = 0, end; at < all.size(); at = end + 1) {
        end = all.find('\n', at);
        ASSERT_NE(end, std::string::npos);
        lines.push_back(all.substr(at, end - at));
    }
    std::sort(lines.begin(), lines.end());
    std::vector<std::string> expected;
    for (int i = 1; i <= 3000; ++i) expected.push_back("one " + std::to_string(i));
    for (int i = 1; i <= 500; ++i) expected.push_back("two " + std::to_string(i));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(directory.names(), (std::vector<std::string>{"dest"}));
}

// A lock held by another process: the transfer waits for it, and a break or
// the deadline ends the wait with nothing moved.
class HeldLock {
  public:
    HeldLock(const std::filesystem::path& path, int kind) : file_(::open(path.c_str(), O_RDWR | O_CLOEXEC)) {
        if (kind == LOCK_EX) {
            ::flock(file_, LOCK_EX);
        } else {
            struct flock whole {};
            whole.l_type = F_WRLCK;
            whole.l_whence = SEEK_SET;
            ::fcntl(file_, F_OFD_SETLK, &whole);
        }
    }
    ~HeldLock() { release(); }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;
    void release() {
        if (file_ >= 0) ::close(file_);
        file_ = -1;
    }
    int descriptor() const { return file_; }

  private:
    int file_;
};

TEST_F(TransferOnRealFiles, ABreakOrSigtermEndsAWaitForALockAtOnce) {
    directory.put("dest", "d\n");
    directory.put("src", "s1\ns2\n");
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        HeldLock held(directory.path() / "dest", signal == SIGTERM ? LOCK_EX : 0);
        end_to_end::Run run = run_vorlix(directory.path(), transfer, {.interrupt_after = std::chrono::milliseconds(300), .break_signal = signal});
        EXPECT_EQ(run.return_code, 20) << signal;
        EXPECT_LT(run.took.count(), 1.0) << signal;
        EXPECT_EQ(contents(directory), (Files{{"dest", "d\n"}, {"src", "s1\ns2\n"}})) << signal;
    }
}

TEST_F(TransferOnRealFiles, ALockHeldPastTheDeadlineMovesNothing) {
    directory.put("src", "s1\ns2\n");
    HeldLock held(directory.path() / "src", LOCK_EX);
    end_to_end::Run run = run_vorlix(directory.path(), transfer);
    EXPECT_EQ(run.return_code, 0);
    EXPECT_GE(run.took.count(), 4.5);
    EXPECT_LT(run.took.count(), 7.0);
    EXPECT_EQ(run.error_output, refusal("src", busy));
    // The destination this transfer made holds nothing and goes again.
    EXPECT_EQ(contents(directory), (Files{{"src", "s1\ns2\n"}}));
}

TEST_F(TransferOnRealFiles, ALockReleasedWhileWaitingLetsTheTransferGoOn) {
    directory.put("dest", "d\n");
    directory.put("src", "s1\ns2\n");
    HeldLock held(directory.path() / "src", 0);
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        held.release();
    });
    end_to_end::Run run = run_vorlix(directory.path(), transfer);
    releaser.join();
    EXPECT_EQ(run.return_code, 0);
    EXPECT_LT(run.took.count(), 2.0);
    EXPECT_EQ(contents(directory), (Files{{"dest", "d\ns1\ns2\n"}}));
}

// A transfer that waits for another's lock keeps neither file open between
// its tries, so that the holder, itself a transfer, can take its lease on
// the source meanwhile; a call that blocked on the lock would keep it open.
TEST_F(TransferOnRealFiles, AWaitForALockLeavesTheSourceFreeForTheHoldersLease) {
    directory.put("dest", "d\n");
    directory.put("src", "s1\ns2\n");
    // The notice that someone opened the leased file, which would end this process.
    std::signal(SIGIO, SIG_IGN);
    HeldLock held(directory.path() / "src", LOCK_EX);
    bool leased = false;
    std::thread holder([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        for (int attempt = 0; attempt < 200 && !leased; ++attempt) {
            leased = ::fcntl(held.descriptor(), F_SETLEASE, F_WRLCK) == 0;
            if (leased) ::fcntl(held.descriptor(), F_SETLEASE, F_UNLCK);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        held.release();
    });
    end_to_end::Run run = run_vorlix(directory.path(), transfer);
    holder.join();
    EXPECT_TRUE(leased);
    EXPECT_EQ(run.return_code, 0);
    EXPECT_EQ(contents(directory), (Files{{"dest", "d\ns1\ns2\n"}}));
}

// Someone else holds the emptied source open, so no lease can be had: the
// source is emptied in place, not removed, and what that one writes next
// lands in the file the name names.
TEST_F(TransferOnRealFiles, ASourceSomeoneHoldsOpenIsEmptiedInPlaceNotRemoved) {
    directory.put("src", "s1\ns2\n");
    const std::filesystem::path source = directory.path() / "src";
    const ino_t inode = status_of(source).st_ino;
    int writer = ::open(source.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    EXPECT_EQ(run_vorlix(directory.path(), transfer).return_code, 0);
    EXPECT_EQ(contents(directory), (Files{{"dest", "s1\ns2\n"}, {"src", ""}}));
    EXPECT_EQ(status_of(source).st_ino, inode);
    ASSERT_EQ(::write(writer, "late\n", 5), 5);
    ::close(writer);
    EXPECT_EQ(directory.read("src"), "late\n");
    // Once nobody holds it, the emptied source goes.
    EXPECT_EQ(run_vorlix(directory.path(), transfer).return_code, 0);
    EXPECT_EQ(contents(directory), (Files{{"dest", "s1\ns2\nlate\n"}}));
}

// A write past the file-size limit fails instead of ending the program, and nothing moves.
// The limit reached by the destination's append, by the record (with a rest
// to keep), and by the marker written near the source's end after the
// commit, which must be seen before the destination is written.
TEST_F(TransferOnRealFiles, ATransferPastTheFileSizeLimitMovesNothing) {
    const auto size = static_cast<long long>(numbered_lines(1500).size());
    for (auto [lines, limit] : {std::pair{1000, 4096LL}, std::pair{1500, 4096LL}, std::pair{1500, size - 16}, std::pair{1500, size - 1}}) {
        directory.put("dest", std::string(3000, 'd'));
        directory.put("src", numbered_lines(lines));
        end_to_end::Run run = run_vorlix(directory.path(), transfer, {.file_size_limit = limit});
        EXPECT_EQ(run.return_code, 0) << lines << " " << limit;
        EXPECT_EQ(contents(directory), (Files{{"dest", std::string(3000, 'd')}, {"src", numbered_lines(lines)}})) << lines << " " << limit;
        // The destination passes the limit with the moved lines, or the source and its record do.
        const std::string past = 3000 + static_cast<long long>(numbered_lines(std::min(lines, 1000)).size()) > limit ? "dest" : "src";
        EXPECT_EQ(run.error_output, refusal(past, " wuerde die Groessengrenze ueberschreiten: nichts verschoben! Die Grenze heben (ulimit -f)."))
            << lines << " " << limit;
    }
}

TEST_F(TransferOnRealFiles, AFullDeviceAsDestinationKeepsTheSource) {
    directory.put("src", numbered_lines(3000));
    std::filesystem::create_symlink("/dev/full", directory.path() / "dest");
    end_to_end::Run run = run_vorlix(directory.path(), transfer);
    EXPECT_EQ(run.return_code, 0);
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(run.error_output, refusal("dest", not_regular));
    EXPECT_LT(run.took.count(), 2.0);
    EXPECT_EQ(directory.names(), (std::vector<std::string>{"dest", "src"}));
    EXPECT_EQ(directory.read("src"), numbered_lines(3000));
}

// The name of the crash record a transfer of this file would keep beside it.
std::string record_name_of(const std::filesystem::path& path) {
    struct statx found {};
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &found) != 0) return "";
    const bool born = (found.stx_mask & STATX_BTIME) != 0;
    char name[80];
    std::snprintf(name, sizeof name, ".vorlix-%016llx-%016llx%08x", static_cast<unsigned long long>(found.stx_ino),
                  static_cast<unsigned long long>(born ? found.stx_btime.tv_sec : 0), born ? found.stx_btime.tv_nsec : 0u);
    return name;
}

// A record that is a symbolic link, or not the running user's own to write,
// is never followed: nothing moves, the file it leads to stays as it was,
// and once a person removes it the transfers go on.
TEST_F(TransferOnRealFiles, ARecordThatFailsItsChecksHoldsTheSourceBackUntilItIsRemoved) {
    directory.put("dest", "d\n");
    directory.put("src", numbered_lines(1500));
    directory.put("third", "third\n");
    const std::string record = record_name_of(directory.path() / "src");
    ASSERT_FALSE(record.empty());
    for (int kind = 0; kind < 2; ++kind) {
        if (kind == 0) {
            std::filesystem::create_symlink("third", directory.path() / record);
        } else {
            directory.put(record, std::string(4096, 'r'));
            std::filesystem::permissions(directory.path() / record, std::filesystem::perms(0666));
        }
        end_to_end::Run run = run_vorlix(directory.path(), transfer);
        ASSERT_EQ(run.return_code, 0);
        EXPECT_EQ(run.error_output, refusal("src", " wird vom Vermerk '" + record +
                                                       "' zurueckgehalten: nichts verschoben! Was zu tun ist, sagt man vorlix "
                                                       "unter DIAGNOSE."))
            << kind;
        EXPECT_EQ(directory.read("dest"), "d\n") << kind;
        EXPECT_EQ(directory.read("src"), numbered_lines(1500)) << kind;
        EXPECT_EQ(directory.read("third"), "third\n") << kind;
        std::filesystem::remove(directory.path() / record);
    }
    ASSERT_EQ(run_vorlix(directory.path(), transfer).return_code, 0);
    EXPECT_EQ(directory.read("dest"), "d\n" + numbered_lines(1000));
}

// A destination in a folder that does not exist is tried ten times; a break
// ends the tries after the pause it came in.
TEST_F(TransferOnRealFiles, SigintDuringTheDestinationsRetriesEndsWith20AndKeepsTheSource) {
    directory.put("src", "s1\ns2\n");
    end_to_end::Run run = run_vorlix(directory.path(), {"!", "missing/dest", "!", "src"}, {.interrupt_after = std::chrono::milliseconds(200)});
    EXPECT_EQ(run.return_code, 20);
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(contents(directory), (Files{{"src", "s1\ns2\n"}}));
    EXPECT_LT(run.took.count(), 1.5);
}

// A transfer whose DEST is tried again and again (here, in a folder that is
// not there) holds SOURCE neither open nor locked meanwhile: another
// transfer of SOURCE gets the lease, without which writers that take no lock
// are unprotected and an emptied SOURCE stays behind instead of going.
TEST_F(TransferOnRealFiles, ADestinationTriedAgainLeavesTheSourceFreeForAnotherTransfersLease) {
    directory.put("src", "s1\ns2\n");
    end_to_end::Run trying;
    std::thread waiting([&] { trying = run_vorlix(directory.path(), {"!", "missing/dest", "!", "src"}); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    end_to_end::Run other = run_vorlix(directory.path(), transfer);
    EXPECT_EQ(other.error_output, "");
    EXPECT_EQ(contents(directory), (Files{{"dest", "s1\ns2\n"}}));
    waiting.join();
    EXPECT_EQ(trying.return_code, 0);
    EXPECT_EQ(trying.error_output, refusal("missing/dest", " laesst sich nicht oeffnen (Verzeichnis fehlt): nichts verschoben! Das Verzeichnis anlegen."));
    EXPECT_EQ(contents(directory), (Files{{"dest", "s1\ns2\n"}}));
}

// A file that the kernel refuses to open for writing, for root as well: the
// write bits for anyone else, the immutable flag for root.
class Unwritable {
  public:
    explicit Unwritable(const std::filesystem::path& path) : path_(path) {
        if (::geteuid() != 0) {
            std::filesystem::permissions(path, std::filesystem::perms(0444));
        } else {
            immutable_ = set_immutable(true);
        }
        int probe = ::open(path.c_str(), O_RDWR);
        refused_ = probe < 0;
        if (probe >= 0) ::close(probe);
    }
    ~Unwritable() {
        if (immutable_) set_immutable(false);
    }
    Unwritable(const Unwritable&) = delete;
    Unwritable& operator=(const Unwritable&) = delete;
    bool refused() const { return refused_; }

  private:
    bool set_immutable(bool on) const {
        int fd = ::open(path_.c_str(), O_RDONLY);
        if (fd < 0) return false;
        int flags = 0;
        bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        ::close(fd);
        return done;
    }
    std::filesystem::path path_;
    bool immutable_ = false;
    bool refused_ = false;
};

TEST_F(TransferOnRealFiles, AnUnwritableDestinationIsTriedTenTimesAndKeepsTheSource) {
    directory.put("dest", "d\n");
    directory.put("src", "s1\ns2\n");
    Unwritable unwritable(directory.path() / "dest");
    if (!unwritable.refused()) GTEST_SKIP() << "this file system offers no refusal that holds for this user";
    end_to_end::Run run = run_vorlix(directory.path(), transfer);
    EXPECT_EQ(run.return_code, 0);
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(run.error_output, refusal("dest", read_only));
    EXPECT_EQ(contents(directory), (Files{{"dest", "d\n"}, {"src", "s1\ns2\n"}}));
    // Ten attempts, each followed by half a second's pause.
    EXPECT_GE(run.took.count(), 4.9);
    EXPECT_LT(run.took.count(), 8.0);
}

}  // namespace
