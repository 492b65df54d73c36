#include "transfer/record.h"

#include "transfer/after_commit.h"
#include "transfer/buffers.h"

#include <cstddef>
#include <cstring>

namespace transfer {
namespace {

constexpr char record_magic[8] = {'V', 'O', 'R', 'L', 'I', 'X', 'R', '3'};
constexpr std::int64_t plan_at = 0;
constexpr std::int64_t committed_at = 512;
constexpr std::int64_t saved_at = 1024;
constexpr std::int64_t cutting_at = 1536;
constexpr std::uint64_t committed_mark = 0xC0;
constexpr std::uint64_t saved_mark = 0xC5;
constexpr std::uint64_t cutting_mark = 0xC7;
constexpr std::uint32_t writable_by_others = 022;

template <typename Part>
std::uint64_t checksum_of_part(const Part& part) {
    return checksum_of(&part, static_cast<std::int64_t>(offsetof(Part, checksum)));
}

template <typename Part>
bool write_part(TransferState* state, Part part, std::int64_t at) {
    part.checksum = checksum_of_part(part);
    auto size = static_cast<std::int32_t>(sizeof part);
    return dos::WriteAt(state->record, &part, size, at) == size && dos::SyncFile(state->record);
}

// A part that cannot be read tells nothing, which is not the same as a part
// that was never written whole.
enum class PartRead { sound, unsound, unreadable };

template <typename Part>
PartRead read_part(dos::FileHandle record, Part* part, std::int64_t at) {
    auto size = static_cast<std::int32_t>(sizeof *part);
    std::int32_t got = dos::ReadAt(record, part, size, at);
    if (got < 0) return PartRead::unreadable;
    return got == size && part->checksum == checksum_of_part(*part) ? PartRead::sound : PartRead::unsound;
}

// Whether the slots of the later phases hold no byte: only then was the plan
// the last thing written, so that a plan that is not whole stands for a run
// that changed nothing.
bool later_slots_unwritten(dos::FileHandle record) {
    constexpr auto slots_length = static_cast<std::int32_t>(cutting_at + sizeof(CutPhase) - committed_at);
    unsigned char slots[slots_length];
    std::int32_t got = dos::ReadAt(record, slots, slots_length, committed_at);
    if (got < 0) return false;
    for (std::int32_t i = 0; i < got; ++i)
        if (slots[i] != 0) return false;
    return true;
}

void put_hex(std::uint64_t value, int digits, char** at) {
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) *(*at)++ = "0123456789abcdef"[(value >> shift) & 0xF];
}

bool trusted_file(const dos::FileStatus& status, const TransferState& state) {
    std::uint32_t owner = status.owner;
    return status.kind == dos::FileKind::regular && status.links == 1 && (status.protection & writable_by_others) == 0 &&
           (owner == 0 || owner == dos::UserId() || owner == state.source_status.owner);
}

bool sound_plan(const RecordPlan& plan, const TransferState& state) {
    return std::memcmp(plan.magic, record_magic, sizeof record_magic) == 0 &&
           names_file(plan.source, identity_of(state.source_status)) && plan.moved_length > 0 &&
           plan.moved_length <= plan.source_length && plan.destination_length >= 0;
}

bool sound_saved(const CutPhase& saved) {
    return saved.phase == saved_mark && saved.generation >= 1 && saved.arrived_length > 0;
}

bool sound_cutting(const CutPhase& cutting, const RecordPlan& plan) {
    return cutting.phase == cutting_mark && cutting.arrived_length >= 0 &&
           (cutting.generation == 0) == (cutting.arrived_length == 0) && cutting.marker_length >= 1 &&
           cutting.marker_length <= marker_size && static_cast<std::int64_t>(cutting.marker_length) <= plan.moved_length;
}

// The newer of the two slots: a generation is forced in the saved slot
// before the cutting slot, and the next one only once the cutting slot holds
// it, so a torn write of either leaves the other standing for where the run
// was.
bool read_cut_phase(dos::FileHandle record, const RecordPlan& plan, FoundRecord* found) {
    CutPhase saved{}, cutting{};
    PartRead saved_read = read_part(record, &saved, saved_at);
    PartRead cutting_read = read_part(record, &cutting, cutting_at);
    if (saved_read == PartRead::unreadable || cutting_read == PartRead::unreadable) return false;
    bool has_saved = saved_read == PartRead::sound && saved.phase == saved_mark;
    bool has_cutting = cutting_read == PartRead::sound && cutting.phase == cutting_mark;
    if ((has_saved && !sound_saved(saved)) || (has_cutting && !sound_cutting(cutting, plan))) return false;
    if (has_cutting && (!has_saved || cutting.generation >= saved.generation)) {
        found->stage = CutStage::cutting;
        found->cut = cutting;
    } else if (has_saved) {
        found->stage = CutStage::saved;
        found->cut = saved;
    }
    return true;
}

// The copies that the rewrite puts at the source's front: the rest, and what arrived behind it.
bool copies_sound(dos::FileHandle record, const RecordPlan& plan, const CutPhase& cut) {
    std::int64_t rest = plan.source_length - plan.moved_length;
    std::uint64_t rest_checksum = 0, arrived_checksum = 0;
    return checksum_of_file(record, record_rest_at, rest, &rest_checksum) && rest_checksum == plan.rest_checksum &&
           (cut.arrived_length == 0 ||
            (checksum_of_file(record, record_rest_at + rest, cut.arrived_length, &arrived_checksum) &&
             arrived_checksum == cut.arrived_checksum));
}

// A record that this user may not write can still be read and judged.
dos::FileHandle open_record(const TransferState& state) {
    dos::FileHandle record = dos::OpenIn(state.directory, state.record_name, dos::MODE_UPDATE);
    if (record == dos::no_handle && dos::IoErr() == dos::ERROR_WRITE_PROTECTED)
        record = dos::OpenIn(state.directory, state.record_name, dos::MODE_OLDFILE);
    return record;
}

FoundRecord judged(TransferState* state, dos::FileHandle record) {
    FoundRecord found;
    dos::FileStatus status;
    if (!dos::ExamineFile(record, &status) || !trusted_file(status, *state)) return {.trust = Trust::untrusted};
    // The destination is written only after the plan was forced, so a plan
    // that is not whole on disk, with nothing written after it, stands for a
    // run that changed nothing. A plan changed later may belong to a source
    // half rewritten: it is not followed, and holds the source back.
    PartRead plan = read_part(record, &found.plan, plan_at);
    if (plan == PartRead::unsound && later_slots_unwritten(record)) {
        dos::DeleteIn(state->directory, state->record_name);
        return {.trust = Trust::no_record};
    }
    if (plan != PartRead::sound || !sound_plan(found.plan, *state)) return {.trust = Trust::untrusted};
    PartRead committed = read_part(record, &found.committed_phase, committed_at);
    found.committed = committed == PartRead::sound && found.committed_phase.phase == committed_mark;
    if (committed == PartRead::unreadable) return {.trust = Trust::untrusted};
    if (found.committed && !(read_cut_phase(record, found.plan, &found) && copies_sound(record, found.plan, found.cut)))
        return {.trust = Trust::untrusted};
    found.trust = Trust::trusted;
    found.may_cut_destination = status.owner == 0 || status.owner == dos::UserId();
    return found;
}

}  // namespace

