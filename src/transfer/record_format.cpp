#include "transfer/record_format.h"

#include <cstddef>
#include <cstring>

namespace transfer {
namespace {

constexpr char record_magic[8] = {'V', 'O', 'R', 'L', 'I', 'X', 'R', '5'};
constexpr std::uint64_t committed_mark = 0xC0;
constexpr std::uint64_t saved_mark = 0xC5;
constexpr std::uint64_t cutting_mark = 0xC7;
constexpr std::uint32_t writable_by_others = 022;

static_assert(cutting_at + static_cast<std::int64_t>(sizeof(CutPhase)) == record_head_length);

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

bool sound_lengths(const RecordPlan& plan) {
    return plan.moved_length > 0 && plan.moved_length <= plan.source_length && plan.destination_length >= 0;
}

bool sound_saved(const CutPhase& saved) { return saved.generation >= 1 && saved.arrived_length > 0; }

bool sound_cutting(const CutPhase& cutting, const RecordPlan& plan) {
    return cutting.arrived_length >= 0 && (cutting.generation == 0) == (cutting.arrived_length == 0) &&
           cutting.marker_length >= 1 && cutting.marker_length <= marker_size &&
           static_cast<std::int64_t>(cutting.marker_length) <= plan.moved_length;
}

// The newer of the two slots: a generation is forced in the saved slot
// before the cutting slot, and the next one only once the cutting slot holds
// it, so a torn write of either leaves the other standing for where the run
// was.
Flaw read_cut_phase(const unsigned char* head, std::int32_t head_length, ParsedRecord* parsed) {
    CutPhase saved{}, cutting{};
    bool has_saved = read_part(head, head_length, saved_at, &saved) && saved.phase == saved_mark;
    bool has_cutting = read_part(head, head_length, cutting_at, &cutting) && cutting.phase == cutting_mark;
    if ((has_saved && !sound_saved(saved)) || (has_cutting && !sound_cutting(cutting, parsed->plan)))
        return Flaw::unsound_phase;
    if (has_cutting && (!has_saved || cutting.generation >= saved.generation)) {
        parsed->stage = CutStage::cutting;
        parsed->cut = cutting;
    } else if (has_saved) {
        parsed->stage = CutStage::saved;
        parsed->cut = saved;
        if (has_cutting) parsed->before_cut = cutting;
    }
    return Flaw::none;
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

std::int64_t looked_length(const RecordPlan& plan, const CutPhase& phase) {
    return plan.source_length + phase.arrived_length;
}

std::int64_t front_length(const RecordPlan& plan, const CutPhase& phase) { return rest_length(plan) + phase.arrived_length; }

std::int64_t record_length(const RecordPlan& plan) {
    std::int64_t rest_end = record_rest_at + rest_length(plan);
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

CommittedPhase sealed_committed(std::int64_t landed_at) { return sealed(CommittedPhase{committed_mark, landed_at, 0}); }

CutPhase sealed_saved(CutPhase phase) {
    phase.phase = saved_mark;
    return sealed(phase);
}

CutPhase sealed_cutting(CutPhase phase) {
    phase.phase = cutting_mark;
    return sealed(phase);
}

ParsedRecord parse_record(const unsigned char* head, std::int32_t head_length, const IdentityField& source) {
    ParsedRecord parsed;
    // The destination is written only after the plan was forced, so a plan
    // that is not whole on disk, with nothing written after it, stands for a
    // run that changed nothing. A plan changed later may belong to a source
    // half rewritten: it is not followed.
    if (!read_part(head, head_length, plan_at, &parsed.plan))
        return flawed(later_slots_unwritten(head, head_length) ? Flaw::never_written : Flaw::torn_after_plan);
    const RecordPlan& plan = parsed.plan;
    if (std::memcmp(plan.magic, record_magic, sizeof record_magic) != 0) return flawed(Flaw::other_layout);
    if (!(plan.source == source)) return flawed(Flaw::other_source);
    if (!sound_lengths(plan)) return flawed(Flaw::unsound_lengths);
    CommittedPhase committed{};
    parsed.committed = read_part(head, head_length, committed_at, &committed) && committed.phase == committed_mark;
    parsed.landed_at = committed.landed_at;
    if (parsed.committed) parsed.flaw = read_cut_phase(head, head_length, &parsed);
    return parsed;
}

bool trusted_record_file(const dos::FileStatus& record, std::uint32_t user, std::uint32_t source_owner) {
    return record.kind == dos::FileKind::regular && record.links == 1 && (record.protection & writable_by_others) == 0 &&
           (record.owner == 0 || record.owner == user || record.owner == source_owner);
}

bool may_change_destination(const dos::FileStatus& record, std::uint32_t user) {
    return record.owner == 0 || record.owner == user;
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

}  // namespace transfer
