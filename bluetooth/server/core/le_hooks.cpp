#include "bluetooth/server/core/le_hooks.h"

#include "bluetooth/server/core/installed_hooks.h"

namespace kelp {

namespace {

// A hook answering a flag: false without it.
bool flag(std::function<bool()> CoreLeHooks::*member) {
    auto h = InstalledHook(member);
    return h && h();
}

} // namespace

void SetCoreLeHooks(CoreLeHooks hooks) { Installed<CoreLeHooks>().set(std::move(hooks)); }

bool CoreLe::hasPendingPairing() { return flag(&CoreLeHooks::hasPendingPairing); }
bool CoreLe::hasPairedDevices() { return flag(&CoreLeHooks::hasPairedDevices); }
bool CoreLe::hasConnections() { return flag(&CoreLeHooks::hasConnections); }
bool CoreLe::isAdvertising() { return flag(&CoreLeHooks::isAdvertising); }
bool CoreLe::isScanning() { return flag(&CoreLeHooks::isScanning); }

std::vector<LePeerId> CoreLe::connectedDevices() {
    auto h = InstalledHook(&CoreLeHooks::connectedDevices);
    return h ? h() : std::vector<LePeerId>{};
}

void CoreLe::addListener(LeEventListener* listener) {
    if (auto h = InstalledHook(&CoreLeHooks::addListener)) h(listener);
}

void CoreLe::removeListener(LeEventListener* listener) {
    if (auto h = InstalledHook(&CoreLeHooks::removeListener)) h(listener);
}

void CoreLe::setPairingNotification(std::function<void(uint8_t status)> notify) {
    if (auto h = InstalledHook(&CoreLeHooks::setPairingNotification)) h(std::move(notify));
}

void CoreLe::reassessScanParameters() {
    if (auto h = InstalledHook(&CoreLeHooks::reassessScanParameters)) h();
}

void CoreLe::writeTraceNotes() {
    if (auto h = InstalledHook(&CoreLeHooks::writeTraceNotes)) h();
}

void CoreLe::blacklistModeChanged(bool on) {
    if (auto h = InstalledHook(&CoreLeHooks::blacklistModeChanged)) h(on);
}

std::string CoreLe::peerName(const LePeerId& peer) {
    auto h = InstalledHook(&CoreLeHooks::peerName);
    return h ? h(peer) : std::string{};
}

uint64_t CoreLe::peerAddress(const LePeerId& peer) {
    auto h = InstalledHook(&CoreLeHooks::peerAddress);
    return h ? h(peer) : 0;
}

std::string CoreLe::peerCloudIdentifier(const LePeerId& peer) {
    auto h = InstalledHook(&CoreLeHooks::peerCloudIdentifier);
    return h ? h(peer) : std::string{};
}

bool CoreLe::peerHasTag(const LePeerId& peer, const std::string& tag) {
    auto h = InstalledHook(&CoreLeHooks::peerHasTag);
    return h && h(peer, tag);
}

} // namespace kelp
