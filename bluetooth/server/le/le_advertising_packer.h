// The packing step of the LE broadcaster: every session's advertising
// request becomes part of at most two advertising instances of the LE stack
// (instance 0 connectable, instance 1 non-connectable), laid out as AD
// structures in a fixed order within a legacy advertising packet. Service
// UUIDs that do not fit travel as bits of the hashed UUID bitmap in the
// maker's manufacturer data. A pure function of its inputs, so the
// broadcaster can run it without its lock.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "bluetooth/server/le/le_advertisement_data.h"
#include "bluetooth/server/core/uuid_value.h"
#include "bluetooth/stack/le/le_stack.h"

namespace kelp {

// The stack's 70-byte record of one advertising instance.
using LeAdvertisingInstance = LE_AdvertisingInstanceParams;
static_assert(sizeof(LeAdvertisingInstance) == 70);

// Intervals in units of 0.625 ms. From kLeAdvertisingIntervalUnused up an
// instance carries nothing and the stack skips it.
inline constexpr uint16_t kLeAdvertisingIntervalUnused = 16384;
inline constexpr uint16_t kLeForegroundAdvertisingInterval = 48;  // 30 ms
inline constexpr uint16_t kLeBackgroundAdvertisingInterval = 290; // 181.25 ms

// The room of one instance: the stack puts the 3-byte flags structure in
// front of the advertising data.
inline constexpr size_t kLeAdvertisingDataRoom = 28;
inline constexpr size_t kLeScanResponseRoom = 31;
// The hashed UUID structure: length, 0xFF, company identifier, sub-type 1
// and the 16-byte bitmap.
inline constexpr size_t kLeHashedUuidStructureLength = 21;
inline constexpr uint8_t kLeHashedUuidSubtype = 0x01;

// One session's request as the packing sees it.
struct LeAdvertisingRequest {
    std::string sessionName;
    int32_t applicationState = 0;     // the application manager's state word
    bool supportsBackgrounding = false;
    RefPtr<LeAdvertisementData> data; // never null
};

struct LeAdvertisingPacking {
    std::array<LeAdvertisingInstance, 2> instances{};
    // Outputs for the broadcaster's log: the name used, the UUIDs written in
    // the open, those only in the bitmap, and the solicited ones written.
    std::string name;
    std::vector<UuidValue> advertised;
    std::vector<UuidValue> hashed;
    std::vector<UuidValue> solicited;
};

// The bytes as ByteBuffer::toHexString prints them, for the logs.
std::string LeAdvertisingHexText(const uint8_t* bytes, size_t length);

// Packs the requests (in the broadcaster's session order) into `count`
// instances (1 or 2; other values are taken as the nearer of them).
// `allowsHighDutyAdvertising` false (hands-free or LE audio, an isochronous
// pipe) keeps both intervals at 290 or more.
LeAdvertisingPacking LeBuildAdvertisingInstances(const std::vector<LeAdvertisingRequest>& requests, uint8_t count,
                                                 bool allowsHighDutyAdvertising);

} // namespace kelp
