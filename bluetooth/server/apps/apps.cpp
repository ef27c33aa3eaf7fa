// Least application managers: problem reports and power prompts are logged
// (there is no user interface to offer them on yet) and the blacklist flag is
// kept. Country power settings come from the hardware model's country list.
#include "bluetooth/server/apps/apps.h"

#include <algorithm>
#include <cctype>

#include "bluetooth/server/core/platform_capabilities.h"
#include "bluetooth/server/gatt/gatt_gateway.h"
#include "bluetooth/server/le/le_device_manager.h"
#include "bluetooth/server/le/usage_event_logger.h"

#include "platform/base/paths.h"
#include "platform/crashreporter/crashreporter.h"
#include "platform/log/log.h"
#include "platform/primlib/plist.h"

namespace kelp {

namespace {
const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.Apps");
// The connection manager's answer when a time sync is already pending.
constexpr int32_t kClockSyncPending = 10;
} // namespace

// The manager is allocated once, on the first call, and is not deleted, so the pointer stays good
// until the process ends, even while other statics are being destroyed.
AppInteractionManager* AppInteractionManager::instance() {
    static AppInteractionManager* manager = new AppInteractionManager();
    return manager;
}

CountryCodeManager* CountryCodeManager::instance() {
    static CountryCodeManager* manager = new CountryCodeManager();
    return manager;
}

// A null listener is ignored, and one that is already in the list is not added again. Two adds
// therefore still give one call per announcement, and a single remove undoes both.
void CountryCodeManager::addListener(CountryCodeListener* listener) {
    if (listener == nullptr) return;
    std::lock_guard<std::mutex> lock(listenersMu_);
    if (std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end()) listeners_.push_back(listener);
}

// Removing a listener that is not in the list does nothing. An announcement already under way
// works on its own copy of the list, so a listener has to stay alive until that round is over.
void CountryCodeManager::removeListener(CountryCodeListener* listener) {
    std::lock_guard<std::mutex> lock(listenersMu_);
    std::erase(listeners_, listener);
}

// The settings are worked out once, before the list is copied, so the listeners of one round
// receive the same values.
void CountryCodeManager::announceCountryCode(const std::string& code) {
    uint8_t country = 0, leFlag = 1, hdrFlag = 1;
    getCountrySettings(code, &country, &leFlag, &hdrFlag);
    std::vector<CountryCodeListener*> listeners;
    {
        std::lock_guard<std::mutex> lock(listenersMu_);
        listeners = listeners_;
    }
    // Outside the lock: a listener may leave the list from its callback.
    for (CountryCodeListener* listener : listeners) listener->countryCodeChanged(code, country, leFlag, hdrFlag);
}

// The answer is fixed. For this code getCountrySettings() reads no list and gives country 0, LE
// flag 1 and HDR flag 1.
std::string CountryCodeManager::currentCountryCode() { return "XZ"; }

CoexManager* CoexManager::instance() {
    static CoexManager* manager = new CoexManager();
    return manager;
}

void CoexManager::sendPhyReport(int32_t classicPhyRate, int32_t lePhyRate) {
    kLog.notice("sendPhyReport: %d, %d", int(classicPhyRate), int(lePhyRate));
}

// The file name is the hardware model number in decimal, so model 12 reads CountryCodes/12.plist.
std::string CountryCodeManager::countryListPath() {
    return tessel::paths::resolve("Library/Application Support/Kelpserv/CountryCodes/" +
                                  std::to_string(int(HardwareModelNumber())) + ".plist")
        .string();
}

// The three outputs are written on each path, so they must not be null, and a caller need not
// preset them. A code that the list does not have gives 0, 0, 0, which is not the same as the 0,
// 1, 1 of "XZ".
void CountryCodeManager::getCountrySettings(const std::string& code, uint8_t* country, uint8_t* leFlag,
                                            uint8_t* hdrFlag) {
    if (code == "XZ") {
        *country = 0;
        *leFlag = 1;
        *hdrFlag = 1;
    } else {
        std::string key = code;
        // Keys are looked up in upper case, so "de" finds the entry "DE". The character goes
        // through unsigned char because toupper is undefined for negative values other than EOF.
        std::transform(key.begin(), key.end(), key.begin(),
                       [](unsigned char c) { return char(std::toupper(c)); });
        // The entry stays null when the file, its top-level dictionary or the country's own
        // dictionary is not there. The lines below test for that instead of returning early, so
        // the log line at the end is still written.
        tessel::prim::Ref<tessel::prim::Dictionary> entry;
        // A list that is missing or does not read has no entry for anyone.
        if (auto read = tessel::prim::readPlistFile(countryListPath()))
            if (auto list = tessel::prim::cast<tessel::prim::Dictionary>(read.value()))
                entry = list->get<tessel::prim::Dictionary>(key);
        // Each value is read by type: a CC that is not a number counts as absent and gives 0.
        // LEFlag has to be a boolean that is true, whereas for HDRFlag it is enough that the key
        // is present. An entry with CC 7 and LEFlag true but no HDRFlag gives 7, 1, 0.
        const auto cc = entry ? entry->get<tessel::prim::Number>("CC") : nullptr;
        const auto le = entry ? entry->get<tessel::prim::Boolean>("LEFlag") : nullptr;
        *country = cc ? uint8_t(cc->int64Value()) : 0;
        *leFlag = le && le->value() ? 1 : 0;
        *hdrFlag = entry && entry->contains("HDRFlag") ? 1 : 0;
    }
    kLog.notice("Country specific power settings for country: %{public}s CC %d LEFlag %d HDRFlag %d", code.c_str(),
                int(*country), int(*leFlag), int(*hdrFlag));
}

void AppInteractionManager::reportControllerProblem(uint32_t kind, const std::string& reason,
                                                    const std::string& componentId,
                                                    const std::string& componentName,
                                                    const std::string& componentVersion) {
    kLog.error("Controller problem report (kind %u): %{public}s, component %{public}s %{public}s %{public}s",
               kind, reason, componentId, componentName, componentVersion);
}

void AppInteractionManager::showPowerPrompt(const std::string& applicationName) {
    kLog.notice("Bluetooth power prompt for %{public}s", applicationName);
}

void AppInteractionManager::updateApplicationState(pid_t /*pid*/) {}

// The prompts have no user interface here: each is logged.
void AppInteractionManager::showAccessoryCrashPrompt(uint32_t productId, const std::string& deviceName) {
    // The device name is marked private since a user may have chosen it. The product number is
    // logged in the open, in hexadecimal.
    kLog.notice("Accessory crash log available prompt: product 0x%x, device \"%{private}s\"", productId, deviceName);
}

void AppInteractionManager::showAccessoryLogRetrievalAlert(const std::vector<std::string>& files,
                                                           uint8_t loggingStatus, uint32_t productId,
                                                           const std::string& deviceName) {
    kLog.notice("Accessory log retrieval alert: %zu files, logging status %d, product 0x%x, device \"%{private}s\"",
                files.size(), loggingStatus, productId, deviceName);
}

void AppInteractionManager::startAccessoryProblemReport(const std::vector<std::string>& files, uint32_t kind,
                                                        uint32_t productId) {
    kLog.notice("Accessory problem report (kind %u) with %zu files, product 0x%x", kind, files.size(), productId);
    for (const std::string& f : files) kLog.notice("Accessory problem report file %{public}s", f);
}

// The result rests on what submitFile() gives back: an empty value is the failure, which is logged
// with the path that was asked for. Anything else counts as submitted, and the value itself is not
// kept.
bool AppInteractionManager::submitToCrashReporter(const std::string& category, const std::string& path) {
    const auto copy = tessel::crashreporter::submitFile(category, path);
    if (copy.empty()) kLog.error("Could not submit %{public}s to the crash reporter", path);
    return !copy.empty();
}

namespace {
// The manager's ear on the gateway: a listener of its own, since the
// gateway's MTU report shares its shape with the GATT server's, which the
// manager already takes.
class GatewayListener final : public GattGatewayListener {
public:
    // The manager is held as a plain pointer and not owned. Both objects are made in
    // AppManager::instance() and stay for the life of the process, so the pointer does not go
    // stale.
    explicit GatewayListener(AppManager* manager) : manager_(manager) {}
    void servicesChanged(const LePeerId& device, uint16_t startHandle, uint16_t endHandle) override {
        manager_->servicesChanged(device, startHandle, endHandle);
    }
    // Only service changes are passed on. The other reports have to be overridden but do nothing
    // here.
    void gapNameUpdated(const LePeerId&) override {}
    void primaryServicesDiscovered(const LePeerId&, const std::vector<UuidValue>&) override {}
    void mtuChanged(const LePeerId&, uint16_t) override {}

private:
    AppManager* manager_;
};
} // namespace

// The manager is wired to its collaborators inside the initialiser of the static, so no caller
// gets one that is half attached. Nothing called from in here may call AppManager::instance() on
// the same thread, because that would enter the initialiser again before it has finished. The
// hooks therefore capture the pointer m.
AppManager* AppManager::instance() {
    static AppManager* manager = [] {
        auto* m = new AppManager();
        m->attachObserver(LeObserver::instance());
        m->attachBroadcaster(LeBroadcaster::instance());
        m->attachConnectionManager(LeConnectionManager::instance());
        // From here on the GATT server reports to the manager, which finds the session for an
        // attribute from the upper half of its identifier.
        GattServer::instance()->setListener(m);
        m->attachSecurityManager(LeSecurityManager::instance());
        // The sessions' GATT client requests complete here.
        GattGateway::instance()->listeners().add(new GatewayListener(m));
        GattGatewayAppHooks hooks;
        hooks.sessionName = [m](void* record) { return m->sessionName(record); };
        hooks.dispatchIndication = [m](const LePeerId& device, void* record, uint16_t handle,
                                       const RefPtr<ByteBuffer>& value, uint64_t) {
            // The bytes are copied into a vector of their own for the sink. When the record has no
            // session or no sink, the indication is dropped.
            const uint8_t* bytes = ByteBuffer::data(value);
            if (LeSessionEventSink* sink = m->sinkOf(record))
                sink->characteristicValueNotified(device, handle,
                                                  std::vector<uint8_t>(bytes, bytes + ByteBuffer::length(value)));
        };
        GattGateway::instance()->setAppHooks(std::move(hooks));
        return m;
    }();
    return manager;
}

// The observer gets the manager in two roles: as the source it can ask about applications, and as
// a listener for what it finds. The pointer must not be null, and startScan() and its neighbours
// rely on this having run.
void AppManager::attachObserver(LeObserver* observer) {
    observer_ = observer;
    observer->setApplicationSource(this);
    observer->observerListeners().add(this);
}

void AppManager::attachBroadcaster(LeBroadcaster* broadcaster) {
    broadcaster_ = broadcaster;
    broadcaster->setApplicationSource(this);
}

// The old connection manager is left before the new one is joined, so the manager does not listen
// to two at once. Null detaches: connectPeripheral() then answers kLeManagersNotReady, and calls
// such as readRssi() answer 1.
void AppManager::attachConnectionManager(LeConnectionManager* connections) {
    if (connections_ != nullptr) connections_->removeListener(this);
    connections_ = connections;
    if (connections_ != nullptr) connections_->addListener(this, false);
}

void AppManager::setBlacklist(bool on) { blacklist_ = on; }

// Returns the handle by which the session is named in the other calls, or null when another live
// session already has the same restore identifier. The two outputs are optional and are written
// only on success. The registration is copied, but the sink in it stays a plain pointer to the
// caller's object.
void* AppManager::registerSession(const AppSessionRegistration& registration, int32_t* powerState, bool* restricted) {
    // Read before the lock is taken: powerState() locks mu_ itself, and a std::mutex must not be
    // locked twice by one thread.
    int32_t power = this->powerState();
    std::lock_guard<std::mutex> lock(mu_);
    if (!registration.restoreIdentifier.empty()) {
        // Only a non-empty identifier has to be unique, so sessions that want no restoration can
        // exist side by side. The scan is linear over the live sessions.
        for (auto& [record, r] : sessions_)
            if (r->restoreIdentifier == registration.restoreIdentifier) return nullptr;
    }
    auto entry = std::make_unique<AppSessionRegistration>(registration);
    // The handle is the address of the manager's own copy of the registration. It is unique among
    // live sessions and is used elsewhere only as a map key, so a stale handle simply finds
    // nothing. Once a session has gone, a new one can get the same address.
    void* record = entry.get();
    sessions_[record] = std::move(entry);
    // The number comes from a counter, not from the handle, because it has to fit into the upper
    // half of an attribute identifier.
    sessionNumbers_[record] = nextSessionNumber_++;
    if (powerState) *powerState = power;
    if (restricted) *restricted = false;
    return record;
}

// The order matters. Scans, services, gateway requests and advertising go while the record is
// still registered, because those steps look it up. Then the tables are cleared under the lock,
// and links are dropped after it is released. An unknown record passes through the tables without
// changing them.
void AppManager::unregisterSession(void* record, int32_t /*flags*/) {
    // The observer's agent names the record, so it goes first (sessions
    // unregister on the LE client queue, where the observer runs).
    if (observer_ != nullptr && isRegistered(record)) observer_->stopScan(record);
    // Must run before sessionNumbers_ loses the record: without its number the session's services
    // could no longer be told from those of others.
    removeAllServices(record);
    // Its subscriptions go; the last subscriber of a characteristic switches it off.
    GattGateway::instance()->removeSession(record);
    if (broadcaster_ != nullptr && isRegistered(record) && broadcaster_->getAdvertisingData(record))
        (void)broadcaster_->stopAdvertising(record);
    // Collected under the lock but disconnected after it. A disconnection is reported through
    // disconnected(), which takes mu_, so calling out with the lock held could block on itself.
    std::vector<LePeerId> abandoned;
    {
        std::lock_guard<std::mutex> lock(mu_);
        auto requests = connectRequests_.find(record);
        if (requests != connectRequests_.end()) {
            // The session's own requests are still in the table here, but requestedByOtherLocked()
            // skips its record. If this session asked for X and Y and another one asked for Y,
            // only X is abandoned and the link to Y stays up.
            for (const LePeerId& device : requests->second)
                if (!requestedByOtherLocked(record, device)) abandoned.push_back(device);
            connectRequests_.erase(requests);
        }
        // This frees the registration, so from here the record is only a value to compare.
        // sinkOf() now answers null for it, and late completions are dropped.
        sessions_.erase(record);
        sessionNumbers_.erase(record);
        pairingAgents_.erase(record);
        // A later session may get the same record; it asked for no data.
        for (auto it = clockAlignWaiters_.begin(); it != clockAlignWaiters_.end();) {
            // A device whose last waiter leaves loses its entry as well, so timeSyncCompleted()
            // does not meet an empty set. The iterator is taken from erase() because the erased
            // position is no longer valid.
            it->second.erase(record);
            it = it->second.empty() ? clockAlignWaiters_.erase(it) : std::next(it);
        }
    }
    // A link no live session asked for goes with its last client.
    if (connections_ != nullptr)
        for (const LePeerId& device : abandoned) connections_->disconnect(device);
    // Its out-of-band data and settings end with it.
    LeSecurityManager::instance()->sessionRemoved(record);
}

// Answers 1 without a registered session, an advertisement or an attached broadcaster; otherwise
// the broadcaster's own status is handed back.
int32_t AppManager::startAdvertising(void* record, const RefPtr<LeAdvertisementData>& advertisement) {
    const std::string name = sessionName(record);
    if (!isRegistered(record) || !advertisement || broadcaster_ == nullptr) return 1;
    kLog.notice("LE start advertising for application '%{public}s'", name);
    return broadcaster_->startAdvertising(record, advertisement);
}

void AppManager::stopAdvertising(void* record) {
    if (!isRegistered(record) || broadcaster_ == nullptr) return;
    kLog.notice("LE stop advertising for application '%{public}s'", sessionName(record));
    (void)broadcaster_->stopAdvertising(record);
}

namespace {
// The session's number in the upper half of every identifier keeps the
// clients' own identifiers apart in the one local database.
uint32_t scoped(uint32_t session, uint32_t id) { return (session << 16) | (id & 0xFFFF); }
} // namespace

// 0 means that the record has no session, and the callers below give up on it. The method takes
// mu_, so it must not be called with that lock held.
uint32_t AppManager::sessionNumber(void* record) const {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = sessionNumbers_.find(record);
    return it != sessionNumbers_.end() ? it->second : 0;
}

RefPtr<LeAdvertisementData> AppManager::getAdvertisingData(void* record) {
    if (broadcaster_ == nullptr) return {};
    return broadcaster_->getAdvertisingData(record);
}

// Takes over the service and publishes it under identifiers that belong to this session. The
// answer is 1 for an unknown session or a null service, otherwise the server's status. Identifiers
// must be rewritten before publishing, since later requests are routed by them.
int32_t AppManager::addService(void* record, std::unique_ptr<GattServiceDecl> service) {
    const uint32_t session = sessionNumber(record);
    if (session == 0 || !service) return 1;
    // In session 3 the client's identifier 0x0012 becomes 0x00030012. Requests come back with that
    // value: the upper half, 3, finds the session, and the lower half, 0x0012, is what the client
    // sees again.
    forEachAttribute(*service, [&](GattAttribute& a, GattAttribute*) {
        a.attributeId = scoped(session, a.attributeId);
        return false;
    });
    // An include names its target by the client's own identifier too. It needs the same session
    // number, or it would not match the identifier under which the target was published.
    for (auto& include : service->includes) include->includedServiceId = scoped(session, include->includedServiceId);
    // The value attribute takes the identifier of its characteristic, so a read or write of the
    // value reaches the client under the identifier it gave the characteristic. This comes after
    // the walk above because it copies the identifier in its scoped form.
    for (auto& c : service->characteristics)
        if (c->valueAttribute) c->valueAttribute->attributeId = c->attributeId;
    GattServer* server = GattServer::instance();
    const int32_t result = server->publishService(std::move(service));
    if (result == 0) server->dumpLocalDatabase();
    return result;
}

void AppManager::removeService(void* record, uint16_t attributeId) {
    const uint32_t session = sessionNumber(record);
    if (session == 0) return;
    GattServer* server = GattServer::instance();
    // Handles are compacted only when a service really went; an unknown identifier leaves the
    // database as it was.
    if (server->unpublishService(scoped(session, attributeId)) == 0) server->compactDatabase();
}

// Works on the services whose identifier carries this session's number in the upper half, so those
// of other sessions are not touched.
void AppManager::removeAllServices(void* record) {
    const uint32_t session = sessionNumber(record);
    if (session == 0) return;
    GattServer* server = GattServer::instance();
    bool removed = false;
    // Included services go after the services that include them.
    for (bool progress = true; progress;) {
        // The passes repeat until one removes nothing. If A includes B and the server refuses B
        // while A is there, the first pass takes A and a later one takes B. A service that is
        // refused each time cannot keep the loop running, since a pass without a removal is the
        // last.
        progress = false;
        for (GattServiceDecl* s : server->services())
            if ((s->attributeId >> 16) == session && server->unpublishService(s->attributeId) == 0)
                progress = removed = true;
    }
    // One compaction after the last pass is enough, and none is made when nothing was removed.
    if (removed) server->compactDatabase();
}

void AppManager::respondToRequest(void* record, int64_t transaction, uint8_t attError,
                                  const std::vector<uint8_t>& value, uint16_t attributeId) {
    const uint32_t session = sessionNumber(record);
    // The client's number is 64 bits wide but the server's is 32. The range is checked before the
    // cast, as 4294967296 would otherwise turn into transaction 0 and answer someone else's
    // request. A number outside the range is dropped without an answer.
    if (session == 0 || transaction < 0 || transaction > int64_t(UINT32_MAX)) return;
    GattServer::instance()->respondToTransaction(uint32_t(transaction), attError,
                                                 ByteBuffer::create(value.data(), value.size()),
                                                 scoped(session, attributeId));
}

void AppManager::sendValueNotification(void* record, const std::vector<LePeerId>& centrals, uint16_t attributeId,
                                       const std::vector<uint8_t>& value) {
    const uint32_t session = sessionNumber(record);
    if (session == 0) return;
    // The record goes along with the scoped identifier, so the server learns which session sends
    // as well as which attribute it means.
    GattServer::instance()->sendUpdate(record, centrals, scoped(session, attributeId),
                                       ByteBuffer::create(value.data(), value.size()));
}

// The way back from an attribute identifier to its session. Null means that no session has the
// number. A record with a null sink means that the session is there but has nobody to call. The
// sink output is written only when the number is found, so callers preset it to null.
void* AppManager::recordOfNumber(uint32_t number, LeSessionEventSink** sink) const {
    std::lock_guard<std::mutex> lock(mu_);
    for (const auto& [record, n] : sessionNumbers_) {
        if (n != number) continue;
        auto it = sessions_.find(record);
        if (sink) *sink = it != sessions_.end() ? it->second->sink : nullptr;
        return record;
    }
    return nullptr;
}

// A negative type selects sessions of any type, and 1 selects the peripheral ones. The list is a
// copy, so the callers notify without holding mu_ and a sink may call back into the manager.
std::vector<LeSessionEventSink*> AppManager::sinks(int32_t type) const {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<LeSessionEventSink*> out;
    for (const auto& [record, r] : sessions_)
        if (r->sink != nullptr && (type < 0 || r->type == type)) out.push_back(r->sink);
    return out;
}

// Sessions that registered as pairing agents, in either mode, provided that they have a sink. The
// session is looked up again because the agent table holds only the mode.
std::vector<LeSessionEventSink*> AppManager::agentSinks() const {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<LeSessionEventSink*> out;
    for (const auto& [record, mode] : pairingAgents_) {
        auto it = sessions_.find(record);
        if (it != sessions_.end() && it->second->sink != nullptr) out.push_back(it->second->sink);
    }
    return out;
}

// The manager takes both roles: it answers for the pairing agent and listens for security events.
// Nothing is stored here; the pairing methods below go to LeSecurityManager::instance() directly.
void AppManager::attachSecurityManager(LeSecurityManager* security) {
    security->setPairingAgent(this);
    security->addListener(this);
}

// Any agent session with a sink is enough, whatever the device. Without one a pairing request
// would reach nobody.
bool AppManager::canHandle(const LeDeviceUuid&, uint32_t) { return !agentSinks().empty(); }

// The method goes to the clients as the stack numbers it (3 out of band);
// their out-of-band answer comes back as type 5 (see the session's answer).
void AppManager::pairingRequest(const LeDeviceUuid& device, uint8_t method, uint32_t numericValue) {
    // The request goes to agents of both modes, but only a programmatic one can answer:
    // respondToPairing() drops the answers of the rest.
    for (LeSessionEventSink* sink : agentSinks()) sink->pairingRequested(device, method, numericValue);
}

void AppManager::pairingCompleted(const LeDeviceUuid& device, uint8_t status) {
    for (LeSessionEventSink* sink : agentSinks()) sink->pairingCompleted(device, status);
}

void AppManager::deviceUnpaired(const LeDeviceUuid& device) {
    for (LeSessionEventSink* sink : agentSinks()) sink->unpaired(device);
}

void AppManager::encryptionChanged(const LeDeviceUuid& device, bool encrypted) {
    // Unlike the pairing events, this goes to the sessions at large, whether or not they are
    // pairing agents.
    for (LeSessionEventSink* sink : sinks(-1)) sink->encryptionChanged(device, encrypted);
}

void AppManager::attributeAccessed(const LePeerId&, uint32_t) {}

void AppManager::readyForUpdates(void*) {
    // Only peripheral sessions publish values that can be waiting to go out. The argument is not
    // used, so each of them is told, not just the one whose update was held back.
    for (LeSessionEventSink* sink : sinks(1)) sink->readyForUpdates();
}

// The sink is told only that the MTU of the device changed; the new value is not passed on.
void AppManager::mtuChanged(const LePeerId& device, uint16_t) {
    for (LeSessionEventSink* sink : sinks(-1)) sink->mtuChanged(device);
}

// A read ends in one of three ways: answered here from the cached value, taken by the session,
// which answers later through respondToRequest(), or answered with an error. On each path the
// transaction gets an answer or an owner, so the central is not left waiting.
void AppManager::readRequest(const LePeerId& device, uint32_t attributeId, uint16_t offset,
                             const RefPtr<ByteBuffer>& cachedValue, uint32_t transactionId) {
    GattServer* server = GattServer::instance();
    if (cachedValue) {
        const size_t length = cachedValue->length();
        // An offset equal to the length is valid and gives an empty answer, which is how a long
        // read finds the end. With 20 cached bytes, offset 20 returns nothing and offset 21 is an
        // error.
        if (offset > length) {
            server->respondToTransaction(transactionId, ATT_ERR_INVALID_OFFSET, {}, 0);
            return;
        }
        server->respondToTransaction(transactionId, 0,
                                     ByteBuffer::create(cachedValue->data() + offset, length - offset), 0);
        return;
    }
    LeSessionEventSink* sink = nullptr;
    // An unknown session and one that does not take the request are logged differently but share
    // the error answer below.
    if (recordOfNumber(attributeId >> 16, &sink) == nullptr) {
        kLog.error("Unable to find session for attribute ID 0x%x", attributeId);
    } else if (sink != nullptr &&
               sink->attributeReadRequested(device, uint16_t(attributeId & 0xFFFF), offset, transactionId)) {
        return;
    } else {
        kLog.error("Unable to read attribute ID 0x%0x for inactive session", attributeId);
    }
    server->respondToTransaction(transactionId, kGattStatusNobodyCanAnswer, {}, 0);
}

// The batch is handed over as a whole, to the session that owns the first write's attribute. When
// its sink returns true, the session has taken the transaction and answers it later.
void AppManager::writeRequests(const LePeerId& device, const std::vector<Write>& writes, uint32_t transactionId) {
    LeSessionEventSink* sink = nullptr;
    // An empty batch names no attribute and so no session. It skips to the last line and is
    // answered with the error.
    if (!writes.empty()) {
        if (recordOfNumber(writes.front().attributeId >> 16, &sink) != nullptr && sink != nullptr) {
            std::vector<LeSessionEventSink::AttributeWrite> own;
            for (const Write& w : writes) {
                // The bytes are copied because the sink takes plain vectors, and the identifiers
                // are cut back to the lower half, the one the client chose itself.
                const uint8_t* bytes = ByteBuffer::data(w.value);
                own.push_back({uint16_t(w.attributeId & 0xFFFF), w.offset,
                               std::vector<uint8_t>(bytes, bytes + ByteBuffer::length(w.value)), w.withoutResponse});
            }
            if (sink->attributeWritesRequested(device, own, transactionId)) return;
        }
        kLog.error("Unable to write attribute ID 0x%0x for inactive session", writes.front().attributeId);
    }
    if (!writes.empty() && writes.front().withoutResponse) return; // a command: nothing waits
    GattServer::instance()->respondToTransaction(transactionId, kGattStatusNobodyCanAnswer, {}, 0);
}

// The session gets the lower half of the identifier it published. If it has gone, the report is
// dropped without an error, since a subscription carries no transaction that waits for an answer.
void AppManager::subscribed(uint32_t descriptorId, const LePeerId& device, bool notification) {
    LeSessionEventSink* sink = nullptr;
    if (recordOfNumber(descriptorId >> 16, &sink) != nullptr && sink != nullptr)
        sink->centralSubscribed(device, uint16_t(descriptorId & 0xFFFF), notification);
}

void AppManager::unsubscribed(uint32_t descriptorId, const LePeerId& device) {
    LeSessionEventSink* sink = nullptr;
    if (recordOfNumber(descriptorId >> 16, &sink) != nullptr && sink != nullptr)
        sink->centralUnsubscribed(device, uint16_t(descriptorId & 0xFFFF));
}

// The answer holds only for the moment it is given, as the lock is released on return. Code that
// goes on to use the session's data looks it up again under its own lock.
bool AppManager::isRegistered(void* record) const {
    std::lock_guard<std::mutex> lock(mu_);
    return sessions_.count(record) != 0;
}

// Returns 1, with no callback, for an unknown session. A result of 0 means that the link is ready
// or on its way: for a link still being made, the completion comes later through connected(). A
// refusal is both returned and reported to the sink.
int32_t AppManager::connectPeripheral(void* record, const LePeerId& device, bool, bool, bool, int64_t) {
    LeSessionEventSink* sink = nullptr;
    std::string name;
    {
        std::lock_guard<std::mutex> lock(mu_);
        auto it = sessions_.find(record);
        if (it == sessions_.end()) return 1;
        sink = it->second->sink;
        name = it->second->name;
        // Noted before the connection manager is asked, so that a result arriving while connect()
        // is still running finds the session among the requesters. Asking twice for one device
        // leaves a single request.
        connectRequests_[record].insert(device);
    }
    UsageEventLogger::instance()->logLEConnectionRequest(name, true, device);
    int32_t result = connections_ != nullptr ? connections_->connect(device) : kLeManagersNotReady;
    if (result == kLeConnectionAlreadyConnected && connections_->isReady(device)) {
        // Another session's link: this session has it now too.
        if (sink != nullptr) sink->connectionCompleted(device, 0);
        return 0;
    }
    if (result != 0) {
        kLog.notice("LE connect for application %p to device %{public}s refused with %d", record,
                    LeDeviceUuidString(device).c_str(), int(result));
        {
            std::lock_guard<std::mutex> lock(mu_);
            // The lock was released during connect(), so the session may have been unregistered
            // since, and the iterator found earlier cannot be used.
            auto it = connectRequests_.find(record);
            if (it != connectRequests_.end()) it->second.erase(device);
        }
        if (sink != nullptr) sink->connectionCompleted(device, result);
    }
    return result;
}

// Ends this session's wish for the link, not always the link itself. It answers 1, with no
// callback, when the session is unknown or has no request for the device. Otherwise one completion
// follows, either from here or from disconnected().
int32_t AppManager::cancelPeripheralConnection(void* record, const LePeerId& device, bool) {
    LeSessionEventSink* sink = nullptr;
    bool shared = false;
    std::string name;
    {
        std::lock_guard<std::mutex> lock(mu_);
        auto session = sessions_.find(record);
        auto requests = connectRequests_.find(record);
        if (session == sessions_.end() || requests == connectRequests_.end() || requests->second.count(device) == 0)
            return 1;
        sink = session->second->sink;
        name = session->second->name;
        shared = requestedByOtherLocked(record, device);
        // A request for a ready, unshared link is kept on purpose: disconnected() finds the
        // sessions to notify through this table, so dropping it now would lose the completion.
        if (shared || connections_ == nullptr || !connections_->isReady(device)) requests->second.erase(device);
    }
    UsageEventLogger::instance()->logLEConnectionRequest(name, false, device);
    // Still wanted by another session, or not ready yet (no disconnection
    // notice would follow): the request ends here; a ready link ends with
    // its disconnection notice.
    if (shared) {
        if (sink != nullptr) sink->disconnectionCompleted(device, 0);
        return 0;
    }
    const bool linked = connections_ != nullptr && connections_->isReady(device);
    const int32_t result = connections_ != nullptr ? connections_->disconnect(device) : kLeConnectionNotConnected;
    if (!linked || result != 0) {
        // The link was ready but the disconnect was refused, so no notice will follow and the
        // request that was kept for it has to go now. When the link was not ready, it was already
        // dropped above.
        if (linked) {
            std::lock_guard<std::mutex> lock(mu_);
            auto requests = connectRequests_.find(record);
            if (requests != connectRequests_.end()) requests->second.erase(device);
        }
        if (sink != nullptr) sink->disconnectionCompleted(device, result);
    }
    return result;
}

void AppManager::servicesChanged(const LePeerId& device, uint16_t startHandle, uint16_t endHandle) {
    std::vector<LeSessionEventSink*> sinks;
    {
        std::lock_guard<std::mutex> lock(mu_);
        // Only sessions that asked for the device hear of the change, and their requests stay in
        // place.
        sinks = requestersLocked(device, false);
    }
    for (LeSessionEventSink* sink : sinks) sink->servicesChanged(device, startHandle, endHandle);
}

// The sessions that asked for the device and have a sink. Call it with mu_ held. With drop set,
// the request goes even when its session has no sink to notify. Only the inner sets change, so the
// walk over the outer table stays valid.
std::vector<LeSessionEventSink*> AppManager::requestersLocked(const LePeerId& device, bool drop) {
    std::vector<LeSessionEventSink*> sinks;
    for (auto& [record, devices] : connectRequests_) {
        if (devices.count(device) == 0) continue;
        if (drop) devices.erase(device);
        auto session = sessions_.find(record);
        if (session != sessions_.end() && session->second->sink != nullptr) sinks.push_back(session->second->sink);
    }
    return sinks;
}

// Tells whether a link is shared. Call it with mu_ held. The record itself is left out, so the
// answer is the same before and after its own request is erased.
bool AppManager::requestedByOtherLocked(void* record, const LePeerId& device) const {
    for (const auto& [other, devices] : connectRequests_)
        if (other != record && devices.count(device) != 0) return true;
    return false;
}

// Reports the outcome to each session that asked for the device. With result 0 a session gets the
// completion and then the state change; with any other result it gets the completion alone and
// must ask again to be told of a later link.
void AppManager::connected(const LeDeviceUuid& device, int32_t result) {
    std::vector<LeSessionEventSink*> sinks;
    {
        std::lock_guard<std::mutex> lock(mu_);
        // A failed connection ends the requests; a ready link keeps them
        // until it goes.
        sinks = requestersLocked(device, result != 0);
    }
    if (result == 0)
        UsageEventLogger::instance()->logLEConnectionStateEvent(true, device, LeDeviceManager::instance()->getName(device));
    for (LeSessionEventSink* sink : sinks) {
        sink->connectionCompleted(device, result);
        if (result == 0) sink->connectionStateChanged(device, true);
    }
}

// The requests are dropped before any sink is called. A sink that reconnects from its callback
// therefore adds a fresh request that survives, and a session that does not reconnect hears
// nothing of the next link.
void AppManager::disconnected(const LeDeviceUuid& device, int32_t result) {
    std::vector<LeSessionEventSink*> sinks;
    {
        std::lock_guard<std::mutex> lock(mu_);
        sinks = requestersLocked(device, true);
    }
    UsageEventLogger::instance()->logLEConnectionStateEvent(false, device, LeDeviceManager::instance()->getName(device));
    // Each session gets the three calls in this order, with the completion last, whether it
    // cancelled the connection itself or the link simply went.
    for (LeSessionEventSink* sink : sinks) {
        sink->deviceDisconnected(device);
        sink->connectionStateChanged(device, false);
        sink->disconnectionCompleted(device, result);
    }
}

void AppManager::setConnectionEventOptions(void*, const tessel::prim::Ref<tessel::prim::Array>&, const tessel::prim::Ref<tessel::prim::Array>&,
                                           int64_t) {}

int32_t AppManager::pauseLeConnectionManager() {
    const int32_t status = LeConnectionManager::instance()->pauseConnectionManager();
    kLog.notice("pauseLeConnectionManager returned %d", int(status));
    return status;
}

int32_t AppManager::resumeLeConnectionManager() {
    const int32_t status = LeConnectionManager::instance()->resumeConnectionManager();
    kLog.notice("resumeConnectionManager returned %d", int(status));
    return status;
}

int32_t AppManager::setConnectionLatency(void* record, const LePeerId& device, int64_t latency) {
    if (!isRegistered(record) || connections_ == nullptr) return 1;
    // Out of int range is as unknown a class as any other.
    const int latencyClass = latency < kLeLatencyClassFirst || latency > kLeLatencyClassLast ? kLeLatencyClassLast + 1
                                                                                           : int(latency);
    // An unknown class is still passed on, as one past the last, so the caller gets the connection
    // manager's answer to it. The range was checked on the 64-bit value because a plain cast would
    // turn 4294967297 into 1.
    return connections_->setConnectionLatency(device, latencyClass, false);
}

int32_t AppManager::readRssi(void* record, const LePeerId& device, bool quick) {
    if (!isRegistered(record) || connections_ == nullptr) return 1;
    // The record travels along as the requester and comes back in rssiRead(), which finds the sink
    // by it.
    return connections_->readRssi(record, device, quick);
}

void AppManager::rssiRead(void* requester, const LeDeviceUuid& device, bool failed, int8_t rssi) {
    // The requester is only looked up, not dereferenced, so a reading for a session that has gone
    // in the meantime is dropped.
    if (LeSessionEventSink* sink = sinkOf(requester)) sink->rssiRead(device, failed ? 1 : 0, rssi);
}

// Stores mode 2 for a programmatic agent and 1 for any other. Registering again replaces the mode,
// and an unknown record is ignored, so the agent table gains no entry without a session.
void AppManager::registerPairingAgent(void* record, bool programmatic) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = sessions_.find(record);
    if (it == sessions_.end()) return;
    kLog.notice("Registering pairing agent for session \"%{public}s\" with programmatic pairing %{public}s",
                it->second->name.c_str(), programmatic ? "enabled" : "disabled");
    pairingAgents_[record] = programmatic ? 2 : 1;
}

