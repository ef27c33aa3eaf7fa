/*
 * Sits between one Wi-Fi device and the daemon: it owns the auto-join, hosting and link-quality
 * state for that device and turns device events into the manager's registered callbacks. Creation
 * wires the device's callback slots to the manager, opening reads the device's state, and
 * scheduling then adds timers, the dynamic-store session and call-state delivery to one run loop,
 * so the order is create, open, schedule. Setters mostly store a value and pass it to the driver
 * or the link-quality manager. Power, wake and Wi-Fi Direct changes also stop or restart
 * auto-join. Late asynchronous work reaches the manager through a shared handle that its
 * destructor empties.
 */
#include "wifi/daemon/context/wifi_call_services.h"
#include "wifi/daemon/context/wifi_location_manager.h"
#include "wifi/daemon/devicemanager/autojoin/wifi_autojoin.h"
#include "wifi/daemon/devicemanager/wifi_device_manager.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>

#include "platform/deviceports/power.h"
#include "platform/devicetraits/devicetraits.h"
#include "platform/nowplaying/nowplaying.h"
#include "wifi/daemon/devicemanager/wifi_device_manager_services.h"
#include "wifi/daemon/softerror/wifi_soft_error_manager.h"
#include "wifi/daemon/wifi_command_queue.h"
#include "wifi/daemon/wifi_device_association.h"
#include "wifi/daemon/wifi_device_hosted.h"
#include "wifi/daemon/wifi_device_ip.h"
#include "wifi/daemon/wifi_device_power.h"
#include "wifi/daemon/wifi_device_scan.h"
#include "wifi/daemon/wifi_device_settings.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_manager_hooks.h"
#include "wifi/daemon/wifi_network.h"
#include "wifi/daemon/wifi_notification.h"

using namespace tessel;

// Drops the pointer from the pending list without freeing the request, so whoever calls this still
// has to delete it. A request that is not in the list leaves the list as it was.
void __WiFiDeviceManagerForgetAssociation(WiFiDeviceManager* dm, WiFiDeviceManagerAssociationRequest* ac) {
    auto& list = dm->pendingAssociations;
    list.erase(std::remove(list.begin(), list.end(), ac), list.end());
}

// Bodies here keep what the manager hands over and answer the documented
// "nothing" where the auto-join machine would act; the machine replaces
// them without changing these entry points.

prim::TypeID WiFiDeviceManager::staticTypeID() {
    // A function-local static is initialised once, on first use and thread-safely, so the type is
    // registered a single time however often the ID is asked for.
    static const prim::TypeID id = prim::registerType("WiFiDeviceManager");
    return id;
}

// Also runs on a half-built manager when WiFiDeviceManagerCreate gives up early and drops its
// reference. That is why members such as handle, callService, noiManager and the timers are tested
// for null before use.
WiFiDeviceManager::~WiFiDeviceManager() {
    if (runLoop) {
        auto mode = prim::str(runLoopMode);
        WiFiDeviceManagerUnscheduleFromRunLoop(this, runLoop, mode.get());
    }
    // Answers still on their way from other queues find no manager.
    if (handle) handle->deviceManager = nullptr;
    // The manager's address is the key under which WiFiDeviceManagerScheduleWithRunLoop registered
    // the call-state callback, so the same pointer has to be given here to remove it.
    if (callService) callService->unregisterStateChangeCallbackContext(this);
    // The transition timer must not fire into a manager that is gone.
    if (noiManager && noiManager->timerDeviceManager() == this) noiManager->disarmHomeNetworkTransitionTimer();
    if (nowPlayingObserver) nowplaying::removeObserver(nowPlayingObserver);
    // The timer callbacks capture a bare manager pointer, so a timer left valid would fire into
    // freed memory. Closing or unscheduling only takes timers off the run loop; this is where they
    // end for good.
    for (auto* timer : {&autoJoinRetryTimer, &autoJoinDeferralTimer, &thqTimer, &fastLinkSetupPhaseTimer})
        if (*timer) (*timer)->invalidate();
    // Requests still queued keep pointing at their context: the device must
    // not call back into a manager that is gone, so those commands are
    // withdrawn first where they have not started.
    for (auto* ac : pendingAssociations) {
        auto* queue = device ? device->commandQueue.get() : nullptr;
        // The queue length tells whether the cancel took effect. With 3 commands queued before and
        // 2 after, the command was withdrawn and the request is deleted here. With 3 still there
        // it is already executing, so the request lives on with its manager pointer cleared, and
        // its completion frees it.
        const long before = WiFiCommandQueueGetCount(queue);
        if (device) WiFiDeviceCancelQueuedCommand(device.get(), ac->commandId);
        if (queue && WiFiCommandQueueGetCount(queue) < before)
            delete ac; // withdrawn: nothing will complete it
        else
            ac->deviceManager = nullptr; // executing: its completion frees it
    }
    // Comes before the sharing client and the power assertion are let go, while the device
    // reference is still held.
    __WiFiDeviceManagerWithdrawTHQScan(this);
    // A sharing client still held goes with its manager.
    if (thqSession) (void)_THQDetach(thqSession);
    thqSession = nullptr;
    // So is the hosting's hold on idle sleep: nothing else would let it go.
    if (thqPowerAssertion) (void)deviceports::releaseAssertion(thqPowerAssertion);
    thqPowerAssertion = 0;
    // The device may outlive its manager: no slot may keep pointing here.
    if (device && device->callbacks.power.context == this) {
        // The power slot stands for the whole set, since registerDeviceCallbacks fills the slots
        // together with one context. If another manager has registered on the device since, the
        // context differs and its callbacks stay untouched. The two vif slots lie outside the
        // callbacks struct, so resetting the struct does not reach them and they are cleared one
        // by one.
        device->callbacks = WiFiDeviceCallbacks{};
        device->vif.hostApState.clear();
        device->vif.rangingResult.clear();
    }
}

prim::TypeID WiFiDeviceManagerGetTypeID() { return WiFiDeviceManager::staticTypeID(); }

