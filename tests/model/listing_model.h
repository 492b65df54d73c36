// What a listing must print, worked out from the listing's rules and the
// stream model, with the platform failing where a test or a fuzzer says.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tests/model/stream_model.h"

namespace model {

struct Listing {
    std::string output;  // what reaches standard output
    int pauses = 0;      // of 25 ticks, one for each name that does not open
};

// names are the arguments after the command name; files holds the regular
// files by name (a name not in it is missing, or not a file, which the
// platform refuses to open).
Listing list_files(const std::vector<std::string>& names, const std::map<std::string, std::string>& files, const Faults& faults = {});

}  // namespace model