void AppManager::unregisterPairingAgent(void* record) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = sessions_.find(record);
    if (it == sessions_.end()) return;
    kLog.notice("Unregistering pairing agent for session \"%{public}s\"", it->second->name.c_str());
    pairingAgents_.erase(record);
}

// 0 when the session is no agent, 1 for an agent that is only told of pairings, 2 for one that may
// answer them.
int32_t AppManager::pairingAgentMode(void* record) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = pairingAgents_.find(record);
    return it == pairingAgents_.end() ? 0 : it->second;
}

// The gate before the pairing calls below, to be called with mu_ held. The second argument decides
// only whether a refusal is logged: it is true for answers to a pairing request and false for the
// out-of-band settings.
bool AppManager::isProgrammaticAgentLocked(void* record, bool answer) {
    auto session = sessions_.find(record);
    if (session == sessions_.end()) return false;
    auto agent = pairingAgents_.find(record);
    if (agent != pairingAgents_.end() && agent->second == 2) return true;
    if (answer)
        kLog.error("Ignoring response as session \"%{public}s\" does not support programmatic pairing",
                   session->second->name.c_str());
    return false;
}

void AppManager::respondToPairing(void* record, const LePeerId& device, bool accept, uint32_t passkey) {
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (!isProgrammaticAgentLocked(record, true)) return;
    }
    // Called after the lock is released. The security manager reports back through methods that
    // take mu_ to collect the sinks.
    LeSecurityManager::instance()->respondToPairing(device, accept, passkey);
}

