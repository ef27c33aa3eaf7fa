// Stack manager lifecycle: the state machine, start and stop, the two halves
// initCoreStack / terminateCoreStack, the controller configuration hook that
// runs during the stack's initialisation, and the status mapping.
#include "bluetooth/server/core/stack_manager.h"

#include "platform/primlib/values.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <optional>
#include <cstring>
#include <ctime>
#include <mutex>

#include "bluetooth/server/core/app_hooks.h"
#include "bluetooth/server/core/controller_hooks.h"
#include "bluetooth/server/core/daemon_server.h"
#include "bluetooth/server/core/debug_settings.h"
#include "bluetooth/server/core/fault_recovery.h"
#include "bluetooth/server/core/device_hooks.h"
#include "bluetooth/server/core/le_hooks.h"
#include "bluetooth/server/core/local_device.h"
#include "bluetooth/server/core/pairing_hooks.h"
#include "bluetooth/server/core/service_hooks.h"
#include "bluetooth/server/core/platform_capabilities.h"
#include "bluetooth/server/core/stack_lock_guard.h"
#include "bluetooth/server/core/system_settings.h"
#include "bluetooth/server/core/work_queue.h"
#include "bluetooth/stack/bringup/bringup.h"
#include "bluetooth/stack/devmgr/devmgr.h"
#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/profiles/records/records.h"
#include "bluetooth/stack/runtime/runtime.h"
#include "bluetooth/stack/security/security.h"
#include "bluetooth/stack/transport/transport.h"
#include "bluetooth/stack/vsc/vsc.h"
#include "platform/devicetraits/devicetraits.h"
#include "platform/log/log.h"

