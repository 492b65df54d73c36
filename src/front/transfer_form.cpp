#include "front/forms.h"

namespace vorlix {

// The transfer comes with the openers for appending.
void run_transfer_form(char**) {}

}  // namespace vorlix
