// The rules of opening a file by its mode: which modes need the file,
// which make it, which refuse what is not a regular file, and what a
// handle may do.
#include "tests/double/state.h"

namespace platform_double {
namespace {

using dos::FileKind;

// Linux makes an open wait out the lease's break time, then breaks the lease.
constexpr std::int64_t lease_break_microseconds = 45000000;

bool transfer_mode(std::int32_t mode) { return mode == dos::MODE_APPENDONLY || mode == dos::MODE_UPDATE; }

bool needs_file(std::int32_t mode) { return mode == dos::MODE_OLDFILE || mode == dos::MODE_READWRITE || transfer_mode(mode); }

void wait_out_own_lease(File& file) {
    if (file.lease_holder == dos::no_handle || file.lease_broken) return;
    ++state.opens_under_own_lease;
    state.microseconds += lease_break_microseconds;
    file.lease_broken = true;
}

}  // namespace

dos::FileHandle open_named(const std::string& name, std::int32_t mode, std::uint32_t protection_when_made) {
    if (mode < dos::MODE_READWRITE || mode > dos::MODE_UPDATE) return refuse(dos::ERROR_ACTION_NOT_KNOWN), dos::no_handle;
    auto found = state.names.find(name);
    FilePointer file = found == state.names.end() ? nullptr : found->second;
    if (file && file->kind == FileKind::symlink) return refuse(dos::ERROR_OBJECT_WRONG_TYPE), dos::no_handle;
    // As on Linux, a directory opens for reading and fails at its first Read.
    if (file && file->kind == FileKind::directory && mode != dos::MODE_OLDFILE) return refuse(dos::ERROR_OBJECT_WRONG_TYPE), dos::no_handle;
    if (!file && needs_file(mode)) return refuse(dos::ERROR_OBJECT_NOT_FOUND), dos::no_handle;
    if (file && mode == dos::MODE_FRESHFILE) return refuse(dos::ERROR_OBJECT_EXISTS), dos::no_handle;
    // The transfer's modes open without blocking and take nothing but a regular file.
    if (file && transfer_mode(mode) && file->kind != FileKind::regular) return refuse(dos::ERROR_OBJECT_WRONG_TYPE), dos::no_handle;
    bool for_writing = mode != dos::MODE_OLDFILE;
    if (file && for_writing && file->read_only) return refuse(dos::ERROR_WRITE_PROTECTED), dos::no_handle;
    bool for_reading = mode != dos::MODE_NEWFILE && mode != dos::MODE_FRESHFILE && mode != dos::MODE_APPENDONLY;
    if (file && for_reading && file->write_only) return refuse(dos::ERROR_READ_PROTECTED), dos::no_handle;
    if (file && file->opens_refused_by_a_lease != 0) {
        if (file->opens_refused_by_a_lease > 0) --file->opens_refused_by_a_lease;
        return refuse(dos::ERROR_OBJECT_IN_USE), dos::no_handle;
    }
    if (file) {
        wait_out_own_lease(*file);
    } else {
        file = new_file(FileKind::regular, name);
        file->protection = protection_when_made;
        make_name(name, file);
    }
    if (mode == dos::MODE_NEWFILE && !file->bytes.empty()) change_size(file, name, 0);
    dos::FileHandle handle = state.next_handle++;
    state.handles[handle] = OpenFile{.file = file,
                                     .name = name,
                                     .position = 0,
                                     .for_reading = for_reading,
                                     .for_writing = for_writing,
                                     .append = mode == dos::MODE_APPENDONLY,
                                     .directory = std::nullopt};
    return handle;
}

void close_handle(dos::FileHandle handle) {
    OpenFile* open = open_file(handle);
    if (open == nullptr) return;
    File& file = *open->file;
    if (file.flock_holder == handle) file.flock_holder = dos::no_handle;
    if (file.record_holder == handle) file.record_holder = dos::no_handle;
    if (file.lease_holder == handle) {
        file.lease_holder = dos::no_handle;
        file.lease_broken = false;
    }
    state.handles.erase(handle);
    let_waiting_writers_in();
}

}  // namespace platform_double
