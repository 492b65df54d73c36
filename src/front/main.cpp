#include "front/main.h"

#include "front/command_form.h"
#include "front/forms.h"
#include "platform/dos.h"

namespace vorlix {

bool load(std::int32_t count, char** arguments) {
    return select_form(count, arguments) != CommandForm::transfer || dos::MapTransferCode();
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
