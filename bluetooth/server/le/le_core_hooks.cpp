// The LE managers' side of the core's LE hooks.
#include <map>
#include <memory>
#include <mutex>

#include "bluetooth/server/core/le_hooks.h"
#include "bluetooth/server/le/le_broadcaster.h"
#include "bluetooth/server/le/le_managers.h"

namespace kelp {

namespace {

// The LE connection manager's ordinary rank among its listeners.
constexpr int kNormalListenerPriority = 0;

// A core listener as the connection manager and the broadcaster see it.
class ListenerAdapter final : public LeConnectionListener, public LeAdvertisingListener {
public:
    explicit ListenerAdapter(LeEventListener* listener) : listener_(listener) {}
    void leDeviceConnected(const LeDeviceUuid& peer) override { listener_->leDeviceConnected(peer); }
    void leDeviceDisconnected(const LeDeviceUuid& peer) override { listener_->leDeviceDisconnected(peer); }
    void advertisingStateChanged(bool advertising) override { listener_->advertisingStateChanged(advertising); }

private:
    LeEventListener* listener_;
};

// One adapter per listener, kept for the life of the process: a manager may
// still be calling one it has just dropped.
ListenerAdapter* adapterFor(LeEventListener* listener) {
    static std::mutex mu;
    static std::map<LeEventListener*, std::unique_ptr<ListenerAdapter>> adapters;
    std::lock_guard<std::mutex> lock(mu);
    auto& adapter = adapters[listener];
    if (!adapter) adapter = std::make_unique<ListenerAdapter>(listener);
    return adapter.get();
}

} // namespace

void InstallCoreLeHooks() {
    CoreLeHooks hooks;
    hooks.hasPendingPairing = [] { return LeSecurityManager::instance()->hasPendingPairing(); };
    hooks.hasPairedDevices = [] { return LeSecurityManager::instance()->hasPairedDevices(); };
    hooks.connectedDevices = [] { return LeConnectionManager::instance()->getConnectedDeviceUuids(); };
    hooks.hasConnections = [] { return LeConnectionManager::instance()->hasConnections(); };
    hooks.isAdvertising = [] { return LeBroadcaster::instance()->isAdvertising(); };
    hooks.isScanning = [] { return LeObserver::instance()->isScanning(); };
    hooks.addListener = [](LeEventListener* listener) {
        ListenerAdapter* adapter = adapterFor(listener);
        LeConnectionManager::instance()->addListener(adapter, kNormalListenerPriority);
        LeBroadcaster::instance()->addListener(adapter);
    };
    hooks.removeListener = [](LeEventListener* listener) {
        ListenerAdapter* adapter = adapterFor(listener);
        LeConnectionManager::instance()->removeListener(adapter);
        LeBroadcaster::instance()->removeListener(adapter);
    };
    hooks.setPairingNotification = [](std::function<void(uint8_t)> notify) {
        LeSecurityManager::setLocalDevicePairingNotification(std::move(notify));
    };
    hooks.reassessScanParameters = [] { LeObserver::instance()->reassessScanParameters(); };
    hooks.writeTraceNotes = [] { LeDeviceManager::instance()->writeTraceNotes(); };
    hooks.blacklistModeChanged = [](bool on) { LeDeviceManager::instance()->blacklistModeChanged(on); };
    hooks.peerName = [](const LePeerId& peer) { return LeDeviceManager::instance()->getName(peer); };
    hooks.peerAddress = [](const LePeerId& peer) { return LeDeviceManager::instance()->getAddress(peer, false); };
    hooks.peerCloudIdentifier = [](const LePeerId& peer) {
        return LeDeviceManager::instance()->getCloudIdentifier(peer);
    };
    hooks.peerHasTag = [](const LePeerId& peer, const std::string& tag) {
        return LeDeviceManager::instance()->hasTag(peer, tag);
    };
    SetCoreLeHooks(std::move(hooks));
}

} // namespace kelp
