/*
 * Puts a second set of calls to action in front of a session and redirects their reports for as
 * long as it lives. Creation goes through initWithMessageSuggestionSession, which takes the
 * actions over, and the destructor hands them back. The strong reference to the session keeps it
 * alive until then.
 */
#include "mail/app/content/message_suggestion_session_proxy.h"

namespace tessel::quillon {

std::shared_ptr<_MessageSuggestionSessionProxy> _MessageSuggestionSessionProxy::initWithMessageSuggestionSession(
    const MessageSuggestionSessionRef& session) {
    if (!session) MessageSuggestionSession::fail("Invalid parameter not satisfying: session");
    auto proxy = std::make_shared<_MessageSuggestionSessionProxy>(session);
    // This cannot move into the constructor: shared_from_this works only once a shared_ptr owns
    // the proxy.
    proxy->takeOverCallsToAction_();
    return proxy;
}

_MessageSuggestionSessionProxy::_MessageSuggestionSessionProxy(MessageSuggestionSessionRef session)
    : proxy_(std::move(session)) {}

void _MessageSuggestionSessionProxy::takeOverCallsToAction_() {
    const auto self = sharedSession();
    for (const auto& action : proxy_->callsToAction()) {
        callsToAction_.insert(action);
        action->setSession(self);
    }
}

_MessageSuggestionSessionProxy::~_MessageSuggestionSessionProxy() {
    // Back to the session once the list screen is gone.
    for (const auto& action : callsToAction_) action->setSession(proxy_);
}

void _MessageSuggestionSessionProxy::addCallsToAction(const std::vector<MessageCallToActionRef>& callsToAction) {
    // Actions added later stay pointed at the session, so their reports do not pass through this
    // proxy's handler.
    proxy_->addCallsToAction(callsToAction);
    for (const auto& action : callsToAction)
        if (action) callsToAction_.insert(action);
}

std::vector<MessageCallToActionRef> _MessageSuggestionSessionProxy::callsToAction() const {
    return {callsToAction_.begin(), callsToAction_.end()};
}

void _MessageSuggestionSessionProxy::didConfirmAction(const MessageCallToActionRef& action) {
    if (auto d = delegate()) d->didConfirmAction(action);
    proxy_->didConfirmAction(action);
}

void _MessageSuggestionSessionProxy::didIgnoreAction(const MessageCallToActionRef& action) {
    if (auto d = delegate()) d->didIgnoreAction(action);
    // With three actions and one ignored, the session is left with two while the proxy's own set
    // still has three.
    proxy_->didIgnoreAction(action);
}

} // namespace tessel::quillon
