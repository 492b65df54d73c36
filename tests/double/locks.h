// Other processes as the locks and leases of the double see them: a lock
// held elsewhere for a while, a kind of lock or a lease the file system
// refuses, someone else holding a file open, and a file system that other
// machines share.
#pragma once

#include <cstdint>
#include <string>

namespace platform_double {

// Another process holds the lock of this kind (dos::FLOCK_LOCK or
// dos::RECORD_LOCK) on the named file: TryLock on it answers LOCK_BUSY
// this many times, then grants it; -1 holds it for good. It lets go by an
// unlock of a handle it keeps open, which no watch sees.
void hold_lock_elsewhere(const std::string& name, std::int32_t kind, int busy_tries);
// Another process holds the lock until the clock reaches the time (in
// microseconds, as clock_microseconds answers it), and then lets go of it
// by closing the file after writing it, which a watch of WatchReleases sees
// (AwaitRelease ends then), or by an unlock, which it does not.
enum class LettingGo { by_closing, keeping_open };
void hold_lock_until(const std::string& name, std::int32_t kind, std::int64_t microseconds, LettingGo letting_go);
// How many watches of WatchReleases are open now, and of those how many still watch files.
int watches_open();
int watches_watching();
// The file system has no lock of this kind: TryLock answers LOCK_REFUSED.
void refuse_lock_kind(std::int32_t kind);
// How many times TryLock answered LOCK_BUSY so far.
int busy_lock_tries();
// How many times WaitForLock waited (the lock was not free at once), and
// how many of those ended without it.
int lock_waits();
int lock_waits_in_vain();
// Another process waits for a lock on the named file, holding it open for
// good: SetLease on it answers LEASE_BUSY, and LockAwaited true.
void await_lock_elsewhere(const std::string& name);
// Every file lies on a file system that other machines share (FileSystemOf).
void share_file_system();
// How many of the program's handles are open on the file the name leads to.
int handles_open_on(const std::string& name);

// Another process holds a write lease on the file (a file server's, say):
// the next opens of it fail at once with ERROR_OBJECT_IN_USE, as an open
// that does not wait for the lease does, this many (-1: for good).
void lease_elsewhere(const std::string& name, int opens);
// Leases are refused everywhere, as on a file system without them.
void refuse_leases();
// Someone else has the file open: SetLease answers LEASE_BUSY while the
// count of its next SetLease calls lasts; -1 for good.
void open_elsewhere(const std::string& name, int set_lease_calls);
// Writers who open the file for each line hold it open, one after the
// other, until the clock reaches the time (in microseconds), one of them
// closing it every closes_apart microseconds, which a watch of WatchCloses
// sees (AwaitClose ends then); SetLease answers LEASE_BUSY until then.
void open_for_lines_until(const std::string& name, std::int64_t microseconds, std::int64_t closes_apart);
// The one who opened a file last by open_elsewhere appends these bytes
// through that open: to the end of that file, whatever names it has now.
void write_elsewhere(const std::string& bytes);
// Someone else opens the file now: a lease held on it is broken, and
// HoldsWriteLease answers false from here on.
void break_lease(const std::string& name);
// How many times the program itself opened a file while it held the lease
// on it (which on Linux waits out the break time, then breaks the lease).
int opens_under_own_lease();
// Whether another process's append is forced by its own fsync (then it
// forces the whole file, this program's changes to it included), or left
// in the page cache for a power cut to lose.
enum class WriterSync { fsyncs, leaves_unforced };
// Another process appends these bytes under flock and a record lock, as
// `flock name -c 'echo line >> name'` does: at once while this program
// holds neither lock on the file the name leads to, else as soon as it lets
// go of both, by closing or by dying; then to whatever file the name leads
// to, made anew when there is none.
void append_under_lock(const std::string& name, const std::string& bytes, WriterSync sync = WriterSync::fsyncs);
int appends_waiting();

// Whether any handle holds a lock or a lease on the named file now.
bool locked(const std::string& name);
bool leased(const std::string& name);

}  // namespace platform_double
