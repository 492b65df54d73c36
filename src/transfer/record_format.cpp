#include "transfer/record_format.h"

#include <cstddef>
#include <cstring>

namespace transfer {
namespace {

constexpr char record_magic[8] = {'V', 'O', 'R', 'L', 'I', 'X', 'R', '6'};
constexpr char skipless_magic[8] = {'V', 'O', 'R', 'L', 'I', 'X', 'R', '5'};
constexpr char earlier_magic[8] = {'V', 'O', 'R', 'L', 'I', 'X', 'R', '2'};
constexpr char unsummed_end_magic[8] = {'V', 'O', 'R', 'L', 'I', 'X', 'R', '4'};
constexpr std::uint64_t committed_mark = 0xC0;
constexpr std::uint64_t saved_mark = 0xC5;
constexpr std::uint64_t cutting_mark = 0xC7;
constexpr std::uint32_t owner_writes = 0200;
constexpr std::uint32_t group_reads = 040;
constexpr std::uint32_t group_writes = 020;
constexpr std::uint32_t others_write = 02;

// What the plans of earlier releases say of the move, in the order they wrote it.
struct PlannedMove {
    std::int64_t destination_length;
    std::int64_t source_length;
    std::int64_t moved_length;
    std::uint64_t moved_checksum;
    std::uint64_t rest_checksum;
};

// The plan of the earlier layout, in the order it was written.
struct EarlierIdentity {
    std::uint64_t device, inode;
    std::int64_t birth_seconds;
    std::uint64_t birth_nanoseconds;
};

struct EarlierPlan {
    char magic[8];
    EarlierIdentity source, destination;
    std::uint64_t destination_created;
    PlannedMove move;
    std::uint64_t checksum;
};

// The plan of the release before DEST's end was summed in it, under this
// layout's name and with its slots and copies where they lie now: a run of
// that release that died is finished by this one, DEST judged as that
// release judged it (as a plan that summed none of DEST's bytes).
struct UnsummedEndPlan {
    char magic[8];
    IdentityField source, destination;
    PlannedMove move;
    std::uint64_t checksum;
};

// The plan of the release before the copy began on a block boundary: the
// copy held the rest alone, at record_rest_at.
struct SkiplessPlan {
    char magic[8];
    IdentityField source, destination;
    PlannedMove move;
    std::int64_t destination_end_length;
    std::uint64_t destination_end_checksum;
    std::uint64_t checksum;
};

static_assert(sizeof(SkiplessPlan) + sizeof(std::int64_t) == sizeof(RecordPlan));
static_assert(cutting_at + static_cast<std::int64_t>(sizeof(CutGeneration)) == record_head_length);

template <typename Part>
std::uint64_t checksum_of_part(const Part& part) {
    return checksum_of(&part, static_cast<std::int64_t>(offsetof(Part, checksum)));
}

template <typename Part>
Part sealed(Part part) {
    part.checksum = checksum_of_part(part);
    return part;
}

// A part as the head holds it: whole, with its checksum holding, or not.
template <typename Part>
bool read_part(const unsigned char* head, std::int32_t head_length, std::int64_t at, Part* part) {
    *part = Part{};
    if (at + static_cast<std::int64_t>(sizeof(Part)) > head_length) return false;
    std::memcpy(part, head + at, sizeof(Part));
    return part->checksum == checksum_of_part(*part);
}

// Whether the slots behind the plan hold no byte: only then was the plan
// the last thing written, so that a plan that is not whole stands for a run
// that changed nothing.
bool later_slots_unwritten(const unsigned char* head, std::int32_t head_length) {
    for (std::int32_t i = static_cast<std::int32_t>(committed_at); i < head_length; ++i)
        if (head[i] != 0) return false;
    return true;
}

// Each bound is checked apart before anything is added, so that no check overflows either.
bool sound_lengths(const RecordPlan& plan) {
    return plan.rest_skip >= 0 && plan.rest_skip < dos::clone_block && plan.rest_skip <= plan.moved_length &&
           plan.moved_length > 0 && plan.moved_length <= plan.source_length && plan.source_length <= longest_file &&
           plan.destination_length >= 0 && plan.destination_length <= longest_file - plan.moved_length &&
           plan.destination_end_length >= 0 && plan.destination_end_length <= destination_end_looked &&
           plan.destination_end_length <= plan.destination_length;
}

// The lines landed where the destination can hold them.
bool sound_landing(std::int64_t landed_at, const RecordPlan& plan) {
    return landed_at >= 0 && landed_at <= longest_file - plan.moved_length;
}

// Bytes arrived behind the length before the cut, which the source and the record can both hold.
bool sound_arrivals(const CutGeneration& phase, const RecordPlan& plan) {
    return phase.arrived_length >= 0 && phase.arrived_length <= longest_file - plan.source_length &&
           phase.generation < most_generations;
}

bool sound_saved(const CutGeneration& saved, const RecordPlan& plan) {
    return saved.generation >= 1 && saved.arrived_length > 0 && sound_arrivals(saved, plan);
}

bool sound_cutting(const CutGeneration& cutting, const RecordPlan& plan) {
    return sound_arrivals(cutting, plan) && (cutting.generation == 0) == (cutting.arrived_length == 0) &&
           cutting.marker_length >= 1 && cutting.marker_length <= marker_size &&
           static_cast<std::int64_t>(cutting.marker_length) <= plan.moved_length;
}

// The newer of the two slots: a generation is forced in the saved slot
// before the cutting slot, and the next one only once the cutting slot holds
// it, so a torn write of either leaves the other standing for where the run
// was.
Flaw read_cut_phase(const unsigned char* head, std::int32_t head_length, ParsedRecord* parsed) {
    CutGeneration saved{}, cutting{};
    bool has_saved = read_part(head, head_length, saved_at, &saved) && saved.phase == saved_mark;
    bool has_cutting = read_part(head, head_length, cutting_at, &cutting) && cutting.phase == cutting_mark;
    if ((has_saved && !sound_saved(saved, parsed->plan)) || (has_cutting && !sound_cutting(cutting, parsed->plan)))
        return Flaw::unsound_phase;
    if (has_cutting && (!has_saved || cutting.generation >= saved.generation)) {
        parsed->slot = CutSlot::cutting;
        parsed->generation = cutting;
    } else if (has_saved) {
        parsed->slot = CutSlot::saved;
        parsed->generation = saved;
        if (has_cutting) parsed->generation_before = cutting;
    }
    return Flaw::none;
}

IdentityField without_device(const EarlierIdentity& identity) {
    return {identity.inode, identity.birth_seconds, identity.birth_nanoseconds};
}

// An earlier release's plan as this layout's, with none of DEST's bytes summed.
RecordPlan planned(const char (&magic)[8], const IdentityField& source, const IdentityField& destination,
                   const PlannedMove& move) {
    RecordPlan plan{};
    std::memcpy(plan.magic, magic, sizeof plan.magic);
    plan.source = source;
    plan.destination = destination;
    plan.destination_length = move.destination_length;
    plan.source_length = move.source_length;
    plan.moved_length = move.moved_length;
    plan.moved_checksum = move.moved_checksum;
    plan.rest_checksum = move.rest_checksum;
    return plan;
}

// The plan in the layout's own form, as this layout's plan.
bool read_plan(const unsigned char* head, std::int32_t head_length, Layout layout, RecordPlan* plan) {
    if (layout == Layout::current) {
        // The sum of a part followed by that sum and zeros is zero, so the
        // shorter plan with zeros behind it passes as a whole plan of this
        // layout: only the magic tells them apart.
        bool whole = read_part(head, head_length, plan_at, plan);
        if (whole && std::memcmp(plan->magic, record_magic, sizeof record_magic) == 0) return true;
        SkiplessPlan skipless{};
        if (read_part(head, head_length, plan_at, &skipless) &&
            std::memcmp(skipless.magic, skipless_magic, sizeof skipless.magic) == 0) {
            *plan = planned(record_magic, skipless.source, skipless.destination, skipless.move);
            plan->destination_end_length = skipless.destination_end_length;
            plan->destination_end_checksum = skipless.destination_end_checksum;
            return true;
        }
        UnsummedEndPlan unsummed{};
        if (!read_part(head, head_length, plan_at, &unsummed) ||
            std::memcmp(unsummed.magic, unsummed_end_magic, sizeof unsummed.magic) != 0)
            return whole;
        *plan = planned(record_magic, unsummed.source, unsummed.destination, unsummed.move);
        plan->destination_end_checksum = checksum_of(nullptr, 0);
        return true;
    }
    EarlierPlan earlier{};
    bool whole = read_part(head, head_length, plan_at, &earlier);
    *plan = planned(earlier.magic, without_device(earlier.source), without_device(earlier.destination), earlier.move);
    return whole;
}

// Whether the group's members may write the file, by its group's bit or the others'.
bool group_may_write(const dos::FileStatus& file, std::uint32_t group) {
    return (file.protection & others_write) != 0 || (file.group == group && (file.protection & group_writes) != 0);
}

bool group_may_write_both(std::uint32_t group, const dos::FileStatus& source, const dos::FileStatus& destination) {
    return group_may_write(source, group) && group_may_write(destination, group);
}

bool owner_may_write(const dos::FileStatus& file, const dos::FileStatus& record, const TrustFacts& facts) {
    return may_write(file, record.owner, facts.owner_groups, facts.owner_group_count);
}

ParsedRecord flawed(Flaw flaw) {
    ParsedRecord parsed;
    parsed.flaw = flaw;
    return parsed;
}

}  // namespace

void put_hex(std::uint64_t value, int digits, char** at) {
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) *(*at)++ = "0123456789abcdef"[(value >> shift) & 0xF];
}

