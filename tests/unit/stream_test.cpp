/*
 * Exercises buffered streams over the platform double, checking both what the caller gets back and
 * which platform calls it took. The reading tests put a file in the double, pull lines through
 * read_into and count the reads; the writing tests compare the sizes of the writes with the text
 * handed in. Failures are planned by call number beforehand, so the order of calls within a test
 * matters. Short texts sit in the stream's buffer, so a test flushes, closes or ends the runtime
 * before it expects them in a file.
 */
#include "runtime/stream.h"

#include "double_fixture.h"
#include "platform/dos.h"

namespace {

using platform_double::Call;

class Streams : public OnPlatformDouble {
  protected:
    // The array reference ties the buffer's size to the 64 passed on. A result of 0 means end of
    // file or error alike; only the two indicators tell which.
    static std::int32_t read_into(runtime::Stream* stream, char (&line)[64]) { return runtime::read_line(line, 64, stream); }
};

TEST_F(Streams, EndOfFileAndErrorAreKeptApart) {
    platform_double::put_file("empty", "");
    platform_double::put_file("broken", "abc");
    // Reads are counted over both streams: the first finds the end of the empty file, so the
    // second is the broken file's first, and its "abc" never arrives.
    platform_double::fail_call(Call::Read, 2, dos::ERROR_ACTION_NOT_KNOWN);
    char line[64];

    runtime::Stream* empty = runtime::open_stream("empty", "r");
    EXPECT_EQ(read_into(empty, line), 0);
    EXPECT_TRUE(runtime::at_end_of_file(empty));
    EXPECT_FALSE(runtime::has_error(empty));

    runtime::Stream* broken = runtime::open_stream("broken", "r");
    EXPECT_EQ(read_into(broken, line), 0);
    EXPECT_TRUE(runtime::has_error(broken));
    EXPECT_FALSE(runtime::at_end_of_file(broken));
    // Once failed, the stream yields nothing more and asks the platform no more.
    EXPECT_EQ(read_into(broken, line), 0);
    EXPECT_EQ(platform_double::calls_made(Call::Read), 2);
}

// Opening reads nothing: the first read comes with the reader's first request.
TEST_F(Streams, OpeningForReadingReadsNothing) {
    platform_double::put_file("news", "n1\n");
    runtime::Stream* stream = runtime::open_stream("news", "r");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(platform_double::calls_made(Call::Read), 0);
    EXPECT_FALSE(runtime::at_end_of_file(stream));
    char line[64];
    // Two characters and the line feed make 3; the line is complete, so no further read is needed
    // to look for the end.
    EXPECT_EQ(read_into(stream, line), 3);
    EXPECT_EQ(platform_double::calls_made(Call::Read), 1);
}

TEST_F(Streams, EndOfFileIsFinal) {
    platform_double::put_file("grows", "a");
    char line[64];
    runtime::Stream* stream = runtime::open_stream("grows", "r");
    // With no line feed after the "a", the line ends only at the end of the file: one read brings
    // the byte, a second finds nothing. The count stays at 2 below, so the grown file is not asked
    // again.
    EXPECT_EQ(read_into(stream, line), 1);
    EXPECT_EQ(read_into(stream, line), 0);
    platform_double::put_file("grows", "abc");
    EXPECT_EQ(read_into(stream, line), 0);
    EXPECT_EQ(platform_double::calls_made(Call::Read), 2);
}

TEST_F(Streams, AFileOutputGoesOutAFullBufferAtATime) {
    runtime::Stream* output = runtime::standard_output();
    std::string text(2500, 'y');
    runtime::write_string(output, text.c_str());
    // 2500 bytes fill the buffer twice, 2 * 1024 = 2048; the other 452 wait for the flush.
    EXPECT_EQ(platform_double::standard_output_writes(), (std::vector<std::int32_t>{1024, 1024}));
    runtime::flush_stream(output);
    EXPECT_EQ(platform_double::standard_output_writes(), (std::vector<std::int32_t>{1024, 1024, 452}));
    EXPECT_EQ(platform_double::standard_output(), text);
}

TEST_F(Streams, AnInteractiveOutputGoesOutAtEachLineEnd) {
    platform_double::make_standard_output_interactive();
    runtime::write_string(runtime::standard_output(), "one\ntwo\nthr");
    EXPECT_EQ(platform_double::standard_output(), "one\ntwo\n");
    // Each line goes out as its own write of 4 bytes, three letters and the line feed; "thr" stays
    // buffered.
    EXPECT_EQ(platform_double::standard_output_writes(), (std::vector<std::int32_t>{4, 4}));
}

TEST_F(Streams, AnInteractiveOutputAlsoGoesOutAtAFullBufferWithinALine) {
    platform_double::make_standard_output_interactive();
    std::string text = std::string(1500, 'y') + "\nab\n";
    runtime::write_string(runtime::standard_output(), text.c_str());
    EXPECT_EQ(platform_double::standard_output(), text);
    // The first line is 1501 bytes: 1024 go out when the buffer fills, the remaining 477 at the
    // line feed, then "ab" and its line feed as 3.
    EXPECT_EQ(platform_double::standard_output_writes(), (std::vector<std::int32_t>{1024, 477, 3}));
}

TEST_F(Streams, TheProgramEndWritesOutStandardOutput) {
    runtime::write_string(runtime::standard_output(), "held");
    EXPECT_EQ(platform_double::standard_output(), "");
    EXPECT_EQ(end_runtime(), 0);
    EXPECT_EQ(platform_double::standard_output(), "held");
}

TEST_F(Streams, AWriteNotTakenSetsTheErrorIndicator) {
    platform_double::make_standard_output_full();
    runtime::Stream* output = runtime::standard_output();
    // This succeeds because the byte is only buffered; the refusal shows at the flush, and from
    // then on the stream takes no more text.
    EXPECT_TRUE(runtime::write_string(output, "x"));
    EXPECT_FALSE(runtime::flush_stream(output));
    EXPECT_TRUE(runtime::has_error(output));
    EXPECT_FALSE(runtime::write_string(output, "more"));
}

TEST_F(Streams, AppendWritesBehindTheContent) {
    platform_double::put_file("dest", "old\n");
    runtime::Stream* stream = runtime::open_stream("dest", "a");
    ASSERT_NE(stream, nullptr);
    runtime::write_string(stream, "new\n");
    EXPECT_TRUE(runtime::close_stream(stream));
    EXPECT_EQ(written("dest"), "old\nnew\n");
}

TEST_F(Streams, AppendWhoseMoveToTheEndFailsIsReturnedInError) {
    platform_double::put_file("dest", "old\n");
    // Opening for append seeks to the end, and that seek is the one that fails. The caller still
    // gets a stream, so a check for null alone does not notice; the error indicator, the refused
    // write and the failed close all report it.
    platform_double::fail_call(Call::Seek, 1, dos::ERROR_SEEK_ERROR);
    runtime::Stream* stream = runtime::open_stream("dest", "a");
    ASSERT_NE(stream, nullptr);
    EXPECT_TRUE(runtime::has_error(stream));
    EXPECT_FALSE(runtime::write_string(stream, "new\n"));
    EXPECT_FALSE(runtime::close_stream(stream));
    EXPECT_EQ(written("dest"), "old\n");
}

TEST_F(Streams, ModesAndMissingFiles) {
    platform_double::put_file("there", "old");
    EXPECT_EQ(runtime::open_stream("missing", "r"), nullptr);
    EXPECT_EQ(runtime::open_stream("missing", "a"), nullptr);
    // A mode beginning with a known letter is refused as a whole, before the file is touched: the
    // "old" checked below would be gone had "wx" been taken as "w".
    EXPECT_EQ(runtime::open_stream("there", "wx"), nullptr);
    EXPECT_EQ(runtime::open_stream("there", "rw+"), nullptr);
    EXPECT_EQ(written("there"), "old");
    runtime::close_stream(runtime::open_stream("there", "w"));
    EXPECT_EQ(written("there"), "");
}

// With every record taken there is no stream, and the platform is not asked.
TEST_F(Streams, NoFreeRecordMeansNoStreamAndNoOpen) {
    platform_double::put_file("there", "text");
    std::vector<runtime::Stream*> held = take_every_stream_record();
    const int opens = platform_double::calls_made(Call::Open);
    EXPECT_EQ(runtime::open_stream("there", "r"), nullptr);
    EXPECT_EQ(platform_double::calls_made(Call::Open), opens);
    // A closed stream gives its record back.
    runtime::close_stream(held.back());
    EXPECT_NE(runtime::open_stream("there", "r"), nullptr);
}

TEST_F(Streams, EachRecordIsAStreamOfItsOwn) {
    std::vector<runtime::Stream*> held = take_every_stream_record();
    for (std::size_t index = 0; index < held.size(); ++index) {
        ASSERT_NE(held[index], nullptr);
        runtime::write_string(held[index], std::to_string(index).c_str());
    }
    // The short numbers are still buffered here, one in each record; records sharing a buffer
    // would mix them up in the files.
    EXPECT_EQ(end_runtime(), 0);
    for (std::size_t index = 0; index < held.size(); ++index) EXPECT_EQ(written("held " + std::to_string(index)), std::to_string(index));
}

TEST_F(Streams, ACloseThePlatformRefusesIsReported) {
    platform_double::put_file("there", "text");
    // The text itself may have been written by then, so the result of close_stream is where the
    // caller learns of this failure.
    platform_double::fail_call(Call::Close, 1, dos::ERROR_DISK_FULL);
    runtime::Stream* stream = runtime::open_stream("there", "a");
    runtime::write_string(stream, "more");
    EXPECT_FALSE(runtime::close_stream(stream));
}

TEST_F(Streams, TheProgramEndClosesOpenStreamsAndWritesThemOut) {
    runtime::Stream* first = runtime::open_stream("first", "w");
    runtime::Stream* second = runtime::open_stream("second", "w");
    runtime::write_string(first, "1");
    runtime::write_string(second, "2");
    EXPECT_EQ(end_runtime(), 0);
    EXPECT_EQ(written("first"), "1");
    EXPECT_EQ(written("second"), "2");
    // One close for each stream opened here; the runtime's end makes no such call for standard
    // output.
    EXPECT_EQ(platform_double::calls_made(Call::Close), 2);
}

}  // namespace
