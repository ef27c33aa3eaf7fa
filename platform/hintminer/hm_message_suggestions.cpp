#include "platform/hintminer/hm_message_suggestions.h"

#include <algorithm>
#include <cctype>
#include <sstream>

#include "platform/contacts/cn_contacts.h"
#include "platform/contacts/cn_vcard.h"

namespace tessel::hintminer {
namespace {

std::string lowered(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

std::string baseType(const std::string& mimeType) {
    std::string t = lowered(mimeType.substr(0, mimeType.find(';')));
    while (!t.empty() && t.back() == ' ') t.pop_back();
    return t;
}

// Whether the calendar (not one of its components) says METHOD:CANCEL.
bool isCancellation(const std::vector<uint8_t>& data) {
    std::istringstream in(std::string(data.begin(), data.end()));
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (lowered(line) == "method:cancel") return true;
        if (lowered(line).rfind("begin:vevent", 0) == 0) return false;
    }
    return false;
}

void addEvents(const HMMessagePart& part, std::vector<prim::Ref<prim::Object>>& out) {
    auto events = calendar::CalEventsFromICSData(part.data.data(), part.data.size());
    if (!events) return;
    const bool cancelled = isCancellation(part.data);
    calendar::CalEventStore store;
    for (const auto& e : *events) {
        auto found = std::make_shared<HMEvent>();
        found->title = e.summary;
        found->location = e.location;
        found->start = e.start;
        found->end = e.end;
        found->isAllDay = e.allDay;
        // Times reach us in UTC; the message's own zone is not kept.
        auto stored = e.uid.empty() ? nullptr : store.eventWithUniqueID(e.uid);
        int64_t state = kHMRealtimeEventNew;
        if (stored && cancelled)
            state = kHMRealtimeEventCancelled;
        else if (stored)
            state = stored->summary == e.summary && stored->start == e.start && stored->end == e.end &&
                            stored->location == e.location
                        ? kHMRealtimeEventDuplicate
                        : kHMRealtimeEventChanged;
        else if (cancelled)
            continue; // nothing to delete
        out.push_back(HMRealtimeEvent::make(state, found, stored ? e.uid : std::string()));
    }
}

void addContacts(const HMMessagePart& part, std::vector<prim::Ref<prim::Object>>& out) {
    std::string error;
    auto cards = contacts::CNContactVCardSerialization::contactsWithData(part.data, &error);
    if (cards.empty()) return;
    contacts::CNContactStore book(cardfile::CrdCardfileCreateWithOptions(0, &error));
    for (const auto& card : cards) {
        HMContact found;
        found.name.fullName = contacts::CNContactFormatterStringFromContact(*card, contacts::CNContactFormatterStyleFullName);
        for (const auto& e : card->emailAddresses) found.emailAddresses.push_back({e.value});
        for (const auto& p : card->phoneNumbers)
            found.phones.push_back({p.value, p.label == contacts::kCNLabelOther ? std::string() : p.label});
        std::string existing;
        if (book.cardfile())
            for (const auto& e : card->emailAddresses)
                if (auto known = book.contactForEmailAddress(e.value)) {
                    existing = std::to_string(known->recordID);
                    break;
                }
        out.push_back(HMRealtimeContact::make(existing.empty() ? kHMRealtimeContactNew : kHMRealtimeContactUpdate,
                                              std::move(found), existing));
    }
}

} // namespace

std::vector<prim::Ref<prim::Object>> HMRealtimeSuggestionsForMessageParts(const std::vector<HMMessagePart>& parts) {
    std::vector<prim::Ref<prim::Object>> out;
    for (const auto& part : parts) {
        const std::string type = baseType(part.mimeType);
        if (type == "text/calendar" || type == "application/ics")
            addEvents(part, out);
        else if (type == "text/vcard" || type == "text/x-vcard" || type == "text/directory")
            addContacts(part, out);
    }
    return out;
}

} // namespace tessel::hintminer
