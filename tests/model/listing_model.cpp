/*
 * Predicts a listing's output and pauses by taking the names in order through the stream model,
 * with one output and one running count of opens and reads shared by all names, so a fault can
 * fall in any file.
 */
#include "tests/model/listing_model.h"

#include "tests/model/stream_model.h"
#include "tests/support/texts.h"

namespace model {

using test_support::not_found_message;
using test_support::title_line;

Listing list_files(const std::vector<std::string>& names, const std::map<std::string, std::string>& files, const Faults& faults) {
    constexpr std::int32_t lines_per_file = 10;
    const bool with_titles = names.size() >= 2;
    Output output(faults.interactive_output, faults.failing_write);
    Listing listing;
    int opens = 0;
    int reads = 0;
    for (const std::string& name : names) {
        bool opened = ++opens != faults.failing_open;
        auto file = files.find(name);
        if (!opened || file == files.end()) {
            ++listing.pauses;
            output.hand(not_found_message(name));
            output.flush();
            continue;
        }
        if (with_titles) {
            output.hand(title_line(name));
            output.flush();
        }
        // The fault counts reads over the whole run, but the stream model counts them per file:
        // with failing_read 5 and 3 reads already made, this file's read 2 fails. Once the count
        // has passed it, 0 stands for none.
        int failing_read = faults.failing_read > reads ? faults.failing_read - reads : 0;
        Copy copy = copy_lines(read_through_platform(file->second, faults.read_size, failing_read), lines_per_file, false);
        reads += copy.reads;
        output.hand(copy.written);
    }
    output.flush();
    listing.output = output.reached();
    return listing;
}

}  // namespace model
