// A double of the platform layer for the unit tests: files in memory,
// scripted failures of any call, a clock that records every pause instead of
// sleeping, and a program end that comes back to the test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform_double {

// The calls a test can make fail.
enum class Call { Open, Close, Read, Write, Seek, DeleteFile, SetFileSize, SyncFile, SameFile, CopyProtection, Rename };

// Thrown by the double's Exit, so that a program end returns to the test.
struct ProgramEnd {
    int return_code;
};

// Forgets every file, failure, pause and output.
void reset();

// Files by name. A directory cannot be opened as a file; a read-only file
// refuses to be opened for writing.
void put_file(const std::string& name, const std::string& bytes);
void put_directory(const std::string& name);
void make_read_only(const std::string& name);
// Another name for the same file, as a hard link gives one.
void link_file(const std::string& existing, const std::string& other_name);
std::optional<std::string> file(const std::string& name);
std::vector<std::string> file_names();
void remove_file(const std::string& name);
// Access rights as a mode number, 0644 for a new file.
void set_protection(const std::string& name, std::int32_t protection);
std::int32_t protection(const std::string& name);
// The bytes as of the last SyncFile on the file: what a crash would leave.
std::optional<std::string> synced_file(const std::string& name);

// What the program wrote to its standard output, and in how many Writes.
std::string standard_output();
std::vector<std::int32_t> standard_output_writes();
void make_standard_output_interactive();
// Standard output refuses every write, as /dev/full does.
void make_standard_output_full();

// The nth call (counted from 1) of the given kind fails with the given
// error code; 0 for nth makes every call of that kind fail.
void fail_call(Call call, int nth, std::int32_t error_code);
// The nth call of any kind listed above fails; for a sweep over all of them.
void fail_any_call(int nth, std::int32_t error_code);
// Runs the action just before the nth call of the kind is carried out, as
// another program would act between two of this program's calls.
void before_call(Call call, int nth, std::function<void()> action);
// How many of those calls the run has made.
int calls_made();
int calls_made(Call call);
// Those calls in the order made, so that a sweep can tell which kind its nth call is.
std::vector<Call> call_log();
// How many calls of the kind the script made fail.
int calls_failed(Call call);

// Reads hand out at most this many bytes each.
void limit_read_size(std::int32_t bytes);
// Right before the nth Read (counted from 1), the named file takes these
// bytes, also for the handles already open on it: a file that grows or
// shrinks while it is read.
void change_file_before_read(int nth, const std::string& name, const std::string& bytes);

// Every Delay, in ticks, in the order made.
std::vector<std::int32_t> delays();

// The break is seen at the nth CheckSignal (counted from 1), or at the
// first one after the nth Delay.
void raise_break_at_poll(int nth);
void raise_break_during_delay(int nth);
int break_polls();

// What the run had done when it made each poll, in the order of the polls.
struct AtPoll {
    std::size_t output_bytes;  // written to standard output before the poll
    std::size_t delays;
    int reads;
    int opens;
};
std::vector<AtPoll> poll_trace();

// Runs the program's start-up with these arguments (the command name
// first) and answers the return code it ended with.
int run_program(const std::vector<std::string>& arguments);

}  // namespace platform_double
