// What content analysis finds in a message's parts: the events of its
// calendar parts and the people of its contact cards, as realtime
// suggestions against the calendar and the address book.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/hintminer/hm_realtime_suggestions.h"

namespace tessel::hintminer {

struct HMMessagePart {
    std::string mimeType; // "text/calendar", "text/vcard", ...
    std::vector<uint8_t> data;
};

// Parts of other types, and parts that do not read, give nothing. Events:
// new (1); already stored under their unique id: a duplicate (4) when
// nothing changed, else changed (2), or cancelled (3) when the calendar's
// method is CANCEL. People: new (1), or an update (2) of the address-book
// person who has one of their addresses.
std::vector<prim::Ref<prim::Object>> HMRealtimeSuggestionsForMessageParts(const std::vector<HMMessagePart>& parts);

} // namespace tessel::hintminer
