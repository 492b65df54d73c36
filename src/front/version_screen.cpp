#include "front/forms.h"

namespace vorlix {

// The version screen comes with the version tag.
void show_version_screen() {}

}  // namespace vorlix
