#include "bluetooth/server/clients/gatt_dictionaries.h"

#include <algorithm>
#include <cstring>
#include "bluetooth/server/gatt/gatt_gateway.h"

namespace kelp {
namespace {
constexpr const char* kAttributeID = "kSHMsgArgAttributeID";
constexpr const char* kUUID = "kSHMsgArgUUID";
constexpr const char* kType = "kSHMsgArgType";
constexpr const char* kServiceStartHandle = "kSHMsgArgServiceStartHandle";
constexpr const char* kServiceEndHandle = "kSHMsgArgServiceEndHandle";
constexpr const char* kCharacteristicHandle = "kSHMsgArgCharacteristicHandle";
constexpr const char* kCharacteristicValueHandle = "kSHMsgArgCharacteristicValueHandle";
constexpr const char* kCharacteristicProperties = "kSHMsgArgCharacteristicProperties";
constexpr const char* kData = "kSHMsgArgData";
constexpr const char* kAttributePermissions = "kSHMsgArgAttributePermissions";
constexpr const char* kDescriptorHandle = "kSHMsgArgDescriptorHandle";
constexpr const char* kIncludedServices = "kSHMsgArgIncludedServices";
constexpr const char* kCharacteristics = "kSHMsgArgCharacteristics";
constexpr const char* kDescriptors = "kSHMsgArgDescriptors";
constexpr const char* kServices = "kSHMsgArgServices";

hw::Ref<hw::Data> bytes(const std::vector<uint8_t>& v) { return hw::Data::make(v); }

// The filter of service and characteristic discovery: empty keeps all.
bool passesFilter(const std::vector<UuidValue>& filter, const UuidValue& uuid) {
    return filter.empty() ||
           std::any_of(filter.begin(), filter.end(), [&](const UuidValue& f) { return f.isSameUuid(uuid); });
}

bool reportable(const UuidValue& uuid, const std::vector<UuidValue>& filter, bool includeRestricted) {
    if (!passesFilter(filter, uuid)) return false;
    return includeRestricted || !GattGateway::instance()->isRestrictedService(uuid);
}

template <class T, class F>
void putArray(const hw::Ref<hw::Dictionary>& reply, const char* key, const std::vector<T>& items, F&& convert,
              bool evenEmpty = false) {
    auto array = hw::Array::make();
    for (const T& item : items) array->append(convert(item));
    if (evenEmpty || array->count() != 0) reply->set(key, array);
}
} // namespace

hw::Ref<hw::Data> uuidToHopwire(const UuidValue& uuid) {
    uint8_t out[16];
    const size_t n = uuid.toStackUuid(out);
    return hw::Data::make(std::vector<uint8_t>(out, out + n));
}

hw::Ref<hw::Dictionary> gattServiceToHopwire(const GattServiceRecord& service) {
    auto d = hw::Dictionary::make();
    d->setInt64(kAttributeID, service.id);
    d->set(kUUID, uuidToHopwire(service.uuid));
    d->set(kType, hw::Bool::get(service.primary));
    d->setInt64(kServiceStartHandle, service.startHandle);
    d->setInt64(kServiceEndHandle, service.endHandle);
    return d;
}

hw::Ref<hw::Dictionary> gattIncludedServiceToHopwire(const GattIncludeRecord& include) {
    auto d = hw::Dictionary::make();
    d->setInt64(kAttributeID, include.id);
    d->set(kUUID, uuidToHopwire(include.uuid));
    d->setInt64(kServiceStartHandle, include.startHandle);
    d->setInt64(kServiceEndHandle, include.endHandle);
    return d;
}

hw::Ref<hw::Dictionary> gattCharacteristicToHopwire(const GattCharacteristicRecord& c) {
    auto d = hw::Dictionary::make();
    d->setInt64(kAttributeID, c.id);
    d->set(kUUID, uuidToHopwire(c.uuid));
    d->setInt64(kCharacteristicHandle, c.declarationHandle);
    d->setInt64(kCharacteristicValueHandle, c.valueHandle);
    d->setInt64(kCharacteristicProperties, c.properties);
    if (c.hasLocalValue) {
        d->set(kData, bytes(c.value));
        d->setInt64(kAttributePermissions, c.permissions);
    }
    return d;
}

std::string userDescriptionText(const GattDescriptorRecord& descriptor) {
    const auto& b = descriptor.bytes;
    auto end = std::find(b.begin(), b.end(), uint8_t(0));
    return std::string(b.begin(), end);
}

hw::Ref<hw::Dictionary> gattDescriptorToHopwire(const GattDescriptorRecord& descriptor) {
    auto d = hw::Dictionary::make();
    d->setInt64(kAttributeID, descriptor.id);
    d->set(kUUID, uuidToHopwire(descriptor.uuid));
    d->setInt64(kDescriptorHandle, descriptor.handle);
    if (!descriptor.hasValue) return d;
    auto is = [&](uint16_t u) { return descriptor.uuid.isSameUuid(UuidValue(u)); };
    if (is(kGattExtendedProperties) || is(kGattClientConfiguration) || is(kGattServerConfiguration)) {
        d->setInt64(kData, descriptor.value16);
    } else if (is(kGattUserDescription)) {
        d->setString(kData, userDescriptionText(descriptor));
    } else if (is(kGattPresentationFormat)) {
        const auto& p = descriptor.presentation;
        d->set(kData, bytes({p.format, uint8_t(p.exponent), uint8_t(p.unit), uint8_t(p.unit >> 8), p.nameSpace,
                             uint8_t(p.description), uint8_t(p.description >> 8)}));
    } else {
        d->set(kData, bytes(descriptor.bytes));
    }
    return d;
}

hw::Ref<hw::Array> gattDatabaseToHopwire(const std::vector<GattServiceRecord>& services) {
    auto array = hw::Array::make();
    for (const auto& s : services) {
        auto d = gattServiceToHopwire(s);
        putArray(d, kIncludedServices, s.includes, gattIncludedServiceToHopwire, true);
        putArray(
            d, kCharacteristics, s.characteristics,
            [](const GattCharacteristicRecord& c) {
                auto cd = gattCharacteristicToHopwire(c);
                putArray(cd, kDescriptors, c.descriptors, gattDescriptorToHopwire, true);
                return cd;
            },
            true);
        array->append(d);
    }
    return array;
}

hw::Ref<hw::Dictionary> GattClientRequest::makeReply(int64_t status, const GattClientResults& results) const {
    auto reply = hw::Dictionary::make();
    fillReply(reply, results);
    reply->set(kSHMsgArgDeviceUUID, hw::UUID::make(device_));
    reply->setInt64(kSHMsgArgResult, status);
    return reply;
}

void DiscoverServicesRequest::fillReply(const hw::Ref<hw::Dictionary>& reply, const GattClientResults& r) const {
    std::vector<GattServiceRecord> kept;
    for (const auto& s : r.services)
        if (reportable(s.uuid, filter_, includeRestricted_)) kept.push_back(s);
    putArray(reply, kServices, kept, gattServiceToHopwire);
}

void DiscoverIncludedServicesRequest::fillReply(const hw::Ref<hw::Dictionary>& reply,
                                                const GattClientResults& r) const {
    std::vector<GattIncludeRecord> kept;
    for (const auto& i : r.includes)
        if (reportable(i.uuid, filter_, includeRestricted_)) kept.push_back(i);
    putArray(reply, kServices, kept, gattIncludedServiceToHopwire);
    reply->setInt64(kServiceStartHandle, startHandle_);
}

void DiscoverCharacteristicsRequest::fillReply(const hw::Ref<hw::Dictionary>& reply,
                                               const GattClientResults& r) const {
    std::vector<GattCharacteristicRecord> kept;
    for (const auto& c : r.characteristics)
        if (passesFilter(filter_, c.uuid)) kept.push_back(c);
    putArray(reply, kCharacteristics, kept, gattCharacteristicToHopwire);
    reply->setInt64(kServiceStartHandle, startHandle_);
}

void GattHandleRequest::fillReply(const hw::Ref<hw::Dictionary>& reply, const GattClientResults&) const {
    reply->setInt64(handleKey_, handle_);
}

ReadCharacteristicRequest::ReadCharacteristicRequest(const LePeerId& device, uint16_t handle)
    : GattHandleRequest(kSHMsgIdCharacteristicValueUpdated, device, kCharacteristicHandle, handle) {}

void ReadCharacteristicRequest::fillReply(const hw::Ref<hw::Dictionary>& reply, const GattClientResults& r) const {
    if (!r.values.empty()) reply->set(kData, bytes(r.values.front()));
    GattHandleRequest::fillReply(reply, r);
}

WriteCharacteristicRequest::WriteCharacteristicRequest(const LePeerId& device, uint16_t handle, bool responseExpected)
    : GattHandleRequest(kSHMsgIdCharacteristicValueWritten, device, kCharacteristicHandle, handle),
      responseExpected_(responseExpected) {}

SetNotifyValueRequest::SetNotifyValueRequest(const LePeerId& device, uint16_t handle, bool state)
    : GattHandleRequest(kSHMsgIdCharacteristicValueNotifying, device, kCharacteristicHandle, handle), state_(state) {}

void SetNotifyValueRequest::fillReply(const hw::Ref<hw::Dictionary>& reply, const GattClientResults& r) const {
    reply->setInt64(kSHMsgArgState, state_ ? 1 : 0);
    GattHandleRequest::fillReply(reply, r);
}

DiscoverDescriptorsRequest::DiscoverDescriptorsRequest(const LePeerId& device, uint16_t handle)
    : GattHandleRequest(kSHMsgIdCharacteristicDescriptorsDiscovered, device, kCharacteristicHandle, handle) {}

void DiscoverDescriptorsRequest::fillReply(const hw::Ref<hw::Dictionary>& reply, const GattClientResults& r) const {
    putArray(reply, kDescriptors, r.descriptors, gattDescriptorToHopwire);
    GattHandleRequest::fillReply(reply, r);
}

ReadDescriptorRequest::ReadDescriptorRequest(const LePeerId& device, uint16_t handle)
    : GattHandleRequest(kSHMsgIdDescriptorValueUpdated, device, kDescriptorHandle, handle) {}

void ReadDescriptorRequest::fillReply(const hw::Ref<hw::Dictionary>& reply, const GattClientResults& r) const {
    if (!r.descriptors.empty()) {
        // Typed exactly as the descriptor dictionary types it.
        if (auto value = gattDescriptorToHopwire(r.descriptors.front())->get(kData)) reply->set(kData, value);
    }
    GattHandleRequest::fillReply(reply, r);
}

WriteDescriptorRequest::WriteDescriptorRequest(const LePeerId& device, uint16_t handle)
    : GattHandleRequest(kSHMsgIdDescriptorValueWritten, device, kDescriptorHandle, handle) {}

} // namespace kelp
