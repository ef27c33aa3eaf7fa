// The compose delegate of every compose card: when a composition ends it
// queues its delivery (send or draft) as a cancellable background job, lets
// the application record statistics, dismiss the card and run its compose
// completion block.
#pragma once

#include <functional>
#include <memory>

#include "mail/app/services/delivery/mf_mail_compose_delivery_controller.h"
#include "platform/composesheet/mf_mail_compose_controller.h"

namespace tessel::quillon {

// What the handler asks of the application object.
class MFMailComposeControllerViewDelegateHandlerHost {
public:
    virtual ~MFMailComposeControllerViewDelegateHandlerHost() = default;
    virtual void recordDrawingInsertStatsWithMailComposeController(compose::MFMailComposeController& controller) = 0;
    virtual void dismissComposeViewControllerAnimatedAfterSending(compose::MFMailComposeController& controller,
                                                                 bool animated, bool afterSending) = 0;
    // Answers the compose completion block and clears it.
    virtual std::function<void()> takeComposeCompletionBlock() = 0;
    // Told of each delivery the handler starts (the application object).
    virtual std::shared_ptr<MFMailComposeDeliveryControllerDelegate> composeDeliveryDelegate() { return nullptr; }
};

class MFMailComposeControllerViewDelegateHandler : public compose::MFMailComposeViewControllerDelegate {
public:
    static std::shared_ptr<MFMailComposeControllerViewDelegateHandler> init();

    // Not retained.
    void setHost(const std::shared_ptr<MFMailComposeControllerViewDelegateHandlerHost>& host) { host_ = host; }

    void mailComposeControllerDidFinishWithResultError(compose::MFMailComposeController& controller,
                                                       compose::MFMailComposeResult result,
                                                       const prim::Ref<prim::Error>& error) override;

private:
    MFMailComposeControllerViewDelegateHandler() = default;
    std::weak_ptr<MFMailComposeControllerViewDelegateHandlerHost> host_;
};
using MFMailComposeControllerViewDelegateHandlerRef = std::shared_ptr<MFMailComposeControllerViewDelegateHandler>;

} // namespace tessel::quillon
