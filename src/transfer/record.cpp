#include "transfer/record.h"

#include "transfer/after_commit.h"
#include "transfer/buffers.h"

#include <cstddef>
#include <cstring>

namespace transfer {
namespace {

constexpr char record_magic[8] = {'V', 'O', 'R', 'L', 'I', 'X', 'R', '1'};
constexpr std::int64_t plan_at = 0;
constexpr std::int64_t committed_at = 512;
constexpr std::int64_t cutting_at = 1024;
constexpr std::uint64_t committed_mark = 0xC0;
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
    constexpr auto slots_length = static_cast<std::int32_t>(cutting_at + sizeof(CuttingPhase) - committed_at);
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

bool sound_cutting(const CuttingPhase& cutting, const RecordPlan& plan) {
    return cutting.phase == cutting_mark && cutting.looked_length >= plan.source_length &&
           cutting.looked_length - cutting.cut_at == plan.moved_length && cutting.marker_length >= 1 &&
           cutting.marker_length <= marker_size && static_cast<std::int64_t>(cutting.marker_length) <= plan.moved_length;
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
    PartRead cutting = found.committed ? read_part(record, &found.cutting_phase, cutting_at) : PartRead::unsound;
    if (committed == PartRead::unreadable || cutting == PartRead::unreadable) return {.trust = Trust::untrusted};
    found.cutting = cutting == PartRead::sound;
    if (found.cutting && !sound_cutting(found.cutting_phase, found.plan)) return {.trust = Trust::untrusted};
    // The rewrite that a committed record asks for puts its copy of the rest into the source.
    std::uint64_t rest_checksum = 0;
    std::int64_t rest = found.plan.source_length - found.plan.moved_length;
    if (found.committed && !found.cutting &&
        (!checksum_of_file(record, record_rest_at, rest, &rest_checksum) || rest_checksum != found.plan.rest_checksum))
        return {.trust = Trust::untrusted};
    found.trust = Trust::trusted;
    found.may_cut_destination = status.owner == 0 || status.owner == dos::UserId();
    return found;
}

}  // namespace

IdentityField field_of(const Identity& identity) {
    return {identity.device, identity.inode, identity.birth_seconds, identity.birth_nanoseconds};
}

bool names_file(const IdentityField& field, const Identity& identity) {
    return field.device == identity.device && field.inode == identity.inode &&
           field.birth_seconds == identity.birth_seconds && field.birth_nanoseconds == identity.birth_nanoseconds;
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

std::int64_t record_length(const RecordPlan& plan) {
    std::int64_t slots_end = cutting_at + static_cast<std::int64_t>(sizeof(CuttingPhase));
    std::int64_t rest_end = record_rest_at + plan.source_length - plan.moved_length;
    return rest_end > slots_end ? rest_end : slots_end;
}

void name_record(TransferState* state) {
    Identity source = identity_of(state->source_status);
    char* at = state->record_name;
    for (const char* prefix = ".vorlix-"; *prefix != '\0'; ++prefix) *at++ = *prefix;
    put_hex(source.device, 16, &at);
    *at++ = '-';
    put_hex(source.inode, 16, &at);
    *at++ = '-';
    put_hex(static_cast<std::uint64_t>(source.birth_seconds), 16, &at);
    put_hex(source.birth_nanoseconds, 8, &at);
    *at = '\0';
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

bool write_cutting(TransferState* state, const CuttingPhase& cutting) {
    CuttingPhase marked = cutting;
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
