// The process: its memory, its error code, its user, its random bytes, its
// start and its end.
#include <cstdlib>
#include <map>

#include "tests/double/state.h"

namespace platform_double {
namespace {

// The blocks of runs that ended, by size. A sweep makes a hundred thousand
// runs, and fresh memory for each (fresh pages, and under AddressSanitizer
// a fresh mapping and its shadow) costs more than the runs themselves.
std::multimap<std::int64_t, void*>& spare_blocks() {
    // Never destroyed: the double's state gives its blocks back here when it
    // is destroyed itself, at the program's end.
    static auto* spare = new std::multimap<std::int64_t, void*>;
    return *spare;
}

}  // namespace

void State::GiveBack::operator()(void* block) const { spare_blocks().emplace(size, block); }

}  // namespace platform_double

namespace dos {

using platform_double::Call;
using platform_double::fails;
using platform_double::state;

std::int32_t IoErr() { return state.last_error; }

void* TakeMemory(std::int64_t size) {
    if (fails(Call::TakeMemory)) return nullptr;
    auto spare = platform_double::spare_blocks().find(size);
    void* memory = nullptr;
    if (spare != platform_double::spare_blocks().end()) {
        memory = spare->second;
        platform_double::spare_blocks().erase(spare);
    } else {
        memory = std::malloc(static_cast<std::size_t>(size));
    }
    if (memory != nullptr) state.memory.emplace_back(memory, platform_double::State::GiveBack{size});
    return memory;
}

// The same bytes in every run, so that a failing test fails again.
bool RandomBytes(void* buffer, std::int32_t length) {
    if (fails(Call::RandomBytes)) return false;
    auto* bytes = static_cast<unsigned char*>(buffer);
    for (std::int32_t i = 0; i < length; ++i) {
        state.random_state = state.random_state * 6364136223846793005u + 1442695040888963407u;
        bytes[i] = static_cast<unsigned char>(state.random_state >> 56);
    }
    return true;
}

std::uint32_t UserId() {
    fails(Call::UserId);
    return state.user;
}

// The double keeps no groups: the rights taken are the user's id alone.
bool TakeRightsOf(std::uint32_t user) {
    if (fails(Call::TakeRightsOf)) return false;
    state.user = user;
    return true;
}

bool ChangeGroup(FileHandle file, std::uint32_t group) {
    if (fails(Call::ChangeGroup)) return false;
    platform_double::OpenFile* open = platform_double::open_file(file);
    if (open == nullptr || (state.user != 0 && open->file->owner != state.user)) return platform_double::refuse(ERROR_WRITE_PROTECTED);
    open->file->group = group;
    return true;
}

std::int32_t GroupsOfUser(std::uint32_t user, std::uint32_t* groups, std::int32_t most) {
    if (fails(Call::GroupsOfUser)) return -1;
    auto named = state.groups_of_users.find(user);
    if (named == state.groups_of_users.end() || most < 1) return -1;
    std::int32_t count = 0;
    for (std::uint32_t group : named->second)
        if (count < most) groups[count++] = group;
    return count;
}

std::int64_t FileSizeLimit() {
    fails(Call::FileSizeLimit);
    return platform_double::state.file_size_limit;
}

bool StartHandles() { return true; }
bool StartSignals() { return true; }
bool MapTransferCode() { return true; }
bool StartTransferSignals() { return !fails(Call::StartTransferSignals); }

void Exit(int return_code) { throw platform_double::ProgramEnd{state.dead ? platform_double::killed_return_code : return_code}; }

}  // namespace dos
