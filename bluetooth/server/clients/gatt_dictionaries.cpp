/*
 * Turns GATT attributes into the Hopwire dictionaries that clients receive, and builds the result
 * event of each GATT client procedure from them. The converters nest: the database conversion
 * calls those for services, includes, characteristics and descriptors, and the discovery requests
 * reuse the same ones, so an attribute's own keys look alike in a result event and in a full
 * database. makeReply drives each request, calling its fillReply first and adding the device and
 * status afterwards. The requests pick their results out of one mixed list by class, and leave out
 * the array or value key when nothing fits.
 */
#include "bluetooth/server/clients/gatt_dictionaries.h"

#include <algorithm>
#include <cstring>
#include <typeinfo>
#include "bluetooth/server/core/byte_buffer.h"

namespace kelp {
namespace {
constexpr const char* kAttributeID = "kSHMsgArgAttributeID";
constexpr const char* kUUID = "kSHMsgArgUUID";
// Holds isPrimary as a boolean, not a number or a UUID.
constexpr const char* kType = "kSHMsgArgType";
constexpr const char* kServiceStartHandle = "kSHMsgArgServiceStartHandle";
constexpr const char* kServiceEndHandle = "kSHMsgArgServiceEndHandle";
constexpr const char* kCharacteristicHandle = "kSHMsgArgCharacteristicHandle";
constexpr const char* kCharacteristicValueHandle = "kSHMsgArgCharacteristicValueHandle";
constexpr const char* kCharacteristicProperties = "kSHMsgArgCharacteristicProperties";
// The type stored under this key depends on the attribute: an integer, a string or raw bytes for
// descriptors, as gattDescriptorToHopwire chooses, and raw bytes for characteristic values.
constexpr const char* kData = "kSHMsgArgData";
constexpr const char* kAttributePermissions = "kSHMsgArgAttributePermissions";
constexpr const char* kDescriptorHandle = "kSHMsgArgDescriptorHandle";
constexpr const char* kIncludedServices = "kSHMsgArgIncludedServices";
constexpr const char* kCharacteristics = "kSHMsgArgCharacteristics";
constexpr const char* kDescriptors = "kSHMsgArgDescriptors";
constexpr const char* kServices = "kSHMsgArgServices";

hw::Ref<hw::Data> bytes(const std::vector<uint8_t>& v) { return hw::Data::make(v); }

// A plain attribute's value bytes.
hw::Ref<hw::Data> bytesOf(const GattAttribute& attribute) {
    const uint8_t* b = ByteBuffer::data(attribute.value);
    return bytes(std::vector<uint8_t>(b, b + ByteBuffer::length(attribute.value)));
}

// The results of one class, in their order.
template <class T> std::vector<const T*> resultsOf(const GattResultList& results) {
    std::vector<const T*> out;
    // dynamic_cast also accepts subclasses, so asking for GattDescriptor finds the derived
    // descriptor classes too. It turns a null entry into null, which drops it.
    for (const GattAttribute* a : results)
        if (auto* t = dynamic_cast<const T*>(a)) out.push_back(t);
    return out;
}

// The first plain attribute (a value read), or null.
const GattAttribute* firstValue(const GattResultList& results) {
    // The exact type is compared because a cast to GattAttribute would also accept the
    // declarations and descriptors derived from it. The null test must come first, since typeid on
    // a dereferenced null pointer throws.
    for (const GattAttribute* a : results)
        if (a != nullptr && typeid(*a) == typeid(GattAttribute)) return a;
    return nullptr;
}

// The filter of service and characteristic discovery: empty keeps all.
bool passesFilter(const std::vector<UuidValue>& filter, const UuidValue& uuid) {
    return filter.empty() ||
           std::any_of(filter.begin(), filter.end(), [&](const UuidValue& f) { return f.isSameUuid(uuid); });
}

// Both tests must pass: naming a restricted service in the filter does not bring it back when
// includeRestricted is false.
bool reportable(const UuidValue& uuid, const std::vector<UuidValue>& filter, bool includeRestricted) {
    if (!passesFilter(filter, uuid)) return false;
    return includeRestricted || !IsRestrictedGattService(uuid);
}

template <class T, class F>
void putArray(const hw::Ref<hw::Dictionary>& reply, const char* key, const std::vector<T>& items, F&& convert,
              bool evenEmpty = false) {
    auto array = hw::Array::make();
    for (const T& item : items) array->append(convert(item));
    // With evenEmpty false, no items means no key at all, so a client sees a missing key rather
    // than an empty array. The database conversion passes true to keep the key.
    if (evenEmpty || array->count() != 0) reply->set(key, array);
}
} // namespace

hw::Ref<hw::Data> uuidToHopwire(const UuidValue& uuid) {
    // Sixteen bytes is room for a full 128-bit UUID; only the first n, as counted by the
    // conversion, are sent.
    uint8_t out[16];
    const size_t n = uuid.toStackUuid(out);
    return hw::Data::make(std::vector<uint8_t>(out, out + n));
}

hw::Ref<hw::Dictionary> gattServiceToHopwire(const GattServiceDecl& service) {
    auto d = hw::Dictionary::make();
    d->setInt64(kAttributeID, service.attributeId);
    d->set(kUUID, uuidToHopwire(service.uuid));
    d->set(kType, hw::Bool::get(service.isPrimary));
    d->setInt64(kServiceStartHandle, service.handle());
    d->setInt64(kServiceEndHandle, service.groupEnd());
    return d;
}

hw::Ref<hw::Dictionary> gattIncludedServiceToHopwire(const GattIncludeDecl& include) {
    auto d = hw::Dictionary::make();
    d->setInt64(kAttributeID, include.attributeId);
    d->set(kUUID, uuidToHopwire(include.uuid));
    d->setInt64(kServiceStartHandle, include.startHandle);
    d->setInt64(kServiceEndHandle, include.endHandle);
    return d;
}

hw::Ref<hw::Dictionary> gattCharacteristicToHopwire(const GattCharacteristicDecl& c) {
    auto d = hw::Dictionary::make();
    d->setInt64(kAttributeID, c.attributeId);
    d->set(kUUID, uuidToHopwire(c.valueUuid));
    d->setInt64(kCharacteristicHandle, c.handle());
    d->setInt64(kCharacteristicValueHandle, c.valueHandle);
    d->setInt64(kCharacteristicProperties, c.properties);
    // A characteristic without its own value attribute, or whose attribute holds no value, gets
    // neither data nor permissions, so the two keys appear together or not at all.
    if (c.valueAttribute && c.valueAttribute->value) {
        d->set(kData, bytesOf(*c.valueAttribute));
        d->setInt64(kAttributePermissions, c.valueAttribute->permissions());
    }
    return d;
}

std::string userDescriptionText(const GattUserDescription& descriptor) {
    const auto& b = descriptor.text();
    // Without a NUL, find returns the end and the whole text is used. The bytes 48 69 00 41 (hex)
    // give "Hi", and the byte after the NUL is dropped.
    auto end = std::find(b.begin(), b.end(), uint8_t(0));
    return std::string(b.begin(), end);
}

hw::Ref<hw::Dictionary> gattDescriptorToHopwire(const GattDescriptor& descriptor) {
    auto d = hw::Dictionary::make();
    d->setInt64(kAttributeID, descriptor.attributeId);
    d->set(kUUID, uuidToHopwire(descriptor.type()));
    d->setInt64(kDescriptorHandle, descriptor.handle());
    // Leaving the data key out keeps a descriptor without a value apart from one whose value is
    // zero or empty.
    if (!descriptor.hasValue) return d;
    // The class decides the type of the data: integers for configuration and extended properties,
    // a string for the user description, bytes for the other two. A descriptor of none of these
    // classes gets no data key even though it has a value.
    if (auto* c = dynamic_cast<const GattConfigDescriptor*>(&descriptor)) {
        d->setInt64(kData, c->configuration);
    } else if (auto* e = dynamic_cast<const GattExtendedProperties*>(&descriptor)) {
        d->setInt64(kData, e->extendedProperties);
    } else if (auto* u = dynamic_cast<const GattUserDescription*>(&descriptor)) {
        d->setString(kData, userDescriptionText(*u));
    } else if (auto* p = dynamic_cast<const GattPresentationFormat*>(&descriptor)) {
        // Seven bytes, with the two 16-bit fields split low byte first: a unit of 0x2763 becomes
        // 63 27 at offsets 2 and 3.
        d->set(kData, bytes({p->format, p->exponent, uint8_t(p->unit), uint8_t(p->unit >> 8), p->nameSpace,
                             uint8_t(p->formatDescription), uint8_t(p->formatDescription >> 8)}));
    } else if (auto* o = dynamic_cast<const GattOpaqueDescriptor*>(&descriptor)) {
        d->set(kData, bytes(o->bytes()));
    }
    return d;
}

hw::Ref<hw::Array> gattDatabaseToHopwire(const GattServiceList& services) {
    auto array = hw::Array::make();
    for (const GattServiceDecl* s : services) {
        auto d = gattServiceToHopwire(*s);
        putArray(d, kIncludedServices, s->includes, [](const auto& i) { return gattIncludedServiceToHopwire(*i); },
                 true);
        putArray(
            d, kCharacteristics, s->characteristics,
            [](const auto& c) {
                auto cd = gattCharacteristicToHopwire(*c);
                // Descriptors are added here because gattCharacteristicToHopwire leaves them out;
                // characteristic discovery, which calls it directly, therefore reports none.
                putArray(cd, kDescriptors, c->descriptors, [](const auto& x) { return gattDescriptorToHopwire(*x); },
                         true);
                return cd;
            },
            true);
        array->append(d);
    }
    return array;
}

hw::Ref<hw::Dictionary> GattClientRequest::makeReply(int64_t status, const GattResultList& results) const {
    auto reply = hw::Dictionary::make();
    // This runs whatever the status is, so a failed procedure still reports the results it was
    // given, and the client has to read the status to know.
    fillReply(reply, results);
    reply->set(kSHMsgArgDeviceUUID, hw::UUID::make(device_));
    reply->setInt64(kSHMsgArgResult, status);
    return reply;
}

void DiscoverServicesRequest::fillReply(const hw::Ref<hw::Dictionary>& reply, const GattResultList& r) const {
    std::vector<const GattServiceDecl*> kept;
    // The filter is applied to the finished results. If no service remains, the services key is
    // missing from the reply.
    for (const GattServiceDecl* s : resultsOf<GattServiceDecl>(r))
        if (reportable(s->uuid, filter_, includeRestricted_)) kept.push_back(s);
    putArray(reply, kServices, kept, [](const GattServiceDecl* s) { return gattServiceToHopwire(*s); });
}

void DiscoverIncludedServicesRequest::fillReply(const hw::Ref<hw::Dictionary>& reply,
                                                const GattResultList& r) const {
    std::vector<const GattIncludeDecl*> kept;
    for (const GattIncludeDecl* i : resultsOf<GattIncludeDecl>(r))
        if (reportable(i->uuid, filter_, includeRestricted_)) kept.push_back(i);
    // Included services travel under the same key as discovered services; the event id and the
    // start handle added below tell the two replies apart.
    putArray(reply, kServices, kept, [](const GattIncludeDecl* i) { return gattIncludedServiceToHopwire(*i); });
    reply->setInt64(kServiceStartHandle, startHandle_);
}

void DiscoverCharacteristicsRequest::fillReply(const hw::Ref<hw::Dictionary>& reply,
                                               const GattResultList& r) const {
    std::vector<const GattCharacteristicDecl*> kept;
    // Only the UUID filter applies here; characteristics have no test for restricted services.
    for (const GattCharacteristicDecl* c : resultsOf<GattCharacteristicDecl>(r))
        if (passesFilter(filter_, c->valueUuid)) kept.push_back(c);
    putArray(reply, kCharacteristics, kept,
             [](const GattCharacteristicDecl* c) { return gattCharacteristicToHopwire(*c); });
    reply->setInt64(kServiceStartHandle, startHandle_);
}

void GattHandleRequest::fillReply(const hw::Ref<hw::Dictionary>& reply, const GattResultList&) const {
    // The key differs by request, naming either a characteristic or a descriptor handle. Only the
    // pointer to the key is stored, so the key must outlive the request, as the literals above do.
    reply->setInt64(handleKey_, handle_);
}

ReadCharacteristicRequest::ReadCharacteristicRequest(const LePeerId& device, uint16_t handle)
    : GattHandleRequest(kSHMsgIdCharacteristicValueUpdated, device, kCharacteristicHandle, handle) {}

void ReadCharacteristicRequest::fillReply(const hw::Ref<hw::Dictionary>& reply, const GattResultList& r) const {
    // Without a plain value in the results the data key is left out, while a value of zero length
    // still sets it.
    if (const GattAttribute* value = firstValue(r)) reply->set(kData, bytesOf(*value));
    GattHandleRequest::fillReply(reply, r);
}

// There is no fillReply of its own: the reply carries just the handle, device and status, and
// responseExpected_ is not part of it.
WriteCharacteristicRequest::WriteCharacteristicRequest(const LePeerId& device, uint16_t handle, bool responseExpected)
    : GattHandleRequest(kSHMsgIdCharacteristicValueWritten, device, kCharacteristicHandle, handle),
      responseExpected_(responseExpected) {}

SetNotifyValueRequest::SetNotifyValueRequest(const LePeerId& device, uint16_t handle, bool state)
    : GattHandleRequest(kSHMsgIdCharacteristicValueNotifying, device, kCharacteristicHandle, handle), state_(state) {}

void SetNotifyValueRequest::fillReply(const hw::Ref<hw::Dictionary>& reply, const GattResultList& r) const {
    // This echoes the state the client asked for, also when the procedure failed; it is not read
    // from the results.
    reply->setInt64(kSHMsgArgState, state_ ? 1 : 0);
    GattHandleRequest::fillReply(reply, r);
}

DiscoverDescriptorsRequest::DiscoverDescriptorsRequest(const LePeerId& device, uint16_t handle)
    : GattHandleRequest(kSHMsgIdCharacteristicDescriptorsDiscovered, device, kCharacteristicHandle, handle) {}

void DiscoverDescriptorsRequest::fillReply(const hw::Ref<hw::Dictionary>& reply, const GattResultList& r) const {
    putArray(reply, kDescriptors, resultsOf<GattDescriptor>(r),
             [](const GattDescriptor* d) { return gattDescriptorToHopwire(*d); });
    GattHandleRequest::fillReply(reply, r);
}

ReadDescriptorRequest::ReadDescriptorRequest(const LePeerId& device, uint16_t handle)
    : GattHandleRequest(kSHMsgIdDescriptorValueUpdated, device, kDescriptorHandle, handle) {}

void ReadDescriptorRequest::fillReply(const hw::Ref<hw::Dictionary>& reply, const GattResultList& r) const {
    // Only the first descriptor counts. It goes through the full converter just to take out its
    // data entry, so a descriptor without a value adds no data key.
    const auto descriptors = resultsOf<GattDescriptor>(r);
    if (!descriptors.empty()) {
        // Typed exactly as the descriptor dictionary types it.
        if (auto value = gattDescriptorToHopwire(*descriptors.front())->get(kData)) reply->set(kData, value);
    }
    GattHandleRequest::fillReply(reply, r);
}

// As with characteristic writes, the inherited fillReply adds the handle alone.
WriteDescriptorRequest::WriteDescriptorRequest(const LePeerId& device, uint16_t handle)
    : GattHandleRequest(kSHMsgIdDescriptorValueWritten, device, kDescriptorHandle, handle) {}

} // namespace kelp
