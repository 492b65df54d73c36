#include "front/main.h"

#include "front/command_form.h"
#include "front/forms.h"
#include "platform/dos.h"

namespace vorlix {

// The transfer's own complaints lie in the code that could not be mapped:
// this one line says why nothing moved, so that a queue in a root without
// /proc does not stop without a word.
constexpr char code_not_loaded[] =
    "Vorlix: Die Uebertragung kann ihren Code nicht laden (/proc/self/exe nicht lesbar): "
    "nichts verschoben! /proc einhaengen und das Programm lesbar machen.\n";

bool load(std::int32_t count, char** arguments) {
    if (select_form(count, arguments) != CommandForm::transfer || dos::MapTransferCode()) return true;
    dos::Write(dos::STANDARD_ERROR, code_not_loaded, sizeof code_not_loaded - 1);
    return false;
}

int main(std::int32_t count, char** arguments) {
    switch (select_form(count, arguments)) {
    case CommandForm::usage_screen: show_usage_screen(); break;
    case CommandForm::version_screen: show_version_screen(); break;
    case CommandForm::transfer: run_transfer_form(arguments); break;
    case CommandForm::listing: run_listing_form(count, arguments); break;
    }
    return 0;
}

}  // namespace vorlix