IdentityField field_of(const Identity& identity) {
    return {identity.inode, identity.birth_seconds, identity.birth_nanoseconds};
}

std::int64_t rest_length(const RecordPlan& plan) { return plan.source_length - plan.moved_length; }

std::int64_t length_before_cut(const RecordPlan& plan, const CutGeneration& phase) {
    return plan.source_length + phase.arrived_length;
}

std::int64_t length_after_cut(const RecordPlan& plan, const CutGeneration& phase) {
    return rest_length(plan) + phase.arrived_length;
}

std::int64_t rest_skip_for(std::int64_t moved_length) { return moved_length % dos::clone_block; }

std::int64_t rest_copy_at(const RecordPlan& plan) { return record_rest_at + plan.rest_skip; }

std::int64_t record_length(const RecordPlan& plan) {
    std::int64_t rest_end = rest_copy_at(plan) + rest_length(plan);
    return rest_end > record_head_length ? rest_end : record_head_length;
}

// FNV-1a over 8-byte words, with the bytes of a short end one by one: it
// tells a torn, stale or changed write, fast enough for a large rest; trust
// itself comes from the file's owner and rights.
std::uint64_t go_on_checksum(std::uint64_t hash, const void* bytes, std::int64_t length) {
    constexpr std::uint64_t prime = 0x100000001b3ULL;
    const auto* at = static_cast<const unsigned char*>(bytes);
    std::int64_t i = 0;
    for (; i + 8 <= length; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, at + i, sizeof word);
        hash = (hash ^ word) * prime;
        hash ^= hash >> 29;
    }
    for (; i < length; ++i) hash = (hash ^ at[i]) * prime;
    return hash;
}

