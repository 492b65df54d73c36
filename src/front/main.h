// The command's entry: selects the form from the arguments, makes it
// ready and runs it.
#pragma once

#include <cstdint>

namespace vorlix {

// Makes the chosen form ready: the transfer's code and data are mapped
// only for the transfer, so that a listing or a screen never maps them.
bool load(std::int32_t count, char** arguments);
int main(std::int32_t count, char** arguments);

}  // namespace vorlix
