// What the daemon has learned of one remote device's GATT database: the
// services, includes, characteristics, values and descriptors that
// discoveries, reads and notifications returned, with per level whether the
// answer is complete. The client commands ask it before the air and add
// every result to it. In memory only; shared through RefPtr by the gateway
// and the commands of the device, each operation under the cache's own
// recursive lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bluetooth/server/clients/gatt_attribute.h"
#include "bluetooth/server/core/ref_counted.h"
#include "bluetooth/server/core/uuid_value.h"

namespace kelp {

// Attribute objects made for one answer; the receiver owns them.
using GattResults = std::vector<std::unique_ptr<GattAttribute>>;

class GattDatabaseCache final : public RefCounted {
public:
    // Answers of the discovery queries.
    static constexpr int kAnswered = 0;
    static constexpr int kCannotAnswer = 1;

    GattDatabaseCache() = default;
    ~GattDatabaseCache() override;

    // Queries answering a discovery: kAnswered with copies appended to
    // `out`, or kCannotAnswer with nothing appended. A null UUID is "any".
    int findPrimaryServices(const UuidValue* uuid, GattResults& out);
    int findIncludedServices(uint16_t start, uint16_t end, GattResults& out);
    int findCharacteristics(const UuidValue* uuid, uint16_t start, uint16_t end, GattResults& out);
    // `start` is the first handle after a characteristic's value.
    int findDescriptors(uint16_t start, uint16_t end, GattResults& out);
    void copyServices(GattResults& out);
    bool hasAnyService(const std::vector<UuidValue>& uuids);

    // Lookups; pointers stay the cache's and are valid until it changes.
    GattAttribute* attributeAt(uint16_t handle);
    // A copy of the value or descriptor at the handle; null for nothing or
    // a declaration.
    std::unique_ptr<GattAttribute> copyDescriptorAt(uint16_t handle);
    // The first characteristic of that value UUID in the services of that
    // UUID, or (empty characteristic UUID) the first such service.
    GattAttribute* findCharacteristic(const UuidValue& service, const UuidValue& characteristic);
    // The last handle of the characteristic declared at `handle`; 0 when no
    // cached service holds it.
    uint16_t characteristicEndHandle(uint16_t handle);
    UuidValue serviceUuidForHandle(uint16_t handle);

    // Discovery results and values; the caller keeps its objects, the
    // cache stores copies.
    void addPrimaryServices(const UuidValue* uuid, const GattResults& results);
    void addIncludedServices(const GattResults& results, uint16_t start, uint16_t end);
    void addCharacteristics(const UuidValue* uuid, const GattResults& results, uint16_t start, uint16_t end);
    void addDescriptors(const GattResults& results, uint16_t start, uint16_t end);
    void updateDescriptor(const GattAttribute& descriptor);
    void addValue(const GattAttribute& value, bool logMissingParent);

    // Drops every service overlapping the range and forgets that the
    // primary service list was complete.
    void invalidate(uint16_t start, uint16_t end);

    // Every indexed attribute on a "statedump:" line, with debug logging on.
    void statedump(const std::string& prefix);

    void setHciHandle(uint16_t handle);

private:
    // The HCI trace record of one answered service or characteristic.
    void traceAnswer(const GattAttribute& attribute, uint16_t type, const UuidValue& uuid);
    GattServiceDecl* parentOf(uint16_t handle);
    // The handle index after an add of `copy` (null: nothing added) at h.
    void placeIndex(uint16_t h, bool wasIndexed, bool replacedSameKind, GattAttribute* copy);
    void unindex(uint16_t handle, const GattAttribute* attribute);
    void addService(const GattServiceDecl& service);
    void addInclude(const GattIncludeDecl& include);
    void addCharacteristic(const GattCharacteristicDecl& characteristic);
    void addDescriptor(const GattDescriptor& descriptor);
    void removeCharacteristic(GattServiceDecl& service, size_t index);
    void removeService(size_t index);

    std::recursive_mutex mu_;
    std::vector<std::unique_ptr<GattServiceDecl>> services_;
    std::map<uint16_t, GattAttribute*> handleIndex_;
    std::vector<UuidValue> servicesDiscoveredByUuid_;
    bool allPrimaryServicesDiscovered_ = false;
    uint16_t hciHandle_ = 0;
};

} // namespace kelp