void AppManager::respondToOobPairing(void* record, const LePeerId& device, bool accept, const LeOobData& data) {
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (!isProgrammaticAgentLocked(record, true)) return;
    }
    // A refusal carries no data: whatever the client passed along is replaced by an empty
    // optional.
    LeSecurityManager::instance()->respondToOobPairingRequest(record, device, accept,
                                                              accept ? std::optional<LeOobData>(data) : std::nullopt);
}

void AppManager::setOobEnabled(void* record, const std::optional<LePeerId>& device, bool enabled) {
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (!isProgrammaticAgentLocked(record, false)) return;
    }
    // The record is handed over as the owner of the setting, which is what lets
    // unregisterSession() end it through sessionRemoved().
    LeSecurityManager::instance()->setOobPairingEnabled(record, device, enabled);
}

// Empty for a session that is unknown or not a programmatic agent; otherwise whatever the security
// manager generates for this session and device.
std::optional<LeOobData> AppManager::getOobData(void* record, const LePeerId& device) {
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (!isProgrammaticAgentLocked(record, false)) return std::nullopt;
    }
    return LeSecurityManager::instance()->generateOobData(record, device);
}

int32_t AppManager::getClockAlignData(void* record, const LePeerId& device) {
    if (!isRegistered(record) || connections_ == nullptr) return 1;
    // The 0 is the context that marks the sync as the manager's own. timeSyncCompleted() gets it
    // back and ignores any other value.
    const int32_t status = connections_->requestClockSync(0, device);
    // A sync that is already pending serves this session too, so it joins the waiters although the
    // status is not 0. With any other status no result is to be expected, and the session is not
    // noted. The waiters are a set, so asking twice before the result gives one answer.
    if (status == 0 || status == kClockSyncPending) {
        std::lock_guard<std::mutex> lock(mu_);
        clockAlignWaiters_[device].insert(record);
    }
    return status;
}

