// What pairing reads and sets of a device. The device model sits above
// this module and installs the table (every device it makes does, and
// kelpd at start-up); pairing holds devices only by pointer.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace kelp {

using BdAddr = std::array<uint8_t, 6>; // most significant byte first

class Device;
struct DeviceDatabaseEntry;

struct PairingDeviceOps {
    const BdAddr& (*address)(const Device*);
    std::string (*name)(const Device*);
    std::string (*description)(const Device*);
    // True when the service map has the services of the mask as supported.
    bool (*supportsService)(const Device*, uint32_t mask);
    uint32_t (*supportedServices)(const Device*);
    bool (*databaseEntry)(const Device*, DeviceDatabaseEntry*);
    bool (*isLegacyBrailleDisplay)(const Device*);
    void (*setEncryptionKeySize)(Device*, uint8_t);
    uint32_t (*lowSecurityStatus)(const Device*);
    void (*setLowSecurityStatus)(Device*, uint32_t);
    bool (*isSecurityEnforced)(const Device*);
    void (*setSecurityEnforced)(Device*, bool);
};
// The table stays in use for the life of the process; null puts back the
// stand-in, which answers as a device with nothing known.
void SetPairingDeviceOps(const PairingDeviceOps* ops);

// The calls pairing makes, through the installed table.
struct PairingDevice {
    static const BdAddr& address(const Device* d);
    static std::string name(const Device* d);
    static std::string description(const Device* d);
    static bool supportsService(const Device* d, uint32_t mask);
    static uint32_t supportedServices(const Device* d);
    static bool databaseEntry(const Device* d, DeviceDatabaseEntry* entry);
    static bool isLegacyBrailleDisplay(const Device* d);
    static void setEncryptionKeySize(Device* d, uint8_t size);
    static uint32_t lowSecurityStatus(const Device* d);
    static void setLowSecurityStatus(Device* d, uint32_t status);
    static bool isSecurityEnforced(const Device* d);
    static void setSecurityEnforced(Device* d, bool on);
};

} // namespace kelp
