// The build constants and the version tag. The tag is one line in the
// program's data that a version command finds by its "$VER: " prefix; the
// screens print it from the seventh character on, from the tag itself, so
// what they show can never drift from what the version command finds.
#pragma once

#include <cstdint>

// The numbers and words as preprocessor texts, so that the tag is put
// together from them by the compiler and the values have one home.
#define VORLIX_VERSION 5
#define VORLIX_REVISION 6
#define VORLIX_BUILD 85
#define VORLIX_BUILD_DATE "19.2.00"
#define VORLIX_BUILD_TIME "12:14:57"
#define VORLIX_CPU_WORD "PPC"
#define VORLIX_FPU_WORD "PowerUP"

#define VORLIX_TEXT_OF(number) #number
#define VORLIX_NUMBER_TEXT(number) VORLIX_TEXT_OF(number)
// "5.6.85": version, revision and build joined by ".".
#define VORLIX_NUMBERS \
    VORLIX_NUMBER_TEXT(VORLIX_VERSION) "." VORLIX_NUMBER_TEXT(VORLIX_REVISION) "." VORLIX_NUMBER_TEXT(VORLIX_BUILD)

namespace vorlix {

inline constexpr std::int32_t version = VORLIX_VERSION;
inline constexpr std::int32_t revision = VORLIX_REVISION;
inline constexpr std::int32_t build = VORLIX_BUILD;
inline constexpr const char* build_date = VORLIX_BUILD_DATE;
inline constexpr const char* build_time = VORLIX_BUILD_TIME;
inline constexpr const char* cpu_word = VORLIX_CPU_WORD;
inline constexpr const char* fpu_word = VORLIX_FPU_WORD;
inline constexpr const char* short_version = "V" VORLIX_NUMBERS;

// "$VER: Vorlix 5.6.85-PPC+PowerUP (19.2.00)" and the closing notice; no
// line feed and no "%", since the usage screen prints it as a format.
extern const char version_tag[];

// The tag without its "$VER: " prefix: a pointer into the tag.
const char* version_text();

}  // namespace vorlix
