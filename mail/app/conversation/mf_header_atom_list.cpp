/*
 * Registers an atom list with the popover manager as a passthrough view provider, on Pad only;
 * without a list, controller or manager it does nothing.
 */
#include "mail/app/conversation/mf_header_atom_list.h"

#include "mail/app/shell/mail_app_controller.h"

namespace tessel::quillon {

void MFRegisterAtomListWithPopoverManager(const MFHeaderAtomListRef& list) {
    if (!list || tv::TVDevice::currentDevice().userInterfaceIdiom() != tv::TVUserInterfaceIdiom::Pad) return;
    auto app = MailAppController::sharedController();
    if (!app) return;
    if (auto manager = app->popoverManager()) manager->addPassthroughViewProvider(list);
}

} // namespace tessel::quillon
