// The stream and the line copier on arbitrary bytes and limits, with a read
// and a write failing where the fuzzer says and reads cut short, held
// against the model of the chunk rules.
#include "fileaccess/copy_lines.h"
#include "fuzz/fuzz_support.h"
#include "runtime/program_end.h"
#include "runtime/stream.h"
#include "tests/double/platform_double.h"
#include "tests/model/on_double.h"
#include "tests/support/run_program.h"

namespace {

// The target casts a number from 0 to 2 to this type, so a further kind also needs a wider range
// there.
enum class OutputKind { file, standard_output, line_buffered_standard_output };

// Ending the program surfaces here as a ProgramEnd exception; catching it lets the target go on to
// its checks.
void end_runtime() {
    try {
        runtime::end_program(0);
    } catch (const platform_double::ProgramEnd&) {}
}

}  // namespace

// Runs one copy through the real stream code over the double, notes what can be observed at each
// stage, then computes the same values from the model and compares them.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    FuzzedDataProvider data(bytes, size);
    const std::int32_t limit = fuzz::fuzzed_limit(data);
    const auto kind = static_cast<OutputKind>(data.ConsumeIntegralInRange(0, 2));
    const bool zero_bytes_are_data = data.ConsumeBool();
    model::Faults faults;
    faults.read_size = data.ConsumeIntegralInRange<std::int32_t>(1, 1100);
    faults.failing_read = data.ConsumeIntegralInRange(0, 16);
    faults.failing_write = data.ConsumeIntegralInRange(0, 16);
    faults.interactive_output = kind == OutputKind::line_buffered_standard_output;
    // At 16000 bytes without a line feed the input gives three full chunks of 4089 and a last one
    // of 3733.
    const std::string file = fuzz::fuzzed_bytes(data, 16000);

    platform_double::reset();
    test_support::start_runtime_afresh();
    platform_double::put_file("in", file);
    model::script_on_double(faults);
    runtime::Stream* input = runtime::open_stream("in", "r");
    runtime::Stream* output = kind == OutputKind::file ? runtime::open_stream("out", "w") : runtime::standard_output();
    // The scripted faults concern reads and writes, so both opens must succeed whatever the fuzzer
    // chose.
    fuzz::require(input != nullptr && output != nullptr, "the streams open");

    const std::int32_t count =
        vorlix::copy_lines(input, output, limit, zero_bytes_are_data ? vorlix::ZeroBytes::are_data : vorlix::ZeroBytes::end_the_text);
    // The indicators and the read count are taken right after the copy, before closing the output
    // or ending the runtime.
    const bool at_end = runtime::at_end_of_file(input);
    const bool failed = runtime::has_error(input);
    const int reads = platform_double::calls_made(platform_double::Call::Read);
    // Bytes may still wait in the output's buffer, so the contents and the write count are looked
    // at only after this.
    const bool output_whole = kind == OutputKind::file ? runtime::close_stream(output) : runtime::flush_stream(output);
    const std::string reached = kind == OutputKind::file ? platform_double::file("out").value_or("<none>") : platform_double::standard_output();
    const int writes = platform_double::calls_made(platform_double::Call::Write);
    end_runtime();

    const model::Copy expected = model::copy_lines(model::read_through_platform(file, faults.read_size, faults.failing_read), limit, zero_bytes_are_data);
    // The model's output gets the same failing write and is flushed as the real one was, so that
    // both count the last partial buffer.
    model::Output expected_output(faults.interactive_output, faults.failing_write);
    expected_output.hand(expected.written);
    expected_output.flush();

    // For 5000 bytes without a line feed and a limit of 10, the count is 1: the chunk of 4089
    // counts, the remaining 911 bytes are written but not counted.
    fuzz::require(count == expected.count, "the count is the chunks that ended at a line feed or filled 4089 bytes, up to the limit");
    fuzz::require(reads == expected.reads, "reads only for bytes the copy needs, none after the limit, none for a limit of 0 or less");
    fuzz::require(at_end == expected.met_end, "the end-of-file indicator is set exactly when the input ran out");
    fuzz::require(failed == expected.met_failure, "the error indicator is set exactly when a read failed");
    // As text, "a", a zero byte, "b" and a line feed leave only "a"; as data all four bytes
    // arrive.
    fuzz::require(reached == expected_output.reached(), "the output holds the chunks, cut at a zero byte when text, up to a failed write");
    fuzz::require(writes == expected_output.writes(), "the output is written a buffer or a line at a time, and not after a failed write");
    fuzz::require(output_whole == !expected_output.failed(), "the output reports a failed write");
    return 0;
}
