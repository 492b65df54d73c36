// The process: its memory, its error code, its user, its random bytes, its
// start and its end.
#include <malloc.h>

#include <cstdlib>

#include "tests/double/state.h"

namespace dos {

using platform_double::Call;
using platform_double::fails;
using platform_double::state;

std::int32_t IoErr() { return state.last_error; }

void* TakeMemory(std::int64_t size) {
    // Every run takes its buffers afresh and frees them at its end. The heap
    // stays grown between runs, so that a sweep of a hundred thousand runs
    // does not pay the kernel for fresh pages in each.
    [[maybe_unused]] static const bool heap_kept = mallopt(M_TOP_PAD, 64 << 20) == 1 && mallopt(M_TRIM_THRESHOLD, 256 << 20) == 1;
    if (fails(Call::TakeMemory)) return nullptr;
    void* memory = std::malloc(static_cast<std::size_t>(size));
    if (memory != nullptr) state.memory.emplace_back(memory);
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

std::int64_t FileSizeLimit() {
    fails(Call::FileSizeLimit);
    return platform_double::state.file_size_limit;
}

bool StartHandles() { return true; }
bool StartSignals() { return true; }
bool StartTransferSignals() { return !fails(Call::StartTransferSignals); }

void Exit(int return_code) { throw platform_double::ProgramEnd{state.dead ? platform_double::killed_return_code : return_code}; }

}  // namespace dos