namespace {

// ---- Device callbacks (context: the device manager) -------------------------------
// Events the manager hears of go on to its registered callbacks; the
// auto-join machine adds its own reactions later.

template <WiFiDeviceManagerCallbackKind K, class... A>
void notifyManager(WiFiDeviceManager* dm, A... args) {
    // The argument types are deduced from what the caller passes and go on unchanged. Callers
    // therefore cast where the type matters: a bare nullptr would travel as std::nullptr_t and not
    // as a WiFiNetwork pointer.
    __WiFiDeviceManagerNotify<K>(dm, args...);
}

// The context must be exactly the WiFiDeviceManager pointer given at registration, because a cast
// from void* is not checked and does not adjust for base classes.
WiFiDeviceManager* asManager(void* context) { return static_cast<WiFiDeviceManager*>(context); }





void scanDoneCallback(WiFiDevice*, prim::String*, prim::Dictionary* report, prim::Dictionary* trimmed, void*,
                      void* context) {
    // The interface name is dropped and the status goes on as a fixed 0, so listeners learn of a
    // cache update but not of a scan error through this path. Scan failures are noted separately
    // by noteScanFailure.
    notifyManager<WiFiDeviceManagerCallbackKind::ScanCacheUpdate>(asManager(context), report, trimmed, int32_t{0});
}




void resumeScanCallback(WiFiDevice*, prim::String*, void* context) {
    notifyManager<WiFiDeviceManagerCallbackKind::ResumeScan>(asManager(context));
}

void bgScanStateCallback(WiFiDevice*, prim::String*, bool suspended, void* context) {
    notifyManager<WiFiDeviceManagerCallbackKind::BackgroundScanState>(asManager(context), suspended);
}



void pairlaneEventCallback(WiFiDevice*, prim::String* name, prim::Value* data, int32_t status, void* context) {
    notifyManager<WiFiDeviceManagerCallbackKind::PeerLinkEvent>(asManager(context), static_cast<prim::Value*>(name),
                                                                data, status);
}


void cachedNetworkCallback(WiFiDevice*, prim::String*, prim::Value* data, void* context) {
    notifyManager<WiFiDeviceManagerCallbackKind::CachedNetworkAvailable>(asManager(context), data);
}





void rangingResultCallback(WiFiDevice*, prim::String*, prim::Array* results, void* context) {
    notifyManager<WiFiDeviceManagerCallbackKind::RangingReport>(asManager(context), static_cast<prim::Value*>(results));
}

// The slots hold the manager as a plain, unretained context. A slot added here must also be
// emptied by the destructor: those in the callbacks struct are covered by its reset, while a slot
// kept elsewhere, like the two in vif, needs its own clear there.
void registerDeviceCallbacks(WiFiDevice* d, WiFiDeviceManager* dm) {
    WiFiDeviceSetPowerCallback(d, __WiFiDeviceManagerPowerChangedCallback, dm);
    WiFiDeviceSetLinkEventCallback(d, __WiFiDeviceManagerLinkEventCallback, dm);
    WiFiDeviceSetVirtualInterfaceChangeCallback(d, __WiFiDeviceManagerVirtualInterfaceStateCallback, dm);
    d->vif.hostApState = {__WiFiDeviceManagerHostApStateChangedEventCallback, dm};
    WiFiDeviceSetScanDoneCallback(d, scanDoneCallback, dm);
    WiFiDeviceSetRoamedCallback(d, __WiFiDeviceManagerRoamEventCallback, dm);
    WiFiDeviceSetDecryptionFailureCallback(d, __WiFiDeviceManagerDecryptionEventCallback, dm);
    WiFiDeviceSetPrimaryWaitCallback(d, __WiFiDeviceManagerPrimaryCheckCallback, dm);
    // Shares its handler with the primary wait above, so both kinds of wait end in the same check.
    WiFiDeviceSetRoutabilityWaitCallback(d, __WiFiDeviceManagerPrimaryCheckCallback, dm);
    WiFiDeviceSetBGScanNetworkDiscoveredCallback(d, __WiFiDeviceManagerBackgroundScanNetworkCallback, dm);
    WiFiDeviceSetBlacklistNetworkCallback(d, __WiFiDeviceManagerBlackListNetworkCallback, dm);
    WiFiDeviceSetSTAArriveCallback(d, __WiFiDeviceManagerSTAArriveCallback, dm);
    WiFiDeviceSetSTALeaveCallback(d, __WiFiDeviceManagerSTALeaveCallback, dm);
    WiFiDeviceSetResumeScanCallback(d, resumeScanCallback, dm);
    WiFiDeviceSetBGScanStateCallback(d, bgScanStateCallback, dm);
    WiFiDeviceSetLQMCallback(d, __WiFiDeviceManagerLQMEventCallback, dm);
    WiFiDeviceSetPairlaneEventCallback(d, pairlaneEventCallback, dm);
    WiFiDeviceSetDriverAvailableCallback(d, __WiFiDeviceManagerAvailableCallback, dm);
    WiFiDeviceSetBGScanCachedNetworkCallback(d, cachedNetworkCallback, dm);
    WiFiDeviceSetScanBackoffReportCallback(d, __WiFiDeviceManagerScanBackoffCallback, dm);
    WiFiDeviceSetIPv4ChangeCallback(d, __WiFiDeviceManagerRouterIpv4Callback, dm);
    WiFiDeviceSetPrimaryInterfaceCallback(d, __WiFiDeviceManagerPrimaryInterfaceCallback, dm);
    WiFiDeviceSetGatewayARPCallback(d, __WiFiDeviceManagerGatewayARPStateCallback, dm);
    WiFiDeviceSetLeakyAPCallback(d, __WiFiDeviceManagerLeakyAPEventCallback, dm);
    WiFiDeviceSetActiveProbeCallback(d, __WiFiDeviceManagerActiveProbeQueryCallback, dm);
    d->vif.rangingResult = {rangingResultCallback, dm};
    WiFiDeviceSetMalaiseEventCallback(d, __WiFiDeviceManagerMalaiseEventCallback, dm);
    WiFiDeviceSetTxFailCallback(d, __WiFiDeviceManagerTxFailEventCallback, dm);
    WiFiDeviceSetRoamStatusCallback(d, __WiFiDeviceManagerRoamStatusEventCallback, dm);
    WiFiDeviceSetActionFrameCallback(d, __WiFiDeviceManagerActionFrameEventCallback, dm);
    WiFiDeviceSetAutoJoinMetricsCallback(d, __WiFiDeviceManagerQueryAJMetricsCallback, dm);
}

// What the parts below the device manager hand up to it, installed before
// the first device manager exists.
std::function<void()> softErrorMitigation(WiFiDeviceManager* dm, int32_t type) {
    // The returned function holds a strong reference, so the manager stays alive until the
    // mitigation has run or been discarded, even if it is run much later from elsewhere. Types
    // other than the two tested do nothing.
    auto keep = prim::Ref<WiFiDeviceManager>::retain(dm);
    return [keep, type] {
        if (type == kWiFiSoftErrorNoNetworksFound)
            WiFiDeviceManagerResetChip(keep.get());
        else if (type == kWiFiSoftErrorTxDataStall)
            WiFiDeviceManagerSetRoam(keep.get());
    };
}

// Converts to the base class here, where the full class is visible; the soft-error code then only
// needs to handle a prim::Object.
prim::Object* softErrorSubject(WiFiDeviceManager* dm) { return dm; }

// This and the other hook tables have static storage, so the addresses handed out by installHooks
// stay valid for as long as the program runs.
const WiFiSoftErrorDeviceManagerOps kSoftErrorOps{&softErrorSubject, &WiFiDeviceManagerGetCurrentRssi,
                                                  &WiFiDeviceManagerIsBluetoothHandsfreeConnected, &softErrorMitigation};

WiFiMetricsSessionSSIDs* metricsSessionSSIDs(WiFiDeviceManager* dm) { return &dm->sessionSSIDs; }

void forEachMetricsContext(WiFiManager* manager,
                           const std::function<void(size_t index, WiFiDeviceManagerMetricsContext* ctx)>& each) {
    // Works on a copied list, whose references keep the managers alive while the function runs.
    // The index passed on is the position in that copy, not a lasting identity of a manager.
    const auto deviceManagers = WiFiManagerCalls().copyDeviceManagers(manager);
    for (size_t i = 0; i < deviceManagers.size(); ++i)
        each(i, WiFiDeviceManagerGetMetricsContext(static_cast<WiFiDeviceManager*>(deviceManagers[i].get())));
}

const WiFiMetricsDeviceManagerOps kMetricsOps{&WiFiDeviceManagerGetMetricsContext, &metricsSessionSSIDs,
                                              &forEachMetricsContext, &WiFiDeviceManagerCopyCurrentNetwork};

void noteScanFailure(void* deviceManager, int32_t rc) {
    // The code is narrowed to 16 unsigned bits, so a negative result appears wrapped in the
    // metrics: -1 is stored as 65535. A null manager has no metrics context and the failure is
    // then not recorded.
    if (auto* metrics = WiFiDeviceManagerGetMetricsContext(static_cast<WiFiDeviceManager*>(deviceManager)))
        metrics->lastScanError = static_cast<uint16_t>(rc);
}

// A prompt holds its device manager and reads its device (wifi_notification.h).
prim::Object* promptHoldObject(WiFiDeviceManager* dm) { return dm; }
WiFiDevice* promptDevice(WiFiDeviceManager* dm) { return WiFiDeviceManagerGetDevice(dm); }
const WiFiNotificationDeviceManagerOps kNotificationOps{&promptHoldObject, &promptDevice};

// Runs on each WiFiDeviceManagerCreate call. Repeating it is harmless, since it sets the same
// pointers again.
void installHooks() {
    WiFiMetricsManagerSetDeviceManagerOps(&kMetricsOps);
    WiFiSetScanFailureObserver(&noteScanFailure);
    WiFiNotificationSetDeviceManagerOps(kNotificationOps);
    WiFiNOIManagerSetHomeNetworkTransitionHook(&WiFiDeviceManagerAttemptHomeNetworkTransition);
    WiFiSoftErrorManagerSetDeviceManagerOps(&kSoftErrorOps);
}

// From the program's start too, as the other parts' hooks are: a refused
// scan is noted whether or not a device manager was made through
// WiFiDeviceManagerCreate first.
[[maybe_unused]] const bool kScanFailureObserverInstalled = (WiFiSetScanFailureObserver(&noteScanFailure), true);
// The comma expression exists for its side effect during static initialisation; the bool merely
// gives it a variable to initialise. It has to stay below kNotificationOps, because objects in one
// source file are initialised in the order in which they are defined.
[[maybe_unused]] const bool kNotificationOpsInstalled = (WiFiNotificationSetDeviceManagerOps(kNotificationOps), true);

} // namespace

