// The legacy Wi-Fi driver's user-client protocol, as the firmware loader
// and the simulated driver both see it: the connection type, the method
// numbers and the two records of the mapping exchange (native byte order).
//
// Method 2 answers the addresses and capacities of four buffers the driver
// shares with the loader (memory types 0 to 3 of the user client, in
// record order); the loader fills them and hands the record back with
// method 3. The addresses are the driver's: a loader maps each buffer
// itself and gives the driver back the address it was told.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tessel::wifidriver::legacy {

// 'WiFi'
inline constexpr uint32_t kConnectionType = 0x57694669;
inline constexpr const char* kServiceClass = "CorvexBCMWLANCore";
inline constexpr const char* kDriverBundle = "com.corvex.driver.CorvexBCMWLANCoreLegacy";
inline constexpr const char* kUserClientEntitlement = "com.corvex.wlan.userclient";

inline constexpr uint32_t kMethodOpen = 0;
inline constexpr uint32_t kMethodClose = 1;
inline constexpr uint32_t kMethodPrepareMapping = 2;
inline constexpr uint32_t kMethodCompleteMapping = 3;

// The shared buffers, by memory type.
enum Buffer : uint32_t { kFirmwareBuffer = 0, kNVRAMBuffer = 1, kRegulatoryBuffer = 2, kTxCapBuffer = 3 };
inline constexpr uint32_t kBufferCount = 4;

// Registry properties of the driver service.
inline constexpr const char* kRequestedFilesKey = "RequestedFiles";
inline constexpr const char* kFileExtensionsKey = "FileExtensions";
inline constexpr const char* kRequestedFilesOverrideKey = "RequestedFilesOverride";
inline constexpr const char* kFirmwareLoadedKey = "FirmwareLoaded";

// Input of method 2.
struct MappingRequest {
    uint64_t firmwareSize;
    uint64_t nvramLength; // terminating NULs included
    uint64_t regulatorySize; // 0 when there is none
    uint64_t txCapSize;      // 0 when there is none
    int32_t firmwareIndex;   // RequestedFiles entry that gave the file; 0 for an option or override
    int32_t nvramIndex;
    int32_t regulatoryIndex; // -1 when no regulatory file was found
    int32_t reserved;
};
static_assert(sizeof(MappingRequest) == 48 && offsetof(MappingRequest, firmwareIndex) == 32);

// Output of method 2, input of method 3.
struct MappingRecord {
    uint64_t firmwareAddress;
    uint64_t firmwareLength;   // capacity from the driver; the file size to it
    uint32_t manufacturing;    // 1: a manufacturing firmware
    uint32_t reserved20;
    uint64_t nvramAddress;
    uint64_t nvramLength;      // capacity; then the normalised length
    uint64_t regulatoryAddress;
    uint64_t regulatoryLength; // capacity (0: no buffer); then the file size
    uint8_t regulatoryGiven;   // 1: the regulatory file was named by the operator
    uint8_t reserved57[7];
    uint64_t txCapAddress;     // 0: no buffer
    uint64_t txCapLength;
    uint8_t txCapGiven;
    uint8_t reserved81[7];
};
static_assert(sizeof(MappingRecord) == 88 && offsetof(MappingRecord, manufacturing) == 16 &&
              offsetof(MappingRecord, nvramAddress) == 24 && offsetof(MappingRecord, regulatoryGiven) == 56 &&
              offsetof(MappingRecord, txCapAddress) == 64 && offsetof(MappingRecord, txCapGiven) == 80);

} // namespace tessel::wifidriver::legacy
