#include "mail/app/services/message_delivery_info.h"

#include "platform/primlib/plist.h"

namespace tessel::quillon {

namespace {
constexpr const char* kSize = "size";
constexpr const char* kLastAttempt = "lastAttempt";
constexpr const char* kLastStatus = "lastStatus";
constexpr const char* kFailures = "numberOfFailures";
constexpr const char* kCellularFailures = "failedCellularAttempts";
constexpr const char* kThroughput = "throughput";
} // namespace

std::vector<uint8_t> MessageDeliveryInfo::encode() const {
    auto d = prim::dict({{kSize, size},
                         {kLastStatus, lastStatus},
                         {kFailures, numberOfFailures},
                         {kCellularFailures, failedCellularAttempts},
                         {kThroughput, throughput}});
    if (lastAttempt) d->set(kLastAttempt, *lastAttempt);
    auto bytes = prim::writePlist(*d, prim::PlistFormat::Binary);
    return bytes ? *bytes : std::vector<uint8_t>{};
}

std::optional<MessageDeliveryInfo> MessageDeliveryInfo::decode(const std::vector<uint8_t>& bytes) {
    if (bytes.empty()) return std::nullopt;
    auto value = prim::readPlist(std::span<const uint8_t>(bytes.data(), bytes.size()));
    if (!value) return std::nullopt;
    auto d = prim::cast<prim::Dictionary>(*value);
    if (!d) return std::nullopt;
    MessageDeliveryInfo info;
    auto num = [&](const char* key) { return d->get<prim::Number>(key); };
    if (auto n = num(kSize)) info.size = n->uint64Value();
    if (auto n = num(kLastAttempt)) info.lastAttempt = n->doubleValue();
    if (auto n = num(kLastStatus)) info.lastStatus = n->int64Value();
    if (auto n = num(kFailures)) info.numberOfFailures = n->uint64Value();
    if (auto n = num(kCellularFailures)) info.failedCellularAttempts = n->uint64Value();
    if (auto n = num(kThroughput)) info.throughput = n->doubleValue();
    return info;
}

std::optional<MessageDeliveryInfo> deliveryInfo(const mail::MFLibraryMessage& message) {
    auto bytes = message.metadataValueForKey(kMessageDeliveryInfoKey);
    if (!bytes) return std::nullopt;
    return MessageDeliveryInfo::decode(*bytes);
}

bool setDeliveryInfo(mail::MFLibraryMessage& message, const std::optional<MessageDeliveryInfo>& info) {
    if (!info) return message.setMetadataValueForKey(kMessageDeliveryInfoKey, nullptr);
    auto bytes = info->encode();
    return message.setMetadataValueForKey(kMessageDeliveryInfoKey, &bytes);
}

} // namespace tessel::quillon