// Returns a new manager whose reference belongs to the caller, or null. On a failed step the local
// reference is dropped, which runs the destructor and undoes what was set up so far, including
// callbacks already registered on the device.
WiFiDeviceManager* WiFiDeviceManagerCreate(const void* allocator, WiFiDevice* device) {
    // Precedes the null check, so the hooks are in place even after a call without a device.
    installHooks();
    if (!device) return nullptr;
    auto dm = prim::make<WiFiDeviceManager>();
    dm->device = prim::Ref<WiFiDevice>::retain(device);
    dm->networkStore = sharedWiFiNetworkStoreController();
    dm->locationManager = sharedWiFiLocationManager();
    if (!dm->locationManager) {
        WiFiLoggingPrint(kWiFiLogError, "%s: failed to create wifi location manager\n", "WiFiDeviceManagerCreate");
        return nullptr;
    }
    dm->askToJoinManager = prim::Ref<WiFiATJMgr>::adopt(WiFiATJMgrCreate(allocator));
    dm->lqaManager = prim::Ref<WiFiLQAMgr>::adopt(WiFiLQAMgrCreate(allocator, device));
    if (!dm->askToJoinManager || !dm->lqaManager) return nullptr;
    // The link-quality manager receives a bare pointer to this manager as its context, not a
    // reference, so the two do not keep each other alive.
    WiFiLQAMgrRegisterTriggerDisconnectCallback(dm->lqaManager.get(), __WiFiLQAMgrTrigDiscEventCallback, dm.get());
    WiFiLQAMgrRegisterGetAPEnvironmentCallback(dm->lqaManager.get(), __WiFiDeviceManagerGetAPEnvironmentCallback,
                                               dm.get());
    // The timer lambdas capture this bare pointer. A retained one would form a cycle, with the
    // manager owning the timer and the timer owning the manager, and the destructor that
    // invalidates the timers would never run.
    WiFiDeviceManager* self = dm.get();
    dm->autoJoinRetryTimer = WiFiDeviceCreateParkedTimer([self] { __WiFiDeviceManagerAutoJoinRetryTimerCallback(self); });
    dm->autoJoinDeferralTimer =
        WiFiDeviceCreateParkedTimer([self] { __WiFiDeviceManagerAutoJoinDeferralTimerCallback(self); });
    // Gives each list its own empty array, so an append to one never shows up in another. A list
    // field added to the class belongs here too, or it starts out as null.
    for (auto* list : {&dm->problematicNetworks, &dm->potentiallyProblematicNetworks, &dm->potentialBgScanBlacklist,
                       &dm->userCanceledNetworks, &dm->directedNetworks, &dm->broadcastNetworks,
                       &dm->suitableDirectedNetworks, &dm->suitableBroadcastNetworks, &dm->autoJoinCandidates,
                       &dm->hs20QueryIds, &dm->hs20EnabledAccounts, &dm->hs20DisabledAccounts,
                       &dm->backgroundScanNetworks, &dm->bgScanBlacklist, &dm->bgScanExtraNetworks,
                       &dm->disabledNetworks, &dm->startedNetworks, &dm->askToJoinScanResults, &dm->roamEvents,
                       &dm->bgScanTrgDiscNetworks, &dm->bgScanHotspotNetworks, &dm->scanThrottleAttempts})
        *list = prim::Array::make();
    // Channels 1, 6 and 11 are the usual set in the 2.4 GHz band that do not overlap one another.
    dm->thqDefaultChannels = prim::array({1, 6, 11});
    dm->callService = WiFiCallService::sharedInstance();
    // The device keeps the manager only as a context (not retained); the
    // finaliser empties the slots again.
    registerDeviceCallbacks(device, dm.get());
    __WiFiDeviceManagerReadTHQKey(dm.get());
    dm->thqTimer = WiFiDeviceCreateParkedTimer([self] { __WiFiDeviceManagerTHQTimerCallback(self); });
    dm->fastLinkSetupPhaseTimer =
        WiFiDeviceCreateParkedTimer([self] { __WiFiDeviceManagerFastLinkSetupPhaseTimerCallback(self); });
    if (auto uuid = prim::UUID::random()) dm->uuidString = prim::str(uuid->string());
    dm->enable5GhzAutoJoinScan = 1;
    dm->serialQueue = dispatch::Queue::create("com.corvex.wifiDeviceMgr.serialQ");
    if (!dm->serialQueue) {
        WiFiLoggingPrint(kWiFiLogError, "%s: null wifiDeviceManagerSerialDispatchQ\n", "WiFiDeviceManagerCreate");
        return nullptr;
    }
    dm->missingPasswordNetworks = prim::Dictionary::make();
    dm->noiManager = WiFiNOIManager::sharedWiFiNOIManager();
    if (!dm->noiManager) return nullptr;
    // A device without this trait reads as 0, which leaves the preference off. Ranking by networks
    // of interest is switched by the same result on the next line.
    dm->preferAutoJoinHomeNetwork = devicetraits::int32Trait("DeviceClassNumber", 0) == 7;
    dm->aj.rankByNetworksOfInterest = dm->preferAutoJoinHomeNetwork;
    dm->handle = std::make_shared<WiFiDeviceManagerHandle>();
    // The handle is shared, so code that captured it can outlive the manager: it tests this
    // pointer, which the destructor sets to null, before each use. Scheduling dereferences the
    // handle unchecked and relies on it being made here.
    dm->handle->deviceManager = dm.get();
    return dm.detach();
}

// Registers the Pairlane callbacks only if the device is capable and already has an interface
// name; otherwise it logs the reason and leaves the state alone. The availability callback takes
// no interface name, while the other three are tied to the one found here.
void __WiFiDeviceManagerInitializePairlaneState(WiFiDeviceManager* dm) {
    auto* device = dm->device.get();
    if (!WiFiDeviceIsPairlaneCapable(device)) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: Pairlane is not supported on the device.\n", __func__);
        return;
    }
    auto* name = WiFiDeviceGetPairlaneInterfaceName(device);
    if (!name) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null pairlaneIfname.\n", __func__);
        return;
    }
    dm->hostingPairlaneSession = 0;
    WiFiDeviceSetPairlaneAddressCallback(device, nullptr, WiFiDeviceManagerPairlaneAvailableCallback, dm);
    WiFiDeviceSetPairlaneLinkEventCallback(device, name, WiFiDeviceManagerPairlaneLinkEventCallback, dm);
    WiFiDeviceSetPairlanePeerPresenceCallback(device, name, WiFiDeviceManagerPairlanePeerPresenceCallback, dm);
    WiFiDeviceSetPairlaneRealTimeModeCallback(device, name, __WiFiDeviceManagerPairlaneRealTimeModeEventCallback, dm);
}

