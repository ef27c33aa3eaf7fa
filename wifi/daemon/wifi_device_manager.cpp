/*
 * Keeps the settings and network references of one Wi-Fi device in a manager object and passes a
 * few operations on to that device. Opening, closing, power changes and property writes reach the
 * device; most other setters only store a value for later use, and several accept their arguments
 * without any effect. Create retains the device, and the functions that need it take it from the
 * manager. Open must succeed before its shortcut for repeated opens applies, and Close ends that
 * state. Some inputs are shared by reference and others deep-copied, which decides whether a
 * caller's later edits show through.
 */
#include "wifi/daemon/wifi_device_manager.h"

#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_network.h"

using namespace tessel;

// Bodies here keep what the manager hands over and answer the documented
// "nothing" where the auto-join machine would act; the machine replaces
// them without changing these entry points.

prim::TypeID WiFiDeviceManager::staticTypeID() {
    // The static registers the type once, at the first call, and later calls return the same id.
    static const prim::TypeID id = prim::registerType("WiFiDeviceManager");
    return id;
}

WiFiDeviceManager::~WiFiDeviceManager() = default;

prim::TypeID WiFiDeviceManagerGetTypeID() { return WiFiDeviceManager::staticTypeID(); }

// The manager keeps its own reference to the device, so the device lives at least as long as that
// reference is held. No manager is made without a device, which is why later functions check only
// the manager for null.
WiFiDeviceManager* WiFiDeviceManagerCreate(const void* /*allocator*/, WiFiDevice* device) {
    if (!device) return nullptr;
    auto dm = prim::make<WiFiDeviceManager>();
    dm->device = prim::Ref<WiFiDevice>::retain(device);
    // Hands the new object's reference over to the caller, who must release it.
    return dm.detach();
}

WiFiDevice* WiFiDeviceManagerGetDevice(const WiFiDeviceManager* dm) { return dm ? dm->device.get() : nullptr; }

// The name is asked of the device on each call and not stored in the manager.
prim::String* WiFiDeviceManagerGetInterfaceName(const WiFiDeviceManager* dm) {
    return dm ? WiFiDeviceGetBSDName(dm->device.get()) : nullptr;
}

int WiFiDeviceManagerOpen(WiFiDeviceManager* dm, int32_t /*openMode*/) {
    if (!dm) return 0;
    // A repeated open answers 1 without calling the device again.
    if (dm->opened) return 1;
    int result = WiFiDeviceOpen(dm->device.get());
    if (!result) return 0;
    dm->opened = true;
    // The power state is read right after opening, because SetPower compares requests with this
    // stored value and would otherwise judge them against an old one.
    dm->power = WiFiDeviceGetPower(dm->device.get());
    return result;
}

// The device is closed even if this manager was never opened. Networks, auto-join flags and the
// other settings survive, but policies do not and must be handed over again after a new open.
void WiFiDeviceManagerClose(WiFiDeviceManager* dm, int32_t closeMode) {
    if (!dm) return;
    if (dm->runLoop) {
        dm->runLoop = nullptr;
        dm->runLoopMode.clear();
    }
    dm->policies = nullptr;
    WiFiDeviceClose(dm->device.get(), closeMode);
    dm->opened = false;
}

// One run loop and mode are held at a time; a second call replaces the first pair.
void WiFiDeviceManagerScheduleWithRunLoop(WiFiDeviceManager* dm, runloop::RunLoop* runLoop,
                                          const prim::String* mode) {
    if (!dm || !runLoop || !mode) return;
    dm->runLoop = runLoop;
    dm->runLoopMode = mode->value();
}

void WiFiDeviceManagerUnscheduleFromRunLoop(WiFiDeviceManager* dm, runloop::RunLoop* runLoop,
                                            const prim::String* mode) {
    if (!dm || !runLoop || !mode) return;
    // Only the exact pair that was scheduled is removed, so a late call for an earlier run loop
    // cannot drop the current one.
    if (dm->runLoop != runLoop || dm->runLoopMode != mode->value()) return;
    dm->runLoop = nullptr;
    dm->runLoopMode.clear();
}

void WiFiDeviceManagerEnable(WiFiDeviceManager* dm) {
    if (!dm || dm->autoJoinEnabled) return;
    dm->autoJoinEnabled = true;
}

