// The single owner of the profile services. At construction it takes the
// services this hardware offers, starts them when the stack has started and
// stops them (waiting for their profiles) before the stack stops. Every
// service event comes through it and goes on to its listeners in the daemon
// and, as callback messages, to the client sessions that registered.
//
// Its other half is the queue of service connection requests: one device at
// a time, the head request is announced, its device is queried over SDP,
// then every requested service is asked to connect and the results are
// folded; the profiles' results move the queue on. A device's requests are
// merged (a second request for the same device widens the queued one).
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bluetooth/server/clients/bt_session_api.h"
#include "bluetooth/server/clients/session_manager.h"
#include "bluetooth/server/core/service_hooks.h"
#include "bluetooth/server/core/stack_manager.h"
#include "bluetooth/server/core/sync.h"
#include "bluetooth/server/core/system_monitor.h"
#include "bluetooth/server/core/work_queue.h"
#include "bluetooth/server/devices/device_manager.h"
#include "bluetooth/server/devices/sdp_manager.h"
#include "bluetooth/server/services/service.h"

namespace kelp {

class Device;

// The service masks, the service event codes and ServiceEventListener are
// declared below the core's managers, in core/service_hooks.h.

// Accessory feature bits of a device that the connection rules read.
inline constexpr int kFeatureSwapReconnect0 = 0;
inline constexpr int kFeatureSwapReconnect1 = 1;
inline constexpr int kFeatureSwapReconnect3 = 3;
inline constexpr int kFeatureAudioAccessory = 12;
inline constexpr int kFeatureBasebandFastConnect = 19;
inline constexpr int kFeatureProfileFastConnect = 21;

// Status a remote answers when it ended the link because it is powering
// off (stack status 721 in the client-facing space).
inline constexpr int32_t kReasonRemotePowerOff = 10721;
// A fast-connect attempt that is already running for the device, and one
// whose device's link is already in use.
inline constexpr int32_t kFastConnectAlreadyRunning = 4508;
inline constexpr int32_t kFastConnectLinkInUse = 4506;
// How an SDP query ends while no SDP manager takes queries.
inline constexpr int32_t kSdpQueriesNotAllowed = 1;

// Installs what the core's managers ask of the service and connection
// managers (core/service_hooks.h): kelpd at start-up, before the local
// device and the stack start, and the server's test start.
void InstallCoreServiceHooks();

// SdpQueryListener and SdpQueryRunner are the SDP manager's
// (sdp_manager.h); the server's start-up installs it with setSdpQueryRunner.
// Until then every query ends at once with kSdpQueriesNotAllowed, as one
// does while the SDP manager forbids queries.

// GATT over classic links is served by the GATT module, which sits above
// this one; its service joins the services table through this accessor,
// set at start-up before the manager is first made. Unset, the table has
// no GATT row.
void SetGattServiceAccessor(Service* (*accessor)());
// The A2DP source's service (kelpd installs it at start).
void SetA2DPServiceAccessor(Service* (*accessor)());
// The hands-free gateway's service (audio/handsfree, above this layer;
// kelpd installs it at start). Unset, the table has no hands-free row.
void SetHandsfreeServiceAccessor(Service* (*accessor)());
// Fast connect brought ATT up on a device's classic link (stack lock held):
// the GATT-over-classic profile, installed by kelpd, counts the device as
// connecting. Unset, nobody is told.
void SetGattFastConnectHandler(void (*handler)(Device* device));
void GattFastConnectStarted(Device* device);
void SetLeaServiceAccessor(Service* (*accessor)());
// The message access service (services/map, above this layer; kelpd
// installs it). Unset, the table has no MAP row.
void SetMapServiceAccessor(Service* (*accessor)());
// The phone-book access server (services/phonebook; kelpd installs it).
void SetPhonebookServiceAccessor(Service* (*accessor)());
// The PAN services (services/pan) sit above this layer; kelpd installs
// them. Unset, the table has no network provider, consumer or gaming row,
// and the gaming query answers 1.
struct PanServiceAccessors {
    Service* (*networkProvider)() = nullptr;
    Service* (*networkConsumer)() = nullptr;
    Service* (*gaming)() = nullptr;
    // The gaming service's record update.
    int32_t (*gamingQuery)() = nullptr;
};
void SetPanServiceAccessors(const PanServiceAccessors& accessors);
// The HID host's service (kelpd installs it at start).
void SetHidServiceAccessor(Service* (*accessor)());
// The HID host's low-security override of a device (kelpd installs it with
// the HID service). Unset, a client's override reaches no HID host and is
// answered as not ready.
void SetHidLowSecurityOverrideHandler(void (*handler)(Device* device, uint32_t flag, uint8_t value));
// The Braille display service sits above this layer; kelpd installs it.
// Unset, the table has no Braille row.
void SetBrailleServiceAccessor(Service* (*accessor)());
// The accessory control client's service (accessory/, above this layer):
// its row and its list of devices whose GLVM-only connection request went
// stale on a disconnection. kelpd installs it at start. Unset, the table
// has no GLVM row and no device is marked stale.
struct GlvmServiceHooks {
    Service* (*service)() = nullptr;
    void (*addStale)(Device* device) = nullptr;
    bool (*isStale)(Device* device) = nullptr;
    void (*removeStale)(Device* device) = nullptr;
};
void SetGlvmServiceHooks(const GlvmServiceHooks& hooks);

class ServiceManager : public StackEventListener,
                       public PowerManagementListener,
                       public SessionEventListener,
                       public SdpQueryListener,
                       public ServiceEventSink {
public:
    // What the manager reaches outside the services layer. Unset members
    // keep their defaults: the power manager, the platform capabilities,
    // the stack's security and device managers, the controller, the device
    // and session managers. The two fast-connect mechanisms are built
    // elsewhere and install theirs; until then baseband fast connect hands
    // the device back at once and profile fast connect is skipped.
    struct Hooks {
        std::function<int32_t()> powerState;
        std::function<bool(uint32_t mask)> isServiceSupported;
        std::function<bool(Device*)> remoteSupportsSsp;
        std::function<void(uint8_t count)> setCompletedPacketsThreshold;
        std::function<void(Device*)> forceDisconnect;
        std::function<int32_t(Device*)> startBasebandFastConnect;
        std::function<int32_t(Device*)> startProfileFastConnect;
        std::function<void(uint64_t milliseconds)> pause;
        std::function<Device*(const std::array<uint8_t, 6>& address)> deviceForAddress;
        std::function<uint64_t(BTSession session, Device* device)> deviceHandle;
        std::function<bool(BTSession session)> sessionExists;
        // The Qlink sink switch (internal builds' debug setting).
        std::function<bool()> qlinkSinkEnabled;
        // The restart path of a service whose stop never completes.
        std::function<void(int reason, const std::string& context)> restart;
        // Joins (or leaves) the session manager's and the stack manager's
        // listener lists.
        std::function<void(ServiceManager*, bool join)> joinManagers;
        // Joins (or leaves) the system settings' power-management listeners.
        std::function<void(ServiceManager*, bool join)> joinPowerManagement;
    };

    struct EventRegistration {
        BTSession session = 0;
        BTClientAddress callback = 0;
        uint32_t serviceMask = 0;
        BTClientAddress userData = 0;
    };

    static ServiceManager* instance();
    // For tests: a manager over the given services (none of the singleton's
    // table) and hooks.
    ServiceManager(std::vector<Service*> services, Hooks hooks);
    ~ServiceManager() override;
    ServiceManager(const ServiceManager&) = delete;
    ServiceManager& operator=(const ServiceManager&) = delete;

    virtual void initialize();
    virtual void shutdown();
    // The daemon installs profile fast connect before the managers start
    // (it sits above this layer).
    void setProfileFastConnect(std::function<int32_t(Device*)> start);

    // The SDP manager's queries (null: none).
    static void setSdpQueryRunner(SdpQueryRunner* runner);

    // ---- StackEventListener
    void stackWillStart() override {}
    void stackDidStart() override;
    void stackWillStop() override;
    void stackDidStop() override {}
    // ---- PowerManagementListener
    bool canSystemSleep() override;
    void systemWillSleep() override {}
    void systemHasPoweredOn() override {}
    // ---- SessionEventListener
    void sessionAttached(const SessionPtr&) override {}
    void sessionDetached(const SessionPtr& session) override;
    // ---- SdpQueryListener
    void queryComplete(Device* device, int32_t status) override;
    // ---- ServiceEventSink (the services' reports)
    void profileConnectionStarted(Device* device, int32_t serviceMask, int32_t profileKind, bool incoming) override;
    void profileDisconnectionStarted(Device* device, int32_t serviceMask, int32_t profileKind) override;
    void profileConnectionResult(Device* device, int32_t serviceMask, int32_t profileKind, int32_t result) override;
    void profileDisconnectionResult(Device* device, int32_t serviceMask, int32_t profileKind, int32_t result,
                                    int32_t reason) override;
    void sendServiceEvent(Device* device, int32_t serviceMask, int32_t eventCode, int32_t eventResult) override;
    void serviceStopped(Service* service) override;

    bool isStarted();
    std::vector<Service*> services();
    Service* findService(uint32_t mask);

    // ---- Events
    void dispatchServiceEvent(Device* device, uint32_t serviceMask, uint32_t eventType, uint32_t eventCode,
                              int32_t result, int32_t reason);
    // False when the work queue does not exist (the task is then deleted
    // when it owns itself).
    bool postTask(Task* task);
    void addListener(ServiceEventListener* listener);
    void removeListener(ServiceEventListener* listener);
    int32_t registerEventCallback(BTSession session, BTClientAddress callback, uint32_t serviceMask,
                                  BTClientAddress userData);
    int32_t unregisterEventCallback(BTSession session, BTClientAddress callback);

    // ---- Queries and per-service requests
    uint32_t getSupportedServices(Device* device);
    uint32_t getConnectedServices(Device* device);
    void findSupportingServices(Device* device, uint32_t serviceMask, bool* supported, uint32_t* flags);
    void deviceChanged(Device* device);
    int32_t setServiceSetting(Device* device, uint32_t serviceMask, const std::string& key, const std::string& value);
    int32_t getServiceSetting(Device* device, uint32_t serviceMask, const std::string& key, uint16_t* value);
    int32_t getServicePortName(Device* device, uint32_t serviceMask, char* buffer, size_t bufferSize);
    // The text answer of the first service whose mask is the given one to a
    // key; 1 when there is none.
    int32_t getServiceValue(Device* device, uint32_t serviceMask, const std::string& key, char* value,
                            size_t capacity);
    // Appends every service's EIR bytes, at most `capacity` in all.
    bool getEirData(uint8_t* buffer, uint16_t* length, size_t capacity);
    int32_t queryGamingService();

    static const char* getServiceName(uint32_t mask);
    static std::string describeMask(uint32_t mask);
    void statedump();

    // ---- Service connection requests
    int32_t connectServices(Device* device, uint32_t serviceMask);
    void startConnectServices(Device* device, bool profileFastConnectAllowed);
    void processNextConnection(Device* device);
    void fastConnectProcessNextConnection(Device* device, int32_t result);
    int32_t disconnectServices(Device* device, uint32_t serviceMask);
    void forceDisconnect(Device* device);
    int32_t delayedConnectServices(const std::array<uint8_t, 6>& address);
    // Copies of the queue and the delayed address (state dump, tests).
    std::vector<Service::ConnectionRequest> queuedConnections();
    std::array<uint8_t, 6> delayedReconnectionAddress();
    // Runs every block queued on the work queue so far (tests).
    void flushWorkQueue();

    ServiceStopWaiter& stopWaiter() { return stopWaiter_; }

private:
    ServiceManager();
    void init(Hooks hooks);
    void sdpResult(Device* device, int32_t status, bool pause);
    void missingProfiles(Device* device);
    bool staleGlvmCheck(Device* device, uint32_t serviceMask);
    void startQuery(Device* device);
    void allowQueries();
    void postBlock(WorkBlock block);
    void postBlockAfter(uint64_t milliseconds, WorkBlock block);
    void clearDelayedAddress();

    Hooks hooks_;
    Mutex stateLock_;
    std::unique_ptr<WorkQueue> workQueue_;
    bool started_ = false;
    Mutex servicesLock_;
    std::vector<Service*> services_;
    Mutex requestLock_;
    std::deque<Service::ConnectionRequest> requests_;
    Mutex callbackLock_;
    std::vector<EventRegistration> callbacks_;
    Mutex listenerLock_;
    std::vector<ServiceEventListener*> listeners_;
    ServiceStopWaiter stopWaiter_;
    std::array<uint8_t, 6> delayedAddress_{};
    std::unique_ptr<DeviceServiceServer> clientCalls_;
    // Blocks still queued (the 7000 ms rule among them) run only while the
    // manager lives.
    std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
};

} // namespace kelp