WiFiDevice* WiFiDeviceManagerGetDevice(const WiFiDeviceManager* dm) { return dm ? dm->device.get() : nullptr; }

prim::String* WiFiDeviceManagerGetInterfaceName(const WiFiDeviceManager* dm) {
    return dm ? WiFiDeviceGetBSDName(dm->device.get()) : nullptr;
}

// Returns 0 for a null manager or a failed open, 1 if it was already open, and otherwise the
// device's own nonzero result. A second call on an open manager therefore repeats none of the
// setup below.
int WiFiDeviceManagerOpen(WiFiDeviceManager* dm, int32_t /*openMode*/) {
    if (!dm) return 0;
    if (dm->opened) return 1;
    auto* device = dm->device.get();
    int result = WiFiDeviceOpen(device);
    if (!result) return 0;
    dm->opened = true;
    auto* name = WiFiDeviceManagerGetInterfaceName(dm);
    // Takes the radio's real state as the starting point. WiFiDeviceManagerSetPower compares
    // against this value and skips requests that would change nothing.
    dm->power = WiFiDeviceGetPower(device, name);
    dm->signalStrengthThreshold = WiFiDeviceGetSignalStrengthThreshold(device);
    // The configuration interface goes by the device's BSD name.
    dm->networkInterface = prim::Ref<prim::String>::retain(WiFiDeviceGetBSDName(device));
    dm->hasCapability66 = WiFiDeviceHasCapability66(device);
    dm->thermalIndex = 100;
    dm->lqaCapable = WiFiDeviceIsLQACapable(device, &dm->lqaVersion);
    bool aggressive = false;
    const bool triggerDisconnect = WiFiDeviceSupportsTriggerDisconnect(device, &aggressive);
    // Link quality monitoring follows what the device reports: without support for triggered
    // disconnects it is told to stay off, and aggressive keeps its false default unless the device
    // sets it.
    WiFiLQAMgrSetLQAEnable(dm->lqaManager.get(), triggerDisconnect, aggressive);
    // A supplicant does not survive a restart of the daemon: leave the
    // enterprise network so that a fresh join authenticates again.
    auto current = prim::Ref<WiFiNetwork>::adopt(WiFiDeviceCopyCurrentNetwork(device, name));
    if (current && WiFiNetworkIsEAP(current.get())) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: Disconnecting from EAP Network %@ on restart\n", "WiFiDeviceManagerOpen",
                         WiFiNetworkGetSSID(current.get()));
        // A manager cannot be scheduled before it is open, so there is usually no run loop at this
        // point and the DidAssociate callback runs directly inside this call.
        WiFiDeviceManagerDisassociate(dm, device, 16);
    }
    WiFiDeviceSetProperty(device, name, "IO80211InterfacePairlaneMacAddressInUse", prim::boolean(false));
    return result;
}

void WiFiDeviceManagerClose(WiFiDeviceManager* dm, int32_t /*closeMode*/) {
    if (!dm) return;
    // Must happen while opened is still true: unscheduling returns at once on a closed manager,
    // which would leave the timers and the session on the run loop.
    if (dm->runLoop) {
        auto mode = prim::str(dm->runLoopMode);
        WiFiDeviceManagerUnscheduleFromRunLoop(dm, dm->runLoop, mode.get());
    }
    dm->policies = nullptr;
    dm->networkInterface = nullptr;
    WiFiDeviceClose(dm->device.get());
    dm->opened = false;
}

void WiFiDeviceManagerScheduleWithRunLoop(WiFiDeviceManager* dm, runloop::RunLoop* runLoop,
                                          const prim::String* mode) {
    // On one run loop at most, and only while open.
    if (!dm || !runLoop || !mode || !dm->opened || dm->runLoop) return;
    // Recorded in both the manager and the handle. The manager's copy serves later calls such as
    // Disassociate and Unschedule, while the handle's copy is there for code that may run after
    // the manager is gone.
    dm->runLoop = runLoop;
    dm->runLoopMode = mode->value();
    dm->handle->runLoop = runLoop;
    dm->handle->mode = mode->value();
    auto* device = dm->device.get();
    WiFiDeviceScheduleWithRunLoop(device, runLoop, mode);
    runLoop->addTimer(dm->autoJoinRetryTimer, dm->runLoopMode);
    runLoop->addTimer(dm->autoJoinDeferralTimer, dm->runLoopMode);
    // Interfaces that can host keep a dynamic-store session: the sharing
    // state, the interface rank and the network type go through it.
    if (!dm->dynamicStore && (WiFiDeviceIsHostAPCapable(device) || WiFiDeviceHasCapability(device, 58))) {
        // The lambdas capture the handle and not the manager. The manager owns the session, so a
        // strong reference back would be a cycle and a bare pointer could dangle. The session is
        // built only once: unscheduling keeps it, and the null test above lets a later schedule
        // use it again.
        auto handle = dm->handle;
        dm->dynamicStore = netstate::Session::create(
            "WiFiDeviceManager", [handle](netstate::Session&, const std::vector<std::string>&) {
                if (handle->deviceManager) __WiFiDeviceManagerDynamicStoreCallback(handle->deviceManager);
            });
        __WiFiDeviceManagerWatchTHQKey(dm);
        dm->dynamicStore->setDisconnectCallback([handle](netstate::Session&) {
            if (!handle->deviceManager) {
                WiFiLoggingPrint(kWiFiLogError, "Cannot reconnect to the dynamic store - info is NULL\n");
                return;
            }
            // After the connection to the store is lost, the key has to be watched again, or
            // changes to it would no longer arrive.
            __WiFiDeviceManagerWatchTHQKey(handle->deviceManager);
        });
    }
    if (dm->dynamicStore) dm->dynamicStore->scheduleWithRunLoop(*runLoop, dm->runLoopMode);
    runLoop->addTimer(dm->thqTimer, dm->runLoopMode);
    runLoop->addTimer(dm->fastLinkSetupPhaseTimer, dm->runLoopMode);
    WiFiLQAMgrScheduleWithRunLoop(dm->lqaManager.get(), runLoop, mode);
    WiFiDeviceManagerAttachToVoltra(dm);
    __WiFiDeviceManagerInitializePairlaneState(dm);
    __WiFiDeviceManagerNowPlayingStateDidChange(dm, nullptr);
    auto* name = WiFiDeviceManagerGetInterfaceName(dm);
    // The device may already be on a network when scheduling happens, for instance after a daemon
    // restart. The link state is taken over here so that it does not depend on a later link event.
    if (auto current = prim::Ref<WiFiNetwork>::adopt(WiFiDeviceCopyCurrentNetwork(device, name))) {
        const bool dashlink = WiFiNetworkSupportsDashlink(current.get());
        WiFiLoggingPrint(kWiFiLogNotice, "%s: associated to %@, isDashlink %d\n", __func__,
                         WiFiNetworkGetSSID(current.get()), dashlink ? 1 : 0);
        dm->linkUp = true;
        dm->currentNetworkIsDashlink = dashlink;
        // Without a network store the network counts as not moving, so the media playback observer
        // on the next line is added.
        dm->currentNetworkIsMoving = dm->networkStore && dm->networkStore->isMovingNetwork(current.get());
        if (!dm->currentNetworkIsMoving) __WiFiDeviceManagerAddMediaPlaybackStateObserver(dm);
    }
    auto handle = dm->handle;
    // The callback works through the handle, while the manager pointer given at the end only
    // serves as the key for removing the registration.
    dm->callService->registerStateChangeCallbackWithCallbackContext(
        [handle](int32_t state, void*) { __WiFiDeviceManagerCallStateChanged(handle, state); }, dm);
    // Registration reports changes, so a call that was already active has to be picked up by
    // asking once.
    if (dm->callService->getCurrentCallState() == 2) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: voip call active\n", __func__);
        dm->callInProgress = true;
    }
}

