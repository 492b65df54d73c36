/*
 * Answers the dos calls from memory, so that a test can run the whole program against files,
 * failures and breaks it scripts. A test calls reset, puts files and scripts into the one global
 * state, calls run_program and then reads back files, output and logs. The file calls pass through
 * fails first, which counts and logs them, runs scripted actions and may make them fail; IoErr
 * gives the error left behind. Names and handles share file objects, so an open handle outlives
 * its name. Exit throws ProgramEnd, which run_program catches and turns into its result.
 */
#include "tests/double/platform_double.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <utility>

#include "front/main.h"
#include "platform/dos.h"
#include "runtime/startup.h"

namespace platform_double {
namespace {

struct File {
    std::string bytes;
    bool directory = false;
    bool read_only = false;
    std::int32_t protection = 0644;
    // Holds the bytes as of the last SyncFile, and nothing before the first one. Later writes
    // leave it alone, so it can differ from bytes.
    std::optional<std::string> synced = std::nullopt;
};

// Each handle has its own position but shares the file, which stays alive through this pointer
// after its name is deleted or replaced.
struct OpenFile {
    std::shared_ptr<File> file;
    std::int64_t position = 0;
    bool for_writing = false;
};

// With any_kind set, nth counts calls of all kinds together and call is not looked at. Otherwise
// nth counts calls of that kind, and 0 means each of them.
struct ScriptedFailure {
    bool any_kind;
    Call call;
    int nth;
    std::int32_t error_code;
};

struct Action {
    Call call;
    int nth;
    std::function<void()> action;
};

// Everything a test can set or observe is kept here, so that reset can clear it with one
// assignment. State added elsewhere would leak from one test into the next.
struct State {
    std::map<std::string, std::shared_ptr<File>> files;
    std::map<dos::FileHandle, OpenFile> handles;
    // Numbers rise and are not given out again before a reset, so a closed handle does not come to
    // mean another file.
    dos::FileHandle next_handle = 3;
    std::string output;
    std::vector<std::int32_t> output_writes;
    bool output_interactive = false;
    bool output_full = false;
    std::vector<ScriptedFailure> failures;
    std::vector<Action> actions;
    std::map<Call, int> calls_by_kind;
    std::vector<Call> call_log;
    std::map<Call, int> failed_by_kind;
    int calls = 0;
    // 1 << 30 is 1073741824 bytes, which leaves ordinary reads unlimited until limit_read_size
    // lowers it.
    std::int32_t read_size = 1 << 30;
    struct Change {
        int nth_read;
        std::string name;
        std::string bytes;
    };
    std::vector<Change> changes;
    std::vector<AtPoll> poll_trace;
    std::vector<std::int32_t> delays;
    std::int32_t last_error = 0;
    // 0 means that no break is scripted here; polls are counted from 1.
    int break_at_poll = 0;
    int break_after_delay = 0;
    bool break_pending = false;
    int polls = 0;
};

State state;

// Counts the call and answers whether the script makes it fail.
bool fails(Call call) {
    // Both counts go up before the actions run, so an action that asks calls_made finds the
    // present call included.
    int of_kind = ++state.calls_by_kind[call];
    int of_any = ++state.calls;
    state.call_log.push_back(call);
    // Actions run before the failures are looked at, so an action may script a failure for the
    // very call it precedes. It must not add further actions, as this loop is walking their list.
    for (const Action& action : state.actions)
        if (action.call == call && action.nth == of_kind) action.action();
    // The first matching entry gives the error code. For instance, a failure for Read with nth 2
    // hits the second Read, one with nth 0 hits each Read, and one for any call with nth 5 hits
    // the fifth call of whatever kind.
    for (const ScriptedFailure& failure : state.failures) {
        bool hit = failure.any_kind ? failure.nth == of_any
                                    : failure.call == call && (failure.nth == 0 || failure.nth == of_kind);
        if (hit) {
            ++state.failed_by_kind[call];
            state.last_error = failure.error_code;
            return true;
        }
    }
    return false;
}

// The constant false lets a bool call fail in one statement; calls of other types put their own
// failure value after a comma.
bool refuse(std::int32_t error_code) {
    state.last_error = error_code;
    return false;
}

// The pointer leads into the handle map and holds until that handle is erased; opening other
// handles does not move it.
OpenFile* open_file(dos::FileHandle handle) {
    auto found = state.handles.find(handle);
    return found == state.handles.end() ? nullptr : &found->second;
}

}  // namespace

void reset() { state = State{}; }

void put_file(const std::string& name, const std::string& bytes) {
    // A new file object takes the name. Handles open on the former one keep its bytes, unlike
    // after a change made by change_file_before_read.
    state.files[name] = std::make_shared<File>(File{.bytes = bytes});
}

void put_directory(const std::string& name) { state.files[name] = std::make_shared<File>(File{.bytes = {}, .directory = true}); }

void make_read_only(const std::string& name) { state.files.at(name)->read_only = true; }

void link_file(const std::string& existing, const std::string& other_name) {
    // Both names now share one object, and SameFile answers SAME_FILE for handles opened through
    // either.
    state.files[other_name] = state.files.at(existing);
}

std::optional<std::string> file(const std::string& name) {
    auto found = state.files.find(name);
    if (found == state.files.end() || found->second->directory) return std::nullopt;
    return found->second->bytes;
}

std::vector<std::string> file_names() {
    std::vector<std::string> names;
    for (const auto& [name, entry] : state.files) names.push_back(name);
    return names;
}

void remove_file(const std::string& name) { state.files.erase(name); }

void set_protection(const std::string& name, std::int32_t protection) { state.files.at(name)->protection = protection; }

std::int32_t protection(const std::string& name) { return state.files.at(name)->protection; }

// A missing name and a file that was not synced yet both give no answer; a file synced while empty
// gives an empty string.
std::optional<std::string> synced_file(const std::string& name) {
    auto found = state.files.find(name);
    return found == state.files.end() ? std::nullopt : found->second->synced;
}

std::string standard_output() { return state.output; }
std::vector<std::int32_t> standard_output_writes() { return state.output_writes; }
void make_standard_output_interactive() { state.output_interactive = true; }
void make_standard_output_full() { state.output_full = true; }

void fail_call(Call call, int nth, std::int32_t error_code) { state.failures.push_back({false, call, nth, error_code}); }
// The kind passed here has no effect, since fails does not compare it when any_kind is set.
void fail_any_call(int nth, std::int32_t error_code) { state.failures.push_back({true, Call::Open, nth, error_code}); }
void before_call(Call call, int nth, std::function<void()> action) { state.actions.push_back({call, nth, std::move(action)}); }
int calls_made() { return state.calls; }
// The index adds a zero for a kind that was not called yet, so the answer is then 0.
int calls_made(Call call) { return state.calls_by_kind[call]; }
std::vector<Call> call_log() { return state.call_log; }
int calls_failed(Call call) { return state.failed_by_kind[call]; }

void limit_read_size(std::int32_t bytes) { state.read_size = bytes; }
void change_file_before_read(int nth, const std::string& name, const std::string& bytes) {
    state.changes.push_back({nth, name, bytes});
}

std::vector<std::int32_t> delays() { return state.delays; }

void raise_break_at_poll(int nth) { state.break_at_poll = nth; }
void raise_break_during_delay(int nth) { state.break_after_delay = nth; }
int break_polls() { return state.polls; }
std::vector<AtPoll> poll_trace() { return state.poll_trace; }

int run_program(const std::vector<std::string>& arguments) {
    // Holds writable copies of the arguments, which have to live until the program has ended
    // because the vector below points into them.
    std::vector<std::vector<char>> storage;
    std::vector<char*> vector;
    for (const std::string& argument : arguments) {
        storage.emplace_back(argument.begin(), argument.end());
        storage.back().push_back('\0');
    }
    // The pointers are taken once each text has its closing zero, since adding a character may
    // move the bytes.
    for (auto& text : storage) vector.push_back(text.data());
    // The argument list ends with a null pointer, as main expects, and the count passed on leaves
    // it out.
    vector.push_back(nullptr);
    try {
        runtime::start_program(static_cast<int>(arguments.size()), vector.data(), vorlix::main);
    } catch (const ProgramEnd& end) {
        return end.return_code;
    }
}

}  // namespace platform_double

