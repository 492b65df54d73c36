/*
 * Holds the one state the double's calls share and the steps they have in common. A call asks
 * fails() first, which counts it, runs a crash or action due at that count and looks for a
 * scripted failure. Only then does the call look up handles or names, and refuse() ends one that
 * cannot be done. Both leave the error code in last_error, which IoErr answers.
 */
#include "tests/double/state.h"

#include <cstdio>
#include <cstdlib>

namespace platform_double {
namespace {

// A killed program that keeps calling for this long is stuck in a loop.
constexpr long most_calls_while_dead = 10000000;

}  // namespace

State state;

// Dropping the old state also returns its memory blocks to the spare ones, through GiveBack.
void reset() { state = State{}; }

bool fails(Call call) {
    if (state.dead) {
        if (++state.calls_while_dead > most_calls_while_dead) {
            std::fprintf(stderr, "the killed program does not come to its end\n");
            std::abort();
        }
        state.last_error = dos::ERROR_ACTION_NOT_KNOWN;
        return true;
    }
    // Counts start at 1: after ExamineName, ExamineFile, ExamineName, of_any is 3 and of_kind 2. A
    // dead program's calls never get here, so they are not counted or logged.
    int of_kind = ++state.calls_by_kind[call];
    int of_any = ++state.calls;
    state.call_log.push_back(call);
    if (state.crash_at != 0 && state.crash_at == of_any) {
        state.crash_at = 0;
        apply_crash(of_any, state.crash_chooser, state.crash_is_power_cut);
        state.last_error = dos::ERROR_ACTION_NOT_KNOWN;
        return true;
    }
    for (const Action& action : state.actions)
        if (action.any_kind ? action.nth == of_any : action.call == call && action.nth == of_kind) action.action();
    for (const ScriptedFailure& failure : state.failures) {
        // An nth of 0 hits every call of its kind, but none with any_kind. The first hit sets the
        // code.
        bool hit = failure.any_kind ? failure.nth == of_any : failure.call == call && (failure.nth == 0 || failure.nth == of_kind);
        if (hit) {
            ++state.failed_by_kind[call];
            state.last_error = failure.error_code;
            return true;
        }
    }
    return false;
}

bool refuse(std::int32_t error_code) {
    state.last_error = error_code;
    return false;
}

OpenFile* open_file(dos::FileHandle handle) {
    auto found = state.handles.find(handle);
    return found == state.handles.end() ? nullptr : &found->second;
}

std::string resolved(const std::string& name) {
    std::string at = name;
    for (int followed = 0; followed < most_links_followed; ++followed) {
        auto found = state.names.find(at);
        if (found == state.names.end() || found->second->kind != dos::FileKind::symlink) return at;
        at = found->second->link_target;
    }
    // After 40 links this may still be a link, which file_named answers with null.
    return at;
}

FilePointer file_named(const std::string& name) {
    auto found = state.names.find(resolved(name));
    if (found == state.names.end() || found->second->kind == dos::FileKind::symlink) return nullptr;
    return found->second;
}

std::string directory_of(const std::string& name) {
    // "a/b/c" gives "a/b"; a name without a slash lies in the top, the empty name.
    std::size_t slash = name.rfind('/');
    return slash == std::string::npos ? std::string() : name.substr(0, slash);
}

FilePointer new_file(dos::FileKind kind, const std::string& name) {
    auto file = std::make_shared<File>();
    file->kind = kind;
    file->owner = state.user;
    file->group = state.user;
    file->file_system = mount_of(name).file_system;
    file->inode = new_inode(file->file_system);
    // Each file has a birth time of its own, as the inode number alone may come back.
    file->birth_seconds = state.next_birth++;
    return file;
}

}  // namespace platform_double