void WiFiDeviceManagerUnscheduleFromRunLoop(WiFiDeviceManager* dm, runloop::RunLoop* runLoop,
                                            const prim::String* mode) {
    if (!dm || !runLoop || !mode || !dm->opened) return;
    // Both the run loop and the mode must be the ones used for scheduling. A manager scheduled in
    // mode A and unscheduled with mode B stays scheduled, and nothing is partly undone.
    if (dm->runLoop != runLoop || dm->runLoopMode != mode->value()) return;
    // The session stays: only its delivery stops.
    if (dm->dynamicStore) dm->dynamicStore->unscheduleFromRunLoop(*runLoop, dm->runLoopMode);
    // Removed timers stay valid, so the manager can be scheduled again later. A timer added to the
    // schedule function must also be listed here, and in the destructor.
    for (const auto* timer : {&dm->autoJoinRetryTimer, &dm->autoJoinDeferralTimer, &dm->thqTimer,
                              &dm->fastLinkSetupPhaseTimer})
        if (*timer) runLoop->removeTimer(*timer, dm->runLoopMode);
    dm->callService->unregisterStateChangeCallbackContext(dm);
    WiFiLQAMgrUnScheduleFromRunLoop(dm->lqaManager.get(), runLoop, mode);
    WiFiDeviceUnscheduleFromRunLoop(dm->device.get(), runLoop, mode);
    dm->runLoop = nullptr;
    // Cleared only now because the removals above still need the stored mode. The null run loop is
    // what permits the next schedule call.
    dm->runLoopMode.clear();
    dm->handle->runLoop = nullptr;
}


// Callers that know why they want a join set autoJoinTrigger first; otherwise the previous trigger
// stands. The retry intervals are reset before the attempt, so the attempt already works from the
// fresh position.
void WiFiDeviceManagerTriggerAutoJoin(WiFiDeviceManager* dm, int32_t resetKind) {
    if (!dm) return;
    WiFiLoggingPrint(kWiFiLogNotice, "%s: trigger %u, reset %d, state %s\n", __func__, dm->autoJoinTrigger, resetKind,
                     WiFiDeviceManagerGetAutoJoinStateName(dm->autoJoinState));
    __WiFiDeviceManagerResetRetryIntervals(dm, resetKind);
    __WiFiDeviceManagerAutoAssociate(dm, 1);
    // State 0 is Idle, meaning that the attempt started nothing. The one-shot permission to ask
    // the user is then taken back, so that it does not carry over to a later, unrelated session.
    if (dm->autoJoinState == 0) WiFiDeviceManagerSetOneShotAskToJoin(dm, false);
}

void WiFiDeviceManagerRestartAutoJoin(WiFiDeviceManager* dm) { WiFiDeviceManagerTriggerAutoJoin(dm, 2); }



// Stops an EAP exchange and withdraws the queued auto-join command, if there is one. If the
// command is already executing, its request stays in the pending list for its completion to deal
// with.
void WiFiDeviceManagerAbortAutoJoinSession(WiFiDeviceManager* dm) {
    if (!dm) return;
    auto* device = dm->device.get();
    if (device && device->eap) WiFiDeviceEAPAbort(device->eap.get());
    if (dm->autoJoinCommandId) {
        // The length is taken before the cancel so that a drop proves the command was withdrawn: 2
        // before and 1 after means it will not complete, while 2 and 2 means it is running.
        // Without a queue this is 0 and the cleanup below is skipped.
        const auto before = device && device->commandQueue ? WiFiCommandQueueGetCount(device->commandQueue.get()) : 0;
        WiFiDeviceCancelQueuedCommand(device, dm->autoJoinCommandId);
        // A withdrawn association never completes: its request goes here.
        if (device && device->commandQueue && WiFiCommandQueueGetCount(device->commandQueue.get()) < before)
            for (auto* ac : dm->pendingAssociations)
                if (ac->commandId == dm->autoJoinCommandId) {
                    // Erasing changes the vector that the loop is walking and invalidates its
                    // iterators, so the loop has to end right after this. The erase also comes
                    // before the delete, so the list never holds a freed pointer.
                    __WiFiDeviceManagerForgetAssociation(dm, ac);
                    delete ac;
                    break;
                }
        // Cleared in both cases, withdrawn or running, so that a second abort does not cancel the
        // same command again.
        dm->autoJoinCommandId = 0;
    }
}



void WiFiDeviceManagerSetCustomNetworkSettings(WiFiDeviceManager* dm, const prim::Value* settings) {
    if (dm) dm->customNetworkSettings = prim::Ref<prim::Value>::retain(const_cast<prim::Value*>(settings));
}

void WiFiDeviceManagerSetWoWParams(WiFiDeviceManager* dm, bool wow, bool lpas, bool wowOnCaptive) {
    if (!dm) return;
    auto* device = dm->device.get();
    const bool capable = WiFiDeviceIsWoWCapable(device);
    WiFiLoggingPrint(kWiFiLogNotice, "WoW Capable = %s, Attempting to %s WoW and %s LPAS \n", capable ? "YES" : "NO",
                     wow ? "enable" : "disable", lpas ? "enable" : "disable");
    // An incapable device gets neither the properties nor a new sleep request; the attempt shows
    // only in the log.
    if (!capable) return;
    WiFiDeviceSetProperty(device, WiFiDeviceManagerGetInterfaceName(dm), "IO80211InterfaceWoWParams",
                          prim::dict({{"IO80211InterfaceEnableWoW", wow},
                                      {"IO80211InterfaceEnableLowPwrAssocMode", lpas},
                                      {"IO80211InterfaceEnableWoWOnCaptive", wowOnCaptive}}));
    // The sleep request follows the new wake-on-wireless and LPAS state.
    WiFiDeviceManagerUpdateAssociatedSleep(dm);
}

int32_t WiFiDeviceManagerUpdateAssociatedSleep(WiFiDeviceManager* dm) {
    if (!dm) return 0;
    auto* device = dm->device.get();
    auto current = prim::Ref<WiFiNetwork>::adopt(
        WiFiDeviceManagerCopyCurrentNetwork(dm, WiFiDeviceManagerGetInterfaceName(dm)));
    // With no current network, or one the device does not look for while asleep, the request still
    // goes out with false. That way an earlier request to keep the link does not linger. The
    // device's answer is returned as it is.
    const bool keepLink = current && __WiFiDeviceManagerIsAssociatedSleepAllowed(dm, current.get());
    return WiFiDeviceRequestAssociatedSleep(device, keepLink);
}

bool __WiFiDeviceManagerIsAssociatedSleepAllowed(WiFiDeviceManager* dm, const WiFiNetwork* network) {
    // Only a network the device can wake for (its background scan looks for
    // it) is worth keeping the link in sleep, under WoW and LPAS alike.
    return __WiFiDeviceManagerIsNetworkInWakeScanList(dm, network);
}




bool WiFiDeviceManagerSetCountryCode(WiFiDeviceManager* dm, const prim::String* code) {
    // Turns the device's convention of 0 for success into true. A null manager or code gives false
    // without touching the device.
    return dm && code && WiFiDeviceSetLocale(dm->device.get(), code) == 0;
}

