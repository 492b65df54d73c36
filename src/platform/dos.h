// The DOS-style calls the program is written against. The names and the
// conventions (handles, modes, error codes, ticks) are those the tool was
// first written for; posix_dos.cpp carries them out over POSIX, and the
// tests link a double in its place. Every system call the program makes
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

// Error codes as IoErr reports them.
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

// Files. Open answers no_handle on failure; a directory opened with
// MODE_OLDFILE may answer a handle whose first Read fails with
// ERROR_OBJECT_WRONG_TYPE, and is refused in every other mode; Read answers the bytes read,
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

// Memory for the runtime's records; AllocVec answers nullptr when there is none.
void* AllocVec(std::int32_t size);
void FreeVec(void* memory);

// Calls the transfer needs to move lines without losing any.
inline constexpr std::int32_t DIFFERENT_FILES = 0;
inline constexpr std::int32_t SAME_FILE = 1;
bool SetFileSize(FileHandle file, std::int64_t size);   // cut or extend to size bytes
bool SyncFile(FileHandle file);                          // force the contents to disk
std::int32_t SameFile(FileHandle first, FileHandle second);  // SAME_FILE, DIFFERENT_FILES, or -1: cannot tell
bool CopyProtection(FileHandle from, FileHandle to);     // give to the access rights of from
bool Rename(const char* old_name, const char* new_name); // replaces new_name atomically

// The three standard handles.
inline constexpr FileHandle STANDARD_INPUT = 0;
inline constexpr FileHandle STANDARD_OUTPUT = 1;
inline constexpr FileHandle STANDARD_ERROR = 2;

// Start and end of the process. StartHandles puts a null device behind every
// closed standard handle; StartSignals routes Ctrl-C to the break signal and
// makes a write to a closed pipe an ordinary failed write. Exit never returns.
bool StartHandles();
bool StartSignals();
[[noreturn]] void Exit(int return_code);

}  // namespace dos
