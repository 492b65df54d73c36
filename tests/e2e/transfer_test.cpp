// The transfer form of the built binary on real files: what is left in the
// directory afterwards, byte for byte.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>

#include "tests/e2e/run_vorlix.h"
#include "tests/support/texts.h"

namespace {

using end_to_end::run_vorlix;
using end_to_end::ScratchDirectory;
using test_support::numbered_lines;
using Files = std::map<std::string, std::string>;

const std::vector<std::string> transfer{"!", "dest", "!", "src"};
const std::string directory_mark = "<directory>";

// Every entry of the directory with its bytes, so that a file left behind shows.
Files contents(const ScratchDirectory& directory) {
    Files files;
    for (const std::string& name : directory.names())
        files[name] = std::filesystem::is_directory(directory.path() / name) ? directory_mark : directory.read(name);
    return files;
}

void put_all(const ScratchDirectory& directory, const Files& files) {
    for (const auto& [name, bytes] : files) {
        if (bytes == directory_mark) std::filesystem::create_directory(directory.path() / name);
        else directory.put(name, bytes);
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
    friend void PrintTo(const TransferCase& c, std::ostream* out) { *out << c.what; }
};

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
    EXPECT_EQ(contents(directory), c.after);
}

const std::string zero_bytes("a\0b\n\0\nc", 7);

INSTANTIATE_TEST_SUITE_P(Table, Transfer, ::testing::Values(
    TransferCase{"two_lines_and_three", {{"dest", "d1\nd2\n"}, {"src", "s1\ns2\ns3\n"}}, {{"dest", "d1\nd2\ns1\ns2\ns3\n"}}},
    TransferCase{"missing_destination", {{"src", "s1\ns2\ns3\n"}}, {{"dest", "s1\ns2\ns3\n"}}},
    TransferCase{"exactly_1000_lines", {{"dest", "d\n"}, {"src", numbered_lines(1000)}}, {{"dest", "d\n" + numbered_lines(1000)}}},
    TransferCase{"1500_lines_leave_500_in_the_source", {{"src", numbered_lines(1500)}},
                 {{"dest", numbered_lines(1000)}, {"src", numbered_lines(1500).substr(numbered_lines(1000).size())}}},
    TransferCase{"long_lines_count_as_two", {{"src", long_lines(600)}},
                 {{"dest", long_lines(500)}, {"src", long_lines(600).substr(long_lines(500).size())}}},
    TransferCase{"empty_source_and_missing_destination", {{"src", ""}}, {}},
    TransferCase{"empty_source_and_empty_destination", {{"dest", ""}, {"src", ""}}, {}},
    TransferCase{"last_line_without_line_feed", {{"dest", "d\n"}, {"src", "s1\ns2"}}, {{"dest", "d\ns1\ns2"}}},
    TransferCase{"zero_bytes_are_carried_through", {{"dest", "d\n"}, {"src", zero_bytes}}, {{"dest", "d\n" + zero_bytes}}},
    TransferCase{"missing_source_leaves_the_destination", {{"dest", "d\n"}}, {{"dest", "d\n"}}},
    TransferCase{"directory_as_source_changes_nothing", {{"dest", "d\n"}, {"src", directory_mark}},
                 {{"dest", "d\n"}, {"src", directory_mark}}},
    TransferCase{"same_name_twice", {{"src", "s1\ns2\n"}}, {{"src", "s1\ns2\n"}}, {"!", "src", "!", "src"}},
    TransferCase{"same_file_by_another_path", {{"src", "s1\ns2\n"}}, {{"src", "s1\ns2\n"}}, {"!", "./src", "!", "src"}},
    TransferCase{"same_file_by_a_hard_link", {{"src", "s1\ns2\n"}}, {{"dest", "s1\ns2\n"}, {"src", "s1\ns2\n"}}, transfer,
                 [](const ScratchDirectory& d) { std::filesystem::create_hard_link(d.path() / "src", d.path() / "dest"); }}),
    [](const auto& row) { return std::string(row.param.what); });

class TransferOnRealFiles : public ::testing::Test {
protected:
    ScratchDirectory directory;
};

TEST_F(TransferOnRealFiles, TheRestKeepsTheSourcesRightsAndTheNextTransferMovesIt) {
    directory.put("src", numbered_lines(1500));
    std::filesystem::permissions(directory.path() / "src", std::filesystem::perms(0640));
    ASSERT_EQ(run_vorlix(directory.path(), transfer).return_code, 0);
    EXPECT_EQ(std::filesystem::status(directory.path() / "src").permissions(), std::filesystem::perms(0640));
    ASSERT_EQ(run_vorlix(directory.path(), transfer).return_code, 0);
    EXPECT_EQ(contents(directory), (Files{{"dest", numbered_lines(1500)}}));
}

TEST_F(TransferOnRealFiles, AFullDeviceAsDestinationKeepsTheSource) {
    directory.put("src", numbered_lines(3000));
    std::filesystem::create_symlink("/dev/full", directory.path() / "dest");
    end_to_end::Run run = run_vorlix(directory.path(), transfer);
    EXPECT_EQ(run.return_code, 0);
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(directory.names(), (std::vector<std::string>{"dest", "src"}));
    EXPECT_EQ(directory.read("src"), numbered_lines(3000));
}

TEST_F(TransferOnRealFiles, SigintDuringTheDestinationsRetriesEndsWith20AndKeepsTheSource) {
    directory.put("src", "s1\ns2\n");
    std::filesystem::create_directory(directory.path() / "dest");
    end_to_end::Run run = run_vorlix(directory.path(), transfer, {.interrupt_after = std::chrono::milliseconds(200)});
    EXPECT_EQ(run.return_code, 20);
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(contents(directory), (Files{{"dest", directory_mark}, {"src", "s1\ns2\n"}}));
    // The break waits for the next flush, which follows the tenth attempt.
    EXPECT_GE(run.took.count(), 4.5);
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
    EXPECT_EQ(contents(directory), (Files{{"dest", "d\n"}, {"src", "s1\ns2\n"}}));
    // Ten attempts, each followed by half a second's pause.
    EXPECT_GE(run.took.count(), 4.9);
    EXPECT_LT(run.took.count(), 8.0);
}

}  // namespace
