// Turns the persons an intent names into the addresses a message is sent
// to, and back.
#pragma once

#include <optional>
#include <string>

#include "platform/intents/intents.h"

namespace tessel::compose {

class MFPersonTransformer {
public:
    // A person into a message's address: "Display Name <handle>" (the name
    // quoted when it holds characters an address's name may not), or the
    // handle alone; none without a handle.
    static std::optional<std::string> reverseTransformedValue(const intents::INPerson& person);
};

} // namespace tessel::compose
