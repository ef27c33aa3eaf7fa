// MFConversationRelaytaskCoordinator: keeps the conversation view's user
// activity in step with the message being read, so that the message can be
// continued on the user's other devices and is offered to the search index
// as the current item. Main thread.
#pragma once

#include <memory>

#include "mail/app/conversation/mf_conversation_current_visible_message_strategy.h"
#include "platform/mailengine/mf_library.h"
#include "platform/touchviews/tv_user_activity.h"

namespace tessel::quillon {

// The owner of the activity (the conversation view).
class MFUserActivityProvider {
public:
    virtual ~MFUserActivityProvider() = default;
    virtual tv::TVUserActivityPtr userActivity() = 0;
    virtual void setUserActivity(const tv::TVUserActivityPtr& activity) = 0;
};

class MFConversationRelaytaskCoordinator {
public:
    // The provider is held weakly, the strategy retained.
    MFConversationRelaytaskCoordinator(const std::shared_ptr<MFUserActivityProvider>& provider,
                                       std::shared_ptr<MFCurrentVisibleMessageStrategy> strategy);

    // The strategy's current message, when it names one.
    void updateRelaytaskMessageBasedOnMessageVisibility();
    // A message other than the one offered replaces it and makes the
    // provider's activity current; the same one changes nothing.
    void setRelaytaskMessage(const mail::MFMailMessageRef& message);
    void updateUserActivityState();

    std::shared_ptr<MFUserActivityProvider> userActivityProvider() const { return provider_.lock(); }
    void setUserActivityProvider(const std::shared_ptr<MFUserActivityProvider>& p) { provider_ = p; }
    const std::shared_ptr<MFCurrentVisibleMessageStrategy>& currentVisibleMessageStrategy() const { return strategy_; }
    void setCurrentVisibleMessageStrategy(std::shared_ptr<MFCurrentVisibleMessageStrategy> s) { strategy_ = std::move(s); }
    const mail::MFMailMessageRef& relaytaskMessage() const { return message_; }

private:
    static tv::TVUserActivityPtr createUserActivity_();
    static void updateUserActivityWithSearchableItemAttributeSetForMessage_(tv::TVUserActivity& activity,
                                                                            const mail::MFMailMessage* message);
    static void updateUserActivityWithRelaytaskAvailabilityForMessage_(tv::TVUserActivity& activity,
                                                                       const mail::MFMailMessage* message);

    std::weak_ptr<MFUserActivityProvider> provider_;
    std::shared_ptr<MFCurrentVisibleMessageStrategy> strategy_;
    mail::MFMailMessageRef message_;
};

// Whether the message's account can be continued on another device: a
// server account (the local one lives on this device only).
bool mf_accountSupportsDisplayMessageRelaytask(const mail::MFMailMessage& message);
// Whether the message's bytes are on this device.
bool mf_messageContentsAvailableLocally(const mail::MFMailMessage& message);

} // namespace tessel::quillon