// The device argument names the interface (the device manager's own).
void WiFiDeviceManagerDisassociate(WiFiDeviceManager* dm, WiFiDevice* /*device*/, int32_t reason) {
    // Tells listeners of a leave through the association callbacks, with a null network in both.
    // Everything is skipped while disassociation is disabled, the callbacks included, so callers
    // cannot count on a notification.
    if (!dm || dm->disassociationDisabled) return;
    auto* device = dm->device.get();
    // Sent before the device is told to leave, so listeners hear of the change ahead of any link
    // event it causes.
    notifyManager<WiFiDeviceManagerCallbackKind::WillAssociate>(dm, device, static_cast<WiFiNetwork*>(nullptr));
    // The current network stays: after the link-down it names the network
    // left, which a background-scan discovery compares against.
    WiFiDeviceDisassociateAsync(device, WiFiDeviceManagerGetInterfaceName(dm), 0, reason);
    WiFiLQAMgrLinkStateNotify(dm->lqaManager.get(), nullptr, 1, false);
    if (dm->noiManager) dm->noiManager->asyncTrackNetworksOfInterest(true);
    if (!WiFiDeviceManagerGetCallback<WiFiDeviceManagerCallbackKind::DidAssociate>(dm)) return;
    // The block may run after the caller has let go of the manager, so it keeps its own reference
    // until it has run.
    auto didAssociate = [dm = prim::Ref<WiFiDeviceManager>::retain(dm)] {
        notifyManager<WiFiDeviceManagerCallbackKind::DidAssociate>(dm.get(), dm->device.get(),
                                                                   static_cast<WiFiNetwork*>(nullptr),
                                                                   static_cast<prim::Dictionary*>(nullptr));
    };
    if (!dm->runLoop) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: runloop not yet setup. Invoking didAssociate callback directly.\n",
                         __func__);
        didAssociate();
        return;
    }
    dm->runLoop->perform(didAssociate, dm->runLoopMode);
    // The block is only queued by the line above; waking the loop makes a sleeping one pick it up
    // now and not at its next event.
    dm->runLoop->wakeUp();
}

int32_t WiFiDeviceManagerSetPower(WiFiDeviceManager* dm, uint32_t power) {
    if (!dm) return kWiFiDeviceErrorBadArgument;
    // A request for the present state does nothing at all: no notification, no auto-join restart,
    // and a hosted network keeps running.
    if (dm->power == power) return 0;
    // A hosted network does not outlive a radio change.
    __WiFiDeviceManagerStopTHQ(dm);
    int32_t err = WiFiDeviceSetPower(dm->device.get(), WiFiDeviceManagerGetInterfaceName(dm), power);
    // The stored power keeps its old value on failure, so the same request can be made again and
    // will not be taken for one already met. The hosted network has been stopped by then in either
    // case.
    if (err) return err;
    dm->power = power;
    __WiFiDeviceManagerUpdatePower(dm);
    return 0;
}

void __WiFiDeviceManagerUpdatePower(WiFiDeviceManager* dm) {
    if (!dm) return;
    notifyManager<WiFiDeviceManagerCallbackKind::DevicePower>(dm, dm->power);
    WiFiLoggingPrint(kWiFiLogNotice, "Device powering %s\n", WiFiGetPowerStateName(dm->power));
    // The old session is aborted and the blacklist lifted before the trigger below. In the other
    // order the abort would hit the join that was just started, and that join would still skip
    // blacklisted networks.
    WiFiDeviceManagerAbortAutoJoin(dm);
    WiFiDeviceManagerUnblacklist(dm, 1);
    if (dm->power == 1) {
        // Set before the call because TriggerAutoJoin logs and uses the trigger as it finds it.
        dm->autoJoinTrigger = 3;
        WiFiDeviceManagerTriggerAutoJoin(dm, 2);
        __WiFiDeviceManagerSetBackgroundScan(dm);
    } else if (dm->wakeMode == 2) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: unblacklisting for on-demand auto-join disable\n", __func__);
        auto* problematic = dm->problematicNetworks.get();
        while (!problematic->empty()) problematic->removeAt(problematic->size() - 1);
    }
}

uint32_t WiFiDeviceManagerGetPower(const WiFiDeviceManager* dm) { return dm ? dm->power : 0; }

// Lists the network as problematic and blacklists it for background scans before leaving it, so a
// join that follows the disconnect already finds it listed. The link is dropped only if this is
// the current network and blacklisting has not been disabled.
void WiFiDeviceManagerTemporarilyDisableNetwork(WiFiDeviceManager* dm, WiFiNetwork* network) {
    if (!dm || !network) return;
    __WiFiDeviceManagerManageProblematicNetworks(dm, network, true, 0, 0);
    __WiFiDeviceManagerManageBGScanBlackListNetwork(dm, network, true, 0, 0, nullptr);
    auto current = prim::Ref<WiFiNetwork>::adopt(
        WiFiDeviceManagerCopyCurrentNetwork(dm, WiFiDeviceManagerGetInterfaceName(dm)));
    if (current && WiFiNetworkIsEqual(current.get(), network) && !dm->blacklistingDisabled)
        WiFiDeviceManagerDisassociate(dm, dm->device.get(), 8);
}


void WiFiDeviceManagerSetWakeMode(WiFiDeviceManager* dm, int32_t wakeMode) {
    if (!dm) return;
    WiFiLoggingPrint(kWiFiLogNotice, "%s:wake mode set to %d\n", __func__, wakeMode);
    // Only stored here. The value takes effect at the next power change, where mode 2 with the
    // radio not at 1 empties the problematic networks list.
    dm->wakeMode = wakeMode;
}

void WiFiDeviceManagerSetFallbackPreference(WiFiDeviceManager* dm, uint32_t value) {
    if (!dm) return;
    // Keeps the raw number but passes on only whether it is nonzero. A value of 2 is stored as 2,
    // goes on as true, and sets the driver's triggered-disconnect property to false.
    dm->fallbackPreference = value;
    WiFiDeviceManagerSetFallbackPref(dm, value != 0);
}

void WiFiDeviceManagerSetFallbackPref(WiFiDeviceManager* dm, bool preference) {
    if (!dm) return;
    // The driver drops a bad link on its own only when the user does not
    // prefer falling back to cellular.
    WiFiDeviceSetProperty(dm->device.get(), WiFiDeviceManagerGetInterfaceName(dm),
                          "IO80211InterfaceTriggeredDisconnectEn", prim::boolean(!preference));
    // The link-quality manager gets the preference itself, while the driver property above gets
    // its inverse.
    WiFiLQAMgrSetFallbackPref(dm->lqaManager.get(), preference);
}

void WiFiDeviceManagerSetRetryIntervals(WiFiDeviceManager* dm, const prim::Array* intervals, int32_t schedule) {
    if (!dm) return;
    if (!intervals) {
        // Only the old list goes; the schedule stands where it was.
        dm->retryIntervals = nullptr;
        // Returns without a reset, since there is no list left to walk.
        return;
    }
    dm->retryIntervals = prim::Ref<prim::Array>::retain(const_cast<prim::Array*>(intervals));
    // List and schedule must both be in place before the reset, which works from them.
    dm->retrySchedule = schedule;
    // The new list is walked from where the old one stood.
    __WiFiDeviceManagerResetRetryIntervals(dm, 1);
}

void WiFiDeviceManagerSetMultiStageAutoJoin(WiFiDeviceManager* dm, uint8_t flag) {
    if (dm) dm->multiStageAutoJoin = flag;
}

// Stores the options without starting or restarting a join; they count for whatever reads them
// next.
void WiFiDeviceManagerSetAutoJoinOptions(WiFiDeviceManager* dm, uint8_t optimized, uint8_t scan5Ghz,
                                         uint8_t learningPhase) {
    if (!dm) return;
    dm->optimizedAutoJoin = optimized;
    dm->enable5GhzAutoJoinScan = scan5Ghz;
    dm->learningPhase = learningPhase;
}


void WiFiDeviceManagerSetRetryCap(WiFiDeviceManager* dm, int32_t cap) {
    if (dm) dm->retryCap = cap;
}




void WiFiDeviceManagerSetTriggeredDisconnect(WiFiDeviceManager* dm, bool lowBandwidthCellular) {
    if (!dm) return;
    // Writes the same driver property as WiFiDeviceManagerSetFallbackPref, so whichever of the two
    // was called last decides. Here the link-quality manager is not told.
    WiFiDeviceSetProperty(dm->device.get(), WiFiDeviceManagerGetInterfaceName(dm),
                          "IO80211InterfaceTriggeredDisconnectEn", prim::boolean(!lowBandwidthCellular));
}


