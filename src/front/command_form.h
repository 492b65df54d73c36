// The four command forms and how the arguments select one.
#pragma once

#include <cstdint>

namespace vorlix {

enum class CommandForm { usage_screen, version_screen, transfer, listing };

// Decided from the count and the first byte of at most two arguments.
CommandForm select_form(std::int32_t count, char** arguments);

}  // namespace vorlix
