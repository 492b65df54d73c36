// The DOS-style calls the program is written against. The names and the
// conventions (handles, modes, error codes, ticks) are those the tool was
// first written for; the posix_*.cpp files carry them out over POSIX, one
// idea each (posix_calls.h holds what they share), and the tests link a
// double in their place. Every system call the program makes
// goes through this header, so that a test can make any of them fail.
#pragma once

#include <cstdint>

namespace dos {

// A file handle; no_handle stands for "none".
using FileHandle = std::int32_t;
inline constexpr FileHandle no_handle = -1;

// Opening modes.
inline constexpr std::int32_t MODE_READWRITE = 1004;  // existing file, reading and writing
inline constexpr std::int32_t MODE_OLDFILE = 1005;    // existing file, reading
inline constexpr std::int32_t MODE_NEWFILE = 1006;    // created or emptied, writing
// Created for writing only when no file of that name exists yet, so that a
// file another program made meanwhile is never emptied.
inline constexpr std::int32_t MODE_FRESHFILE = 1007;

// Seek origins.
inline constexpr std::int32_t OFFSET_BEGINNING = -1;
inline constexpr std::int32_t OFFSET_CURRENT = 0;
inline constexpr std::int32_t OFFSET_END = 1;

// Error codes as IoErr reports them; 0 when the failed call recorded none.
inline constexpr std::int32_t ERROR_NO_RECORDED_REASON = 0;
inline constexpr std::int32_t ERROR_NO_FREE_STORE = 103;
inline constexpr std::int32_t ERROR_OBJECT_IN_USE = 202;
inline constexpr std::int32_t ERROR_OBJECT_EXISTS = 203;
inline constexpr std::int32_t ERROR_OBJECT_NOT_FOUND = 205;
inline constexpr std::int32_t ERROR_ACTION_NOT_KNOWN = 209;
inline constexpr std::int32_t ERROR_INVALID_COMPONENT_NAME = 210;
inline constexpr std::int32_t ERROR_OBJECT_WRONG_TYPE = 212;
inline constexpr std::int32_t ERROR_DISK_WRITE_PROTECTED = 214;
inline constexpr std::int32_t ERROR_DISK_FULL = 221;
inline constexpr std::int32_t ERROR_WRITE_PROTECTED = 223;
inline constexpr std::int32_t ERROR_READ_PROTECTED = 224;
inline constexpr std::int32_t ERROR_SEEK_ERROR = 219;
inline constexpr std::int32_t ERROR_BREAK = 304;

// The break signal (Ctrl-C).
inline constexpr std::int32_t SIGBREAKF_CTRL_C = 1 << 12;

// Ticks per second of Delay's clock.
inline constexpr std::int32_t TICKS_PER_SECOND = 50;

// Files. Open answers no_handle on failure, and refuses a directory in every
// mode with ERROR_OBJECT_WRONG_TYPE; Read answers the bytes read,
// 0 at the end of the file and -1 on failure; Write takes all the bytes or
// answers -1; Seek answers the position before the move, or -1.
FileHandle Open(const char* name, std::int32_t mode);
bool Close(FileHandle file);
std::int32_t Read(FileHandle file, void* buffer, std::int32_t length);
std::int32_t Write(FileHandle file, const void* buffer, std::int32_t length);
std::int64_t Seek(FileHandle file, std::int64_t position, std::int32_t origin);
bool IsInteractive(FileHandle file);
bool DeleteFile(const char* name);

// The error code of the last call that failed.
std::int32_t IoErr();

// Waits the given number of ticks, the whole time even when a signal comes.
void Delay(std::int32_t ticks);

// Answers which of the signals in mask were set, and clears those.
std::int32_t CheckSignal(std::int32_t mask);

// Calls the transfer needs to move lines without losing any.
bool SetFileSize(FileHandle file, std::int64_t size);  // cut or extend to size bytes
bool SyncFile(FileHandle file);                        // force the contents to disk

// ---------------------------------------------------------------------------
// Calls of the durable transfer: status, positioned and single writes,
// locks, leases, directory-relative names, the kind of file system, a clock and its pause. Each is one
// seam, so that the double can fail it or lose what it did not force.

// Opening modes of the transfer; none of them blocks on a FIFO or device,
// so that the caller can refuse it by its status on the handle.
inline constexpr std::int32_t MODE_APPENDONLY = 1008;  // existing file, written only at its end
inline constexpr std::int32_t MODE_UPDATE = 1009;      // existing file, read and written in place

// Further error codes of the transfer.
inline constexpr std::int32_t ERROR_DEVICE_NOT_MOUNTED = 218;  // no such device (ENXIO): never retried
inline constexpr std::int32_t ERROR_FILE_TOO_BIG = 225;        // past the file-size limit (EFBIG)
// A symbolic link that is not followed: its owner is neither the running
// user nor the owner of what it leads to.
inline constexpr std::int32_t ERROR_IS_SOFT_LINK = 233;
// An open that another's lease holds off (as a transfer's, while it
// rewrites or removes the file): busy for a moment, not refused.
inline constexpr std::int32_t ERROR_LOCK_COLLISION = 241;
// The user's or group's disk quota is used up (EDQUOT); the disk itself may
// still have room.
inline constexpr std::int32_t ERROR_QUOTA_EXCEEDED = 243;
// The device reported an error (EIO): the disk, or a shared file system's
// server, failed the call.
inline constexpr std::int32_t ERROR_DEVICE_FAILED = 244;

enum class FileKind : std::int32_t { regular, directory, fifo, device, socket, symlink, other };

// What the transfer needs to tell files apart and to decide whether to trust one.
struct FileStatus {
    FileKind kind = FileKind::other;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t birth_seconds = 0;  // 0 with 0 nanoseconds where the file system keeps none
    std::uint32_t birth_nanoseconds = 0;
    std::int64_t size = 0;
    std::uint32_t protection = 0;  // permission bits, 07777
    std::uint32_t owner = 0;
    std::uint32_t group = 0;
    std::uint64_t links = 0;
    // The mount it was reached through, 0 where the kernel does not tell: a
    // file whose mount is not its directory's is a mount point itself, such
    // as a file bound onto a second name (mount --bind).
    std::uint64_t mount = 0;
};

// ExamineName follows symbolic links; ExamineFile looks at an open handle.
// Both ask a shared file system itself, not the client's cached copy.
bool ExamineName(const char* name, FileStatus* status);
bool ExamineFile(FileHandle file, FileStatus* status);

// Positioned transfers, which leave the handle's position alone. ReadAt
// answers the bytes read (fewer at the end), or -1; WriteAt writes all or
// answers -1. WriteOnce is a single write at the handle's position (at the
// end for MODE_APPENDONLY): it answers how much that one write took, or -1,
// so that an append is either whole or known to be short.
std::int32_t ReadAt(FileHandle file, void* buffer, std::int32_t length, std::int64_t offset);
std::int32_t WriteAt(FileHandle file, const void* buffer, std::int32_t length, std::int64_t offset);
std::int64_t WriteOnce(FileHandle file, const void* buffer, std::int64_t length);
// Copies length bytes from one file to another at the given offsets, by the
// kernel where it can and by large buffers where it cannot; stops at the
// first failure. Answers the bytes copied (fewer at the end of from), or -1.
// A copy within one file towards its front may overlap: it is made front to
// back, each piece read before it is written.
std::int64_t CopyRange(FileHandle from, std::int64_t from_offset, FileHandle to, std::int64_t to_offset, std::int64_t length);
// Makes length bytes of to at to_offset share from's extents at from_offset
// (FICLONERANGE), where the file system can: the copy costs no data written,
// and SyncFile of to forces it as it forces a copy. Both offsets and the
// length are whole blocks of clone_block (the length may end at from's end);
// false where the file system refuses (ext4, tmpfs, a shared file system,
// another file system, other blocks), or the call fails, with IoErr set:
// the bytes of to in the range are then unknown, and a copy takes over.
inline constexpr std::int64_t clone_block = 4096;
bool CloneRange(FileHandle from, std::int64_t from_offset, FileHandle to, std::int64_t to_offset, std::int64_t length);
// Reserves space without changing the size, so that a full disk answers
// before anything is written. Answers true also where the file system cannot
// reserve: then the write itself tells.
bool ReserveSpace(FileHandle file, std::int64_t offset, std::int64_t length);

// Locks. A lock call never waits: it answers LOCK_GRANTED, LOCK_BUSY while
// another open file holds a lock that excludes it, or LOCK_REFUSED where the
// file system has no such lock, so that a waiting caller can close the file
// between its tries. FLOCK_LOCK is flock's exclusive lock, RECORD_LOCK an
// exclusive record lock over the whole file that belongs to the open file,
// not to the process, so that closing another handle of the file does not
// drop it. Both go with the handle when it is closed.
inline constexpr std::int32_t FLOCK_LOCK = 1;
inline constexpr std::int32_t RECORD_LOCK = 2;
inline constexpr std::int32_t LOCK_GRANTED = 1;
inline constexpr std::int32_t LOCK_BUSY = 0;
inline constexpr std::int32_t LOCK_REFUSED = -1;  // the file system has no such lock
std::int32_t TryLock(FileHandle file, std::int32_t kind);
// The same lock, waited for in the kernel's queue of the file, which serves
// waiters in turn (the wait keeps its place there however long it lasts),
// until the clock (Microseconds) reaches until or a break comes: LOCK_BUSY
// then, as it is while the own process holds the lock on another handle.
// Only on a file system of this machine: a shared one's client may not
// survive a blocking lock call that a signal interrupts.
std::int32_t WaitForLock(FileHandle file, std::int32_t kind, std::int64_t until);
// Whether some other process waits in the kernel for a lock on the file:
// it holds the file open until it has the lock and is done, so that no
// lease can be had on it meanwhile, and needs none to be kept out.
bool LockAwaited(FileHandle file);

// A write lease keeps every other open of the file waiting while it is held.
// SetLease answers LEASE_TAKEN, LEASE_BUSY (someone else has the file open)
// or LEASE_REFUSED (not the owner, or a file system without leases).
inline constexpr std::int32_t LEASE_TAKEN = 1;
inline constexpr std::int32_t LEASE_BUSY = 0;
inline constexpr std::int32_t LEASE_REFUSED = -1;
std::int32_t SetLease(FileHandle file);
bool ReleaseLease(FileHandle file);
bool HoldsWriteLease(FileHandle file);
// A watch of the closes of an open file by anyone on this machine (inotify
// on the file itself), so that a lease is tried again the moment one who
// held the file lets go of it, and a holder that never lets go is told
// from many who each hold it a moment. WatchCloses answers no_handle where
// it cannot watch; Unwatch, then Close, end it. AwaitClose waits until
// someone closes the file or the microseconds have passed (a break ends
// it early), and answers true when someone closed it.
FileHandle WatchCloses(FileHandle file);
bool AwaitClose(FileHandle watch, std::int64_t microseconds);

// A name of the command line, walked one component at a time from the
// working directory (or the root) with each component opened relative to the
// last, never following it: so that names and working directories of any
// length work, no part is looked up twice, and every look is made on a
// handle. A symbolic link on the way, the last component's included, is
// followed only when its owner is root, the running user or the owner of
// what it leads to (the kernel's protected_symlinks rule, applied everywhere
// and judged by the target's owner), and then by the
// same walk; any other is refused with ERROR_IS_SOFT_LINK. So the directory
// found is the one that holds the file itself.
struct Place {
    FileHandle directory = no_handle;  // SyncFile forces it; names inside it are opened against it
    char leaf[256] = {};               // the file's name in it
};
// The status of the file the walk reaches, without opening it.
bool ExamineByWalk(const char* name, FileStatus* status);
// Opens the file the walk reaches, never through a symbolic link the walk
// did not follow, and only when it is a regular file (judged before it is
// opened, so that no device is opened, and again on the handle). MODE_UPDATE,
// MODE_APPENDONLY or MODE_OLDFILE need the file; MODE_FRESHFILE creates it,
// only where no name is, written at its end, with protection less the umask.
// On success place holds the directory's handle, for the caller to close.
FileHandle OpenByWalk(const char* name, std::int32_t mode, std::uint32_t protection, Place* place);
// A name inside a directory, never through a symbolic link; MODE_OLDFILE,
// MODE_UPDATE or MODE_FRESHFILE (created for reading and writing, and
// readable and writable by its owner only).
FileHandle OpenIn(FileHandle directory, const char* name, std::int32_t mode);
// The status of a name inside a directory, not following a symbolic link;
// no open, so that it breaks no lease.
bool ExamineIn(FileHandle directory, const char* name, FileStatus* status);
bool DeleteIn(FileHandle directory, const char* name);
// The symbolic link that the last walk refused with ERROR_IS_SOFT_LINK, as
// the walk met it: the name given up to and with the link, or as much of a
// followed link's target; "" where the last walk refused none.
const char* RefusedLink();
// Gives the file named from the name to inside the same directory, in one
// step that a crash keeps whole or not at all, and only where no file has
// that name (ERROR_OBJECT_EXISTS otherwise).
bool RenameIn(FileHandle directory, const char* from, const char* to);

// A monotonic clock in microseconds, and a pause measured on it that a
// break ends early (CheckSignal tells whether one came).
std::int64_t Microseconds();
void Sleep(std::int64_t microseconds);

// Waiting for another process to let go of a lock without holding the file
// open meanwhile (which would stand in the way of the holder's lease, and
// which a lease held refuses): a watch sees what the processes of this
// machine do to the files two names lead to, found by the walk as
// ExamineByWalk finds them and never opened. WatchReleases answers one, a
// file that cannot be watched left out, or no_handle where neither can be,
// or where either lies on a file system that other machines share, whose
// releases it would not see; Close ends it. AwaitRelease waits until
// someone closes one of the files after it was written since the watch
// began or since the last release it answered (as a writer or a transfer
// lets go of its locks), closes one that he only read, or moves or removes
// it; or until the microseconds have passed, or a break came. It answers
// true when it saw such a release. A close with nothing written since
// (another waiter's try) is no release, so that waiters do not wake each
// other. One watch at a time. Closing a watch that still watches waits out
// a grace period of the kernel's (up to tens of milliseconds under load);
// Unwatch lets go of its files at once, so that a Close some milliseconds
// later costs nothing, and it sees nothing more.
FileHandle WatchReleases(const char* first, const char* second);
bool AwaitRelease(FileHandle watch, std::int64_t microseconds);
void Unwatch(FileHandle watch);

// Whether the file lies on a file system that other machines may share
// (FUSE, NFS, SMB, Ceph and the like): there a lease sees only this
// machine's opens, and what the client cached may be stale. Answered as
// shared when the file system cannot be told.
enum class FileSystemKind : std::int32_t { local, shared };
FileSystemKind FileSystemOf(FileHandle file);
// Lets go of the file's cached pages, so that the next read asks the file
// system, which on a shared one may hold what another machine wrote.
bool DropCachedPages(FileHandle file);

bool RandomBytes(void* buffer, std::int32_t length);
// The user whose rights the file calls have: the running user, or the one
// TakeRightsOf took.
std::uint32_t UserId();
// From here on every file call (walk, look, open, creation, removal, lease)
// is made with the rights of the user, as the kernel judges that user: the
// user's id, primary group and groups (from /etc/passwd and /etc/group; no
// group where the user has no entry). For root's run on another user's
// files; answers false, with nothing taken, where the rights cannot be had.
bool TakeRightsOf(std::uint32_t user);
// Gives the file to the group, where the rights allow (fchown on the handle).
bool ChangeGroup(FileHandle file, std::uint32_t group);
// The groups of a user as /etc/passwd and /etc/group name them, its own
// group first: how many were put in groups (at most most), or -1 when the
// user is not named there or the files cannot be read.
std::int32_t GroupsOfUser(std::uint32_t user, std::uint32_t* groups, std::int32_t most);
// Gives the file the group, then the permission bits; false when either
// fails (a user may give only a group of its own).
bool SetRights(FileHandle file, std::uint32_t group, std::uint32_t protection);
// The file-size limit of the process (ulimit -f), in bytes, and the largest
// size a file may have where none is set: a write that would end past it
// fails, also inside a file that is longer already.
std::int64_t FileSizeLimit();

// Memory of the given size for the rest of the process, or nullptr when
// there is none; what it holds at first is not to be relied on. Taken only where it is needed, so that a
// start maps no more than a short listing uses.
void* TakeMemory(std::int64_t size);

// The transfer's own signals: SIGQUIT is a break as well, a write past the
// file-size limit fails instead of ending the program, and the notice that
// someone waits on a lease does not end it either.
bool StartTransferSignals();

// Whether standard error is a stream of the systemd journal: JOURNAL_STREAM
// names its device and inode, and they are those of standard error itself,
// not of a stream that a child merely inherited the variable beside.
bool ErrorsGoToJournal();

// The three standard handles.
inline constexpr FileHandle STANDARD_INPUT = 0;
inline constexpr FileHandle STANDARD_OUTPUT = 1;
inline constexpr FileHandle STANDARD_ERROR = 2;

// Start and end of the process. StartHandles puts a null device behind every
// closed standard handle; StartSignals routes Ctrl-C, SIGTERM and SIGHUP (a
// caller hanging up) to the break signal and
// makes a write to a closed pipe an ordinary failed write. Exit never returns.
bool StartHandles();
bool StartSignals();
// Maps the transfer's code and data where the binary keeps them apart from
// what every start maps, so that no other form pays for their pages; true
// at once where nothing lies apart.
bool MapTransferCode();
[[noreturn]] void Exit(int return_code);

}  // namespace dos
