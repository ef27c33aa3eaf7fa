// kelpd's client connection to the outside LE server service
// "com.corvex.Kelpserv.le", which works with the daemon for the user's
// paired companion devices and accessories. kelpd asks it to connect LE
// peers, shares classic link keys and accessory settings and reports
// disconnections; it sends connection parameters, authentication results,
// classic pairing state, link keys to store and connect requests back.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bluetooth/server/clients/hopwire_args.h"
#include "bluetooth/server/clients/hopwire_service_connection.h"
#include "bluetooth/server/le/le_managers.h"

namespace kelp {

// "%02X:%02X:%02X:%02X:%02X:%02X", the address's first byte first.
std::string BDAddrToString(const DeviceAddress& address);
// Six hex pairs; blanks are skipped, and a ':' may follow each pair but
// the last. False for anything else.
bool BDAddrFromString(const char* text, DeviceAddress* address);

// What the endpoint asks of the managers above this layer (classic
// devices, security, connections and services, the accessory-control
// client, the daemon and the controller, the GATT gateway's cache). The
// daemon's entry installs one over what it has; the bodies here answer as
// a daemon without those managers would: power off, no classic device,
// nothing connected or paired, no link key stored, no service cached.
class LeServerEndpointManagers {
public:
    virtual ~LeServerEndpointManagers() = default;

    // PowerManager::getPowerState (1 is On).
    virtual int getPowerState() { return 0; }

    // DeviceManager::getDevice: whether the address has a device record,
    // making one with `create`.
    virtual bool getDevice(const DeviceAddress&, bool /*create*/) { return false; }
    virtual std::string getName(const DeviceAddress&) { return {}; }
    virtual void setName(const DeviceAddress&, const std::string&) {}
    virtual void setUserName(const DeviceAddress&, const std::string&) {}
    virtual void setWeaveDeviceName(const DeviceAddress&, const std::string&) {}
    virtual bool isPaired(const DeviceAddress&) { return false; }
    virtual bool isFeatureSupported(const DeviceAddress&, int /*feature*/) { return false; }
    virtual void setClassOfDevice(const DeviceAddress&, uint32_t) {}
    virtual void setServiceSupport(const DeviceAddress&, uint32_t /*mask*/, int /*state*/) {}

    // SecurityManager and PairingManager.
    virtual bool hasLinkKey(const DeviceAddress&) { return false; }
    virtual bool storeLinkKey(const DeviceAddress&, const std::array<uint8_t, 16>& /*key*/, int /*keyType*/) {
        return false;
    }
    virtual void unpairDevice(const DeviceAddress&) {}
    // The accessory-control client's flag: the peer asked for this unpairing.
    virtual void setUnpairRequestedByPeer(bool) {}

    // ConnectionManager, ServiceManager and the local device.
    virtual bool isDeviceConnected(const DeviceAddress&) { return false; }
    virtual std::vector<DeviceAddress> getConnectedDevices() { return {}; }
    virtual void connectServices(const DeviceAddress&, uint32_t /*services*/) {}
    virtual void delayedConnectServices(const DeviceAddress&) {}
    virtual void disconnectServices(const DeviceAddress&, uint32_t /*services*/) {}
    virtual bool getBlacklisting() { return false; }

    // The accessory-control client (GLVMClient).
    virtual void forwardPairState(const DeviceAddress&, uint8_t) {}
    virtual void forwardLinkKeyResult(const DeviceAddress&, uint8_t) {}
    virtual void setInEarDetection(const DeviceAddress&, bool) {}
    virtual void setMicMode(const DeviceAddress&, uint64_t) {}
    virtual void setDoubleTapMode(const DeviceAddress&, uint64_t) {}
    virtual void handlePrimaryBudSide(const DeviceAddress&, uint8_t) {}
    virtual void brindleLinkConnected(const LePeerId&) {}
    virtual void brindleLinkDisconnected(const LePeerId&) {}

    // DaemonServer and BluetoothController.
    virtual void setDeviceManagementPipeConnected(bool) {}
    virtual void setBtSync(const LePeerId&, uint16_t /*period*/) {}
    virtual void setMaximumConnectionUpdateInstant(const LePeerId&, int) {}

