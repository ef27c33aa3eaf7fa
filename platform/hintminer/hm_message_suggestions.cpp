/*
 * Turns the parts of one mail message into suggestions for events and contacts. The entry point at
 * the end picks a reader by each part's MIME type, and the readers append to one list in the order
 * of the parts. Calendar parts are checked against the event store by unique ID and vCards against
 * the contacts by mail address, which decides between new and known items. Body text is searched
 * for dates with a time, and each gets a title from the words around it. The start times found in
 * text are shared across the parts, so a plain and an HTML body giving the same time yield one
 * event.
 */
#include "platform/hintminer/hm_message_suggestions.h"

#include <algorithm>
#include <cctype>
#include <sstream>

#include "platform/contacts/cn_contacts.h"
#include "platform/contacts/cn_vcard.h"
#include "platform/patternspotter/ps_pattern_finder.h"

namespace tessel::hintminer {
namespace {

// std::tolower is undefined for negative values, so each byte passes through unsigned char.
std::string lowered(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

// Drops the parameters and the case: "Text/Calendar ; method=REQUEST" becomes "text/calendar".
// Without a semicolon, find gives npos and substr keeps the whole string.
std::string baseType(const std::string& mimeType) {
    std::string t = lowered(mimeType.substr(0, mimeType.find(';')));
    while (!t.empty() && t.back() == ' ') t.pop_back();
    return t;
}

// Whether the calendar (not one of its components) says METHOD:CANCEL.
bool isCancellation(const std::vector<uint8_t>& data) {
    std::istringstream in(std::string(data.begin(), data.end()));
    for (std::string line; std::getline(in, line);) {
        // Calendar lines end in CRLF and getline removes only the LF; a leftover CR would defeat
        // the exact comparison below.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (lowered(line) == "method:cancel") return true;
        // The calendar's own properties come before its first event, so the search stops there and
        // text inside an event cannot pass for the method.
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
        // A known event in a cancelled calendar is Cancelled whatever its details. Otherwise the
        // same title, times and place make it a Duplicate, and a moved start makes it Changed. An
        // event without a unique ID cannot be looked up, so it is New, or skipped when the
        // calendar is a cancellation.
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
        // The unique ID goes along only when the store has the event; New ones carry an empty
        // string.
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
        // The catch-all label "other" says nothing about a number, so it is passed on as an empty
        // label.
        for (const auto& p : card->phoneNumbers)
            found.phones.push_back({p.value, p.label == contacts::kCNLabelOther ? std::string() : p.label});
        // Doubles as the found flag: empty means a new contact, otherwise it is the record ID in
        // decimal. The first address that matches decides, and with no cardfile to search every
        // card counts as new.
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

bool isSpaceOrMark(unsigned char c) { return std::isspace(c) || c == ',' || c == ';' || c == ':' || c == '-' || c == '('; }

// A full stop is removed only at the end. For "- Dinner on: " the result is "Dinner on"; a string
// of nothing but marks gives an empty one, since both loops stop where b and e meet.
std::string trimmed(std::string s) {
    size_t b = 0, e = s.size();
    while (b < e && isSpaceOrMark(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && (isSpaceOrMark(static_cast<unsigned char>(s[e - 1])) || s[e - 1] == '.')) --e;
    return s.substr(b, e - b);
}

// The words before a date say what it is ("Dinner on"), else those after
// it, within its line and sentence and without the joining words; else the
// nearest line above.
std::string titleNear(const std::string& text, size_t location, size_t length) {
    static const char* const joining[] = {"on", "at", "from", "for", "by", "is", "starts", "begins", "until", "due", "the"};
    // At location 0 the subtraction would wrap to the largest value and search the whole text,
    // hence the separate case.
    const size_t lineStart = location == 0 ? 0 : text.rfind('\n', location - 1) + 1; // npos + 1 is 0
    size_t lineEnd = text.find('\n', location + length);
    if (lineEnd == std::string::npos) lineEnd = text.size();
    std::string before = text.substr(lineStart, location - lineStart);
    // Each mark in turn cuts away what precedes its last occurrence, leaving the sentence the date
    // stands in: "Hi. See you! Dinner on" ends as "Dinner on".
    for (const char* end : {". ", "! ", "? "})
        if (const size_t at = before.rfind(end); at != std::string::npos) before = before.substr(at + 2);
    before = trimmed(before);
    // Joining words are peeled off the end one at a time: "Dinner starts at" becomes "Dinner
    // starts", then "Dinner". If nothing else stood before the date, the result is empty and the
    // words after it are tried.
    for (bool dropped = true; dropped && !before.empty();) {
        dropped = false;
        const size_t space = before.find_last_of(' ');
        const std::string last = lowered(space == std::string::npos ? before : before.substr(space + 1));
        for (const char* word : joining)
            if (last == word) {
                before = trimmed(space == std::string::npos ? std::string() : before.substr(0, space));
                dropped = true;
                break;
            }
    }
    std::string title = before;
    if (title.empty()) {
        // lineEnd was searched for from the end of the date, so the length cannot go below zero
        // even when the date closes the line.
        std::string after = text.substr(location + length, lineEnd - location - length);
        for (const char* end : {". ", "! ", "? "})
            if (const size_t at = after.find(end); at != std::string::npos) after.resize(at);
        title = trimmed(after);
    }
    // A date on a line of its own: the line above names it.
    for (size_t end = lineStart; title.empty() && end > 0;) {
        // Here end is just past a newline, so the search starts at end - 2 to skip that newline;
        // end == 1 would wrap. With "Lunch", a blank line and then the date, end starts at 7, the
        // blank line gives start 6 and no title, and the next pass gives "Lunch" from 0.
        const size_t start = end == 1 ? 0 : text.rfind('\n', end - 2) + 1;
        title = trimmed(text.substr(start, end - 1 - start));
        // start is below end on each pass, so the loop reaches the top of the text at the latest.
        end = start;
    }
    // A title, not a paragraph: cut at a space.
    constexpr size_t kLongest = 60;
    if (title.size() > kLongest) {
        // The limit counts bytes. A space at index 60 still leaves a full 60; with no space, or
        // only a leading one, the cut falls at 60 itself.
        const size_t space = title.rfind(' ', kLongest);
        title = trimmed(title.substr(0, space == std::string::npos || space == 0 ? kLongest : space));
        while (!title.empty() && (static_cast<unsigned char>(title.back()) & 0xC0) == 0x80) title.pop_back();
        if (!title.empty() && static_cast<unsigned char>(title.back()) >= 0xC0) title.pop_back();
    }
    return title;
}

// A date of the mail around the message, not of anything to attend: a
// quoted line, an attribution ("On Jan 4, 2027 at 10:00 AM, Ann wrote:"),
// a forwarded message's "Date:" or "Sent:" line.
bool isAboutTheMail(const std::string& text, size_t location) {
    const size_t lineStart = location == 0 ? 0 : text.rfind('\n', location - 1) + 1; // npos + 1 is 0
    size_t lineEnd = text.find('\n', location);
    if (lineEnd == std::string::npos) lineEnd = text.size();
    const std::string line = lowered(trimmed(text.substr(lineStart, lineEnd - lineStart)));
    size_t start = lineStart;
    while (start < location && std::isspace(static_cast<unsigned char>(text[start]))) ++start;
    // trimmed has already taken a colon off the end of the line, so an attribution that closes its
    // line is caught by the bare "wrote" at the end. The search for "wrote:" catches one with more
    // text after it.
    return (start < text.size() && text[start] == '>') || line.rfind("date:", 0) == 0 || line.rfind("sent:", 0) == 0 ||
           line.find("wrote:") != std::string::npos || line.ends_with("wrote");
}

void addTextEvents(const HMMessagePart& part, bool isHTML, std::vector<int64_t>& seen,
                   std::vector<prim::Ref<prim::Object>>& out) {
    const std::string raw(part.data.begin(), part.data.end());
    // An HTML reply's quoted messages are theirs, not this one's: left out.
    const std::string text = isHTML ? patternspotter::PSOwnTextFromHTML(raw) : raw;
    for (const auto& found : patternspotter::PSFindPatterns(text)) {
        // A date without a time of day makes no event.
        if (found.category != patternspotter::PSPatternDate || !found.hasTime || !found.date) continue;
        if (isAboutTheMail(text, found.location)) continue;
        if (std::find(seen.begin(), seen.end(), *found.date) != seen.end()) continue;
        // Recorded only after the mail check above, so a time in a quoted line does not suppress
        // the same time in the message's own words. For repeated times, the first one's title
        // stands.
        seen.push_back(*found.date);
        auto event = std::make_shared<HMEvent>();
        event->title = titleNear(text, found.location, found.length);
        // Written without a zone: its wall-clock time, an hour long.
        event->start = *found.date;
        event->end = *found.date + 3600;
        // Text carries no unique ID to look up, so these are New without a check against the
        // calendar.
        out.push_back(HMRealtimeEvent::make(kHMRealtimeEventNew, event, std::string()));
    }
}

} // namespace

// Calendar and vCard parts are read whether attached or not, while plain and HTML text counts only
// as the message's body. Other types add nothing.
std::vector<prim::Ref<prim::Object>> HMRealtimeSuggestionsForMessageParts(const std::vector<HMMessagePart>& parts) {
    std::vector<prim::Ref<prim::Object>> out;
    std::vector<int64_t> textEventStarts;
    for (const auto& part : parts) {
        const std::string type = baseType(part.mimeType);
        if (type == "text/calendar" || type == "application/ics")
            addEvents(part, out);
        else if (type == "text/vcard" || type == "text/x-vcard" || type == "text/directory")
            addContacts(part, out);
        else if ((type == "text/plain" || type == "text/html") && !part.isAttachment)
            addTextEvents(part, type == "text/html", textEventStarts, out);
    }
    return out;
}

} // namespace tessel::hintminer
