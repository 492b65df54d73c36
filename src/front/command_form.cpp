/*
 * Compares the count before touching an argument, so arguments[3] is read only with five; whatever
 * matches no test becomes a listing.
 */
#include "front/command_form.h"

namespace vorlix {

CommandForm select_form(std::int32_t count, char** arguments) {
    if (count == 1) return CommandForm::usage_screen;
    if (count == 2 && arguments[1][0] == '?') return CommandForm::version_screen;
    if (count == 5 && arguments[1][0] == '!' && arguments[3][0] == '!') return CommandForm::transfer;
    return CommandForm::listing;
}

}  // namespace vorlix
