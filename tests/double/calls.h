// The double's platform calls as a test names them: each can be made to
// fail, can have an action run before it, and is counted and logged.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace platform_double {

// Every call a test can make fail, in the order dos.h declares them.
enum class Call {
    Open,
    Close,
    Read,
    Write,
    Seek,
    DeleteFile,
    SetFileSize,
    SyncFile,
    // The durable transfer's calls.
    ExamineName,
    ExamineFile,
    ReadAt,
    WriteAt,
    WriteOnce,
    CopyRange,
    CloneRange,
    ReserveSpace,
    TryLock,
    WaitForLock,
    LockAwaited,
    SetLease,
    ReleaseLease,
    HoldsWriteLease,
    WatchCloses,
    AwaitClose,
    ExamineByWalk,
    OpenByWalk,
    OpenIn,
    ExamineIn,
    DeleteIn,
    RenameIn,
    Microseconds,
    Sleep,
    WatchReleases,
    AwaitRelease,
    Unwatch,
    FileSystemOf,
    DropCachedPages,
    RandomBytes,
    UserId,
    TakeRightsOf,
    ChangeGroup,
    GroupsOfUser,
    SetRights,
    FileSizeLimit,
    TakeMemory,
    StartTransferSignals
};

inline constexpr Call last_call = Call::StartTransferSignals;
// The call's name as dos.h spells it, for the messages of a sweep.
const char* call_name(Call call);

// Thrown by the double's Exit, so that a program end returns to the test.
struct ProgramEnd {
    int return_code;
};

// Forgets every file, failure, pause, output and crash.
void reset();

// The nth call (counted from 1) of the given kind fails with the given
// error code; 0 for nth makes every call of that kind fail. A call that
// cannot fail (Microseconds, Sleep, UserId, FileSizeLimit) is counted all the same.
void fail_call(Call call, int nth, std::int32_t error_code);
// The nth call of any kind listed above fails; for a sweep over all of them.
void fail_any_call(int nth, std::int32_t error_code);
// The script of failures is dropped; files and counts stay.
void forget_failures();
// Runs the action just before the nth call of the kind is carried out, as
// another program would act between two of this program's calls.
void before_call(Call call, int nth, std::function<void()> action);
// The same before the nth call of any kind, counted as fail_any_call counts.
void before_any_call(int nth, std::function<void()> action);
// How many of those calls the run has made.
int calls_made();
int calls_made(Call call);
// Those calls in the order made, so that a sweep can tell which kind its nth call is.
std::vector<Call> call_log();
// How many calls of the kind the script made fail.
int calls_failed(Call call);

}  // namespace platform_double
