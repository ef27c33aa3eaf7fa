// The base of the daemon's profile services. A service is one bit of the
// service mask and owns one or more profiles, which do the connecting. It
// serialises outgoing connections: requests wait in its queue and are
// handled one at a time on its own serial work queue, named after it. It
// turns its profiles' events into reports to the service manager, and
// enforces two rules of its own on connection results: a service that
// requires pairing disconnects a device that is no longer paired, and a
// request that had to wait for a disconnection (to keep within a profile's
// maximum of connections) resumes when that disconnection completes.
//
// The service manager sits beside the services and registers itself as the
// ServiceEventSink; the stop waiter below is what it uses to wait for the
// services when the stack stops.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bluetooth/server/core/sync.h"
#include "bluetooth/server/core/work_queue.h"
#include "bluetooth/server/devices/device.h"
#include "bluetooth/server/services/profile.h"
#include "bluetooth/stack/support/support.h"

namespace kelp {

class Device;
class Service;

// Statuses of the service layer.
inline constexpr int32_t kServiceSuccess = 0;
inline constexpr int32_t kServiceFailed = 1;
inline constexpr int32_t kServiceNotSupported = 2; // a setting the service does not have
inline constexpr int32_t kServiceBufferTooSmall = 5;
inline constexpr int32_t kServiceNotStarted = 105;
inline constexpr int32_t kServiceNotSupportedByDevice = 108;
inline constexpr int32_t kServiceNoServiceTookRequest = 109;
inline constexpr int32_t kServiceStopPending = 113;
inline constexpr int32_t kServiceNotAvailableOnDevice = 114;
inline constexpr int32_t kServiceManagerNotStarted = 202; // or power not on
inline constexpr int32_t kServiceDuplicateRequest = 302;
inline constexpr int32_t kServiceRequestQueued = 303;
inline constexpr int32_t kServiceConnectionEnded = 305;
inline constexpr int32_t kServiceDeviceNotConnected = 306;
inline constexpr int32_t kServiceNoServiceOrPort = 800;

// The states of a device's service-support map are the device model's
// (kServiceSupportUnknown to kServiceSupportSupported, device.h).

// How log lines name a device (a private value).
std::string DescribeDevice(Device* device);

// What a service reports upwards: the service manager implements it and
// registers itself with Service::setEventSink. Without a sink the reports
// are dropped.
class ServiceEventSink {
public:
    virtual ~ServiceEventSink() = default;
    virtual void profileConnectionStarted(Device* device, int32_t serviceMask, int32_t profileKind, bool incoming) = 0;
    virtual void profileDisconnectionStarted(Device* device, int32_t serviceMask, int32_t profileKind) = 0;
    virtual void profileConnectionResult(Device* device, int32_t serviceMask, int32_t profileKind,
                                         int32_t result) = 0;
    virtual void profileDisconnectionResult(Device* device, int32_t serviceMask, int32_t profileKind,
                                            int32_t result, int32_t reason) = 0;
    virtual void sendServiceEvent(Device* device, int32_t serviceMask, int32_t eventCode, int32_t eventResult) = 0;
    // A pending stop has completed.
    virtual void serviceStopped(Service* service) = 0;
};

class Service {
public:
    // States of a queued connection request.
    static constexpr int32_t kRequestWaiting = 0;
    static constexpr int32_t kRequestWaitingForRoom = 2;
    static constexpr int32_t kRequestInProgress = 3;

    struct ConnectionRequest {
        Device* device = nullptr;
        int32_t state = kRequestWaiting;
        Profile* profile = nullptr;
        int32_t serviceMask = 0;
    };

