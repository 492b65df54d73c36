#include "transfer/recovery.h"

#include <algorithm>
#include <cstring>

#include "transfer/buffers.h"
#include "transfer/complaints.h"
#include "transfer/pieces.h"
#include "transfer/protocol.h"
#include "transfer/record.h"
#include "transfer/rewrite.h"

namespace transfer {
namespace {

// A look that could not be made tells nothing: the record is held back.
enum class Seen { yes, no, unreadable };

Seen seen(bool read, bool yes) { return !read ? Seen::unreadable : yes ? Seen::yes : Seen::no; }

// ---------------------------------------------------------------------------
// Is the source in a state that this record's run can have left? Before the
// commit it is whole: the moved bytes at its front. After it the rewrite
// puts the record's copy at the front and the marker behind it, and leaves
// the rest of the part to be cut as it was until the cut. A source in no such
// state is another file under the same inode (one removed after the crash,
// and a new one made where the file system keeps no birth time).

// Reads the moved bytes from the source's front into `into` (room for
// staging_size bytes), for the look at the destination, and answers
// whether they are those the plan summed.
Seen read_moved_bytes(const TransferState& state, const RecordPlan& plan, char* into) {
    std::int64_t size = size_of(state.source);
    if (size < 0) return Seen::unreadable;
    if (size < plan.source_length || plan.moved_length > staging_size) return Seen::no;
    auto length = static_cast<std::int32_t>(plan.moved_length);
    bool read = dos::ReadAt(state.source, into, length, 0) == length;
    return seen(read, read && checksum_of(into, length) == plan.moved_checksum);
}

// Whether the source's bytes from source_at equal the record's copy from copy_at.
Seen source_holds_copy(const TransferState& state, const RecordPlan& plan, std::int64_t source_at, std::int64_t copy_at,
                       std::int64_t length) {
    std::int64_t size = size_of(state.source);
    if (size < 0) return Seen::unreadable;
    if (size < source_at + length) return Seen::no;
    std::uint64_t in_source = 0, in_copy = 0;
    bool read = checksum_of_file(state.source, source_at, length, &in_source) &&
                checksum_of_file(state.record, rest_copy_at(plan) + copy_at, length, &in_copy);
    return seen(read, in_source == in_copy);
}

// The part of the source that the rewrite leaves alone until the cut: from
// the front written so far, past the moved bytes (which the record does not
// hold) and past an earlier generation's marker, to this generation's marker.
// Byte p of it is byte p - moved_length of the record's copy.
Seen untouched_part_kept(const TransferState& state, const ParsedRecord& parsed) {
    const RecordPlan& plan = parsed.plan;
    std::int64_t size = size_of(state.source);
    if (size < 0) return Seen::unreadable;
    if (size < length_before_cut(plan, parsed.generation)) return Seen::no;
    std::int64_t from = std::max(length_after_cut(plan, parsed.generation), plan.moved_length);
    if (parsed.slot == CutSlot::saved) from = std::max(from, length_before_cut(plan, parsed.generation_before));
    std::int64_t to = length_before_cut(plan, parsed.generation) - marker_size;
    return from >= to ? Seen::yes : source_holds_copy(state, plan, from, from - plan.moved_length, to - from);
}

// After the commit: the source as the rewrite leaves it in the record's slot.
Seen rewrite_fits_record(const TransferState& state, const ParsedRecord& parsed) {
    if (parsed.slot == CutSlot::cutting)
        return source_holds_copy(state, parsed.plan, 0, 0, length_after_cut(parsed.plan, parsed.generation));
    return untouched_part_kept(state, parsed);
}

// Not whole, with no commit in the record: a run past its commit whose
// record lost it holds the rest at the source's front, and cannot be
// followed; anything else belongs to another file.
Seen rewritten_without_commit(const TransferState& state, const RecordPlan& plan) {
    if (rest_length(plan) == 0) return Seen::yes;
    return source_holds_copy(state, plan, 0, 0, rest_length(plan));
}

// ---------------------------------------------------------------------------
// Before the commit: where are the moved bytes in the destination? The
// decision table, for a source that is whole. T is what the destination
// holds behind its old length; "ours" are bytes that equal the moved bytes,
// or read as zeros where a power cut kept the append's length but not its
// data.
//
//   destination, as the record names it   T                                        outcome
//   the same file                         the moved bytes whole at its start       landed: finish
//   the same file                         the moved bytes whole further in T       landed: finish
//   the same file                         a beginning of ours, nothing behind it   torn append: completed, finish
//   the same file                         ours with zeros among them               written over in place, finish;
//                                                                                  held back unless the record is
//                                                                                  root's or the running user's
//   the same file                         empty                                    not landed: moved again
//   the same file                         others' bytes only, or others' whole     not landed: moved again
//                                         lines equal to the first moved lines
//   the same file                         a beginning of ours to a sector          held back
//                                         boundary, others' behind it
//   the same file                         a beginning of ours to elsewhere,        not landed: moved again
//                                         others' behind it
//   the same file, shorter than before    -                                        moved again, possible duplicate said
//   the same file, changed below its old  the moved bytes whole anywhere in it     landed: finish
//   length (its last bytes before it      none of them whole                       moved again, possible duplicate said
//   differ from the plan's sum)
//   another file (rotated, replaced,      -                                        moved again, possible duplicate said
//   made anew)
//   the same file, longer than before,    -                                        held back, and said so: given
//   which the running user may not read                                            the right, the next run finishes
//   (mode 0622)
//   the same file, a read of it fails     -                                        held back
//
// Nothing is ever cut from the destination: bytes behind its old length may
// be another writer's. A beginning of the moved bytes is ours where it ends
// inside a line or on a 512-byte boundary of the file (a write is torn only
// there); one of whole lines ending elsewhere is a writer's.

enum class Landing { landed, torn, zeroed, not_landed, ours_then_others, cannot_tell, not_to_be_read, unreadable };

enum class Action { finish, complete, write_over, move_again, move_again_said, hold_back, hold_back_until_readable };

struct Row {
    Landing landing;
    Action of_ours;    // record of root or of the running user
    Action of_others;  // record of the source's owner
};

constexpr Row destination_table[] = {
    {Landing::landed, Action::finish, Action::finish},
    {Landing::torn, Action::complete, Action::complete},
    {Landing::zeroed, Action::write_over, Action::hold_back},
    {Landing::not_landed, Action::move_again, Action::move_again},
    {Landing::ours_then_others, Action::hold_back, Action::hold_back},
    {Landing::cannot_tell, Action::move_again_said, Action::move_again_said},
    {Landing::not_to_be_read, Action::hold_back_until_readable, Action::hold_back_until_readable},
    {Landing::unreadable, Action::hold_back, Action::hold_back},
};

constexpr std::int64_t tear_boundary = 512;

struct LandingLook {
    Landing landing = Landing::unreadable;
    std::int64_t landed_at = 0;  // landed: where the moved bytes begin
    std::int64_t ours = 0;       // torn, zeroed: how many of the moved bytes are there
};

// The first place from `from` on where probe stands in the bytes before end, or nullptr.
const char* find_bytes(const char* from, const char* end, const char* probe, std::int64_t length) {
    for (const char* at = from; end - at >= length; ++at) {
        at = static_cast<const char*>(std::memchr(at, probe[0], static_cast<std::size_t>(end - at)));
        if (at == nullptr || end - at < length) return nullptr;
        if (std::memcmp(at, probe, static_cast<std::size_t>(length)) == 0) return at;
    }
    return nullptr;
}

// The moved bytes whole anywhere in the destination from `from` to `end`:
// their first bytes are looked for a window at a time in one half of the
// piece buffer, and each place found is compared whole, through the other.
// Answers the place, -1 when there is none, -2 when the bytes cannot be read.
std::int64_t find_moved_bytes(dos::FileHandle reader, const char* moved, std::int64_t moved_length, std::int64_t from,
                              std::int64_t end) {
    constexpr std::int64_t half = piece_size / 2;
    constexpr std::int64_t window = half / 2;
    std::int64_t probe = std::min(moved_length, window);
    char* look = piece_buffer();
    char* compare = piece_buffer() + half;
    for (std::int64_t start = from; start + moved_length <= end; start += window) {
        auto length = static_cast<std::int32_t>(std::min(window + probe - 1, end - start));
        if (dos::ReadAt(reader, look, length, start) != length) return -2;
        for (const char* hit = look; (hit = find_bytes(hit, look + length, moved, probe)) != nullptr; ++hit) {
            std::int64_t at = start + (hit - look);
            if (at >= start + window || at + moved_length > end) break;
            bool same = true;
            for (std::int64_t done = 0; same && done < moved_length;) {
                auto want = static_cast<std::int32_t>(std::min(half, moved_length - done));
                if (dos::ReadAt(reader, compare, want, at + done) != want) return -2;
                same = std::memcmp(compare, moved + done, static_cast<std::size_t>(want)) == 0;
                done += want;
            }
            if (same) return at;
        }
    }
    return -1;
}

// How T begins: the count of bytes that are ours, and whether zeros stand among them.
bool count_ours(dos::FileHandle reader, const char* moved, std::int64_t at, std::int64_t length, std::int64_t* ours,
                bool* zeros) {
    *ours = 0;
    *zeros = false;
    return read_in_pieces(reader, at, length, piece_size, [&](const char* bytes, std::int32_t got, std::int64_t) {
        for (std::int32_t i = 0; i < got; ++i, ++*ours) {
            char expected = moved[*ours];
            if (bytes[i] == expected) continue;
            if (bytes[i] != 0) return false;
            *zeros = true;
        }
        return true;
    });
}

LandingLook look_at_tail(dos::FileHandle reader, const RecordPlan& plan, const char* moved, std::int64_t size) {
    std::int64_t old_length = plan.destination_length;
    std::int64_t tail = size - old_length;
    if (tail == 0) return {.landing = Landing::not_landed};
    std::int64_t ours = 0;
    bool zeros = false;
    if (!count_ours(reader, moved, old_length, std::min(tail, plan.moved_length), &ours, &zeros)) return {};
    if (ours == plan.moved_length && !zeros) return {.landing = Landing::landed, .landed_at = old_length};
    std::int64_t found = find_moved_bytes(reader, moved, plan.moved_length, old_length + 1, size);
    if (found == -2) return {};
    if (found >= 0) return {.landing = Landing::landed, .landed_at = found};
    if (ours == 0) return {.landing = Landing::not_landed};
    bool whole_lines = !zeros && moved[ours - 1] == '\n' && (old_length + ours) % tear_boundary != 0;
    if (whole_lines) return {.landing = Landing::not_landed};
    // Others' bytes behind a beginning of ours: a write is torn or cut short
    // only at a sector boundary of the file, so one that ends elsewhere is a
    // writer's that begin as the moved bytes do ("line 1" before "line 10").
    if (ours < tail && ours < plan.moved_length)
        return {.landing =
                    zeros || (old_length + ours) % tear_boundary == 0 ? Landing::ours_then_others : Landing::not_landed};
    return {.landing = zeros ? Landing::zeroed : Landing::torn, .ours = ours};
}

// DEST changed below its old length since the plan (rotated by copy and
// truncate, cut as the SOURCE of a queue behind it, made anew under its
// inode where no birth time tells it apart): the bytes behind that length
// tell nothing. The moved bytes found whole anywhere in it landed there;
// otherwise they go again, said.
LandingLook look_at_changed_destination(dos::FileHandle reader, const RecordPlan& plan, const char* moved,
                                        std::int64_t size) {
    std::int64_t found = find_moved_bytes(reader, moved, plan.moved_length, 0, size);
    if (found == -2) return {};
    if (found >= 0) return {.landing = Landing::landed, .landed_at = found};
    return {.landing = Landing::cannot_tell};
}

// Whether DEST's last bytes before its old length are those the plan summed.
Seen end_unchanged(dos::FileHandle reader, const RecordPlan& plan) {
    std::int64_t length = plan.destination_end_length;
    if (length <= 0) return Seen::yes;
    if (length > plan.destination_length || length > destination_end_looked) return Seen::no;
    std::uint64_t sum = 0;
    bool read = checksum_of_file(reader, plan.destination_length - length, length, &sum);
    return seen(read, read && sum == plan.destination_end_checksum);
}

// The destination as the record names it, looked at through a second
// handle that reads and writes in place (the transfer's own appends).
LandingLook look_at_destination(const TransferState& state, const RecordPlan& plan, const char* moved,
                                dos::FileHandle* reader) {
    dos::FileStatus now;
    // Where identities may not last, DEST is told by its length and bytes alone.
    if (!state.on_shared_file_system && !(field_of(identity_of(state.destination_status)) == plan.destination))
        return {.landing = Landing::cannot_tell};
    if (!dos::ExamineFile(state.destination, &now)) return {};
    if (now.size < plan.destination_length) return {.landing = Landing::cannot_tell};
    bool unchanged_length = now.size == plan.destination_length;
    // A DEST empty when planned has no bytes before its old length to tell
    // it from a file made anew under its inode number (rotated away after the
    // append, and made again) where no birth time tells it: where none of the
    // moved bytes are in it, they go again, said.
    bool told_apart = plan.destination_length > 0 || now.birth_seconds != 0 || now.birth_nanoseconds != 0;
    Landing nothing_landed = told_apart ? Landing::not_landed : Landing::cannot_tell;
    if (unchanged_length && plan.destination_end_length == 0) return {.landing = nothing_landed};
    *reader = dos::OpenIn(state.destination_directory, state.destination_leaf, dos::MODE_UPDATE);
    // Someone else's lease on DEST refuses the open for now: nothing is told.
    if (*reader == dos::no_handle && (dos::IoErr() & 0xFF) == dos::ERROR_OBJECT_IN_USE) return {};
    // Of the old length still, and not to be read: nothing was appended that could be looked for.
    if (*reader == dos::no_handle && unchanged_length) return {.landing = Landing::not_landed};
    // The file the run appended to, which this user may write but not read:
    // whether the lines landed cannot be told, and moving them again could double them.
    if (*reader == dos::no_handle && (dos::IoErr() & 0xFF) == dos::ERROR_WRITE_PROTECTED)
        return {.landing = Landing::not_to_be_read};
    if (*reader == dos::no_handle) return {.landing = Landing::cannot_tell};
    dos::FileStatus opened;
    if (!dos::ExamineFile(*reader, &opened) || !(identity_of(opened) == identity_of(state.destination_status)))
        return {.landing = Landing::cannot_tell};
    Seen end = end_unchanged(*reader, plan);
    if (end == Seen::unreadable) return {};
    if (end == Seen::no) return look_at_changed_destination(*reader, plan, moved, now.size);
    LandingLook look =
        unchanged_length ? LandingLook{.landing = Landing::not_landed} : look_at_tail(*reader, plan, moved, now.size);
    if (look.landing == Landing::not_landed) look.landing = nothing_landed;
    return look;
}

// The moved bytes are written once more where they landed (over zeros that
// stand in for some of them, too), and the rest of a torn append behind
// them: forced by this run, bytes this run wrote are what the commit stands
// on (protocol.h, appended). A writer without a lock may append between the
// look at the tail and that rest: the rest then lands behind its bytes, and
// the record holds SOURCE back (false), for a person to mend the line.
bool put_landed_bytes(TransferState* state, dos::FileHandle reader, const char* moved, std::int64_t at, std::int64_t ours,
                      std::int64_t moved_length) {
    for (std::int64_t done = 0; done < ours;) {
        auto want = static_cast<std::int32_t>(std::min<std::int64_t>(piece_size, ours - done));
        if (dos::WriteAt(reader, moved + done, want, at + done) != want) return false;
        done += want;
    }
    std::int64_t missing = moved_length - ours;
    return missing == 0 || (dos::WriteOnce(state->destination, moved + ours, missing) == missing &&
                            dos::Seek(state->destination, 0, dos::OFFSET_CURRENT) == at + moved_length);
}

// Where a record before its commit leads: appended when the lines are in
// DEST now, not_moved when they go again as new lines, held_back (said here already when said marks it).
Phase before_commit(TransferState* state, const FoundRecord& found, Run* run, bool* said) {
    const RecordPlan& plan = found.record.plan;
    const char* moved = run->staged->bytes;
    LandingLook look = look_at_destination(*state, plan, moved, &run->landed_in);
    const Row* row = destination_table;
    while (row->landing != look.landing) ++row;
    Action action = found.may_change_destination ? row->of_ours : row->of_others;
    switch (action) {
    case Action::finish:
        run->landed_at = look.landed_at;
        return put_landed_bytes(state, run->landed_in, moved, look.landed_at, plan.moved_length, plan.moved_length)
                   ? Phase::appended
                   : Phase::held_back;
    case Action::complete:
    case Action::write_over:
        run->landed_at = plan.destination_length;
        return put_landed_bytes(state, run->landed_in, moved, plan.destination_length, look.ours, plan.moved_length)
                   ? Phase::appended
                   : Phase::held_back;
    case Action::move_again_said: complain(Complaint::maybe_twice, state->destination_name); [[fallthrough]];
    case Action::move_again: return Phase::not_moved;
    case Action::hold_back_until_readable:
        complain(Complaint::destination_not_readable, state->destination_name);
        *said = true;
        break;
    case Action::hold_back: break;
    }
    return Phase::held_back;
}

// The copy of the rest that the rewrite puts at the source's front must be
// whole before the run is committed.
bool rest_copy_sound(const TransferState& state, const RecordPlan& plan) {
    std::uint64_t rest_checksum = 0;
    return checksum_of_file(state.record, rest_copy_at(plan), rest_length(plan), &rest_checksum) &&
           rest_checksum == plan.rest_checksum;
}

Step say_held_back(const TransferState& state, const char* record_name) {
    complain(Complaint::held_back, state.source_name, record_name);
    return Step::failed;
}

Step stale(TransferState* state) {
    remove_record(state, false);
    complain(Complaint::stale_record, state->source_name, state->record_name);
    return Step::on;
}

// No run's record: one of someone who could not have written both files,
// or what lies under the earlier layout's name and is no sound record of
// it. It is never followed, and it goes, so that it holds nothing back; one
// that cannot go holds back only where it takes this run's record's name.
Step no_runs_record(TransferState* state, Layout layout, Complaint complaint) {
    if (!dos::DeleteIn(state->directory, state->record_name))
        return layout == Layout::current ? say_held_back(*state, state->record_name) : Step::on;
    complain(complaint, state->source_name, state->record_name);
    return Step::on;
}

Step carry_out(TransferState* state, const FoundRecord& found) {
    const ParsedRecord& parsed = found.record;
    // A run that was killed leaves its last phase in the page cache: forced
    // now, before anything is built on it, so that a power cut cannot take
    // it back from under what this run does next.
    if (!dos::SyncFile(state->record)) return say_held_back(*state, state->record_name);
    // A record whose removal a power cut took back can come back holding a
    // later record's bytes where its copies lay: ext4 with data=writeback
    // gives freed blocks out again before the removal is on disk. At the
    // cutting slot the copies stand at the source's front already; once the
    // cut is made the record is finished, and before it the source cannot be
    // told from another file's.
    if (!found.copies_whole) {
        bool cut = false;
        if (!look_for_cut(*state, parsed.plan, parsed.generation, &cut) || !cut)
            return say_held_back(*state, state->record_name);
    }
    // Before the commit the run's lines are read again from SOURCE's front,
    // where they must stand whole, for the look at DEST.
    char* moved = staging_buffer();
    Staged recorded{.bytes = moved, .plan = parsed.plan};
    Seen fits = !parsed.committed    ? read_moved_bytes(*state, parsed.plan, moved)
                : found.copies_whole ? rewrite_fits_record(*state, parsed)
                                     : Seen::yes;
    if (fits == Seen::unreadable) return say_held_back(*state, state->record_name);
    if (fits == Seen::no && !parsed.committed) {
        Seen rewritten = rewritten_without_commit(*state, parsed.plan);
        if (rewritten == Seen::no) return stale(state);
        return say_held_back(*state, state->record_name);
    }
    if (fits == Seen::no) return stale(state);
    Run run{.plan = parsed.plan, .recovering = true, .staged = &recorded, .generation = parsed.generation};
    bool said = false;
    Phase phase = parsed.committed ? phase_after_commit(parsed.slot) : before_commit(state, found, &run, &said);
    if (phase == Phase::appended && !rest_copy_sound(*state, parsed.plan)) phase = Phase::held_back;
    Phase end = run_from(phase, state, &run);
    if (run.landed_in != dos::no_handle) dos::Close(run.landed_in);
    if (end == Phase::held_back && said) return Step::failed;
    return end == Phase::held_back ? say_held_back(*state, state->record_name) : Step::on;
}

}  // namespace

Step recover_earlier_run(TransferState* state) {
    // The record lies beside one name of the source: a transfer through
    // another name would not find it.
    if (state->source_status.links > 1) {
        complain(Complaint::more_links, state->source_name);
        return Step::failed;
    }
    // The record lies in the directory that the walk of the source's name
    // found, under any of its names (record.h), looked for whatever kind of
    // file system this run finds: a run that could not ask took its files
    // for shared ones and named its record by name. One of the earlier
    // layout is finished as this layout's is. This run's own record takes
    // the name its file system keeps.
    struct Look {
        RecordName name;
        Layout layout;
    };
    Step step = Step::on;
    for (Look look : {Look{RecordName::by_name, Layout::current}, Look{RecordName::by_inode, Layout::current},
                      Look{RecordName::earlier, Layout::earlier}}) {
        name_record(state, look.name);
        FoundRecord found = find_record(state, look.layout);
        step = found.trust == Trust::untrusted ? say_held_back(*state, state->record_name)
               : found.trust == Trust::trusted ? carry_out(state, found)
               : found.trust == Trust::foreign ? no_runs_record(state, look.layout, Complaint::foreign_record)
               : found.trust == Trust::stale   ? no_runs_record(state, look.layout, Complaint::stale_record)
                                               : Step::on;
        if (step != Step::on) break;
    }
    name_record(state, own_record_name(*state));
    return step;
}

}  // namespace transfer
