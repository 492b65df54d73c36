// The POSIX watch for a lock's release, on real files: what another
// process's handles do to a watched file, as the waiting transfer needs it
// told apart. The double's watch (tests/double) answers as this one does.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "platform/dos.h"

namespace {

class WatchOnRealFiles : public testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/vorlix-watch.XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder = pattern;
        for (const char* name : {"src", "dest"}) {
            int file = ::open((folder / name).c_str(), O_WRONLY | O_CREAT, 0644);
            ASSERT_GE(file, 0);
            ::close(file);
        }
    }
    void TearDown() override { std::filesystem::remove_all(folder); }
    std::string path(const char* name) const { return (folder / name).string(); }
    std::filesystem::path folder;
};

// Long enough for an event of this process's own calls to arrive; short, as
// the ones that must not be seen wait it out.
constexpr std::int64_t wait_microseconds = 200000;

TEST_F(WatchOnRealFiles, ALockLetGoByAWriterIsSeenAndAWaitersTryIsNot) {
    struct Case {
        const char* what;
        // Answers a handle it keeps open through the wait, or -1.
        std::function<int(const std::filesystem::path&)> act;
        bool released;
    };
    const Case cases[] = {
        {"a writer locks, appends and closes",
         [](const std::filesystem::path& in) {
             int file = ::open((in / "src").c_str(), O_WRONLY | O_APPEND);
             ::flock(file, LOCK_EX);
             EXPECT_EQ(::write(file, "w\n", 2), 2);
             ::close(file);
             return -1;
         },
         true},
        {"a transfer lets go of DEST it appended to",
         [](const std::filesystem::path& in) {
             int file = ::open((in / "dest").c_str(), O_WRONLY | O_APPEND);
             EXPECT_EQ(::write(file, "l\n", 2), 2);
             ::close(file);
             return -1;
         },
         true},
        {"a reader that took a shared lock closes",
         [](const std::filesystem::path& in) {
             int file = ::open((in / "src").c_str(), O_RDONLY);
             ::flock(file, LOCK_SH);
             ::close(file);
             return -1;
         },
         true},
        {"the name is moved",
         [](const std::filesystem::path& in) {
             std::filesystem::rename(in / "src", in / "src.1");
             return -1;
         },
         true},
        {"another waiter's try: opened for writing, closed unwritten",
         [](const std::filesystem::path& in) {
             ::close(::open((in / "src").c_str(), O_RDWR));
             ::close(::open((in / "dest").c_str(), O_WRONLY | O_APPEND));
             return -1;
         },
         false},
        {"a writer that keeps the file open unlocks",
         [](const std::filesystem::path& in) {
             int file = ::open((in / "src").c_str(), O_WRONLY | O_APPEND);
             ::flock(file, LOCK_EX);
             ::flock(file, LOCK_UN);
             return file;
         },
         false},
    };
    for (const Case& c : cases) {
        // A fresh folder for each case; the fixture removes the last.
        TearDown();
        SetUp();
        dos::FileHandle watch = dos::WatchReleases(path("src").c_str(), path("dest").c_str());
        ASSERT_NE(watch, dos::no_handle) << c.what;
        int kept = c.act(folder);
        EXPECT_EQ(dos::AwaitRelease(watch, wait_microseconds), c.released) << c.what;
        if (kept >= 0) ::close(kept);
        EXPECT_TRUE(dos::Close(watch));
    }
}

// Written before, closed after: a close of one who wrote since the watch began.
TEST_F(WatchOnRealFiles, AWriteSeenInOneWaitMakesTheCloseInTheNextARelease) {
    dos::FileHandle watch = dos::WatchReleases(path("src").c_str(), path("dest").c_str());
    ASSERT_NE(watch, dos::no_handle);
    int file = ::open(path("src").c_str(), O_WRONLY | O_APPEND);
    EXPECT_EQ(::write(file, "w\n", 2), 2);
    EXPECT_FALSE(dos::AwaitRelease(watch, wait_microseconds / 4));
    ::close(file);
    EXPECT_TRUE(dos::AwaitRelease(watch, wait_microseconds));
    // Answered once: the next try's close, with nothing written, is none.
    ::close(::open(path("src").c_str(), O_RDWR));
    EXPECT_FALSE(dos::AwaitRelease(watch, wait_microseconds / 4));
    // Unwatched, a writer's close is seen no more.
    dos::Unwatch(watch);
    file = ::open(path("src").c_str(), O_WRONLY | O_APPEND);
    EXPECT_EQ(::write(file, "w\n", 2), 2);
    ::close(file);
    EXPECT_FALSE(dos::AwaitRelease(watch, wait_microseconds / 4));
    EXPECT_TRUE(dos::Close(watch));
}

TEST_F(WatchOnRealFiles, NamesThatLeadNowhereGiveNoWatch) {
    EXPECT_EQ(dos::WatchReleases(path("missing").c_str(), path("gone").c_str()), dos::no_handle);
    dos::FileHandle watch = dos::WatchReleases(path("missing").c_str(), path("dest").c_str());
    EXPECT_NE(watch, dos::no_handle);
    dos::Close(watch);
}

}  // namespace