void AppManager::timeSyncCompleted(uint64_t context, const LeDeviceUuid& device, const uint64_t times[4],
                                   uint32_t value) {
    if (context != 0) return; // another component's sync
    std::set<void*> waiting;
    {
        std::lock_guard<std::mutex> lock(mu_);
        auto it = clockAlignWaiters_.find(device);
        if (it == clockAlignWaiters_.end()) return;
        // The waiters are taken out in one step under the lock and told after it. Each gets one
        // answer per sync, and a session that asks again from its callback is noted for the next
        // sync, not lost with this one.
        waiting.swap(it->second);
        clockAlignWaiters_.erase(it);
    }
    // The companion link's order: the master's wall time, our tick count at
    // receipt, the master's tick count, its send delay; then the GMT delta.
    LeClockAlignData data;
    data.timeOfDay = times[0];
    data.localRefTime = times[1];
    data.remoteRefTime = times[2];
    data.timeToSend = times[3];
    // The delta arrives as an unsigned word but is signed, so 0xFFFFFFFE becomes -2.
    data.gmtDelta = int32_t(value);
    // A session that went has no sink.
    for (void* record : waiting)
        if (LeSessionEventSink* sink = sinkOf(record)) sink->clockAlignDataReady(device, data);
}

// Takes over the options. Answers 1 for an unknown session or null options, otherwise the
// observer's status.
int32_t AppManager::startScan(void* record, std::unique_ptr<LeScanOptions> options) {
    std::string name;
    {
        std::lock_guard<std::mutex> lock(mu_);
        auto it = sessions_.find(record);
        if (it == sessions_.end() || !options) return 1;
        name = it->second->name;
    }
    kLog.notice("LE start scanning for application '%{public}s'", name.c_str());
    return observer_->startScan(record, std::move(options));
}

