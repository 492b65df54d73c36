#include "transfer/recovery.h"

#include <cstring>

#include "transfer/record.h"
#include "transfer/rewrite.h"

namespace transfer {
namespace {

// Reads length bytes from the front of offset into memory of its own.
char* read_bytes(dos::FileHandle file, std::int64_t offset, std::int64_t length) {
    char* bytes = static_cast<char*>(dos::AllocVec(static_cast<std::int32_t>(length)));
    if (bytes != nullptr && dos::ReadAt(file, bytes, static_cast<std::int32_t>(length), offset) != length) {
        dos::FreeVec(bytes);
        return nullptr;
    }
    return bytes;
}

// Whether the destination holds, behind its old length, a beginning of the
// bytes the source still holds at its front, which the plan says were moved.
bool holds_only_moved_bytes(const TransferState& state, const RecordPlan& plan, std::int64_t tail) {
    dos::FileHandle reader = dos::Open(state.destination_name, dos::MODE_UPDATE);
    if (reader == dos::no_handle) return false;
    dos::FileStatus status;
    bool same = dos::ExamineFile(reader, &status) && identity_of(status) == identity_of(state.destination_status);
    char* moved = same ? read_bytes(state.source, 0, plan.moved_length) : nullptr;
    char* appended = moved != nullptr ? read_bytes(reader, plan.destination_length, tail) : nullptr;
    bool holds = appended != nullptr && checksum_of(moved, plan.moved_length) == plan.moved_checksum &&
                 std::memcmp(moved, appended, static_cast<std::size_t>(tail)) == 0;
    if (moved != nullptr) dos::FreeVec(moved);
    if (appended != nullptr) dos::FreeVec(appended);
    dos::Close(reader);
    return holds;
}

// Before the commit the source is whole; the destination may hold a
// beginning of the moved bytes, or all of them. Only a record of root or of
// the running user cuts it, and only the destination it names.
bool undo_destination(TransferState* state, const FoundRecord& found) {
    const RecordPlan& plan = found.plan;
    Identity destination = identity_of(state->destination_status);
    if (!found.may_cut_destination || destination.device != plan.destination.device ||
        destination.inode != plan.destination.inode ||
        destination.birth_seconds != plan.destination.birth_seconds ||
        destination.birth_nanoseconds != plan.destination.birth_nanoseconds)
        return true;
    dos::FileStatus now;
    if (!dos::ExamineFile(state->destination, &now)) return false;
    std::int64_t tail = now.size - plan.destination_length;
    if (tail <= 0 || tail > plan.moved_length || !holds_only_moved_bytes(*state, plan, tail)) return true;
    return dos::SetFileSize(state->destination, plan.destination_length) && dos::SyncFile(state->destination);
}

bool carry_out(TransferState* state, const FoundRecord& found) {
    if (found.cutting)
        return !not_cut_yet(*state, found.cutting_phase) || finish_cut(state, found.cutting_phase);
    if (found.committed) return rewrite_source(state, found.plan.source_length, found.plan.moved_length);
    return undo_destination(state, found);
}

}  // namespace

Step recover_earlier_run(TransferState* state) {
    state->directory = dos::OpenDirectoryOf(state->source_name);
    if (state->directory == dos::no_handle) return Step::failed;
    name_record(state);
    FoundRecord found = find_record(state);
    if (found.trust == Trust::no_record) return Step::on;
    if (found.trust == Trust::untrusted || !carry_out(state, found)) return Step::failed;
    remove_record(state, false);
    return Step::on;
}

}  // namespace transfer
