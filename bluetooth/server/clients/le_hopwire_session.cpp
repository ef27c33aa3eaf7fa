#include "bluetooth/server/clients/le_hopwire_session.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "bluetooth/server/clients/gatt_connection_tracker.h"
#include "bluetooth/server/clients/hopwire_registry.h"
#include "platform/log/log.h"
#include "platform/prefs/prefs.h"
#include "platform/privacygate/privacygate.h"
#include "platform/security/security.h"

namespace kelp {
namespace {
const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.LE");

constexpr const char* kMessageNames[] = {
    "SHMsgIdInvalidMin", "SHMsgIdCheckIn", "SHMsgIdCheckOut", "SHMsgIdFinalized", "SHMsgIdStateUpdated",
    "SHMsgIdPairingAgentRegistered", "SHMsgIdPairingAgentUnregistered", "SHMsgIdPairingAgentRetrievePairedDevices",
    "SHMsgIdPairingAgentPair", "SHMsgIdPairingAgentRespondToPairing",
    "SHMsgIdPairingAgentUnpair", "SHMsgIdPairingAgentSetOOBEnabled", "SHMsgIdPairingAgentGetOOBData",
    "SHMsgIdPairingAgentPairingRequested", "SHMsgIdPairingAgentPairingCompleted", "SHMsgIdPairingAgentUnpaired",
    "SHMsgIdTriggerBTReport", "SHMsgIdStartAdvertising", "SHMsgIdStopAdvertising", "SHMsgIdAddService",
    "SHMsgIdRemoveService", "SHMsgIdRemoveAllServices", "SHMsgIdRespondToRequest", "SHMsgIdSendValueNotification",
    "SHMsgIdSupportsMultipleAdvertising", "SHMsgIdEnablePrivateMode", "SHMsgIdPublishL2CAPChannel",
    "SHMsgIdUnpublishL2CAPChannel", "SHMsgIdAdvertisingStarted", "SHMsgIdAdvertisingStopped",
    "SHMsgIdServiceAdded", "SHMsgIdGetAttribute", "SHMsgIdSetAttributes", "SHMsgIdNotificationAdded",
    "SHMsgIdNotificationRemoved", "SHMsgIdReadyForUpdates", "SHMsgIdRestoringPeripheralManagerState",
    "SHMsgIdSolicitedServicesFound", "SHMsgIdAdvertisingAddressChanged", "SHMsgIdL2CAPChannelPublished",
    "SHMsgIdL2CAPChannelUnpublished", "SHMsgIdL2CAPChannelOpened", "SHMsgIdL2CAPChannelClosed",
    "SHMsgIdOverrideLocalLeAddress", "SHMsgIdRetrievePeripheralsWithIdentifiers",
    "SHMsgIdRetrieveConnectedPeripheralsWithServices", "SHMsgIdScan", "SHMsgIdStopScan", "SHMsgIdConnectPeripheral",
    "SHMsgIdCancelPeripheralConnection",
    "SHMsgIdRetrievePeripheralWithAddress", "SHMsgIdPeripheralDiscovered", "SHMsgIdPeripheralConnectionCompleted",
    "SHMsgIdPeripheralDisconnectionCompleted", "SHMsgIdPeripheralConnectionStateUpdated",
    "SHMsgIdPeripheralTrackingUpdated", "SHMsgIdPeripheralZoneLostEvent", "SHMsgIdApplicationActivityEvent",
    "SHMsgIdRestoringCentralManagerState", "SHMsgIdSetConnectionEventOptions",
    "SHMsgIdConnectionEventDidOccur", "SHMsgIdPauseLeConnectionManager", "SHMsgIdResumeLeConnectionManager",
    "SHMsgIdPauseScans", "SHMsgIdResumeScans", "SHMsgIdRandomizeAFHMapForPeripheral", "SHMsgIdPeerSetConnectionLatency",
    "SHMsgIdPeerMTUChanged", "SHMsgIdPeerHostStateUpdated", "SHMsgIdPeerLinkEncryptionChanged",
    "SHMsgIdPeerConnectionParametersUpdated", "SHMsgIdPeripheralReadRSSI", "SHMsgIdPeripheralDiscoverServices",
    "SHMsgIdPeripheralTag", "SHMsgIdPeripheralUntag", "SHMsgIdPeripheralHasTag", "SHMsgIdPeripheralGetClockAlignData",
    "SHMsgIdPeripheralOpenL2CAPChannel", "SHMsgIdPeripheralCloseL2CAPChannel", "SHMsgIdPeripheralNameUpdated",
    "SHMsgIdPeripheralServicesChanged", "SHMsgIdPeripheralRSSIUpdated", "SHMsgIdPeripheralServicesDiscovered",
    "SHMsgIdPeripheralClockAlignData", "SHMsgIdPeripheralSetName", "SHMsgIdPeripheralSetHighPriorityStream",
    "SHMsgIdServiceDiscoverIncludedServices", "SHMsgIdServiceDiscoverCharacteristics",
    "SHMsgIdServiceIncludedServicesDiscovered", "SHMsgIdServiceCharacteristicsDiscovered",
    "SHMsgIdCharacteristicReadValue", "SHMsgIdCharacteristicWriteValue", "SHMsgIdCharacteristicBroadcastValue",
    "SHMsgIdCharacteristicNotifyValue", "SHMsgIdCharacteristicDiscoverDescriptors", "SHMsgIdCharacteristicValueUpdated",
    "SHMsgIdCharacteristicValueWritten", "SHMsgIdCharacteristicValueBroadcasting", "SHMsgIdCharacteristicValueNotifying",
    "SHMsgIdCharacteristicDescriptorsDiscovered",
    "SHMsgIdDescriptorReadValue", "SHMsgIdDescriptorWriteValue", "SHMsgIdDescriptorValueUpdated",
    "SHMsgIdDescriptorValueWritten", "SHMsgIdTrackPeripheral", "SHMsgIdStopTrackingPeripheral", "SHMsgIdRetrieveState",
    "SHMsgIdDebugCommand", "SHMsgIdDebugEvent", "SHMsgIdInvalidMax",
};
static_assert(std::size(kMessageNames) == kSHMsgIdInvalidMax + 1);

std::mutex& queueMutex() {
    static std::mutex* mu = new std::mutex();
    return *mu;
}
tessel::dispatch::QueuePtr& managerQueue() {
    static tessel::dispatch::QueuePtr* q = new tessel::dispatch::QueuePtr();
    return *q;
}

// The bundle identifiers of the platform's own Bluetooth daemons and tools,
// from the daemon's settings.
bool isPrivilegedBundle(const std::string& bundle) {
    auto domain = tessel::prefs::Domain::open("com.corvex.Kelpserv");
    if (!domain) return false;
    auto list = (*domain)->getArray("privilegedBundleIds");
    if (!list) return false;
    for (size_t i = 0; i < list->size(); ++i)
        if (auto s = list->get<tessel::prim::String>(i); s && s->value() == bundle) return true;
    return false;
}
} // namespace

void LeHopwireSession::setManagerQueue(tessel::dispatch::QueuePtr queue) {
    std::lock_guard<std::mutex> lock(queueMutex());
    managerQueue() = std::move(queue);
}

void LeHopwireSession::onManagerQueue(const std::function<void()>& work) {
    tessel::dispatch::QueuePtr queue;
    {
        std::lock_guard<std::mutex> lock(queueMutex());
        if (!managerQueue()) managerQueue() = tessel::dispatch::Queue::create("com.corvex.bluetooth.shoalkit");
        queue = managerQueue();
    }
    if (queue->isCurrent())
        work();
    else
        queue->sync(work);
}

void LeHopwireSession::onManagerQueueAsync(std::function<void()> work) {
    tessel::dispatch::QueuePtr queue;
    {
        std::lock_guard<std::mutex> lock(queueMutex());
        if (!managerQueue()) managerQueue() = tessel::dispatch::Queue::create("com.corvex.bluetooth.shoalkit");
        queue = managerQueue();
    }
    queue->async(std::move(work));
}

void LeHopwireSession::registerWithListenerSet() {
    HopwireListenerSet::instance()->setSessionFactory(
        HopwireListenerSet::kAttService,
        [](uint64_t id, const hw::ConnectionPtr& connection, tessel::dispatch::QueuePtr queue) {
            new LeHopwireSession(id, connection, std::move(queue));
        });
}

LeHopwireSession::LeHopwireSession(uint64_t sessionId, const hw::ConnectionPtr& connection,
                                   tessel::dispatch::QueuePtr queue)
    : LeHopwireSessionBase(sessionId, connection, std::move(queue)) {
    mfgDataScanner_ = hasEntitlement("com.corvex.Kelpserv.corvexMfgDataScanner");
    allowQuickRSSIRead_ = hasEntitlement("com.corvex.Kelpserv.allowQuickRSSIRead");
    allowRestrictedServices_ = hasEntitlement("com.corvex.Kelpserv.allowRestrictedServices");
    mfgDataAdvertising_ = hasEntitlement("com.corvex.Kelpserv.corvexMfgDataAdvertising");
    programmaticPairing_ = hasEntitlement("com.corvex.Kelpserv.programmaticPairing");
    screenOffScanning_ = hasEntitlement("com.corvex.developer.bluetooth-central-screen-off-scanning");
    if (accessLevel() >= 1) {
        mfgDataScanner_ = allowQuickRSSIRead_ = allowRestrictedServices_ = mfgDataAdvertising_ = programmaticPairing_ =
            true;
    }
    if (screenOffScanning_) kLog.notice("Entitled Scan Client - Checked in");
    activate();
}

LeHopwireSession::~LeHopwireSession() = default;

LeHopwireSession::Handler LeHopwireSession::handlerFor(uint16_t id) const {
    switch (id) {
    case kSHMsgIdCheckIn: return static_cast<Handler>(&LeHopwireSession::checkIn);
    case kSHMsgIdCheckOut: return static_cast<Handler>(&LeHopwireSession::checkOut);
    case kSHMsgIdScan: return static_cast<Handler>(&LeHopwireSession::scan);
    case kSHMsgIdStopScan: return static_cast<Handler>(&LeHopwireSession::stopScan);
    case kSHMsgIdPauseScans: return static_cast<Handler>(&LeHopwireSession::pauseScans);
    case kSHMsgIdResumeScans: return static_cast<Handler>(&LeHopwireSession::resumeScans);
    case kSHMsgIdPeripheralDiscoverServices:
    case kSHMsgIdServiceDiscoverIncludedServices:
    case kSHMsgIdServiceDiscoverCharacteristics:
    case kSHMsgIdCharacteristicReadValue:
    case kSHMsgIdCharacteristicWriteValue:
    case kSHMsgIdCharacteristicNotifyValue:
    case kSHMsgIdCharacteristicDiscoverDescriptors:
    case kSHMsgIdDescriptorReadValue:
    case kSHMsgIdDescriptorWriteValue: return static_cast<Handler>(&LeHopwireSession::gattRequest);
    case kSHMsgIdPeripheralSetName: return static_cast<Handler>(&LeHopwireSession::peripheralSetName);
    case kSHMsgIdRetrievePeripheralsWithIdentifiers:
        return static_cast<Handler>(&LeHopwireSession::retrieveWithIdentifiers);
    case kSHMsgIdRetrieveConnectedPeripheralsWithServices:
        return static_cast<Handler>(&LeHopwireSession::retrieveConnectedWithServices);
    case kSHMsgIdRetrievePeripheralWithAddress: return static_cast<Handler>(&LeHopwireSession::retrieveWithAddress);
    case kSHMsgIdConnectPeripheral: return static_cast<Handler>(&LeHopwireSession::connectPeripheral);
    case kSHMsgIdCancelPeripheralConnection: return static_cast<Handler>(&LeHopwireSession::cancelPeripheralConnection);
    case kSHMsgIdSetConnectionEventOptions: return static_cast<Handler>(&LeHopwireSession::setConnectionEventOptions);
    case kSHMsgIdPauseLeConnectionManager: return static_cast<Handler>(&LeHopwireSession::pauseLeConnectionManager);
    case kSHMsgIdResumeLeConnectionManager: return static_cast<Handler>(&LeHopwireSession::resumeLeConnectionManager);
    case kSHMsgIdRandomizeAFHMapForPeripheral: return static_cast<Handler>(&LeHopwireSession::randomizeAfhMap);
    case kSHMsgIdPeerSetConnectionLatency: return static_cast<Handler>(&LeHopwireSession::setConnectionLatency);
    case kSHMsgIdPeripheralReadRSSI: return static_cast<Handler>(&LeHopwireSession::readRssi);
    case kSHMsgIdStartAdvertising: return static_cast<Handler>(&LeHopwireSession::startAdvertising);
    case kSHMsgIdStopAdvertising: return static_cast<Handler>(&LeHopwireSession::stopAdvertising);
    case kSHMsgIdAddService: return static_cast<Handler>(&LeHopwireSession::addService);
    case kSHMsgIdRemoveService: return static_cast<Handler>(&LeHopwireSession::removeService);
    case kSHMsgIdRemoveAllServices: return static_cast<Handler>(&LeHopwireSession::removeAllServices);
    case kSHMsgIdRespondToRequest: return static_cast<Handler>(&LeHopwireSession::respondToRequest);
    case kSHMsgIdSendValueNotification: return static_cast<Handler>(&LeHopwireSession::sendValueNotification);
    case kSHMsgIdSupportsMultipleAdvertising:
        return static_cast<Handler>(&LeHopwireSession::supportsMultipleAdvertising);
    case kSHMsgIdOverrideLocalLeAddress: return static_cast<Handler>(&LeHopwireSession::overrideLocalLeAddress);
    case kSHMsgIdPairingAgentRegistered: return static_cast<Handler>(&LeHopwireSession::registerPairingAgent);
    case kSHMsgIdPairingAgentUnregistered: return static_cast<Handler>(&LeHopwireSession::unregisterPairingAgent);
    case kSHMsgIdPairingAgentRetrievePairedDevices:
        return static_cast<Handler>(&LeHopwireSession::retrievePairedDevices);
    case kSHMsgIdPairingAgentPair: return static_cast<Handler>(&LeHopwireSession::pairDevice);
    case kSHMsgIdPairingAgentRespondToPairing: return static_cast<Handler>(&LeHopwireSession::respondToPairing);
    case kSHMsgIdPairingAgentUnpair: return static_cast<Handler>(&LeHopwireSession::unpairDevice);
    case kSHMsgIdPairingAgentSetOOBEnabled: return static_cast<Handler>(&LeHopwireSession::setOobEnabled);
    case kSHMsgIdPairingAgentGetOOBData: return static_cast<Handler>(&LeHopwireSession::getOobData);
    case kSHMsgIdEnablePrivateMode: return static_cast<Handler>(&LeHopwireSession::enablePrivateMode);
    case kSHMsgIdPublishL2CAPChannel: return static_cast<Handler>(&LeHopwireSession::publishL2capChannel);
    case kSHMsgIdUnpublishL2CAPChannel: return static_cast<Handler>(&LeHopwireSession::unpublishL2capChannel);
    case kSHMsgIdPeripheralOpenL2CAPChannel: return static_cast<Handler>(&LeHopwireSession::openL2capChannel);
    case kSHMsgIdPeripheralCloseL2CAPChannel: return static_cast<Handler>(&LeHopwireSession::closeL2capChannel);
    case kSHMsgIdPeripheralTag:
    case kSHMsgIdPeripheralUntag: return static_cast<Handler>(&LeHopwireSession::changeTag);
    case kSHMsgIdPeripheralHasTag: return static_cast<Handler>(&LeHopwireSession::hasTag);
    case kSHMsgIdPeripheralGetClockAlignData: return static_cast<Handler>(&LeHopwireSession::getClockAlignData);
    case kSHMsgIdPeripheralSetHighPriorityStream:
        return static_cast<Handler>(&LeHopwireSession::setHighPriorityStream);
    case kSHMsgIdTriggerBTReport: return static_cast<Handler>(&LeHopwireSession::triggerBtReport);
    case kSHMsgIdRetrieveState: return static_cast<Handler>(&LeHopwireSession::retrieveState);
    case kSHMsgIdDebugCommand: return static_cast<Handler>(&LeHopwireSession::debugCommand);
    default:
        kLog.error("Unknown SH MsgID %d", int(id));
        return nullptr;
    }
}

bool LeHopwireSession::isAllowedWhenOff(uint16_t id) const {
    switch (id) {
    case 7: case 11: case 17: case 18: case 19: case 20: case 21: case 50: case 75: return true;
    default: return false;
    }
}

bool LeHopwireSession::isAlwaysAllowed(uint16_t id) const { return id == 5 || id == 6 || id == 24; }

const char* LeHopwireSession::messageName(uint16_t id) const {
    return id <= kSHMsgIdInvalidMax ? kMessageNames[id] : "SHMsgIdUnknown";
}

void LeHopwireSession::checkIn(const hw::Ref<hw::Dictionary>& request) {
    auto args = request->getDictionary(kSHMsgArgs);
    const char* frameworkName = args ? args->getString("kSHMsgArgName") : nullptr;
    int64_t type = 0, version = 0;
    int32_t power = AppManager::instance()->powerState();
    bool restricted = false;
    hw::Object* optionsObject = nullptr;
    const bool unpacked = frameworkName != nullptr &&
                          unpackHopwireArgs(args, true,
                                            {{"kSHMsgArgType", hopwireToInteger, &type},
                                             {"kSHMsgArgVersion", hopwireToInteger, &version},
                                             {"kSHMsgArgOptions", hopwireToObject, &optionsObject}}) == 0;
    auto options = prim::cast<hw::Dictionary>(hw::Ref<hw::Object>::retain(optionsObject));
    if (unpacked && options) {
        const char* restore = options->getString("kSHInitOptionRestoreIdentifier");
        const bool showPowerAlert = options->getInt64("kSHInitOptionShowPowerAlert") != 0;
        const bool systemEvents = options->getInt64("kSHInitOptionReceiveSystemEvents") != 0;
        const bool activityEvents = options->getInt64("kSHInitOptionReceiveApplicationActivityEvents") != 0;
        const int64_t needsRestricted = options->getInt64("kSHManagerNeedsRestrictedStateOperation");

        // The bundle identifier is the signing identifier the platform
        // recorded for the peer's executable, not the name it sent.
        std::string bundle = frameworkName;
        auto c = connection();
        const tessel::AuditToken token = c ? c->peerAuditToken() : tessel::AuditToken{};
        if (!tessel::security::executablePath(token)) {
            kLog.error("Failed to allocate security task - using framework-provided bundle identifier!");
        } else if (auto id = tessel::security::signingIdentifier(token); id.empty()) {
            kLog.error("Failed to retrieve signing ID - using framework-provided bundle identifier!");
        } else {
            bundle = id;
        }
        if (type == 1)
            consentDenied_ = !tessel::privacygate::checkConsent(tessel::privacygate::kServiceBluetoothPeripheral, token);

        const std::string sessionName = bundle + "-" + (type == 1 ? "peripheral-" : "central-") +
                                        std::to_string(pid()) + "-" + std::to_string(sessionId());
        setName(sessionName);
        kLog.notice("Received Hopwire check-in from session \"%{public}s\"", name().c_str());
        if (systemEvents) {
            receiveSystemEvents_ = true;
            kLog.notice("System events will be forwarded to session \"%{public}s\"", name().c_str());
        }
        if (activityEvents && accessLevel() >= 1) {
            receiveAppActivityEvents_ = true;
            kLog.notice("Application activity events will be sent to session \"%{public}s\"", name().c_str());
        }
        if (accessLevel() >= 1 || programmaticPairing_) {
            needsRestrictedState_ = needsRestricted != 0;
            kLog.notice("Setting fNeedsRestrictedState operation : %lld", (long long)needsRestricted);
        } else {
            needsRestrictedState_ = false;
            kLog.notice("Access level is less than kHopwireAccessLevelSystem for session \"%{public}s\". Restricted "
                        "state operation not allowed",
                        name().c_str());
        }
        bool overrideRestricted = false;
        if (isPrivilegedBundle(bundle)) {
            overrideRestricted = true;
            kLog.notice("Override restricted state operation for bundle : %s", bundle.c_str());
        }

        if (managerSession() != nullptr) {
            kLog.notice("Duplicate Hopwire check-in from session \"%{public}s\"", name().c_str());
        } else if (version != kShoalkitProtocolVersion) {
            kLog.error("Shoalkit version %d differs from kelpd version %d", int(version), int(kShoalkitProtocolVersion));
        } else {
            AppSessionRegistration r;
            r.sink = this;
            r.pid = pid();
            r.bundleId = bundle;
            r.name = name();
            r.type = int32_t(type);
            r.restoreIdentifier = restore ? restore : "";
            r.showPowerAlert = showPowerAlert;
            r.consentDenied = consentDenied_;
            r.programmaticPairing = programmaticPairing_;
            r.needsRestrictedState = needsRestrictedState_;
            r.overrideRestrictedState = overrideRestricted;
            void* record = nullptr;
            onManagerQueue([&] { record = AppManager::instance()->registerSession(r, &power, &restricted); });
            setManagerSession(record);
        }
    }

    // Whatever happened, the client learns where it stands; a session that
    // did not register is Unsupported for good.
    if (managerSession() == nullptr) {
        updateState(kManagerStateUnsupported);
        return;
    }
    if (needsRestrictedState_ && power == 1)
        restrictedStateChanged(restricted);
    else
        powerStateChanged(power);
    if (power == 1 || restricted) advertisingAddressChanged(LeConnectionManager::instance()->getLocalLeAddress());
    if (receiveAppActivityEvents_) {
        void* record = managerSession();
        onManagerQueueAsync([record] { AppManager::instance()->sendApplicationStates(record); });
    }
}

void LeHopwireSession::checkOut(const hw::Ref<hw::Dictionary>&) {
    connectionInvalidated();
    sendMessage(kSHMsgIdFinalized, nullptr);
}

void LeHopwireSession::connectionInvalidated() {
    void* record = managerSession();
    if (record == nullptr) return;
    onManagerQueue([record] {
        if (LeL2capChannels* channels = GetLeL2capChannels()) channels->removeSession(record);
        AppManager::instance()->unregisterSession(record, 0);
    });
    setManagerSession(nullptr);
}

hw::Ref<hw::Dictionary> LeHopwireSession::deviceDictionary(const LePeerId& device, bool full) const {
    auto d = hw::Dictionary::make();
    if (device != LePeerId{}) d->set(kSHMsgArgDeviceUUID, hw::UUID::make(device));
    const std::string name = LeDeviceManager::instance()->getName(device);
    if (!name.empty()) d->setString("kSHMsgArgName", name);
    if (full) {
        int64_t pairing = 0;
        if (LeDeviceManager::instance()->isPaired(device))
            pairing = LeDeviceManager::instance()->getCloudIdentifier(device).empty() ? 1 : 2;
        d->setInt64("kSHMsgArgPairingState", pairing);
        uint16_t handle = 0;
        if (LeConnectionManager::instance()->getConnection(device, &handle))
            d->set("kSHMsgArgConnectionState", hw::Bool::get(true));
    }
    return d;
}

void LeHopwireSession::deviceDisconnected(const LePeerId& device) {
    // Dropped without an event: the disconnection tells the client.
    pendingGattRequests_.erase(device);
}

void LeHopwireSession::readyForUpdates() { sendMessage(kSHMsgIdReadyForUpdates, nullptr); }

void LeHopwireSession::powerStateChanged(int32_t powerState) {
    updateStateForPower(powerState);
}

void LeHopwireSession::restrictedStateChanged(bool restricted) {
    updateState(restricted ? kManagerStateRestricted : kManagerStateOn);
}

void LeHopwireSession::applicationStateChanged(const std::string& bundleId, int32_t state) {
    if (!receiveAppActivityEvents_) return;
    auto args = hw::Dictionary::make();
    args->setString("kSHMsgArgName", bundleId);
    args->setInt64("kSHMsgArgState", state);
    sendMessage(kSHMsgIdApplicationActivityEvent, args);
}

// ------------------------------------------------------------------ Scans

namespace {
hw::Ref<hw::Data> dataOf(const std::vector<uint8_t>& bytes) { return hw::Data::make(bytes); }

hw::Ref<hw::Array> uuidArray(const std::vector<UuidValue>& list) {
    auto array = hw::Array::make();
    for (const UuidValue& u : list) array->append(uuidToHopwire(u));
    return array;
}

std::optional<std::vector<LePeerId>> peersOf(const hw::Ref<hw::Dictionary>& d, const char* key) {
    auto uuids = hopwireGetUuidArray(d, key);
    if (!uuids) return std::nullopt;
    std::vector<LePeerId> peers;
    for (size_t i = 0; i < uuids->size(); ++i) peers.push_back(uuids->get<prim::UUID>(i)->bytes());
    return peers;
}

// One element of the maker's payload filters; false (logged) when it fails.
bool parseFilter(const hw::Ref<hw::Object>& element, LeScanFilter& filter) {
    auto d = prim::cast<hw::Dictionary>(element);
    if (!d) return false;
    auto puck = d->get<hw::Int64>("kSHScanOptionCorvexFilterPuckType");
    if (!puck) {
        kLog.error("The scan options didn't contact a puck filter type");
        return false;
    }
    auto payload = d->get<hw::Data>("kSHScanOptionCorvexFilterPayload");
    if (!payload || payload->size() == 0) {
        kLog.error("The scan options didn't contain payload filter data");
        return false;
    }
    auto mask = d->get<hw::Data>("kSHScanOptionCorvexFilterPayloadMask");
    if (!mask || mask->size() == 0) {
        kLog.error("The scan options didn't contain payload filter mask");
        return false;
    }
    auto rssi = d->get<hw::Int64>("kSHScanOptionCorvexFilterRssi");
    if (!rssi) {
        kLog.error("The scan options didn't contain an RSSI threshold value");
        return false;
    }
    int64_t forceDups = 0;
    if (unpackHopwireArgs(d, false, {{"kSHScanOptionCorvexFilterForceDups", hopwireToInteger, &forceDups}}) != 0) {
        kLog.error("Force dups could not be converted");
        return false;
    }
    if (d->contains("kSHScanOptionPeers")) {
        filter.peers = peersOf(d, "kSHScanOptionPeers");
        if (!filter.peers) {
            kLog.error("Filtered peers could not be converted");
            return false;
        }
    }
    filter.puckType = uint8_t(puck->value());
    filter.payload = ByteBuffer::create(payload->bytes().data(), payload->size());
    filter.mask = ByteBuffer::create(mask->bytes().data(), mask->size());
    filter.rssiThreshold = int8_t(rssi->value());
    filter.forceDuplicates = uint8_t(forceDups);
    return true;
}
} // namespace

int LeHopwireSession::parseScanOptions(const hw::Ref<hw::Object>& object, LeScanOptions& o) const {
    return ParseLeScanOptions(object, o, {accessLevel(), mfgDataScanner_, programmaticPairing_});
}

int ParseLeScanOptions(const hw::Ref<hw::Object>& object, LeScanOptions& o, const LeScanOptionRights& rights) {
    int64_t allowDuplicates = 0, privileged = 0, proximity = 0, window = 0, interval = 0, active = 0, reload = 0,
            requiresActive = 0, whenPaused = 0, screenOff = 0;
    std::vector<UuidValue> solicited;
    int status = unpackHopwireArgs(object, false,
                                   {{"kSHScanOptionAllowDuplicates", hopwireToInteger, &allowDuplicates},
                                    {"kSHScanOptionSolicitedServiceUUIDs", hopwireToUuidList, &solicited},
                                    {"kSHMsgArgIsPrivilegedDaemon", hopwireToInteger, &privileged},
                                    {"kSHScanOptionProximityThreshold", hopwireToInteger, &proximity},
                                    {"kSHScanOptionScanWindow", hopwireToInteger, &window},
                                    {"kSHScanOptionScanInterval", hopwireToInteger, &interval},
                                    {"kSHScanOptionActiveScan", hopwireToInteger, &active},
                                    {"kSHScanOptionReloadMigratableItems", hopwireToInteger, &reload},
                                    {"kSHScanOptionRequiresActive", hopwireToInteger, &requiresActive},
                                    {"kSHScanOptionAllowedWhenPaused", hopwireToInteger, &whenPaused},
                                    {"kSHScanOptionAllowedWhenScreenOff", hopwireToInteger, &screenOff}});
    if (status != 0) return status;
    auto d = prim::cast<hw::Dictionary>(object);
    o.allowDuplicates = allowDuplicates != 0;
    o.solicitedServiceUuids = std::move(solicited);
    o.isPrivilegedDaemon = privileged != 0;
    o.peers = peersOf(d, "kSHScanOptionPeers");
    o.reloadMigratableItems = reload != 0;
    o.requiresActive = requiresActive != 0;
    if (rights.accessLevel == 2) o.allowedWhenPaused = whenPaused != 0;
    if (rights.programmaticPairing) o.proximityThreshold = int8_t(proximity);
    if (window != 0 && interval != 0 && uint32_t(window) != 0 && uint32_t(interval) != 0) {
        o.customParameters = true;
        o.scanInterval = uint32_t(interval);
        o.scanWindow = uint32_t(window);
        o.activeScan = active != 0;
    }
    if (!rights.mfgDataScanner) return 0;
    if (auto zones = d->getArray("kSHScanOptionZone")) {
        for (size_t i = 0; i < zones->count(); ++i) {
            auto zone = prim::cast<hw::Data>(zones->get(i));
            if (!zone) {
                kLog.error("Invalid zone %{public}s", zones->get(i) ? zones->get(i)->description().c_str() : "(null)");
                continue;
            }
            kLog.debug("Adding zone %lu = %{public}s", (unsigned long)o.zones.size(), zone->description().c_str());
            o.zones.emplace_back(zone->bytes().begin(), zone->bytes().end());
        }
    }
    if (auto filters = d->getArray("kSHScanOptionCorvexFilter")) {
        for (size_t i = 0; i < filters->count(); ++i) {
            LeScanFilter filter;
            if (!parseFilter(filters->get(i), filter)) return kHopwireBadArgument;
            o.filters.push_back(std::move(filter));
        }
    }
    return 0;
}

void LeHopwireSession::scan(const hw::Ref<hw::Dictionary>& request) {
    auto args = request->getDictionary(kSHMsgArgs);
    std::vector<UuidValue> services;
    hw::Object* optionsObject = nullptr;
    if (unpackHopwireArgs(args, true,
                          {{"kSHMsgArgUUIDs", hopwireToUuidList, &services},
                           {"kSHMsgArgOptions", hopwireToObject, &optionsObject}}) != 0)
        return;
    auto options = std::make_unique<LeScanOptions>();
    options->serviceUuids = std::move(services);
    if (int status = parseScanOptions(hw::Ref<hw::Object>::retain(optionsObject), *options); status != 0) {
        kLog.error("Failed to start scan with error %d", status);
        return;
    }
    LeDeviceManager::instance()->syncCache();
    if (options->reloadMigratableItems && accessLevel() >= 1) {
        kLog.notice("Trying to reload paired devices from the synced credstore");
        LeSecurityManager::instance()->reloadSyncedDevices();
    }
    AppInteractionManager::instance()->updateApplicationState(pid());
    int32_t status = 0;
    void* record = managerSession();
    onManagerQueue([&] { status = AppManager::instance()->startScan(record, std::move(options)); });
    if (status != 0) kLog.error("Failed to start scan with error %d", int(status));
}

void LeHopwireSession::stopScan(const hw::Ref<hw::Dictionary>&) {
    void* record = managerSession();
    onManagerQueue([&] { AppManager::instance()->stopScan(record); });
}

void LeHopwireSession::pauseScans(const hw::Ref<hw::Dictionary>&) {
    if (accessLevel() < 2) return;
    int32_t status = 0;
    onManagerQueue([&] { status = AppManager::instance()->pauseScans(); });
    kLog.notice("pauseScans returned %d", int(status));
}

void LeHopwireSession::resumeScans(const hw::Ref<hw::Dictionary>&) {
    if (accessLevel() < 2) return;
    int32_t status = 0;
    onManagerQueue([&] { status = AppManager::instance()->resumeScans(); });
    kLog.notice("resumeScans returned %d", int(status));
}

void LeHopwireSession::zoneLost(const std::vector<uint8_t>& zone, const std::vector<uint8_t>& mask) {
    auto args = hw::Dictionary::make();
    args->set("kSHMsgArgLeZone", dataOf(zone));
    args->set("kSHMsgArgLeZoneMask", dataOf(mask));
    sendMessage(kSHMsgIdPeripheralZoneLostEvent, args);
}

namespace {
hw::Ref<hw::Data> bufferData(const RefPtr<ByteBuffer>& b) {
    const uint8_t* p = ByteBuffer::data(b);
    return dataOf(std::vector<uint8_t>(p, p + ByteBuffer::length(b)));
}
} // namespace

hw::Ref<hw::Dictionary> advertisementDictionary(const LeAdvertisementData& r,
                                                const std::vector<UuidValue>& hashedServiceUuids, int32_t accessLevel,
                                                bool showCorvexData) {
    auto d = hw::Dictionary::make();
    d->set("kSHAdvDataIsConnectable", hw::Bool::get(r.connectable));
    if (accessLevel == 2) {
        std::vector<uint8_t> address(6);
        for (int i = 0; i < 6; ++i) address[size_t(i)] = uint8_t(r.peerAddress >> (8 * (5 - i)));
        d->set("kSHAdvDataDeviceAddress", dataOf(address));
        d->setInt64("kSHAdvDataDeviceAddressType", int64_t((r.peerAddress >> 48) & 0xFF));
    }
    if (!r.serviceUuids.empty()) d->set("kSHAdvDataServiceUUIDs", uuidArray(r.serviceUuids));
    if (!r.solicitedServiceUuids.empty()) d->set("kSHAdvDataSolicitedServiceUUIDs", uuidArray(r.solicitedServiceUuids));
    if (!hashedServiceUuids.empty()) d->set("kSHAdvDataHashedServiceUUIDs", uuidArray(hashedServiceUuids));
    if (!r.localName.empty()) d->setString("kSHAdvDataLocalName", r.localName);
    if (r.hasTxPower) d->setInt64("kSHAdvDataTxPowerLevel", r.txPower);
    if (!r.serviceData.empty()) {
        auto array = hw::Array::make();
        for (const auto& [uuid, value] : r.serviceData) {
            array->append(uuidToHopwire(uuid));
            array->append(bufferData(value));
        }
        d->set("kSHAdvDataServiceData", array);
    }
    const size_t m = ByteBuffer::length(r.manufacturerData);
    if (m != 0) {
        const bool maker = m > 2 && BeginsWithCorvexCompanyId(r.manufacturerData);
        if (m <= 2 || showCorvexData || !maker) d->set("kSHAdvDataManufacturerData", bufferData(r.manufacturerData));
    }
    if (ByteBuffer::length(r.leBluetoothAddress) == 7)
        d->set("kSHAdvDataLeBluetoothDeviceAddress", bufferData(r.leBluetoothAddress));
    if (r.proximityLevel != 0) d->setInt64("kSHAdvDataProximityLevel", r.proximityLevel);
    if (showCorvexData) {
        d->setInt64("kSHAdvDataChannel", r.channel);
        d->set("kSHAdvDataWlanRSSI", hw::Bool::get(r.wlanRssi));
        d->set("kSHAdvDataWSaturated", hw::Bool::get(r.saturated));
    }
    return d;
}

void LeHopwireSession::sendPeripheralDiscovered(const LePeerId& device, const LeAdvertisementData& record,
                                                int64_t rssi, const std::vector<UuidValue>& hashedServiceUuids) {
    auto args = deviceDictionary(device, receiveSystemEvents_);
    args->set("kSHMsgArgAdvertisementData",
              advertisementDictionary(record, hashedServiceUuids, accessLevel(), mfgDataScanner_));
    args->setInt64("kSHMsgArgRssi", rssi);
    sendMessage(kSHMsgIdPeripheralDiscovered, args);
}

void LeHopwireSession::peripheralDiscovered(const LePeerId& device, const RefPtr<LeAdvertisementData>& record,
                                            const std::vector<UuidValue>& hashedServiceUuids) {
    if (record) sendPeripheralDiscovered(device, *record, record->rssi, hashedServiceUuids);
}

// ------------------------------------------------------------ GATT client

namespace {
// The services of a restoration as the database dictionaries take them.
GattServiceList serviceList(const std::vector<std::shared_ptr<const GattServiceDecl>>& services) {
    GattServiceList list;
    for (const auto& s : services) list.push_back(s.get());
    return list;
}
} // namespace

GattServiceList LeHopwireSession::filterRestrictedServices(GattServiceList services) const {
    if (allowRestrictedServices_) return services;
    services.erase(std::remove_if(services.begin(), services.end(),
                                  [](const GattServiceDecl* s) { return IsRestrictedGattService(s->uuid); }),
                   services.end());
    return services;
}

int32_t LeHopwireSession::checkRestrictedHandle(const LePeerId& device, uint16_t handle) const {
    if (allowRestrictedServices_) return 0;
    if (!GetSessionGatt().isRestrictedHandle(device, handle)) return 0;
    kLog.error("Session \"%{public}s\" isn't entitled to access restricted handle 0x%04x on device \"%s\"! "
               "\u0CA0_\u0CA0",
               name().c_str(), unsigned(handle), UUIDToString(device.data()).c_str());
    return kRestrictedHandle;
}

size_t LeHopwireSession::pendingGattRequestCount() const {
    size_t n = 0;
    onManagerQueue([&] {
        for (const auto& [device, requests] : pendingGattRequests_) n += requests.size();
    });
    return n;
}

void LeHopwireSession::startGattRequest(const hw::Ref<hw::Dictionary>& message,
                                        std::unique_ptr<GattClientRequest> request,
                                        std::optional<uint16_t> checkedHandle, const GattOperation& operation) {
    onManagerQueue([&] {
        const LePeerId device = request->device();
        int32_t status = checkedHandle ? checkRestrictedHandle(device, *checkedHandle) : 0;
        if (status == 0)
            status = operation(GetSessionGatt(), managerSession(), reinterpret_cast<uintptr_t>(request.get()));
        if (status == 0) {
            pendingGattRequests_[device].insert(std::move(request));
            return;
        }
        sendResult(request->eventId(), message, status);
    });
}

void LeHopwireSession::gattRequest(const hw::Ref<hw::Dictionary>& message) {
    auto args = message->getDictionary(kSHMsgArgs);
    auto uuid = args ? args->getUUID(kSHMsgArgDeviceUUID) : nullptr;
    if (uuid == nullptr) return;
    const LePeerId device = *uuid;
    const uint16_t id = uint16_t(message->getInt64(kSHMsgId) & 0xFFFF);
    int64_t start = 0, end = 0, handle = 0, valueHandle = 0, type = 0, state = 0;
    std::vector<UuidValue> uuids;
    RefPtr<ByteBuffer> value;
    auto bytes = [&] { return value ? value : ByteBuffer::create(nullptr, 0); };
    switch (id) {
    case kSHMsgIdPeripheralDiscoverServices:
        if (unpackHopwireArgs(args, true, {{"kSHMsgArgUUIDs", hopwireToUuidList, &uuids}}) != 0) return;
        return startGattRequest(
            message, std::make_unique<DiscoverServicesRequest>(device, uuids, allowRestrictedServices_), std::nullopt,
            [&](SessionGatt& g, void* s, uintptr_t x) {
                return uuids.empty() ? g.findAllPrimaryServices(s, device, x)
                                     : g.findPrimaryServicesByUuids(s, device, uuids, x);
            });
    case kSHMsgIdServiceDiscoverIncludedServices:
    case kSHMsgIdServiceDiscoverCharacteristics: {
        if (unpackHopwireArgs(args, true,
                              {{"kSHMsgArgServiceStartHandle", hopwireToInteger, &start},
                               {"kSHMsgArgServiceEndHandle", hopwireToInteger, &end},
                               {"kSHMsgArgUUIDs", hopwireToUuidList, &uuids}}) != 0)
            return;
        const uint16_t first = uint16_t(start), last = uint16_t(end);
        if (id == kSHMsgIdServiceDiscoverIncludedServices) {
            return startGattRequest(message,
                                    std::make_unique<DiscoverIncludedServicesRequest>(device, first, uuids,
                                                                                      allowRestrictedServices_),
                                    std::nullopt, [&](SessionGatt& g, void* s, uintptr_t x) {
                                        return g.findIncludedServices(s, device, first, last, x);
                                    });
        }
        return startGattRequest(message, std::make_unique<DiscoverCharacteristicsRequest>(device, first, uuids), first,
                                [&](SessionGatt& g, void* s, uintptr_t x) {
                                    return g.findAllCharacteristics(s, device, first, last, x);
                                });
    }
    case kSHMsgIdCharacteristicReadValue:
        if (unpackHopwireArgs(args, true,
                              {{"kSHMsgArgCharacteristicHandle", hopwireToInteger, &handle},
                               {"kSHMsgArgCharacteristicValueHandle", hopwireToInteger, &valueHandle}}) != 0)
            return;
        return startGattRequest(message, std::make_unique<ReadCharacteristicRequest>(device, uint16_t(handle)),
                                uint16_t(handle), [&](SessionGatt& g, void* s, uintptr_t x) {
                                    return g.readCharacteristicValue(s, device, uint16_t(handle),
                                                                     uint16_t(valueHandle), x);
                                });
    case kSHMsgIdCharacteristicWriteValue: {
        if (unpackHopwireArgs(args, true,
                              {{"kSHMsgArgCharacteristicHandle", hopwireToInteger, &handle},
                               {"kSHMsgArgCharacteristicValueHandle", hopwireToInteger, &valueHandle},
                               {"kSHMsgArgData", hopwireToByteBuffer, &value},
                               {"kSHMsgArgType", hopwireToInteger, &type}}) != 0)
            return;
        const bool withResponse = type == 0;
        return startGattRequest(
            message, std::make_unique<WriteCharacteristicRequest>(device, uint16_t(handle), withResponse),
            uint16_t(handle), [&](SessionGatt& g, void* s, uintptr_t x) {
                return g.writeCharacteristicValue(s, device, withResponse, uint16_t(handle), uint16_t(valueHandle),
                                                  bytes(), x);
            });
    }
    case kSHMsgIdCharacteristicNotifyValue:
        if (unpackHopwireArgs(args, true,
                              {{"kSHMsgArgCharacteristicHandle", hopwireToInteger, &handle},
                               {"kSHMsgArgCharacteristicValueHandle", hopwireToInteger, &valueHandle},
                               {"kSHMsgArgState", hopwireToInteger, &state}}) != 0)
            return;
        return startGattRequest(message, std::make_unique<SetNotifyValueRequest>(device, uint16_t(handle), state != 0),
                                uint16_t(handle), [&](SessionGatt& g, void* s, uintptr_t x) {
                                    return g.setSubscription(s, device, uint16_t(handle), state != 0, x);
                                });
    case kSHMsgIdCharacteristicDiscoverDescriptors:
        if (unpackHopwireArgs(args, true, {{"kSHMsgArgCharacteristicHandle", hopwireToInteger, &handle}}) != 0) return;
        return startGattRequest(message, std::make_unique<DiscoverDescriptorsRequest>(device, uint16_t(handle)),
                                uint16_t(handle), [&](SessionGatt& g, void* s, uintptr_t x) {
                                    return g.findAllDescriptors(s, device, uint16_t(handle), x);
                                });
    case kSHMsgIdDescriptorReadValue:
        if (unpackHopwireArgs(args, true, {{"kSHMsgArgDescriptorHandle", hopwireToInteger, &handle}}) != 0) return;
        return startGattRequest(message, std::make_unique<ReadDescriptorRequest>(device, uint16_t(handle)),
                                uint16_t(handle), [&](SessionGatt& g, void* s, uintptr_t x) {
                                    return g.readDescriptorValue(s, device, uint16_t(handle), x);
                                });
    case kSHMsgIdDescriptorWriteValue:
        if (unpackHopwireArgs(args, true,
                              {{"kSHMsgArgDescriptorHandle", hopwireToInteger, &handle},
                               {"kSHMsgArgData", hopwireToByteBuffer, &value}}) != 0)
            return;
        return startGattRequest(message, std::make_unique<WriteDescriptorRequest>(device, uint16_t(handle)),
                                uint16_t(handle), [&](SessionGatt& g, void* s, uintptr_t x) {
                                    return g.writeDescriptorValue(s, device, uint16_t(handle), bytes(), x);
                                });
    default: return;
    }
}

void LeHopwireSession::characteristicValueNotified(const LePeerId& device, uint16_t valueHandle,
                                                   const std::vector<uint8_t>& value) {
    GattAttribute notified(valueHandle, ByteBuffer::create(value.data(), value.size()));
    const ReadCharacteristicRequest update(device, uint16_t(valueHandle - 1));
    sendMessage(update.eventId(), update.makeReply(0, {&notified}));
}

void LeHopwireSession::gattRequestCompleted(const LePeerId& device, int32_t result, const GattResultList& results,
                                            void* request) {
    auto entry = pendingGattRequests_.find(device);
    if (entry == pendingGattRequests_.end()) return;
    auto& requests = entry->second;
    auto it = std::find_if(requests.begin(), requests.end(), [&](const auto& r) { return r.get() == request; });
    if (it == requests.end()) return;
    const GattClientRequest& r = **it;
    auto* write = dynamic_cast<const WriteCharacteristicRequest*>(&r);
    if (!write || write->responseExpected()) sendMessage(r.eventId(), r.makeReply(result, results));
    requests.erase(it);
    if (requests.empty()) pendingGattRequests_.erase(entry);
}

void LeHopwireSession::peripheralSetName(const hw::Ref<hw::Dictionary>& message) {
    auto args = message->getDictionary(kSHMsgArgs);
    auto uuid = args ? args->getUUID(kSHMsgArgDeviceUUID) : nullptr;
    if (uuid == nullptr) return;
    const char* newName = args->getString("kSHMsgArgName");
    if (newName == nullptr) return;
    const LePeerId device = *uuid;
    int32_t status = 0;
    void* record = managerSession();
    onManagerQueue([&] { status = GetSessionGatt().setGapName(record, device, newName); });
    if (status != 0)
        kLog.error("Failed to set GAP name for device \"%s\" due to error %d", UUIDToString(device.data()).c_str(),
                   int(status));
}

void LeHopwireSession::nameChanged(const LePeerId& device) {
    kLog.notice("Sending 'device name updated' event for device \"%s\" to session \"%{public}s\"",
                UUIDToString(device.data()).c_str(), name().c_str());
    auto args = hw::Dictionary::make();
    args->set(kSHMsgArgDeviceUUID, hw::UUID::make(device));
    args->setString("kSHMsgArgName", LeDeviceManager::instance()->getName(device));
    sendMessage(kSHMsgIdPeripheralNameUpdated, args);
}

// ------------------------------------------------- Connections and peers

namespace {
std::optional<LePeerId> deviceOf(const hw::Ref<hw::Dictionary>& args) {
    auto uuid = args ? args->getUUID(kSHMsgArgDeviceUUID) : nullptr;
    if (uuid == nullptr) return std::nullopt;
    return LePeerId(*uuid);
}

hw::Ref<hw::Dictionary> withDevice(const LePeerId& device) {
    auto d = hw::Dictionary::make();
    d->set(kSHMsgArgDeviceUUID, hw::UUID::make(device));
    return d;
}

// The device and its MTU, which the events of a remote central carry.
hw::Ref<hw::Dictionary> withCentral(const LePeerId& device) {
    auto d = withDevice(device);
    d->setInt64(kSHMsgArgATTMTU, GetSessionGatt().mtuForDevice(device));
    return d;
}
} // namespace

void LeHopwireSession::reply(const hw::Ref<hw::Dictionary>& request, const char* key, const hw::Ref<hw::Object>& value) {
    auto answer = request->createReply();
    auto remote = request->remoteConnection();
    if (!answer || !remote) return; // a one-way message: nobody waits
    if (value) answer->set(key, value);
    remote->send(answer);
}

void LeHopwireSession::replyDevices(const hw::Ref<hw::Dictionary>& request, const hw::Ref<hw::Array>& devices) {
    reply(request, "kSHMsgArgDevices", devices);
}

void LeHopwireSession::retrieveWithIdentifiers(const hw::Ref<hw::Dictionary>& request) {
    auto devices = hw::Array::make();
    if (auto uuids = hopwireGetUuidArray(request->getDictionary(kSHMsgArgs), "kSHMsgArgUUIDs")) {
        LeDeviceManager::instance()->syncCache();
        for (size_t i = 0; i < uuids->size(); ++i) {
            const LePeerId device = uuids->get<prim::UUID>(i)->bytes();
            if (LeDeviceManager::instance()->isKnownDevice(device))
                devices->append(deviceDictionary(device, receiveSystemEvents_));
        }
    }
    replyDevices(request, devices);
}

void LeHopwireSession::retrieveConnectedWithServices(const hw::Ref<hw::Dictionary>& request) {
    auto devices = hw::Array::make();
    std::vector<UuidValue> services;
    int64_t state = 0;
    if (unpackHopwireArgs(request->getDictionary(kSHMsgArgs), true,
                          {{"kSHMsgArgUUIDs", hopwireToUuidList, &services}, {"kSHMsgArgState", hopwireToInteger, &state}}) == 0) {
        onManagerQueue([&] {
            for (const LePeerId& device : LeConnectionManager::instance()->getConnectedDeviceUuids()) {
                if ((state == 0 || !services.empty()) && !GetSessionGatt().isServiceCached(device, services))
                    continue;
                devices->append(deviceDictionary(device, receiveSystemEvents_));
            }
        });
    }
    replyDevices(request, devices);
}

void LeHopwireSession::retrieveWithAddress(const hw::Ref<hw::Dictionary>& request) {
    LeDeviceManager::instance()->syncCache();
    auto args = request->getDictionary(kSHMsgArgs);
    const char* text = args ? args->getString("kSHMsgArgAddressString") : nullptr;
    LeAddress address;
    LePeerId device{};
    if (text != nullptr && LeAddressFromString(text, &address)) {
        device = LeDeviceManager::instance()->trackAddress(address.bytes.data(), address.type);
        if (device == LePeerId{}) LeSecurityManager::instance()->resolveAddress(address.bytes.data(), address.type, &device);
    }
    if (device == LePeerId{}) return replyDevices(request, nullptr);
    auto one = hw::Array::make();
    one->append(deviceDictionary(device, receiveSystemEvents_));
    replyDevices(request, one);
}

int ParseLeConnectRequest(const hw::Ref<hw::Dictionary>& args, LeConnectRequest& out) {
    hw::Object* optionsObject = nullptr;
    int64_t onConnection = 0, onDisconnection = 0, onNotification = 0, delay = 0;
    int status = unpackHopwireArgs(args, true, {{"kSHMsgArgOptions", hopwireToObject, &optionsObject}});
    out.device = deviceOf(args);
    if (status == 0 && out.device) {
        status = unpackHopwireArgs(hw::Ref<hw::Object>::retain(optionsObject), false,
                                   {{"kSHConnectOptionNotifyOnConnection", hopwireToInteger, &onConnection},
                                    {"kSHConnectOptionNotifyOnDisconnection", hopwireToInteger, &onDisconnection},
                                    {"kSHConnectOptionNotifyOnNotification", hopwireToInteger, &onNotification},
                                    {"kSHConnectOptionStartDelay", hopwireToInteger, &delay}});
    }
    out.notifyOnConnection = onConnection != 0;
    out.notifyOnDisconnection = onDisconnection != 0;
    out.notifyOnNotification = onNotification != 0;
    out.startDelay = std::max<int64_t>(delay, 0);
    return status;
}

void LeHopwireSession::connectPeripheral(const hw::Ref<hw::Dictionary>& request) {
    LeConnectRequest parsed;
    if (ParseLeConnectRequest(request->getDictionary(kSHMsgArgs), parsed) != 0)
        return sendResult(kSHMsgIdPeripheralConnectionCompleted, request, kHopwireBadArgument);
    if (!parsed.device) return;
    void* record = managerSession();
    onManagerQueue([&] {
        AppManager::instance()->connectPeripheral(record, *parsed.device, parsed.notifyOnConnection,
                                                  parsed.notifyOnDisconnection, parsed.notifyOnNotification,
                                                  parsed.startDelay);
    });
}

void LeHopwireSession::cancelPeripheralConnection(const hw::Ref<hw::Dictionary>& request) {
    auto args = request->getDictionary(kSHMsgArgs);
    int64_t state = 0;
    if (unpackHopwireArgs(args, true, {{"kSHMsgArgState", hopwireToInteger, &state}}) != 0)
        return sendResult(kSHMsgIdPeripheralDisconnectionCompleted, request, kHopwireBadArgument);
    auto device = deviceOf(args);
    if (!device) return;
    void* record = managerSession();
    onManagerQueue([&] { AppManager::instance()->cancelPeripheralConnection(record, *device, state != 0); });
}

void LeHopwireSession::setConnectionEventOptions(const hw::Ref<hw::Dictionary>& request) {
    if (accessLevel() < 1) return;
    auto args = request->getDictionary(kSHMsgArgs);
    auto options = prim::cast<prim::Dictionary>(hopwireToFoundation(args ? args->get("kSHMsgArgOptions") : nullptr));
    auto peripherals = options ? options->getArray("kSHSetConnectionEventOptionMatchPeripheralsUUIDs") : nullptr;
    auto services = options ? options->getArray("kSHSetConnectionEventOptionMatchServicesUUIDs") : nullptr;
    const int64_t all = options ? options->getInt("kSHSetConnectionEventOptionMatchAllPeripherals").value_or(0) : 0;
    kLog.notice("handleSetConnectionEventOptionsMsg peripherals:%s", peripherals ? peripherals->description().c_str() : "(null)");
    kLog.notice("handleSetConnectionEventOptionsMsg Services:%s", services ? services->description().c_str() : "(null)");
    kLog.notice("handleSetConnectionEventOptionsMsg allPeripherals:%lld", (long long)all);
    void* record = managerSession();
    onManagerQueue([&] { AppManager::instance()->setConnectionEventOptions(record, peripherals, services, all); });
}

void LeHopwireSession::pauseLeConnectionManager(const hw::Ref<hw::Dictionary>&) {
    if (accessLevel() < 2) return;
    onManagerQueue([] { AppManager::instance()->pauseLeConnectionManager(); });
}

void LeHopwireSession::resumeLeConnectionManager(const hw::Ref<hw::Dictionary>&) {
    if (accessLevel() < 2) return;
    onManagerQueue([] { AppManager::instance()->resumeLeConnectionManager(); });
}

void LeHopwireSession::randomizeAfhMap(const hw::Ref<hw::Dictionary>& request) {
    const LePeerId device = deviceOf(request->getDictionary(kSHMsgArgs)).value_or(LePeerId{});
    onManagerQueue([&] {
        uint8_t map[5];
        for (uint8_t& b : map) b = uint8_t((::random() % 255) & 0x1F);
        LeConnectionManager::instance()->setConnectionAFHMap(device, map);
    });
}

void LeHopwireSession::setConnectionLatency(const hw::Ref<hw::Dictionary>& request) {
    auto args = request->getDictionary(kSHMsgArgs);
    int64_t latency = 0;
    if (unpackHopwireArgs(args, true, {{"kSHMsgArgConnectionLatency", hopwireToInteger, &latency}}) != 0) return;
    auto device = deviceOf(args);
    if (!device) return;
    void* record = managerSession();
    onManagerQueue([&] { AppManager::instance()->setConnectionLatency(record, *device, latency); });
}

void LeHopwireSession::readRssi(const hw::Ref<hw::Dictionary>& request) {
    int32_t result = kHopwireBadArgument;
    if (auto device = deviceOf(request->getDictionary(kSHMsgArgs))) {
        void* record = managerSession();
        onManagerQueue([&] { result = AppManager::instance()->readRssi(record, *device, allowQuickRSSIRead_); });
    }
    if (result != 0) sendResult(kSHMsgIdPeripheralRSSIUpdated, request, result);
}

void LeHopwireSession::connectionCompleted(const LePeerId& device, int32_t result) {
    auto args = withDevice(device);
    args->setInt64(kSHMsgArgResult, result);
    if (result == 0) {
        auto* connections = LeConnectionManager::instance();
        args->setInt64("kSHMsgArgConnectionRole", connections->connectionRole(device));
        args->setInt64(kSHMsgArgATTMTU, GetSessionGatt().mtuForDevice(device));
        args->setInt64("kSHMsgArgConnectionTransport", connections->hasDevice(device) ? 2 : 1);
        if (receiveSystemEvents_) args->set("kSHMsgArgIsLinkEncrypted", hw::Bool::get(connections->isLinkEncrypted(device)));
        uint32_t transport = 0;
        if (GattConnectionTracker::instance()->getTransport(device, &transport) == 0)
            args->setInt64("kSHMsgArgsTransport", transport);
    }
    sendMessage(kSHMsgIdPeripheralConnectionCompleted, args);
}

void LeHopwireSession::disconnectionCompleted(const LePeerId& device, int32_t result) {
    auto args = withDevice(device);
    args->setInt64(kSHMsgArgResult, result);
    sendMessage(kSHMsgIdPeripheralDisconnectionCompleted, args);
}

void LeHopwireSession::connectionStateChanged(const LePeerId& device, bool connected) {
    if (!receiveSystemEvents_) return;
    auto args = deviceDictionary(device, true);
    args->set("kSHMsgArgConnectionState", hw::Bool::get(connected));
    sendMessage(kSHMsgIdPeripheralConnectionStateUpdated, args);
}

void LeHopwireSession::rssiRead(const LePeerId& device, int32_t result, int32_t rssi) {
    auto args = withDevice(device);
    args->setInt64("kSHMsgArgData", rssi);
    args->setInt64(kSHMsgArgResult, result);
    sendMessage(kSHMsgIdPeripheralRSSIUpdated, args);
}

void LeHopwireSession::encryptionChanged(const LePeerId& device, bool encrypted) {
    if (!receiveSystemEvents_) return;
    auto args = withDevice(device);
    args->set(kSHMsgArgState, hw::Bool::get(encrypted));
    sendMessage(kSHMsgIdPeerLinkEncryptionChanged, args);
}

void LeHopwireSession::mtuChanged(const LePeerId& device) {
    sendMessage(kSHMsgIdPeerMTUChanged, withCentral(device));
}

void LeHopwireSession::connectionParametersChanged(const LePeerId& device, uint16_t interval, uint16_t latency,
                                                   uint16_t timeout) {
    if (!receiveSystemEvents_) return;
    auto args = withDevice(device);
    args->set("kSHMsgArgConnectionInterval", hw::Double::make(interval * 1.25));
    args->setInt64("kSHMsgArgConnectionLatency", latency);
    args->set("kSHMsgArgSupervisionTimeout", hw::Double::make(timeout * 10.0));
    sendMessage(kSHMsgIdPeerConnectionParametersUpdated, args);
}

void LeHopwireSession::hostStateChanged(const LePeerId& device, bool active) {
    if (!receiveSystemEvents_) return;
    auto args = withDevice(device);
    args->setInt64(kSHMsgArgState, active ? 2 : 1);
    sendMessage(kSHMsgIdPeerHostStateUpdated, args);
}

void LeHopwireSession::restoreCentralState(const LeCentralRestoration& restoration) {
    auto args = hw::Dictionary::make();
    if (const auto& o = restoration.scanOptions) {
        auto options = hw::Dictionary::make();
        if (!o->serviceUuids.empty()) options->set("kSHMsgArgUUIDs", uuidArray(o->serviceUuids));
        if (o->allowDuplicates) options->set("kSHScanOptionAllowDuplicates", hw::Bool::get(true));
        args->set("kSHMsgArgOptions", options);
        if (!o->solicitedServiceUuids.empty())
            args->set("kSHScanOptionSolicitedServiceUUIDs", uuidArray(o->solicitedServiceUuids));
    }
    auto devices = hw::Array::make();
    for (const auto& entry : restoration.devices) {
        auto d = hw::Dictionary::make();
        const std::string name = LeDeviceManager::instance()->getName(entry.uuid);
        if (!name.empty()) d->setString("kSHMsgArgName", name);
        d->set(kSHMsgArgDeviceUUID, hw::UUID::make(entry.uuid));
        d->setInt64(kSHMsgArgATTMTU, GetSessionGatt().mtuForDevice(entry.uuid));
        d->set(kSHMsgArgState, hw::Bool::get(entry.connected));
        auto handles = hw::Array::make();
        for (uint16_t h : entry.subscribedHandles) handles->append(hw::Int64::make(h));
        d->set("kSHMsgArgSubscribedHandles", handles);
        d->set("kSHMsgArgServices", gattDatabaseToHopwire(filterRestrictedServices(serviceList(entry.services))));
        devices->append(d);
    }
    args->set("kSHMsgArgDevices", devices);
    sendMessage(kSHMsgIdRestoringCentralManagerState, args);
}

// ------------------------------------------- Advertising and GATT server

namespace {
// Manufacturer data of a beacon: length, type 0xFF, the maker's company
// identifier (low byte first), 0x02, 0x15 and the 21 key bytes.
RefPtr<ByteBuffer> beaconData(const RefPtr<ByteBuffer>& key) {
    std::vector<uint8_t> b = {0x1A, 0xFF, uint8_t(CorvexCompanyId), uint8_t(CorvexCompanyId >> 8), 0x02,
                              0x15};
    b.insert(b.end(), key->data(), key->data() + key->length());
    return ByteBuffer::create(b.data(), b.size());
}

bool hasBytes(const RefPtr<ByteBuffer>& b) { return b && b->length() != 0; }

// A client's descriptor (readable only); none when it is refused.
std::unique_ptr<GattDescriptor> convertDescriptor(const hw::Ref<hw::Object>& object) {
    auto dict = prim::cast<hw::Dictionary>(object);
    if (!dict) return nullptr;
    UuidValue uuid;
    if (unpackHopwireArgs(dict, true, {{"kSHMsgArgUUID", hopwireToUuidValue, &uuid}}) != 0) return nullptr;
    auto is = [&](uint16_t u) { return uuid.isSameUuid(UuidValue(u)); };
    // The daemon adds the configuration and extended-properties descriptors itself.
    if (is(kGattClientConfiguration) || is(kGattServerConfiguration) || is(kGattExtendedProperties)) return nullptr;
    std::unique_ptr<GattDescriptor> d;
    auto value = dict->get("kSHMsgArgData");
    if (is(kGattUserDescription)) {
        auto text = prim::cast<hw::String>(value);
        if (!text) return nullptr;
        std::vector<uint8_t> bytes(text->value().begin(), text->value().end());
        bytes.push_back(0);
        if (bytes.size() > 0xFFFF) return nullptr;
        d = std::make_unique<GattUserDescription>(0, bytes.data(), uint16_t(bytes.size()));
    } else if (is(kGattPresentationFormat)) {
        auto data = prim::cast<hw::Data>(value);
        auto format = std::make_unique<GattPresentationFormat>();
        if (!data || !format->setValue(data->bytes().data(), uint16_t(std::min<size_t>(data->size(), 0xFFFF))))
            return nullptr;
        d = std::move(format);
    } else {
        RefPtr<ByteBuffer> bytes;
        if (!value || hopwireToByteBuffer(value, &bytes) != 0) return nullptr;
        if (ByteBuffer::length(bytes) > 512) return nullptr;
        d = std::make_unique<GattOpaqueDescriptor>(0, uuid, ByteBuffer::data(bytes), uint16_t(ByteBuffer::length(bytes)));
    }
    d->setPermissions(kGattPermReadable);
    return d;
}

std::unique_ptr<GattCharacteristicDecl> convertCharacteristic(const hw::Ref<hw::Object>& object) {
    auto dict = prim::cast<hw::Dictionary>(object);
    if (!dict) return nullptr;
    int64_t id = 0, props = 0, permissions = 0;
    UuidValue uuid;
    RefPtr<ByteBuffer> value;
    hw::Object* descriptors = nullptr;
    if (!dict->contains("kSHMsgArgData") ||
        unpackHopwireArgs(dict, true,
                          {{"kSHMsgArgAttributeID", hopwireToInteger, &id},
                           {"kSHMsgArgUUID", hopwireToUuidValue, &uuid},
                           {"kSHMsgArgCharacteristicProperties", hopwireToInteger, &props},
                           {"kSHMsgArgAttributePermissions", hopwireToInteger, &permissions},
                           {"kSHMsgArgData", hopwireToByteBuffer, &value},
                           {"kSHMsgArgDescriptors", hopwireToObject, &descriptors}}) != 0)
        return nullptr;
    auto list = prim::cast<hw::Array>(hw::Ref<hw::Object>::retain(descriptors));
    if (!list) return nullptr;
    auto c = std::make_unique<GattCharacteristicDecl>();
    c->attributeId = uint16_t(id);
    c->valueUuid = uuid;
    c->valueAttribute = std::make_unique<GattAttribute>(0, value);
    c->valueAttribute->attributeId = uint16_t(id);
    c->valueAttribute->setPermissions(uint8_t(permissions));
    c->properties = uint8_t(props & 0x7F);
    for (size_t i = 0; i < list->count(); ++i) {
        auto d = convertDescriptor(list->get(i));
        if (!d) return nullptr;
        c->descriptors.push_back(std::move(d));
    }
    if (props & 0x0C) {
        auto ext = std::make_unique<GattExtendedProperties>();
        ext->extendedProperties = GattExtendedProperties::kReliableWrite;
        c->descriptors.push_back(std::move(ext));
        c->properties |= kGattPropExtended;
    }
    if (props & 0xF30) {
        auto cccd = std::make_unique<GattConfigDescriptor>(kGattClientConfiguration);
        cccd->attributeId = uint16_t(id);
        // The security the central needs to subscribe: write with encryption
        // (8) or with authentication (32).
        cccd->setPermissions((props & 0xC00) ? 32 : (props & 0x300) ? 8 : 0);
        c->descriptors.push_back(std::move(cccd));
        if (props & 0x500) c->properties |= kGattPropNotify;
        if (props & 0xA00) c->properties |= kGattPropIndicate;
    }
    return c;
}
} // namespace

int ParseLeAdvertisingRequest(const hw::Ref<hw::Object>& object, bool mfgDataAdvertising, LeAdvertisementData& a) {
    auto d = prim::cast<hw::Dictionary>(object);
    if (!d) {
        kLog.error("Hopwire object is not an dictionary (type is %{public}s)",
                   object ? hw::typeName(object->type()) : "null");
        return kHopwireBadArgument;
    }
    a.advertisingInterval = kLeBackgroundAdvertisingInterval;
    if (mfgDataAdvertising) {
        if (d->get<hw::Int64>("kSHAdvOptionUseFGInterval")) a.advertisingInterval = kLeForegroundAdvertisingInterval;
        if (auto interval = d->get<hw::Int64>("kSHAdvOptionAdvertisingInterval")) {
            if (interval->value() < 32 || interval->value() > 16384) return kHopwireBadArgument;
            a.advertisingInterval = uint16_t(interval->value());
        }
    }
    int64_t connectable = 1;
    RefPtr<ByteBuffer> mfg, address, internal, beacon;
    int status = unpackHopwireArgs(d, false,
                                   {{"kSHAdvDataIsConnectable", hopwireToInteger, &connectable},
                                    {"kSHAdvDataServiceUUIDs", hopwireToUuidList, &a.serviceUuids},
                                    {"kSHAdvDataSolicitedServiceUUIDs", hopwireToUuidList, &a.solicitedServiceUuids},
                                    {"kSHAdvDataLeBluetoothDeviceAddress", hopwireToByteBuffer, &address},
                                    {"kSHAdvDataManufacturerDataInternal", hopwireToByteBuffer, &internal}});
    if (status == 0 && mfgDataAdvertising)
        status = unpackHopwireArgs(d, false, {{"kSHAdvDataCorvexMfgData", hopwireToByteBuffer, &mfg}});
    if (status != 0) return status;
    if (auto name = d->get("kSHAdvDataLocalName")) {
        auto text = prim::cast<hw::String>(name);
        if (!text) return kHopwireBadArgument;
        a.localName = text->value();
    }
    a.connectable = connectable != 0;
    a.manufacturerData = mfg;
    a.leBluetoothAddress = address;
    a.manufacturerDataInternal = internal;
    if (!hasBytes(mfg) && !hasBytes(internal) && d->contains("kSHAdvDataCorvexBeaconKey")) {
        if (unpackHopwireArgs(d, false, {{"kSHAdvDataCorvexBeaconKey", hopwireToByteBuffer, &beacon}}) != 0 || !beacon ||
            beacon->length() != 21)
            return 1;
        a.manufacturerData = beaconData(beacon);
    }
    return 0;
}

int LeHopwireSession::parseAdvertisement(const hw::Ref<hw::Object>& object, LeAdvertisementData& a) const {
    return ParseLeAdvertisingRequest(object, mfgDataAdvertising_, a);
}

void LeHopwireSession::startAdvertising(const hw::Ref<hw::Dictionary>& request) {
    RefPtr<LeAdvertisementData> advertisement = LeAdvertisementData::create();
    int32_t result = parseAdvertisement(request->get(kSHMsgArgs), *advertisement);
    if (result == 0) {
        void* record = managerSession();
        onManagerQueue([&] { result = AppManager::instance()->startAdvertising(record, advertisement); });
    }
    auto args = hw::Dictionary::make();
    args->setInt64(kSHMsgArgResult, result);
    sendMessage(kSHMsgIdAdvertisingStarted, args);
}

void LeHopwireSession::stopAdvertising(const hw::Ref<hw::Dictionary>&) {
    void* record = managerSession();
    onManagerQueue([&] { AppManager::instance()->stopAdvertising(record); });
    sendMessage(kSHMsgIdAdvertisingStopped, nullptr);
}

void LeHopwireSession::supportsMultipleAdvertising(const hw::Ref<hw::Dictionary>& request) {
    auto reply = request->createReply();
    auto remote = request->remoteConnection();
    if (!reply || !remote) return;
    reply->set("kSHMsgArgData", hw::Bool::get(LeBroadcaster::instance()->supportsMultipleAdvertising()));
    remote->send(reply);
}

void LeHopwireSession::overrideLocalLeAddress(const hw::Ref<hw::Dictionary>& request) {
    auto args = request->getDictionary(kSHMsgArgs);
    const char* text = args ? args->getString("kSHMsgArgAddressString") : nullptr;
    kLog.notice("Override local LE Address");
    kLog.notice("Address is %s", text ? text : "(null)");
    uint64_t address = 0;
    if (text == nullptr || *text == 0 || accessLevel() != 2 || !ParseLeAddressText(text, &address)) return;
    onManagerQueue([&] { LeBroadcaster::instance()->overrideLocalAddress(address); });
}

int LeHopwireSession::convertService(const hw::Ref<hw::Dictionary>& args, GattServiceDecl& service) const {
    int64_t id = 0, type = 0;
    UuidValue uuid;
    hw::Object* includes = nullptr;
    hw::Object* characteristics = nullptr;
    if (unpackHopwireArgs(args, true,
                          {{"kSHMsgArgAttributeID", hopwireToInteger, &id},
                           {"kSHMsgArgUUID", hopwireToUuidValue, &uuid},
                           {"kSHMsgArgType", hopwireToInteger, &type},
                           {"kSHMsgArgAttributeIDs", hopwireToObject, &includes},
                           {"kSHMsgArgCharacteristics", hopwireToObject, &characteristics}}) != 0)
        return kHopwireBadArgument;
    auto includeList = prim::cast<hw::Array>(hw::Ref<hw::Object>::retain(includes));
    auto characteristicList = prim::cast<hw::Array>(hw::Ref<hw::Object>::retain(characteristics));
    if (!includeList || !characteristicList) return kHopwireBadArgument;
    service.attributeId = uint16_t(id);
    service.uuid = uuid;
    service.setPrimary(type != 0);
    for (size_t i = 0; i < includeList->count(); ++i) {
        auto included = prim::cast<hw::Int64>(includeList->get(i));
        if (!included) return kHopwireBadArgument;
        auto include = std::make_unique<GattIncludeDecl>();
        include->includedServiceId = uint16_t(included->value());
        service.includes.push_back(std::move(include));
    }
    for (size_t i = 0; i < characteristicList->count(); ++i) {
        auto c = convertCharacteristic(characteristicList->get(i));
        if (!c) return kHopwireBadArgument;
        service.characteristics.push_back(std::move(c));
    }
    return 0;
}

void LeHopwireSession::addService(const hw::Ref<hw::Dictionary>& request) {
    auto args = request->getDictionary(kSHMsgArgs);
    auto service = std::make_unique<GattServiceDecl>();
    int32_t result = convertService(args, *service);
    if (result != 0) {
        kLog.error("Failed to convert service to be added");
    } else if (GetSessionGatt().isBuiltInService(service->uuid) && !allowRestrictedServices_) {
        kLog.error("Session \"%{public}s\" is not entitled to publish built-in service %{public}s", name().c_str(),
                   service->uuid.toString().c_str());
        result = kBuiltInServiceRefused;
    } else {
        void* record = managerSession();
        onManagerQueue([&] { result = AppManager::instance()->addService(record, std::move(service)); });
        if (result != 0) kLog.error("Failed to add service with error %d", int(result));
    }
    auto answer = hw::Dictionary::make();
    answer->setInt64("kSHMsgArgAttributeID", args ? args->getInt64("kSHMsgArgAttributeID") : 0);
    answer->setInt64(kSHMsgArgResult, result);
    sendMessage(kSHMsgIdServiceAdded, answer);
}

void LeHopwireSession::removeService(const hw::Ref<hw::Dictionary>& request) {
    int64_t id = 0;
    if (unpackHopwireArgs(request->getDictionary(kSHMsgArgs), true, {{"kSHMsgArgAttributeID", hopwireToInteger, &id}}) != 0)
        return;
    void* record = managerSession();
    onManagerQueue([&] { AppManager::instance()->removeService(record, uint16_t(id)); });
}

void LeHopwireSession::removeAllServices(const hw::Ref<hw::Dictionary>&) {
    void* record = managerSession();
    onManagerQueue([&] { AppManager::instance()->removeAllServices(record); });
}

void LeHopwireSession::respondToRequest(const hw::Ref<hw::Dictionary>& request) {
    int64_t transaction = 0, id = 0, result = 0;
    RefPtr<ByteBuffer> value;
    if (unpackHopwireArgs(request->getDictionary(kSHMsgArgs), true,
                          {{"kSHMsgArgTransactionID", hopwireToInteger, &transaction},
                           {"kSHMsgArgAttributeID", hopwireToInteger, &id},
                           {"kSHMsgArgData", hopwireToByteBuffer, &value},
                           {"kSHMsgArgResult", hopwireToInteger, &result}}) != 0)
        return;
    std::vector<uint8_t> bytes = value ? std::vector<uint8_t>(value->data(), value->data() + value->length())
                                       : std::vector<uint8_t>();
    void* record = managerSession();
    onManagerQueue([&] {
        AppManager::instance()->respondToRequest(record, transaction, uint8_t(result), bytes, uint16_t(id));
    });
}

void LeHopwireSession::sendValueNotification(const hw::Ref<hw::Dictionary>& request) {
    auto args = request->getDictionary(kSHMsgArgs);
    auto centrals = hopwireGetUuidArray(args, "kSHMsgArgUUIDs");
    int64_t id = 0;
    RefPtr<ByteBuffer> value;
    if (!centrals || unpackHopwireArgs(args, true,
                                       {{"kSHMsgArgAttributeID", hopwireToInteger, &id},
                                        {"kSHMsgArgData", hopwireToByteBuffer, &value}}) != 0)
        return;
    std::vector<LePeerId> peers;
    for (size_t i = 0; i < centrals->size(); ++i) peers.push_back(centrals->get<prim::UUID>(i)->bytes());
    std::vector<uint8_t> bytes = value ? std::vector<uint8_t>(value->data(), value->data() + value->length())
                                       : std::vector<uint8_t>();
    void* record = managerSession();
    onManagerQueue([&] { AppManager::instance()->sendValueNotification(record, peers, uint16_t(id), bytes); });
}

bool LeHopwireSession::attributeReadRequested(const LePeerId& device, uint16_t attributeId, uint16_t offset,
                                              uint32_t transaction) {
    auto args = withCentral(device);
    args->setInt64("kSHMsgArgAttributeID", attributeId);
    args->setInt64("kSHMsgArgOffset", offset);
    args->setInt64("kSHMsgArgTransactionID", transaction);
    sendMessage(kSHMsgIdGetAttribute, args);
    return true;
}

bool LeHopwireSession::attributeWritesRequested(const LePeerId& device, const std::vector<AttributeWrite>& writes,
                                                uint32_t transaction) {
    if (writes.empty()) return false;
    auto list = hw::Array::make();
    for (const AttributeWrite& w : writes) {
        auto write = withCentral(device);
        write->setInt64("kSHMsgArgAttributeID", w.attributeId);
        write->setInt64("kSHMsgArgOffset", w.offset);
        write->set("kSHMsgArgData", hw::Data::make(w.value));
        list->append(write);
    }
    auto args = hw::Dictionary::make();
    args->setInt64("kSHMsgArgTransactionID", transaction);
    // A write command: nothing waits for the client's answer.
    args->set("kSHMsgArgIgnoreResponse", hw::Bool::get(writes.front().withoutResponse));
    args->set("kSHMsgArgATTWrites", list);
    sendMessage(kSHMsgIdSetAttributes, args);
    return true;
}

void LeHopwireSession::centralSubscribed(const LePeerId& device, uint16_t attributeId, bool notification) {
    auto args = withCentral(device);
    args->setInt64("kSHMsgArgAttributeID", attributeId);
    // 1 notifications, 2 indications, as the configuration value has them.
    args->setInt64("kSHMsgArgType", notification ? 1 : 2);
    sendMessage(kSHMsgIdNotificationAdded, args);
}

void LeHopwireSession::centralUnsubscribed(const LePeerId& device, uint16_t attributeId) {
    auto args = withCentral(device);
    args->setInt64("kSHMsgArgAttributeID", attributeId);
    sendMessage(kSHMsgIdNotificationRemoved, args);
}

void LeHopwireSession::servicesChanged(const LePeerId& device, uint16_t startHandle, uint16_t endHandle) {
    auto args = withDevice(device);
    args->setInt64("kSHMsgArgServiceStartHandle", startHandle);
    args->setInt64("kSHMsgArgServiceEndHandle", endHandle);
    sendMessage(kSHMsgIdPeripheralServicesChanged, args);
}

void LeHopwireSession::advertisingAddressChanged(uint64_t address) {
    if (accessLevel() < 1) return;
    // Packed as the device manager packs addresses: byte 0 in bits 40 to 47,
    // the type in bits 48 to 55.
    std::vector<uint8_t> bytes(6);
    for (size_t i = 0; i < 6; ++i) bytes[i] = uint8_t(address >> (40 - 8 * i));
    auto args = hw::Dictionary::make();
    args->set("kSHAdvDataDeviceAddress", hw::Data::make(bytes));
    args->setInt64("kSHAdvDataDeviceAddressType", int64_t((address >> 48) & 0xFF));
    sendMessage(kSHMsgIdAdvertisingAddressChanged, args);
}

void LeHopwireSession::solicitedServicesFound(const LePeerId& device, const std::vector<UuidValue>& uuids) {
    auto args = withCentral(device);
    args->set("kSHMsgArgUUIDs", uuidArray(uuids));
    sendMessage(kSHMsgIdSolicitedServicesFound, args);
}

void LeHopwireSession::restorePeripheralState(const LePeripheralRestoration& r) {
    auto args = hw::Dictionary::make();
    if (const auto& a = r.advertisement) {
        auto adv = hw::Dictionary::make();
        if (!a->localName.empty()) adv->setString("kSHAdvDataLocalName", a->localName);
        if (!a->serviceUuids.empty()) adv->set("kSHAdvDataServiceUUIDs", uuidArray(a->serviceUuids));
        if (hasBytes(a->manufacturerData) && mfgDataAdvertising_)
            adv->set("kSHAdvDataCorvexMfgData",
                     hw::Data::make(std::vector<uint8_t>(a->manufacturerData->data(),
                                                         a->manufacturerData->data() + a->manufacturerData->length())));
        args->set("kSHMsgArgAdvertisementData", adv);
    }
    if (!r.services.empty()) args->set("kSHMsgArgServices", gattDatabaseToHopwire(serviceList(r.services)));
    if (!r.subscriptions.empty()) {
        auto subs = hw::Array::make();
        for (const auto& sub : r.subscriptions) {
            auto d = hw::Dictionary::make();
            d->set(kSHMsgArgDeviceUUID, hw::UUID::make(sub.device));
            d->setInt64(kSHMsgArgATTMTU, GetSessionGatt().mtuForDevice(sub.device));
            d->setInt64("kSHMsgArgAttributeID", sub.attributeId);
            subs->append(d);
        }
        args->set("kSHMsgArgSubscribedHandles", subs);
    }
    sendMessage(kSHMsgIdRestoringPeripheralManagerState, args);
}

// ------------------------------------------------- Tags, clock alignment and debug

namespace {
std::mutex& debugHooksMutex() {
    static std::mutex* mu = new std::mutex();
    return *mu;
}
LeDebugHooks& debugHooksStore() {
    static LeDebugHooks* hooks = new LeDebugHooks();
    return *hooks;
}
LeDebugHooks debugHooks() {
    std::lock_guard<std::mutex> lock(debugHooksMutex());
    return debugHooksStore();
}
} // namespace

void LeHopwireSession::setDebugHooks(LeDebugHooks hooks) {
    std::lock_guard<std::mutex> lock(debugHooksMutex());
    debugHooksStore() = std::move(hooks);
}

const char* btReportReasonName(int64_t reason) {
    switch (reason) {
    case 0: return "SHBTErrorReasonUnknownInternal";
    case 1: return "SHBTErrorReasonAdvertisingWatchNotFoundInternal";
    default: return nullptr;
    }
}

void LeHopwireSession::changeTag(const hw::Ref<hw::Dictionary>& request) {
    auto args = request->getDictionary(kSHMsgArgs);
    auto device = deviceOf(args);
    const char* tag = args ? args->getString("kSHMsgArgName") : nullptr;
    if (!device || tag == nullptr || !allowRestrictedServices_) return;
    // The manager guards its tags itself: no trip to the manager queue.
    // The message was dispatched on the low 16 bits of its id.
    if (uint16_t(request->getInt64(kSHMsgId) & 0xFFFF) == kSHMsgIdPeripheralTag)
        LeDeviceManager::instance()->addTag(*device, tag);
    else
        LeDeviceManager::instance()->removeTag(*device, tag);
}

void LeHopwireSession::hasTag(const hw::Ref<hw::Dictionary>& request) {
    const LeDebugHooks hooks = debugHooks();
    if (hooks.debugFlag && hooks.debugFlag("Tags", "AllowEveryone")) kLog.notice("Tags are for everyone !!!!!!");
    auto args = request->getDictionary(kSHMsgArgs);
    auto device = deviceOf(args);
    const char* tag = args ? args->getString("kSHMsgArgName") : nullptr;
    const bool tagged = device && tag != nullptr && LeDeviceManager::instance()->hasTag(*device, tag);
    reply(request, "kSHMsgArgData", hw::Bool::get(tagged));
}

void LeHopwireSession::getClockAlignData(const hw::Ref<hw::Dictionary>& request) {
    int32_t status = kHopwireBadArgument;
    if (auto device = deviceOf(request->getDictionary(kSHMsgArgs))) {
        void* record = managerSession();
        onManagerQueue([&] { status = AppManager::instance()->getClockAlignData(record, *device); });
    }
    // 0 and 10: the data comes later through the sink.
    if (status != 0 && status != 10) sendResult(kSHMsgIdPeripheralClockAlignData, request, status);
}

void LeHopwireSession::clockAlignDataReady(const LePeerId& device, const LeClockAlignData& data) {
    auto args = withDevice(device);
    args->setUInt64("kSHMsgArgTimeOfDay", data.timeOfDay);
    args->setUInt64("kSHMsgArgLocalRefTime", data.localRefTime);
    args->setUInt64("kSHMsgArgRemoteRefTime", data.remoteRefTime);
    args->setUInt64("kSHMsgArgTimeToSend", data.timeToSend);
    args->setInt64("kSHMsgArgGMTDelta", data.gmtDelta);
    sendMessage(kSHMsgIdPeripheralClockAlignData, args);
}

void LeHopwireSession::setHighPriorityStream(const hw::Ref<hw::Dictionary>& request) {
    auto args = request->getDictionary(kSHMsgArgs);
    auto device = deviceOf(args);
    if (!device) {
        kLog.error("No identifier");
        return;
    }
    const char* enableKey = "kSHMsgArgSetHighPriorityStream";
    const bool enable = args->getBool(enableKey) || args->getInt64(enableKey) != 0;
    int64_t duration = 0;
    if (auto value = prim::cast<hw::Int64>(args->get("kSHMsgArgHighPriorityStreamDuration")))
        duration = value->value();
    else
        kLog.error("No duration");
    GattConnectionTracker::instance()->setHighPriorityStream(*device, enable, uint16_t(duration));
}

void LeHopwireSession::triggerBtReport(const hw::Ref<hw::Dictionary>& request) {
    if (accessLevel() < 1) return;
    auto args = request->getDictionary(kSHMsgArgs);
    const char* reason = btReportReasonName(args ? args->getInt64("kSHMsgArgReasonEnum") : 0);
    kLog.error("BT Problem reported. Session:\"%{public}s\" reason:%{public}s", name().c_str(),
               reason != nullptr ? reason : "(null)");
}

void LeHopwireSession::retrieveState(const hw::Ref<hw::Dictionary>& request) {
    const LeDebugHooks hooks = debugHooks();
    auto state = hw::Dictionary::make();
    state->setString("Local Device", hooks.describeLocalDevice ? hooks.describeLocalDevice() : std::string());
    auto list = hw::Array::make();
    list->append(state);
    reply(request, kSHMsgArgs, list);
}

void LeHopwireSession::debugCommand(const hw::Ref<hw::Dictionary>& request) {
    const LeDebugHooks hooks = debugHooks();
    if (accessLevel() < 2 || !hooks.isInternalBuild || !hooks.isInternalBuild()) return;
    auto outer = request->getDictionary(kSHMsgArgs);
    auto command = outer ? outer->getDictionary(kSHMsgArgs) : nullptr;
    if (!command) return;
    const uint64_t id = uint64_t(command->getInt64(kSHMsgId));
    auto args = command->getDictionary(kSHMsgArgs);
    const int64_t state = args ? args->getInt64(kSHMsgArgState) : 0;
    kLog.notice("Handling debug command %llu", (unsigned long long)id);
    switch (id) {
    case 1:
        if (hooks.fatalError) hooks.fatalError(3703, std::string());
        return;
    case 2:
        if (hooks.writeRemoteApLocalState) hooks.writeRemoteApLocalState(state != 0);
        return;
    case 3:
        if (hooks.setDefaultAirplaneModePowerState) hooks.setDefaultAirplaneModePowerState(state != 0);
        return;
    case 4:
        if (hooks.readFirmwareMemoryStatistics) hooks.readFirmwareMemoryStatistics();
        return;
    case 5: {
        uint64_t counters[4] = {};
        if (hooks.readProfilingStats) hooks.readProfilingStats(uint16_t(state), counters);
        auto answer = request->createReply();
        auto remote = request->remoteConnection();
        if (!answer || !remote) return;
        answer->setUInt64("kSHTransmitStat", counters[0]);
        answer->setUInt64("kSHReceiveStat", counters[1]);
        answer->setUInt64("kSHSleepStat", counters[2]);
        answer->setUInt64("kSHOthersStat", counters[3]);
        remote->send(answer);
        return;
    }
    default: kLog.error("Unknown debug command with ID %llu", (unsigned long long)id); return;
    }
}

// ------------------------------------------------- L2CAP channels

namespace {
constexpr const char* kSHMsgArgPSM = "kSHMsgArgPSM";

bool validPsm(int64_t psm) { return psm >= 0 && psm < 0x10000; }

// The optional channel parameters of an options dictionary (0: the channel
// manager chooses); false when one has the wrong type.
struct L2capChannelParameters {
    int64_t inMtu = 0, inMps = 0, initialCredits = 0, creditsAckDelta = 0;
};
bool unpackChannelParameters(hw::Object* options, L2capChannelParameters& p) {
    return unpackHopwireArgs(hw::Ref<hw::Object>::retain(options), false,
                             {{"kSHL2CAPChannelInMTU", hopwireToInteger, &p.inMtu},
                              {"kSHL2CAPChannelInMPS", hopwireToInteger, &p.inMps},
                              {"kSHL2CAPChannelInitialCredits", hopwireToInteger, &p.initialCredits},
                              {"kSHL2CAPChannelCreditsAckDelta", hopwireToInteger, &p.creditsAckDelta}}) == 0;
}

hw::Ref<hw::Dictionary> channelEvent(const LePeerId& device, int32_t result, uint16_t psm) {
    auto d = hw::Dictionary::make();
    if (device != LePeerId{}) d->set(kSHMsgArgDeviceUUID, hw::UUID::make(device));
    d->setInt64(kSHMsgArgResult, result);
    d->setUInt64(kSHMsgArgPSM, psm);
    return d;
}
} // namespace

void LeHopwireSession::publishL2capChannel(const hw::Ref<hw::Dictionary>& request) {
    kLog.notice("Publish L2CAP channel request");
    int64_t psm = 0, encryption = 0;
    hw::Object* options = nullptr;
    L2capChannelParameters p;
    if (unpackHopwireArgs(request->get(kSHMsgArgs), true,
                          {{kSHMsgArgPSM, hopwireToInteger, &psm},
                           {"kSHMsgArgRequiresEncryption", hopwireToInteger, &encryption},
                           {"kSHMsgArgOptions", hopwireToObject, &options}}) != 0 ||
        !unpackChannelParameters(options, p) || !validPsm(psm))
        return;
    const uint32_t credits = uint32_t(uint16_t(p.initialCredits)) | uint32_t(uint16_t(p.creditsAckDelta)) << 16;
    void* record = managerSession();
    const pid_t pid = this->pid();
    onManagerQueue([&] {
        if (LeL2capChannels* channels = GetLeL2capChannels())
            channels->publish(record, this, pid, uint16_t(psm), encryption != 0, uint16_t(p.inMtu), uint16_t(p.inMps),
                              credits);
    });
}

void LeHopwireSession::unpublishL2capChannel(const hw::Ref<hw::Dictionary>& request) {
    kLog.notice("Unpublish L2CAP channel request");
    int64_t psm = 0;
    if (unpackHopwireArgs(request->get(kSHMsgArgs), true, {{kSHMsgArgPSM, hopwireToInteger, &psm}}) != 0 ||
        !validPsm(psm))
        return;
    void* record = managerSession();
    onManagerQueue([&] {
        if (LeL2capChannels* channels = GetLeL2capChannels()) channels->unpublish(record, uint16_t(psm));
    });
}

void LeHopwireSession::openL2capChannel(const hw::Ref<hw::Dictionary>& request) {
    auto args = request->getDictionary(kSHMsgArgs);
    auto device = deviceOf(args);
    int64_t psm = 0;
    hw::Object* options = nullptr;
    L2capChannelParameters p;
    if (!device ||
        unpackHopwireArgs(args, true,
                          {{kSHMsgArgPSM, hopwireToInteger, &psm}, {"kSHMsgArgOptions", hopwireToObject, &options}}) != 0 ||
        !unpackChannelParameters(options, p) || !validPsm(psm))
        return;
    void* record = managerSession();
    const pid_t pid = this->pid();
    onManagerQueue([&] {
        if (LeL2capChannels* channels = GetLeL2capChannels())
            channels->connect(record, this, pid, uint16_t(psm), uint16_t(p.inMtu), uint16_t(p.inMps),
                              uint16_t(p.initialCredits), uint16_t(p.creditsAckDelta), *device);
    });
}

void LeHopwireSession::closeL2capChannel(const hw::Ref<hw::Dictionary>& request) {
    auto args = request->getDictionary(kSHMsgArgs);
    auto device = deviceOf(args);
    int64_t psm = 0;
    if (!device || unpackHopwireArgs(args, true, {{kSHMsgArgPSM, hopwireToInteger, &psm}}) != 0 || !validPsm(psm))
        return;
    void* record = managerSession();
    onManagerQueue([&] {
        if (LeL2capChannels* channels = GetLeL2capChannels()) channels->disconnect(record, this, uint16_t(psm), *device);
    });
}

void LeHopwireSession::channelPublished(uint16_t psm, int32_t result) {
    kLog.notice("Channel published callback PSM : %u result : %d", unsigned(psm), int(result));
    sendMessage(kSHMsgIdL2CAPChannelPublished, channelEvent(LePeerId{}, result, psm));
}

void LeHopwireSession::channelUnpublished(uint16_t psm, int32_t result) {
    kLog.notice("Channel unpublished callback PSM : %u, result : %d", unsigned(psm), int(result));
    sendMessage(kSHMsgIdL2CAPChannelUnpublished, channelEvent(LePeerId{}, result, psm));
}

void LeHopwireSession::channelOpenedWithSocket(const LePeerId& device, int32_t result, uint16_t psm, uint16_t,
                                               int descriptor) {
    kLog.notice("Channel connected callback : sockets");
    auto args = channelEvent(device, result, psm);
    // The message carries its own copy; the daemon keeps its descriptor.
    if (descriptor >= 0) {
        if (auto fd = hw::Fd::make(descriptor)) args->set("kSHMsgArgSocket", fd);
    }
    sendMessage(kSHMsgIdL2CAPChannelOpened, args);
}

void LeHopwireSession::channelOpenedWithChannel(const LePeerId& device, int32_t result, uint16_t psm, uint16_t cid,
                                                const std::array<uint8_t, 16>& channel) {
    kLog.notice("Ductway channel connected callback result = %d, psm = %u, cid = %u, uuid = %s", int(result),
                unsigned(psm), unsigned(cid), UUIDToString(channel.data()).c_str());
    auto args = channelEvent(device, result, psm);
    args->set("kSHMsgArgSocket", hw::UUID::make(channel));
    sendMessage(kSHMsgIdL2CAPChannelOpened, args);
}

void LeHopwireSession::channelClosed(const LePeerId& device, int32_t result, uint16_t psm, uint16_t cid) {
    kLog.notice("Channel disconnected callback result : %d, psm : %u, cid = %u", int(result), unsigned(psm),
                unsigned(cid));
    sendMessage(kSHMsgIdL2CAPChannelClosed, channelEvent(device, result, psm));
}

// ------------------------------------------------- Pairing agent

namespace {
// Pairing types answered with a passkey, and the out-of-band one. A request
// event carries the stack's method number unchanged, where out of band is 3;
// the answer to it names out-of-band data with 5. The two numberings agree on
// the passkey methods only, and clients rely on both as they stand.
bool usesPasskey(int64_t type) { return type == 1 || type == 2 || type == 4; }
constexpr int64_t kPairingTypeOob = 5;

// The arguments dictionary, or an empty one when the message has none (so
// that optional keys read as absent).
hw::Ref<hw::Dictionary> argumentsOrEmpty(const hw::Ref<hw::Dictionary>& request) {
    auto args = request->getDictionary(kSHMsgArgs);
    return args ? args : hw::Dictionary::make();
}
} // namespace

void LeHopwireSession::registerPairingAgent(const hw::Ref<hw::Dictionary>& request) {
    int64_t programmatic = 0;
    if (unpackHopwireArgs(argumentsOrEmpty(request), false,
                          {{"kSHMsgArgProgrammaticPairing", hopwireToInteger, &programmatic}}) != 0)
        return;
    void* record = managerSession();
    const bool allowed = programmatic != 0 && programmaticPairing_;
    onManagerQueue([&] { AppManager::instance()->registerPairingAgent(record, allowed); });
    receiveSystemEvents_ = true;
}

void LeHopwireSession::unregisterPairingAgent(const hw::Ref<hw::Dictionary>&) {
    void* record = managerSession();
    onManagerQueue([&] { AppManager::instance()->unregisterPairingAgent(record); });
}

void LeHopwireSession::retrievePairedDevices(const hw::Ref<hw::Dictionary>& request) {
    auto devices = hw::Array::make();
    onManagerQueue([&] {
        for (const LePeerId& device : LeSecurityManager::instance()->getPairedDevices())
            devices->append(deviceDictionary(device, receiveSystemEvents_));
    });
    replyDevices(request, devices);
}

void LeHopwireSession::pairDevice(const hw::Ref<hw::Dictionary>& request) {
    if (!programmaticPairing_) return;
    auto args = request->getDictionary(kSHMsgArgs);
    auto device = deviceOf(args);
    int64_t mitm = 1, irk = 1;
    if (!device || unpackHopwireArgs(args, false,
                                     {{"kSHMsgArgPairingOptionsUseMITMAuthentication", hopwireToInteger, &mitm},
                                      {"kSHMsgArgPairingOptionsDistributeIRK", hopwireToInteger, &irk}}) != 0)
        return;
    onManagerQueue([&] {
        // A pairing that cannot start still ends for the client that asked.
        if (!LeSecurityManager::instance()->pairDevice(*device, mitm == 1, irk == 1))
            pairingCompleted(*device, kPairingResultFailed);
    });
}

void LeHopwireSession::respondToPairing(const hw::Ref<hw::Dictionary>& request) {
    auto args = request->getDictionary(kSHMsgArgs);
    auto device = deviceOf(args);
    int64_t type = 0, accept = 0;
    if (!device || unpackHopwireArgs(args, true,
                                     {{"kSHMsgArgPairingType", hopwireToInteger, &type},
                                      {"kSHMsgArgPairingAccept", hopwireToInteger, &accept}}) != 0)
        return;
    void* record = managerSession();
    if (type == kPairingTypeOob) {
        LeOobData data;
        if (accept != 0) {
            const auto bytes = args->getData("kSHMsgArgPairingData");
            if (bytes.empty()) {
                kLog.error("Cannot accept out-of-band pairing request without data");
                return;
            }
            data.parse(bytes.data(), bytes.size()); // bad data answers with zeroed values
        }
        onManagerQueue([&] { AppManager::instance()->respondToOobPairing(record, *device, accept != 0, data); });
        return;
    }
    int64_t passkey = 0;
    if (accept != 0 && usesPasskey(type) &&
        unpackHopwireArgs(args, true, {{"kSHMsgArgPairingPasskey", hopwireToInteger, &passkey}}) != 0) {
        kLog.error("Cannot accept passkey pairing request without passkey");
        return;
    }
    onManagerQueue(
        [&] { AppManager::instance()->respondToPairing(record, *device, accept != 0, uint32_t(passkey)); });
}

void LeHopwireSession::unpairDevice(const hw::Ref<hw::Dictionary>& request) {
    if (!programmaticPairing_) return;
    auto device = deviceOf(request->getDictionary(kSHMsgArgs));
    if (!device) return;
    kLog.notice("Session \"%{public}s\" is asking to unpair device \"%s\"", name().c_str(),
                UUIDToString(device->data()).c_str());
    onManagerQueue([&] { LeSecurityManager::instance()->unpairDevice(*device); });
}

void LeHopwireSession::setOobEnabled(const hw::Ref<hw::Dictionary>& request) {
    auto args = argumentsOrEmpty(request);
    int64_t use = 0;
    if (unpackHopwireArgs(args, false, {{"kSHMsgArgUseOOBPairing", hopwireToInteger, &use}}) != 0) return;
    const std::optional<LePeerId> device = deviceOf(args);
    void* record = managerSession();
    onManagerQueue([&] { AppManager::instance()->setOobEnabled(record, device, use != 0); });
}

void LeHopwireSession::getOobData(const hw::Ref<hw::Dictionary>& request) {
    std::optional<LeOobData> data;
    if (auto device = deviceOf(request->getDictionary(kSHMsgArgs))) {
        void* record = managerSession();
        onManagerQueue([&] { data = AppManager::instance()->getOobData(record, *device); });
    }
    hw::Ref<hw::Object> bytes;
    if (data) {
        const std::vector<uint8_t> serialized = data->serialize();
        bytes = hw::Data::make(std::span<const uint8_t>(serialized));
    }
    reply(request, "kSHMsgArgPairingData", bytes);
}

void LeHopwireSession::enablePrivateMode(const hw::Ref<hw::Dictionary>& request) {
    auto args = request->getDictionary(kSHMsgArgs);
    auto device = deviceOf(args);
    int64_t timeout = 0;
    const bool unpacked =
        unpackHopwireArgs(args, true, {{"kSHMsgArgPrivateModeTimeout", hopwireToInteger, &timeout}}) == 0;
    kLog.notice("Enable private mode for time %lld for device : %s", (long long)timeout,
                device ? UUIDToString(device->data()).c_str() : "(null)");
    if (!device || !unpacked) return;
    // Both managers guard their own state: no trip to the manager queue.
    LeSecurityManager::instance()->renewPrivateMode(uint16_t(timeout));
    LeDeviceManager::instance()->addTag(*device, "PrivateModeDevice");
}

void LeHopwireSession::pairingRequested(const LePeerId& device, int32_t type, uint32_t passkey) {
    auto args = withDevice(device);
    args->setUInt64("kSHMsgArgPairingType", uint32_t(type));
    args->setUInt64("kSHMsgArgPairingPasskey", passkey);
    sendMessage(kSHMsgIdPairingAgentPairingRequested, args);
}

void LeHopwireSession::pairingCompleted(const LePeerId& device, int32_t result) {
    auto args = hw::Dictionary::make();
    if (device != LePeerId{}) args->set(kSHMsgArgDeviceUUID, hw::UUID::make(device));
    args->setInt64(kSHMsgArgResult, result);
    if (result == 0) {
        args->setInt64("kSHMsgArgPairingState", deviceDictionary(device, true)->getInt64("kSHMsgArgPairingState"));
    } else if (result == kPairingResultDeviceMerged) {
        if (auto original = LeDeviceManager::instance()->getOriginalUuid(device))
            args->set("kSHMsgArgDeviceOriginalUUID", hw::UUID::make(*original));
    }
    sendMessage(kSHMsgIdPairingAgentPairingCompleted, args);
}

void LeHopwireSession::unpaired(const LePeerId& device) { sendMessage(kSHMsgIdPairingAgentUnpaired, withDevice(device)); }

} // namespace kelp
