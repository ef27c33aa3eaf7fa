#include "bluetooth/server/pairing/pairing_device.h"

#include <atomic>

namespace kelp {

namespace {

const BdAddr kNoAddress{};

// No device model: a device of which nothing is known.
constexpr PairingDeviceOps kStandIn = {
    [](const Device*) -> const BdAddr& { return kNoAddress; },
    [](const Device*) { return std::string(); },
    [](const Device*) { return std::string(); },
    [](const Device*, uint32_t) { return false; },
    [](const Device*) { return uint32_t{0}; },
    [](const Device*, DeviceDatabaseEntry*) { return false; },
    [](const Device*) { return false; },
    [](Device*, uint8_t) {},
    [](const Device*) { return uint32_t{0}; },
    [](Device*, uint32_t) {},
    [](const Device*) { return true; },
    [](Device*, bool) {},
};

std::atomic<const PairingDeviceOps*> gOps{&kStandIn};

const PairingDeviceOps& ops() { return *gOps.load(std::memory_order_acquire); }

} // namespace

void SetPairingDeviceOps(const PairingDeviceOps* table) {
    gOps.store(table ? table : &kStandIn, std::memory_order_release);
}

const BdAddr& PairingDevice::address(const Device* d) { return ops().address(d); }
std::string PairingDevice::name(const Device* d) { return ops().name(d); }
std::string PairingDevice::description(const Device* d) { return ops().description(d); }
bool PairingDevice::supportsService(const Device* d, uint32_t mask) { return ops().supportsService(d, mask); }
uint32_t PairingDevice::supportedServices(const Device* d) { return ops().supportedServices(d); }
bool PairingDevice::databaseEntry(const Device* d, DeviceDatabaseEntry* entry) { return ops().databaseEntry(d, entry); }
bool PairingDevice::isLegacyBrailleDisplay(const Device* d) { return ops().isLegacyBrailleDisplay(d); }
void PairingDevice::setEncryptionKeySize(Device* d, uint8_t size) { ops().setEncryptionKeySize(d, size); }
uint32_t PairingDevice::lowSecurityStatus(const Device* d) { return ops().lowSecurityStatus(d); }
void PairingDevice::setLowSecurityStatus(Device* d, uint32_t status) { ops().setLowSecurityStatus(d, status); }
bool PairingDevice::isSecurityEnforced(const Device* d) { return ops().isSecurityEnforced(d); }
void PairingDevice::setSecurityEnforced(Device* d, bool on) { ops().setSecurityEnforced(d, on); }

} // namespace kelp
