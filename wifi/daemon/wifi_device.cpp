#include "wifi/daemon/wifi_device.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/log/log.h"
#include "wifi/daemon/wifi_command_queue.h"
#include "wifi/daemon/wifi_device_events.h"
#include "wifi/daemon/wifi_device_hosted.h"
#include "wifi/daemon/wifi_device_ip.h"
#include "wifi/daemon/wifi_device_lq.h"
#include "wifi/daemon/wifi_device_scan.h"
#include "wifi/daemon/wifi_metrics_hooks.h"
#include "wifi/daemon/wifi_network.h"
#include "wifi/daemon/wifi_virtual_interface.h"
#include "wifi/driverapi/corvex80211.h"

using namespace tessel;

namespace {

const log::Logger& systemLog() {
    static const log::Logger logger("com.corvex.wifi", "WiFiDevice");
    return logger;
}

double systemLogTime() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::function<void(double)>& retrySleep() {
    static std::function<void(double)> sleep;
    return sleep;
}

runloop::Clock::time_point neverFireTime() {
    return runloop::Clock::now() +
           std::chrono::duration_cast<runloop::Duration>(std::chrono::duration<double>(kWiFiDeviceTimerNever));
}

} // namespace

// ---- Logging and retry --------------------------------------------------------------

void WiFiDeviceWriteSystemLog(WiFiLogLevel level, std::string_view message) {
    std::string text(message);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    // The message comes formatted with its private values already hidden:
    // written as a private value itself, the whole line would be hidden.
    if (level == kWiFiLogError)
        systemLog().error("WiFi:[%f]: %{public}s", systemLogTime(), text);
    else
        systemLog().notice("WiFi:[%f]: %{public}s", systemLogTime(), text);
}

bool WiFiDeviceIsBusyResult(int32_t result) {
    return result == kWiFiDeviceErrorTimeout || result == 61 || result == 16;
}

int32_t WiFiDeviceRetryWhileBusy(const std::function<int32_t()>& request) {
    int32_t result = request();
    for (int attempt = 1; attempt < kWiFiDeviceBusyRetryAttempts && WiFiDeviceIsBusyResult(result); ++attempt) {
        if (retrySleep())
            retrySleep()(kWiFiDeviceBusyRetryDelay);
        else
            std::this_thread::sleep_for(std::chrono::duration<double>(kWiFiDeviceBusyRetryDelay));
        result = request();
    }
    return result;
}

void WiFiDeviceSetRetrySleepForTesting(std::function<void(double)> sleep) { retrySleep() = std::move(sleep); }

// ---- Type and lifetime ---------------------------------------------------------------

prim::TypeID WiFiDevice::staticTypeID() {
    static const prim::TypeID id = prim::registerType("WiFiDevice");
    return id;
}

prim::TypeID WiFiDeviceGetTypeID() { return WiFiDevice::staticTypeID(); }

// Zero-filled apart from the member initialisers' defaults.
WiFiDevice::WiFiDevice() = default;

// __WiFiDeviceRelease. Timers and sources call back with a plain pointer to
// the device, so they are invalidated here: one left on a run loop would
// otherwise run on a freed device.
WiFiDevice::~WiFiDevice() {
    for (auto* timer : {&primaryWaitTimer, &routabilityWaitTimer, &scanCacheTimer, &scanDeadlineTimer,
                        &vif.gasCacheTimer})
        if (*timer) (*timer)->invalidate();
    for (auto* source : {&scanResultsSource, &vif.gasResultsSource, &vif.virtualInterfaceChangeSource})
        if (*source) (*source)->invalidate();
    if (commandQueue) {
        // Commands still queued give back what their records hold; nobody is
        // left to hear of them.
        WiFiCommandQueueSetCallback(commandQueue.get(), nullptr, nullptr);
        WiFiDeviceCommandRecord record;
        while (WiFiCommandQueueGetCount(commandQueue.get()) > 0)
            if (WiFiCommandQueueDequeue(commandQueue.get(), &record, sizeof record, nullptr) == 0)
                __WiFiDeviceReleaseCommandRecord(record);
    }
    if (notificationPort) {
        if (interestNotification) notificationPort->remove(interestNotification);
        notificationPort->destroy();
    }
    // A device released without WiFiDeviceClose still gives its session back.
    if (session) Corvex80211Close(session);
}

