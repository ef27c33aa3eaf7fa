/*
 * Registers an atom list for popover pass-through when the idiom is Pad and the list, the services
 * and the manager all exist; otherwise it returns without effect.
 */
#include "mail/app/content/mf_header_atom_list.h"

#include "mail/app/model/mail_app_services.h"
#include "platform/composesheet/mf_popover_manager.h"

namespace tessel::quillon {

void MFRegisterAtomListWithPopoverManager(const MFHeaderAtomListRef& list) {
    if (!list || tv::TVDevice::currentDevice().userInterfaceIdiom() != tv::TVUserInterfaceIdiom::Pad) return;
    auto services = MailAppServices::shared();
    if (!services) return;
    if (auto manager = services->popoverManager()) manager->addPassthroughViewProvider(list);
}

} // namespace tessel::quillon
