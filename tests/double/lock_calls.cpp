// Locks and leases among the program's own handles and the other processes
// a test scripts, and the file system they lie on.
#include <algorithm>
#include <optional>

#include "tests/double/state.h"

namespace platform_double {
namespace {

// Whether another process holds this lock now; each ask uses up one of its busy tries.
bool held_elsewhere(const FilePointer& file, std::int32_t kind) {
    // Entries are asked in the order the test added them, and the first that still holds the lock
    // decides. Later entries keep their busy tries, so two entries for the same lock run down one
    // after the other.
    for (LockElsewhere& lock : state.locks_elsewhere) {
        if (lock.file != file || lock.kind != kind) continue;
        // An until other than 0 marks a lock held by time, which uses up no tries. It is free at
        // the very moment it ends: with until 500, the clock at 499 is busy and at 500 is not.
        if (lock.until != 0) {
            if (state.microseconds < lock.until) return true;
            continue;
        }
        if (lock.busy_tries_left == 0) continue;
        // With 2 tries left, two asks are busy and the third passes on. A count of -1 is not
        // lowered, so that lock stays held for good.
        if (lock.busy_tries_left > 0) --lock.busy_tries_left;
        return true;
    }
    return false;
}

// Whether another process lets go of this lock by itself, and when: now
// for one that has busy tries left (each wait uses them all up), at its
// time for one held until then, never for one held for good.
bool let_go_elsewhere(const FilePointer& file, std::int32_t kind, std::int64_t* when) {
    *when = state.microseconds;
    for (LockElsewhere& lock : state.locks_elsewhere) {
        if (lock.file != file || lock.kind != kind) continue;
        if (lock.until != 0) {
            *when = std::max(*when, lock.until);
        } else if (lock.busy_tries_left < 0) {
            return false;
        } else {
            lock.busy_tries_left = 0;
        }
    }
    return true;
}

bool open_by_someone_else(const FilePointer& file, dos::FileHandle handle) {
    if (std::find(state.awaited_locks.begin(), state.awaited_locks.end(), file) != state.awaited_locks.end()) return true;
    for (OpenElsewhere& other : state.opened_elsewhere) {
        if (other.file == file && other.until != 0 && state.microseconds < other.until) return true;
        if (other.file != file || other.until != 0 || other.set_lease_calls_left == 0) continue;
        if (other.set_lease_calls_left > 0) --other.set_lease_calls_left;
        return true;
    }
    return std::any_of(state.handles.begin(), state.handles.end(), [&](const auto& entry) { return entry.first != handle && entry.second.file == file; });
}

// When the next release that the watch sees comes, if one is to come.
std::optional<std::int64_t> next_release_seen(const std::vector<FilePointer>& watched) {
    std::optional<std::int64_t> next;
    for (const LockElsewhere& lock : state.locks_elsewhere) {
        // A release at or before the present time is over and cannot be waited for. With the clock
        // at 100 and watched locks closing at 300 and 500, the answer is 300; a lock let go by
        // unlocking is passed over.
        bool seen = lock.until > state.microseconds && lock.letting_go == LettingGo::by_closing &&
                    std::find(watched.begin(), watched.end(), lock.file) != watched.end();
        if (seen && (!next || lock.until < *next)) next = lock.until;
    }
    return next;
}

// When the next close of a watched file comes, by writers who each hold it a moment.
std::optional<std::int64_t> next_close_seen(const std::vector<FilePointer>& watched) {
    std::optional<std::int64_t> next;
    for (const OpenElsewhere& other : state.opened_elsewhere) {
        if (other.until <= state.microseconds || std::find(watched.begin(), watched.end(), other.file) == watched.end()) continue;
        std::int64_t apart = std::max<std::int64_t>(other.closes_apart, 1);
        std::int64_t close = std::min((state.microseconds / apart + 1) * apart, other.until);
        if (!next || close < *next) next = close;
    }
    return next;
}

// A watch's wait: a pause, counted as a sleep so that a break can be made
// to come during it, ended early by the event the watch sees, if it comes
// within it. Answers whether it did.
bool watch_pause(std::int64_t microseconds, std::optional<std::int64_t> seen) {
    if (microseconds <= 0) return false;
    state.sleeps.push_back(microseconds);
    if (state.break_after_sleep != 0 && static_cast<int>(state.sleeps.size()) == state.break_after_sleep) {
        state.microseconds += microseconds / 2;
        state.break_pending = true;
        return false;
    }
    if (seen && *seen <= state.microseconds + microseconds) {
        state.microseconds = *seen;
        return true;
    }
    state.microseconds += microseconds;
    return false;
}

}  // namespace

void hold_lock_elsewhere(const std::string& name, std::int32_t kind, int busy_tries) {
    state.locks_elsewhere.push_back({file_named(name), kind, busy_tries});
}
void hold_lock_until(const std::string& name, std::int32_t kind, std::int64_t microseconds, LettingGo letting_go) {
    state.locks_elsewhere.push_back({file_named(name), kind, 0, microseconds, letting_go});
}
int watches_open() { return static_cast<int>(state.watches.size()); }
int watches_watching() {
    return static_cast<int>(std::count_if(state.watches.begin(), state.watches.end(), [](const auto& watch) { return !watch.second.empty(); }));
}
void refuse_lock_kind(std::int32_t kind) { state.refused_lock_kinds.insert(kind); }
int busy_lock_tries() { return state.busy_lock_tries; }
int lock_waits() { return state.lock_waits; }
int lock_waits_in_vain() { return state.lock_waits_in_vain; }
void await_lock_elsewhere(const std::string& name) { state.awaited_locks.push_back(file_named(name)); }
void share_file_system() { state.shared_file_system = true; }
int handles_open_on(const std::string& name) {
    FilePointer file = file_named(name);
    return static_cast<int>(
        std::count_if(state.handles.begin(), state.handles.end(), [&](const auto& entry) { return file && entry.second.file == file; }));
}
void refuse_leases() { state.leases_refused = true; }
void open_elsewhere(const std::string& name, int set_lease_calls) { state.opened_elsewhere.push_back({file_named(name), set_lease_calls}); }
void open_for_lines_until(const std::string& name, std::int64_t microseconds, std::int64_t closes_apart) {
    state.opened_elsewhere.push_back({file_named(name), 0, microseconds, closes_apart});
}
void write_elsewhere(const std::string& bytes) {
    if (state.opened_elsewhere.empty()) return;
    const FilePointer& file = state.opened_elsewhere.back().file;
    write_bytes(file, "", static_cast<std::int64_t>(file->bytes.size()), bytes.data(), static_cast<std::int64_t>(bytes.size()));
}
void lease_elsewhere(const std::string& name, int opens) {
    FilePointer file = file_named(name);
    if (file) file->opens_refused_by_a_lease = opens;
}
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

std::int32_t TryLock(FileHandle file, std::int32_t kind) {
    if (fails(Call::TryLock)) return LOCK_REFUSED;
    platform_double::OpenFile* open = platform_double::open_file(file);
    if (open == nullptr || (kind != FLOCK_LOCK && kind != RECORD_LOCK)) return refuse(ERROR_ACTION_NOT_KNOWN), LOCK_REFUSED;
    if (state.refused_lock_kinds.contains(kind)) return refuse(ERROR_ACTION_NOT_KNOWN), LOCK_REFUSED;
    // A write lock needs a handle open for writing.
    if (kind == RECORD_LOCK && !open->for_writing) return refuse(ERROR_ACTION_NOT_KNOWN), LOCK_REFUSED;
    FileHandle& holder = kind == FLOCK_LOCK ? open->file->flock_holder : open->file->record_holder;
    if (holder == file) return LOCK_GRANTED;
    // Another handle of this very program excludes it as another process would, as on Linux.
    if (holder != no_handle || platform_double::held_elsewhere(open->file, kind)) {
        ++state.busy_lock_tries;
        return refuse(ERROR_LOCK_COLLISION), LOCK_BUSY;
    }
    holder = file;
    return LOCK_GRANTED;
}

std::int32_t WaitForLock(FileHandle file, std::int32_t kind, std::int64_t until) {
    if (fails(Call::WaitForLock)) return LOCK_REFUSED;
    platform_double::OpenFile* open = platform_double::open_file(file);
    if (open == nullptr || (kind != FLOCK_LOCK && kind != RECORD_LOCK)) return refuse(ERROR_ACTION_NOT_KNOWN), LOCK_REFUSED;
    if (state.refused_lock_kinds.contains(kind)) return refuse(ERROR_ACTION_NOT_KNOWN), LOCK_REFUSED;
    if (kind == RECORD_LOCK && !open->for_writing) return refuse(ERROR_ACTION_NOT_KNOWN), LOCK_REFUSED;
    // A blocking lock call on a shared file system's client is what the caller must never make.
    if (state.shared_file_system) return refuse(ERROR_ACTION_NOT_KNOWN), LOCK_REFUSED;
    FileHandle& holder = kind == FLOCK_LOCK ? open->file->flock_holder : open->file->record_holder;
    if (holder == file) return LOCK_GRANTED;
    ++state.lock_waits;
    // Another handle of this very program never lets go while it waits.
    std::int64_t let_go_at = 0;
    bool let_go = holder == no_handle && platform_double::let_go_elsewhere(open->file, kind, &let_go_at) && let_go_at <= until;
    std::int64_t waited = std::max<std::int64_t>((let_go ? let_go_at : until) - state.microseconds, 0);
    // Counted as a sleep, so that a break can be made to come during it.
    state.sleeps.push_back(waited);
    if (state.break_after_sleep != 0 && static_cast<int>(state.sleeps.size()) == state.break_after_sleep) {
        state.microseconds += waited / 2;
        state.break_pending = true;
        ++state.lock_waits_in_vain;
        return refuse(ERROR_BREAK), LOCK_BUSY;
    }
    state.microseconds += waited;
    if (!let_go) {
        ++state.lock_waits_in_vain;
        return refuse(ERROR_LOCK_COLLISION), LOCK_BUSY;
    }
    holder = file;
    return LOCK_GRANTED;
}

bool LockAwaited(FileHandle file) {
    if (fails(Call::LockAwaited)) return false;
    platform_double::OpenFile* open = platform_double::open_file(file);
    return open != nullptr && std::find(state.awaited_locks.begin(), state.awaited_locks.end(), open->file) != state.awaited_locks.end();
}

std::int32_t SetLease(FileHandle file) {
    if (fails(Call::SetLease)) return LEASE_REFUSED;
    platform_double::OpenFile* open = platform_double::open_file(file);
    if (open == nullptr || open->file->kind != FileKind::regular) return refuse(ERROR_ACTION_NOT_KNOWN), LEASE_REFUSED;
    if (state.leases_refused) return refuse(ERROR_ACTION_NOT_KNOWN), LEASE_REFUSED;
    if (state.user != 0 && open->file->owner != state.user) return refuse(ERROR_WRITE_PROTECTED), LEASE_REFUSED;
    // As on Linux, someone else's open refuses the lease also to its holder, and so does a break of it.
    if (platform_double::open_by_someone_else(open->file, file)) return refuse(ERROR_LOCK_COLLISION), LEASE_BUSY;
    if (open->file->lease_holder == file && open->file->lease_broken) return refuse(ERROR_LOCK_COLLISION), LEASE_BUSY;
    open->file->lease_holder = file;
    open->file->lease_broken = false;
    return LEASE_TAKEN;
}

// Releasing a lease that this handle does not hold changes nothing and still succeeds.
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

FileHandle WatchCloses(FileHandle file) {
    if (fails(Call::WatchCloses)) return no_handle;
    platform_double::OpenFile* open = platform_double::open_file(file);
    if (open == nullptr || open->directory != std::nullopt) return refuse(ERROR_ACTION_NOT_KNOWN), no_handle;
    FileHandle watch = state.next_handle++;
    state.watches[watch] = {open->file};
    return watch;
}

bool AwaitClose(FileHandle watch, std::int64_t microseconds) {
    // A wait that fails still waits, as the POSIX one does.
    bool failed = fails(Call::AwaitClose) || !state.watches.contains(watch);
    return platform_double::watch_pause(microseconds, failed ? std::nullopt : platform_double::next_close_seen(state.watches[watch]));
}

FileHandle WatchReleases(const char* first, const char* second) {
    if (fails(Call::WatchReleases)) return no_handle;
    // Another machine's releases would not be seen.
    if (state.shared_file_system) return refuse(ERROR_ACTION_NOT_KNOWN), no_handle;
    std::vector<platform_double::FilePointer> watched;
    for (const char* name : {first, second}) {
        platform_double::FilePointer file = platform_double::file_named(name);
        // As inotify, a watch needs the right to read the file.
        if (file && file->kind == FileKind::regular && !file->write_only) watched.push_back(file);
    }
    // One of the two names is enough for a watch; it is refused when neither can be watched.
    if (watched.empty()) return refuse(ERROR_ACTION_NOT_KNOWN), no_handle;
    // Watches and files draw from the same counter, so their numbers do not collide and Close can
    // tell which of the two it was given.
    FileHandle watch = state.next_handle++;
    state.watches[watch] = watched;
    return watch;
}

bool AwaitRelease(FileHandle watch, std::int64_t microseconds) {
    // A wait that fails still waits, as the POSIX one sleeps out its time.
    bool failed = fails(Call::AwaitRelease) || !state.watches.contains(watch);
    return platform_double::watch_pause(microseconds, failed ? std::nullopt : platform_double::next_release_seen(state.watches[watch]));
}

void Unwatch(FileHandle watch) {
    if (fails(Call::Unwatch) || !state.watches.contains(watch)) return;
    // The entry stays with an empty list, so a later AwaitRelease on it sleeps out its full time.
    // Close removes the handle.
    state.watches[watch].clear();
}

FileSystemKind FileSystemOf(FileHandle file) {
    // When the kind cannot be told, the answer is shared; local needs an open handle and a file
    // system not marked as shared.
    if (fails(Call::FileSystemOf)) return FileSystemKind::shared;
    if (platform_double::open_file(file) == nullptr) return refuse(ERROR_ACTION_NOT_KNOWN), FileSystemKind::shared;
    return state.shared_file_system ? FileSystemKind::shared : FileSystemKind::local;
}

bool DropCachedPages(FileHandle file) {
    if (fails(Call::DropCachedPages)) return false;
    // No pages are modelled, so just the handle is checked. refuse sets the error and gives the
    // false that is returned.
    return platform_double::open_file(file) != nullptr || refuse(ERROR_ACTION_NOT_KNOWN);
}

}  // namespace dos