void WiFiDeviceManagerAbortAutoJoin(WiFiDeviceManager* dm) {
    // The running flag is tested first, so the message is logged only when a session really ends.
    if (!dm || !dm->autoJoinSessionRunning) return;
    dm->autoJoinSessionRunning = false;
    WiFiLoggingPrint(kWiFiLogNotice, "Aborted current auto-join session.\n");
}

void WiFiDeviceManagerDisable(WiFiDeviceManager* dm) {
    if (!dm || !dm->autoJoinEnabled) return;
    // The flag goes down before the session is ended, so auto-join already counts as disabled
    // during the abort. When it is disabled already, nothing is done.
    dm->autoJoinEnabled = false;
    WiFiDeviceManagerAbortAutoJoin(dm);
}

// A null list is stored as an empty array, which drops the earlier candidates.
void WiFiDeviceManagerSetNetworks(WiFiDeviceManager* dm, const prim::Array* networks) {
    if (!dm) return;
    // A copy of the list, sharing the records: later edits of the manager's
    // array do not reach the candidates behind its back.
    auto list = prim::Array::make();
    if (networks)
        for (const auto& n : *networks) list->append(n);
    dm->networks = list;
}

void WiFiDeviceManagerSetCustomNetworkSettings(WiFiDeviceManager* dm, const prim::Value* settings) {
    // Holds a reference to the caller's object and not a copy, so later edits to it are visible
    // here. The const_cast is needed only to retain it.
    if (dm) dm->customNetworkSettings = prim::Ref<prim::Value>::retain(const_cast<prim::Value*>(settings));
}

// Reports the request in the log and stores none of it. The fixed NO agrees with
// WiFiDeviceManagerIsWoWCapable, which returns false.
void WiFiDeviceManagerSetWoWParams(WiFiDeviceManager* dm, bool wow, bool lpas, bool /*wowOnCaptive*/) {
    if (!dm) return;
    WiFiLoggingPrint(kWiFiLogNotice, "WoW Capable = %s, Attempting to %s WoW and %s LPAS ", "NO",
                     wow ? "enable" : "disable", lpas ? "enable" : "disable");
}

void WiFiDeviceManagerSetBGScanNetworks(WiFiDeviceManager* dm, const prim::Value* networks) {
    if (dm) dm->bgScanNetworks = prim::Ref<prim::Value>::retain(const_cast<prim::Value*>(networks));
}

void WiFiDeviceManagerSetDualPowerParams(WiFiDeviceManager* /*dm*/, int32_t, int32_t, bool) {}

// Only notes which kind of reset was asked for; the stored intervals and schedule stay as they
// are.
void __WiFiDeviceManagerResetRetryIntervals(WiFiDeviceManager* dm, int32_t resetType) {
    if (dm) dm->lastRetryResetType = resetType;
}

// True means that both arguments were present; the code is neither stored nor sent to the device.
bool WiFiDeviceManagerSetCountryCode(WiFiDeviceManager* dm, const prim::String* code) { return dm && code; }

// Forgets the current network in the manager only. The device is not told, and the device and
// reason arguments are ignored.
void WiFiDeviceManagerDisassociate(WiFiDeviceManager* dm, WiFiDevice* /*device*/, int32_t /*reason*/) {
    if (!dm) return;
    dm->currentNetwork = nullptr;
}

int32_t WiFiDeviceManagerSetPower(WiFiDeviceManager* dm, uint32_t power) {
    if (!dm) return kWiFiDeviceErrorBadArgument;
    // A request for the stored state succeeds without reaching the device.
    if (dm->power == power) return 0;
    int32_t err = WiFiDeviceSetPower(dm->device.get(), power);
    // The new state is stored only on success. If the device refuses a change from 0 to 1, the
    // stored value stays 0 and a second request for 1 is tried again.
    if (err == 0) dm->power = power;
    return err;
}

uint32_t WiFiDeviceManagerGetPower(const WiFiDeviceManager* dm) { return dm ? dm->power : 0; }

void __WiFiDeviceManagerClearProblematicNetworkState(WiFiDeviceManager* dm, int32_t /*type*/) {
    if (dm) WiFiLoggingPrint(kWiFiLogNotice, "Unblacklisting\n");
}

void WiFiDeviceManagerSetBluetoothState(WiFiDeviceManager* dm, int32_t /*kind*/, int64_t /*value*/) {
    // Any Bluetooth report asks for reset type 1, whatever its kind or value; new retry intervals
    // record the same type.
    if (dm) dm->lastRetryResetType = 1;
}

void WiFiDeviceManagerTemporarilyDisableNetwork(WiFiDeviceManager* /*dm*/, WiFiNetwork* /*network*/) {}

