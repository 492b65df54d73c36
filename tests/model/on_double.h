// The models' terms put onto the platform double, and read back from it.
#pragma once

#include "tests/model/listing_model.h"
#include "tests/model/transfer_check.h"

namespace model {

// Scripts the double to fail as the faults say.
void script_on_double(const Faults& faults);

// The transfer's files as the double holds them now.
TransferFiles transfer_files_on_double(bool same_file);

}  // namespace model
