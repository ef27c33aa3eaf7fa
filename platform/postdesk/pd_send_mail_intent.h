// PostDesk's send-mail intent: what a voice assistant asks to send, and
// the response codes its handler answers with.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/intents/intents.h"

namespace tessel::postdesk {

inline constexpr const char* PDSendMailIntentClass = "PDSendMailIntent";

enum PDSendMailIntentResponseCode : int64_t {
    PDSendMailIntentResponseCodeReady = 1,       // validation: it may be sent
    PDSendMailIntentResponseCodeSuccess = 4,     // sent
    PDSendMailIntentResponseCodeFailure = 5,     // sending failed
    PDSendMailIntentResponseCodeCannotSend = 6,  // nothing to send, or an address is not legal
    PDSendMailIntentResponseCodeConfirmed = 8,   // the confirm step's answer
};

struct PDSendMailIntent {
    std::vector<std::string> senderAddresses;
    std::vector<intents::INPerson> to, cc, bcc;
    std::string subject;
    std::string body;

    prim::Ref<prim::Dictionary> dictionary() const;
    // None when the dictionary is not a send-mail intent or a field has
    // the wrong kind.
    static std::optional<PDSendMailIntent> fromDictionary(const prim::Ref<prim::Dictionary>& intent);
};

} // namespace tessel::postdesk
