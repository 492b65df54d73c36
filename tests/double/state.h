// The double's state, shared by its calls: the files and their names, the
// open handles, the script of failures and the changes a crash may lose.
// Only the double's own files include this.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "tests/double/calls.h"
#include "tests/double/clock.h"
#include "tests/double/crash.h"
#include "tests/double/locks.h"
#include "tests/double/writeback.h"

namespace platform_double {

// A file as the disk holds it: what a name leads to, an inode.
struct File {
    std::string bytes;
    dos::FileKind kind = dos::FileKind::regular;
    std::string link_target;  // of a symbolic link
    bool read_only = false;
    bool write_only = false;
    std::uint32_t protection = 0644;
    std::uint32_t owner = 0;
    std::uint32_t group = 0;
    std::uint64_t inode = 0;
    int file_system = 0;  // whose inode numbers it has (mounts.cpp)
    std::int64_t birth_seconds = 0;
    // What a power cut keeps for sure: the bytes the disk holds.
    std::string durable;
    bool ever_synced = false;
    // A writeback that failed and that no SyncFile or Close has reported yet.
    bool writeback_error = false;
    // The handles holding its locks and its lease.
    dos::FileHandle flock_holder = dos::no_handle;
    dos::FileHandle record_holder = dos::no_handle;
    dos::FileHandle lease_holder = dos::no_handle;
    bool lease_broken = false;
    // Another process's write lease: this many opens of the file (-1: every
    // one) fail at once, as an open that does not wait for the lease does.
    int opens_refused_by_a_lease = 0;
};
using FilePointer = std::shared_ptr<File>;

struct OpenFile {
    FilePointer file;
    std::string name;  // as opened, for the note of what a crash may lose
    std::int64_t position = 0;
    bool for_reading = true;
    bool for_writing = false;
    bool append = false;                   // every write lands at the end
    std::optional<std::string> directory;  // a directory handle (the walk's, OpenByWalk): the directory's name
};

// A change not forced yet, with what a crash needs to redo it.
struct Unforced {
    Change change;
    FilePointer file;
    std::string bytes;  // of a write
};

struct ScriptedFailure {
    bool any_kind;
    Call call;
    int nth;
    std::int32_t error_code;
};

struct Action {
    bool any_kind;
    Call call;
    int nth;
    std::function<void()> action;
};

struct LockElsewhere {
    FilePointer file;
    std::int32_t kind;
    int busy_tries_left;     // -1: for good; unused where until is set
    std::int64_t until = 0;  // held while the clock is before it, when not 0
    LettingGo letting_go = LettingGo::keeping_open;
};

struct OpenElsewhere {
    FilePointer file;
    int set_lease_calls_left;  // -1: for good; unused where until is set
    // When not 0: held by writers who each open it for a line, while the
    // clock is before it, one of them closing it every closes_apart.
    std::int64_t until = 0;
    std::int64_t closes_apart = 0;
};

struct State {
    // Files by name now, and as the disk holds the names for sure.
    std::map<std::string, FilePointer> names;
    std::map<std::string, FilePointer> durable_names;
    std::vector<Unforced> unforced;
    bool reuse_inodes = false;
    // The mounts by the directory each covers, the top (the empty name) among
    // them, and the next inode number of each file system.
    struct Mount {
        std::uint64_t device = 1;
        int file_system = 0;
        std::uint64_t id = 1;
    };
    std::map<std::string, Mount> mounts{{std::string(), Mount{}}};
    std::map<int, std::uint64_t> next_inodes;
    bool birth_times = true;
    std::int64_t next_birth = 1700000000;
    std::map<dos::FileHandle, OpenFile> handles;
    dos::FileHandle next_handle = 3;
    std::uint32_t user = 1000;
    // The groups of each user as the system's files name them, its own first.
    std::map<std::uint32_t, std::vector<std::uint32_t>> groups_of_users;
    std::uint32_t umask = 022;
    std::int64_t file_size_limit = INT64_MAX;
    bool clones_refused = false;

    std::string output;
    std::string error_output;
    std::vector<std::int32_t> output_writes;
    bool output_interactive = false;
    bool output_full = false;
    bool errors_to_journal = false;

    std::vector<ScriptedFailure> failures;
    std::vector<Action> actions;
    std::map<Call, int> calls_by_kind;
    std::vector<Call> call_log;
    std::map<Call, int> failed_by_kind;
    int calls = 0;
    std::int32_t last_error = 0;
    std::string refused_link;  // as the last walk met it

    std::int32_t read_size = 1 << 30;
    struct ChangeBeforeRead {
        int nth_read;
        std::string name;
        std::string bytes;
    };
    std::vector<ChangeBeforeRead> changes_before_read;
    std::map<int, std::int64_t> shortened_write_once;

    std::vector<AtPoll> poll_trace;
    std::vector<std::int32_t> delays;
    std::int64_t microseconds = 1000000;
    std::vector<std::int64_t> sleeps;
    int break_at_poll = 0;
    int break_after_delay = 0;
    int break_after_sleep = 0;
    bool break_pending = false;
    int polls = 0;

    std::vector<LockElsewhere> locks_elsewhere;
    int lock_waits = 0;
    int lock_waits_in_vain = 0;
    // The files each watch of WatchReleases sees.
    std::map<dos::FileHandle, std::vector<FilePointer>> watches;
    std::set<std::int32_t> refused_lock_kinds;
    int busy_lock_tries = 0;
    bool leases_refused = false;
    // Files that some other process waits to lock, holding them open.
    std::vector<FilePointer> awaited_locks;
    bool shared_file_system = false;
    std::vector<OpenElsewhere> opened_elsewhere;
    int opens_under_own_lease = 0;
    struct WaitingAppend {
        FilePointer file;
        std::string name;
        std::string bytes;
        WriterSync sync;
    };
    std::vector<WaitingAppend> waiting_appends;

