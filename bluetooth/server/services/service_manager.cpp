/*
 * Keeps the daemon's services in one list and drives outgoing connections to devices through a
 * single request queue. connectServices queues a request, an SDP query runs for it, and sdpResult
 * then asks the services in the request's mask to connect. Their profiles report back through the
 * ServiceEventSink methods, which update ConnectionManager, inform listeners and client callbacks,
 * and start the next request. Separate locks guard the service list, the requests, the listeners,
 * the callbacks and the started state with the work queue. The accessors have to be installed
 * before the manager is built, and initialize has to run before posted work can run.
 */
#include "bluetooth/server/services/service_manager.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "bluetooth/server/clients/state_dump.h"
#include "bluetooth/server/controller/bluetooth_controller.h"
#include "bluetooth/server/core/debug_settings.h"
#include "bluetooth/server/core/platform_capabilities.h"
#include "bluetooth/server/core/power_manager.h"
#include "bluetooth/server/clients/signposts.h"
#include "bluetooth/server/core/stack_lock_guard.h"
#include "bluetooth/server/core/system_settings.h"
#include "bluetooth/server/devices/devices.h"
#include "bluetooth/server/services/connection_manager.h"
#include "bluetooth/server/services/profile_services.h"
#include "bluetooth/stack/devmgr/devmgr.h"
#include "bluetooth/stack/security/security.h"
#include "bluetooth/stack/support/support.h"
#include "platform/log/log.h"