void WiFiDeviceManagerSetATJTestMode(WiFiDeviceManager* dm, uint8_t mode) {
    if (!dm) return;
    // The exact mode byte is kept, while the ask-to-join manager only learns whether a test mode
    // is on.
    dm->atjTestMode = mode;
    WiFiATJMgrSetTestMode(dm->askToJoinManager.get(), mode != 0);
}





bool WiFiDeviceManagerIsWoWCapable(const WiFiDeviceManager* dm) {
    return dm && WiFiDeviceIsWoWCapable(dm->device.get());
}
bool WiFiDeviceManagerIsWoWEnabled(const WiFiDeviceManager* dm) {
    // Asks for the capability first, which also covers a null manager, so the device is not asked
    // about a feature it lacks.
    return WiFiDeviceManagerIsWoWCapable(dm) && WiFiDeviceIsWoWEnabled(dm->device.get());
}
bool WiFiDeviceManagerIsMultiStageScanCapable(const WiFiDeviceManager* dm) {
    return dm && WiFiDeviceHasCapability(dm->device.get(), 29);
}
bool WiFiDeviceManagerIsHostApCapable(const WiFiDeviceManager* dm) {
    return dm && WiFiDeviceIsHostAPCapable(dm->device.get());
}
uint8_t WiFiDeviceManagerGetTHQStateFlag(const WiFiDeviceManager* dm) { return WiFiDeviceManagerGetTHQState(dm); }

int32_t WiFiDeviceManagerSetAppNetworkUsageState(WiFiDeviceManager* dm, const uint64_t* usage) {
    if (!dm) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null deviceManager\n", __func__);
        return kWiFiDeviceErrorBadArgument;
    }
    if (!usage) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null appWiFiUsageState\n", __func__);
        return kWiFiDeviceErrorBadArgument;
    }
    // The link-quality manager hears only of changes.
    if (*usage == dm->appNetworkUsageState) return 0;
    // Stored before it is passed on, so the next call with the same value returns 0 at the
    // comparison above.
    dm->appNetworkUsageState = *usage;
    return WiFiLQAMgrSetAppNetworkUsageState(dm->lqaManager.get(), *usage);
}

void WiFiDeviceManagerSendHeartBeat(WiFiDeviceManager* dm) {
    if (!dm) return;
    WiFiDeviceSetProperty(dm->device.get(), WiFiDeviceManagerGetInterfaceName(dm), "IO80211InterfaceHeartBeat",
                          prim::dict({{"IO80211InterfaceHeartBeatParams", true}}));
}


// The manager's in-car mode is the fast-link-setup critical phase here.
void WiFiDeviceManagerSetDashlinkState(WiFiDeviceManager* dm, uint8_t flag) { WiFiDeviceManagerSetCriticalPhase(dm, flag); }



// Returns null when no Request callback is registered or when that callback declines to make a
// prompt. The callback receives the context it was registered with, while the context argument
// here belongs to the dispatch callback that handles the user's answer.
WiFiNotification* WiFiDeviceManagerRequestUserPrompt(WiFiDeviceManager* dm, int32_t type, prim::Dictionary* details,
                                                     WiFiNetwork* network, WiFiDeviceManagerPromptCallback dispatch,
                                                     void* context) {
    void* slotContext = nullptr;
    auto request = WiFiDeviceManagerGetCallback<WiFiDeviceManagerCallbackKind::Request>(dm, &slotContext);
    if (!request) return nullptr;
    WiFiNotification* prompt = request(dm, type, details, network, slotContext);
    if (!prompt) return nullptr;
    // Installed before the prompt is attached to the run loop, so an answer cannot be delivered
    // while there is nobody to take it. Without a run loop the prompt is returned unattached.
    WiFiNotificationInstallDispatchCallback(prompt, dispatch, context);
    if (dm->runLoop) WiFiNotificationAttachToRunLoop(prompt, dm->runLoop, dm->runLoopMode);
    return prompt;
}

// Changes no state: whether the manager is null only decides which line is logged.
void WiFiDeviceManagerNetworkStoreIsReady(WiFiDeviceManager* dm) {
    if (!dm)
        WiFiLoggingPrint(kWiFiLogNotice, "%s: deviceManager is NULL\n", __func__);
    else
        WiFiLoggingPrint(kWiFiLogNotice, "%s: WiFiNetwork store is loaded\n", __func__);
}



void WiFiDeviceManagerSetAppCellularDataUsagePolicy(WiFiDeviceManager* dm, uint8_t allowed) {
    if (dm) WiFiLQAMgrSetAppCellularDataUsagePolicy(dm->lqaManager.get(), allowed != 0);
}







WiFiDeviceManagerMetricsContext* WiFiDeviceManagerGetMetricsContext(WiFiDeviceManager* dm) {
    // Points into the manager itself, so it is valid only as long as the manager lives and must
    // not be freed.
    return dm ? &dm->metrics : nullptr;
}

// Returns the manager's own record, borrowed, and does not ask the device. Because Disassociate
// leaves that record in place, it can still name a network that has been left;
// WiFiDeviceManagerCopyCurrentNetwork asks the device instead.
WiFiNetwork* WiFiDeviceManagerGetCurrentNetwork(const WiFiDeviceManager* dm) {
    return dm ? dm->currentNetwork.get() : nullptr;
}

// The caller owns the result and has to release it, whichever of the two records comes back. Null
// means no manager or no current network.
WiFiNetwork* WiFiDeviceManagerCopyCurrentNetwork(const WiFiDeviceManager* dm, const prim::String* interfaceName) {
    if (!dm) return nullptr;
    auto current = prim::Ref<WiFiNetwork>::adopt(WiFiDeviceCopyCurrentNetwork(dm->device.get(), interfaceName));
    if (!current) return nullptr;
    // The known record stands in for the scan record, with what the scan
    // says of the BSS on top.
    if (auto* known = WiFiDeviceManagerCopyMatchingKnownNetwork(dm, current.get())) return known;
    // Detaching hands the reference to the caller. On the path above, the scan record is released
    // automatically as the function returns the known one.
    return current.detach();
}




const char* WiFiDeviceManagerGetAutoJoinStateName(int32_t state) {
    // Indexed by the state number, so the order must match the state values and a new state needs
    // its name at the right position. State 12 gives "Associating"; the table ends at 15, so 16
    // gives "Bogus", as does a negative state.
    static const char* const names[] = {
        "Idle",
        "Waiting For Retry",
        "Scanning 2Ghz Channels",
        "Scanning 5Ghz Channels",
        "Scanning For Broadcast",
        "Scanning For Hidden",
        "Scanning Previous Network Channel",
        "Scanning Location Based Previous Network Channels",
        "Scanning MRU Network Channels",
        "Scanning Location Based MRU Network Channels",
        "Scanning Remaining Channels",
        "Scanning Location Based Remaining Channels",
        "Associating",
        "Waiting for GAS responses",
        "Waiting For User Input",
        "Guessing 2ghz Network",
    };
    if (state < 0 || state >= static_cast<int32_t>(sizeof names / sizeof names[0])) return "Bogus";
    return names[state];
}

// ---- What the device needs of its device manager ------------------------------------

int32_t WiFiDeviceManagerSetTrgDiscParams(WiFiDeviceManager* dm, const prim::Dictionary* parameters) {
    // Reports a null manager with the link-quality manager's failure code, since that is the kind
    // of result this function otherwise returns. The device functions further down use the
    // device's bad-argument code.
    if (!dm) return kWiFiLQAMgrFailure;
    return WiFiLQAMgrSetTrgDiscParams(dm->lqaManager.get(), parameters);
}

