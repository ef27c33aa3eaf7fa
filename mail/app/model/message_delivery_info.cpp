/*
 * Keeps a message's delivery record (attempt counts, last status, size, throughput) as metadata on
 * the library message, stored as a binary property list. Saving runs from setDeliveryInfo through
 * encode to encodeWithCoder; loading runs back from deliveryInfo through decode to initWithCoder.
 * Both directions share one set of keys, and dates are held in memory as seconds since 1970.
 * Loading is strict about types but lenient about absence: a missing key takes a default, while a
 * value of the wrong type rejects the whole record.
 */
#include "mail/app/model/message_delivery_info.h"

#include <chrono>
#include <cinttypes>
#include <cstdio>

#include "platform/primlib/plist.h"

namespace tessel::quillon {

namespace {

// These strings are the stored format. If one is renamed, existing records still decode, but that
// field reads as missing: a number becomes 0 and a last attempt becomes none.
constexpr const char* kCreated = "created";
constexpr const char* kNumberOfFailures = "numberOfFailures";
constexpr const char* kFailedCellularAttempts = "failedCellularAttempts";
constexpr const char* kLastAttempt = "lastAttempt";
constexpr const char* kLastStatus = "lastStatus";
constexpr const char* kMessageSize = "messageSize";
constexpr const char* kThroughput = "throughput";

double nowSince1970() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// A date key: missing reads as none; anything but a date fails the record.
bool decodeDate(const prim::Dictionary& coder, const char* key, std::optional<double>* out) {
    auto value = coder.get(key);
    // An explicit null counts as missing here, whereas decodeInt64 rejects the record for one.
    if (!value || prim::cast<prim::Null>(value)) {
        *out = std::nullopt;
        return true;
    }
    auto date = prim::cast<prim::Date>(value);
    if (!date) return false;
    *out = date->secondsSinceUnixEpoch();
    return true;
}

// An integer key, coded as signed 64-bit: missing reads as 0; anything but
// an integer fails the record.
bool decodeInt64(const prim::Dictionary& coder, const char* key, int64_t* out) {
    auto value = coder.get(key);
    if (!value) {
        *out = 0;
        return true;
    }
    auto number = prim::cast<prim::Number>(value);
    // A number that isn't an integer, such as 3.5, is refused rather than truncated.
    if (!number || !number->isInteger()) return false;
    *out = number->int64Value();
    return true;
}

std::string formatDate(const std::optional<double>& seconds) {
    if (!seconds) return "(null)";
    // Date::make counts from the date type's own reference, so the 1970-based value is shifted
    // first.
    return prim::Date::make(*seconds - prim::Date::kReferenceToUnix)->description();
}

} // namespace

std::string MFMessageDeliveryStatusString(int64_t status) {
    switch (status) {
    case 0: return "sent";
    case 1: return "failed";
    case 2: return "network failure";
    case 7: return "rejected";
    // A code without a name keeps its number, so 5 gives "status 5".
    default: return "status " + std::to_string(status);
    }
}

MessageDeliveryInfo::MessageDeliveryInfo() : created(nowSince1970()) {}

prim::Ref<prim::Dictionary> MessageDeliveryInfo::encodeWithCoder() const {
    auto coder = prim::Dictionary::make();
    coder->set(kCreated, prim::Date::make(created - prim::Date::kReferenceToUnix));
    coder->set(kNumberOfFailures, static_cast<int64_t>(numberOfFailures));
    coder->set(kFailedCellularAttempts, static_cast<int64_t>(failedCellularAttempts));
    // No last attempt is no value: the key stays out (a property list holds no null).
    if (lastAttempt) coder->set(kLastAttempt, prim::Date::make(*lastAttempt - prim::Date::kReferenceToUnix));
    coder->set(kLastStatus, lastStatus);
    coder->set(kMessageSize, static_cast<int64_t>(size));
    coder->set(kThroughput, static_cast<int64_t>(throughput));
    return coder;
}

std::optional<MessageDeliveryInfo> MessageDeliveryInfo::initWithCoder(const prim::Dictionary& coder) {
    // The default constructor stamps the current time into created. The stored date is therefore
    // read into a separate optional and always assigned below, or a record without one would look
    // newly created.
    MessageDeliveryInfo info;
    std::optional<double> created;
    int64_t failures = 0, cellular = 0, messageSize = 0, throughput = 0;
    if (!decodeDate(coder, kCreated, &created)) return std::nullopt;
    if (!decodeInt64(coder, kNumberOfFailures, &failures)) return std::nullopt;
    if (!decodeInt64(coder, kFailedCellularAttempts, &cellular)) return std::nullopt;
    if (!decodeDate(coder, kLastAttempt, &info.lastAttempt)) return std::nullopt;
    if (!decodeInt64(coder, kLastStatus, &info.lastStatus)) return std::nullopt;
    if (!decodeInt64(coder, kMessageSize, &messageSize)) return std::nullopt;
    if (!decodeInt64(coder, kThroughput, &throughput)) return std::nullopt;
    // A record without a creation date has none; 0 stands for it.
    info.created = created.value_or(0);
    // A damaged negative count reads as 0 rather than as a huge one.
    info.numberOfFailures = failures < 0 ? 0 : static_cast<uint64_t>(failures);
    // Same clamp as above: a stored -3 gives 0.
    info.failedCellularAttempts = cellular < 0 ? 0 : static_cast<uint64_t>(cellular);
    info.size = static_cast<uint64_t>(messageSize);
    info.throughput = static_cast<uint64_t>(throughput);
    return info;
}

std::vector<uint8_t> MessageDeliveryInfo::encode() const {
    // A failed write comes back as an empty vector, which setDeliveryInfo takes as failure and
    // decode as no record.
    auto bytes = prim::writePlist(*encodeWithCoder(), prim::PlistFormat::Binary);
    return bytes ? *bytes : std::vector<uint8_t>{};
}

std::optional<MessageDeliveryInfo> MessageDeliveryInfo::decode(const std::vector<uint8_t>& bytes) {
    if (bytes.empty()) return std::nullopt;
    auto value = prim::readPlist(std::span<const uint8_t>(bytes.data(), bytes.size()));
    if (!value) return std::nullopt;
    auto coder = prim::cast<prim::Dictionary>(*value);
    if (!coder) return std::nullopt;
    return initWithCoder(*coder);
}

std::string MessageDeliveryInfo::description() const {
    char buffer[512];
    // The temporary strings behind the c_str() calls live until this full statement ends, so the
    // pointers stay valid during formatting. Output beyond 511 characters would be cut.
    std::snprintf(buffer, sizeof buffer,
                  "numberOfFailures: %" PRIu64 ", failedCellularAttempts: %" PRIu64
                  ", lastStatus: %s, lastAttempt: %s, message size: %" PRIu64 " bytes, throughput: %" PRIu64
                  " bytes/sec",
                  numberOfFailures, failedCellularAttempts, MFMessageDeliveryStatusString(lastStatus).c_str(),
                  formatDate(lastAttempt).c_str(), size, throughput);
    return buffer;
}

// None means either that no metadata is stored or that it could not be decoded; callers can't tell
// which.
std::optional<MessageDeliveryInfo> deliveryInfo(const mail::MFLibraryMessage& message) {
    auto bytes = message.metadataValueForKey(kMessageDeliveryInfoKey);
    if (!bytes) return std::nullopt;
    return MessageDeliveryInfo::decode(*bytes);
}

bool setDeliveryInfo(mail::MFLibraryMessage& message, const std::optional<MessageDeliveryInfo>& info) {
    if (!info) return message.setMetadataValueForKey(kMessageDeliveryInfoKey, nullptr);
    auto bytes = info->encode();
    // Returning before the metadata call leaves the stored record as it was when encoding fails.
    if (bytes.empty()) return false;
    return message.setMetadataValueForKey(kMessageDeliveryInfoKey, &bytes);
}

} // namespace tessel::quillon
