// What each command form does once the arguments have selected it.
#pragma once

#include <cstdint>

namespace vorlix {

void show_usage_screen();
void show_version_screen();
// vorlix ! DEST ! SOURCE: the arguments as given, count 5.
void run_transfer_form(char** arguments);
// Lists the first lines of each named file, with titles for two or more names.
void run_listing_form(std::int32_t count, char** arguments);

}  // namespace vorlix