void AppManager::stopScan(void* record) {
    if (!isRegistered(record)) return;
    // The caller gets no result, so a status other than 0 shows up only in the log.
    const int32_t status = observer_->stopScan(record);
    if (status != 0) kLog.notice("LE stop scanning answered %d", int(status));
}

std::unique_ptr<LeScanOptions> AppManager::copyScanOptions(void* record) { return observer_->copyScanOptions(record); }

int32_t AppManager::pauseScans() { return observer_->pauseScans(); }

int32_t AppManager::resumeScans() { return observer_->resumeScans(); }

void AppManager::commandCompleted(const LePeerId& device, void* session, int32_t status,
                                  const std::vector<GattAttribute*>& results, uintptr_t context) {
    // A session that went has no sink; its requests went with it.
    if (LeSessionEventSink* sink = sinkOf(session))
        sink->gattRequestCompleted(device, status, results, reinterpret_cast<void*>(context));
}

// Null both when the record has no session and when the session has no sink; callers treat the two
// alike. The lock covers only the lookup, so the sink has to stay alive until the call made
// through it returns.
LeSessionEventSink* AppManager::sinkOf(void* record) const {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = sessions_.find(record);
    return it == sessions_.end() ? nullptr : it->second->sink;
}

// No application state is tracked: a registered session counts as running in the foreground for as
// long as it is registered. This fits supportsBackgrounding(), which is false, and
// updateApplicationState(), which does nothing.
int32_t AppManager::applicationState(void* record) {
    return isRegistered(record) ? kAppStateForegroundRunning : kAppStateUnknown;
}

