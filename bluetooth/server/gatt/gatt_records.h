// The GATT client side as the client interfaces see it: the database records
// of a remote device that the gateway keeps (services, include declarations,
// characteristics, descriptors) and the gateway's restricted services.
// The gateway itself is in gatt_gateway.h.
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

// What a command brought back, as the records the client interfaces send:
// services, includes, characteristics and descriptors by their kind, plain
// values as bytes.
GattClientResults GattRecordsFromAttributes(const std::vector<GattAttribute*>& results);

} // namespace kelp
