// Which remote classic devices have their services connected or are being
// connected, as the server layer sees it. The service manager feeds it with
// every step of a service connection; the pairing code tells it when a
// pairing runs, because a pairing is connection activity too and a failed
// connection during one is a pairing failure.
//
// Listeners hear three things, always later and on the root work queue: a
// device's service connection result, a device that has nothing connected
// or pending left, and connection activity starting or ending (the
// discovery manager pauses its scans on that one).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "bluetooth/server/core/listener_list.h"
#include "bluetooth/server/core/stack_manager.h"
#include "bluetooth/server/core/sync.h"
#include "bluetooth/server/devices/device_manager.h"

namespace kelp {

// ConnectionEventListener is the device model's (device_manager.h), which
// listens too.

class ConnectionManager : public StackEventListener {
public:
    // States of a connection record.
    static constexpr int32_t kStateNotConnected = 0;
    static constexpr int32_t kStateConnecting = 1;
    static constexpr int32_t kStateConnected = 2;
    static constexpr int32_t kStateSdp = 3;

    struct Record {
        int32_t state = kStateConnecting;
        Device* device = nullptr;
        bool incoming = false;
        uint8_t pendingAttempts = 0;
        uint32_t pendingServices = 0;
        uint32_t connectedServices = 0;
    };

    // What the manager reaches outside the services layer. Members left
    // unset keep their defaults: the daemon server's connection count, the
    // stack manager's blacklist mode, baseband fast connect's device for the
    // fast-connect devices, and nothing for the two that belong to managers
    // built elsewhere (the pairing manager's failure report, the discovery
    // manager's name request), which install theirs. The daemon's
    // fast-connect hook adds profile fast connect's devices before
    // baseband's.
    struct Hooks {
        std::function<void(int32_t count)> setConnectionState;
        std::function<void(bool enabled)> setBlacklistMode;
        std::function<void(Device*, int32_t status)> reportPairingFailure;
        std::function<void(Device*)> startNameRequest;
        // Appends the devices the fast-connect mechanisms are connecting.
        std::function<void(std::vector<Device*>&)> appendFastConnectDevices;
    };

    static ConnectionManager* instance();
    // For tests: a manager of its own (not the singleton).
    ConnectionManager();
    ~ConnectionManager() override;
    ConnectionManager(const ConnectionManager&) = delete;
    ConnectionManager& operator=(const ConnectionManager&) = delete;

    virtual void initialize();
    virtual void shutdown();

    // StackEventListener.
    void stackWillStart() override {}
    void stackDidStart() override;
    void stackWillStop() override {}
    void stackDidStop() override;

    // Merges the set members into the current hooks.
    void setHooks(Hooks hooks);

    // ---- Queries
    bool isDeviceConnected(Device* device);
    bool isAnyDeviceConnected();
    bool hasConnections() { return isAnyDeviceConnected(); }
    bool isAnyDeviceConnecting();
    bool isOutgoingConnection(Device* device);
    // A presence test: the record is not to be kept.
    const Record* findRecord(Device* device);
    void getConnectedDevices(std::vector<Device*>& devices);
    void getConnectingDevices(std::vector<Device*>& devices);

    // ---- Pairing (the pairing manager)
    void pairingStarted();
    void pairingEnded();

    // ---- Connection bookkeeping (the service manager)
    void serviceConnectionStarted(Device* device);
    void serviceConnectionEnded(Device* device, int32_t status);
    void profileConnectionAttempt(Device* device, uint32_t serviceMask, int32_t profileKind, bool incoming);
    // True when the device has no service connection pending any more.
    bool profileConnectionResult(Device* device, uint32_t serviceMask, int32_t profileKind, int32_t result);
    // True when the device's connection ended.
    bool profileDisconnectionResult(Device* device, uint32_t serviceMask, int32_t profileKind, int32_t result,
                                    int32_t reason);

    void addListener(ConnectionEventListener* listener) { listeners_.add(listener); }
    void removeListener(ConnectionEventListener* listener) { listeners_.remove(listener); }

    void statedump();
    static const char* stateName(int32_t state);

private:
    void clearRecords();
    void updateConnectionActivity();
    void notifyConnectionProgress(bool inProgress);
    void notifyDeviceConnected(Device* device, int32_t result);
    void notifyDeviceDisconnected(Device* device, int32_t result, int32_t reason);
    void postConnectionCount();
    void postToRoot(std::function<void()> block);
    // Under lock_.
    Record* recordLocked(Device* device);
    void eraseLocked(Device* device);
    bool anyConnectingLocked() const;
    Hooks hooks();

    ListenerList<ConnectionEventListener> listeners_;
    Mutex lock_;
    std::vector<std::unique_ptr<Record>> records_;
    bool pairingInProgress_ = false;
    bool connectionInProgress_ = false;
    Mutex hooksLock_;
    Hooks hooks_;
};

} // namespace kelp
