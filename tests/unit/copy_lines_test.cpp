/*
 * Checks vorlix::copy_lines by the count it returns and the bytes it leaves in the output file,
 * with both streams running on the platform double. A table drives the plain cases of limit, line
 * end, chunk size and zero bytes. Two further tests shrink the double's reads to a few bytes, so
 * that the number of reads, and what is written before a failed one, can be seen.
 */
#include "fileaccess/copy_lines.h"

#include "double_fixture.h"

namespace {

using platform_double::Call;
using vorlix::ZeroBytes;

struct CopyCase {
    const char* what;
    std::string input;
    std::int32_t limit;
    std::string written;
    std::int32_t count;
    // Last and with a default, so that a row names it only where zero bytes are to be kept as
    // data.
    ZeroBytes zero_bytes = ZeroBytes::end_the_text;
    friend void PrintTo(const CopyCase& c, std::ostream* out) { *out << c.what; }
};

std::string bytes(std::size_t count, char byte = 'x') { return std::string(count, byte); }

class CopyLines : public OnPlatformDouble, public ::testing::WithParamInterface<CopyCase> {};

TEST_P(CopyLines, WritesAndCountsChunks) {
    const CopyCase& c = GetParam();
    platform_double::put_file("in", c.input);
    runtime::Stream* input = runtime::open_stream("in", "r");
    runtime::Stream* output = runtime::open_stream("out", "w");
    EXPECT_EQ(vorlix::copy_lines(input, output, c.limit, c.zero_bytes), c.count);
    runtime::close_stream(input);
    runtime::close_stream(output);
    EXPECT_EQ(written("out"), c.written);
}

// A chunk ends at a line feed or at 4089 bytes, and only such a chunk counts. So 4088 bytes and a
// line feed are one chunk, 4089 and a line feed are two, and a rest of 4088 bytes is written but
// counts 0. The zero byte rows pass the length 9, as a plain literal would end at the zero.
INSTANTIATE_TEST_SUITE_P(
    Table, CopyLines,
    ::testing::Values(CopyCase{"limit 0", "a\nb\n", 0, "", 0}, CopyCase{"negative limit", "a\nb\n", -5, "", 0}, CopyCase{"empty input", "", 10, "", 0},
                      CopyCase{"two lines", "ab\ncd\n", 10, "ab\ncd\n", 2}, CopyCase{"last line without line feed", "ab\ncd", 10, "ab\ncd", 1},
                      CopyCase{"limit 1", "ab\ncd", 1, "ab\n", 1}, CopyCase{"only line without line feed", "abc", 10, "abc", 0},
                      CopyCase{"twelve lines, limit 10", "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n", 10, "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n", 10},
                      CopyCase{"4088 bytes and a line feed", bytes(4088) + "\n", 10, bytes(4088) + "\n", 1},
                      CopyCase{"4089 bytes and a line feed", bytes(4089) + "\n", 10, bytes(4089) + "\n", 2},
                      CopyCase{"4089 bytes and a line feed, limit 1", bytes(4089) + "\n", 1, bytes(4089), 1},
                      CopyCase{"4089 bytes without line feed", bytes(4089), 10, bytes(4089), 1},
                      CopyCase{"4088 bytes without line feed", bytes(4088), 10, bytes(4088), 0},
                      CopyCase{"zero byte ends the shown text", std::string("ab\0cd\nef\n", 9), 10, "abef\n", 2},
                      CopyCase{"zero byte kept as data", std::string("ab\0cd\nef\n", 9), 10, std::string("ab\0cd\nef\n", 9), 2, ZeroBytes::are_data},
                      CopyCase{"0xFF and carriage return are ordinary", "a\xFF\rb\nc\n", 10, "a\xFF\rb\nc\n", 2}),
    [](const auto& row) {
        std::string name = row.param.what;
        for (char& c : name)
            if (!isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

class CopyLinesReading : public OnPlatformDouble {};

TEST_F(CopyLinesReading, MakesNoReadAfterTheLimit) {
    platform_double::put_file("in", "1\n2\n3\n");
    // Two bytes a read is one line a read: the two lines of the limit take two reads, and reading
    // ahead would show as a third.
    platform_double::limit_read_size(2);
    runtime::Stream* input = runtime::open_stream("in", "r");
    runtime::Stream* output = runtime::open_stream("out", "w");
    EXPECT_EQ(vorlix::copy_lines(input, output, 2, ZeroBytes::end_the_text), 2);
    EXPECT_EQ(platform_double::calls_made(Call::Read), 2);
}

TEST_F(CopyLinesReading, StopsAtAFailedReadAfterWritingWhatWasTaken) {
    platform_double::put_file("in", "one\ntwo\nthree\n");
    // The first read ends inside the second line, after 'tw', and the next one fails. The one
    // whole line counts; the rest is written without counting.
    platform_double::limit_read_size(6);
    platform_double::fail_call(Call::Read, 2, 0);
    runtime::Stream* input = runtime::open_stream("in", "r");
    runtime::Stream* output = runtime::open_stream("out", "w");
    EXPECT_EQ(vorlix::copy_lines(input, output, 1000, ZeroBytes::end_the_text), 1);
    EXPECT_TRUE(runtime::has_error(input));
    EXPECT_FALSE(runtime::at_end_of_file(input));
    EXPECT_EQ(platform_double::calls_made(Call::Read), 2);
    runtime::close_stream(output);
    EXPECT_EQ(written("out"), "one\ntw");
}

}  // namespace
