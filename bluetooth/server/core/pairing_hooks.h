// What the core's managers ask of the pairing layer above them: its pairing
// events, the paired classic devices, the key store's sandbox extensions,
// the classic security manager's tables for the stack and its wish to be
// connectable, and a device's link quirks from the defaults database.
// pairing installs them (InstallCorePairingHooks, pairing/pairing_manager.h)
// as its pairing manager is made, kelpd at start-up and the server's test
// start. Without them the calls answer as a daemon whose pairing layer is
// not there: no listener joins, nothing is paired, a sandbox extension is
// refused, there are no security tables for the stack, nobody
// wants the device connectable, no device is listed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "bluetooth/stack/security/security.h"

namespace kelp {

class Device;

// The pairing event listener of the managers above pairing.
class PairingListener {
public:
    virtual ~PairingListener() = default;
    virtual void pairingStarted(Device* /*device*/) {}
    virtual void pairingCompleted(Device* device, uint32_t status) = 0;
    virtual void deviceUnpaired(Device* device, uint32_t reason) = 0;
};

// The classic security manager's tables the stack calls.
struct StackSecurityTables {
    const ZB_SECMGR_ESE* handlers = nullptr;
    const ZB_SECMGR_SECURITY_DB* database = nullptr;
};

// What a device's defaults-database entry says of its link.
struct DeviceLinkQuirks {
    bool listed = false;             // the database has an entry for it
    bool noRoleSwitch = false;       // role switches are disabled
    bool longSupervision = false;    // the 10 s link supervision time-out
};

struct CorePairingHooks {
    std::function<void(PairingListener*)> addListener;
    std::function<void(PairingListener*)> removeListener;
    std::function<void(std::vector<Device*>& out)> pairedDevices;
    std::function<bool()> hasPairedDevices;
    // 0 when the key store took the extension.
    std::function<int32_t(const std::string& path, const std::string& token)> consumeSandboxExtension;
    std::function<void(const std::string& token)> releaseSandboxExtension;
    std::function<StackSecurityTables()> stackSecurity;
    std::function<bool()> wantsConnectable;
    std::function<DeviceLinkQuirks(Device*)> linkQuirks;
};

// Installed for the life of the process.
void SetCorePairingHooks(CorePairingHooks hooks);

// The calls the core makes, through the installed hooks.
struct CorePairing {
    static void addListener(PairingListener* listener);
    static void removeListener(PairingListener* listener);
    static void pairedDevices(std::vector<Device*>& out);
    static bool hasPairedDevices();
    // Nonzero (refused) without the hook.
    static int32_t consumeSandboxExtension(const std::string& path, const std::string& token);
    static void releaseSandboxExtension(const std::string& token);
    // Both null without the hook.
    static StackSecurityTables stackSecurity();
    static bool wantsConnectable();
    static DeviceLinkQuirks linkQuirks(Device* device);
};

} // namespace kelp
