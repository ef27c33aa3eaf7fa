// The record of one LE advertisement. The observer builds one from each
// advertising report of the LE stack, keeps the latest of each report kind
// per device and merges them; the broadcaster receives one filled from a
// client's advertising request.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "bluetooth/server/core/ref_counted.h"
#include "bluetooth/server/core/byte_buffer.h"
#include "bluetooth/server/core/uuid_value.h"

struct LE_GAP_DiscoveredDevice;

namespace kelp {

// The maker's Bluetooth company identifier (a build setting): manufacturer
// data that begins with it (low byte first) is the maker's own format.
#ifndef KELP_MAKER_COMPANY_ID
#define KELP_MAKER_COMPANY_ID 0x0C1E
#endif
inline constexpr uint16_t CorvexCompanyId = KELP_MAKER_COMPANY_ID;

// True when the bytes begin with CorvexCompanyId, low byte first.
bool BeginsWithCorvexCompanyId(const RefPtr<ByteBuffer>& data);

class LeAdvertisementData final : public RefCounted {
public:
    bool connectable = false;
    bool dualMode = false;
    std::string localName;
    bool hasTxPower = false;
    int8_t txPower = 0;
    RefPtr<ByteBuffer> manufacturerData; // company identifier first, little-endian
    std::vector<UuidValue> serviceUuids; // report order, duplicates kept
    std::vector<UuidValue> solicitedServiceUuids;
    std::map<UuidValue, RefPtr<ByteBuffer>> serviceData;
    RefPtr<ByteBuffer> leBluetoothAddress; // 7 bytes
    RefPtr<ByteBuffer> manufacturerDataInternal; // advertising side only
    // Address type in bits 48-55, the six address bytes in 40-47 down to 0-7.
    uint64_t peerAddress = 0;
    int8_t rssi = 0; // 127: not available
    bool saturated = false;
    uint8_t proximityLevel = 0; // 1 to 3 from the proximity filter; 0 none
    uint8_t channel = 0; // 37 to 39; 40 to 44 measured on the WLAN side
    bool wlanRssi = false;
    uint16_t advertisingInterval = 0; // 0.625 ms units, advertising side only

    static RefPtr<LeAdvertisementData> create() { return MakeRef<LeAdvertisementData>(); }

    // The record of one parsed stack report; `channelByte` low three bits:
    // 0 to 2 the advertising channels, 3 to 7 the WLAN-side measurement.
    static RefPtr<LeAdvertisementData> fromStackReport(const LE_GAP_DiscoveredDevice& report, uint8_t channelByte);

    // Merges another record of the same device into this one.
    void merge(const LeAdvertisementData& other);
    // rssi and saturated from the controller's raw signed byte.
    void setRssi(int8_t raw);
    // Field comparison of the duplicate filter: the link measurements, the
    // peer address and the interval are left out.
    bool operator==(const LeAdvertisementData& other) const;
    std::string description() const;
    // The UUIDs whose encoded length is n (2, 4 or 16), in record order.
    std::vector<UuidValue> serviceUuidsOfLength(size_t n) const;
    std::vector<UuidValue> solicitedUuidsOfLength(size_t n) const;
};

// The typed address of the stack's 7-byte form (type, then the six bytes in
// written order) packed as peerAddress.
uint64_t PackStackAddress(const uint8_t address[7]);

} // namespace kelp
