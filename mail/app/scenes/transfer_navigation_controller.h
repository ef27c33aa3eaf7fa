// The move picker's navigation controller and the move-messages stack
// view controller.
#pragma once

#include <memory>

#include "platform/touchviews/tv_navigation_controller.h"

namespace tessel::quillon {

class MailboxPickerController;

class TransferNavigationController : public tv::TVNavigationController {
public:
    using tv::TVNavigationController::TVNavigationController;
    std::string className() const override { return "TransferNavigationController"; }
    std::shared_ptr<MailboxPickerController> transferMailboxPickerController() const { return mailboxPickerController; }
    std::shared_ptr<MailboxPickerController> mailboxPickerController;
};

class MFTransferStackViewController : public tv::TVViewController {
public:
    std::string className() const override { return "MFTransferStackViewController"; }
};

} // namespace tessel::quillon