bool AppManager::supportsBackgrounding(void*) { return false; }

// Returns a copy, so the name stays valid when the session goes. An unknown record gives an empty
// string, which lets the log lines use it without a check.
std::string AppManager::sessionName(void* record) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = sessions_.find(record);
    return it == sessions_.end() ? std::string() : it->second->name;
}

void AppManager::advertisementFound(void* record, const LeDeviceUuid& device, const RefPtr<LeAdvertisementData>& data,
                                    const std::vector<UuidValue>& hashedServiceUuids) {
    // A session that is gone (or a request of another module) has no sink.
    if (LeSessionEventSink* sink = sinkOf(record)) sink->peripheralDiscovered(device, data, hashedServiceUuids);
}

void AppManager::scansPaused() { kLog.notice("LE Scans Paused"); }

void AppManager::scansResumed() { kLog.notice("LE Scans Resumed"); }

// The lock is held for the whole dump so that the count and the list agree. Nothing called from
// here may take mu_ again, which is why the names are read from the table and not through
// sessionName().
void AppManager::statedump() const {
    std::lock_guard<std::mutex> lock(mu_);
    kLog.notice("statedump: ------------------ App Manager ------------------");
    kLog.notice("statedump: Sessions: %zu", sessions_.size());
    for (const auto& [record, r] : sessions_)
        kLog.notice("statedump:    \"%{public}s\" (pid %d, %{public}s)", r->name.c_str(), int(r->pid),
                    r->type == 1 ? "peripheral" : "central");
}