IdentityField field_of(const Identity& identity) {
    return {identity.inode, identity.birth_seconds, identity.birth_nanoseconds};
}

bool names_file(const IdentityField& field, const Identity& identity) {
    return field.inode == identity.inode && field.birth_seconds == identity.birth_seconds &&
           field.birth_nanoseconds == identity.birth_nanoseconds;
}

namespace {

constexpr std::uint64_t checksum_start = 0xcbf29ce484222325ULL;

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

}  // namespace

std::uint64_t checksum_of(const void* bytes, std::int64_t length) { return go_on_checksum(checksum_start, bytes, length); }

bool checksum_of_file(dos::FileHandle file, std::int64_t offset, std::int64_t length, std::uint64_t* checksum) {
    char* piece = piece_buffer();
    std::uint64_t hash = checksum_start;
    bool read = true;
    // Pieces of a whole number of words, so that the sum does not depend on their size.
    for (std::int64_t done = 0; read && done < length;) {
        auto want = static_cast<std::int32_t>(length - done < piece_size ? length - done : piece_size);
        read = dos::ReadAt(file, piece, want, offset + done) == want;
        if (read) hash = go_on_checksum(hash, piece, want);
        done += want;
    }
    *checksum = hash;
    return read;
}

std::int64_t looked_length(const RecordPlan& plan, const CutPhase& phase) {
    return plan.source_length + phase.arrived_length;
}

