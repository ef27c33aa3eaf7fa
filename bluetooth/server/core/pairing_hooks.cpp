#include "bluetooth/server/core/pairing_hooks.h"

#include "bluetooth/server/core/installed_hooks.h"

namespace kelp {

namespace {

InstalledHooks<CorePairingHooks>& installed() {
    static InstalledHooks<CorePairingHooks> hooks;
    return hooks;
}
CorePairingHooks hooks() { return installed().get(); }

} // namespace

void SetCorePairingHooks(CorePairingHooks hooks) { installed().set(std::move(hooks)); }

void CorePairing::addListener(PairingListener* listener) {
    if (auto h = hooks().addListener) h(listener);
}

void CorePairing::removeListener(PairingListener* listener) {
    if (auto h = hooks().removeListener) h(listener);
}

void CorePairing::pairedDevices(std::vector<Device*>& out) {
    if (auto h = hooks().pairedDevices) h(out);
}

bool CorePairing::hasPairedDevices() {
    auto h = hooks().hasPairedDevices;
    return h && h();
}

int32_t CorePairing::consumeSandboxExtension(const std::string& path, const std::string& token) {
    auto h = hooks().consumeSandboxExtension;
    return h ? h(path, token) : 1;
}

void CorePairing::releaseSandboxExtension(const std::string& token) {
    if (auto h = hooks().releaseSandboxExtension) h(token);
}

StackSecurityTables CorePairing::stackSecurity() {
    auto h = hooks().stackSecurity;
    return h ? h() : StackSecurityTables{};
}

bool CorePairing::wantsConnectable() {
    auto h = hooks().wantsConnectable;
    return h && h();
}

DeviceLinkQuirks CorePairing::linkQuirks(Device* device) {
    auto h = hooks().linkQuirks;
    return h ? h(device) : DeviceLinkQuirks{};
}

} // namespace kelp