namespace {

// GAS and ranging contexts: the completion frees them (also when a flush
// fails the command).
struct ResultsRequest {
    // Carried through the device's single context pointer, so that the caller's completion gets
    // back both the manager and its own context.
    WiFiDeviceManager* deviceManager;
    WiFiDeviceManagerResultsCompletion completion;
    void* context;
};

void resultsCompleted(WiFiDevice*, prim::String* name, prim::Array* results, int32_t code, void* context) {
    // Taking ownership first frees the request on every way out, also when the caller gave no
    // completion.
    std::unique_ptr<ResultsRequest> request(static_cast<ResultsRequest*>(context));
    if (request && request->completion)
        request->completion(request->deviceManager, name, results, code, request->context);
}

} // namespace

int32_t WiFiDeviceManagerRangingStartAsync(WiFiDeviceManager* dm, const prim::String* interfaceName,
                                           const prim::Value* parameters,
                                           WiFiDeviceManagerResultsCompletion completion, void* context,
                                           int32_t /*unused*/) {
    if (!dm) return kWiFiDeviceErrorBadArgument;
    // Ownership moves to resultsCompleted once the start succeeds. If the start returns an error
    // the request is deleted here, so exactly one side may free it: a device path that both
    // returned an error and called the completion would free it twice.
    auto* request = new ResultsRequest{dm, completion, context};
    int32_t err =
        WiFiDeviceRangingStartAsync(dm->device.get(), interfaceName, parameters, resultsCompleted, request);
    if (err) delete request;
    return err;
}

int32_t WiFiDeviceManagerCreateVirtualInterface(WiFiDeviceManager* dm, const prim::String* /*interfaceName*/,
                                                prim::Dictionary* parameters) {
    if (!dm || !parameters) return kWiFiDeviceErrorBadArgument;
    // The device call needs somewhere to put the new interface's name. The name is not passed on;
    // the caller receives only the result code.
    prim::String* created = nullptr;
    return WiFiDeviceVirtualInterfaceCreate(dm->device.get(), nullptr, parameters, &created);
}

int32_t WiFiDeviceManagerDeleteVirtualInterface(WiFiDeviceManager* dm, const prim::String* interfaceName) {
    if (!dm) return kWiFiDeviceErrorBadArgument;
    return WiFiDeviceDeleteWiFiDirectInterface(dm->device.get(), interfaceName);
}

int32_t WiFiDeviceManagerSetRangeable(WiFiDeviceManager* dm, const prim::String* interfaceName, uint8_t on,
                                      const prim::Array* parameters) {
    if (!dm) return kWiFiDeviceErrorBadArgument;
    return WiFiDeviceSetRangeable(dm->device.get(), interfaceName, on != 0, parameters);
}

uint8_t WiFiDeviceManagerGetPairlaneSyncState(WiFiDeviceManager* dm, const prim::String* interfaceName) {
    if (!dm) return 0;
    // Needed only as an output argument; its value is dropped and just the sync state is returned.
    // A null manager reads as state 0.
    uint32_t schedule = 0;
    return WiFiDeviceGetPairlaneSyncState(dm->device.get(), interfaceName, &schedule);
}

int32_t WiFiDeviceManagerSetPairlaneSyncState(WiFiDeviceManager* dm, const prim::String* interfaceName,
                                              uint8_t state) {
    if (!dm) return kWiFiDeviceErrorBadArgument;
    return WiFiDeviceSetPairlaneSyncState(dm->device.get(), interfaceName, state != 0);
}

// Wi-Fi Direct and auto-join take turns on the radio: a nonzero state ends a running join, and
// zero starts a new one from reset retry intervals. If the device refuses the mode, neither the
// stored state nor auto-join changes.
int32_t WiFiDeviceManagerSetWiFiDirectState(WiFiDeviceManager* dm, const prim::String* interfaceName,
                                            uint8_t state) {
    if (!dm) return kWiFiDeviceErrorBadArgument;
    int32_t err = WiFiDeviceSetWiFiDirectMode(dm->device.get(), interfaceName, state);
    if (err) return err;
    dm->wifiDirectState = state;
    if (state) {
        WiFiDeviceManagerAbortAutoJoin(dm);
    } else {
        // Set before the trigger call, which does not choose a trigger of its own.
        dm->autoJoinTrigger = 6;
        WiFiDeviceManagerTriggerAutoJoin(dm, 2);
    }
    return 0;
}

int32_t WiFiDeviceManagerAppTrafficRegistration(WiFiDeviceManager* dm, const prim::Dictionary* registration) {
    if (!dm || !registration) {
        WiFiLoggingPrint(kWiFiLogError, "Error: %s: device manager or traffic Reg is NULL\n", __func__);
        return kWiFiDeviceErrorBadArgument;
    }
    // The loop serves the log only. An entry that is not a dictionary is skipped here but still
    // reaches the device, because the registration is passed on whole below. A missing TR_ACTIVE
    // is logged as inactive.
    if (auto peers = registration->getArray("TR_PEER_CONTEXTS"))
        for (const auto& value : *peers) {
            auto* peer = dynamic_cast<const prim::Dictionary*>(value.get());
            if (!peer) continue;
            const bool active = registration->getBool("TR_ACTIVE").value_or(false);
            WiFiLoggingPrint(kWiFiLogNotice, "%@ %s with peer %@ on %@ inf with session flags %@ and peer flags %@\n",
                             registration->get("TR_SRV_NAME").get(), active ? "active" : "inactive",
                             peer->get("TR_PEER_ADDRESS").get(), peer->get("TR_IFNAME").get(),
                             registration->get("TR_SESSION_FLAGS").get(), peer->get("TR_APP_PEER_FLAGS").get());
        }
    return WiFiDeviceTrafficRegistration(dm->device.get(), registration);
}

// A null manager reads as 0, the same value as an idle one, so callers cannot tell the two apart.
int32_t WiFiDeviceManagerGetAutoJoinState(const WiFiDeviceManager* dm) { return dm ? dm->autoJoinState : 0; }

prim::Dictionary* WiFiDeviceManagerCopyRoamStats(WiFiDeviceManager* dm, const prim::String* interfaceName) {
    if (!dm) return nullptr;
    auto current = prim::Ref<WiFiNetwork>::adopt(WiFiDeviceCopyCurrentNetwork(dm->device.get(), interfaceName));
    if (!current) return nullptr;
    auto known = prim::Ref<WiFiNetwork>::adopt(WiFiDeviceManagerCopyMatchingKnownNetwork(dm, current.get()));
    // The known record is preferred because it can carry the list of known BSSs; the scan record
    // is used if nothing matches. This borrows from one of the two references above, which stay in
    // scope to the end.
    auto* record = known ? known.get() : current.get();
    auto stats = prim::Dictionary::make();
    // The property is borrowed from the record, so it is retained before it goes into the
    // dictionary. Without the property the key is left out, whereas RoamEvents is present in any
    // case, as an empty array if need be.
    if (auto bss = WiFiNetworkGetProperty(record, "networkKnownBSSListKey")) stats->set("RoamKnownBSS", prim::Ref<prim::Value>::retain(bss));
    stats->set("RoamEvents", dm->roamEvents ? prim::Ref<prim::Value>(dm->roamEvents) : prim::Array::make());
    return stats.detach();
}

prim::Array* WiFiDeviceManagerCopyNetworks(const WiFiDeviceManager* dm) { return WiFiDeviceManagerCopyStartedNetworks(dm); }

bool WiFiDeviceManagerIsBugReportPromptSuppressed(const WiFiDeviceManager* dm) {
    // Both conditions must hold: the state must be exactly 102 and the lowest flag bit must be
    // set. Flags of 3 pass the bit test, flags of 2 do not. A null manager gives false.
    return dm && dm->bluetoothState == 102 && (dm->bluetoothFlags & 1);
}