    // GattGateway::isServiceCached: the device's cached database holds
    // every one of the services.
    virtual bool isGattServiceCached(const LePeerId&, const std::vector<UuidValue>& /*services*/) { return false; }
};

class LeServerEndpoint : public HopwireServiceConnectionDelegate, public LeConnectionListener {
public:
    static constexpr const char* kServiceName = "com.corvex.Kelpserv.le";
    // Accessory feature and cached GATT service of a device that speaks the
    // accessory protocol over its classic link.
    static constexpr int kDoapFeature = 22;
    static constexpr std::array<uint8_t, 16> kDoapService = {0x9B, 0xD7, 0x08, 0xD7, 0x64, 0xC7, 0x4E, 0x9F,
                                                             0x9D, 0xED, 0xF6, 0xB6, 0xC4, 0x55, 0x19, 0x67};
    static constexpr uint8_t kPairStateNotPaired = 1, kPairStatePaired = 2;
    static constexpr uint8_t kLinkKeyStored = 0, kLinkKeyNotStored = 1;
    static constexpr uint32_t kAllServices = 0xFFFFFFFF;

    // The one instance, made on first use on the installed queue.
    static LeServerEndpoint* instance();
    // The Shoalkit queue; install before the first use.
    static void setQueue(tessel::dispatch::QueuePtr queue);
    // Null restores the idle bodies. Not owned; must outlive its use.
    static void setManagers(LeServerEndpointManagers* managers);

    // A connection to `serviceName` with events on `queue`; an empty name
    // makes none, so that every send goes nowhere (the fuzz target).
    LeServerEndpoint(tessel::dispatch::QueuePtr queue, const std::string& serviceName = kServiceName);
    ~LeServerEndpoint() override;

    void messageReceived(const char* name, const hw::Ref<hw::Object>& arguments) override;
    void connectionInterrupted() override;
    void connectionInvalidated() override {}

    virtual void connectOnce(const LePeerId& peer);
    virtual void connectAlways(const std::vector<LePeerId>& peers);
    virtual void notifyPiconetClock(uint32_t piconetClock, uint32_t phaseClock);
    virtual void doapDeviceConnected(const LePeerId& peer);
    virtual void classicPairStateRequest(const DeviceAddress& address);
    virtual void storeClassicLinkKeyRequest(const DeviceAddress& address, const std::string& name,
                                            const std::array<uint8_t, 16>& key);
    virtual void storeClassicLinkKeyRequestExtended(const DeviceAddress& address, const std::string& name,
                                                    const std::array<uint8_t, 16>& key, uint32_t serviceMask,
                                                    uint32_t classOfDevice);
    virtual void storeClassicDeviceSettings(const DeviceAddress& address, uint64_t micMode, uint64_t inEarEnable,
                                            uint64_t doubleTapMode, const std::string& name);
    virtual void connectClassicDevice(const DeviceAddress& address, bool quickDisconnectEnabled);
    virtual void classicDeviceUnexpectedDisconnection(const DeviceAddress& address);
    virtual void notifyPrimaryBudSide(const DeviceAddress& address, uint8_t side);
    virtual void preWarmAccessoryAuth();
    virtual void accessoryAuth(const LePeerId& peer);

    void persistServerServices(bool persist);
    void updatePersistServerServices();

    // The LE connection manager's reports.
    void leDeviceConnected(const LePeerId& peer) override;
    void leDeviceDisconnected(const LePeerId& peer) override;

    // The first connected classic device that speaks the accessory
    // protocol, by its LE identifier.
    std::optional<LePeerId> findDoapDevice();

private:
    void send(const char* name, const hw::Ref<hw::Dictionary>& arguments);
    void storeLinkKey(const hw::Ref<hw::Dictionary>& args, bool extended);
    void answerLinkKey(const DeviceAddress& address, uint8_t result);
    static LeServerEndpointManagers& managers();

    std::unique_ptr<HopwireServiceConnection> connection_;
};

} // namespace kelp
