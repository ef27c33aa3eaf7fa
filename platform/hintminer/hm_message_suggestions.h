// What content analysis finds in a message's parts: the events of its
// calendar parts and of the dates and times its text gives, and the people
// of its contact cards, as realtime suggestions against the calendar and
// the address book.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/hintminer/hm_realtime_suggestions.h"

namespace tessel::hintminer {

struct HMMessagePart {
    std::string mimeType; // "text/calendar", "text/vcard", ...
    std::vector<uint8_t> data;
    // An attached file: its text is the file's, not the message's.
    bool isAttachment = false;
};

// Parts of other types, and parts that do not read, give nothing. Events:
// new (1); already stored under their unique id: a duplicate (4) when
// nothing changed, else changed (2), or cancelled (3) when the calendar's
// method is CANCEL. People: new (1), or an update (2) of the address-book
// person who has one of their addresses. The message's own text (text/plain,
// and text/html read as its text; not attached files) gives a new event for
// each date written with a time, titled by the words around it; the same
// time written twice (a plain and an HTML alternative) gives one; quoted,
// attribution and forwarded-header lines give none. Phone numbers and
// addresses in text give no suggestion.
std::vector<prim::Ref<prim::Object>> HMRealtimeSuggestionsForMessageParts(const std::vector<HMMessagePart>& parts);

} // namespace tessel::hintminer
