// One received text message as the message access server serves it, and
// the texts that carry messages to a car kit: the bMessage of one message
// and the message listing of several (UTF-8).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bluetooth/server/services/phonebook/vcard_record.h"

namespace kelp {

// The message types a device can be served as.
inline constexpr int32_t kMAPMessageTypeSmsGsm = 0;
inline constexpr int32_t kMAPMessageTypeSmsCdma = 1;
inline constexpr int32_t kMAPMessageTypeMms = 2;
inline constexpr int32_t kMAPMessageTypeEmail = 3;

// "SMS_GSM", "SMS_CDMA", "MMS", "EMAIL"; empty for another value.
const char* MAPMessageTypeName(int32_t type);

struct MAPMessage {
    MAPMessage(uint64_t handle, std::string dateTime, std::string subject, std::string body);

    // One entry of a message listing.
    std::string listingEntry(int32_t messageType, int32_t subjectLength, int32_t parameterMask) const;

    uint64_t handle = 0;  // 0 until the server tags it
    std::string dateTime; // "%Y%m%dT%H%M%S", local time
    std::string sender;
    std::string subject;
    std::string body;
    uint32_t size = 0; // the body's bytes when made; kept when the body is replaced
    uint32_t attachmentSize = 0;
    bool hasBody = false;
    bool read = false;
    bool sent = false;
    std::string sourceIdentifier; // the message service's id of it
    VCardRecord originator;       // the sender: display and family name
    std::vector<VCardRecord> recipients;
    std::string language = "UNKNOWN";
};

// The input of the bMessage builder.
struct MAPMessageObject {
    std::string folder;
    std::unique_ptr<MAPMessage> message; // a copy; none until set

    std::string toBMessage(int32_t messageType, bool minimalOriginator, bool noNotificationLine) const;
};

// The input of the listing builder.
struct MAPMessageListing {
    int32_t subjectLength = 255;
    int32_t parameterMask = 0;
    std::vector<MAPMessage> messages; // copies, in listing order

    std::string toText(int32_t messageType) const;
};

} // namespace kelp
