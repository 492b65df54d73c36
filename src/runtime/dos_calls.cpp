/*
 * Forwards the runtime's direct calls to the platform layer and checks at compile time that the
 * runtime's own constants equal the platform's.
 */
#include "runtime/dos_calls.h"

#include "platform/dos.h"

namespace runtime {

static_assert(ERROR_OBJECT_EXISTS == dos::ERROR_OBJECT_EXISTS);
static_assert(ERROR_OBJECT_NOT_FOUND == dos::ERROR_OBJECT_NOT_FOUND);
static_assert(ticks_per_second == dos::TICKS_PER_SECOND);

void Delay(std::int32_t ticks) { dos::Delay(ticks); }

std::int32_t IoErr() { return dos::IoErr(); }

bool DeleteFile(const char* name) { return dos::DeleteFile(name); }

}  // namespace runtime