std::uint64_t checksum_of(const void* bytes, std::int64_t length) { return go_on_checksum(checksum_start, bytes, length); }

RecordPlan sealed_plan(RecordPlan plan) {
    std::memcpy(plan.magic, record_magic, sizeof record_magic);
    return sealed(plan);
}

CommittedSlot sealed_committed(std::int64_t landed_at) { return sealed(CommittedSlot{committed_mark, landed_at, 0}); }

CutGeneration sealed_saved(CutGeneration phase) {
    phase.phase = saved_mark;
    return sealed(phase);
}

CutGeneration sealed_cutting(CutGeneration phase) {
    phase.phase = cutting_mark;
    return sealed(phase);
}

ParsedRecord parse_record(const unsigned char* head, std::int32_t head_length, const IdentityField& source, Layout layout,
                          bool identity_lasts) {
    ParsedRecord parsed;
    // The destination is written only after the plan was forced, so a plan
    // that is not whole on disk, with nothing written after it, stands for a
    // run that changed nothing. A plan changed later may belong to a source
    // half rewritten: it is not followed.
    if (!read_plan(head, head_length, layout, &parsed.plan))
        return flawed(later_slots_unwritten(head, head_length) ? Flaw::never_written : Flaw::torn_after_plan);
    const RecordPlan& plan = parsed.plan;
    const char* magic = layout == Layout::current ? record_magic : earlier_magic;
    if (std::memcmp(plan.magic, magic, sizeof record_magic) != 0) return flawed(Flaw::other_layout);
    if (identity_lasts && !(plan.source == source)) return flawed(Flaw::other_source);
    if (!sound_lengths(plan)) return flawed(Flaw::unsound_lengths);
    CommittedSlot committed{};
    parsed.committed = read_part(head, head_length, committed_at, &committed) && committed.phase == committed_mark;
    parsed.landed_at = committed.landed_at;
    if (parsed.committed && !sound_landing(parsed.landed_at, plan)) return flawed(Flaw::unsound_phase);
    if (parsed.committed) parsed.flaw = read_cut_phase(head, head_length, &parsed);
    return parsed.flaw == Flaw::none ? parsed : flawed(parsed.flaw);
}

