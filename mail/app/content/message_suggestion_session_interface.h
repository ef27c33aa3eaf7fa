// What a call to action asks of the suggestion session that holds it (or of
// the session's proxy while the list screen shows it).
#pragma once

#include <memory>
#include <optional>

#include "mail/app/content/mf_suggestion_handling_delegate.h"
#include "platform/calendarpanels/cal_event_store.h"
#include "platform/contacts/cn_contacts.h"

namespace tessel::quillon {

class MessageSuggestionSessionInterface : public MFSuggestionHandlingDelegate {
public:
    // The contact saved through a call to action's card, if any.
    virtual contacts::CNContactRef contactForCallToAction(const MessageCallToActionRef& action) = 0;
    virtual void setContactForCallToAction(contacts::CNContactRef contact, const MessageCallToActionRef& action) = 0;
    // The calendar event a call to action added, updated or refers to.
    virtual std::optional<calendar::CalEvent> eventForCallToAction(const MessageCallToActionRef& action) = 0;
    virtual void setEventForCallToAction(calendar::CalEvent event, const MessageCallToActionRef& action) = 0;
    virtual calendar::CalEventStoreRef eventStore() = 0;
};

} // namespace tessel::quillon
