// The GATT client side as the client interfaces see it: the database records
// of a remote device that the gateway keeps (services, include declarations,
// characteristics, descriptors) and the gateway's restricted services.
// Nothing is discovered yet: the gateway holds no device's link, knows no
// device and restricts no service unless told.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "bluetooth/server/gatt/gatt_attribute.h"
#include "bluetooth/server/le/le_managers.h"
#include "bluetooth/server/le/uuid_value.h"

namespace kelp {

// The presentation format value as a remote database record holds it.
struct GattPresentationFormatRecord {
    uint8_t format = 0;
    int8_t exponent = 0;
    uint16_t unit = 0;
    uint8_t nameSpace = 0;
    uint16_t description = 0;
};

struct GattDescriptorRecord {
    int64_t id = 0;
    UuidValue uuid;
    uint16_t handle = 0;
    bool hasValue = false;
    uint16_t value16 = 0;        // 0x2900, 0x2902, 0x2903
    std::vector<uint8_t> bytes;  // any other descriptor, the user description included
    GattPresentationFormatRecord presentation; // 0x2904
};

struct GattCharacteristicRecord {
    int64_t id = 0;
    UuidValue uuid;
    uint16_t declarationHandle = 0;
    uint16_t valueHandle = 0;
    uint8_t properties = 0;
    bool hasLocalValue = false;
    std::vector<uint8_t> value;
    uint8_t permissions = 0;
    std::vector<GattDescriptorRecord> descriptors;
};

struct GattIncludeRecord {
    int64_t id = 0;
    UuidValue uuid; // of the included service
    uint16_t startHandle = 0;
    uint16_t endHandle = 0;
};

struct GattServiceRecord {
    int64_t id = 0;
    UuidValue uuid;
    bool primary = true;
    uint16_t startHandle = 0;
    uint16_t endHandle = 0;
    std::vector<GattIncludeRecord> includes;
    std::vector<GattCharacteristicRecord> characteristics;
};

// What a finished GATT client procedure brought back; each request reads
// its kind.
struct GattClientResults {
    std::vector<GattServiceRecord> services;
    std::vector<GattIncludeRecord> includes;
    std::vector<GattCharacteristicRecord> characteristics;
    std::vector<GattDescriptorRecord> descriptors;
    std::vector<std::vector<uint8_t>> values;
};

// The gateway's answer for a device that has no GATT link record.
inline constexpr int32_t kGattNoLinkRecord = 312;

// A GATT client procedure as the gateway was asked to run it.
struct GattProcedure {
    enum Kind {
        DiscoverAllServices, DiscoverServices, DiscoverIncludedServices, DiscoverCharacteristics,
        DiscoverDescriptors, ReadCharacteristic, ReadDescriptor, WriteCharacteristic, WriteDescriptor,
        SetNotifyValue,
    } kind;
    void* session;  // the application record
    LePeerId device;
    uint16_t handle, secondHandle; // start and end, or handle and value handle
    std::vector<UuidValue> uuids;
    std::vector<uint8_t> value;
    bool flag;      // response expected, or notify on
    void* request;  // handed back with the completion
};

class GattGateway {
public:
    static GattGateway* instance();
    // True when the service UUID is one of the restricted services.
    bool isRestrictedService(const UuidValue& uuid) const;
    void setRestrictedServices(std::vector<UuidValue> services);
    // True when the service holding the handle is restricted, or when the
    // device or its service is not known.
    bool isRestrictedHandle(const LePeerId& device, uint16_t handle) const;
    // A service of a device's database, as discovery will record it.
    void addKnownService(const LePeerId& device, const GattServiceRecord& service);
    // True when the device's cached database holds one of the services.
    bool isServiceCached(const LePeerId& device, const std::vector<UuidValue>& services) const;

    // Starts a client procedure on the device's GATT link: 0 when it runs
    // (its completion comes later with the procedure's request), else the
    // reason it cannot. The gateway keeps no link record yet, so every
    // procedure answers kGattNoLinkRecord at once and nothing is kept
    // (logged once).
    int32_t start(const GattProcedure& procedure);
    // Where procedures run instead, for tests of the requests' bookkeeping;
    // empty restores the answer above.
    void setProcedureRunnerForTesting(std::function<int32_t(const GattProcedure&)> runner);
    // Writes the device's GAP name (no device is known yet: 1).
    int32_t setGapName(void* session, const LePeerId& device, const std::string& name, int32_t flags);

    // What the client commands reach. The block runs later on the LE client
    // services queue, only while the device's link still has that GATT
    // handle; until the gateway keeps its devices' links, the stack's GATT
    // record of the handle is what tells.
    void runIfStillConnected(const LePeerId& device, uint16_t linkHandle, std::function<void()> block);
    // A new ATT MTU of the device's link (no listener is kept yet: logged).
    void notifyMtuChanged(const LePeerId& device, uint16_t mtu);

private:
    GattGateway() = default;
    mutable std::mutex mu_;
    std::vector<UuidValue> restricted_;
    std::map<LePeerId, std::vector<GattServiceRecord>> known_;
    std::function<int32_t(const GattProcedure&)> runner_;
    std::atomic<bool> noLinkLogged_{false};
};

} // namespace kelp