void WiFiDeviceManagerSetJoinMode(WiFiDeviceManager* dm, int32_t joinMode) {
    // Mode 5 asks for one association attempt and is not kept.
    if (dm && joinMode != 5) dm->joinMode = joinMode;
}

void WiFiDeviceManagerSetWakeMode(WiFiDeviceManager* dm, int32_t wakeMode) {
    if (dm) dm->wakeMode = wakeMode;
}

void WiFiDeviceManagerSetFallbackPreference(WiFiDeviceManager* dm, uint32_t value) {
    if (dm) dm->fallbackPreference = value;
}

void WiFiDeviceManagerSetRetryIntervals(WiFiDeviceManager* dm, const prim::Array* intervals, int32_t schedule) {
    if (!dm) return;
    // Null intervals clear the list but leave the earlier schedule and reset type in place. A new
    // list replaces all three together.
    dm->retryIntervals = nullptr;
    if (!intervals) return;
    dm->retryIntervals = prim::Ref<prim::Array>::retain(const_cast<prim::Array*>(intervals));
    dm->retrySchedule = schedule;
    dm->lastRetryResetType = 1;
}

void WiFiDeviceManagerSetMultiStageAutoJoin(WiFiDeviceManager* dm, uint8_t flag) {
    if (dm) dm->multiStageAutoJoin = flag;
}

void WiFiDeviceManagerSetAutoJoinOptions(WiFiDeviceManager* dm, uint8_t optimized, uint8_t scan5Ghz,
                                         uint8_t learningPhase) {
    if (!dm) return;
    dm->optimizedAutoJoin = optimized;
    dm->enable5GhzAutoJoinScan = scan5Ghz;
    dm->learningPhase = learningPhase;
}

void WiFiDeviceManagerSetWAPIEnabled(WiFiDeviceManager* dm, uint8_t flag) {
    if (dm) dm->wapiEnabled = flag;
}

// The requester field is shared with the discovery setter below, so it names whoever called either
// of them last.
void WiFiDeviceManagerSetTHQState(WiFiDeviceManager* dm, uint8_t state, int32_t requester) {
    if (!dm) return;
    dm->thqState = state;
    dm->thqRequester = requester;
}

void WiFiDeviceManagerSetTHQDiscoveryState(WiFiDeviceManager* dm, uint8_t state, uint8_t /*disableImmediately*/,
                                           int32_t requester) {
    if (!dm) return;
    dm->thqDiscoveryState = state;
    dm->thqRequester = requester;
}

void WiFiDeviceManagerSetRetryCap(WiFiDeviceManager* dm, int32_t cap) {
    if (dm) dm->retryCap = cap;
}

void WiFiDeviceManagerSetScanThrottle(WiFiDeviceManager* /*dm*/, int64_t, double) {}

void WiFiDeviceManagerSetBlacklistingDisabled(WiFiDeviceManager* dm, bool disabled) {
    if (!dm) return;
    // Disabling clears the problematic state before the flag is set. Allowing blacklisting again
    // changes only the flag.
    if (disabled) __WiFiDeviceManagerClearProblematicNetworkState(dm, 0);
    dm->blacklistingDisabled = disabled;
}

// The hotspot password belongs in the credential store; the device manager
// that owns hosting writes it there. Nothing is kept here.
int32_t WiFiDeviceManagerSetTHQPassword(WiFiDeviceManager* dm, const prim::String* /*password*/) {
    return dm ? 0 : kWiFiDeviceErrorBadArgument;
}

void WiFiDeviceManagerCopyTHQPassword(WiFiDeviceManager* /*dm*/, prim::Ref<prim::String>* password) {
    // The output is cleared even without a manager, so the caller does not go on using an old
    // reference.
    if (password) *password = nullptr;
}

void WiFiDeviceManagerSetTriggeredDisconnect(WiFiDeviceManager* dm, bool lowBandwidthCellular) {
    if (!dm) return;
    // The property enables the triggered disconnect, so the argument is inverted: low-bandwidth
    // cellular true sends false.
    WiFiDeviceSetProperty(dm->device.get(), WiFiDeviceManagerGetInterfaceName(dm),
                          "IO80211InterfaceTriggeredDisconnectEn", prim::boolean(!lowBandwidthCellular));
}

void WiFiDeviceManagerSetUserInteractionMode(WiFiDeviceManager* dm, int32_t mode) {
    if (!dm) return;
    dm->userInteractionMode = mode;
    WiFiLoggingPrint(kWiFiLogNotice, "%s: %d", __func__, mode);
}

