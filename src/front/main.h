// The command's entry: selects the form from the arguments and runs it.
#pragma once

#include <cstdint>

namespace vorlix {

int main(std::int32_t count, char** arguments);

}  // namespace vorlix