    Service(std::string name, int32_t serviceMask);
    virtual ~Service();
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    virtual int32_t start();
    // 0 stopped, 113 pending until the profiles' devices have gone.
    virtual int32_t stop();
    virtual bool isStarted();
    // Judges from the device's SDP records, EIR data or class of device
    // whether it supports the service, and records the verdict.
    virtual void updateServiceSupport(Device* device) = 0;
    virtual bool isSupportedByDevice(Device* device);
    virtual bool isAvailableOnDevice(Device* device);
    virtual void checkDeviceSupport(Device* device, bool* supported, uint32_t* flags);
    virtual bool requiresPairing();
    // 0, 1 (no profile can connect the device), 105, 108, 114, 302, 303.
    virtual int32_t connect(Device* device);
    // 0, 1 (no profile has the device), 105, or the profile's status.
    virtual int32_t disconnect(Device* device);
    virtual bool disconnectAll();
    virtual Device* getConnectedDevice();
    virtual bool isAnyDeviceConnected();
    virtual bool isConnected(Device* device);
    virtual bool shouldAcceptIncoming(Device* device, int32_t profileKind);
    virtual bool hasQueuedConnection(Device* device);
    virtual void profileConnectionStarted(Device* device, int32_t profileKind, bool incoming);
    virtual void profileDisconnectionStarted(Device* device, int32_t profileKind);
    virtual void profileConnectionResult(Device* device, int32_t profileKind, int32_t result);
    virtual void profileDisconnectionResult(Device* device, int32_t profileKind, int32_t result, int32_t reason);
    virtual void profileEvent(Device* device, int32_t profileKind, int32_t eventCode, int32_t eventResult);
    // The device's serial port name; empty when the service has none.
    virtual std::string getPortName(Device* device);
    virtual std::string getName();
    // `buffer` holds 256 bytes.
    virtual void getEirData(uint8_t* buffer, uint16_t* length);
    virtual int32_t setDeviceSetting(Device* device, const std::string& key, const std::string& value);
    virtual int32_t getDeviceSetting(Device* device, const std::string& key, uint16_t* value);
    // The setting of a key as text, into `value` of `capacity` bytes (a
    // client's value query).
    virtual int32_t getServiceValue(Device* device, const std::string& key, char* value, size_t capacity);
    virtual bool canSystemSleep();

    int32_t getServiceMask() const { return serviceMask_; }
    const std::string& name() const { return name_; }

    void registerProfile(Profile* profile);
    const std::vector<Profile*>& profiles() const { return profiles_; }
    // Creates the work queue on first use.
    WorkQueue* getQueue();
    void dispatch(WorkBlock block);
    // Dropped (and deleted) while the service is stopped.
    void postTask(Task* task);
    // A profile finished a pending stop.
    void profileStopped();

    // A copy of the connection request queue (for the state dump and tests).
    std::vector<ConnectionRequest> queuedRequests();

    // Where every service reports (null: nowhere).
    static void setEventSink(ServiceEventSink* sink);
    static ServiceEventSink* eventSink();

protected:
    // True when the head request was dropped (no profile could take it).
    bool processNextRequest();

private:
    class ConnectionTask;
    class DeauthorizeTask;

    void runConnectionTask(Device* device);
    void postConnectionTask(Device* device);
    // Under the state lock: marks the service stopped and releases its
    // underlying queue.
    void finishStop();
    std::string describe(Device* device) const;

    std::string name_;
    int32_t serviceMask_;
    std::vector<Profile*> profiles_;
    size_t profilesPendingStop_ = 0;
    Mutex requestLock_;
    std::deque<ConnectionRequest> requests_;
    Mutex queueLock_;
    std::unique_ptr<WorkQueue> workQueue_;
    Mutex stateLock_;
    bool started_ = false;
};

// The services whose stop is still pending while the stack stops, and the
// wait for them. A wait that sees no progress for kProgressTimeoutMs ends
// the daemon through the restart path with the first pending service's
// mask as the reason, so that the launcher starts it afresh.
class ServiceStopWaiter {
public:
    static constexpr uint64_t kProgressTimeoutMs = 10000;

    // Waits on the condition with the guard's mutex; false on time-out.
    using WaitFn = std::function<bool(Condition& condition, MutexGuard& guard, uint64_t milliseconds)>;
    // The restart path; the daemon's never returns.
    using RestartFn = std::function<void(int reason, const std::string& context)>;

    ServiceStopWaiter();
    // Null restores the default (the condition's own wait, the state
    // dump's restart).
    void setWaitForTesting(WaitFn wait);
    void setRestartForTesting(RestartFn restart);

    // Stops every started service and waits for those whose stop stays
    // pending. True when all have stopped; false only when a test's restart
    // returned.
    bool stopAll(const std::vector<Service*>& services);
    void add(Service* service);
    // Removes every entry of the service and wakes the waiter.
    void serviceStopped(Service* service);
    std::vector<Service*> pending();
    bool waitForAll();

private:
    Mutex lock_;
    Condition condition_;
    std::vector<Service*> pending_;
    WaitFn wait_;
    RestartFn restart_;
};

} // namespace kelp