WiFiDevice* WiFiDeviceCreate(const void* /*allocator*/, const deviceports::Entry& service) {
    if (!service.valid()) return nullptr;
    auto device = prim::make<WiFiDevice>();
    device->service = service;

    // The driver may publish the name a little after the interface appears.
    const std::string path = service.path();
    std::optional<std::string> name;
    for (int read = 1; read <= 32; ++read) {
        auto entry = path.empty() ? service : deviceports::entryFromPath(path);
        if (entry.valid()) name = entry.stringProperty("BSD Name");
        if (name && !name->empty()) {
            device->service = entry;
            break;
        }
        name.reset();
        if (read < 32) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!name) {
        WiFiLoggingPrint(kWiFiLogError, "Could not obtain IO80211Interface bsd name\n");
        return nullptr;
    }
    device->bsdName = prim::str(*name);

    auto controller = device->service.parent();
    if (!controller.valid() || !controller.conformsTo("IO80211Controller")) return nullptr;
    device->controller = controller;
    device->controllerProperties = controller.copyProperties();
    if (!device->controllerProperties) return nullptr;

    // The notification port needs the run loop: it is made when the device
    // is scheduled.
    device->eap = prim::Ref<WiFiDeviceEAP>::adopt(WiFiDeviceEAPCreate(nullptr, device.get()));
    if (!device->eap) return nullptr;
    device->commandQueue = prim::Ref<WiFiCommandQueue>::adopt(WiFiCommandQueueCreate(nullptr, 0));
    if (!device->commandQueue) return nullptr;
    device->scanCache = prim::Array::make();
    device->supportedChannels = prim::Array::make();
    device->vif.gasCache.clear();
    device->vif.gasCacheEnabled = true;
    WiFiCommandQueueSetCallback(device->commandQueue.get(), __WiFiDeviceExecuteCommand, device.get());

    device->controllerProperties->set("SignalStrengthThreshold", device->rssiThreshold);
    device->controllerProperties->remove("IO80211InterfaceWoWWakeUpParams");

    // The device stands in its own table under its own name; the entry is a
    // marker rather than the device, which would otherwise keep itself alive.
    device->interfaces = prim::Dictionary::make();
    device->interfaces->set(device->bsdName, prim::null());
    WiFiMetrics().registerDevice(device.get());

    device->ip.ipv4Address = 0;
    device->ip.ipv6Routable = false;
    __WiFiDeviceResetLqmHistories(device.get());
    device->settings.simulateLink = 0;
    device->settings.simulatedLQM = nullptr;
    device->cachedCurrentNetwork = nullptr;
    device->settings.powerBudget = 100;
    device->associationReason = 1;
    return device.detach();
}

// ---- Timers ------------------------------------------------------------------------

tessel::runloop::TimerPtr WiFiDeviceCreateParkedTimer(std::function<void()> fire) {
    const auto never = std::chrono::duration_cast<runloop::Duration>(std::chrono::duration<double>(kWiFiDeviceTimerNever));
    return runloop::Timer::create(runloop::Clock::now() + never, never,
                                  [fire = std::move(fire)](runloop::Timer&) { fire(); });
}

void WiFiDeviceArmTimer(const runloop::TimerPtr& timer, double seconds) {
    if (!timer) return;
    timer->setNextFireTime(runloop::Clock::now() +
                           std::chrono::duration_cast<runloop::Duration>(std::chrono::duration<double>(seconds)));
}

void WiFiDeviceDisarmTimer(const runloop::TimerPtr& timer) {
    if (timer) timer->setNextFireTime(neverFireTime());
}

// ---- Scheduling ----------------------------------------------------------------------

