// Locks and leases among the program's own handles and the other processes
// a test scripts.
#include <algorithm>

#include "tests/double/state.h"

namespace platform_double {
namespace {

// A wait without a ticker would never end; the clock jumps by an hour instead.
constexpr std::int64_t wait_without_ticker_microseconds = 3600000000;

std::int32_t interrupted_wait() {
    ++state.lock_interruptions;
    state.microseconds += state.ticker_milliseconds > 0 ? std::int64_t{state.ticker_milliseconds} * 1000 : wait_without_ticker_microseconds;
    if (state.break_after_lock_wait != 0 && state.lock_interruptions == state.break_after_lock_wait) state.break_pending = true;
    state.last_error = dos::ERROR_BREAK;
    return dos::LOCK_INTERRUPTED;
}

// Whether another process holds this lock now; each ask uses up one of its interruptions.
bool held_elsewhere(const FilePointer& file, std::int32_t kind) {
    for (LockElsewhere& lock : state.locks_elsewhere) {
        if (lock.file != file || lock.kind != kind || lock.interruptions_left == 0) continue;
        if (lock.interruptions_left > 0) --lock.interruptions_left;
        return true;
    }
    return false;
}

bool open_by_someone_else(const FilePointer& file, dos::FileHandle handle) {
    for (OpenElsewhere& other : state.opened_elsewhere) {
        if (other.file != file || other.set_lease_calls_left == 0) continue;
        if (other.set_lease_calls_left > 0) --other.set_lease_calls_left;
        return true;
    }
    return std::any_of(state.handles.begin(), state.handles.end(), [&](const auto& entry) { return entry.first != handle && entry.second.file == file; });
}

}  // namespace

void hold_lock_elsewhere(const std::string& name, std::int32_t kind, int interruptions) {
    state.locks_elsewhere.push_back({file_named(name), kind, interruptions});
}
void refuse_lock_kind(std::int32_t kind) { state.refused_lock_kinds.insert(kind); }
int lock_interruptions() { return state.lock_interruptions; }
void refuse_leases() { state.leases_refused = true; }
void open_elsewhere(const std::string& name, int set_lease_calls) { state.opened_elsewhere.push_back({file_named(name), set_lease_calls}); }
void break_lease(const std::string& name) {
    FilePointer file = file_named(name);
    if (file && file->lease_holder != dos::no_handle) file->lease_broken = true;
}
int opens_under_own_lease() { return state.opens_under_own_lease; }
bool locked(const std::string& name) {
    FilePointer file = file_named(name);
    return file && (file->flock_holder != dos::no_handle || file->record_holder != dos::no_handle);
}
bool leased(const std::string& name) {
    FilePointer file = file_named(name);
    return file && file->lease_holder != dos::no_handle;
}

}  // namespace platform_double

namespace dos {

using platform_double::Call;
using platform_double::fails;
using platform_double::refuse;
using platform_double::state;

std::int32_t LockFile(FileHandle file, std::int32_t kind) {
    if (fails(Call::LockFile)) return LOCK_REFUSED;
    platform_double::OpenFile* open = platform_double::open_file(file);
    if (open == nullptr || (kind != FLOCK_LOCK && kind != RECORD_LOCK)) return refuse(ERROR_ACTION_NOT_KNOWN), LOCK_REFUSED;
    if (state.refused_lock_kinds.contains(kind)) return refuse(ERROR_ACTION_NOT_KNOWN), LOCK_REFUSED;
    // A write lock needs a handle open for writing.
    if (kind == RECORD_LOCK && !open->for_writing) return refuse(ERROR_ACTION_NOT_KNOWN), LOCK_REFUSED;
    FileHandle& holder = kind == FLOCK_LOCK ? open->file->flock_holder : open->file->record_holder;
    if (holder == file) return LOCK_GRANTED;
    // Held by another handle of this very program, the wait would last for good, as on Linux.
    if (holder != no_handle || platform_double::held_elsewhere(open->file, kind)) return platform_double::interrupted_wait();
    holder = file;
    return LOCK_GRANTED;
}

std::int32_t SetLease(FileHandle file) {
    if (fails(Call::SetLease)) return LEASE_REFUSED;
    platform_double::OpenFile* open = platform_double::open_file(file);
    if (open == nullptr || open->file->kind != FileKind::regular) return refuse(ERROR_ACTION_NOT_KNOWN), LEASE_REFUSED;
    if (state.leases_refused) return refuse(ERROR_ACTION_NOT_KNOWN), LEASE_REFUSED;
    if (state.user != 0 && open->file->owner != state.user) return refuse(ERROR_WRITE_PROTECTED), LEASE_REFUSED;
    if (open->file->lease_holder == file && !open->file->lease_broken) return LEASE_TAKEN;
    if (platform_double::open_by_someone_else(open->file, file)) return refuse(ERROR_OBJECT_IN_USE), LEASE_BUSY;
    open->file->lease_holder = file;
    open->file->lease_broken = false;
    return LEASE_TAKEN;
}

bool ReleaseLease(FileHandle file) {
    if (fails(Call::ReleaseLease)) return false;
    platform_double::OpenFile* open = platform_double::open_file(file);
    if (open == nullptr) return refuse(ERROR_ACTION_NOT_KNOWN);
    if (open->file->lease_holder == file) {
        open->file->lease_holder = no_handle;
        open->file->lease_broken = false;
    }
    return true;
}

bool HoldsWriteLease(FileHandle file) {
    if (fails(Call::HoldsWriteLease)) return false;
    platform_double::OpenFile* open = platform_double::open_file(file);
    return open != nullptr && open->file->lease_holder == file && !open->file->lease_broken;
}

}  // namespace dos
