/*
 * Titles the print activity and passes its page renderer to the shared print controller.
 */
#include "mail/app/content/message_print_preview_paneable_attachment_activity.h"

#include "mail/app/model/mf_strings.h"

namespace tessel::quillon {

std::string MessagePrintPreviewPaneableAttachmentActivity::activityTitle() const { return MFLocalizedString("PRINT"); }

void MessagePrintPreviewPaneableAttachmentActivity::performActivity() {
    auto& printer = tv::TVPrintInteractionController::sharedPrintController();
    // Set before presenting: the controller is shared and could otherwise still hold another job's
    // renderer.
    printer.setPrintPageRenderer(renderer_);
    printer.presentAnimated(true);
    activityDidFinish(true);
}

} // namespace tessel::quillon