namespace {

// __WiFiDevicePrimaryWaitTimerCallback
void primaryWaitFired(WiFiDevice* device) {
    auto& slot = device->callbacks.primaryWait;
    if (slot) slot.function(device, device->bsdName.get(), slot.context);
}

// __WiFiDeviceRoutabilityWaitTimerCallback
void routabilityWaitFired(WiFiDevice* device) {
    if (WiFiDeviceIsInterfaceRoutable(device)) return;
    WiFiMetrics().submitIPv4DHCPLatency(device, 0, 0);
    auto& slot = device->callbacks.routabilityWait;
    if (slot) slot.function(device, device->bsdName.get(), slot.context);
}

// __WiFiDeviceVirtualInterfaceChangeSourceCallback
void virtualInterfaceChangeFired(WiFiDevice* device) {
    auto name = std::move(device->vif.changedVirtualInterfaceName);
    auto& slot = device->callbacks.virtualInterfaceChange;
    if (slot && name) slot.function(device, name.get(), slot.context, device->vif.virtualInterfaceCreated);
}

// __WiFiDeviceControllerInterestCallback
void controllerInterest(WiFiDevice* device, uint32_t messageType) {
    if (messageType != deviceports::kMessageServiceIsTerminated) return;
    auto& slot = device->vif.controllerTerminated;
    if (slot) slot.function(device, device->bsdName.get(), slot.context);
}

const uint32_t kMonitoredEvents[] = {9,  10, 1,  2,  3,  32, 80, 4,  5,  6,  7,  8,  14, 31, 30, 12, 13,
                                     35, 36, 37, 38, 39, 60, 55, 61, 57, 63, 90, 79, 83, 89, 92, 93, 96};

void addTimer(WiFiDevice* device, runloop::TimerPtr& timer, void (*fire)(WiFiDevice*), const runloop::Mode& mode) {
    if (!timer) timer = WiFiDeviceCreateParkedTimer([device, fire] { fire(device); });
    device->runLoop->addTimer(timer, mode);
}

void addSource(WiFiDevice* device, runloop::SourcePtr& source, void (*perform)(WiFiDevice*),
               const runloop::Mode& mode) {
    if (!source) source = runloop::Source::create([device, perform] { perform(device); });
    device->runLoop->addSource(source, mode);
}

} // namespace

int32_t WiFiDeviceScheduleWithRunLoop(WiFiDevice* device, runloop::RunLoop* runLoop, const prim::String* mode) {
    if (!device) return kWiFiDeviceErrorBadArgument;
    device->runLoop = runLoop;
    device->runLoopMode = prim::Ref<prim::String>::retain(const_cast<prim::String*>(mode));
    if (!device->opened || !runLoop || !mode) return 0;
    const runloop::Mode m = mode->value();

    addTimer(device, device->primaryWaitTimer, primaryWaitFired, m);
    addTimer(device, device->routabilityWaitTimer, routabilityWaitFired, m);
    addSource(device, device->scanResultsSource, __WiFiDeviceScanResultsSourceCallback, m);
    addTimer(device, device->scanCacheTimer, __WiFiDeviceScanCacheTimerCallback, m);
    addTimer(device, device->scanDeadlineTimer, __WiFiDeviceScanDeadlineTimerCallback, m);
    addSource(device, device->vif.gasResultsSource, __WiFiDeviceGasResultsSourceCallback, m);
    addTimer(device, device->vif.gasCacheTimer, __WiFiDeviceGasCacheTimerCallback, m);

    if (!device->notificationPort)
        device->notificationPort = deviceports::NotificationPort::create(deviceports::Target::runLoop(*runLoop, m));
    if (!device->interestNotification) {
        auto rc = device->notificationPort->addInterestNotification(
            device->controller,
            [device](const deviceports::Entry&, uint32_t messageType, const std::vector<uint64_t>&,
                     const std::vector<uint8_t>&) { controllerInterest(device, messageType); },
            &device->interestNotification);
        if (rc != deviceports::kReturnSuccess) return static_cast<int32_t>(rc);
    }
    addSource(device, device->vif.virtualInterfaceChangeSource, virtualInterfaceChangeFired, m);

    int32_t err = Corvex80211EventMonitoringInit(device->session, __WiFiDeviceEventCallback, device, runLoop);
    if (err) return err;
    for (uint32_t event : kMonitoredEvents)
        if ((err = Corvex80211StartMonitoringEvent(device->session, event))) return err;

    WiFiDeviceEAPSetCallback(device->eap.get(), __WiFiDeviceEAPCallback, device);
    WiFiDeviceEAPScheduleWithRunLoop(device->eap.get(), runLoop, mode);
    if (__WiFiDeviceScheduleDynamicStore(device, runLoop, m) != 0)
        WiFiLoggingPrint(kWiFiLogError, "Error subscribing to the dynamic store disconnect event.\n");
    WiFiCommandQueueScheduleWithRunLoop(device->commandQueue.get(), runLoop, mode);
    __WiFiDeviceUpdateQuaysideEntity(device);
    if (WiFiDeviceIsPairlaneCapable(device))
        __WiFiDeviceCreatePairlaneInterface(device);
    else
        WiFiLoggingPrint(kWiFiLogNotice, "Pairlane is not supported\n");
    __WiFiDeviceInitializeIPParams(device);
    device->ipParamsInitialised = true;
    return 0;
}

