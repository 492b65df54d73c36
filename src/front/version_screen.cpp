/*
 * Prints a fixed opening block, then lines filled from the version constants, then the build
 * environment table. The print results are not looked at, so a failed write does not keep the
 * later lines from being tried.
 */
#include "build_environment.h"
#include "front/forms.h"
#include "front/print.h"
#include "front/version_tag.h"

namespace vorlix {
namespace {

// The escape \xFC is a single byte, the u umlaut in Latin-1; it ends before the "r", which is no
// hexadecimal digit.
constexpr const char* opening_block =
    "\nVersionsinformation\t\t(Hilfe mit -?)\n\n"
    "Ein Werkzeug der Vorlix-Familie f\xFCr Mailboxen: zeigt den Kopf von Textdateien"
    "\n\n";

// Each label ends in its colon at the tenth character and a blank; a line
// that continues the entry above it starts with eleven blanks instead.
constexpr const char* build_environment_lines[] = {
    " Compiler: " VORLIX_BUILD_ENV_COMPILER "\n",   "Assembler: " VORLIX_BUILD_ENV_ASSEMBLER "\n",
    "   Linker: " VORLIX_BUILD_ENV_LINKER "\n",     "   Editor: " VORLIX_BUILD_ENV_EDITOR "\n",
    "    Tools: " VORLIX_BUILD_ENV_FIRST_TOOL "\n", "           " VORLIX_BUILD_ENV_SECOND_TOOL "\n",
    " Hardware: " VORLIX_BUILD_ENV_MACHINE "\n",    "           " VORLIX_BUILD_ENV_PART_1 "\n",
    "           " VORLIX_BUILD_ENV_PART_2 "\n",     "           " VORLIX_BUILD_ENV_PART_3 "\n",
    "           " VORLIX_BUILD_ENV_PART_4 "\n",     "           " VORLIX_BUILD_ENV_PART_5 "\n",
    " Amiga-OS: " VORLIX_BUILD_ENV_SYSTEM "\n",
};

}  // namespace

void show_version_screen() {
    print_text(opening_block);
    print_formatted(" Version$: %s\n", version_text());
    // With the present constants this gives "Version 5, Revision 6 und Build 85".
    print_formatted("Bedeutung: Version %d, Revision %d und Build %d\n", version, revision, build);
    print_formatted(" Erstellt: %s um %s Uhr\n", build_date, build_time);
    print_formatted("Vers.info: Compiled f\xFCr CPU=%s, FPU=%s! Version (kurz): %s\n", cpu_word, fpu_word, short_version);
    // Goes through print_text, so a "%" in a build value would come out unchanged.
    for (const char* line : build_environment_lines) print_text(line);
}

}  // namespace vorlix