void AppManager::sendApplicationStates(void* /*record*/) {}

size_t AppManager::sessionCount() const {
    std::lock_guard<std::mutex> lock(mu_);
    return sessions_.size();
}

// An empty function takes the source away, after which powerState() answers 0.
void AppManager::setPowerStateSource(std::function<int32_t()> source) {
    std::lock_guard<std::mutex> lock(mu_);
    powerStateSource_ = std::move(source);
}

// The source is copied under the lock and called outside it, so it may call back into the manager
// and may be replaced while it runs. Without a source the answer is 0.
int32_t AppManager::powerState() const {
    std::function<int32_t()> source;
    {
        std::lock_guard<std::mutex> lock(mu_);
        source = powerStateSource_;
    }
    return source ? source() : 0;
}

void AppManager::powerStateChanged(int32_t powerState) {
    // As at a check-in with the power on: the state, then the address.
    const bool on = powerState == 1 && connections_ != nullptr;
    // Read once for the whole round, so the sessions are told the same address. It is asked for
    // only when the state is 1 and a connection manager is attached; otherwise the sessions get
    // the state alone.
    const uint64_t address = on ? connections_->getLocalLeAddress() : 0;
    for (LeSessionEventSink* sink : sinks(-1)) {
        sink->powerStateChanged(powerState);
        if (on) sink->advertisingAddressChanged(address);
    }
}

} // namespace kelp
