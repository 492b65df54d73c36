/*
 * Tests the opener for reading over the double, by the stream it answers with, the open calls it
 * makes and its pauses. A readable file comes back as a stream without a pause. A missing file, a
 * refused one, a directory or a lack of stream records gives null after one pause of 25.
 */
#include "fileaccess/open_for_read.h"

#include "double_fixture.h"

namespace {

using platform_double::Call;

class OpenForRead : public OnPlatformDouble {};

TEST_F(OpenForRead, AReadableFileOpensAtOnceWithoutPause) {
    platform_double::put_file("news", "first\n");
    runtime::Stream* stream = vorlix::open_for_read("news");
    ASSERT_NE(stream, nullptr);
    char line[16];
    EXPECT_EQ(runtime::read_line(line, 16, stream), 6);
    EXPECT_TRUE(platform_double::delays().empty());
}

TEST_F(OpenForRead, EveryFailureIsOneAttemptAndOnePause) {
    platform_double::put_file("refused", "text");
    platform_double::put_directory("folder");
    // The failure is tied to the second open, so refused must stay second in the list below.
    platform_double::fail_call(Call::Open, 2, 202);
    for (const char* name : {"missing", "refused", "folder"}) { EXPECT_EQ(vorlix::open_for_read(name), nullptr) << name; }
    EXPECT_EQ(platform_double::calls_made(Call::Open), 3);
    EXPECT_EQ(platform_double::delays(), (std::vector<std::int32_t>{25, 25, 25}));
}

TEST_F(OpenForRead, NoFreeStreamRecordIsAFailureLikeAnyOther) {
    platform_double::put_file("news", "first\n");
    take_every_stream_record();
    EXPECT_EQ(vorlix::open_for_read("news"), nullptr);
    EXPECT_EQ(platform_double::delays(), (std::vector<std::int32_t>{25}));
}

}  // namespace