void WiFiDeviceManagerSetATJTestMode(WiFiDeviceManager* dm, uint8_t mode) {
    if (dm) dm->atjTestMode = mode;
}

int32_t WiFiDeviceManagerSetLQAConfig(WiFiDeviceManager* dm, const WiFiDeviceManagerLQAConfig* config) {
    if (!dm) {
        WiFiLoggingPrint(kWiFiLogError, "%s: NULL Device Manager !", __func__);
        return kWiFiDeviceErrorBadArgument;
    }
    // A null config is accepted and keeps the earlier values, still with result 0.
    if (config) dm->lqaConfig = *config;
    return 0;
}

void WiFiDeviceManagerSetRNFState(WiFiDeviceManager* dm, uint8_t state) {
    if (dm) dm->rnfState = state;
}

void WiFiDeviceManagerSetBGScanBlacklistThresholds(WiFiDeviceManager* dm) {
    if (!dm) WiFiLoggingPrint(kWiFiLogNotice, "%s: NULL Device Manager!", __func__);
}

void WiFiDeviceManagerSetDeviceInfo(WiFiDeviceManager* /*dm*/) {}

int32_t WiFiDeviceManagerSetDeviceOverrides(WiFiDeviceManager* dm, const prim::Dictionary* overrides) {
    if (!dm) return kWiFiDeviceErrorBadArgument;
    // Null overrides are sent as an empty dictionary, so the property receives a dictionary in
    // both cases. The explicit Ref type gives both branches of the conditional the same type.
    auto value = overrides ? prim::Ref<prim::Value>::retain(const_cast<prim::Dictionary*>(overrides))
                           : prim::Ref<prim::Value>(prim::Dictionary::make());
    WiFiDeviceSetProperty(dm->device.get(), WiFiDeviceManagerGetInterfaceName(dm), "IO80211InterfaceDeviceOverrides",
                          value);
    return 0;
}

// The thin device reports no optional capability.
bool WiFiDeviceManagerIsWoWEnabled(const WiFiDeviceManager*) { return false; }
bool WiFiDeviceManagerIsWoWCapable(const WiFiDeviceManager*) { return false; }
bool WiFiDeviceManagerIsMultiStageScanCapable(const WiFiDeviceManager*) { return false; }
bool WiFiDeviceManagerIsHostApCapable(const WiFiDeviceManager*) { return false; }
// Unlike the fixed answers around it, this one returns what WiFiDeviceManagerSetTHQState stored.
uint8_t WiFiDeviceManagerGetTHQStateFlag(const WiFiDeviceManager* dm) { return dm ? dm->thqState : 0; }
uint8_t WiFiDeviceManagerGetBGScanCacheState(const WiFiDeviceManager*) { return 0; }
void WiFiDeviceManagerSetBGScanCacheState(WiFiDeviceManager*, const prim::Dictionary*) {}
void WiFiDeviceManagerSetScanBackoffReport(WiFiDeviceManager*, int32_t) {}
void WiFiDeviceManagerSetTestParams(WiFiDeviceManager*, prim::Dictionary*) {}

int32_t WiFiDeviceManagerRemoveHostedNetworks(WiFiDeviceManager*, const prim::Array*) { return 0; }

int32_t WiFiDeviceManagerSetSystemWakeState(WiFiDeviceManager* dm, bool, const prim::Value*) {
    return dm ? 0 : kWiFiDeviceErrorBadArgument;
}

int32_t WiFiDeviceManagerSetAppNetworkUsageState(WiFiDeviceManager* dm, const uint64_t* usage) {
    if (!dm) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null deviceManager", __func__);
        return kWiFiDeviceErrorBadArgument;
    }
    if (!usage) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null appWiFiUsageState", __func__);
        return kWiFiDeviceErrorBadArgument;
    }
    // The 64-bit value is copied, so the caller's pointer need not stay valid after the call.
    dm->appNetworkUsageState = *usage;
    return 0;
}

