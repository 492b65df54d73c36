#include "front/version_tag.h"

namespace vorlix {
namespace {

#define VORLIX_TAG_PREFIX "$VER: "

constexpr bool holds_only_tag_characters(const char* text) {
    for (; *text != '\0'; ++text)
        if (*text == '\n' || *text == '%') return false;
    return true;
}

}  // namespace

// Marked used so that no optimisation drops it: the version command reads it
// from the program file, not through the program.
[[gnu::used]] extern constexpr char version_tag[] =
    VORLIX_TAG_PREFIX "Vorlix " VORLIX_NUMBERS "-" VORLIX_CPU_WORD "+" VORLIX_FPU_WORD " (" VORLIX_BUILD_DATE
                      ")"
                      " (C) 2000 Die Autoren der Vorlix-Werkzeuge";

static_assert(holds_only_tag_characters(version_tag));

const char* version_text() { return version_tag + sizeof VORLIX_TAG_PREFIX - 1; }

}  // namespace vorlix
