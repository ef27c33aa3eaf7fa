// MessageSuggestionSession: the calls to action of one message, from its
// first suggestions until its banner goes. It points every call to action
// it holds at itself, passes their reports on to its handler (the content
// view) and then lets go of those that are settled: ignored ones, and
// confirmed ones that hide after confirming. It also keeps what the user
// saved for a call to action (a contact, a calendar event) and the one
// calendar store of the message's event work.
//
// `copy` gives a proxy (_MessageSuggestionSessionProxy) for the list
// screen, not a second session. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "mail/app/content/message_call_to_action.h"
#include "mail/app/content/message_suggestion_data_source.h"
#include "mail/app/content/message_suggestion_session_interface.h"

namespace tessel::quillon {

// Calls to action compared by their equality (made from equal suggestions).
struct MessageCallToActionHash {
    size_t operator()(const MessageCallToActionRef& action) const { return action ? action->hash() : 0; }
};
struct MessageCallToActionEqual {
    bool operator()(const MessageCallToActionRef& a, const MessageCallToActionRef& b) const {
        if (!a || !b) return a == b;
        return a->isEqual(*b);
    }
};
using MessageCallToActionSet = std::unordered_set<MessageCallToActionRef, MessageCallToActionHash, MessageCallToActionEqual>;

class MessageSuggestionSession : public MessageSuggestionSessionInterface,
                                 public MessageSuggestionDataSource,
                                 public std::enable_shared_from_this<MessageSuggestionSession> {
public:
    // An empty session given the calls to action; none given: empty.
    static std::shared_ptr<MessageSuggestionSession> initWithCallsToAction(
        const std::vector<MessageCallToActionRef>& callsToAction = {});
    MessageSuggestionSession() = default;
    ~MessageSuggestionSession() override = default;

    // Adds them and points each at the receiver.
    virtual void addCallsToAction(const std::vector<MessageCallToActionRef>& callsToAction);
    // In no defined order.
    std::vector<MessageCallToActionRef> callsToAction() const override;

    calendar::CalEventStoreRef eventStore() override;
    // A contact for a contact call to action, an event for an event call
    // to action; anything else stops the process.
    void setContactForCallToAction(contacts::CNContactRef contact, const MessageCallToActionRef& action) override;
    void setEventForCallToAction(calendar::CalEvent event, const MessageCallToActionRef& action) override;
    contacts::CNContactRef contactForCallToAction(const MessageCallToActionRef& action) override;
    // The saved event; for an event already in the calendar (state 4), the
    // stored event it names.
    std::optional<calendar::CalEvent> eventForCallToAction(const MessageCallToActionRef& action) override;

    // Reports of the calls to action: the handler first, so it still finds
    // the call to action here, then the settled one leaves.
    void didConfirmAction(const MessageCallToActionRef& action) override;
    void didIgnoreAction(const MessageCallToActionRef& action) override;
    // A session never handles the user's choices: these stop the process.
    void showConfirmationForActionPresentationSource(const MessageCallToActionRef& action,
                                                     const std::shared_ptr<tv::TVView>& sender) override;
    void displayMultipleCallsToActionPresentationSource(const std::vector<MessageCallToActionRef>& actions,
                                                        const std::shared_ptr<tv::TVView>& sender) override;
    void ignoreAction(const MessageCallToActionRef& action) override;

    // A proxy of the receiver for the list screen.
    virtual std::shared_ptr<MessageSuggestionSession> copy();

    std::shared_ptr<MFSuggestionHandlingDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<MFSuggestionHandlingDelegate>& delegate) { delegate_ = delegate; }

    // Programming errors of a session: logged, then the process stops.
    [[noreturn]] static void fail(const std::string& reason);

protected:
    std::shared_ptr<MessageSuggestionSessionInterface> sharedSession() { return shared_from_this(); }

private:
    using SavedResult = std::variant<contacts::CNContactRef, calendar::CalEvent>;

    MessageCallToActionSet callsToAction_;
    calendar::CalEventStoreRef eventStore_;
    std::optional<std::unordered_map<MessageCallToActionRef, SavedResult, MessageCallToActionHash, MessageCallToActionEqual>>
        resultsMapping_;
    std::weak_ptr<MFSuggestionHandlingDelegate> delegate_;
};
using MessageSuggestionSessionRef = std::shared_ptr<MessageSuggestionSession>;

} // namespace tessel::quillon
