// MessageDeliveryInfo: the delivery record the application keeps with each
// outbox message, stored as the message's metadata value "deliveryInfo"
// (a keyed property list). Only the delivery queue that owns the outbox
// uses it, and it serialises that use.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/mailengine/mf_library.h"
#include "platform/primlib/values.h"

namespace tessel::quillon {

inline constexpr const char* kMessageDeliveryInfoKey = "deliveryInfo";

// Text of a delivery status code, for descriptions.
std::string MFMessageDeliveryStatusString(int64_t status);

// The fields stay public: the delivery queue updates them in place.
struct MessageDeliveryInfo {
    // All counters 0, no last attempt, created now.
    MessageDeliveryInfo();

    double created = 0;                // seconds since 1970
    // Never negative; coded as signed 64-bit like every integer here.
    uint64_t numberOfFailures = 0;
    uint64_t failedCellularAttempts = 0;
    std::optional<double> lastAttempt; // seconds since 1970; none before the first attempt
    int64_t lastStatus = 0;            // delivery status of the last attempt
    uint64_t size = 0;                 // bytes of the message ("messageSize")
    uint64_t throughput = 0;           // bytes per second of the last attempt

    uint64_t messageSize() const { return size; }
    void setMessageSize(uint64_t bytes) { size = bytes; }

    static constexpr bool supportsSecureCoding() { return true; }
    // The keyed form, seven keys in a fixed order.
    prim::Ref<prim::Dictionary> encodeWithCoder() const;
    // None when a date key holds anything but a date, or an integer key
    // anything but an integer; missing keys read as 0 / none.
    static std::optional<MessageDeliveryInfo> initWithCoder(const prim::Dictionary& coder);

    // The stored bytes (binary property list) and back; none for bytes that
    // are not a delivery record.
    std::vector<uint8_t> encode() const;
    static std::optional<MessageDeliveryInfo> decode(const std::vector<uint8_t>& bytes);

    std::string description() const;
};

// The message's record; none when it has none (or an unreadable one).
std::optional<MessageDeliveryInfo> deliveryInfo(const mail::MFLibraryMessage& message);
bool setDeliveryInfo(mail::MFLibraryMessage& message, const std::optional<MessageDeliveryInfo>& info);

} // namespace tessel::quillon
