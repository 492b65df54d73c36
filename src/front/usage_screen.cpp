#include "front/forms.h"
#include "front/print.h"
#include "front/version_tag.h"

namespace vorlix {

void show_usage_screen() {
    // The version text holds no "%", so as a format it comes out unchanged.
    print_formatted(version_text());
    print_text("\n\nVorlix <datei> [<datei>...]\n");
}

}  // namespace vorlix
