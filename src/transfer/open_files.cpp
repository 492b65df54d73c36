#include "transfer/open_files.h"

#include <cstring>

#include "fileaccess/open_for_append.h"
#include "fileaccess/open_once.h"
#include "transfer/complaints.h"

namespace transfer {
namespace {

Step pause_after_failure() {
    dos::Delay(vorlix::failed_open_pause_ticks);
    return break_came() ? Step::broken : Step::failed;
}

// What a refused name is told by; a missing source says nothing, as an empty one does.
Complaint complaint_for(std::int32_t reason) {
    switch (reason & 0xFF) {
    case dos::ERROR_IS_SOFT_LINK: return Complaint::foreign_symlink;
    case dos::ERROR_OBJECT_WRONG_TYPE: return Complaint::not_regular;
    case dos::ERROR_INVALID_COMPONENT_NAME: return Complaint::name_too_long;
    case dos::ERROR_WRITE_PROTECTED:
    case dos::ERROR_DISK_WRITE_PROTECTED: return Complaint::read_only;
    case dos::ERROR_OBJECT_IN_USE:
    case dos::ERROR_LOCK_COLLISION: return Complaint::busy;
    default: return Complaint::refused;
    }
}

// The line names the link the walk refused, and the cause the error gives.
void refuse_name(const char* name, std::int32_t reason) {
    complain(complaint_for(reason), name, dos::RefusedLink(), reason & 0xFF);
}

Step refuse_source(const TransferState& state, std::int32_t reason) {
    if ((reason & 0xFF) != dos::ERROR_OBJECT_NOT_FOUND) refuse_name(state.source_name, reason);
    return pause_after_failure();
}

void close_directory(dos::FileHandle* directory) {
    if (*directory != dos::no_handle) dos::Close(*directory);
    *directory = dos::no_handle;
}

bool named_by_walk(const char* name, const dos::FileStatus& held) {
    dos::FileStatus now;
    return dos::ExamineByWalk(name, &now) && identity_of(now) == identity_of(held);
}

// Nobody but the running user (or root) can have made a name in a directory
// that the running user owns and nobody else may write.
bool own_name(const dos::FileStatus& file, dos::FileHandle directory) {
    dos::FileStatus holder;
    std::uint32_t user = dos::UserId();
    return file.owner == user && dos::ExamineFile(directory, &holder) && holder.owner == user &&
           (holder.protection & 022) == 0;
}

// A name that ends in a slash names a folder, as Linux takes it, whatever
// the walk finds under the name without the slash.
bool names_a_folder(const char* name) {
    std::size_t length = std::strlen(name);
    return length > 0 && name[length - 1] == '/';
}

// Asked as each file is opened, not once the locks are held: a run that
// made DEST and then gives up on a busy SOURCE must know already that DEST
// is not to be removed. Once shared, the run counts as shared, whatever a
// later try opens.
void note_file_system(TransferState* state, dos::FileHandle file) {
    state->on_shared_file_system = state->on_shared_file_system || dos::FileSystemOf(file) == dos::FileSystemKind::shared;
}

// A file bound onto its name (mount --bind) has a second name that no link
// count shows, and its record would lie beside one of them only: refused as
// a second name is. The directory is the one the walk found it in.
bool mounted_on_its_name(const dos::FileStatus& file, dos::FileHandle directory) {
    dos::FileStatus holder;
    return dos::ExamineFile(directory, &holder) && holder.mount != file.mount;
}

// Root's run on a file of another user's works with that user's rights:
// what root does on a user's behalf, through names and links the user may
// have laid, must be what the user could do there (search every folder on
// the way, write the folder where the record is made or a file removed,
// read and write the files). The user is SOURCE's owner: a link of another
// user's is followed only to a file of the link's owner (see OpenByWalk),
// so through a user's link the queue is that user's. From the first look
// at SOURCE on, the kernel answers every call as it would answer that
// user, and refuses with the line the user would meet; DEST is made as the
// user's, the record beside SOURCE too.
Step take_rights_for(const TransferState& state) {
    if (dos::UserId() != 0 || state.source_status.owner == 0 || dos::TakeRightsOf(state.source_status.owner)) return Step::on;
    complain(Complaint::refused, state.source_name);
    return Step::failed;
}

}  // namespace

Identity identity_of(const dos::FileStatus& status) {
    return {status.device, status.inode, status.birth_seconds, status.birth_nanoseconds};
}

Step look_at_names(TransferState* state) {
    if (!dos::ExamineByWalk(state->source_name, &state->source_status)) return refuse_source(*state, dos::IoErr());
    if (state->source_status.kind != dos::FileKind::regular || names_a_folder(state->source_name))
        return refuse_source(*state, dos::ERROR_OBJECT_WRONG_TYPE);
    if (take_rights_for(*state) != Step::on) return Step::failed;
    dos::FileStatus destination;
    if (names_a_folder(state->destination_name)) {
        complain(Complaint::not_regular, state->destination_name);
        return Step::failed;
    }
    if (!dos::ExamineByWalk(state->destination_name, &destination)) {
        // A missing destination is made; one refused for good is refused at once; the opener tries the rest again.
        std::int32_t reason = dos::IoErr() & 0xFF;
        if (reason != dos::ERROR_IS_SOFT_LINK && reason != dos::ERROR_INVALID_COMPONENT_NAME) return Step::on;
        refuse_name(state->destination_name, reason);
        return Step::failed;
    }
    // The same file named twice changes nothing, and says nothing.
    if (identity_of(destination) == identity_of(state->source_status)) return Step::failed;
    if (destination.kind == dos::FileKind::regular) return Step::on;
    complain(Complaint::not_regular, state->destination_name);
    return Step::failed;
}

Step open_source(TransferState* state, bool waited, bool* busy) {
    close_directory(&state->directory);
    dos::Place place;
    state->source = dos::OpenByWalk(state->source_name, dos::MODE_UPDATE, 0, &place);
    if (state->source != dos::no_handle) {
        state->directory = place.directory;
        std::memcpy(state->source_leaf, place.leaf, sizeof place.leaf);
        note_file_system(state, state->source);
        bool examined = dos::ExamineFile(state->source, &state->source_status);
        bool regular = examined && state->source_status.kind == dos::FileKind::regular;
        if (regular && !mounted_on_its_name(state->source_status, state->directory)) return Step::on;
        dos::Close(state->source);
        state->source = dos::no_handle;
        // Refused at once, as a source with a hard link is.
        if (regular) {
            complain(Complaint::more_links, state->source_name);
            return Step::failed;
        }
        return refuse_source(*state, dos::ERROR_OBJECT_WRONG_TYPE);
    }
    std::int32_t reason = dos::IoErr() & 0xFF;
    // Gone after a wait: the holder of its lock moved the last lines and
    // removed it; nothing is left to move, as from an empty source.
    if (reason == dos::ERROR_OBJECT_NOT_FOUND && waited) return Step::failed;
    *busy = reason == dos::ERROR_LOCK_COLLISION || reason == dos::ERROR_OBJECT_IN_USE;
    return *busy ? Step::failed : refuse_source(*state, reason);
}

Step open_destination(TransferState* state, bool* busy) {
    close_directory(&state->destination_directory);
    vorlix::Appending appending = vorlix::open_for_append(state->destination_name, state->source_status.protection);
    state->destination = appending.file;
    // Made by an earlier try of this run, it is still this run's to take back.
    state->destination_created = state->destination_created || appending.created;
    if (appending.broken) return Step::broken;
    *busy = state->destination == dos::no_handle && appending.reason == dos::ERROR_LOCK_COLLISION;
    if (*busy) return Step::failed;
    if (state->destination == dos::no_handle) {
        refuse_name(state->destination_name, appending.reason);
        return Step::failed;
    }
    // A destination made for SOURCE is SOURCE's group's, as a mailbox is its
    // user's (its owner is the user whose rights the run has): given on the
    // handle of the file this run made, where the rights allow.
    if (appending.created) dos::ChangeGroup(state->destination, state->source_status.group);
    state->destination_directory = appending.place.directory;
    std::memcpy(state->destination_leaf, appending.place.leaf, sizeof appending.place.leaf);
    note_file_system(state, state->destination);
    dos::FileStatus& status = state->destination_status;
    bool examined = dos::ExamineFile(state->destination, &status);
    if (examined && status.kind == dos::FileKind::regular &&
        (status.links <= 1 || own_name(status, state->destination_directory)) &&
        !mounted_on_its_name(status, state->destination_directory))
        return Step::on;
    if (examined)
        complain(status.kind == dos::FileKind::regular ? Complaint::more_links : Complaint::not_regular,
                 state->destination_name);
    dos::Close(state->destination);
    state->destination = dos::no_handle;
    return Step::failed;
}

const char* name_moved(const TransferState& state) {
    if (!named_by_walk(state.source_name, state.source_status)) return state.source_name;
    if (!named_by_walk(state.destination_name, state.destination_status)) return state.destination_name;
    return nullptr;
}

}  // namespace transfer
