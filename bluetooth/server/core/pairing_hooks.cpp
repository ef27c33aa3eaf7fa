#include "bluetooth/server/core/pairing_hooks.h"

#include "bluetooth/server/core/installed_hooks.h"

namespace kelp {

namespace {

template <class F>
F hook(F CorePairingHooks::*member) {
    return InstalledHook(member);
}

} // namespace

void SetCorePairingHooks(CorePairingHooks hooks) { Installed<CorePairingHooks>().set(std::move(hooks)); }

void CorePairing::addListener(PairingListener* listener) {
    if (auto h = hook(&CorePairingHooks::addListener)) h(listener);
}

void CorePairing::removeListener(PairingListener* listener) {
    if (auto h = hook(&CorePairingHooks::removeListener)) h(listener);
}

void CorePairing::pairedDevices(std::vector<Device*>& out) {
    if (auto h = hook(&CorePairingHooks::pairedDevices)) h(out);
}

bool CorePairing::hasPairedDevices() {
    auto h = hook(&CorePairingHooks::hasPairedDevices);
    return h && h();
}

int32_t CorePairing::consumeSandboxExtension(const std::string& path, const std::string& token) {
    auto h = hook(&CorePairingHooks::consumeSandboxExtension);
    return h ? h(path, token) : 1;
}

void CorePairing::releaseSandboxExtension(const std::string& token) {
    if (auto h = hook(&CorePairingHooks::releaseSandboxExtension)) h(token);
}

StackSecurityTables CorePairing::stackSecurity() {
    auto h = hook(&CorePairingHooks::stackSecurity);
    return h ? h() : StackSecurityTables{};
}

bool CorePairing::wantsConnectable() {
    auto h = hook(&CorePairingHooks::wantsConnectable);
    return h && h();
}

DeviceLinkQuirks CorePairing::linkQuirks(Device* device) {
    auto h = hook(&CorePairingHooks::linkQuirks);
    return h ? h(device) : DeviceLinkQuirks{};
}

} // namespace kelp
