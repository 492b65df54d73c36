#include "front/forms.h"

namespace vorlix {

// The usage screen comes with the version tag.
void show_usage_screen() {}

}  // namespace vorlix
