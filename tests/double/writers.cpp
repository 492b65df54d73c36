// Other processes that append to a file under its locks, as
// `flock queue -c 'echo line >> queue'` does: wait for the locks on the
// file the name leads to, then append to whatever file the name leads to
// then, making one when there is none.
#include "tests/double/state.h"

namespace platform_double {
namespace {

bool locked_by_this_program(const File& file) { return file.flock_holder != dos::no_handle || file.record_holder != dos::no_handle; }

// Appends once the file the name leads to is free of this program's locks; answers whether it did.
bool try_append(State::WaitingAppend* writer) {
    if (writer->file && locked_by_this_program(*writer->file)) return false;
    FilePointer target = file_named(writer->name);
    if (!target) {
        target = new_file(dos::FileKind::regular, resolved(writer->name));
        put_durably(resolved(writer->name), target);
    }
    if (locked_by_this_program(*target)) {
        writer->file = target;
        return false;
    }
    if (writer->bytes.empty()) return true;
    write_bytes(target, writer->name, static_cast<std::int64_t>(target->bytes.size()), writer->bytes.data(),
                static_cast<std::int64_t>(writer->bytes.size()));
    state.unforced.back().change.by_writer = true;
    // The writer's fsync forces the whole file, this program's changes to it
    // included; a writeback error it meets is its own to see, not this program's.
    if (writer->sync == WriterSync::fsyncs) force_file(target);
    return true;
}

}  // namespace

void append_under_lock(const std::string& name, const std::string& bytes, WriterSync sync) {
    State::WaitingAppend writer{file_named(name), name, bytes, sync};
    if (!try_append(&writer)) state.waiting_appends.push_back(std::move(writer));
}

int appends_waiting() { return static_cast<int>(state.waiting_appends.size()); }

void let_waiting_writers_in() {
    std::vector<State::WaitingAppend> still;
    for (State::WaitingAppend& writer : state.waiting_appends)
        if (!try_append(&writer)) still.push_back(std::move(writer));
    state.waiting_appends = std::move(still);
}

}  // namespace platform_double
