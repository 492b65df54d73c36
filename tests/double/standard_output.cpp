// What reaches standard output.
#include "tests/double/state.h"

namespace platform_double {

// Full output takes none of the bytes and adds no entry to output_writes. Otherwise each call adds
// one entry, even for a length of zero, so the writes can be told apart after their bytes have run
// together in output.
bool write_standard_output(const char* bytes, std::int32_t length) {
    if (state.output_full) return refuse(dos::ERROR_DISK_FULL);
    state.output.append(bytes, static_cast<size_t>(length));
    state.output_writes.push_back(length);
    return true;
}

void write_standard_error(const char* bytes, std::int32_t length) { state.error_output.append(bytes, static_cast<size_t>(length)); }

std::string standard_output() { return state.output; }
std::string standard_error() { return state.error_output; }
std::vector<std::int32_t> standard_output_writes() { return state.output_writes; }
// reset() turns this switch and the two below off again.
void make_standard_output_interactive() { state.output_interactive = true; }
void make_standard_output_full() { state.output_full = true; }
void make_standard_error_the_journal() { state.errors_to_journal = true; }

}  // namespace platform_double

namespace dos {

bool ErrorsGoToJournal() { return platform_double::state.errors_to_journal; }

}  // namespace dos
