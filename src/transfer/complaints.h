// A transfer that does not do what was asked says why: one line of plain
// ASCII German on standard error, naming the file, the cause and what to do.
// Standard output stays empty and the return code stays 0, as the callers
// expect; a transfer that did its work says nothing.
#pragma once

#include <cstdint>

namespace transfer {

enum class Complaint {
    busy,                      // locked by another process past the deadline
    no_lock,                   // the file system has neither kind of lock
    refused,                   // could not be opened, after its attempts; reason: the error
    read_only,                 // may not be written, or on a file system mounted read-only; reason: which
    not_regular,               // not a regular file
    foreign_symlink,           // a link on the way made by neither the runner nor the target's owner; detail: the link
    more_links,                // more than one name of the file
    name_too_long,             // a part of the name is longer than the file system allows
    no_record,                 // the record cannot be made beside it; reason: the error
    held_back,                 // a record that cannot be acted on holds it back; detail: the record's name
    stale_record,              // a record that fits no state of the file was removed; detail: its name
    foreign_record,            // a record of one who may not write both files was removed; detail: its name
    maybe_twice,               // lines moved again into a DEST that was replaced: they may stand twice
    destination_not_readable,  // after a crash DEST may be written but not read: whether the lines landed is open
    write_failed,              // a write or a forced write failed before the commit: nothing moved; reason: the error
    read_failed,               // a read or a look at a file failed before the commit: nothing moved; reason: the error
    held_back_for_next_run,    // a step after the commit failed: the next transfer finishes it; reason: the error
    size_limit,                // the writes would pass the file-size limit (ulimit -f)
    no_memory,                 // the transfer's buffers could not be had (ulimit -v): nothing moved
    unterminated_line,         // only a last line without its line feed is left: it stays
    removed_while_open,        // SOURCE was removed while someone held it open
};

// Writes the line for the complaint about the named file. detail fills the
// texts that name a second thing (a record, a link), and may be null
// otherwise; reason is the error code (IoErr) of the call that failed, for
// the texts that name their cause.
void complain(Complaint complaint, const char* name, const char* detail = nullptr, std::int32_t reason = 0);

}  // namespace transfer