void WiFiDeviceUnscheduleFromRunLoop(WiFiDevice* device, runloop::RunLoop* runLoop, const prim::String* mode) {
    if (!device || !runLoop || !mode) return;
    const runloop::Mode m = mode->value();
    __WiFiDeviceUnscheduleDynamicStore(device, runLoop, m);
    WiFiDeviceEAPSetCallback(device->eap.get(), nullptr, nullptr);
    WiFiDeviceEAPUnscheduleFromRunLoop(device->eap.get());
    for (auto* timer : {&device->primaryWaitTimer, &device->routabilityWaitTimer, &device->scanCacheTimer,
                        &device->scanDeadlineTimer, &device->vif.gasCacheTimer})
        if (*timer) runLoop->removeTimer(*timer, m);
    for (auto* source : {&device->scanResultsSource, &device->vif.gasResultsSource})
        if (*source) runLoop->removeSource(*source, m);
    // The port's deliveries are the notification source: without the
    // registration nothing reaches this run loop any more.
    if (device->notificationPort && device->interestNotification) {
        device->notificationPort->remove(device->interestNotification);
        device->interestNotification = 0;
    }
    if (device->session) Corvex80211EventMonitoringStop(device->session);
    WiFiCommandQueueUnscheduleFromRunLoop(device->commandQueue.get(), runLoop, mode);
    device->runLoop = nullptr;
    device->runLoopMode = nullptr;
}

void WiFiDeviceClose(WiFiDevice* device) {
    if (!device) return;
    if (device->runLoop && device->runLoopMode)
        WiFiDeviceUnscheduleFromRunLoop(device, device->runLoop, device->runLoopMode.get());
    if (device->session) {
        Corvex80211Close(device->session);
        device->session = nullptr;
    }
    device->cachedCurrentNetwork = nullptr;
    device->vif.rangingCapabilities = nullptr;
    device->opened = false;
}

// ---- Accessors -------------------------------------------------------------------------

prim::String* WiFiDeviceGetInterfaceName(const WiFiDevice* device) { return device ? device->bsdName.get() : nullptr; }
prim::String* WiFiDeviceGetBSDName(const WiFiDevice* device) { return device ? device->bsdName.get() : nullptr; }

prim::String* WiFiDeviceGetHostApInterfaceName(const WiFiDevice* /*device*/) {
    static const auto name = prim::str("ap1");
    return name.get();
}

int64_t WiFiDeviceGetSignalStrengthThreshold(const WiFiDevice* device) { return device ? device->rssiThreshold : 0; }
int32_t WiFiDeviceGetRSSI(const WiFiDevice* device) { return device ? device->lastRssi : 0; }
bool WiFiDeviceIsWoWEnabled(const WiFiDevice* device) { return device && device->settings.wowEnabled; }
bool WiFiDeviceIsLowPowerAssocModeEnabled(const WiFiDevice* device) {
    return device && device->settings.lowPowerAssocMode;
}
double WiFiDeviceGetLinkUpTime(const WiFiDevice* device) { return device ? device->linkUpTime : 0; }

bool WiFiDeviceSetLinkUpTime(WiFiDevice* device, double time) {
    if (!device) return false;
    device->linkUpTime = time;
    return true;
}

uint32_t WiFiDeviceGetAssociationReason(const WiFiDevice* device) { return device ? device->associationReason : 0; }

prim::Array* WiFiDeviceCopyScanCacheNetworks(const WiFiDevice* device) {
    if (!device || !device->scanCache || device->scanCache->empty()) return nullptr;
    auto out = prim::Array::make();
    for (const auto& value : *device->scanCache) {
        auto* entry = dynamic_cast<const WiFiCacheEntry*>(value.get());
        auto* results = entry ? WiFiCacheEntryGetResults(entry) : nullptr;
        if (!results) continue;
        for (const auto& network : *results) out->append(network->deepCopy());
    }
    return out.detach();
}

WiFiVirtualInterface* WiFiDeviceGetPairlaneInterface(WiFiDevice* device) {
    return device ? __WiFiDeviceFindPairlaneInterface(device) : nullptr;
}

void WiFiDeviceCreatePairlaneInterface(WiFiDevice* device) {
    if (device) __WiFiDeviceCreatePairlaneInterface(device);
}

