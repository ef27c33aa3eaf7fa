#include "mail/app/services/mf_mail_compose_controller_view_delegate_handler.h"

namespace tessel::quillon {

std::shared_ptr<MFMailComposeControllerViewDelegateHandler> MFMailComposeControllerViewDelegateHandler::init() {
    return std::shared_ptr<MFMailComposeControllerViewDelegateHandler>(new MFMailComposeControllerViewDelegateHandler());
}

void MFMailComposeControllerViewDelegateHandler::mailComposeControllerDidFinishWithResultError(
    compose::MFMailComposeController& controller, compose::MFMailComposeResult, const prim::Ref<prim::Error>&) {
    auto host = host_.lock();
    if (!host) return;
    host->recordDrawingInsertStatsWithMailComposeController(controller);
    // A draft save needs delivery too, but it is not a send.
    bool afterSending = controller.resolution() == compose::MFComposeResolutionSend;
    host->dismissComposeViewControllerAnimatedAfterSending(controller, true, afterSending);
    if (auto completion = host->takeComposeCompletionBlock()) completion();
}

} // namespace tessel::quillon
