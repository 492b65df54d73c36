#include "transfer/record.h"

#include "transfer/after_commit.h"
#include "transfer/pieces.h"

namespace transfer {
namespace {

// More groups than a user of a board belongs to; the kernel allows 65536.
constexpr std::int32_t most_groups = 256;

// The record's copy of SOURCE from the block that holds the moved part's
// end, shared with SOURCE block for block where the file system clones, and
// the bytes behind the last whole block copied. Answers whether both took.
bool clone_rest(const TransferState& state, const RecordPlan& plan) {
    std::int64_t from = plan.moved_length - plan.rest_skip;
    std::int64_t length = plan.rest_skip + rest_length(plan);
    std::int64_t whole_blocks = length / dos::clone_block * dos::clone_block;
    std::int64_t tail = length - whole_blocks;
    return whole_blocks > 0 && dos::CloneRange(state.source, from, state.record, record_rest_at, whole_blocks) &&
           dos::CopyRange(state.source, from + whole_blocks, state.record, record_rest_at + whole_blocks, tail) == tail;
}

// Where the file system does not clone (or the clone failed), the rest alone
// is copied through the piece buffer and summed on the way: one pass over
// SOURCE's pages, where a copy by the kernel and a sum read back take two.
bool copy_and_sum_rest(const TransferState& state, const RecordPlan& plan, std::uint64_t* checksum) {
    std::uint64_t hash = checksum_start;
    bool written = true;
    std::int64_t record_offset = rest_copy_at(plan) - plan.moved_length;
    bool read = read_in_pieces(state.source, plan.moved_length, rest_length(plan), piece_size,
                               [&](const char* bytes, std::int32_t got, std::int64_t at) {
                                   hash = go_on_checksum(hash, bytes, got);
                                   written = dos::WriteAt(state.record, bytes, got, record_offset + at) == got;
                                   return written;
                               });
    *checksum = hash;
    return read && written;
}

FoundRecord trusted_as(Trust trust) {
    FoundRecord found;
    found.trust = trust;
    return found;
}

// A part is forced as it is written; a failed force is a failed write.
template <typename Part>
bool write_part(TransferState* state, const Part& part, std::int64_t at) {
    auto size = static_cast<std::int32_t>(sizeof part);
    return dos::WriteAt(state->record, &part, size, at) == size && dos::SyncFile(state->record);
}

// The copies that the rewrite puts at the source's front: the rest, and what arrived behind it.
bool copies_sound(dos::FileHandle record, const ParsedRecord& parsed) {
    std::int64_t rest = rest_length(parsed.plan);
    std::int64_t rest_at = rest_copy_at(parsed.plan);
    std::uint64_t rest_checksum = 0, arrived_checksum = 0;
    return checksum_of_file(record, rest_at, rest, &rest_checksum) && rest_checksum == parsed.plan.rest_checksum &&
           (parsed.generation.arrived_length == 0 ||
            (checksum_of_file(record, rest_at + rest, parsed.generation.arrived_length, &arrived_checksum) &&
             arrived_checksum == parsed.generation.arrived_checksum));
}

// A record that this user may not write can still be read and judged.
dos::FileHandle open_record(const TransferState& state, const char* name) {
    dos::FileHandle record = dos::OpenIn(state.directory, name, dos::MODE_UPDATE);
    if (record == dos::no_handle && dos::IoErr() == dos::ERROR_WRITE_PROTECTED)
        record = dos::OpenIn(state.directory, name, dos::MODE_OLDFILE);
    return record;
}

// The record's owner, judged by who may write the two files: its groups are
// asked for only when it is neither root nor the running user (SOURCE's
// owner, too, may change DEST only where those rights let it write DEST).
struct OwnerJudged {
    FileTrust trust = FileTrust::unsound;
    bool may_change_destination = false;
};

OwnerJudged judge_owner(const TransferState& state, const dos::FileStatus& record) {
    TrustFacts facts{.user = dos::UserId(), .source = state.source_status, .destination = state.destination_status};
    std::uint32_t groups[most_groups];
    if (record.owner != 0 && record.owner != facts.user) {
        facts.owner_group_count = dos::GroupsOfUser(record.owner, groups, most_groups);
        facts.owner_groups = groups;
    }
    return {trust_in_record_file(record, facts), may_change_destination(record, facts)};
}

FoundRecord judged(TransferState* state, dos::FileHandle record, Layout layout) {
    dos::FileStatus status;
    if (!dos::ExamineFile(record, &status)) return trusted_as(Trust::untrusted);
    OwnerJudged owner = judge_owner(*state, status);
    if (owner.trust == FileTrust::foreign) return trusted_as(Trust::foreign);
    // Anything else under the earlier layout's name that is no sound record
    // of it was written by no run of this version's SOURCE either.
    if (owner.trust == FileTrust::unsound) return trusted_as(layout == Layout::current ? Trust::untrusted : Trust::stale);
    unsigned char head[record_head_length] = {};
    std::int32_t got = dos::ReadAt(record, head, record_head_length, 0);
    if (got < 0) return trusted_as(Trust::untrusted);
    FoundRecord found = trusted_as(Trust::trusted);
    found.may_change_destination = owner.may_change_destination;
    // A record named by SOURCE's name is proven SOURCE's by its content alone:
    // the run that wrote it did not count on SOURCE's inode number lasting.
    bool identity_lasts = !state->on_shared_file_system && !state->record_named_by_leaf;
    found.record = parse_record(head, got, field_of(identity_of(state->source_status)), layout, identity_lasts);
    if (found.record.flaw == Flaw::never_written) {
        dos::DeleteIn(state->directory, state->record_name);
        return trusted_as(Trust::no_record);
    }
    if (found.record.flaw != Flaw::none) return trusted_as(layout == Layout::current ? Trust::untrusted : Trust::stale);
    found.copies_whole = !found.record.committed || copies_sound(record, found.record);
    if (!found.copies_whole && found.record.slot != CutSlot::cutting) found.trust = Trust::untrusted;
    return found;
}

}  // namespace

void name_record(TransferState* state, RecordName kind) {
    state->record_named_by_leaf = kind == RecordName::by_name;
    if (kind == RecordName::by_name)
        format_record_name_of_leaf(state->source_leaf, state->record_name);
    else
        format_record_name(state->source_status, kind == RecordName::earlier, state->record_name);
}

RecordName own_record_name(const TransferState& state) {
    return state.on_shared_file_system ? RecordName::by_name : RecordName::by_inode;
}

bool checksum_of_file(dos::FileHandle file, std::int64_t offset, std::int64_t length, std::uint64_t* checksum) {
    std::uint64_t hash = checksum_start;
    // Pieces of a whole number of words, so that the sum does not depend on their size.
    bool read = read_in_pieces(file, offset, length, piece_size, [&](const char* bytes, std::int32_t got, std::int64_t) {
        hash = go_on_checksum(hash, bytes, got);
        return true;
    });
    *checksum = hash;
    return read;
}

bool create_record(TransferState* state, const RecordPlan& plan) {
    state->record = dos::OpenIn(state->directory, state->record_name, dos::MODE_FRESHFILE);
    if (state->record == dos::no_handle) return false;
    // Those who may finish the run may read the record: SOURCE's group where
    // its owner may give it, else the record stays its owner's alone.
    dos::SetRights(state->record, state->source_status.group,
                   record_protection(state->source_status, state->destination_status));
    RecordPlan summed = plan;
    // The sum is taken over SOURCE's rest, whose pages are in memory, never
    // over a clone, whose blocks are on disk alone: a copy that went wrong is
    // told by recovery, which sums the copy against it before it follows it.
    // After a clone this run's rewrite takes the rest from SOURCE itself; a
    // copy's pages are in memory as SOURCE's are.
    bool cloned = clone_rest(*state, plan);
    bool written = cloned ? checksum_of_file(state->source, plan.moved_length, rest_length(plan), &summed.rest_checksum)
                          : copy_and_sum_rest(*state, plan, &summed.rest_checksum);
    state->rest_in_place = written && cloned;
    return written && write_part(state, sealed_plan(summed), plan_at) && dos::SyncFile(state->directory);
}

bool write_committed(TransferState* state, std::int64_t landed_at) {
    return write_part(state, sealed_committed(landed_at), committed_at);
}

bool save_arrivals(TransferState* state, const RecordPlan& plan, CutGeneration* generation, std::int64_t source_size) {
    std::int64_t before_cut = length_before_cut(plan, *generation);
    std::int64_t arrived_at = rest_copy_at(plan) + rest_length(plan);
    std::int64_t more = source_size - before_cut;
    CutGeneration saved{};
    saved.generation = generation->generation + 1;
    saved.arrived_length = generation->arrived_length + more;
    // The copy is on disk before the phase that names it, and summed as it lies there.
    bool copied =
        dos::CopyRange(state->source, before_cut, state->record, arrived_at + generation->arrived_length, more) == more &&
        dos::SyncFile(state->record) &&
        checksum_of_file(state->record, arrived_at, saved.arrived_length, &saved.arrived_checksum);
    if (!copied || !write_part(state, sealed_saved(saved), saved_at)) return false;
    *generation = saved;
    return true;
}

bool write_cutting(TransferState* state, const CutGeneration& generation) {
    return write_part(state, sealed_cutting(generation), cutting_at);
}

bool remove_record(TransferState* state, bool forced) {
    if (state->record == dos::no_handle) return true;
    dos::Close(state->record);
    state->record = dos::no_handle;
    // A directory whose force failed may have lost the removal: it is not forced again and believed.
    return with_retries([&] { return dos::DeleteIn(state->directory, state->record_name); }) &&
           (!forced || dos::SyncFile(state->directory));
}

FoundRecord find_record(TransferState* state, Layout layout) {
    dos::FileHandle record = open_record(*state, state->record_name);
    if (record == dos::no_handle && dos::IoErr() == dos::ERROR_OBJECT_NOT_FOUND) return trusted_as(Trust::no_record);
    // One that does not open (a symbolic link, a directory, rights that
    // keep this user out) is judged by its owner as far as its name shows it.
    // An empty one was made and never written, before its rights were set.
    if (record == dos::no_handle) {
        dos::FileStatus named;
        if (!dos::ExamineIn(state->directory, state->record_name, &named))
            return trusted_as(layout == Layout::current ? Trust::untrusted : Trust::stale);
        FileTrust trust = judge_owner(*state, named).trust;
        if (trust == FileTrust::trusted && named.size == 0 && dos::DeleteIn(state->directory, state->record_name))
            return trusted_as(Trust::no_record);
        return trusted_as(trust == FileTrust::foreign ? Trust::foreign
                          : layout == Layout::current ? Trust::untrusted
                                                      : Trust::stale);
    }
    FoundRecord found = judged(state, record, layout);
    if (found.trust == Trust::trusted)
        state->record = record;
    else
        dos::Close(record);
    return found;
}

}  // namespace transfer