namespace dos {

using platform_double::Call;
using platform_double::File;
using platform_double::state;

FileHandle Open(const char* name, std::int32_t mode) {
    if (platform_double::fails(Call::Open)) return no_handle;
    auto found = state.files.find(name);
    bool exists = found != state.files.end();
    // As on Linux, a directory opens for reading and fails at its first Read.
    if (exists && found->second->directory && mode != MODE_OLDFILE)
        return platform_double::refuse(ERROR_OBJECT_WRONG_TYPE), no_handle;
    bool for_writing = mode != MODE_OLDFILE;
    // These two modes need the file to exist. MODE_FRESHFILE refuses one that does, and the
    // remaining modes take the file or make it.
    if (mode == MODE_OLDFILE || mode == MODE_READWRITE) {
        if (!exists) return platform_double::refuse(ERROR_OBJECT_NOT_FOUND), no_handle;
    } else if (mode == MODE_FRESHFILE && exists) {
        return platform_double::refuse(ERROR_OBJECT_EXISTS), no_handle;
    }
    // This has to come before the clearing below, so that a refused open leaves a read-only file's
    // bytes as they were.
    if (exists && for_writing && found->second->read_only) return platform_double::refuse(ERROR_WRITE_PROTECTED), no_handle;
    if (!exists) found = state.files.emplace(name, std::make_shared<File>()).first;
    // Empties the shared object, so other names and open handles see it empty too; its protection
    // and synced bytes stay.
    if (mode == MODE_NEWFILE) found->second->bytes.clear();
    FileHandle handle = state.next_handle++;
    state.handles[handle] = platform_double::OpenFile{found->second, 0, for_writing};
    return handle;
}

bool Close(FileHandle file) {
    bool failed = platform_double::fails(Call::Close);
    // The handle goes even when the close is scripted to fail, so a second Close would find
    // nothing to erase.
    state.handles.erase(file);
    return !failed;
}

std::int32_t Read(FileHandle file, void* buffer, std::int32_t length) {
    // This read is not counted until fails runs below, hence the 1. The change is therefore made
    // even when the read itself then fails.
    int nth = state.calls_by_kind[Call::Read] + 1;
    for (const auto& change : state.changes) {
        auto found = state.files.find(change.name);
        if (change.nth_read == nth && found != state.files.end()) found->second->bytes = change.bytes;
    }
    if (platform_double::fails(Call::Read)) return -1;
    platform_double::OpenFile* open = platform_double::open_file(file);
    if (open == nullptr) return 0;
    if (open->file->directory) return platform_double::refuse(ERROR_OBJECT_WRONG_TYPE), -1;
    const std::string& bytes = open->file->bytes;
    std::int64_t left = std::max<std::int64_t>(0, static_cast<std::int64_t>(bytes.size()) - open->position);
    // The smallest of three limits: with 10 bytes, position 7, length 8 and a read size of 2, 3
    // bytes are left and 2 are handed out.
    std::int32_t count = static_cast<std::int32_t>(std::min<std::int64_t>({left, length, state.read_size}));
    // A file that shrank below the position hands out nothing, and no pointer is made past its end.
    if (count > 0) std::memcpy(buffer, bytes.data() + open->position, static_cast<size_t>(count));
    open->position += count;
    return count;
}

std::int32_t Write(FileHandle file, const void* buffer, std::int32_t length) {
    if (platform_double::fails(Call::Write)) return -1;
    const char* bytes = static_cast<const char*>(buffer);
    // Standard output has no entry among the handles, so it is dealt with before the lookup.
    if (file == STANDARD_OUTPUT) {
        if (state.output_full) return platform_double::refuse(ERROR_DISK_FULL), -1;
        state.output.append(bytes, static_cast<size_t>(length));
        // The length of each write is kept apart from the text, so a test can see how the output
        // was split up.
        state.output_writes.push_back(length);
        return length;
    }
    platform_double::OpenFile* open = platform_double::open_file(file);
    if (open == nullptr || !open->for_writing) return platform_double::refuse(ERROR_ACTION_NOT_KNOWN), -1;
    std::string& content = open->file->bytes;
    auto at = static_cast<size_t>(open->position);
    // Writing past the end fills the gap with zeros: 3 bytes and a position of 5 give 2 zeros
    // first. It also keeps replace from being given a start beyond the end.
    if (content.size() < at) content.resize(at, '\0');
    // Overwrites what overlaps and appends the rest: writing 5 bytes at 8 into a file of 10
    // replaces 2 and leaves 13.
    content.replace(at, std::min(content.size() - at, static_cast<size_t>(length)), bytes, static_cast<size_t>(length));
    open->position += length;
    return length;
}

std::int64_t Seek(FileHandle file, std::int64_t position, std::int32_t origin) {
    if (platform_double::fails(Call::Seek)) return -1;
    platform_double::OpenFile* open = platform_double::open_file(file);
    if (open == nullptr) return platform_double::refuse(ERROR_SEEK_ERROR), -1;
    std::int64_t before = open->position;
    std::int64_t base = origin == OFFSET_BEGINNING ? 0 : origin == OFFSET_END ? static_cast<std::int64_t>(open->file->bytes.size()) : before;
    if (base + position < 0) return platform_double::refuse(ERROR_SEEK_ERROR), -1;
    // A position past the end is allowed and does not grow the file; a later write there does.
    open->position = base + position;
    return before;
}

bool IsInteractive(FileHandle file) { return file == STANDARD_OUTPUT && state.output_interactive; }

bool DeleteFile(const char* name) {
    if (platform_double::fails(Call::DeleteFile)) return false;
    auto found = state.files.find(name);
    if (found == state.files.end()) return platform_double::refuse(ERROR_OBJECT_NOT_FOUND);
    if (found->second->directory) return platform_double::refuse(ERROR_OBJECT_WRONG_TYPE);
    // Takes away one name. The bytes live on while another name or an open handle shares them.
    state.files.erase(found);
    return true;
}

// Successful calls do not clear the error, so the answer has meaning right after a call that
// failed.
std::int32_t IoErr() { return state.last_error; }

// No time passes: the ticks are logged, and the scripted break is left pending for the next
// CheckSignal that asks for it.
void Delay(std::int32_t ticks) {
    state.delays.push_back(ticks);
    if (state.break_after_delay != 0 && static_cast<int>(state.delays.size()) == state.break_after_delay) state.break_pending = true;
}

std::int32_t CheckSignal(std::int32_t mask) {
    // The snapshot is taken before this poll is counted or answered, so it shows how far the
    // program had come when it asked.
    state.poll_trace.push_back({state.output.size(), state.delays.size(), state.calls_by_kind[Call::Read],
                                state.calls_by_kind[Call::Open]});
    ++state.polls;
    if (state.break_at_poll != 0 && state.polls == state.break_at_poll) state.break_pending = true;
    // A pending break that the mask does not ask for stays pending. One that is asked for is
    // reported once and then cleared.
    if ((mask & SIGBREAKF_CTRL_C) == 0 || !state.break_pending) return 0;
    state.break_pending = false;
    return SIGBREAKF_CTRL_C;
}

bool SetFileSize(FileHandle file, std::int64_t size) {
    if (platform_double::fails(Call::SetFileSize)) return false;
    platform_double::OpenFile* open = platform_double::open_file(file);
    if (open == nullptr || !open->for_writing) return platform_double::refuse(ERROR_ACTION_NOT_KNOWN);
    // Growing adds zeros and shrinking cuts the end off; the positions of open handles stay where
    // they are.
    open->file->bytes.resize(static_cast<size_t>(size), '\0');
    return true;
}

bool SyncFile(FileHandle file) {
    if (platform_double::fails(Call::SyncFile)) return false;
    platform_double::OpenFile* open = platform_double::open_file(file);
    if (open == nullptr) return platform_double::refuse(ERROR_ACTION_NOT_KNOWN);
    open->file->synced = open->file->bytes;
    return true;
}

std::int32_t SameFile(FileHandle first, FileHandle second) {
    if (platform_double::fails(Call::SameFile)) return -1;
    platform_double::OpenFile* one = platform_double::open_file(first);
    platform_double::OpenFile* other = platform_double::open_file(second);
    if (one == nullptr || other == nullptr) return platform_double::refuse(ERROR_ACTION_NOT_KNOWN), -1;
    // Compares file objects and not names, so two hard links are the same file and two files with
    // equal bytes are not.
    return one->file == other->file ? SAME_FILE : DIFFERENT_FILES;
}

bool CopyProtection(FileHandle from, FileHandle to) {
    if (platform_double::fails(Call::CopyProtection)) return false;
    platform_double::OpenFile* source = platform_double::open_file(from);
    platform_double::OpenFile* target = platform_double::open_file(to);
    if (source == nullptr || target == nullptr) return platform_double::refuse(ERROR_ACTION_NOT_KNOWN);
    // The protection number is all that is copied; read_only stays as it was on the target.
    target->file->protection = source->file->protection;
    return true;
}

bool Rename(const char* old_name, const char* new_name) {
    if (platform_double::fails(Call::Rename)) return false;
    auto found = state.files.find(old_name);
    if (found == state.files.end()) return platform_double::refuse(ERROR_OBJECT_NOT_FOUND);
    // This copy keeps the file alive while its old name is erased, which also lets a file be
    // renamed to its own name. A file already under the new name loses that name.
    std::shared_ptr<File> moved = found->second;
    state.files.erase(found);
    state.files[new_name] = moved;
    return true;
}

// These two skip fails, so they do not shift the call numbers that a test scripts.
bool StartHandles() { return true; }
bool StartSignals() { return true; }

void Exit(int return_code) { throw platform_double::ProgramEnd{return_code}; }

}  // namespace dos
