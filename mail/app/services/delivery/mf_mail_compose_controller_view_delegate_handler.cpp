/*
 * Ends a composition: it builds a delivery from the compose controller, queues it as a background
 * job, and then has the host record statistics, dismiss the card and give up its completion block.
 * The delegate is set before the job is queued, because the job may start at once.
 */
#include "mail/app/services/delivery/mf_mail_compose_controller_view_delegate_handler.h"

#include "mail/app/model/mf_strings.h"
#include "platform/mailengine/mf_invocation_queue.h"

namespace tessel::quillon {

namespace {
constexpr int kComposeDeliveryJobPriority = 11;
}

std::shared_ptr<MFMailComposeControllerViewDelegateHandler> MFMailComposeControllerViewDelegateHandler::init() {
    return std::shared_ptr<MFMailComposeControllerViewDelegateHandler>(new MFMailComposeControllerViewDelegateHandler());
}

void MFMailComposeControllerViewDelegateHandler::mailComposeControllerDidFinishWithResultError(
    compose::MFMailComposeController& controller, compose::MFMailComposeResult, const prim::Ref<prim::Error>&) {
    // The host is held weakly; once it is gone, nothing is queued or dismissed.
    auto host = host_.lock();
    if (!host) return;
    // The card goes at once; the message is sent or saved in the background.
    auto delivery = MFMailComposeDeliveryController::initWithComposeController(controller.shared_from_this());
    // Null when the composition ended in neither a send nor a draft save. The card is still
    // dismissed below.
    if (delivery) {
        delivery->setDelegate(host->composeDeliveryDelegate());
        mail::MFInvocationQueue::sharedInvocationQueue()->addInvocation(
            mail::MFMonitoredInvocation::invocationWithSelectorTargetTaskNamePriorityCanBeCancelled(
                [delivery] { delivery->deliverMessage(); }, delivery, MFLocalizedString("SENDING"),
                kComposeDeliveryJobPriority, true));
    }
    host->recordDrawingInsertStatsWithMailComposeController(controller);
    // A draft save needs delivery too, but it is not a send.
    bool afterSending = controller.resolution() == compose::MFComposeResolutionSend;
    host->dismissComposeViewControllerAnimatedAfterSending(controller, true, afterSending);
    // Taking the block also clears it, so it runs for one composition only.
    if (auto completion = host->takeComposeCompletionBlock()) completion();
}

} // namespace tessel::quillon