prim::String* __WiFiDeviceGetStringOrNull(prim::Value* object) { return dynamic_cast<prim::String*>(object); }

// ---- Capabilities ----------------------------------------------------------------------

bool WiFiDeviceHasCapability(const WiFiDevice* device, int32_t capability) {
    if (!device || !device->controllerProperties) return false;
    auto list = device->controllerProperties->getArray("deviceCapabilities");
    if (!list) return false;
    for (const auto& value : *list) {
        auto* number = dynamic_cast<const prim::Number*>(value.get());
        if (number && static_cast<int32_t>(number->int64Value()) == capability) return true;
    }
    return false;
}

bool WiFiDeviceIsHostAPCapable(const WiFiDevice* d) { return WiFiDeviceHasCapability(d, 7); }
bool WiFiDeviceIsWoWCapable(const WiFiDevice* d) { return WiFiDeviceHasCapability(d, 20); }
bool WiFiDeviceIsMultiStageScanCapable(const WiFiDevice* d) { return WiFiDeviceHasCapability(d, 29); }
bool WiFiDeviceIsPairlaneCapable(const WiFiDevice* d) { return WiFiDeviceHasCapability(d, 32); }
bool WiFiDeviceIsFTCapable(const WiFiDevice* d) { return WiFiDeviceHasCapability(d, 33); }
bool WiFiDeviceIsHS20Capable(const WiFiDevice* d) { return WiFiDeviceHasCapability(d, 45); }
bool WiFiDeviceIs80211wCapable(const WiFiDevice* d) { return WiFiDeviceHasCapability(d, 52); }

bool WiFiDeviceIsLQACapable(const WiFiDevice* d, uint8_t* version) {
    const bool v2 = WiFiDeviceHasCapability(d, 65);
    const bool capable = v2 || WiFiDeviceHasCapability(d, 53);
    if (capable && version) *version = v2 ? 1 : 0;
    return capable;
}

bool WiFiDeviceSupportsTriggerDisconnect(const WiFiDevice* d, bool* aggressive) {
    const bool v2 = WiFiDeviceHasCapability(d, 65);
    if (v2 && aggressive) *aggressive = true;
    return v2 || WiFiDeviceHasCapability(d, 53);
}

bool WiFiDeviceIsDualPowerCellularTxCapable(const WiFiDevice* d) { return WiFiDeviceHasCapability(d, 54); }
bool WiFiDeviceIsRangingCapable(const WiFiDevice* d) {
    return WiFiDeviceHasCapability(d, 58) || WiFiDeviceHasCapability(d, 62);
}
bool WiFiDeviceIsFastEnterpriseCapable(const WiFiDevice* d) { return WiFiDeviceHasCapability(d, 59); }
bool WiFiDeviceHasCapability66(const WiFiDevice* d) { return WiFiDeviceHasCapability(d, 66); }
bool WiFiDeviceIsRssiGatingCapable(const WiFiDevice* d) { return WiFiDeviceHasCapability(d, 68); }

// ---- Virtual-interface table -------------------------------------------------------------

prim::Object* __WiFiDeviceVirtualInterfaceGet(const WiFiDevice* device, const prim::String* interfaceName) {
    if (!device) {
        systemLog().error("%s: device is NULL", __func__);
        return nullptr;
    }
    if (!interfaceName) {
        systemLog().error("%s: interfaceName is NULL", __func__);
        return nullptr;
    }
    if (!device->interfaces) {
        systemLog().error("%s: device->interfaces is NULL", __func__);
        return nullptr;
    }
    auto value = device->interfaces->get(*interfaceName);
    if (!value) return nullptr;
    // The device's own entry is a marker (see WiFiDeviceCreate).
    if (dynamic_cast<const prim::Null*>(value.get())) return const_cast<WiFiDevice*>(device);
    return value.get();
}

prim::Array* WiFiDeviceCopyVirtualInterfaceList(const WiFiDevice* device) {
    if (!device || !device->interfaces || device->interfaces->empty()) {
        WiFiLoggingPrint(kWiFiLogError, "No virtual interfaces found\n");
        return nullptr;
    }
    auto list = prim::Array::make();
    for (const auto& [name, value] : *device->interfaces) {
        int64_t role = 0;
        if (auto* vif = dynamic_cast<const WiFiVirtualInterface*>(value.get()))
            if (auto* number = WiFiVirtualInterfaceGetRole(vif)) role = number->int64Value();
        list->append(prim::dict({{"VIRT_IF_NAME", name}, {"VIRT_IF_ROLE", prim::num(static_cast<int32_t>(role))}}));
    }
    return list.detach();
}

