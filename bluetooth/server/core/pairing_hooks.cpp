/*
 * Forwards the core's questions about pairing to the function objects handed to
 * SetCorePairingHooks. Each CorePairing call looks up its own member of the hook set at call time
 * and tests it before calling, so one unset hook leaves the others working. A missing hook falls
 * back to a fixed answer: no action, false, refusal or a default-constructed struct.
 */
#include "bluetooth/server/core/pairing_hooks.h"

#include "bluetooth/server/core/installed_hooks.h"

namespace kelp {

void SetCorePairingHooks(CorePairingHooks hooks) { Installed<CorePairingHooks>().set(std::move(hooks)); }

void CorePairing::addListener(PairingListener* listener) {
    if (auto h = InstalledHook(&CorePairingHooks::addListener)) h(listener);
}

void CorePairing::removeListener(PairingListener* listener) {
    if (auto h = InstalledHook(&CorePairingHooks::removeListener)) h(listener);
}

// Without the hook the vector is left as it came, not cleared.
void CorePairing::pairedDevices(std::vector<Device*>& out) {
    if (auto h = InstalledHook(&CorePairingHooks::pairedDevices)) h(out);
}

bool CorePairing::hasPairedDevices() {
    auto h = InstalledHook(&CorePairingHooks::hasPairedDevices);
    return h && h();
}

int32_t CorePairing::consumeSandboxExtension(const std::string& path, const std::string& token) {
    auto h = InstalledHook(&CorePairingHooks::consumeSandboxExtension);
    // Zero means accepted, so the fallback has to be nonzero.
    return h ? h(path, token) : 1;
}

void CorePairing::releaseSandboxExtension(const std::string& token) {
    if (auto h = InstalledHook(&CorePairingHooks::releaseSandboxExtension)) h(token);
}

StackSecurityTables CorePairing::stackSecurity() {
    auto h = InstalledHook(&CorePairingHooks::stackSecurity);
    return h ? h() : StackSecurityTables{};
}

bool CorePairing::wantsConnectable() {
    auto h = InstalledHook(&CorePairingHooks::wantsConnectable);
    return h && h();
}

DeviceLinkQuirks CorePairing::linkQuirks(Device* device) {
    auto h = InstalledHook(&CorePairingHooks::linkQuirks);
    return h ? h(device) : DeviceLinkQuirks{};
}

} // namespace kelp
