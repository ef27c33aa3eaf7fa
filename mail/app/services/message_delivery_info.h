// The delivery record the application keeps with each outbox message,
// stored as the message's metadata value "deliveryInfo" (a property list).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/mailengine/mf_library.h"

namespace tessel::quillon {

inline constexpr const char* kMessageDeliveryInfoKey = "deliveryInfo";

struct MessageDeliveryInfo {
    uint64_t size = 0;
    std::optional<double> lastAttempt; // seconds since 1970
    int64_t lastStatus = 0;
    uint64_t numberOfFailures = 0;
    uint64_t failedCellularAttempts = 0;
    double throughput = 0; // bytes per second of the last attempt

    std::vector<uint8_t> encode() const;
    // None for bytes that are not a delivery record.
    static std::optional<MessageDeliveryInfo> decode(const std::vector<uint8_t>& bytes);
};

// The message's record; none when it has none (or an unreadable one).
std::optional<MessageDeliveryInfo> deliveryInfo(const mail::MFLibraryMessage& message);
bool setDeliveryInfo(mail::MFLibraryMessage& message, const std::optional<MessageDeliveryInfo>& info);

} // namespace tessel::quillon
