// The line copier's count over bytes in memory: as many bytes as copy_lines
// would write from the same input with the same limit.
#include <gtest/gtest.h>

#include <string>

#include "fileaccess/measure_lines.h"

namespace {

// limit counts chunks, not bytes; length is the number of bytes expected for it.
struct MeasureCase {
    const char* what;
    std::string bytes;
    std::int32_t limit;
    std::int64_t length;
    friend void PrintTo(const MeasureCase& c, std::ostream* out) { *out << c.what; }
};

class MeasureLines : public ::testing::TestWithParam<MeasureCase> {};

TEST_P(MeasureLines, TakesWhatTheCopierWouldWrite) {
    const MeasureCase& c = GetParam();
    // The size goes along with the pointer because the bytes may hold zeros and need not end in
    // one.
    EXPECT_EQ(vorlix::measure_lines(c.bytes.data(), static_cast<std::int64_t>(c.bytes.size()), c.limit), c.length);
}

// These two lie on either side of a chunk's edge at 4089 bytes. 4088 bytes and their line feed
// fill one chunk; 4089 bytes fill it alone, so the line feed becomes a second chunk, and a limit
// of 1 stops before it.
const std::string x4088(4088, 'x');
const std::string x4089(4089, 'x');

// An unfinished last line is taken only while the limit is not yet reached: a\nb under 1000 gives
// 3, but a\nbc under 1 gives 2.
INSTANTIATE_TEST_SUITE_P(Table, MeasureLines,
                         ::testing::Values(MeasureCase{"empty", "", 1000, 0}, MeasureCase{"limit_0", "a\nb\n", 0, 0},
                                           MeasureCase{"two_lines", "a\nb\n", 10, 4}, MeasureCase{"two_lines_limit_1", "a\nb\n", 1, 2},
                                           MeasureCase{"last_line_without_line_feed_is_taken", "a\nb", 1000, 3},
                                           MeasureCase{"it_is_not_counted", "a\nbc", 1, 2},
                                           MeasureCase{"a_line_of_4088_and_its_line_feed_is_one_chunk", x4088 + "\nz\n", 1, 4089},
                                           MeasureCase{"a_line_of_4089_and_its_line_feed_is_two", x4089 + "\nz\n", 1, 4089},
                                           MeasureCase{"the_line_feed_alone_is_the_second", x4089 + "\nz\n", 2, 4090},
                                           MeasureCase{"4089_bytes_without_line_feed_are_counted", x4089 + "y", 1, 4089},
                                           MeasureCase{"zero_bytes_are_bytes", std::string("a\0b\n\0\n", 6), 1, 4}),
                         [](const auto& row) { return std::string(row.param.what); });

}  // namespace