namespace kelp {

namespace {

const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.StackManager");

// How often the stack wrapper polls its completion flags (ms).
constexpr int32_t kWrapperPollMs = 10;

// ---- Stack calls behind the ops table --------------------------------------------

// The device manager calls back with its own record type; the ops table
// hands the record on untyped, so a function of the right type passes it.
void (*gStaticSettingsCompletion)(ZB_STATUS, const void*) = nullptr;

void staticSettingsWritten(ZB_STATUS status, const ZB_DEVMGR_STATIC_SETTINGS* settings) {
    if (auto completion = gStaticSettingsCompletion) completion(status, settings);
}

ZB_STATUS defaultWriteStaticSettings(void (*completion)(ZB_STATUS, const void*), const uint8_t record[22]) {
    static ZB_DEVMGR_STATIC_SETTINGS settings;
    std::memcpy(&settings, record, sizeof settings);
    gStaticSettingsCompletion = completion;
    return ZB_DEVMGR_WriteStaticSettings(staticSettingsWritten, &settings);
}
uint8_t defaultControllerVersion() {
    const ZB_HCI_CONTROLLER_INFO* info = ZB_HCI_GetControllerInfo();
    return info ? info->lmpVersion : 0;
}

const StackManagerStackOps kDefaultOps = {
    ZB_DEVMGR_GetCachedLocalBdAddr,
    defaultWriteStaticSettings,
    ZB_HCI_WriteLocalName,
    ZB_HCI_WriteEIR,
    ZB_DEVMGR_SetDeviceClass,
    ZB_DEVMGR_WriteDiscoverability,
    ZB_DEVMGR_SetLocalDeviceConnectability,
    defaultControllerVersion,
};
std::atomic<const StackManagerStackOps*> gOps{&kDefaultOps};
std::atomic<bool> gControllerBringUp{true};

// ---- Local name buffer --------------------------------------------------------------

char gLocalName[kLocalNameBufferSize] = "Tessel";

// ---- Configuration hook ------------------------------------------------------------------

// The continuation of the stack's initialisation, saved while the hook's
// chain of controller writes runs on the stack thread.
std::mutex gHookMutex;
void (*gContinuation)(ZB_STATUS) = nullptr;

void endChain(ZB_STATUS status) {
    void (*continuation)(ZB_STATUS) = nullptr;
    {
        std::lock_guard<std::mutex> guard(gHookMutex);
        continuation = gContinuation;
        gContinuation = nullptr;
    }
    if (continuation) continuation(status);
}

bool isHciError(ZB_STATUS status) { return status >= 701 && status <= 769; }

void hookRegisterSecurity() {
    const StackSecurityTables security = CorePairing::stackSecurity();
    if (security.handlers == nullptr || security.database == nullptr) {
        // No pairing layer yet: the stack cannot pair, so it does not start.
        kLog.error("No security manager to register with the stack");
        endChain(kStackNotReady);
        return;
    }
    ZB_STATUS status = ZB_SECMGR_RegisterESE(security.handlers);
    if (status != ZB_OK) {
        kLog.error("ZB_SECMGR_RegisterESE failed with result %{bluetooth:ZB_STATUS}u", status);
        endChain(status);
        return;
    }
    status = ZB_SECMGR_RegisterSecurityDB(security.database);
    if (status != ZB_OK) {
        kLog.error("ZB_SECMGR_RegisterSecurityDB failed with result %{bluetooth:ZB_STATUS}u", status);
        endChain(status);
        return;
    }
    // The pairing manager keeps the keys it is given: the stack may bond.
    ZB_SECMGR_SetBondable(1);
    endChain(ZB_OK);
}

void hookSetClass() {
    uint16_t major = 0;
    uint8_t minor = 0;
    if (ClassOfDeviceForDeviceType(tessel::devicetraits::int32Trait("DeviceType", -1), &major, &minor)) {
        // The device manager takes the major class in its place, bits 8 to 12.
        ZB_STATUS status = CurrentStackManagerStackOps().setClassOfDevice(major, minor);
        if (status != ZB_OK) {
            kLog.error("Failed to set local device class with result %{bluetooth:ZB_STATUS}u", status);
            endChain(status);
            return;
        }
    }
    hookRegisterSecurity();
}

void hookEirWritten(ZB_STATUS status) {
    if (status != ZB_OK) {
        kLog.error("ZB_HCI_WriteEIR callback failed with result %{bluetooth:ZB_STATUS}u", status);
        endChain(status);
        return;
    }
    hookSetClass();
}

void hookNameWritten(ZB_STATUS status) {
    if (status != ZB_OK) {
        kLog.error("Failed to change local name with result %{bluetooth:ZB_STATUS}u", status);
        endChain(status);
        return;
    }
    const StackManagerStackOps& ops = CurrentStackManagerStackOps();
    if (ops.controllerVersion() < 4) {
        hookSetClass();
        return;
    }
    static uint8_t eir[kEirSize];
    StackManager::instance()->buildEIR(eir);
    status = ops.writeEIR(hookEirWritten, 1, eir);
    if (status != ZB_OK) {
        kLog.error("Failed to write local device EIR with result %{bluetooth:ZB_STATUS}u", status);
        endChain(status);
    }
}

void hookStaticSettingsWritten(ZB_STATUS status, const void*) {
    if (isHciError(status)) {
        kLog.error("Ignoring error from ZB_DEVMGR_WriteStaticSettings: %{bluetooth:ZB_STATUS}u", status);
        status = ZB_OK;
    }
    if (status != ZB_OK) {
        kLog.error("ZB_DEVMGR_WriteStaticSettings callback failed with result %{bluetooth:ZB_STATUS}u", status);
        endChain(status);
        return;
    }
    status = CurrentStackManagerStackOps().writeLocalName(hookNameWritten, LocalNameBuffer());
    if (status != ZB_OK) {
        kLog.error("Failed to change local name with result %{bluetooth:ZB_STATUS}u", status);
        endChain(status);
    }
}

// ---- initCoreStack helpers -------------------------------------------------------------------

void ensureStackManager() { StackManager::instance(); }

void hardwareErrorCallback(uint8_t code) {
    // Re-posted to a high-priority global queue before it touches the manager.
    tessel::dispatch::Queue::global(tessel::dispatch::QoS::UserInteractive)
        ->async([code] { StackManager::instance()->handleHardwareError(code); });
}

void hciStallHook(ZB_STATUS status, uint16_t opcode, uint8_t subOpcode) {
    GetRootQueue()->async([=] { StackManager::instance()->handleHciStall(status, opcode, subOpcode); });
}

void traceStartHook() {
    CoreDevices::writeTraceNotes();
    CoreLe::writeTraceNotes();
}

std::string addressText(const std::array<uint8_t, 6>& a) {
    char text[18];
    std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", a[0], a[1], a[2], a[3], a[4], a[5]);
    return text;
}

bool internalBuild() { return DebugSettings::instance()->isInternalBuild(); }

std::optional<uint32_t> chipsetId() {
    if (CoreController* controller = CoreControllers::create()) return controller->chipsetId;
    return std::nullopt;
}

std::mutex gTransmitStateSourceLock;
TransmitStateSource gTransmitStateSource;

TransmitStateSource transmitStateSource() {
    std::lock_guard<std::mutex> guard(gTransmitStateSourceLock);
    return gTransmitStateSource;
}

} // namespace

// ---- Free functions ------------------------------------------------------------------------------

void SetTransmitStateSource(TransmitStateSource source) {
    std::lock_guard<std::mutex> guard(gTransmitStateSourceLock);
    gTransmitStateSource = std::move(source);
}

const char* StackStateName(uint32_t state) {
    switch (state) {
    case STACK_OFF: return "STACK_OFF";
    case STACK_READY: return "STACK_READY";
    case STACK_BUSY: return "STACK_BUSY";
    default: return "Unknown State";
    }
}

int32_t MapStackStatus(ZB_STATUS status, int32_t base) {
    switch (status) {
    case 0: return 0;
    case 112: case 150: case 151: case 437: case 558: case 559: case 704: case 708: case 716: case 734:
    case 832: case 834: case 1217: case 1334: case 1814: case 2043: case 2604: case 3312: case 5014:
        return 307;
    case 122: return 312;
    case 705: case 925: return 158;
    case 706: return 151;
    case 711: return 314;
    case 714: case 724: return 162;
    case 723: return 166;
    case 1339: return 310;
    default: return base + int32_t(status);
    }
}

void SetStackManagerStackOpsForTesting(const StackManagerStackOps* ops) { gOps.store(ops ? ops : &kDefaultOps); }
const StackManagerStackOps& CurrentStackManagerStackOps() { return *gOps.load(); }
void SetStackManagerControllerBringUpForTesting(bool on) { gControllerBringUp.store(on); }

char* LocalNameBuffer() { return gLocalName; }

void SetLocalNameBuffer(const std::string& name) {
    const size_t n = std::min(name.size(), kLocalNameBufferSize - 1);
    std::memcpy(gLocalName, name.data(), n);
    gLocalName[n] = '\0';
}

bool ClassOfDeviceForDeviceType(int32_t deviceType, uint16_t* major, uint8_t* minor) {
    switch (deviceType) {
    case 8: *major = 0x100; *minor = 0x10; return true;
    case 12: *major = 0x200; *minor = 0x0C; return true;
    case 21: *major = 0x400; *minor = 0x1C; return true;
    case 40: *major = 0x400; *minor = 0x48; return true;
    default: return false;
    }
}

double BlacklistExpiry(double enabledTime) {
    time_t t = time_t(enabledTime);
    struct tm parts{};
    localtime_r(&t, &parts);
    parts.tm_hour = 5;
    parts.tm_min = 0;
    parts.tm_sec = 0;
    parts.tm_mday += 1;
    parts.tm_isdst = -1;
    return double(mktime(&parts));
}

// ---- StackManager ------------------------------------------------------------------------------

StackManager* StackManager::instance() {
    static std::once_flag once;
    static StackManager* object = nullptr;
    static std::atomic<bool> registered{false};
    std::call_once(once, [] { object = new StackManager(); });
    // Outside the once-guard: the callbacks ask the debug settings, whose
    // creation registers with this manager again.
    if (!registered.exchange(true)) object->registerDriverCallbacks();
    return object;
}

StackManager::StackManager() {
    blacklistMode_ = DaemonServer::instance()->getBlacklistEnabledTime() != 0;
    localName_.clear();
}

void StackManager::setState(uint32_t state) {
    kLog.notice("Stack: %{public}s -> %{public}s", StackStateName(state_), StackStateName(state));
    state_ = state;
}

uint32_t StackManager::getState() {
    MutexGuard guard(stateMutex_);
    return state_;
}

bool StackManager::isReady() { return getState() == STACK_READY; }

ZB_STATUS StackManager::getLocalAddress(uint8_t out[6]) {
    if (!isReady()) {
        kLog.error("Stack is not ready");
        return kStackNotReady;
    }
    MutexGuard guard(identityMutex_);
    std::memcpy(out, localAddress_.data(), 6);
    return ZB_OK;
}

ZB_STATUS StackManager::getLocalName(std::string* out) {
    if (!isReady()) {
        kLog.error("Stack is not ready");
        return kStackNotReady;
    }
    MutexGuard guard(identityMutex_);
    *out = localName_;
    return ZB_OK;
}

void StackManager::notifyClockAlign(const uint8_t record[kTimeSyncRecordSize]) {
    clockAlignListeners_.notify([record](AudioClockAlignEventListener* l) { l->clockAlignEvent(record); });
}

ZB_STATUS StackManager::configurationHook(void (*completion)(ZB_STATUS), void*) {
    {
        std::lock_guard<std::mutex> guard(gHookMutex);
        gContinuation = completion;
    }
    uint8_t record[22];
    std::memcpy(record, kStackManagerStaticSettings.data(), sizeof record);
    ZB_STATUS status = CurrentStackManagerStackOps().writeStaticSettings(hookStaticSettingsWritten, record);
    if (status != ZB_OK) {
        kLog.error("ZB_DEVMGR_WriteStaticSettings failed with result %{bluetooth:ZB_STATUS}u", status);
        std::lock_guard<std::mutex> guard(gHookMutex);
        gContinuation = nullptr;
    }
    return status;
}

ZB_STATUS StackManager::start() {
    kLog.notice("Starting up StackManager");
    {
        MutexGuard guard(stateMutex_);
        if (state_ == STACK_BUSY) {
            kLog.error("StackManager state currently in flux - not ready to start");
            return kStackNotReady;
        }
        if (state_ == STACK_READY) {
            kLog.notice("StackManager is already running");
            return kStackAlreadyRunning;
        }
        setState(STACK_BUSY);
        reapplyPending_ = false;
    }
    ZB_STATUS status = initCoreStack();
    if (status != ZB_OK) {
        kLog.error("Core Stack initialization failed!");
        MutexGuard guard(stateMutex_);
        setState(STACK_OFF);
        return status;
    }

    if (CoreController* controller = CoreControllers::instance()) controller->buildSupportedTable();
    kLog.notice("Notifying stack listeners that the stack will start");
    stackEventListeners_.notify([](StackEventListener* l) { l->stackWillStart(); });
    bool reapply = false;
    {
        MutexGuard guard(stateMutex_);
        setState(STACK_READY);
        changePending_ = false;
        deviceUnderTestMode_ = false;
        leTestRunning_ = false;
        discoverable_ = false;
        connectable_ = false;
        reapply = reapplyPending_;
    }

    SystemMonitor* monitor = SystemSettings::instance();
    if (reapply) {
        bool enabled = false;
        uint8_t clients = 0, maxClients = 0;
        if (monitor->getTetheringState(enabled, clients, maxClients) == 0) tetheringChanged(enabled, clients, maxClients);
        std::string host;
        if (monitor->getHostname(host) == 0) hostnameChanged(host);
    }

    kLog.notice("Done starting up stack");
    PlatformCapabilities* caps = PlatformCapabilities::instance();
    if (caps->prefersCentralRole()) {
        StackLockGuard lock;
        ZB_DEVMGR_SetPreferMasterRole(1);
    }

    monitor->powerManagementListeners.add(this);
    if (caps->monitorsMicrophone()) {
        monitor->microphoneListeners.add(this);
        bool on = false;
        if (monitor->isMicrophoneOn(on) == 0) microphoneChanged(on);
    }
    if (caps->supportsTelephony()) {
        GetTelephonyQueue()->sync([this] {
            const TransmitStateSource source = transmitStateSource();
            if (!source.join) return;
            // A state the telephony cannot give is not guessed: the next
            // change reports it.
            bool on = false;
            if (source.join([this](bool state) { transmitStateChanged(state); }, &on)) transmitStateChanged(on);
        });
    }

    applyBlacklistAtStart();

    DebugSettings* debug = DebugSettings::instance();
    bool forceHdr = false;
    uint32_t hdrMask = 0;
    debug->getBool("Device", "HDRForcePkt", &forceHdr);
    const bool haveMask = debug->getUInt("Device", "HDRPktTypeMask", &hdrMask);
    CoreController* controller = CoreControllers::instance();
    if (controller) {
        controller->setHdrControl(1, true);
        controller->readProprietaryLocalFeatures(true);
    }
    if (forceHdr) {
        kLog.notice("Forcing HDR packet type");
        StackLockGuard lock;
        ZB_DEVMGR_SetForceHdrPacket(1);
        if (haveMask) ZB_DEVMGR_SetHdrPacketTypeMask(uint16_t(hdrMask));
    }

    kLog.notice("Notifying stack listeners that the stack did start");
    stackEventListeners_.notify([](StackEventListener* l) { l->stackDidStart(); });

    applyLmpRoutingAtStart();

    if (controller && controller->chipsetId == 11) {
        uint32_t counters = 0;
        if (debug->getUInt("CoEx", "EnableDebugCounters", &counters) && counters != 0)
            controller->enableCoexDebugCounters(counters);
    }
    if (controller && controller->isSecondFamily()) {
        int32_t mode = 0;
        if (!debug->getInt("fw", "TraceMode", &mode) || mode < 0 || mode >= 7) mode = internalBuild() ? 6 : 0;
        // Like every command, under the stack lock: the reader thread's
        // Command Complete sets the command credit, and a send racing it
        // would take away the credit the answer just gave back.
        StackLockGuard lock;
        BT_VSC_SetTraceMode(uint32_t(mode), nullptr);
    }

    applyConnectability();

    bool assertOnFlow = false;
    if (debug->getBool("hci", "AssertOnFlowErrors", &assertOnFlow) && assertOnFlow) {
        StackLockGuard lock;
        ZB_HCIFlow_EnableAssertOnFlowProblems();
    }
    if (caps->supportsEpaGpioToggle() && controller) controller->enableEpaGpioToggle(1, true);
    return ZB_OK;
}

void StackManager::setAclSizeForRouting(bool on) {
    StackLockGuard lock;
    ZB_HCI_SetAclPacketSizeLimit(on ? 1 : 0);
}

void StackManager::applyLmpRoutingAtStart() {
    if (!lmpRouting_) return;
    CoreController* controller = CoreControllers::instance();
    if (!controller) return;
    const uint32_t chip = controller->chipsetId;
    if (controller->isSecondFamily()) {
        controller->enableLmpRouting(1);
    } else if (chip < 13) {
        if (controller->enableLmpRouting(1) == BT_VSC_RESULT_OK) setAclSizeForRouting(true);
    } else if (chip <= 1999) {
        controller->sendVendorCommand40(1);
        controller->enableHostWakeReport(true);
    }
}

void StackManager::applyBlacklistAtStart() {
    if (!blacklistMode_) return;
    // The daemon server keeps the time since the reference date; the
    // expiry is worked out on the Unix clock.
    const double stored = DaemonServer::instance()->getBlacklistEnabledTime();
    const double enabled = stored != 0 ? stored + tessel::prim::Date::kReferenceToUnix : 0;
    const double expiry = BlacklistExpiry(enabled);
    const double now = double(time(nullptr));
    if (enabled != 0 && now < expiry) {
        kLog.notice("Re-enabling the blacklist mode");
        armBlacklistExpiry(expiry);
        CoreApps::setBlacklist(true);
    } else {
        kLog.notice("Disabling blacklist on expiration");
        setBlacklistMode(false);
        // Not ready yet is possible only in tests; the mode is off either way.
        blacklistMode_ = false;
    }
}

ZB_STATUS StackManager::initCoreStack() {
    kLog.notice("Starting bluetooth core stack (BUILD %{public}s %{public}s)", __DATE__, __TIME__);
    {
        MutexGuard guard(identityMutex_);
        localAddress_.fill(0);
        localName_.clear();
    }
    SystemMonitor* monitor = SystemSettings::instance();
    PlatformCapabilities* caps = PlatformCapabilities::instance();
    monitor->hostnameListeners.add(this);
    joinedTethering_ = caps->isServiceSupported(kServiceNetSharing);
    if (joinedTethering_) monitor->tetheringListeners.add(this);
    joinedDashlink_ = caps->isServiceSupported(kServiceWirelessDashlink);
    if (joinedDashlink_) monitor->dashlinkListeners.add(this);

    std::string host;
    if (monitor->getHostname(host) == 0) SetLocalNameBuffer(host);

    ZB_Stack_SetStaticSettingsHook(configurationHook, this);

    DebugSettings* debug = DebugSettings::instance();
    bool flag = false;
    if (debug->getBool("Stack", "disableConnUpdateWAR", &flag) && flag) kLog.notice("Disabling Connection Update WAR");
    flag = false;
    if (debug->getBool("Stack", "disableWriteCODWAR", &flag) && flag) kLog.notice("Disabling Write COD WAR");
    bool routing = lmpRouting_;
    if (debug->getBool("HCI", "lmpRouting", &routing)) {
        lmpRouting_ = routing;
        if (!routing) kLog.notice("LMP Routing is disabled");
    }
    bool disableSc = false;
    if (debug->getBool("Stack", "disableClassicSecureConnections", &disableSc) && disableSc)
        kLog.error("Disabling Secure Connections");

    // Made here, outside the stack lock: the configuration hook reads them
    // on the stack's initialisation path.
    LocalDevice::instance();
    CoreServices::make();

    ZB_HCI_SetExpectedEventTimeoutHook(hciStallHook);
    ZB_Stack_SetControllerBringUp(gControllerBringUp.load());

    ZB_STATUS status = ZB_StackWrapper_Init(kWrapperPollMs, ensureStackManager);
    if (status != ZB_OK) {
        kLog.error("Failed to initialize the stack wrapper with result %{bluetooth:ZB_STATUS}u", status);
        return kStackAlreadyRunning;
    }
    {
        StackLockGuard lock;
        ZB_SECMGR_SetSecureConnectionsDisabled(disableSc ? 1 : 0);
        if (internalBuild()) {
            int32_t value = 0;
            if (debug->getInt("FastR1ScanInterval", "interval", &value)) ZB_DEVMGR_SetFastScanInterval(uint16_t(value));
            if (debug->getInt("FastR1ScanType", "scanType", &value)) ZB_DEVMGR_SetFastScanType(uint8_t(value));
            if (debug->getInt("MediumR1ScanInterval", "interval", &value))
                ZB_DEVMGR_SetMediumScanInterval(uint16_t(value));
        }
    }
    ProcessCompletionSlot().reset();

    std::array<uint8_t, 6> address{};
    {
        StackLockGuard lock;
        status = CurrentStackManagerStackOps().getCachedLocalBdAddr(address.data());
    }
    if (status != ZB_OK) {
        kLog.error("Failed to read the local address with result %{bluetooth:ZB_STATUS}u", status);
        terminateCoreStack();
        return kStackAlreadyRunning;
    }
    {
        MutexGuard guard(identityMutex_);
        localAddress_ = address;
        localName_ = LocalNameBuffer();
        kLog.notice("statedump: Local device is \"%{private}s\" (%{private}s)", localName_, addressText(address));
    }

    std::optional<uint32_t> chip = chipsetId();
    {
        StackLockGuard lock;
        int32_t vendorResult = 0;
        if (CoreController* controller = CoreControllers::instance()) {
            vendorResult = controller->registerVendorCallbacks();
            if (controller->isSecondFamily()) controller->registerDeviceErrorCallback();
        }
        ZB_HCIFlow_SetFirstFamilyFlag(chip && *chip <= 1999 ? 1 : 0);
        if (vendorResult != 0) {
            lock.unlock();
            terminateCoreStack();
            return kStackAlreadyRunning;
        }
    }

    deviceIdRecord_ = {};
    deviceIdRecord_.vendorId = DeviceIdVendorId();
    deviceIdRecord_.productId = DeviceIdProductId(HardwareModelNumber());
    deviceIdRecord_.version = DeviceIdVersion();
    deviceIdRecord_.features = kDeviceIdDefaultFeatures;
    deviceIdRecord_.serviceName = "PnP Information";
    if (internalBuild()) {
        bool disable = false;
        if (debug->getBool("FastConnect", "DisableFastConnect", &disable) && disable) {
            deviceIdRecord_.features &= ~kDeviceIdFastConnectBit;
            kLog.notice("initCoreStack: Disabling Fast Connect");
        }
    }

    {
        StackLockGuard lock;
        status = ZB_DEVMGR_RegisterHardwareErrorCallback(hardwareErrorCallback);
    }
    if (status != ZB_OK) {
        kLog.error("Failed to register the hardware error callback with result %{bluetooth:ZB_STATUS}u", status);
        terminateCoreStack();
        return kStackAlreadyRunning;
    }

    {
        StackLockGuard lock;
        ZB_DI_RECORD record{};
        record.vendorId = deviceIdRecord_.vendorId;
        record.productId = deviceIdRecord_.productId;
        record.version = deviceIdRecord_.version;
        record.primaryRecord = deviceIdRecord_.primaryRecord;
        record.vendorIdSource = deviceIdRecord_.vendorIdSource;
        record.secondVendorValue = deviceIdRecord_.secondFlag;
        record.firstVendorValue = deviceIdRecord_.features;
        // The record refers to these texts; deviceIdRecord_ outlives it.
        auto optional = [](const std::string& text) { return text.empty() ? nullptr : text.c_str(); };
        record.serviceDescription = optional(deviceIdRecord_.serviceName);
        record.clientExecutableUrl = optional(deviceIdRecord_.clientExecutableUrl);
        record.documentationUrl = optional(deviceIdRecord_.documentationUrl);
        ZB_DI_HANDLE handle = 0;
        status = ZB_DI_Register(&record, &handle);
        deviceIdHandle_ = handle;
        HciTrace_SetNewFileHook(traceStartHook);
    }
    if (status != ZB_OK) {
        kLog.error("ZB_DI_Register failed with result %{bluetooth:ZB_STATUS}u", status);
        terminateCoreStack();
        return kStackAlreadyRunning;
    }

    bool tethering = false;
    uint8_t clients = 0, maxClients = 0;
    if (monitor->getTetheringState(tethering, clients, maxClients) == 0 && tethering) {
        StackLockGuard lock;
        ZB_DEVMGR_SetPreferMasterRole(clients > 0 ? 1 : 0);
    }
    if (internalBuild()) {
        bool collect = false;
        if (debug->getBool("Stack", "IOTDataCollection", &collect) && collect) {
            StackLockGuard lock;
            ZB_DEVMGR_SetDataCollection(1);
        }
    }
    return ZB_OK;
}

void StackManager::terminateCoreStack() {
    kLog.notice("Terminating core stack");
    {
        MutexGuard guard(identityMutex_);
        localAddress_.fill(0);
        localName_.clear();
    }
    {
        StackLockGuard lock;
        if (deviceIdHandle_ != 0) {
            ZB_STATUS status = ZB_DI_Deregister(deviceIdHandle_);
            if (status != ZB_OK) kLog.error("DI dergistration failed with %{bluetooth:ZB_STATUS}u", status);
            deviceIdHandle_ = 0;
        }
    }
    if (ZB_StackWrapper_IsRunning()) ZB_StackWrapper_Terminate();
    ProcessCompletionSlot().complete(kStackTerminated);

    SystemMonitor* monitor = SystemSettings::instance();
    monitor->hostnameListeners.remove(this);
    if (joinedTethering_) monitor->tetheringListeners.remove(this);
    if (joinedDashlink_) monitor->dashlinkListeners.remove(this);
    joinedTethering_ = joinedDashlink_ = false;
}

ZB_STATUS StackManager::stop() {
    kLog.notice("StackManager shutting down");
    {
        MutexGuard guard(stateMutex_);
        if (state_ == STACK_OFF) {
            kLog.notice("StackManager is already stopped");
            return ZB_OK;
        }
        if (state_ == STACK_BUSY) {
            kLog.error("StackManager state currently in flux - not ready to stop");
            return kStackNotReady;
        }
        setState(STACK_BUSY);
    }

    CoreController* controller = CoreControllers::instance();
    if (lmpRouting_ && controller && controller->chipsetId <= 1999) {
        kLog.notice("StackManager preparing for chip power down");
        if (controller->chipsetId <= 12 && controller->enableLmpRouting(0) == BT_VSC_RESULT_OK)
            setAclSizeForRouting(false);
    }

    kLog.notice("Starting event un-registerations");
    PlatformCapabilities* caps = PlatformCapabilities::instance();
    SystemMonitor* monitor = SystemSettings::instance();
    if (caps->supportsTelephony())
        GetTelephonyQueue()->sync([] {
            const TransmitStateSource source = transmitStateSource();
            if (source.leave) source.leave();
        });
    if (caps->monitorsMicrophone()) monitor->microphoneListeners.remove(this);
    monitor->powerManagementListeners.remove(this);

    kLog.notice("Configuring stack to stop");
    {
        StackLockGuard lock;
        ZB_DEVMGR_PrepareStop();
    }
    stackEventListeners_.notify([](StackEventListener* l) { l->stackWillStop(); });
    terminateCoreStack();
    {
        StackLockGuard lock;
        ZB_DEVMGR_SetTestMode(0);
    }

    {
        MutexGuard guard(stateMutex_);
        setState(STACK_OFF);
        changePending_ = false;
        deviceUnderTestMode_ = false;
        leTestRunning_ = false;
        discoverable_ = false;
        connectable_ = false;
        blacklistMode_ = false;
    }
    CoreApps::setBlacklist(false);
    DaemonServer::instance()->setBlacklistEnabledTime(0);

    stackEventListeners_.notify([](StackEventListener* l) { l->stackDidStop(); });
    return ZB_OK;
}

void StackManager::applyDeviceLinkSettings(const std::array<uint8_t, 6>& address) {
    Device* device = CoreDevices::device(address);
    if (!device) return;
    const std::string text = addressText(address);
    auto check = [](ZB_STATUS status, const char* what) {
        if (status != 0) kLog.error("%{public}s failed with result %{bluetooth:ZB_STATUS}u", what, status);
    };
    const DeviceLinkQuirks quirks = CorePairing::linkQuirks(device);
    if (quirks.noRoleSwitch || CoreDevices::name(device) == "INTEGRATED HANDSFREE") {
        kLog.notice("Invoking roleswitch disable for %{private,bluetooth:BD_ADDR}.6P", text);
        check(ZB_DEVMGR_DisableRoleSwitch(address.data(), 1), "ZB_DEVMGR_DisableRoleSwitch");
    }
    if (quirks.longSupervision) {
        kLog.notice("Setting extended LSTO for %{private,bluetooth:BD_ADDR}.6P to 10000ms", text);
        check(ZB_DEVMGR_SetLinkSupervisionTimeout(address.data(), 10000), "ZB_DEVMGR_SetLinkSupervisionTimeout");
    }
    if (CoreServices::supportsService(device, kServiceMaskWQlink | kServiceMaskWQlinkSink))
        check(ZB_DEVMGR_SetAcceptRoleSwitchOnSingleConnection(address.data(), 1),
              "ZB_DEVMGR_SetAcceptRoleSwitchOnSingleConnection");
    uint32_t classOfDevice = 0;
    const uint32_t major = CoreDevices::cachedClassOfDevice(device, &classOfDevice) ? classOfDevice & 0x1F00 : 0;
    if (CoreDevices::hasCorvexDeviceId(device) && (major == 0x200 || major == 0x100))
        check(ZB_DEVMGR_SetDisableRoleSwitchOnSingleConnection(address.data(), 1),
              "ZB_DEVMGR_SetDisableRoleSwitchOnSingleConnection");
}

} // namespace kelp