void WiFiDeviceManagerSetMotionState(WiFiDeviceManager*, int32_t, double) {}
// Sends a fixed property to the device on each call and keeps no trace of it in the manager.
void WiFiDeviceManagerSendHeartBeat(WiFiDeviceManager* dm) {
    if (!dm) return;
    WiFiDeviceSetProperty(dm->device.get(), WiFiDeviceManagerGetInterfaceName(dm), "IO80211InterfaceHeartBeat",
                          prim::dict({{"IO80211InterfaceHeartBeatParams", true}}));
}
void WiFiDeviceManagerLockStateDidChange(WiFiDeviceManager*, const prim::Value*) {}
int32_t WiFiDeviceManagerSetBatterySaverModeConfiguration(WiFiDeviceManager* dm, int32_t) {
    return dm ? 0 : kWiFiDeviceErrorBadArgument;
}

void WiFiDeviceManagerSetAppPolicy(WiFiDeviceManager* dm, const prim::Dictionary* policy) {
    if (!dm || !policy) {
        WiFiLoggingPrint(kWiFiLogError, "Error: %s: device manager or policy dict is NULL", __func__);
        return;
    }
    // Both keys must be present. An incomplete or null policy is refused and the earlier one stays
    // in force, so passing null does not clear it.
    if (!policy->get("appPolicyUUID") || !policy->get("appPolicyState")) {
        WiFiLoggingPrint(kWiFiLogError, "Error: %s: policy dict has NULL values", __func__);
        return;
    }
    // The deep copy separates the stored policy from the caller's dictionary. It is cast back
    // because the copy has to be held as a dictionary.
    dm->appPolicy = prim::cast<prim::Dictionary>(policy->deepCopy());
}

void WiFiDeviceManagerSetDashlinkState(WiFiDeviceManager*, uint8_t) {}

void WiFiDeviceManagerSetPolicies(WiFiDeviceManager* dm, const prim::Array* policies) {
    if (!dm) return;
    // Null clears the policies here, unlike in WiFiDeviceManagerSetAppPolicy. A list is
    // deep-copied, so later edits by the caller have no effect.
    dm->policies = policies ? prim::cast<prim::Array>(policies->deepCopy()) : nullptr;
}

void WiFiDeviceManagerSetThermalIndex(WiFiDeviceManager* dm, int32_t index) {
    if (!dm) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null manager.", __func__);
        return;
    }
    // An unchanged index is only logged. A new one is stored in the manager and not passed to the
    // device.
    if (dm->thermalIndex == index) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: thermal index unchanged (%d).", __func__, index);
        return;
    }
    dm->thermalIndex = index;
}

// The completion runs before this function returns, so a caller must be ready for it during the
// call. It receives result 2 with the network and context unchanged, and it is called even when
// the manager is null.
void WiFiDeviceManagerUserForcedAssociation(WiFiDeviceManager* dm, WiFiNetwork* network,
                                            WiFiDeviceManagerForcedAssociationCompletion completion, void* context) {
    // No association machine yet: the attempt fails at once.
    if (completion) completion(dm, 2, network, context);
}

void WiFiDeviceManagerNetworkStoreIsReady(WiFiDeviceManager* dm) {
    if (!dm)
        WiFiLoggingPrint(kWiFiLogNotice, "%s: deviceManager is NULL", __func__);
    else
        WiFiLoggingPrint(kWiFiLogNotice, "%s: WiFiNetwork store is loaded", __func__);
}

void WiFiDeviceManagerSubmitBgScanBlacklistingHistory(WiFiDeviceManager*) {}

void WiFiDeviceManagerSetUserAutoJoin(WiFiDeviceManager* dm, uint8_t state, int32_t trigger, int32_t locationState) {
    if (!dm) return;
    WiFiLoggingPrint(kWiFiLogNotice, "%s: setting user auto join %d (trigger %d, locState %d)", __func__, state,
                     trigger, locationState);
    dm->userAutoJoinState = state;
    dm->userAutoJoinTrigger = trigger;
    dm->userAutoJoinLocationState = locationState;
}

void WiFiDeviceManagerSetAppCellularDataUsagePolicy(WiFiDeviceManager*, uint8_t) {}

// Drops the device's pending command; the manager's own fields stay as they were.
void WiFiDeviceManagerSystemPoweredOn(WiFiDeviceManager* dm) {
    if (dm) WiFiDeviceClearPendingCommand(dm->device.get());
}

void WiFiDeviceManagerDisableHomeNetwork(WiFiDeviceManager*, uint8_t) {}
void WiFiDeviceManagerAttemptHomeNetworkTransition(WiFiDeviceManager*) {}