prim::Array* WiFiDeviceCopyVirtualInterfaces(const WiFiDevice* device) {
    if (!device || !device->interfaces) return nullptr;
    auto list = prim::Array::make();
    for (const auto& [name, value] : *device->interfaces) {
        auto* vif = dynamic_cast<const WiFiVirtualInterface*>(value.get());
        if (!vif) continue;
        auto entry = prim::dict({{"VIRT_IF_NAME", name}});
        if (auto* role = WiFiVirtualInterfaceGetRole(vif)) entry->set("VIRT_IF_ROLE", prim::Ref<prim::Value>::retain(role));
        list->append(entry);
    }
    if (list->empty()) return nullptr;
    return list.detach();
}

int32_t WiFiDeviceCopyOtaSystemInfo(WiFiDevice* device, uint8_t* buffer, size_t size) {
    if (!device || !device->bsdName || !buffer || size < kWiFiDeviceOtaSystemInfoSize)
        return kWiFiDeviceErrorBadArgument;
    std::memset(buffer, 0, kWiFiDeviceOtaSystemInfoSize);
    if (device->session) {
        std::vector<uint8_t> block(kWiFiDeviceOtaSystemInfoSize);
        int32_t err = WiFiDeviceRetryWhileBusy(
            [&] { return Corvex80211Get(device->session, 267, 0, block.data(), block.size()); });
        if (err) return err;
        device->otaSystemInfo = prim::bytes(block);
    }
    // Without a session the last block read is all there is.
    if (!device->otaSystemInfo) return kWiFiDeviceErrorNotPowered;
    const auto& bytes = device->otaSystemInfo->bytes();
    std::memcpy(buffer, bytes.data(), std::min(bytes.size(), kWiFiDeviceOtaSystemInfoSize));
    return 0;
}

// ---- Callback setters --------------------------------------------------------------------

#define WIFI_DEVICE_SETTER(name, slot, type)                                                                          \
    void name(WiFiDevice* device, type callback, void* context) {                                                     \
        if (!device) return;                                                                                          \
        device->callbacks.slot.function = callback;                                                                  \
        device->callbacks.slot.context = context;                                                                    \
    }
WIFI_DEVICE_SETTER(WiFiDeviceSetDecryptionFailureCallback, decryptionFailure, WiFiDeviceSimpleCallback)
WIFI_DEVICE_SETTER(WiFiDeviceSetPowerCallback, power, WiFiDeviceSimpleCallback)
WIFI_DEVICE_SETTER(WiFiDeviceSetPrimaryWaitCallback, primaryWait, WiFiDeviceSimpleCallback)
WIFI_DEVICE_SETTER(WiFiDeviceSetRoutabilityWaitCallback, routabilityWait, WiFiDeviceSimpleCallback)
WIFI_DEVICE_SETTER(WiFiDeviceSetBSSIDChangedCallback, bssidChanged, WiFiDeviceSimpleCallback)
WIFI_DEVICE_SETTER(WiFiDeviceSetRoamedCallback, roamed, WiFiDeviceSimpleCallback)
WIFI_DEVICE_SETTER(WiFiDeviceSetBlacklistNetworkCallback, blacklistNetwork, WiFiDeviceSimpleCallback)
WIFI_DEVICE_SETTER(WiFiDeviceSetResumeScanCallback, resumeScan, WiFiDeviceSimpleCallback)
WIFI_DEVICE_SETTER(WiFiDeviceSetBGScanNetworkDiscoveredCallback, bgScanNetworkDiscovered, WiFiDeviceNetworksCallback)
WIFI_DEVICE_SETTER(WiFiDeviceSetBGScanCachedNetworkCallback, bgScanCachedNetwork, WiFiDeviceEventDataCallback)
WIFI_DEVICE_SETTER(WiFiDeviceSetScanBackoffReportCallback, scanBackoffReport, WiFiDeviceEventDataCallback)
WIFI_DEVICE_SETTER(WiFiDeviceSetScanDoneCallback, scanDone, WiFiDeviceScanDoneCallback)
WIFI_DEVICE_SETTER(WiFiDeviceSetSTAArriveCallback, staArrive, WiFiDeviceStationCallback)
WIFI_DEVICE_SETTER(WiFiDeviceSetSTALeaveCallback, staLeave, WiFiDeviceStationCallback)
WIFI_DEVICE_SETTER(WiFiDeviceSetBGScanStateCallback, bgScanState, WiFiDeviceBGScanStateCallback)
WIFI_DEVICE_SETTER(WiFiDeviceSetLQMCallback, lqm, WiFiDeviceDictionaryCallback)
WIFI_DEVICE_SETTER(WiFiDeviceSetPairlaneEventCallback, pairlaneEvent, WiFiDevicePairlaneEventCallback)
WIFI_DEVICE_SETTER(WiFiDeviceSetLinkEventCallback, linkEvent, WiFiDeviceDictionaryCallback)
WIFI_DEVICE_SETTER(WiFiDeviceSetDriverAvailableCallback, driverAvailable, WiFiDeviceEventDataCallback)
WIFI_DEVICE_SETTER(WiFiDeviceSetIPv4ChangeCallback, ipv4Change, WiFiDeviceIPv4ChangeCallback)
WIFI_DEVICE_SETTER(WiFiDeviceSetPrimaryInterfaceCallback, primaryInterface, WiFiDeviceSimpleCallback)
WIFI_DEVICE_SETTER(WiFiDeviceSetGatewayARPCallback, gatewayARP, WiFiDeviceGatewayARPCallback)
WIFI_DEVICE_SETTER(WiFiDeviceSetVirtualInterfaceChangeCallback, virtualInterfaceChange,
                   WiFiDeviceVirtualInterfaceChangeCallback)
