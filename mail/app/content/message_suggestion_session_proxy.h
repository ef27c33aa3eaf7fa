// _MessageSuggestionSessionProxy: the session as the list screen sees it.
// While it lives, the calls to action the session held when it was made
// report to the proxy, which tells its own handler (the list screen) first
// and then the session; when it goes they report to the session again.
// Results and the calendar store are the session's. Its own set only
// grows, so the list keeps counting rows that were removed.
#pragma once

#include "mail/app/content/message_suggestion_session.h"

namespace tessel::quillon {

class _MessageSuggestionSessionProxy final : public MessageSuggestionSession {
public:
    static std::shared_ptr<_MessageSuggestionSessionProxy> initWithMessageSuggestionSession(
        const MessageSuggestionSessionRef& session);
    explicit _MessageSuggestionSessionProxy(MessageSuggestionSessionRef session);
    ~_MessageSuggestionSessionProxy() override;

    const MessageSuggestionSessionRef& proxy() const { return proxy_; }

    // The session adds them (and points them at itself), then the proxy.
    void addCallsToAction(const std::vector<MessageCallToActionRef>& callsToAction) override;
    std::vector<MessageCallToActionRef> callsToAction() const override;

    calendar::CalEventStoreRef eventStore() override { return proxy_->eventStore(); }
    void setContactForCallToAction(contacts::CNContactRef contact, const MessageCallToActionRef& action) override {
        proxy_->setContactForCallToAction(std::move(contact), action);
    }
    void setEventForCallToAction(calendar::CalEvent event, const MessageCallToActionRef& action) override {
        proxy_->setEventForCallToAction(std::move(event), action);
    }
    contacts::CNContactRef contactForCallToAction(const MessageCallToActionRef& action) override {
        return proxy_->contactForCallToAction(action);
    }
    std::optional<calendar::CalEvent> eventForCallToAction(const MessageCallToActionRef& action) override {
        return proxy_->eventForCallToAction(action);
    }

    // Its own handler first, then the session.
    void didConfirmAction(const MessageCallToActionRef& action) override;
    void didIgnoreAction(const MessageCallToActionRef& action) override;

private:
    void takeOverCallsToAction_();

    MessageSuggestionSessionRef proxy_;
    MessageCallToActionSet callsToAction_;
};

} // namespace tessel::quillon