void WiFiDeviceManagerSetRemovedCurrentNetwork(WiFiDeviceManager* dm, const prim::String* ssid) {
    if (!dm) return;
    // Null clears the mark without looking at the current network.
    if (!ssid) {
        dm->removedCurrentNetworkSSID = nullptr;
        return;
    }
    auto* current = dm->currentNetwork.get();
    auto* currentSSID = current ? WiFiNetworkGetSSID(current) : nullptr;
    // The mark is set only if the SSID equals that of the current network. Without a current
    // network, without an SSID on it, or with a different one, the earlier mark stays.
    if (currentSSID && currentSSID->isEqual(*ssid))
        dm->removedCurrentNetworkSSID = prim::Ref<prim::String>::retain(const_cast<prim::String*>(ssid));
}

void WiFiDeviceManagerForgetNetwork(WiFiDeviceManager*, const prim::String*) {}

void WiFiDeviceManagerSetPreviousNetwork(WiFiDeviceManager* dm, WiFiNetwork* network) {
    // The record is retained and shared, not copied, and replaces the one held before.
    if (dm) dm->previousNetwork = prim::Ref<WiFiNetwork>::retain(network);
}

void WiFiDeviceManagerStartAdvertisingService(WiFiDeviceManager*, const prim::Value*, const prim::Value*) {}
void WiFiDeviceManagerStopAdvertisingService(WiFiDeviceManager*, const prim::Value*, const prim::Value*) {}
void WiFiDeviceManagerStartBrowsingForService(WiFiDeviceManager*, const prim::Value*) {}
void WiFiDeviceManagerStopBrowsingForService(WiFiDeviceManager*, const prim::Value*) {}
void WiFiDeviceManagerStartResolvingService(WiFiDeviceManager*, const prim::Value*, const prim::Value*) {}
void WiFiDeviceManagerStopResolvingService(WiFiDeviceManager*, const prim::Value*, const prim::Value*) {}

// The pointer leads into the manager itself, so it is valid only while the manager lives and must
// not be released.
WiFiDeviceManagerMetricsContext* WiFiDeviceManagerGetMetricsContext(WiFiDeviceManager* dm) {
    return dm ? &dm->metrics : nullptr;
}

// Returns the manager's own record without an extra reference. Use
// WiFiDeviceManagerCopyCurrentNetwork for a separate copy.
WiFiNetwork* WiFiDeviceManagerGetCurrentNetwork(const WiFiDeviceManager* dm) {
    return dm ? dm->currentNetwork.get() : nullptr;
}

WiFiNetwork* WiFiDeviceManagerCopyCurrentNetwork(const WiFiDeviceManager* dm, const prim::String* interfaceName) {
    if (!dm || !dm->currentNetwork) return nullptr;
    auto* own = WiFiDeviceManagerGetInterfaceName(dm);
    // A name is compared only when both sides have one. A null argument therefore accepts any
    // interface, while a different name gives null.
    if (interfaceName && own && !own->isEqual(*interfaceName)) return nullptr;
    // The equal known network stands in for the scan record.
    if (dm->networks) {
        long index = WiFiNetworkGetIndexInArray(dm->networks.get(), dm->currentNetwork.get());
        // A negative index means that no equal network is in the list. Then, or if the entry is
        // not a network, the copy is made from the current record below.
        if (index >= 0)
            if (auto known = dm->networks->get<WiFiNetwork>(static_cast<size_t>(index)))
                return WiFiNetworkCreateCopy(nullptr, known.get());
    }
    return WiFiNetworkCreateCopy(nullptr, dm->currentNetwork.get());
}

void WiFiDeviceManagerSetCoexBlacklistedChannels(WiFiDeviceManager* dm, const prim::Value* value) {
    // Shared with the caller by reference, as with the custom network settings.
    if (dm) dm->coexBlacklistedChannels = prim::Ref<prim::Value>::retain(const_cast<prim::Value*>(value));
}

// Only logs; the network is left as it is.
void WiFiDeviceManagerFixAndIngestShareableNetworkIfNecessary(WiFiNetwork* network) {
    WiFiLoggingPrint(kWiFiLogNotice, "%s: nothing to ingest for %@", __func__, network);
}

const char* WiFiDeviceManagerGetAutoJoinStateName(int32_t state) {
    // The position in this table is the state number: 0 is Idle, 12 is Associating and 15 is the
    // last. Inserting a name in the middle would shift the names of all later states.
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
    // The bound comes from the table's size, so it follows when names are added at the end. States
    // -1 and 16 both give Bogus, and the result is never null.
    if (state < 0 || state >= static_cast<int32_t>(sizeof names / sizeof names[0])) return "Bogus";
    return names[state];
}
