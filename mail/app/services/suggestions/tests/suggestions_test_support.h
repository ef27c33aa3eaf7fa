// What both suggestions test programs share: the stand-in service, its
// recorded calls by kind, and a plain message with a given Message-ID.
#pragma once

#include <string>
#include <vector>

#include "platform/hintminer/hm_realtime_suggestions.h"

namespace tessel::quillon::suggestionstest {

using hintminer::HMMailMessageRecord;
using hintminer::HMSuggestionsService;
using Kind = HMSuggestionsService::HarvestingCall::Kind;
using Record = prim::Ref<HMMailMessageRecord>;

inline HMSuggestionsService& service() { return HMSuggestionsService::serviceForMail(); }

inline std::vector<HMSuggestionsService::HarvestingCall> callsOf(Kind kind) {
    std::vector<HMSuggestionsService::HarvestingCall> out;
    for (auto& c : service().harvestingCalls())
        if (c.kind == kind) out.push_back(c);
    return out;
}

inline std::string messageBytes(const std::string& messageId, const std::string& body = "Hi.") {
    return "From: Pia <pia@example.net>\r\nTo: me@example.net\r\nSubject: " + messageId +
           "\r\nDate: 02 Mar 2026 09:00:00 +0000\r\nMessage-ID: <" + messageId +
           ">\r\nContent-Type: text/plain\r\n\r\n" + body + "\r\n";
}

} // namespace tessel::quillon::suggestionstest
