// What one transfer holds while it works, shared by its steps.
#pragma once

#include <cstdint>

#include "platform/dos.h"

namespace transfer {

// A file told apart from every other, also from a later one that got its
// inode number: device, inode and birth time.
struct Identity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t birth_seconds = 0;
    std::uint32_t birth_nanoseconds = 0;
    friend bool operator==(const Identity&, const Identity&) = default;
};

Identity identity_of(const dos::FileStatus& status);

// Where each step leaves the transfer: on, or stopped with nothing moved
// (by a failure, the deadline or a break), or stopped by a record that
// cannot be trusted.
enum class Step { on, failed, broken };

// What one transfer holds while it works, shared by its steps, grouped by
// the phase of the transfer that makes each valid, in the order they come:
// given; opened and locked (open_files.h, locks.h); the record named and
// found or made (record.h); leased (removal.h); staged (staging.h) or
// rewriting. The protocol's own state lives in its Run (protocol.h).
struct TransferState {
    // Given: the names as on the command line, for the messages.
    const char* source_name = nullptr;
    const char* destination_name = nullptr;

    // Opened and locked. The end of every wait, on the platform's clock in
    // microseconds, and the watch of a wait for the locks, unwatched once
    // they are held and closed with the rest, by when closing it costs nothing.
    std::int64_t deadline = 0;
    dos::FileHandle watch = dos::no_handle;
    dos::FileHandle source = dos::no_handle;       // read and written; locked; leased when it can be
    dos::FileHandle destination = dos::no_handle;  // written only at its end; locked
    dos::FileStatus source_status;
    // Examined as DEST is opened, and again as SOURCE is staged: its length
    // then is the plan's.
    dos::FileStatus destination_status;
    bool destination_created = false;
    // The directories that hold the two files themselves, as the walk of
    // each name found them (symbolic links followed), and their names there:
    // once a file is open, nothing is looked up by its name again. The
    // source's directory is where the crash record lies.
    dos::FileHandle directory = dos::no_handle;
    char source_leaf[sizeof dos::Place::leaf] = {};
    dos::FileHandle destination_directory = dos::no_handle;
    char destination_leaf[sizeof dos::Place::leaf] = {};
    // Either file on a file system that other machines share, as asked
    // when each was opened: the lease sees only this machine's opens
    // there, so nothing is removed.
    bool on_shared_file_system = false;
    // SOURCE's locks were waited for in their line behind a writer that held
    // them: one who locks again holds SOURCE open while he waits for them.
    bool source_lock_waited_for = false;
    // The source is SOURCE's removed file under its hidden name, opened as
    // such (removal.h).
    bool removed_source = false;

    // The record named (its name, and whether by SOURCE's name in its
    // directory), and found or made (its handle).
    char record_name[80] = {};
    bool record_named_by_leaf = false;
    dos::FileHandle record = dos::no_handle;
    // Made: the rest still stands behind the moved part in SOURCE as this
    // run's record cloned it, untouched: the rewrite's first write of the
    // front takes it from there, whose pages are in memory, where the
    // clone's are not.
    bool rest_in_place = false;

    // Leased: the lease on the source, once asked for.
    bool lease_held = false;

    // Staged or rewriting: SOURCE's length up to which every writer that
    // locks had finished when this run looked: the staged length, or, for a
    // record found when the run began or under the lease (when every writer
    // without a lock has closed SOURCE), the length its rewrite first looked
    // at; -1 before either.
    std::int64_t finished_source_length = -1;
};

}  // namespace transfer