WIFI_DEVICE_SETTER(WiFiDeviceSetLeakyAPCallback, leakyAP, WiFiDeviceContextDataCallback)
WIFI_DEVICE_SETTER(WiFiDeviceSetActiveProbeCallback, activeProbe, WiFiDeviceActiveProbeCallback)
WIFI_DEVICE_SETTER(WiFiDeviceSetMalaiseEventCallback, malaiseEvent, WiFiDeviceMalaiseEventCallback)
WIFI_DEVICE_SETTER(WiFiDeviceSetTxFailCallback, txFail, WiFiDeviceContextDataCallback)
WIFI_DEVICE_SETTER(WiFiDeviceSetRoamStatusCallback, roamStatus, WiFiDeviceSimpleCallback)
WIFI_DEVICE_SETTER(WiFiDeviceSetActionFrameCallback, actionFrame, WiFiDeviceContextDataCallback)
WIFI_DEVICE_SETTER(WiFiDeviceSetAutoJoinMetricsCallback, autoJoinMetrics, WiFiDeviceAutoJoinMetricsCallback)
#undef WIFI_DEVICE_SETTER

void WiFiDeviceSetPairlaneAddressCallback(WiFiDevice* device, const prim::String* /*interfaceName*/,
                                          WiFiDevicePairlaneAddressCallback callback, void* context) {
    if (!device) return;
    device->callbacks.pairlaneAddress.function = callback;
    device->callbacks.pairlaneAddress.context = context;
}

namespace {

WiFiVirtualInterface* namedVirtualInterface(WiFiDevice* device, const prim::String* interfaceName) {
    return dynamic_cast<WiFiVirtualInterface*>(__WiFiDeviceVirtualInterfaceGet(device, interfaceName));
}

} // namespace

void WiFiDeviceSetPairlaneLinkEventCallback(WiFiDevice* device, const prim::String* interfaceName,
                                            WiFiDevicePairlaneLinkEventCallback callback, void* context) {
    if (auto* vif = namedVirtualInterface(device, interfaceName)) vif->linkEventCallback = {callback, context};
}

void WiFiDeviceSetPairlanePeerPresenceCallback(WiFiDevice* device, const prim::String* interfaceName,
                                               WiFiDevicePairlaneLinkEventCallback callback, void* context) {
    if (auto* vif = namedVirtualInterface(device, interfaceName)) vif->peerPresenceCallback = {callback, context};
}

void WiFiDeviceSetPairlaneRealTimeModeCallback(WiFiDevice* device, const prim::String* interfaceName,
                                               WiFiDevicePairlaneRealTimeModeCallback callback, void* context) {
    if (auto* vif = namedVirtualInterface(device, interfaceName)) vif->realTimeModeCallback = {callback, context};
}
