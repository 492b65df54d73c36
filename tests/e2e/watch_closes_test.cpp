// The POSIX watch of a file's closes, on real files: whoever lets go of a
// handle of the watched file is seen, whoever keeps his open or never
// touches it is not. The double's watch (tests/double) answers as this one does.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/dos.h"

namespace {

// Long enough for an event of this process's own calls to arrive; short, as
// the waits that must see nothing wait it out.
constexpr std::int64_t wait_microseconds = 100000;

TEST(WatchClosesOnRealFiles, AnotherHandleLetGoOfIsSeenAndOneKeptOpenIsNot) {
    char pattern[] = "/tmp/vorlix-closes.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::filesystem::path folder = pattern;
    const std::string name = (folder / "src").string();
    ::close(::open(name.c_str(), O_WRONLY | O_CREAT, 0644));
    struct Case {
        const char* what;
        bool opened_before;  // another handle open before the watch began
        bool closed;         // and closed after it began
        bool seen;
    };
    for (const Case& c :
         {Case{"a writer of a line opens and closes it", false, true, true}, Case{"a holder closes the handle it had open", true, true, true},
          Case{"a holder keeps it open", true, false, false}, Case{"nobody touches it", false, false, false}}) {
        dos::FileHandle file = dos::Open(name.c_str(), dos::MODE_UPDATE);
        ASSERT_NE(file, dos::no_handle) << c.what;
        int other = c.opened_before ? ::open(name.c_str(), O_WRONLY | O_APPEND) : -1;
        dos::FileHandle watch = dos::WatchCloses(file);
        ASSERT_NE(watch, dos::no_handle) << c.what;
        if (c.closed && other < 0) other = ::open(name.c_str(), O_WRONLY | O_APPEND);
        if (c.closed) {
            EXPECT_EQ(::write(other, "w\n", 2), 2) << c.what;
            ::close(other);
            other = -1;
        }
        EXPECT_EQ(dos::AwaitClose(watch, wait_microseconds), c.seen) << c.what;
        // Its own handle's close is no one else's: only the watch's end follows.
        dos::Unwatch(watch);
        dos::Close(watch);
        if (other >= 0) ::close(other);
        dos::Close(file);
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