bool may_write(const dos::FileStatus& file, std::uint32_t user, const std::uint32_t* groups, std::int32_t count) {
    if (user == 0) return true;
    if (user == file.owner) return (file.protection & owner_writes) != 0;
    for (std::int32_t i = 0; i < count; ++i)
        if (groups[i] == file.group) return (file.protection & group_writes) != 0;
    return (file.protection & others_write) != 0;
}

FileTrust trust_in_record_file(const dos::FileStatus& record, const TrustFacts& facts) {
    bool owner_trusted = record.owner == 0 || record.owner == facts.user || record.owner == facts.source.owner ||
                         (owner_may_write(facts.source, record, facts) && owner_may_write(facts.destination, record, facts));
    if (!owner_trusted) return FileTrust::foreign;
    bool sound =
        record.kind == dos::FileKind::regular && record.links == 1 && (record.protection & others_write) == 0 &&
        ((record.protection & group_writes) == 0 || group_may_write_both(record.group, facts.source, facts.destination));
    return sound ? FileTrust::trusted : FileTrust::unsound;
}

bool may_change_destination(const dos::FileStatus& record, const TrustFacts& facts) {
    return record.owner == 0 || record.owner == facts.user || owner_may_write(facts.destination, record, facts);
}

std::uint32_t record_protection(const dos::FileStatus& source, const dos::FileStatus& destination) {
    return 0600 | (source.protection & group_reads) |
           (group_may_write_both(source.group, source, destination) ? group_writes : 0);
}

void format_record_name(const dos::FileStatus& source, bool with_device, char (&name)[80]) {
    char* at = name;
    for (const char* prefix = ".vorlix-"; *prefix != '\0'; ++prefix) *at++ = *prefix;
    if (with_device) {
        put_hex(source.device, 16, &at);
        *at++ = '-';
    }
    put_hex(source.inode, 16, &at);
    *at++ = '-';
    put_hex(static_cast<std::uint64_t>(source.birth_seconds), 16, &at);
    put_hex(source.birth_nanoseconds, 8, &at);
    *at = '\0';
}

void format_record_name_of_leaf(const char* leaf, char (&name)[80]) {
    char* at = name;
    for (const char* prefix = ".vorlix-name-"; *prefix != '\0'; ++prefix) *at++ = *prefix;
    put_hex(checksum_of(leaf, static_cast<std::int64_t>(std::strlen(leaf))), 16, &at);
    *at = '\0';
}

}  // namespace transfer
