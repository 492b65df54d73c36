// The script of failures and actions, and what it counted.
#include <iterator>
#include <utility>

#include "tests/double/state.h"

namespace platform_double {

// Call's numeric value is the index into the table, so the names must stand in the order of the
// enumerators: a call added to or moved in Call needs the same change here, or every later call
// answers to the wrong name.
const char* call_name(Call call) {
    static constexpr const char* names[] = {"Open",
                                            "Close",
                                            "Read",
                                            "Write",
                                            "Seek",
                                            "DeleteFile",
                                            "SetFileSize",
                                            "SyncFile",
                                            "ExamineName",
                                            "ExamineFile",
                                            "ReadAt",
                                            "WriteAt",
                                            "WriteOnce",
                                            "CopyRange",
                                            "CloneRange",
                                            "ReserveSpace",
                                            "TryLock",
                                            "WaitForLock",
                                            "LockAwaited",
                                            "SetLease",
                                            "ReleaseLease",
                                            "HoldsWriteLease",
                                            "WatchCloses",
                                            "AwaitClose",
                                            "ExamineByWalk",
                                            "OpenByWalk",
                                            "OpenIn",
                                            "ExamineIn",
                                            "DeleteIn",
                                            "RenameIn",
                                            "Microseconds",
                                            "Sleep",
                                            "WatchReleases",
                                            "AwaitRelease",
                                            "Unwatch",
                                            "FileSystemOf",
                                            "DropCachedPages",
                                            "RandomBytes",
                                            "UserId",
                                            "TakeRightsOf",
                                            "ChangeGroup",
                                            "GroupsOfUser",
                                            "SetRights",
                                            "FileSizeLimit",
                                            "TakeMemory",
                                            "StartTransferSignals"};
    // Only the number of names is checked, here 46 against a last_call of 45; their order has to
    // be kept by hand.
    static_assert(std::size(names) == static_cast<std::size_t>(last_call) + 1);
    return names[static_cast<std::size_t>(call)];
}

// Nothing fails yet: the entry only joins the script in state. Entries add up, so several calls
// can be made to fail in one run.
void fail_call(Call call, int nth, std::int32_t error_code) { state.failures.push_back({false, call, nth, error_code}); }
// The leading true sets this entry apart from one for Open itself; Call::Open merely fills the
// field.
void fail_any_call(int nth, std::int32_t error_code) { state.failures.push_back({true, Call::Open, nth, error_code}); }
// Clears the failures alone. Scripted actions stay, and so do the counts, which go on from where
// they were.
void forget_failures() { state.failures.clear(); }
// The action is kept in state and not run here, so whatever it captures by reference must still
// exist when its call comes.
void before_call(Call call, int nth, std::function<void()> action) { state.actions.push_back({false, call, nth, std::move(action)}); }
void before_any_call(int nth, std::function<void()> action) { state.actions.push_back({true, Call::Open, nth, std::move(action)}); }
int calls_made() { return state.calls; }
// Read takes this count plus one as its own number: after 2 reads, a change scripted for read 3
// applies to the next one.
int calls_made(Call call) { return state.calls_by_kind[call]; }
// Handed out as a copy, so a log taken earlier does not grow with later calls.
std::vector<Call> call_log() { return state.call_log; }
int calls_failed(Call call) { return state.failed_by_kind[call]; }

}  // namespace platform_double
