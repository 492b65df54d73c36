/*
 * Takes the names in order and opens, copies and closes one file before the next, so that at most
 * one input is open at a time. A name that cannot be opened gets a message in place of its title,
 * and the loop goes on.
 */
#include "fileaccess/copy_lines.h"
#include "fileaccess/open_for_read.h"
#include "front/forms.h"
#include "front/print.h"
#include "runtime/stream.h"

namespace vorlix {
namespace {

constexpr std::int32_t listed_lines_per_file = 10;
constexpr const char* title_line = "-Kopf- %s: ------\n";
constexpr const char* not_found_message = "Datei '%s' nicht zu finden!\n";

}  // namespace

void run_listing_form(std::int32_t count, char** arguments) {
    // The titles depend on how many names were given, not on how many open.
    bool with_titles = count > 2;
    // Starts at 1, behind the program's own name: with count 3 it takes indexes 1 and 2.
    for (std::int32_t index = 1; index < count; ++index) {
        const char* name = arguments[index];
        runtime::Stream* file = open_for_read(name);
        if (file == nullptr) {
            print_formatted(not_found_message, name);
            continue;
        }
        if (with_titles) print_formatted(title_line, name);
        copy_lines(file, runtime::standard_output(), listed_lines_per_file);
        runtime::close_stream(file);
    }
}

}  // namespace vorlix
