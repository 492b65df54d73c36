/*
 * Follows a scratch file from creation to the program's end: one still unreleased is deleted
 * there, a released one stays, and a refused creation leaves nothing to delete.
 */
#include "runtime/scratch_file.h"

#include "double_fixture.h"

namespace {

class ScratchFile : public OnPlatformDouble {};

TEST_F(ScratchFile, TheProgramEndRemovesItUnlessReleased) {
    runtime::Stream* unfinished = runtime::create_scratch_file("unfinished");
    ASSERT_NE(unfinished, nullptr);
    runtime::write_string(unfinished, "unfinished");
    EXPECT_EQ(end_runtime(), 0);
    EXPECT_FALSE(platform_double::file("unfinished").has_value());

    runtime::Stream* placed = runtime::create_scratch_file("placed");
    runtime::close_stream(placed);
    // Closing alone does not settle the file's fate; without this release, end_runtime would
    // delete it as it did the first.
    runtime::release_scratch_file();
    EXPECT_EQ(end_runtime(), 0);
    EXPECT_EQ(written("placed"), "");
}

TEST_F(ScratchFile, AFileThatExistsAlreadyIsNeverTaken) {
    platform_double::put_file("theirs", "kept\n");
    EXPECT_EQ(runtime::create_scratch_file("theirs"), nullptr);
    // The refused name must not have been remembered, or this call would delete someone else's
    // file.
    runtime::remove_scratch_file();
    EXPECT_EQ(end_runtime(), 0);
    EXPECT_EQ(written("theirs"), "kept\n");
}

TEST_F(ScratchFile, ANameTooLongToKeepIsNotCreated) {
    const std::string name(static_cast<std::size_t>(runtime::scratch_name_size), 'n');
    EXPECT_EQ(runtime::create_scratch_file(name.c_str()), nullptr);
    EXPECT_EQ(platform_double::calls_made(platform_double::Call::Open), 0);
}

}  // namespace