std::int64_t front_length(const RecordPlan& plan, const CutPhase& phase) {
    return plan.source_length - plan.moved_length + phase.arrived_length;
}

std::int64_t record_length(const RecordPlan& plan) {
    std::int64_t slots_end = cutting_at + static_cast<std::int64_t>(sizeof(CutPhase));
    std::int64_t rest_end = record_rest_at + plan.source_length - plan.moved_length;
    return rest_end > slots_end ? rest_end : slots_end;
}

namespace {

void put_record_name(const Identity& source, bool with_device, char* at) {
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

}  // namespace

void name_record(TransferState* state) { put_record_name(identity_of(state->source_status), false, state->record_name); }

void name_record_with_device(const TransferState& state, char (&name)[80]) {
    put_record_name(identity_of(state.source_status), true, name);
}

bool create_record(TransferState* state, const RecordPlan& plan) {
    state->record = dos::OpenIn(state->directory, state->record_name, dos::MODE_FRESHFILE);
    if (state->record == dos::no_handle) return false;
    std::int64_t rest = plan.source_length - plan.moved_length;
    RecordPlan marked = plan;
    std::memcpy(marked.magic, record_magic, sizeof record_magic);
    // The sum is taken over the copy itself, so that a copy that went wrong is told too.
    bool written = dos::CopyRange(state->source, plan.moved_length, state->record, record_rest_at, rest) == rest &&
                   checksum_of_file(state->record, record_rest_at, rest, &marked.rest_checksum);
    return written && write_part(state, marked, plan_at) && dos::SyncFile(state->directory);
}

bool write_committed(TransferState* state, std::int64_t landed_at) {
    return write_part(state, CommittedPhase{committed_mark, landed_at, 0}, committed_at);
}

bool save_arrivals(TransferState* state, const RecordPlan& plan, CutPhase* phase, std::int64_t source_size) {
    std::int64_t looked = looked_length(plan, *phase);
    std::int64_t arrived_at = record_rest_at + plan.source_length - plan.moved_length;
    std::int64_t more = source_size - looked;
    CutPhase saved{};
    saved.phase = saved_mark;
    saved.generation = phase->generation + 1;
    saved.arrived_length = phase->arrived_length + more;
    // The copy is on disk before the phase that names it, and summed as it lies there.
    bool copied = dos::CopyRange(state->source, looked, state->record, arrived_at + phase->arrived_length, more) == more &&
                  dos::SyncFile(state->record) &&
                  checksum_of_file(state->record, arrived_at, saved.arrived_length, &saved.arrived_checksum);
    if (!copied || !write_part(state, saved, saved_at)) return false;
    *phase = saved;
    return true;
}

bool write_cutting(TransferState* state, const CutPhase& phase) {
    CutPhase marked = phase;
    marked.phase = cutting_mark;
    return write_part(state, marked, cutting_at);
}

bool remove_record(TransferState* state, bool forced) {
    if (state->record == dos::no_handle) return true;
    dos::Close(state->record);
    state->record = dos::no_handle;
    return with_retries([&] { return dos::DeleteIn(state->directory, state->record_name); }) &&
           (!forced || with_retries([&] { return dos::SyncFile(state->directory); }));
}

FoundRecord find_record(TransferState* state) {
    dos::FileHandle record = open_record(*state);
    if (record == dos::no_handle)
        return {.trust = dos::IoErr() == dos::ERROR_OBJECT_NOT_FOUND ? Trust::no_record : Trust::untrusted};
    FoundRecord found = judged(state, record);
    if (found.trust == Trust::trusted)
        state->record = record;
    else
        dos::Close(record);
    return found;
}

}  // namespace transfer