namespace kelp {
namespace {

const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.Core");

// Wait between an incoming connection and the check in missingProfiles. The connected services are
// read when the wait is over, so whatever the device brought up itself by then is not requested
// again.
constexpr uint64_t kMissingProfilesDelayMs = 7000;
// Spent on the manager's work queue inside sdpResult, so blocks posted behind it wait as long.
constexpr uint64_t kSdpPauseMs = 1800;
// The maker's Device ID: vendor 76 from source 1 or 1452 from source 2.
constexpr uint16_t kMakerVendorBluetooth = 76;
constexpr uint16_t kMakerVendorUsb = 1452;
// Product ID that, on an unpaired device with the maker's Device ID, makes sdpResult connect the
// GLVM service before the others.
constexpr uint16_t kGlvmFirstProductId = 0x200F;
// Serves twice in missingProfiles: at least one of these services must be connected for it to act,
// and these are the ones it may add.
constexpr uint32_t kAudioCandidates = kServiceMaskHandsfree | kServiceMaskRemote | kServiceMaskA2DP;
// Compared as a prefix of the device's name in sdpResult, so longer names that begin with it match
// too.
constexpr const char kNoServicesName[] = "MB Bluetooth";
constexpr uint32_t kSignpostServiceAudio = 4;
constexpr uint32_t kServiceEventSco = 103;
constexpr uint32_t kServiceEventScoEnd = 104;

// Atomic because startQuery and allowQueries read it without taking a lock. Null means that there
// is nobody to run queries, and startQuery then fails the request by itself.
std::atomic<SdpQueryRunner*> gSdpRunner{nullptr};

using BdAddress = std::array<uint8_t, 6>;

// Six two-digit bytes and five colons make 17 characters; the 18th byte of the buffer holds the
// terminator.
std::string addressText(const BdAddress& a) {
    char text[18];
    std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", a[0], a[1], a[2], a[3], a[4], a[5]);
    return text;
}

// An all-zero address is how delayedAddress_ says that no reconnection is waiting.
bool isZero(const BdAddress& a) {
    return std::all_of(a.begin(), a.end(), [](uint8_t b) { return b == 0; });
}

ServiceManager::Hooks defaultHooks() {
    ServiceManager::Hooks h;
    h.powerState = [] { return PowerManager::instance()->getPowerState(); };
    h.isServiceSupported = [](uint32_t mask) { return PlatformCapabilities::instance()->isServiceSupported(mask); };
    // Answers true for a null device and when the stack call fails, so an unknown answer does not
    // by itself cause the pause in sdpResult.
    h.remoteSupportsSsp = [](Device* device) {
        if (!device) return true;
        bool supported = true;
        StackLockGuard stack;
        if (ZB_SECMGR_RemoteSupportSSP(device->getAddress().data(), &supported) != ZB_OK) supported = true;
        return supported;
    };
    h.setCompletedPacketsThreshold = [](uint8_t count) {
        if (BluetoothController* controller = BluetoothController::instance())
            controller->setNumCompletedPacketsThreshold(count, true);
    };
    h.forceDisconnect = [](Device* device) {
        if (!device) return;
        StackLockGuard stack;
        ZB_DEVMGR_ForceDisconnectUserTerminated(device->getAddress().data());
    };
    h.startBasebandFastConnect = [](Device* device) { return BBFC::instance()->startFastConnect(device); };
    // Blocks the calling thread; a test can pass a hook that returns at once.
    h.pause = [](uint64_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
    h.deviceForAddress = [](const BdAddress& address) { return DeviceManager::instance()->getDevice(address, true); };
    h.deviceHandle = [](BTSession session, Device* device) {
        return DeviceManager::instance()->getHandleForDevice(session, device);
    };
    h.sessionExists = [](BTSession session) { return SessionManager::instance()->getSession(session) != nullptr; };
    // Outside internal builds the setting is not read and the answer is false, which selects the
    // WQlink row of the table rather than the sink row.
    h.qlinkSinkEnabled = [] {
        bool on = false;
        if (ZB_IsInternalBuild()) DebugSettings::instance()->getBool("WQlink", "enableSink", &on);
        return on;
    };
    h.restart = [](int reason, const std::string& context) { StateDump::dumpAndRestart(reason, context); };
    // Leaving undoes the two registrations in the reverse order of joining.
    h.joinManagers = [](ServiceManager* manager, bool join) {
        if (join) {
            SessionManager::instance()->addListener(manager);
            StackManager::instance()->addStackEventListener(manager);
        } else {
            StackManager::instance()->removeStackEventListener(manager);
            SessionManager::instance()->removeListener(manager);
        }
    };
    h.joinPowerManagement = [](ServiceManager* manager, bool join) {
        if (join)
            SystemSettings::instance()->powerManagementListeners.add(manager);
        else
            SystemSettings::instance()->powerManagementListeners.remove(manager);
    };
    return h;
}

// Lays the given hooks over the defaults. An empty function in `given` keeps the default, so a
// caller fills in only what it wants to replace. A hook added to Hooks needs its own line here, or
// a given value for it is ignored.
ServiceManager::Hooks merged(ServiceManager::Hooks given) {
    ServiceManager::Hooks h = defaultHooks();
    auto take = [](auto& into, auto& from) {
        if (from) into = std::move(from);
    };
    take(h.powerState, given.powerState);
    take(h.isServiceSupported, given.isServiceSupported);
    take(h.remoteSupportsSsp, given.remoteSupportsSsp);
    take(h.setCompletedPacketsThreshold, given.setCompletedPacketsThreshold);
    take(h.forceDisconnect, given.forceDisconnect);
    take(h.startBasebandFastConnect, given.startBasebandFastConnect);
    take(h.startProfileFastConnect, given.startProfileFastConnect);
    take(h.pause, given.pause);
    take(h.deviceForAddress, given.deviceForAddress);
    take(h.deviceHandle, given.deviceHandle);
    take(h.sessionExists, given.sessionExists);
    take(h.qlinkSinkEnabled, given.qlinkSinkEnabled);
    take(h.restart, given.restart);
    take(h.joinManagers, given.joinManagers);
    take(h.joinPowerManagement, given.joinPowerManagement);
    return h;
}

// The services table: mask, log line, accessor, and the Qlink sink switch
// the row needs (-1: either).
struct ServiceRow {
    uint32_t mask;
    const char* log;
    // Called once, when the default constructor reaches the row. A null result leaves the service
    // out for the life of that manager.
    Service* (*get)();
    // 0 keeps the row only while the switch is off, 1 only while it is on.
    int sinkSwitch;
};

// Gives the differently typed instance() functions one signature that the table can hold. The
// singleton is not asked for until the pointer is called.
template <class S>
Service* accessor() {
    return S::instance();
}

// Like the other accessors here, it is read when the manager is constructed. It has to be set
// before the first ServiceManager::instance() call, as setting it later does not add the service.
Service* (*gGattServiceAccessor)() = nullptr;

Service* gattService() { return gGattServiceAccessor != nullptr ? gGattServiceAccessor() : nullptr; }

// The hands-free gateway's service lies above this layer; unset, the table
// has no hands-free row.
Service* (*gHandsfreeServiceAccessor)() = nullptr;
Service* handsfreeService() { return gHandsfreeServiceAccessor != nullptr ? gHandsfreeServiceAccessor() : nullptr; }
// So does the A2DP source's service; until one is installed the audio sink
// channel service stands in.
Service* (*gA2DPServiceAccessor)() = nullptr;

Service* a2dpService() {
    return gA2DPServiceAccessor != nullptr ? gA2DPServiceAccessor() : A2DPChannelService::instance();
}
// So does the HID service (services/hid); unset, the table has no HID row.
Service* (*gHidServiceAccessor)() = nullptr;
Service* hidService() { return gHidServiceAccessor != nullptr ? gHidServiceAccessor() : nullptr; }
// Null until a handler is installed; the client call then answers that the stack is not ready.
void (*gHidLowSecurityOverride)(Device*, uint32_t, uint8_t) = nullptr;
// The LE audio service sits above this layer; the daemon installs it.
Service* (*gLeaServiceAccessor)() = nullptr;
Service* leaService() { return gLeaServiceAccessor != nullptr ? gLeaServiceAccessor() : nullptr; }
// So does the message access service.
Service* (*gMapServiceAccessor)() = nullptr;
// And the phone-book access server; without it the phonebook row is the
// service without a server.
Service* (*gPhonebookServiceAccessor)() = nullptr;
Service* phonebookService() {
    return gPhonebookServiceAccessor != nullptr ? gPhonebookServiceAccessor() : PhonebookService::instance();
}
Service* mapService() { return gMapServiceAccessor != nullptr ? gMapServiceAccessor() : nullptr; }
// Holds the accessors of three table rows and also the query that queryGamingService forwards to.
// A member left null disables just its own use.
PanServiceAccessors gPanServices;
Service* networkProviderService() {
    return gPanServices.networkProvider != nullptr ? gPanServices.networkProvider() : nullptr;
}
Service* networkConsumerService() {
    return gPanServices.networkConsumer != nullptr ? gPanServices.networkConsumer() : nullptr;
}
Service* gamingService() { return gPanServices.gaming != nullptr ? gPanServices.gaming() : nullptr; }
Service* (*gBrailleServiceAccessor)() = nullptr;
Service* brailleService() { return gBrailleServiceAccessor != nullptr ? gBrailleServiceAccessor() : nullptr; }
// Besides the service accessor it carries the functions for the list of devices with a stale GLVM
// request. profileDisconnectionResult adds to that list, staleGlvmCheck reads and removes, and a
// null function is skipped at each use.
GlvmServiceHooks gGlvmService;
Service* glvmService() { return gGlvmService.service != nullptr ? gGlvmService.service() : nullptr; }

// The order matters: the constructor keeps it in services_, so it is also the order in which
// services start, add their EIR data and are asked to connect. Handsfree comes first and GATT
// last. The WQlink and WQlinkSink rows need opposite settings of the sink switch, so at most one
// of them is taken.
const ServiceRow kServiceRows[] = {
    {kServiceMaskHandsfree, "Supporting service handsfree", &handsfreeService, -1},
    {kServiceMaskPhonebook, "Supporting service phonebook", &phonebookService, -1},
    {kServiceMaskHID, "Supporting service HID", &hidService, -1},
    {kServiceMaskA2DP, "Supporting service A2DP", &a2dpService, -1},
    {kServiceMaskRemote, "Supporting service Remote", &accessor<RemoteService>, -1},
    {kServiceMaskWQlink, "Supporting service WirelessQlink", &accessor<WQlinkService>, 0},
    {kServiceMaskNetworkProvider, "Supporting service NetSharing", &networkProviderService, -1},
    {kServiceMaskNetworkConsumer, "Supporting service NetConsumer", &networkConsumerService, -1},
    {kServiceMaskGaming, "Supporting service Gaming", &gamingService, -1},
    {kServiceMaskBraille, "Supporting service Braille", &brailleService, -1},
    {kServiceMaskMAP, "Supporting service MAP", &mapService, -1},
    {kServiceMaskLEA, "Supporting service LE Audio", &leaService, -1},
    {kServiceMaskWQlinkSink, "Supporting service WirelessQlinkSink", &accessor<WQlinkSinkService>, 1},
    {kServiceMaskWirelessDashlink, "Supporting service WirelessDashlink", &accessor<WirelessDashlinkService>, -1},
    {kServiceMaskGLVM, "Supporting service GLVM Client", &glvmService, -1},
    {kServiceMaskGATT, "Supporting service GATT", &gattService, -1},
};

// Source and vendor have to match as a pair: source 1 with vendor 1452 is not the maker's. `found`
// tells whether there is a Device ID from whatever vendor, and the product ID is 0 without one.
// Both outputs may be null, and a null device counts as having no Device ID.
bool hasMakerDeviceId(Device* device, bool* found, uint16_t* productId) {
    uint16_t source = 0, vendor = 0, product = 0, version = 0;
    const bool has = device && device->getDeviceId(&source, &vendor, &product, &version);
    if (found) *found = has;
    if (productId) *productId = has ? product : 0;
    return has && ((source == 1 && vendor == kMakerVendorBluetooth) || (source == 2 && vendor == kMakerVendorUsb));
}

// A null device has no features, so callers can test several bits without a check of their own.
bool feature(Device* device, int bit) { return device && device->isFeatureSupported(bit); }

std::string describe(Device* device) { return DescribeDevice(device); }

// Folds one service's connect result into the outcome.
void fold(int32_t& outcome, int32_t r) {
    // A device that lacks one service says nothing about the rest of the request, so this result
    // leaves the outcome as it was.
    if (r == kServiceNotSupportedByDevice) return;
    // A queued request counts as success because the service has taken it and reports its result
    // later. Success wins over failures that came before and after it.
    if (r == kServiceSuccess || r == kServiceRequestQueued) {
        outcome = kServiceSuccess;
        return;
    }
    // Only the first failure is kept. Results 108, 1, 303, 105 take the outcome from 109 through
    // 109, 1 and 0, and the final 105 leaves it at 0.
    if (outcome == kServiceNoServiceTookRequest) outcome = r;
}

// The client calls' side of the manager: devices by address.
class ClientCalls : public DeviceServiceServer {
public:
    // The manager owns this object and takes it out of the server slot in shutdown and in its
    // destructor; the pointer back to the manager is not owning.
    explicit ClientCalls(ServiceManager* manager, std::function<Device*(const BdAddress&)> device)
        : manager_(manager), device_(std::move(device)) {}
    // The address is resolved anew on each call. One that yields no device ends here as an invalid
    // handle and does not reach the manager.
    BTResult serverConnectServices(const BTDeviceAddress& address, uint32_t mask) override {
        Device* d = device(address);
        return d ? manager_->connectServices(d, mask) : BT_ERROR_INVALID_HANDLE;
    }
    BTResult serverDisconnectServices(const BTDeviceAddress& address, uint32_t mask) override {
        Device* d = device(address);
        return d ? manager_->disconnectServices(d, mask) : BT_ERROR_INVALID_HANDLE;
    }
    // Success means that the disconnection has been posted to the manager's queue, not that the
    // link is down.
    BTResult serverForceDisconnect(const BTDeviceAddress& address) override {
        Device* d = device(address);
        if (!d) return BT_ERROR_INVALID_HANDLE;
        manager_->forceDisconnect(d);
        return BT_SUCCESS;
    }
    // An unknown address gives 0, the same answer as a known device with nothing connected.
    uint32_t serverGetConnectedServices(const BTDeviceAddress& address) override {
        Device* d = device(address);
        return d ? manager_->getConnectedServices(d) : 0;
    }
    uint32_t serverGetSupportedServices(const BTDeviceAddress& address) override {
        Device* d = device(address);
        return d ? manager_->getSupportedServices(d) : 0;
    }
    // Asks ConnectionManager, not the services, so the answer need not agree with a non-zero mask
    // from serverGetConnectedServices.
    bool serverIsDeviceConnected(const BTDeviceAddress& address) override {
        Device* d = device(address);
        return d && ConnectionManager::instance()->isDeviceConnected(d);
    }
    BTResult serverAddServiceCallbacks(BTSession session, BTClientAddress callback, uint32_t mask,
                                       BTClientAddress context) override {
        return manager_->registerEventCallback(session, callback, mask, context);
    }
    BTResult serverRemoveServiceCallbacks(BTSession session, BTClientAddress callback) override {
        return manager_->unregisterEventCallback(session, callback);
    }
    // Unlike the connect calls, a missing address, or one that resolves to no device, goes on as a
    // null device and the services chosen by the mask deal with it. The two string queries below
    // do the same.
    BTResult serverSetServiceValue(const BTDeviceAddress* address, uint32_t mask, const std::string& key,
                                   const std::string& value) override {
        return manager_->setServiceSetting(address ? device(*address) : nullptr, mask, key, value);
    }
    BTResult serverCopyServiceString(const BTDeviceAddress* address, uint32_t mask, char* text,
                                     size_t capacity) override {
        return manager_->getServicePortName(address ? device(*address) : nullptr, mask, text, capacity);
    }
    BTResult serverGetServiceValue(const BTDeviceAddress* address, uint32_t mask, const std::string& key, char* text,
                                   size_t capacity) override {
        return manager_->getServiceValue(address ? device(*address) : nullptr, mask, key, text, capacity);
    }
    // An unknown address is reported ahead of a missing handler. The value is passed on unchecked
    // and the handler's effect is not reported back.
    BTResult serverSetHidLowSecurityOverride(const BTDeviceAddress& address, uint32_t flag, uint8_t value) override {
        Device* d = device(address);
        if (!d) return BT_ERROR_INVALID_HANDLE;
        if (gHidLowSecurityOverride == nullptr) return BT_ERROR_STACK_NOT_READY;
        gHidLowSecurityOverride(d, flag, value);
        return BT_SUCCESS;
    }

private:
    // Copies the client's raw address bytes into the array type that the hook takes.
    Device* device(const BTDeviceAddress& address) {
        BdAddress a;
        std::memcpy(a.data(), address.bytes, a.size());
        return device_(a);
    }
    ServiceManager* manager_;
    std::function<Device*(const BdAddress&)> device_;
};

} // namespace

// ---- Life cycle -------------------------------------------------------------------------

void SetGattServiceAccessor(Service* (*accessor)()) { gGattServiceAccessor = accessor; }
void SetA2DPServiceAccessor(Service* (*accessor)()) { gA2DPServiceAccessor = accessor; }
void SetHandsfreeServiceAccessor(Service* (*accessor)()) { gHandsfreeServiceAccessor = accessor; }

namespace {
void (*gGattFastConnectHandler)(Device*) = nullptr;
} // namespace

void SetGattFastConnectHandler(void (*handler)(Device* device)) { gGattFastConnectHandler = handler; }

// Does nothing until a handler is installed, so the core hooks can point here from the start.
void GattFastConnectStarted(Device* device) {
    if (gGattFastConnectHandler != nullptr) gGattFastConnectHandler(device);
}
void SetLeaServiceAccessor(Service* (*accessor)()) { gLeaServiceAccessor = accessor; }
void SetMapServiceAccessor(Service* (*accessor)()) { gMapServiceAccessor = accessor; }
void SetPhonebookServiceAccessor(Service* (*accessor)()) { gPhonebookServiceAccessor = accessor; }
void SetPanServiceAccessors(const PanServiceAccessors& accessors) { gPanServices = accessors; }
void SetHidServiceAccessor(Service* (*accessor)()) { gHidServiceAccessor = accessor; }
void SetHidLowSecurityOverrideHandler(void (*handler)(Device* device, uint32_t flag, uint8_t value)) {
    gHidLowSecurityOverride = handler;
}
void SetBrailleServiceAccessor(Service* (*accessor)()) { gBrailleServiceAccessor = accessor; }
void SetGlvmServiceHooks(const GlvmServiceHooks& hooks) { gGlvmService = hooks; }

// Built on the first call and not deleted, so its destructor does not run at exit. The static
// initialisation makes concurrent first calls wait for one construction.
ServiceManager* ServiceManager::instance() {
    static ServiceManager* manager = new ServiceManager();
    return manager;
}

// Hands the layer below a set of functions through which it reaches the manager and
// ConnectionManager. Installing them does not build the manager; the first hook that calls
// instance() does. The service accessors can therefore still be set after this call, as long as no
// such hook has run.
void InstallCoreServiceHooks() {
    CoreServiceHooks hooks;
    hooks.make = [] { ServiceManager::instance(); };
    hooks.addListener = [](ServiceEventListener* l) { ServiceManager::instance()->addListener(l); };
    hooks.removeListener = [](ServiceEventListener* l) { ServiceManager::instance()->removeListener(l); };
    hooks.supportedServices = [](Device* d) { return ServiceManager::instance()->getSupportedServices(d); };
    // Goes through checkDeviceSupport by way of findSupportingServices, while supportedServices
    // above asks isSupportedByDevice. The support flags are not wanted here, hence the null.
    hooks.supportsService = [](Device* d, uint32_t mask) {
        bool supported = false;
        ServiceManager::instance()->findSupportingServices(d, mask, &supported, nullptr);
        return supported;
    };
    hooks.eirData = [](uint8_t* buffer, uint16_t* length, size_t capacity) {
        return ServiceManager::instance()->getEirData(buffer, length, capacity);
    };
    hooks.startConnectServices = [](Device* d, bool allowed) {
        ServiceManager::instance()->startConnectServices(d, allowed);
    };
    hooks.fastConnectProcessNextConnection = [](Device* d, int32_t result) {
        ServiceManager::instance()->fastConnectProcessNextConnection(d, result);
    };
    hooks.gattFastConnectStarted = GattFastConnectStarted;
    hooks.connectedDevices = [](std::vector<Device*>& out) { ConnectionManager::instance()->getConnectedDevices(out); };
    hooks.connectingDevices = [](std::vector<Device*>& out) {
        ConnectionManager::instance()->getConnectingDevices(out);
    };
    hooks.hasConnections = [] { return ConnectionManager::instance()->hasConnections(); };
    hooks.addConnectionListener = [](ConnectionEventListener* l) { ConnectionManager::instance()->addListener(l); };
    hooks.removeConnectionListener = [](ConnectionEventListener* l) {
        ConnectionManager::instance()->removeListener(l);
    };
    SetCoreServiceHooks(std::move(hooks));
}

// init has to come first, because the table is filtered through hooks_.
ServiceManager::ServiceManager() {
    init(Hooks{});
    const bool sinkOn = hooks_.qlinkSinkEnabled();
    MutexGuard guard(servicesLock_);
    for (const ServiceRow& row : kServiceRows) {
        // Tested before the accessor is called, so this loop does not create the singleton of a
        // service that the platform lacks.
        if (!hooks_.isServiceSupported(row.mask)) continue;
        // With the sink on, the row with 0 compares true with false and is skipped, while the row
        // with 1 compares true with true and stays. With the sink off it is the other way round.
        // Rows with -1 pass the first test.
        if (row.sinkSwitch >= 0 && sinkOn != (row.sinkSwitch == 1)) continue;
        Service* service = row.get();
        if (service == nullptr) continue;
        kLog.notice("%{public}s", row.log);
        services_.push_back(service);
    }
}

// Takes a ready list in place of the table. The pointers are not owned by either constructor's
// list, so the services have to outlive the manager's use of them.
ServiceManager::ServiceManager(std::vector<Service*> services, Hooks hooks) {
    init(std::move(hooks));
    MutexGuard guard(servicesLock_);
    services_ = std::move(services);
}

// Shared by both constructors and needed before hooks_ or workQueue_ is used. The WorkQueue object
// exists from here on, but its underlying queue is created in initialize, and blocks posted before
// that are dropped.
void ServiceManager::init(Hooks hooks) {
    hooks_ = merged(std::move(hooks));
    stopWaiter_.setRestartForTesting(hooks_.restart);
    workQueue_ = std::make_unique<WorkQueue>("Service Manager");
}

// Fills the one hook that defaultHooks leaves empty. Until it is set, startConnectServices goes
// straight to the SDP query.
void ServiceManager::setProfileFastConnect(std::function<int32_t(Device*)> start) {
    hooks_.startProfileFastConnect = std::move(start);
}

// The order keeps work from running on a manager that is half gone: client calls are cut off
// first, then queued blocks are disabled, a running block is waited for, and only then is the
// queue released.
ServiceManager::~ServiceManager() {
    // The slot is cleared only if it still holds this manager's object, so a second manager that
    // registered itself later keeps its registration.
    if (clientCalls_ && GetDeviceServiceServer() == clientCalls_.get()) SetDeviceServiceServer(nullptr);
    {
        MutexGuard guard(servicesLock_);
        services_.clear();
    }
    clearDelayedAddress();
    // Blocks still in the queue find their weak pointer expired and return without touching the
    // manager. This has to precede the flush, or the flush would run them in full.
    lifetime_.reset();
    // A block that passed its lifetime check before the reset may still be using members; this
    // waits for it.
    flushWorkQueue();
    MutexGuard state(stateLock_);
    if (workQueue_) workQueue_->release();
    workQueue_.reset();
}

void ServiceManager::setSdpQueryRunner(SdpQueryRunner* runner) { gSdpRunner.store(runner); }

// The queue is created first, since the steps after it open the ways by which events arrive, and
// handling those events posts blocks. Joining the session and stack managers comes last, when the
// rest is in place.
void ServiceManager::initialize() {
    {
        MutexGuard state(stateLock_);
        workQueue_->create(tessel::dispatch::QoS::UserInitiated);
    }
    Service::setEventSink(this);
    {
        MutexGuard state(stateLock_);
        // Kept over a shutdown and used again by the next initialize; the destructor frees it.
        if (!clientCalls_) clientCalls_ = std::make_unique<ClientCalls>(this, hooks_.deviceForAddress);
        SetDeviceServiceServer(clientCalls_.get());
    }
    hooks_.joinManagers(this, true);
}

// Undoes initialize, leaving the session and stack managers before the queue goes. The manager can
// be initialised again afterwards, as the WorkQueue and client call objects are kept.
void ServiceManager::shutdown() {
    clearDelayedAddress();
    hooks_.joinManagers(this, false);
    // Another manager may have become the sink meanwhile; its registration is left alone.
    if (Service::eventSink() == this) Service::setEventSink(nullptr);
    MutexGuard state(stateLock_);
    if (clientCalls_ && GetDeviceServiceServer() == clientCalls_.get()) SetDeviceServiceServer(nullptr);
    workQueue_->release();
}

// Takes the state lock itself, so it must not be called with that lock held; stackDidStart, which
// holds it, clears the field directly.
void ServiceManager::clearDelayedAddress() {
    MutexGuard state(stateLock_);
    delayedAddress_.fill(0);
}

bool ServiceManager::isStarted() {
    MutexGuard state(stateLock_);
    return started_;
}

// Returns a copy so that callers can loop over the services and call into them without holding
// servicesLock_.
std::vector<Service*> ServiceManager::services() {
    MutexGuard guard(servicesLock_);
    return services_;
}

// Needs the exact mask, not an overlap: 0x11 finds neither a service with mask 0x1 nor one with
// 0x10. Callers that address several services loop over the list instead.
Service* ServiceManager::findService(uint32_t mask) {
    for (Service* s : services())
        if (uint32_t(s->getServiceMask()) == mask) return s;
    return nullptr;
}

// The started flag goes up before the services start, so a connection request that arrives while
// they start is not turned away for want of it. A reconnection left from an earlier run is
// forgotten.
void ServiceManager::stackDidStart() {
    {
        MutexGuard state(stateLock_);
        started_ = true;
        delayedAddress_.fill(0);
    }
    const std::vector<Service*> list = services();
    hooks_.joinPowerManagement(this, true);
    for (Service* service : list) {
        // A service that fails to start is logged and stays in the list, and the ones after it are
        // still started.
        if (int32_t result = service->start(); result != 0)
            kLog.error("Could not start service %{public}s - result was %d", service->getName(), result);
    }
}

// Blocks while services are pending. They finish through serviceStopped, which therefore has to
// arrive on another thread than this one. isStarted stays true during the wait, so disconnection
// results are handled as usual.
void ServiceManager::stackWillStop() {
    const std::vector<Service*> list = services();
    hooks_.joinPowerManagement(this, false);
    if (!stopWaiter_.stopAll(list)) return; // a test's restart returned
    {
        MutexGuard state(stateLock_);
        started_ = false;
    }
    // Cleared after the started flag is down, when connectServices already refuses new requests.
    MutexGuard guard(requestLock_);
    requests_.clear();
}

void ServiceManager::serviceStopped(Service* service) { stopWaiter_.serviceStopped(service); }

// There is no early exit: each service is asked, even after one has said no.
bool ServiceManager::canSystemSleep() {
    bool all = true;
    for (Service* service : services())
        if (!service->canSystemSleep()) all = false;
    return all;
}

// Matches by handle and removes the session's registrations whatever their callback.
// dispatchServiceEvent does the same if it meets a vanished session first.
void ServiceManager::sessionDetached(const SessionPtr& session) {
    if (!session) return;
    const BTSession handle = session->getHandle();
    MutexGuard guard(callbackLock_);
    callbacks_.erase(std::remove_if(callbacks_.begin(), callbacks_.end(),
                                    [&](const EventRegistration& r) { return r.session == handle; }),
                     callbacks_.end());
}

// ---- Work queue ---------------------------------------------------------------------------

namespace {
// Wraps a block so that it runs only while the manager's lifetime token exists. The token is
// tested at the start and not held while the block runs, which is why the destructor also flushes
// the queue after dropping it.
WorkBlock whileAlive(const std::shared_ptr<int>& lifetime, WorkBlock block) {
    return [alive = std::weak_ptr<int>(lifetime), block = std::move(block)] {
        if (alive.lock()) block();
    };
}
} // namespace

// The state lock guards workQueue_ against release in shutdown and the destructor. The block
// itself runs later without this lock, so it may call methods that take it.
void ServiceManager::postBlock(WorkBlock block) {
    MutexGuard state(stateLock_);
    workQueue_->async(whileAlive(lifetime_, std::move(block)));
}

void ServiceManager::postBlockAfter(uint64_t milliseconds, WorkBlock block) {
    MutexGuard state(stateLock_);
    // Without a queue the block is dropped, as async drops it.
    if (workQueue_->queue()) workQueue_->asyncAfter(milliseconds, whileAlive(lifetime_, std::move(block)));
}

// The task is passed on as it is, without the lifetime check that blocks get.
bool ServiceManager::postTask(Task* task) {
    MutexGuard state(stateLock_);
    return workQueue_->asyncTask(task);
}

// Waiting on the queue from one of its own blocks would never end, hence the isCurrent test. The
// wait happens outside the state lock, because the blocks being waited for may need that lock, for
// example to post more work.
void ServiceManager::flushWorkQueue() {
    tessel::dispatch::QueuePtr queue;
    {
        MutexGuard state(stateLock_);
        queue = workQueue_->queue();
    }
    if (queue && !queue->isCurrent()) queue->sync([] {});
}

// ---- Events -------------------------------------------------------------------------------

void ServiceManager::addListener(ServiceEventListener* listener) {
    MutexGuard guard(listenerLock_);
    listeners_.push_back(listener);
}

// Removes one entry. addListener does not look for duplicates, so a listener added twice gets
// events twice and has to be removed twice.
void ServiceManager::removeListener(ServiceEventListener* listener) {
    MutexGuard guard(listenerLock_);
    auto it = std::find(listeners_.begin(), listeners_.end(), listener);
    if (it != listeners_.end()) listeners_.erase(it);
}

// A session and callback pair is registered once. Repeating it returns 0 but keeps the first mask
// and user data, so changing either means unregistering first.
int32_t ServiceManager::registerEventCallback(BTSession session, BTClientAddress callback, uint32_t serviceMask,
                                              BTClientAddress userData) {
    MutexGuard guard(callbackLock_);
    for (const EventRegistration& r : callbacks_)
        if (r.session == session && r.callback == callback) return 0;
    callbacks_.push_back(EventRegistration{session, callback, serviceMask, userData});
    return 0;
}

// Returns 0 also when nothing matched.
int32_t ServiceManager::unregisterEventCallback(BTSession session, BTClientAddress callback) {
    MutexGuard guard(callbackLock_);
    callbacks_.erase(std::remove_if(callbacks_.begin(), callbacks_.end(),
                                    [&](const EventRegistration& r) {
                                        return r.session == session && r.callback == callback;
                                    }),
                     callbacks_.end());
    return 0;
}

void ServiceManager::sendServiceEvent(Device* device, int32_t serviceMask, int32_t eventCode, int32_t eventResult) {
    dispatchServiceEvent(device, uint32_t(serviceMask), kServiceEventTypeOther, uint32_t(eventCode), eventResult, 0);
}

// Informs two audiences: listeners inside the daemon, called directly on this thread, and client
// callbacks, sent through CallbackMgr. Both lists are copied under their locks and walked without
// them, so a listener may add or remove listeners. One removed meanwhile can still get the current
// event.
void ServiceManager::dispatchServiceEvent(Device* device, uint32_t serviceMask, uint32_t eventType,
                                          uint32_t eventCode, int32_t result, int32_t reason) {
    std::vector<ServiceEventListener*> listeners;
    {
        MutexGuard guard(listenerLock_);
        listeners = listeners_;
    }
    for (ServiceEventListener* listener : listeners) {
        // serviceEvent has a single value, and for a disconnection it carries the reason in place
        // of the result. With result 0 and reason 305 a listener sees 305, while a client callback
        // is sent the result, 0.
        if (eventCode == kServiceEventDisconnectionResult) {
            listener->serviceEvent(device, serviceMask, eventCode, uint32_t(reason));
            continue;
        }
        if (eventCode == kServiceEventSco || eventCode == kServiceEventScoEnd) SignpostEvent(kSignpostServiceAudio);
        listener->serviceEvent(device, serviceMask, eventCode, uint32_t(result));
    }

    std::vector<EventRegistration> registrations;
    {
        MutexGuard guard(callbackLock_);
        if (callbacks_.empty()) return;
        registrations = callbacks_;
    }
    for (const EventRegistration& r : registrations) {
        // The registration has to cover all bits of the event's mask. One for 0x11 gets an event
        // for 0x10, but one for 0x10 does not get an event for 0x11. An event with mask 0 passes
        // for each registration.
        if ((r.serviceMask & serviceMask) != serviceMask) continue;
        // The session has gone without its registrations, so they are all dropped here. The loop
        // walks the copy, which the erase does not disturb.
        if (!hooks_.sessionExists(r.session)) {
            MutexGuard guard(callbackLock_);
            callbacks_.erase(std::remove_if(callbacks_.begin(), callbacks_.end(),
                                            [&](const EventRegistration& e) { return e.session == r.session; }),
                             callbacks_.end());
            continue;
        }
        if (r.callback == 0) {
            kLog.error("Invalid fCallback: service %d, eventType %d, event %d, result %d, reason %d", serviceMask,
                       eventType, eventCode, result, reason);
            continue;
        }
        // The handle depends on the session, so it is looked up for each registration. A zero
        // handle is logged, but the event still goes out with it.
        const uint64_t deviceHandle = hooks_.deviceHandle(r.session, device);
        if (deviceHandle == 0) kLog.error("Service event device handle is NULL");
        // The registration is captured by value because the local list is gone by the time the
        // lambda runs. The session is tested again inside, as it may have ended in between.
        CallbackMgr::dispatch(r.session, [r, deviceHandle, serviceMask, eventType, eventCode,
                                          result](const SessionPtr& session) {
            if (!session) return;
            SendServiceEvent(r.session, r.callback, deviceHandle, serviceMask, eventType, eventCode, uint32_t(result),
                             r.userData);
        });
    }
}

// ---- Queries and per-service requests ------------------------------------------------------

uint32_t ServiceManager::getSupportedServices(Device* device) {
    uint32_t mask = 0;
    for (Service* s : services())
        if (s->isSupportedByDevice(device)) mask |= uint32_t(s->getServiceMask());
    return mask;
}

// Put together afresh from the services' own answers. profileDisconnectionResult takes 0 as the
// sign that the device's last service has gone.
uint32_t ServiceManager::getConnectedServices(Device* device) {
    uint32_t mask = 0;
    for (Service* s : services())
        if (s->isConnected(device)) mask |= uint32_t(s->getServiceMask());
    return mask;
}

// Asks the services that share a bit with the mask. `supported` is reset here, but the flags are
// ORed into the caller's value, so the caller has to initialise them. Flags also come from
// services that answer no.
void ServiceManager::findSupportingServices(Device* device, uint32_t serviceMask, bool* supported, uint32_t* flags) {
    if (supported) *supported = false;
    for (Service* s : services()) {
        if ((uint32_t(s->getServiceMask()) & serviceMask) == 0) continue;
        bool serviceSupports = false;
        uint32_t serviceFlags = 0;
        s->checkDeviceSupport(device, &serviceSupports, &serviceFlags);
        if (flags) *flags |= serviceFlags;
        if (serviceSupports) {
            kLog.notice("%{public}s supports device %{private}s", s->getName(), describe(device));
            if (supported) *supported = true;
        }
    }
}

void ServiceManager::deviceChanged(Device* device) {
    for (Service* s : services()) s->updateServiceSupport(device);
}

// Reaches each service that shares a bit with the mask. Their results are dropped and 0 is
// returned, even when no service matched.
int32_t ServiceManager::setServiceSetting(Device* device, uint32_t serviceMask, const std::string& key,
                                          const std::string& value) {
    for (Service* s : services())
        if (uint32_t(s->getServiceMask()) & serviceMask) s->setDeviceSetting(device, key, value);
    return 0;
}

// A single value comes back, so the mask has to name exactly one service; otherwise the call fails
// and `value` is untouched.
int32_t ServiceManager::getServiceSetting(Device* device, uint32_t serviceMask, const std::string& key,
                                          uint16_t* value) {
    Service* s = findService(serviceMask);
    return s ? s->getDeviceSetting(device, key, value) : kServiceFailed;
}

int32_t ServiceManager::getServiceValue(Device* device, uint32_t serviceMask, const std::string& key, char* value,
                                        size_t capacity) {
    Service* s = findService(serviceMask);
    return s ? s->getServiceValue(device, key, value, capacity) : kServiceFailed;
}

// A missing service and a service without a port give the same status.
int32_t ServiceManager::getServicePortName(Device* device, uint32_t serviceMask, char* buffer, size_t bufferSize) {
    Service* s = findService(serviceMask);
    if (!s) return kServiceNoServiceOrPort;
    const std::string name = s->getPortName(device);
    if (name.empty()) return kServiceNoServiceOrPort;
    // The terminator needs a byte as well: a name of 15 characters fits a buffer of 16, and one of
    // 16 does not.
    if (!buffer || name.size() >= bufferSize) return kServiceBufferTooSmall;
    std::memcpy(buffer, name.c_str(), name.size() + 1);
    return 0;
}

// Joins the services' EIR data in list order. `used` grows by no more than capacity - used, so
// that subtraction cannot wrap. With a capacity of 240 and three services giving 100 bytes each,
// 100, 100 and 40 bytes are taken.
bool ServiceManager::getEirData(uint8_t* buffer, uint16_t* length, size_t capacity) {
    if (length) *length = 0;
    size_t used = 0;
    for (Service* s : services()) {
        // Each service writes to its own zeroed buffer of the 256 bytes that Service::getEirData
        // promises, so none sees the caller's remaining space.
        uint8_t scratch[256] = {};
        uint16_t n = 0;
        s->getEirData(scratch, &n);
        // What does not fit the caller's buffer is left out.
        const size_t take = std::min<size_t>({n, sizeof scratch, capacity - used});
        // A null buffer copies nothing but still counts, so the length comes back as it would be
        // with a buffer of this capacity.
        if (buffer && take) std::memcpy(buffer + used, scratch, take);
        used += take;
    }
    if (length) *length = uint16_t(std::min<size_t>(used, UINT16_MAX));
    return true;
}

// 1 stands for a platform without gaming support as well as for a query function that is not
// installed.
int32_t ServiceManager::queryGamingService() {
    if (!hooks_.isServiceSupported(kServiceMaskGaming) || gPanServices.gamingQuery == nullptr) return 1;
    return gPanServices.gamingQuery();
}

// Knows single bits only; a combined mask such as 0x11 gives "Unknown". describeMask is the one
// for combinations.
const char* ServiceManager::getServiceName(uint32_t mask) {
    switch (mask) {
    case 0x1: return "Handsfree";
    case 0x2: return "Phonebook";
    case 0x8: return "Remote";
    case 0x10: return "A2DP";
    case 0x20: return "HID";
    case 0x80: return "WirelessQlink";
    case 0x100: return "Network (Server)";
    case 0x200: return "MAP";
    case 0x800: return "Gaming";
    case 0x1000: return "Network (Client)";
    case 0x2000: return "Braille";
    case 0x4000: return "Passive Multi Stream";
    case 0x8000: return "GATT (Client)";
    case 0x10000: return "LE Audio";
    case 0x20000: return "WirelessQlinkSink";
    case 0x80000: return "GLVM";
    case 0x100000: return "GATT";
    default: return "Unknown";
    }
}

// Names the set bits from 0 to 30, each quoted and followed by a space, so 0x11 becomes
// "Handsfree" "A2DP" and a trailing space. A set bit that has no name shows as "Unknown", and a
// mask without bits gives None.
std::string ServiceManager::describeMask(uint32_t mask) {
    std::string text;
    for (int bit = 0; bit <= 30; ++bit) {
        const uint32_t b = 1u << bit;
        if (mask & b) text += std::string("\"") + getServiceName(b) + "\" ";
    }
    return text.empty() ? "None" : text;
}

void ServiceManager::statedump() {
    kLog.notice("statedump: ------------------ Service Manager ------------------");
    kLog.notice("statedump: Supported services:");
    for (Service* s : services()) kLog.notice("statedump:    %{public}s", getServiceName(uint32_t(s->getServiceMask())));
    kLog.notice("statedump: Services pending stop:");
    for (Service* s : stopWaiter_.pending())
        kLog.notice("statedump:    %{public}s", getServiceName(uint32_t(s->getServiceMask())));
}

// ---- Service connection requests -------------------------------------------------------------

std::vector<Service::ConnectionRequest> ServiceManager::queuedConnections() {
    MutexGuard guard(requestLock_);
    return {requests_.begin(), requests_.end()};
}

std::array<uint8_t, 6> ServiceManager::delayedReconnectionAddress() {
    MutexGuard state(stateLock_);
    return delayedAddress_;
}

// Both branches come back through queryComplete, so callers need not know whether a runner exists.
// processNextConnection calls this with requestLock_ held; queryComplete only posts sdpResult,
// which takes that lock itself on the work queue.
void ServiceManager::startQuery(Device* device) {
    if (SdpQueryRunner* runner = gSdpRunner.load()) {
        runner->startQuery(device, this, false);
        return;
    }
    // No SDP manager takes queries: the query ends at once, later, as one
    // the SDP manager refuses.
    postBlock([this, device] { queryComplete(device, kSdpQueriesNotAllowed); });
}

// Called in several places just before processNextConnection, which may start the next query.
void ServiceManager::allowQueries() {
    if (SdpQueryRunner* runner = gSdpRunner.load()) runner->allowQueries();
}

// Accepts a request and starts it if no other is in the queue. Returning 0 means accepted; the
// result follows as an event. The request stays queued while it is being worked on and leaves when
// processNextConnection is called for its device, so a non-empty queue means that something is in
// progress.
int32_t ServiceManager::connectServices(Device* device, uint32_t serviceMask) {
    const bool paired = device && device->isPaired();
    kLog.notice("Connecting 0x%x services to device %{private}s, paired %d", serviceMask, describe(device), int(paired));
    if (!isStarted()) return kServiceManagerNotStarted;
    if (hooks_.powerState() != 1) {
        kLog.error("Bluetooth power not ON - shouldn't be trying to connect");
        return kServiceManagerNotStarted;
    }
    {
        MutexGuard guard(requestLock_);
        for (Service::ConnectionRequest& r : requests_) {
            // One shared bit is enough to treat the new request as a repeat of the queued one.
            if (r.device != device || (uint32_t(r.serviceMask) & serviceMask) == 0) continue;
            kLog.notice("Connection request for 0x%x to device %{private}s already queued, ignoring duplicate request",
                        uint32_t(r.serviceMask), describe(device));
            // A queued 0x11 and a new 0x19 leave 0x8, which is added to the queued request unless
            // that service is already connected. sdpResult reads the mask when the query ends, so
            // bits added before then are connected with the rest.
            const uint32_t remaining = serviceMask & ~uint32_t(r.serviceMask);
            if (remaining) {
                // getConnectedServices calls into the services, which must not happen under
                // requestLock_. While it is released the queue may change and `r` may become
                // invalid, so the request is searched for again and the outer loop is not resumed.
                guard.unlock();
                const uint32_t connected = getConnectedServices(device);
                guard.lock();
                // The request may have left meanwhile; then nothing is widened.
                for (Service::ConnectionRequest& again : requests_) {
                    if (again.device == device && (uint32_t(again.serviceMask) & serviceMask) != 0) {
                        again.serviceMask = int32_t(uint32_t(again.serviceMask) | (remaining & ~connected));
                        break;
                    }
                }
            }
            return 0;
        }
        requests_.push_back(Service::ConnectionRequest{device, 0, nullptr, int32_t(serviceMask)});
        // Another request is ahead. processNextConnection starts this one once it reaches the
        // front.
        if (requests_.size() > 1) {
            kLog.notice("Queued up connection request - queue size is %lu", static_cast<unsigned long>(requests_.size()));
            return 0;
        }
    }
    dispatchServiceEvent(device, kServiceMaskAll, kServiceEventTypeConnection, kServiceEventConnectionStarting, 0, 0);
    const bool connected = ConnectionManager::instance()->isDeviceConnected(device);
    // This path makes no SDP query here, and the fast connect's own status goes to the caller. The
    // request stays at the front of the queue until processNextConnection is called for the
    // device.
    if (paired && !connected && feature(device, kFeatureBasebandFastConnect) && hooks_.startBasebandFastConnect)
        return hooks_.startBasebandFastConnect(device);
    startConnectServices(device, paired && feature(device, kFeatureProfileFastConnect));
    return 0;
}

// Tries a profile fast connect where allowed and otherwise takes the normal way over an SDP query.
// The layer below also reaches it through the core hooks, and with false it goes straight to the
// query.
void ServiceManager::startConnectServices(Device* device, bool profileFastConnectAllowed) {
    if (profileFastConnectAllowed) {
        bool disable = false;
        if (ZB_IsInternalBuild()) {
            DebugSettings::instance()->getBool("FastConnect", "DisableFastConnect", &disable);
            kLog.notice("Outgoing Connection, disableFastConnect = %d", int(disable));
        }
        kLog.notice("startConnectServices supportsProfileFastConnect:%d", int(feature(device, kFeatureProfileFastConnect)));
        // Zero, which also stands for a null device or a failed lookup, rules the fast connect
        // out.
        uint32_t databaseState = 0;
        if (!device || !device->getServiceDatabaseState(&databaseState)) databaseState = 0;
        if (!disable && feature(device, kFeatureProfileFastConnect) && feature(device, kFeatureAudioAccessory) &&
            databaseState != 0 && !ConnectionManager::instance()->findRecord(device) && hooks_.startProfileFastConnect) {
            const int32_t r = hooks_.startProfileFastConnect(device);
            // The fast connect is under way and reports through fastConnectProcessNextConnection,
            // so no query may be started beside it. Other results are logged and fall through to
            // the normal path.
            if (r == 0 || r == kFastConnectAlreadyRunning) return;
            if (r == kFastConnectLinkInUse)
                kLog.notice("PFC device %s already connected!", describe(device));
            else
                kLog.error("PFC to device %s failed with %d", describe(device), r);
        }
    }
    // ConnectionManager is told before the query starts, so it knows of the connection when the
    // query's result arrives.
    ConnectionManager::instance()->serviceConnectionStarted(device);
    startQuery(device);
}

// Ends the device's request and starts the one now at the front. Only the first entry of the
// device is removed; a second one, for other services, waits its turn. Null removes nothing and
// just starts the front request. requestLock_ is held to the end, so callers have to release it
// first.
void ServiceManager::processNextConnection(Device* device) {
    MutexGuard guard(requestLock_);
    if (device) {
        auto it = std::find_if(requests_.begin(), requests_.end(),
                               [&](const Service::ConnectionRequest& r) { return r.device == device; });
        if (it != requests_.end()) requests_.erase(it);
    }
    if (requests_.empty()) {
        kLog.debug("No pending connection to process");
        return;
    }
    Device* next = requests_.front().device;
    kLog.notice("Connecting to device %{private}s", describe(next));
    ConnectionManager::instance()->serviceConnectionStarted(next);
    dispatchServiceEvent(next, kServiceMaskAll, kServiceEventTypeConnection, kServiceEventConnectionStarting, 0, 0);
    startQuery(next);
}

// Reads the device database on the caller's thread and leaves the rest to the work queue, so
// neither the possible pause nor the connecting of services holds up whoever ran the query.
void ServiceManager::queryComplete(Device* device, int32_t status) {
    DeviceDatabaseEntry entry;
    const bool pause = device && device->getDeviceDatabaseEntry(&entry) && entry.quirk4;
    postBlock([this, device, status, pause] { sdpResult(device, status, pause); });
}

// Takes a request on from its finished query. The request either fails, turns out to have left the
// queue, or is offered to the services in its mask. In each case where nothing stays in progress
// and requests may be waiting, the next one has to be started here, or the queue would stand
// still.
void ServiceManager::sdpResult(Device* device, int32_t status, bool pause) {
    ConnectionManager* cm = ConnectionManager::instance();
    const bool ssp = hooks_.remoteSupportsSsp(device);
    const bool paired = device && device->isPaired();
    // True for an unpaired device without the maker's ID that lacks SSP or has the database quirk.
    // An unpaired device without SSP waits 1800 ms here even if its query failed; a paired one
    // does not wait.
    if (!(ssp && !pause) && !paired && !hasMakerDeviceId(device, nullptr, nullptr)) {
        kLog.notice("Sleep workaround after SDP due device-database %d, remote ssp %d", int(pause), int(ssp));
        hooks_.pause(kSdpPauseMs);
    }
    if (status != 0) {
        cm->serviceConnectionEnded(device, status);
        dispatchServiceEvent(device, kServiceMaskAll, kServiceEventTypeConnection, kServiceEventConnectionResult, status, 0);
        allowQueries();
        processNextConnection(device);
        return;
    }
    uint32_t mask = 0;
    {
        MutexGuard guard(requestLock_);
        // With nothing queued there is no next request to start, so closing ConnectionManager's
        // record is enough.
        if (requests_.empty()) {
            cm->serviceConnectionEnded(device, 0);
            kLog.notice("Got an SDP response without a connection in progress for device %{private}s - was the pairing "
                        "cancelled?",
                        describe(device));
            return;
        }
        auto it = std::find_if(requests_.begin(), requests_.end(),
                               [&](const Service::ConnectionRequest& r) { return r.device == device; });
        // Other requests are waiting though this device's has gone, so the next one has to be
        // started. The lock is released first because processNextConnection takes it.
        if (it == requests_.end()) {
            guard.unlock();
            kLog.notice("Got an SDP response without a connection in progress for device %{private}s - was there a "
                        "successful incoming connection during the outgoing one?",
                        describe(device));
            cm->serviceConnectionEnded(device, 0);
            allowQueries();
            processNextConnection(device);
            return;
        }
        // Copied under the lock, since the iterator is of no use once the queue can change. The
        // request itself stays queued as the one in progress.
        mask = uint32_t(it->serviceMask);
    }
    const std::vector<Service*> list = services();
    bool found = false;
    uint16_t productId = 0;
    const bool maker = hasMakerDeviceId(device, &found, &productId);
    kLog.notice("Handle query complete for device %{private}s isPaired %d deviceIDStatus %d pid 0x%x isCorvexBluetooth "
                "%d mask 0x%x",
                describe(device), int(paired), int(found), productId, int(maker), mask);

    // Still standing after the loops when no service matched the mask or the matching ones all
    // answered that the device does not support them.
    int32_t outcome = kServiceNoServiceTookRequest;
    bool glvmFirst = false;
    // Restricted to unpaired devices whose product and maker both match. The outcome of this early
    // connect is folded in with the others.
    if (found && productId == kGlvmFirstProductId && maker && mask != 0 && !paired) {
        for (Service* s : list) {
            if (uint32_t(s->getServiceMask()) != kServiceMaskGLVM || (mask & kServiceMaskGLVM) == 0) continue;
            const int32_t r = s->connect(device);
            kLog.notice("GLVMFirst: Connecting GLVM first for %s mask 0x%x with result %d", describe(device), mask, r);
            fold(outcome, r);
            glvmFirst = true;
        }
    }
    for (Service* s : list) {
        const uint32_t serviceMask = uint32_t(s->getServiceMask());
        // The service's whole mask has to be in the request, unlike the one-bit overlap that
        // disconnectServices accepts.
        if ((serviceMask & mask) != serviceMask) continue;
        // It has already been asked above, and a second connect would be a duplicate request to
        // it.
        if (glvmFirst && serviceMask == kServiceMaskGLVM) {
            kLog.notice("GLVMFirst: Skipping GLVM Connection mask 0x%x", mask);
            continue;
        }
        fold(outcome, s->connect(device));
    }
    // At least one service has taken the request. The queue moves on when profileConnectionResult
    // learns that the device is done.
    if (outcome == kServiceSuccess) return;
    // For such a device, no service taking the request is not reported as a failure: the event
    // carries result 0 and mask 0, and ConnectionManager is not told of an end.
    if (outcome == kServiceNoServiceTookRequest && device && device->getName().rfind(kNoServicesName, 0) == 0) {
        dispatchServiceEvent(device, 0, kServiceEventTypeConnection, kServiceEventConnectionResult, 0, 0);
        kLog.notice("This device reports no services supported and then makes incoming connection :( ");
    } else {
        cm->serviceConnectionEnded(device, outcome);
        dispatchServiceEvent(device, kServiceMaskAll, kServiceEventTypeConnection, kServiceEventConnectionResult, outcome,
                             0);
    }
    allowQueries();
    processNextConnection(device);
}

// ConnectionManager records the attempt before the event goes out, so a listener that asks it on
// receiving the event finds the attempt there.
void ServiceManager::profileConnectionStarted(Device* device, int32_t serviceMask, int32_t profileKind,
                                              bool incoming) {
    ConnectionManager::instance()->profileConnectionAttempt(device, uint32_t(serviceMask), profileKind, incoming);
    dispatchServiceEvent(device, uint32_t(serviceMask), kServiceEventTypeConnection, kServiceEventConnectionAttempt, 0,
                         0);
}

void ServiceManager::profileDisconnectionStarted(Device* device, int32_t serviceMask, int32_t) {
    dispatchServiceEvent(device, uint32_t(serviceMask), kServiceEventTypeDisconnection,
                         kServiceEventDisconnectionAttempt, 0, 0);
}

// Passes a profile's result on and, once ConnectionManager says the device is done, moves the
// request queue forward. While it answers false only the event goes out and the queue waits. After
// a success it also decides whether to add missing audio services later.
void ServiceManager::profileConnectionResult(Device* device, int32_t serviceMask, int32_t profileKind,
                                             int32_t result) {
    ConnectionManager* cm = ConnectionManager::instance();
    const uint32_t mask = uint32_t(serviceMask);
    const bool done = cm->profileConnectionResult(device, mask, profileKind, result);
    dispatchServiceEvent(device, mask, kServiceEventTypeConnection, kServiceEventConnectionResult, result, 0);
    if (!done) return;
    if (device) device->flushSettings();
    allowQueries();
    if (cm->findRecord(device)) {
        // When staleGlvmCheck returns true, a GLVM request for this very device is in the queue.
        // processNextConnection would remove the device's first entry, possibly that one, so it is
        // skipped.
        if (cm->isOutgoingConnection(device) || !staleGlvmCheck(device, mask))
            processNextConnection(device);
        else
            kLog.notice("outgoing profile connection queud for an incoming connection, Skipping processNextConnection");
    } else {
        processNextConnection(device);
    }
    // Only successes go on. They have to come with a device, which is used below without a null
    // check.
    if (result != 0) return;
    // Applies to the first service of an incoming connection. If 0x1 arrives alone, the connected
    // mask equals 0x1 and the check is scheduled; when 0x10 follows, the connected mask is 0x11
    // and no second check is posted.
    if (device->getServiceSupport(kServiceMaskWirelessDashlink) != kServiceSupportSupported &&
        mask != kServiceMaskHID && !cm->isOutgoingConnection(device) && getConnectedServices(device) == mask) {
        if (feature(device, kFeatureAudioAccessory))
            kLog.notice("Skipping missing profiles outgoing path for corvex audio device");
        else
            postBlockAfter(kMissingProfilesDelayMs, [this, device] { missingProfiles(device); });
    }
    // Depends on the platform having A2DP, not on which service connected.
    // profileDisconnectionResult sets 2 again when no A2DP device is left.
    if (hooks_.isServiceSupported(kServiceMaskA2DP)) hooks_.setCompletedPacketsThreshold(1);
}

// Requests the audio services that a device did not bring up itself after connecting to us. With
// 0x1 connected and 0x1, 0x8 and 0x10 supported, it asks for 0x18.
void ServiceManager::missingProfiles(Device* device) {
    const uint32_t connected = getConnectedServices(device);
    uint32_t candidates = kAudioCandidates;
    // Without SDP records there is no telling what the device supports, so all three candidates
    // are tried.
    if (device && device->hasSdpRecords()) candidates &= getSupportedServices(device);
    // The device may have gone during the delay; without a connected audio service nothing is
    // forced.
    if ((connected & kAudioCandidates) == 0) return;
    const uint32_t missing = candidates & ~connected;
    if (missing == 0) return;
    auto word = [](uint32_t bits, uint32_t bit, const char* text) { return (bits & bit) ? text : ""; };
    kLog.notice("Forcing connection of%{public}s%{public}s%{public}s after incoming connection of "
                "only%{public}s%{public}s%{public}s for device %{private}s",
                word(missing, kServiceMaskHandsfree, " HFP"), word(missing, kServiceMaskA2DP, " A2DP"),
                word(missing, kServiceMaskRemote, " AVRCP"), word(connected, kServiceMaskHandsfree, " HFP"),
                word(connected, kServiceMaskA2DP, " A2DP"), word(connected, kServiceMaskRemote, " AVRCP"), describe(device));
    {
        MutexGuard guard(requestLock_);
        requests_.push_back(Service::ConnectionRequest{device, 0, nullptr, int32_t(missing)});
    }
    // If a device is connecting, the entry waits until that one is done. Null is passed because
    // naming the device would remove the entry just added.
    if (!ConnectionManager::instance()->isAnyDeviceConnecting()) processNextConnection(nullptr);
}

// Reports the disconnection, takes companion services down with it and, once the device has no
// service left, considers a reconnection. ConnectionManager is updated before the event goes out
// and before the reconnection is tried.
void ServiceManager::profileDisconnectionResult(Device* device, int32_t serviceMask, int32_t profileKind,
                                                int32_t result, int32_t reason) {
    const uint32_t mask = uint32_t(serviceMask);
    ConnectionManager::instance()->profileDisconnectionResult(device, mask, profileKind, result, reason);
    dispatchServiceEvent(device, mask, kServiceEventTypeDisconnection, kServiceEventDisconnectionResult, result, reason);

    // Posted, so the companion's disconnect does not run inside the report of the service that has
    // just gone. A service missing from the list is passed over.
    auto disconnectCompanion = [this, device](uint32_t companion) {
        if (Service* s = findService(companion)) postBlock([s, device] { s->disconnect(device); });
    };
    if (mask == kServiceMaskHandsfree) disconnectCompanion(kServiceMaskPhonebook);
    if (mask == kServiceMaskA2DP) disconnectCompanion(kServiceMaskRemote);

    if (mask == kServiceMaskGLVM) {
        MutexGuard guard(requestLock_);
        for (const Service::ConnectionRequest& r : requests_) {
            // Only a request for GLVM alone counts as stale; one that also asks for other services
            // is left unmarked.
            if (r.device != device || uint32_t(r.serviceMask) != kServiceMaskGLVM) continue;
            kLog.notice("Stale request for service connection request (GLVM only), add device to "
                        "staleGLVMConnReqDevList");
            if (gGlvmService.addStale != nullptr) gGlvmService.addStale(device);
        }
    }
    if (mask == kServiceMaskA2DP && hooks_.isServiceSupported(kServiceMaskA2DP)) {
        Service* a2dp = findService(kServiceMaskA2DP);
        // Another A2DP device that is still connected keeps the lower threshold.
        if (!a2dp || !a2dp->isAnyDeviceConnected()) hooks_.setCompletedPacketsThreshold(2);
    }
    const bool paired = device && device->isPaired();
    kLog.notice("ServiceManager disconnection result for %{public}s with service %{public}s (%d), profile 0x%x, result "
                "%d, reason %d, isPaired %s, bs %s, inear %s, unt %s",
                describe(device), getServiceName(mask), mask, profileKind, result, reason,
                paired ? "paired" : "not paired", feature(device, kFeatureSwapReconnect0) ? "yes" : "no",
                feature(device, kFeatureSwapReconnect1) ? "supported" : "not supported",
                feature(device, kFeatureSwapReconnect3) ? "supported" : "not supported");
    // What follows concerns the device's last disconnection only.
    if (getConnectedServices(device) != 0) return;

    const BdAddress delayed = delayedReconnectionAddress();
    // The trigger is whichever device loses its last service, not the one whose address is stored.
    // The address is used once: it is cleared whether the attempt was accepted, refused or not
    // possible. The swap reconnection below is then not considered.
    if (!isZero(delayed)) {
        Device* target = hooks_.deviceForAddress(delayed);
        if (target && target->isPaired()) {
            kLog.notice("quickDisconnect reconnection attempt for %{public}s", addressText(delayed));
            if (int32_t r = connectServices(target, kServiceMaskAll); r != 0) kLog.error("result %d", r);
        } else {
            kLog.notice("QuickDisconnect device not found or not paired");
        }
        clearDelayedAddress();
        return;
    }
    // Needs the remote's power-off as the reason, a pairing, and all three feature bits; with one
    // missing, the device is left disconnected.
    if (reason == kReasonRemotePowerOff && paired && feature(device, kFeatureSwapReconnect0) &&
        feature(device, kFeatureSwapReconnect1) && feature(device, kFeatureSwapReconnect3)) {
        kLog.notice("Post-swap reconnection attempt for %{public}s", describe(device));
        if (int32_t r = connectServices(device, kServiceMaskAll); r != 0) kLog.error("Reconnection failed with result %d", r);
    }
}

// Makes sure that a device supporting GLVM gets it after an incoming connection of another
// service. True means that a GLVM request is queued or was just accepted and the caller must not
// advance the queue for this device; false leaves the queue to the caller.
bool ServiceManager::staleGlvmCheck(Device* device, uint32_t serviceMask) {
    if (!hooks_.isServiceSupported(kServiceMaskGLVM)) return false;
    if (!device || device->getServiceSupport(kServiceMaskGLVM) != kServiceSupportSupported) return false;
    Service* glvm = findService(kServiceMaskGLVM);
    // Nothing to add when the service already has the device queued or connected, or when it is
    // the very service that the result was about.
    if (!glvm || glvm->hasQueuedConnection(device) || serviceMask == kServiceMaskGLVM || glvm->isConnected(device))
        return false;
    // The mark works once: it suppresses this request and is removed, so a later incoming
    // connection may ask for GLVM again.
    if (gGlvmService.isStale != nullptr && gGlvmService.isStale(device)) {
        kLog.notice("Remove the device from stale GLVM connection device list and return false");
        if (gGlvmService.removeStale != nullptr) gGlvmService.removeStale(device);
        return false;
    }
    {
        // The scope ends before connectServices below, which takes the same lock.
        MutexGuard guard(requestLock_);
        for (const Service::ConnectionRequest& r : requests_) {
            if (r.device == device && (uint32_t(r.serviceMask) & kServiceMaskGLVM)) {
                kLog.notice("Connection request list already has GLVM connection queued up. Wait for it complete");
                return true;
            }
        }
    }
    kLog.notice("Initiate GLVM client connection request");
    return connectServices(device, kServiceMaskGLVM) == 0;
}

// A fast connect does not pass through sdpResult, so its result event and the step to the next
// request are made here.
void ServiceManager::fastConnectProcessNextConnection(Device* device, int32_t result) {
    kLog.error("fastConnectProcessNextConnection for device %{private}s", describe(device));
    dispatchServiceEvent(device, 0, kServiceEventTypeConnection, kServiceEventConnectionResult, result, 0);
    processNextConnection(device);
}

// Returning 0 means that the disconnections have been posted; their results come as events.
// Connecting needs power state 1, while this is refused only in state 0.
int32_t ServiceManager::disconnectServices(Device* device, uint32_t serviceMask) {
    kLog.notice("Disconnecting services from device %{private}s", describe(device));
    if (!isStarted() || hooks_.powerState() == 0) return kServiceManagerNotStarted;
    allowQueries();
    // The device's own queued request goes first, so it is not started after the services have
    // been told to disconnect. The next request then gets its turn.
    processNextConnection(device);
    for (Service* s : services()) {
        // Sharing one bit with the mask is enough here, and stopped services are passed over.
        if (!s->isStarted() || (uint32_t(s->getServiceMask()) & serviceMask) == 0) continue;
        postBlock([s, device] { s->disconnect(device); });
    }
    return 0;
}

// Posted, so the caller does not wait for the stack lock that the default hook takes.
void ServiceManager::forceDisconnect(Device* device) {
    postBlock([this, device] { hooks_.forceDisconnect(device); });
}

// Only stores the address; profileDisconnectionResult makes the connection when some device has
// lost its last service. There is room for one address, so a later call replaces an earlier one,
// and a stack start or a shutdown clears it.
int32_t ServiceManager::delayedConnectServices(const std::array<uint8_t, 6>& address) {
    kLog.notice("delayedConnectServices addr %s", addressText(address));
    MutexGuard state(stateLock_);
    delayedAddress_ = address;
    return 0;
}

} // namespace kelp