    std::uint64_t random_state = 0x9E3779B97F4A7C15u;
    // What TakeMemory handed out, given back when the double is reset to
    // be handed out again (process_calls.cpp). Not cleared, so that a sweep
    // of thousands of transfers does not clear megabytes each time.
    struct GiveBack {
        std::int64_t size = 0;
        void operator()(void* block) const;
    };
    std::vector<std::unique_ptr<void, GiveBack>> memory;

    int crash_at = 0;
    int kill_inside_at = 0;
    int kill_inside_pages = 0;
    bool crash_is_power_cut = true;
    Chooser crash_chooser;
    struct FailingWriteback {
        int nth_sync;
        Pages pages;
    };
    std::vector<FailingWriteback> failing_writebacks;
    std::optional<Crash> last_crash;
    bool dead = false;
    long calls_while_dead = 0;
};

extern State state;

// Counts the call and answers whether it is to fail: scripted to, or made
// by a process that is dead. Runs the actions scripted before it.
bool fails(Call call);
// Notes the error code and answers false, for the call to pass on.
bool refuse(std::int32_t error_code);
OpenFile* open_file(dos::FileHandle handle);

// Names: symbolic links followed (at most 40), and the directory of a name.
inline constexpr int most_links_followed = 40;
std::string resolved(const std::string& name);
FilePointer file_named(const std::string& name);  // links followed; null when missing
std::string directory_of(const std::string& name);
// A file made under the name, numbered by the file system that holds it.
FilePointer new_file(dos::FileKind kind, const std::string& name);

// The mount a name lies in: of the longest mounted directory that holds it,
// or is it (a file bound onto its name), else the top.
const State::Mount& mount_of(const std::string& name);
// An inode number for a new file of the file system: the next, or where
// freed ones come back the lowest that none of its files holds.
std::uint64_t new_inode(int file_system);

// Where the walk of a name ends: the directory that holds the file itself
// and its name there; object is null when no file has that name.
struct Reached {
    std::string directory;
    std::string leaf;
    FilePointer object;
};
// Walks the name as OpenByWalk does: 0, or the error code it fails with.
std::int32_t reach(const std::string& path, int* links_left, Reached* reached);
// A handle of the named directory, that names inside it are opened against.
dos::FileHandle directory_handle(const std::string& directory);

// Opens a name already resolved as far as the call follows links, by the
// rules of each mode; a file made here gets these access rights.
dos::FileHandle open_named(const std::string& name, std::int32_t mode, std::uint32_t protection_when_made);
// Closes a handle, letting go of its locks and lease.
void close_handle(dos::FileHandle handle);
// The appends of other processes that waited for this program's locks, once it holds none on their file.
void let_waiting_writers_in();

// A file's status, as ExamineName and ExamineFile answer it, reached
// through the name: its mount gives the device number.
dos::FileStatus status_of(const FilePointer& file, const std::string& name);

// Every change to bytes and names goes through these, so that a crash knows
// what it may lose.
void write_bytes(const FilePointer& file, const std::string& name, std::int64_t offset, const char* bytes, std::int64_t length);
void change_size(const FilePointer& file, const std::string& name, std::int64_t size);
void make_name(const std::string& name, const FilePointer& file);
void remove_name(const std::string& name);
void rename_name(const std::string& from, const std::string& to);
// A change of names, not of bytes.
bool is_name_change(ChangeKind kind);
// A rename done again on a set of names: the old name goes where it still
// leads to the file, and the new one leads there.
void rename_in(std::map<std::string, FilePointer>& names, const Unforced& rename);
// A write or change of size done again on the bytes of a file, as far as kept says.
void redo_on(std::string& bytes, const Unforced& unforced, const Kept& kept);
// What is unforced of the file's bytes reaches its disk; of the directory's names, its disk.
void force_file(const FilePointer& file);
void force_directory(const std::string& directory);
// The writeback of what is unforced of the file (of the directory's names)
// fails: none of it will reach the disk (or, reached_disk, all of it), and
// the error of a file waits to be reported.
void lose_writeback(const FilePointer& file, Pages pages);
void lose_directory_writeback(const std::string& directory, Pages pages);
// A SyncFile scripted to meet a writeback error meets it now, on the handle's file or directory.
void meet_scripted_writeback_error(const OpenFile& open);
// Answers whether a writeback error of the file waits to be reported, and
// reports it: once, to the first who asks.
bool report_writeback_error(const FilePointer& file);
// What the test puts is on disk at once.
void put_durably(const std::string& name, const FilePointer& file);
void remove_durably(const std::string& name);

// Standard output takes the bytes, or refuses them when it is full.
bool write_standard_output(const char* bytes, std::int32_t length);
void write_standard_error(const char* bytes, std::int32_t length);

// Whether the call being made is the one to be killed inside (kill_inside_call):
// then length, of a write from at, becomes what it writes before the kill.
bool killed_inside(std::int64_t at, std::int64_t* length);
// The kill inside the call, once it wrote that much.
void die_inside_call();
// The crash itself, applied to the files, and the death of the process.
void apply_crash(int at_call, const Chooser& chooser, bool power_cut);

}  // namespace platform_double
