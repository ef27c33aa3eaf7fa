// The base of the server's wrappers around the stack's profiles. A profile
// is a singleton registered with one Service; it keeps which devices are
// connecting, connected and disconnecting for its protocol, and which stack
// handle belongs to which device, and reports every change to its service
// as a task on the service's serial work queue, so that the service sees
// the events in order and off the stack thread.
//
// The device vectors and the handle map are guarded by the stack lock: the
// subclasses change them from their stack callbacks (lock held) through the
// bookkeeping operations; the public connect, disconnect and query
// operations take the lock themselves. The state has its own lock, which is
// never held while the stack lock is taken (except by start, which lets it
// go first).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "bluetooth/server/core/sync.h"

namespace kelp {

class Device;
class Service;

// Profile kinds; getKindName gives their log names.
inline constexpr int32_t kProfileKindNone = 0;
inline constexpr int32_t kProfileKindSdpClient = 1;
inline constexpr int32_t kProfileKindHandsfreeGateway = 2;
inline constexpr int32_t kProfileKindHeadsetGateway = 3;
inline constexpr int32_t kProfileKindAtPhonebookGateway = 4;
inline constexpr int32_t kProfileKindOppClient = 5;
inline constexpr int32_t kProfileKindObexSyncServer = 6;
inline constexpr int32_t kProfileKindPbapServer = 7;
inline constexpr int32_t kProfileKindAvrcpTarget = 8;
inline constexpr int32_t kProfileKindA2dpSource = 9;
inline constexpr int32_t kProfileKindHidHost = 10;
inline constexpr int32_t kProfileKindSensorGateway = 11;
inline constexpr int32_t kProfileKindRemoteSensorGateway = 12;
inline constexpr int32_t kProfileKindL2capTest = 13;
inline constexpr int32_t kProfileKindWQlink = 14;
inline constexpr int32_t kProfileKindDialUpNetworking = 15;
inline constexpr int32_t kProfileKindTethering = 16;
inline constexpr int32_t kProfileKindTetheringClient = 17;
inline constexpr int32_t kProfileKindDeviceToDevice = 18;
inline constexpr int32_t kProfileKindHidMouse = 19;
inline constexpr int32_t kProfileKindBraille = 20;
inline constexpr int32_t kProfileKindMessageAccess = 21;
inline constexpr int32_t kProfileKindLeAudio = 22;
inline constexpr int32_t kProfileKindWQlinkSink = 23;
inline constexpr int32_t kProfileKindGlvmClient = 24;
inline constexpr int32_t kProfileKindGatt = 25;

// Profile states.
inline constexpr int32_t kProfileStopped = 0;
inline constexpr int32_t kProfileStarted = 1;
inline constexpr int32_t kProfileStopping = 2;
inline constexpr int32_t kProfileStarting = 3;

// Daemon restart reasons of a profile that cannot be stopped (devices still
// attached after every disconnection failed), deregistered or cleaned up.
inline constexpr int kRestartProfileStillAttached = 9503;
inline constexpr int kRestartProfileDeregisterFailed = 9504;
inline constexpr int kRestartProfileCleanupFailed = 9505;

class Profile {
public:
    explicit Profile(int32_t kind);
    virtual ~Profile();
    Profile(const Profile&) = delete;
    Profile& operator=(const Profile&) = delete;

    // ---- What the subclasses override ----
    virtual uint32_t maxConnections() { return 1; }
    // Server-only profiles answer false.
    virtual bool canConnectOutgoing(Device*) { return true; }
    virtual bool isReserved() { return false; }
    // Before registration.
    virtual int32_t initialize() { return 0; }
    // Stack lock held.
    virtual int32_t registerWithStack() = 0;
    virtual int32_t deregisterFromStack() = 0;
    // After deregistration and after a failed registration.
    virtual int32_t cleanup() { return 0; }
    // Stack lock held; 0 when the attempt (or the disconnection) has started.
    virtual int32_t connectDevice(Device* device) = 0;
    virtual int32_t disconnectDevice(Device* device) = 0;

    // ---- Life cycle, called by the profile's service ----
    // 1 without a service; 0 (and nothing done) when not stopped.
    int32_t start(Service* service);
    // 0 stopped, 113 pending until the devices have gone.
    int32_t stop();

    // ---- Connections, called by the service ----
    // 105 when not started; else the stack's status (the device is then
    // reported as a failed connection).
    int32_t connect(Device* device);
    // 306 when the device is not connected to this profile.
    int32_t disconnect(Device* device);
    // True when any device was connected.
    bool disconnectAll();
    // Called by the subclasses with the stack lock held, when the stack
    // reports an incoming connection request, before they accept it.
    bool canAcceptIncoming(Device* device);

    // ---- Queries; each takes the stack lock ----
    bool hasConnectedDevices();
    bool isConnected(Device* device);
    Device* getFirstConnectedDevice();
    std::vector<Device*> getConnectedDevices();
    size_t getConnectedCount();

    int32_t getKind() const { return kind_; }
    int32_t getState();
    Service* getService() const { return service_; }
    // "Unknown" for a kind not in the table.
    static const char* getKindName(int32_t kind);
    const char* getName() const { return getKindName(kind_); }

    // For tests: where the power state comes from (PowerManager by default;
    // null restores it).
    static void setPowerStateSourceForTesting(std::function<int32_t()> source);

protected:
    // ---- Bookkeeping from the subclasses' stack callbacks (stack lock held) ----
    void connectionStarted(Device* device, bool incoming);
    void connectionCompleted(Device* device, int32_t result);
    void disconnectionStarted(Device* device);
    // With `failed` the disconnection request failed and nothing changes.
    void disconnectionCompleted(Device* device, bool failed, int32_t reason);
    void postServiceEvent(Device* device, int32_t eventCode, int32_t eventResult);
    void setDeviceHandle(Device* device, uint32_t handle);
    // Without a device: the handle of the first entry (0 when none).
    uint32_t getDeviceHandle(Device* device);
    // Handle 0: the device of the first entry.
    Device* getDeviceForHandle(uint32_t handle);

private:
    class ConnectionStartedTask;
    class ConnectionCompletedTask;
    class DisconnectionStartedTask;
    class DisconnectionCompletedTask;
    class ProfileEventTask;

    // The service's reactions, run on its work queue.
    void onConnectionCompleted(Device* device, int32_t result);
    void onDisconnectionCompleted(Device* device, int32_t result, int32_t reason);
    void finishStop(bool notifyService);

    // Stack lock held: the subclass's request, and the device marked
    // disconnecting when the request went out and it is still connected.
    int32_t requestDisconnection(Device* device);
    void postConnectionStarted(Device* device, bool incoming);
    void postConnectionCompleted(Device* device, int32_t result);
    void setState(int32_t state);
    const char* stateName(int32_t state) const;

    Service* service_ = nullptr;
    Mutex stateLock_;
    int32_t state_ = kProfileStopped;
    // Set while one caller finishes a stop, so that a completion task and
    // the direct call do not deregister twice.
    bool finishing_ = false;
    std::vector<Device*> connecting_;
    std::vector<Device*> connected_;
    std::vector<Device*> disconnecting_;
    std::map<Device*, uint32_t> handles_;
    int32_t kind_;
};

} // namespace kelp
