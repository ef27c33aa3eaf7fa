// Found contacts, events and unsubscribe offers for the call-to-action
// tests, and a session that records what its calls to action report.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "mail/app/content/message_call_to_action.h"
#include "mail/app/content/message_call_to_action_realtime_contact.h"
#include "mail/app/content/message_call_to_action_realtime_event.h"
#include "platform/composesheet/mf_list_unsubscribe.h"
#include "platform/hintminer/hm_realtime_suggestions.h"
#include "platform/letteraid/letteraid.h"
#include "platform/prefs/prefs.h"

namespace tessel::quillon::cta_testing {

// Builds suggestion objects straight from given values, so that tests can feed calls to action
// without analysing a message, and provides a session that stores what they report. The builders
// fill a plain record and pass it to the platform type's own factory, which makes the
// reference-counted object. The session keeps contacts and events per call to action, as a real
// session's handler would be asked for them, but presents nothing.
inline prim::Ref<hintminer::HMRealtimeContact> foundContact(int64_t state, std::string name,
                                                            std::vector<std::string> emails = {},
                                                            std::vector<hintminer::HMPhone> phones = {},
                                                            std::vector<hintminer::HMPostalAddress> postals = {},
                                                            std::string identifier = {}) {
    hintminer::HMContact c;
    c.name.fullName = std::move(name);
    for (auto& e : emails) c.emailAddresses.push_back({std::move(e)});
    c.phones = std::move(phones);
    c.postalAddresses = std::move(postals);
    return hintminer::HMRealtimeContact::make(state, std::move(c), std::move(identifier));
}

inline prim::Ref<hintminer::HMRealtimeEvent> foundEvent(int64_t state, std::string title, int64_t start,
                                                        std::optional<std::string> zone = std::nullopt,
                                                        std::string identifier = {}, bool allDay = false) {
    auto e = std::make_shared<hintminer::HMEvent>();
    e->title = std::move(title);
    e->start = start;
    // Events last an hour: a start of 1700000000 ends at 1700003600. allDay sets the flag alone
    // and leaves both times as they are.
    e->end = start + 3600;
    e->startTimeZone = std::move(zone);
    e->isAllDay = allDay;
    return hintminer::HMRealtimeEvent::make(state, e, std::move(identifier));
}

// The argument replaces the List-Unsubscribe value, while list, sender and recipient stay fixed.
// Two offers from here thus differ in their ways to unsubscribe and not in the list they belong
// to.
inline prim::Ref<compose::MFListUnsubscribeSuggestion> unsubscribeOffer(
    std::string header = "<mailto:leave@lists.example.org?subject=unsubscribe%20me>, <https://lists.example.org/u>") {
    compose::MFListUnsubscribeHeaders h;
    h.listUnsubscribe = std::move(header);
    h.listID = "news.lists.example.org";
    h.fromName = "Example News";
    h.fromAddress = "news@lists.example.org";
    h.recipient = "me@example.com";
    return compose::MFListUnsubscribeSuggestion::suggestionFromHeaders(h);
}

// Replaces the whole stored list, so an empty vector switches all of these features off again. The
// function returns void because GoogleTest's ASSERT macros need that; a failure leaves this
// helper, not the calling test.
inline void setLetterAidFeatures(std::vector<int64_t> features) {
    auto domain = prefs::Domain::open(letteraid::kLetterAidDomain);
    ASSERT_TRUE(domain.ok());
    auto list = prim::Array::make();
    for (auto f : features) list->append(prim::num(f));
    ASSERT_TRUE((*domain)->setValue(letteraid::kLetterAidEnabledFeaturesKey, list).ok());
    ASSERT_TRUE((*domain)->synchronize().ok());
}

struct RecordingSession : MessageSuggestionSessionInterface {
    std::vector<MessageCallToActionRef> confirmed, ignored;
    // Keyed by address, without owning the call to action. The test has to keep it alive while its
    // entry matters, since a later object could get the same address.
    std::map<const MessageCallToAction*, contacts::CNContactRef> contacts;
    std::map<const MessageCallToAction*, calendar::CalEvent> events;
    calendar::CalEventStoreRef store = std::make_shared<calendar::CalEventStore>();

    void showConfirmationForActionPresentationSource(const MessageCallToActionRef&, const std::shared_ptr<tv::TVView>&) override {}
    // Passes the request on and records nothing itself. An entry appears in ignored when
    // didIgnoreAction is called, so a test can tell the request from the report.
    void ignoreAction(const MessageCallToActionRef& a) override { a->ignore(); }
    void displayMultipleCallsToActionPresentationSource(const std::vector<MessageCallToActionRef>&,
                                                        const std::shared_ptr<tv::TVView>&) override {}
    void didConfirmAction(const MessageCallToActionRef& a) override { confirmed.push_back(a); }
    void didIgnoreAction(const MessageCallToActionRef& a) override { ignored.push_back(a); }
    contacts::CNContactRef contactForCallToAction(const MessageCallToActionRef& a) override {
        auto it = contacts.find(a.get());
        return it == contacts.end() ? nullptr : it->second;
    }
    void setContactForCallToAction(contacts::CNContactRef c, const MessageCallToActionRef& a) override { contacts[a.get()] = c; }
    // An empty result means no event was stored for this call to action; the lookup uses find
    // because operator[] would add a default event.
    std::optional<calendar::CalEvent> eventForCallToAction(const MessageCallToActionRef& a) override {
        auto it = events.find(a.get());
        if (it == events.end()) return std::nullopt;
        return it->second;
    }
    void setEventForCallToAction(calendar::CalEvent e, const MessageCallToActionRef& a) override { events[a.get()] = e; }
    calendar::CalEventStoreRef eventStore() override { return store; }
};

} // namespace tessel::quillon::cta_testing
