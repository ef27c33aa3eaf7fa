/*
 * Keeps the known networks, the current network's name and the country code in step with a paired
 * peer over a PeerRelay service. The manager's run loop owns the lists, timers and role; a serial
 * queue archives payloads and receives the service's callbacks, and mu guards the pending payloads
 * and the destination. Outgoing, a trigger arms a coalescing timer, then the list is built and
 * kept as pending bytes until a delivery report clears them. Incoming bytes are decoded, passed to
 * the manager thread, weighed by version and applied. The engine is created on the manager's
 * thread and ended with invalidate().
 */
#include "wifi/daemon/manager/wifi_peer_relay_sync_engine.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <functional>
#include <map>
#include <random>

#include "platform/bangleregistry/bangleregistry.h"
#include "platform/credstore/credstore.h"
#include "platform/foundation/gnd_keyed_archiver.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/notify/notify.h"
#include "platform/prefs/prefs.h"
#include "wifi/daemon/manager/wifi_known_networks.h"
#include "wifi/daemon/manager/wifi_manager.h"
#include "wifi/daemon/manager/wifi_manager_prefs.h"
#include "wifi/daemon/manager/wifi_manager_settings.h"
#include "wifi/daemon/manager/wifi_network_sync_helper.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_network.h"
#include "wifi/daemon/wifi_process_transactions.h"
#include "wifi/daemon/wifi_security.h"

namespace prim = tessel::prim;
namespace runloop = tessel::runloop;
namespace dispatch = tessel::dispatch;
namespace peerrelay = tessel::peerrelay;
using prim::Array;
using prim::Dictionary;
using prim::Ref;
using prim::String;
using tessel::gnd::GndKeyedArchiver;
using tessel::gnd::GndKeyedUnarchiver;

namespace {

// Ten years: a timer that fires again only when re-armed.
constexpr double kFarFuture = 315360000;
constexpr int64_t kPeerRelayPriority = 200;
// The peer's code for an error no retry can mend.
constexpr int64_t kNoRetryErrorCode = 27;
// Failures are counted across the payload types together. The first four arm a retry, the fifth
// does not, and the count stays at five until a delivery resets it to zero.
constexpr uint64_t kMaxSendFailures = 5;
// Event type that marks a guessed 2.4 GHz network; the removal steps for a received list treat
// such networks apart from the others.
constexpr int64_t kGuessedNetworkEventType = 5;
// A manager thread that does not come back within this is taken as gone.
constexpr auto kManagerWait = std::chrono::seconds(60);

// Guards the default intervals. An engine copies them once when it is made, so a later change
// reaches only engines created after it.
std::mutex gIntervalsMutex;
WiFiPeerRelaySyncIntervals gIntervals;

runloop::Clock::time_point fromNow(double seconds) {
    return runloop::Clock::now() +
           std::chrono::duration_cast<runloop::Clock::duration>(std::chrono::duration<double>(seconds));
}

dispatch::Duration duration(double seconds) {
    return std::chrono::duration_cast<dispatch::Duration>(std::chrono::duration<double>(seconds));
}

const char* stateLabel(int32_t state) {
    switch (state) {
        case kWiFiPeerRelayStateNotConnected: return "Not Connected";
        case kWiFiPeerRelayStateConnected: return "Connected";
        default: return "Unknown";
    }
}

std::string describe(const std::optional<std::string>& s) { return s ? *s : "(null)"; }

std::string ssidOf(WiFiNetwork* network) {
    String* ssid = network ? WiFiNetworkGetSSID(network) : nullptr;
    return ssid ? ssid->value() : "(null)";
}

// SSID -> attributes of its credential item.
std::map<std::string, Ref<Dictionary>> credentialAttributes() {
    // Read once per pass and looked up by name, so a long list of networks costs one credential
    // query. Items without an account are skipped, and of two items with the same account the
    // later one stays.
    std::map<std::string, Ref<Dictionary>> out;
    auto items = Ref<Array>::adopt(WiFiSecurityCopyAttributesForAllQuaysideEntries());
    if (!items) return out;
    for (const auto& v : *items) {
        auto d = prim::cast<Dictionary>(v);
        auto account = d ? d->getString(kSecAttrAccount) : std::nullopt;
        if (account) out[*account] = d;
    }
    return out;
}

// Null when the name has no credential item or the item has no date; the callers then leave the
// network's own date alone.
Ref<prim::Date> modificationDateOf(const std::map<std::string, Ref<Dictionary>>& attributes, const std::string& ssid) {
    auto it = attributes.find(ssid);
    return it == attributes.end() ? nullptr : it->second->getDate(kSecAttrModificationDate);
}

} // namespace

// The payload's kind is found by trying to unarchive each root class in turn: array, dictionary,
// string. The three kinds must therefore keep different root classes. Bytes that fit none give the
// empty result, and receivePayload drops the message.
WiFiPeerRelaySyncPayload WiFiPeerRelaySyncDecodePayload(std::span<const uint8_t> bytes) {
    const std::pair<int64_t, prim::TypeID> kinds[] = {
        {kWiFiPeerRelaySyncKnownNetworks, Array::staticTypeID()},
        {kWiFiPeerRelaySyncCompanionAssistedAutoJoin, Dictionary::staticTypeID()},
        {kWiFiPeerRelaySyncCompanionLocale, String::staticTypeID()},
    };
    for (const auto& [type, rootClass] : kinds) {
        auto r = GndKeyedUnarchiver::unarchivedObject(rootClass, bytes);
        if (!r) continue;
        if (type != kWiFiPeerRelaySyncKnownNetworks) return {type, r.value()};
        // Only a known-network list can have a version entry beside it. "No such object" is the
        // normal case for a list that carries its version inside or has none, while any other
        // error drops the whole payload.
        auto beside = GndKeyedUnarchiver::unarchivedTopLevelObject(kWiFiSyncKeyListVersion, Dictionary::staticTypeID(),
                                                                   bytes);
        if (!beside && beside.error()->code() == tessel::gnd::kGndArchiveNoSuchObject) return {type, r.value()};
        // Unreadable or no dictionary: dropped, as any undecodable payload.
        if (!beside) return {};
        auto list = Array::make();
        for (const auto& v : *prim::cast<Array>(r.value())) list->append(v);
        list->append(beside.value());
        return {type, list};
    }
    return {};
}

// ---- ordering the lists ----------------------------------------------------------------
//
// Both sides mirror the list they receive and send their own after every
// change, so a list still in flight could undo a newer change on the other
// side (the watch's echo of an older list removing the network the phone has
// just added). Each list therefore carries a version entry:
//   session         the sender engine's random name (a restart is a new one);
//   generation      how many own changes the sender has made in that session
//                   (an own change: the list differs in what a peer compares
//                   - name, security, password, hidden flag, guesses - and
//                   not because a received list was taken);
//   peerSession/peerGeneration
//                   the receiver's session and generation in the last list
//                   the sender took from it, that is, how much of the
//                   receiver's own changes the sender's list holds;
//   changed         the SSIDs the sender changed itself that the receiver
//                   has not yet acknowledged.
// The receiver compares the version with what it has taken from that sender
// (appliedPeerSession/Generation) and with its own generation:
//   - the list holds all our own changes and is newer (or from a new
//     session): taken whole, as before;
//   - it holds all our changes and is the version already taken: taken again
//     only when the sender's session name is the smaller one, so that two
//     sides that each hold the same version end on one list and stop;
//   - it is newer but lacks our latest changes (both sides changed at once):
//     merged - taken whole except for the networks we changed ourselves and
//     the sender has not seen, which stay as we have them (on a network both
//     changed, the smaller session name wins);
//   - the sender has taken nothing of this session of ours (first contact,
//     or we restarted): merged again, but it removes only the networks it
//     names as changed by itself, since it never saw the rest of ours;
//   - otherwise (older than what we took, or no newer than it and lacking
//     our latest change, as the echo above): refused and logged. Our own
//     newer list is on its way to the sender (the change armed its sync).
// A list without a version entry (from a peer that does not send one) is
// taken whole, as before. A peer of the previous version refuses a list
// holding an entry without a network name, and one that never sends a list
// would never show what it is: so until a peer has sent a version, our
// lists hold records only and the version entry goes beside the list in
// the archive (a top-level object of its own), which a reader of the list
// alone passes over and a peer of this version reads as the list's last
// entry. Once the peer has sent a version, in its list or beside it, the
// entry goes inside ours, as peers that read it only there expect. An
// acknowledgement prunes our record of changes the sender has taken.

bool WiFiPeerRelaySyncIsListVersionEntry(const prim::Value* entry) {
    // The name key decides: an entry with SSID_STR is handled as a network record even if it has
    // the version key as well.
    auto* d = entry && entry->typeID() == Dictionary::staticTypeID() ? static_cast<const Dictionary*>(entry) : nullptr;
    return d && d->contains(kWiFiSyncKeyListVersion) && !d->contains(kWiFiSyncKeySSID);
}

// Gives a version only if each field it reads has its type. session and generation are required, a
// missing peerGeneration reads as 0, and missing peerSession or changed stay empty. One bad field
// gives no version at all, and processReceivedKnownNetworks then refuses the whole list.
std::optional<WiFiPeerRelaySyncListVersion> WiFiPeerRelaySyncParseListVersion(const prim::Value* entry) {
    if (!WiFiPeerRelaySyncIsListVersionEntry(entry)) return std::nullopt;
    auto v = static_cast<const Dictionary*>(entry)->getDict(kWiFiSyncKeyListVersion);
    if (!v) return std::nullopt;
    WiFiPeerRelaySyncListVersion out;
    auto session = v->getString("session");
    auto generation = v->getInt("generation");
    auto peerGeneration = v->contains("peerGeneration") ? v->getInt("peerGeneration") : std::optional<int64_t>(0);
    // Negative numbers are refused before the casts below, where -1 would become the largest
    // 64-bit generation and outrank the real ones.
    if (!session || session->empty() || !generation || *generation < 0 || !peerGeneration || *peerGeneration < 0)
        return std::nullopt;
    out.session = *session;
    out.generation = static_cast<uint64_t>(*generation);
    out.peerGeneration = static_cast<uint64_t>(*peerGeneration);
    if (v->contains("peerSession")) {
        auto peer = v->getString("peerSession");
        if (!peer) return std::nullopt;
        out.peerSession = *peer;
    }
    if (v->contains("changed")) {
        auto changed = v->getArray("changed");
        if (!changed) return std::nullopt;
        for (const auto& c : *changed) {
            auto ssid = prim::cast<String>(c);
            if (!ssid) return std::nullopt;
            out.changed.insert(ssid->value());
        }
    }
    return out;
}

// The counterpart of the parser. peerSession is left out while no list has been taken from the
// peer; the receiver then sees that its session is not known here and merges.
Ref<Dictionary> WiFiPeerRelaySyncCreateListVersionEntry(const WiFiPeerRelaySyncListVersion& version) {
    auto v = Dictionary::make();
    v->set("session", String::make(version.session));
    v->set("generation", prim::num(static_cast<int64_t>(version.generation)));
    if (version.peerSession) v->set("peerSession", String::make(*version.peerSession));
    v->set("peerGeneration", prim::num(static_cast<int64_t>(version.peerGeneration)));
    auto changed = Array::make();
    for (const auto& ssid : version.changed) changed->append(String::make(ssid));
    v->set("changed", changed);
    auto entry = Dictionary::make();
    entry->set(kWiFiSyncKeyListVersion, v);
    return entry;
}

namespace {

std::string makeListSession() {
    // Four 32-bit values as eight hex digits each make 32 characters, and the 33rd byte holds the
    // terminator. The two sides compare these names to settle ties, which needs them to differ.
    std::random_device random;
    char text[33];
    std::snprintf(text, sizeof text, "%08x%08x%08x%08x", random(), random(), random(), random());
    return text;
}

// SSID -> what a peer compares of the network (isRxdNetwork:equalToPlistNetwork:),
// for the syncable networks; the password only as a hash.
std::map<std::string, std::string> listDigestOf(WiFiManager* manager) {
    // A hidden RSN network without guesses digests to 3, the password hash, "hidden" and two
    // dashes, joined by slashes. std::hash is only sure to repeat within one run of the program,
    // so digests are compared in memory and must not be stored.
    std::map<std::string, std::string> out;
    Array* known = manager ? WiFiManagerGetKnownNetworksCache(manager) : nullptr;
    if (!known) return out;
    for (const auto& v : *known) {
        WiFiNetwork* network = WiFiNetworkFromValue(v.get());
        auto record = Ref<Dictionary>::adopt(WiFiNetworkSyncHelperCreateSyncableNetworkRecord(network, manager));
        // Networks that are not sent must not count either: a change to one would raise the
        // generation for a list that looks the same to the peer.
        if (!record || !WiFiNetworkSyncHelperIsNetworkSyncable(record.get())) continue;
        auto ssid = record->getString(kWiFiSyncKeySSID);
        if (!ssid) continue;
        const int security = WiFiNetworkSyncHelperGetNetworkSecurity(record.get());
        std::string digest = std::to_string(security);
        if (security != kWiFiSyncSecurityOpen) {
            // A secured network whose password cannot be read is digested with a dash, so a
            // password that appears later counts as a change.
            auto password = Ref<String>::adopt(WiFiSecurityCopyPassword(WiFiNetworkGetSSID(network)));
            digest += password ? "/" + std::to_string(std::hash<std::string>{}(password->value())) : "/-";
        }
        digest += WiFiNetworkIsDirected(network) ? "/hidden" : "/shown";
        // The four guesses are written together, so the first and the last are enough; they are
        // also the two that isRxdNetworkEqualToPlistNetwork compares. Lower case keeps a change of
        // case alone from counting.
        for (const char* key : {kWiFiSyncKeyGuessedBSSID[0], kWiFiSyncKeyGuessedBSSID[3]}) {
            auto guess = record->getString(key);
            std::string lower = guess.value_or("-");
            std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
            digest += "/" + lower;
        }
        out[*ssid] = digest;
    }
    return out;
}

bool sameStringIgnoringCase(const prim::Value* a, const prim::Value* b) {
    auto* x = a && a->typeID() == String::staticTypeID() ? static_cast<const String*>(a) : nullptr;
    auto* y = b && b->typeID() == String::staticTypeID() ? static_cast<const String*>(b) : nullptr;
    return x && y && strcasecmp(x->value().c_str(), y->value().c_str()) == 0;
}

// -1 stands for a missing or mistyped event type. It differs from the guessed type, so such a
// network is handled as an ordinary one.
int64_t eventTypeOf(WiFiNetwork* network) {
    auto* n = WiFiNetworkGetProperty(network, "WiFiManagerKnownNetworksEventType");
    if (!n || n->typeID() != prim::Number::staticTypeID()) return -1;
    return static_cast<prim::Number*>(n)->int64Value();
}

// "PeerRelaySyncIntervals" of the Wi-Fi preferences, {"coalesce",
// "reassociationWait", "deliveryWatchdog", "retry"} in seconds: tests
// shorten the delays of a running daemon with it. Only positive numbers count.
void applyIntervalsSetting(WiFiManager* manager, WiFiPeerRelaySyncIntervals& intervals) {
    if (!manager || !manager->wifiPreferences) return;
    auto setting = prim::cast<Dictionary>(WiFiManagerGetPreferenceValue(manager, "PeerRelaySyncIntervals"));
    if (!setting) return;
    const std::pair<const char*, double*> fields[] = {{"coalesce", &intervals.coalesce},
                                                      {"reassociationWait", &intervals.reassociationWait},
                                                      {"deliveryWatchdog", &intervals.deliveryWatchdog},
                                                      {"retry", &intervals.retry}};
    for (const auto& [key, field] : fields) {
        auto value = setting->getDouble(key);
        if (value && *value > 0) *field = *value;
    }
}

// Removing or adding a network changes the manager's cache, so the loops that do so run on a copy.
// The copy holds references, which keeps the network pointers taken from it valid after a removal.
Ref<Array> snapshot(WiFiManager* manager) {
    auto out = Array::make();
    if (Array* known = WiFiManagerGetKnownNetworksCache(manager))
        for (const auto& v : *known) out->append(v);
    return out;
}

} // namespace

void WiFiPeerRelaySyncEngineSetIntervals(const WiFiPeerRelaySyncIntervals& intervals) {
    std::lock_guard lock(gIntervalsMutex);
    gIntervals = intervals;
}

WiFiPeerRelaySyncIntervals WiFiPeerRelaySyncEngineGetIntervals() {
    std::lock_guard lock(gIntervalsMutex);
    return gIntervals;
}

prim::TypeID WiFiPeerRelaySyncEngine::staticTypeID() {
    static const prim::TypeID id = prim::registerType("WiFiPeerRelaySyncEngine");
    return id;
}

WiFiPeerRelaySyncEngine::~WiFiPeerRelaySyncEngine() {
    if (peerRelayService) peerRelayService->removeDelegate(this);
}

// Runs a block on the thread that owns the manager. The block is skipped if invalidate() has
// cleared the manager by then, so blocks need not test for it. A queued block holds a reference
// that keeps the engine alive. Do not call this with wait while holding mu: the manager thread
// also takes mu, and neither side would go on until the timeout.
void WiFiPeerRelaySyncEngine::performOnManagerThread(std::function<void()> block, bool wait) {
    Ref<WiFiPeerRelaySyncEngine> self = Ref<WiFiPeerRelaySyncEngine>::retain(this);
    // On the manager thread itself the block runs at once. Queuing it and waiting would make the
    // thread wait for itself.
    if (std::this_thread::get_id() == managerThreadID) {
        if (manager) block();
        return;
    }
    if (!wait) {
        skeindMainThread->perform([self, block] {
            if (self->manager) block();
        });
        return;
    }
    auto done = dispatch::Semaphore::create(0);
    skeindMainThread->perform([self, block, done] {
        if (self->manager) block();
        done->signal();
    });
    // After a timeout the block is still queued and may run later, so it must capture by value and
    // not refer to the caller's stack.
    if (!done->wait(dispatch::timeFromNow(kManagerWait)))
        WiFiLoggingPrint(kWiFiLogError, "%s: manager thread did not answer\n", __func__);
}

// Must run on the manager's thread, because setUpPeerRelay records the current run loop and thread
// as the manager's. The new object's first reference goes to the caller, who gives it up through
// WiFiPeerRelaySyncEngineRelease.
WiFiPeerRelaySyncEngine* WiFiPeerRelaySyncEngine::initializeWithWiFiManager(WiFiManager* manager) {
    auto* e = new WiFiPeerRelaySyncEngine;
    WiFiLoggingPrint(kWiFiLogNotice, "%s: <%p>\n", __func__, static_cast<const void*>(&runloop::RunLoop::current()));
    e->connectionState = kWiFiPeerRelayStateUnknown;
    e->manager = manager;
    // Starts as true so that the first known destination counts as a reason to send:
    // updatePairedDeviceID then finds no stored list and asks for a sync.
    e->isWaitingForPeerRelayMessageDelivery = true;
    e->loadListState();
    e->intervals = WiFiPeerRelaySyncEngineGetIntervals();
    applyIntervalsSetting(manager, e->intervals);
    e->setUpPeerRelay();
    e->role = 1;
    if (e->peerRelayService) {
        Ref<WiFiPeerRelaySyncEngine> self = Ref<WiFiPeerRelaySyncEngine>::retain(e);
        // The device query runs off the manager thread and its result is handed back to it; self
        // keeps the engine alive until then.
        dispatch::Queue::global(dispatch::QoS::Default)->async([self] {
            auto id = self->copyPairedDestinationID();
            if (id) self->performOnManagerThread([self, id] { self->updatePairedDeviceID(*id); }, true);
        });
    }
    e->registerForInitialSyncTrigger();
    e->registerForSoftwareUpdateTrigger();
    e->subscribeToCredstoreChanges();
    return e;
}

void WiFiPeerRelaySyncEngine::setUpPeerRelay() {
    skeindMainThread = &runloop::RunLoop::current();
    managerThreadID = std::this_thread::get_id();
    serialPeerRelayDispatchQ = dispatch::Queue::create(kWiFiPeerRelaySyncQueueLabel);
    // Without the serial queue the service is not made either. The senders on the manager thread
    // test the queue before use, so the engine then runs without sending.
    if (!serialPeerRelayDispatchQ) {
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "%s: failed to create serialPeerRelayDispatchQ\n", __func__);
        return;
    }
    peerRelayService = peerrelay::PeerRelayService::initWithService(kWiFiPeerRelaySyncService);
    if (peerRelayService) peerRelayService->addDelegateQueue(this, serialPeerRelayDispatchQ);
}

// Cuts the engine off from what could call it: timers, notifications, the observer and the
// service. It belongs on the manager thread, since manager, role and the timers are used there
// without a lock. Blocks queued earlier still run, but find no manager, and a late watchdog finds
// no service.
void WiFiPeerRelaySyncEngine::invalidate() {
    manager = nullptr;
    role = 0;
    for (auto* t : {&coalesceKnownNetworksSyncTimer, &waitForReAssociationTimer}) {
        if (*t) (*t)->invalidate();
        t->reset();
    }
    // Tokens are -1 while unregistered and 0 counts as a valid one, hence the test for >= 0. The
    // registered blocks hold references to the engine, so one left registered would keep it alive.
    for (int* token : {&pairedToken, &passwordChangedToken, &credstoreChangedToken}) {
        if (*token >= 0) tessel::notify::cancel(*token);
        *token = -1;
    }
    if (compatibilityObserver) tessel::gnd::GndNotificationCenter::defaultCenter().removeObserver(compatibilityObserver);
    compatibilityObserver = 0;
    // The service goes with the engine's use, not with its last reference
    // (blocks still queued hold one): left alive, it would reconnect as this
    // device and take the place of a newer engine's connection.
    std::shared_ptr<peerrelay::PeerRelayService> service;
    {
        // The member is emptied under mu, which the sending code holds while it uses the service;
        // the delegate is removed after the lock is released.
        std::lock_guard lock(mu);
        service = std::move(peerRelayService);
    }
    if (service) service->removeDelegate(this);
    service.reset();
    currentNetwork.reset();
    knownNetworks.reset();
}

// ---- triggers -------------------------------------------------------------------

void WiFiPeerRelaySyncEngine::registerForInitialSyncTrigger() {
    if (!serialPeerRelayDispatchQ) return;
    Ref<WiFiPeerRelaySyncEngine> self = Ref<WiFiPeerRelaySyncEngine>::retain(this);
    // A pairing notification leads to one list sync. The callback arrives on the serial queue, so
    // it may wait for the manager thread. The token is cancelled first and then set to -1 over
    // there, so that invalidate() does not cancel it a second time.
    tessel::notify::registerDispatch(tessel::bangleregistry::kDeviceDidPairNotification, &pairedToken,
                                     serialPeerRelayDispatchQ, [self](int token) {
        WiFiLoggingPrint(kWiFiLogNotice,
                         "%s: <%p>:: devicePairedBangleregistryNotification from bangleregistry\n",
                         "registerForInitialSyncTrigger_block_invoke", static_cast<const void*>(self.get()));
        // Once per engine.
        tessel::notify::cancel(token);
        self->performOnManagerThread([self] {
            self->pairedToken = -1;
            self->knownNetworksListChanged();
        }, true);
    });
}

void WiFiPeerRelaySyncEngine::registerForSoftwareUpdateTrigger() {
    Ref<WiFiPeerRelaySyncEngine> self = Ref<WiFiPeerRelaySyncEngine>::retain(this);
    dispatch::Queue::main()->async([self] {
        auto& registry = tessel::bangleregistry::BRPairedDeviceRegistry::sharedInstance();
        // The wait matters: the observer has to be stored before the present state is checked,
        // because a state of 2 removes the observer, and the check would otherwise find none to
        // remove.
        self->performOnManagerThread([self] {
            self->compatibilityObserver = tessel::gnd::GndNotificationCenter::defaultCenter().addObserverForName(
                tessel::bangleregistry::BRPairedDeviceRegistryDeviceDidEnterCompatibilityStateNotification, nullptr,
                nullptr, [self](const tessel::gnd::GndNotification& n) { self->enteredCompatibilityState(n.userInfo.get()); });
        }, true);
        self->checkIfSoftwareUpdateStateEntered(registry.compatibilityState());
    });
}

void WiFiPeerRelaySyncEngine::enteredCompatibilityState(const Dictionary* userInfo) {
    auto state = userInfo ? userInfo->getInt(tessel::bangleregistry::BRPairedDeviceRegistryCompatibilityStateKey)
                          : std::nullopt;
    checkIfSoftwareUpdateStateEntered(static_cast<uint16_t>(state.value_or(0)));
}

void WiFiPeerRelaySyncEngine::checkIfSoftwareUpdateStateEntered(uint16_t state) {
    WiFiLoggingPrint(kWiFiLogNotice, "%s: Entered BR Compatibility State %d\n", __func__, static_cast<int>(state));
    // Only state 2 counts. It asks for one list sync and ends the observation, so later state
    // notifications no longer reach this engine.
    if (state != 2) return;
    Ref<WiFiPeerRelaySyncEngine> self = Ref<WiFiPeerRelaySyncEngine>::retain(this);
    performOnManagerThread([self] {
        if (self->compatibilityObserver)
            tessel::gnd::GndNotificationCenter::defaultCenter().removeObserver(self->compatibilityObserver);
        self->compatibilityObserver = 0;
        self->knownNetworksListChanged();
    }, false);
}

// Two notifications can lead to a sync. The password one asks for it directly. The credential
// store's one does not say which item changed, so checkForWiFiPasswordChange first compares dates
// and asks for a sync only when a known network's date differs.
void WiFiPeerRelaySyncEngine::subscribeToCredstoreChanges() {
    Ref<WiFiPeerRelaySyncEngine> self = Ref<WiFiPeerRelaySyncEngine>::retain(this);
    tessel::notify::registerDispatch(kWiFiPasswordChangedNotification, &passwordChangedToken, dispatch::Queue::main(),
                                     [self](int) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: <%p>:: kWiFiNotificationWiFiPasswordChanged from SKEIND\n",
                         "subscribeToCredstoreChanges_block_invoke", static_cast<const void*>(self.get()));
        self->performOnManagerThread([self] { self->knownNetworksListChanged(); }, false);
    });
    tessel::notify::registerDispatch(tessel::credstore::kCredstoreChangedNotification, &credstoreChangedToken,
                                     dispatch::Queue::main(), [self](int) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: <%p>:: credstoreChangedNotification from SECURITYD\n",
                         "subscribeToCredstoreChanges_block_invoke_2", static_cast<const void*>(self.get()));
        self->performOnManagerThread([self] { self->checkForWiFiPasswordChange(); }, false);
    });
}

void WiFiPeerRelaySyncEngine::credstoreAccessibleNow() {
    WiFiLoggingPrint(kWiFiLogNotice, "%s: <%p>\n", __func__, static_cast<const void*>(this));
    // Until this is set knownNetworksListChanged does nothing: unreadable passwords would leave
    // secured networks out of the list, and the peer would take that as their removal.
    isCredstoreUnlocked = true;
    knownNetworksListChanged();
}

void WiFiPeerRelaySyncEngine::knownNetworksListChanged() {
    WiFiLoggingPrint(kWiFiLogNotice, "%s: <%p>, role %ld, isCredstoreUnlocked %d\n", __func__,
                     static_cast<const void*>(this), static_cast<long>(role), isCredstoreUnlocked ? 1 : 0);
    if (role == 0 || !isCredstoreUnlocked || !manager) return;
    // Each change pushes the deadline back by the full interval, so a burst of changes gives one
    // sync after the last. With its ten-year repeat the timer stays valid after firing and is
    // re-armed here rather than made anew.
    if (coalesceKnownNetworksSyncTimer) {
        coalesceKnownNetworksSyncTimer->setNextFireTime(fromNow(intervals.coalesce));
        WiFiLoggingPrint(kWiFiLogNotice, "%s: adjusted coalesceKnownNetworksSyncTimer %@\n", __func__,
                         static_cast<const void*>(coalesceKnownNetworksSyncTimer.get()));
        return;
    }
    // The timer's block uses a plain `this`, which holds only because invalidate() stops the timer
    // before the engine goes. Keep that if the timer handling changes.
    coalesceKnownNetworksSyncTimer = runloop::Timer::create(
        fromNow(intervals.coalesce), duration(kFarFuture), [this](runloop::Timer&) { syncKnownWiFiNetworks(); });
    skeindMainThread->addTimer(coalesceKnownNetworksSyncTimer, runloop::kDefaultMode);
    WiFiLoggingPrint(kWiFiLogNotice, "%s: created coalesceKnownNetworksSyncTimer %@\n", __func__,
                     static_cast<const void*>(coalesceKnownNetworksSyncTimer.get()));
}

// ---- current network and country code ----------------------------------------------

void WiFiPeerRelaySyncEngine::currentNetworkChanged() {
    // A join is reported at once, a loss only after the reassociation wait, so a short drop
    // between two joins is not sent to the peer. currentNetwork must be set before the call, as
    // WiFiPeerRelaySyncEngineNotifyCurrentNetworkChange does.
    WiFiLoggingPrint(kWiFiLogNotice, "%s: <%p>, role %ld, currentNetwork %@\n", __func__, static_cast<const void*>(this),
                     static_cast<long>(role), currentNetwork ? currentNetwork->description() : std::string("(null)"));
    if (role == 0) return;
    if (currentNetwork) {
        // Logged also before any loss made the timer: a join always withdraws the no-network report.
        if (waitForReAssociationTimer) waitForReAssociationTimer->setNextFireTime(fromNow(kFarFuture));
        WiFiLoggingPrint(kWiFiLogNotice, "%s: reset waitForReAssociationTimer %@\n", __func__,
                         static_cast<const void*>(waitForReAssociationTimer.get()));
        sendCurrentCompanionNetwork();
        return;
    }
    if (waitForReAssociationTimer) {
        waitForReAssociationTimer->setNextFireTime(fromNow(intervals.reassociationWait));
        WiFiLoggingPrint(kWiFiLogNotice, "%s: adjusted waitForReAssociationTimer %@\n", __func__,
                         static_cast<const void*>(waitForReAssociationTimer.get()));
        return;
    }
    waitForReAssociationTimer = runloop::Timer::create(fromNow(intervals.reassociationWait), duration(kFarFuture),
                                                       [this](runloop::Timer&) { companionReAssociationWaitTimerFired(); });
    WiFiLoggingPrint(kWiFiLogNotice, "%s: created waitForReAssociationTimer %@\n", __func__,
                     static_cast<const void*>(waitForReAssociationTimer.get()));
    skeindMainThread->addTimer(waitForReAssociationTimer, runloop::kDefaultMode);
}

// Fires when no join came in time. currentNetwork is then null, so the dictionary sent has no
// SSID_STR, and the peer clears its companion network in processReceivedAutoJoinAssist.
void WiFiPeerRelaySyncEngine::companionReAssociationWaitTimerFired() { sendCurrentCompanionNetwork(); }

void WiFiPeerRelaySyncEngine::sendLocaleToTrinket(const String* code) {
    WiFiLoggingPrint(kWiFiLogNotice, "%s: isoCountryStr %@\n", __func__, code ? code->value() : std::string("(null)"));
    if (!code || !serialPeerRelayDispatchQ) return;
    // A code the peer sent is applied here, not sent back to it.
    if (applyingReceivedLocale) return;
    Ref<String> copy = String::make(code->value());
    Ref<WiFiPeerRelaySyncEngine> self = Ref<WiFiPeerRelaySyncEngine>::retain(this);
    // The code is kept as well as sent, because sendCurrentCompanionNetwork puts it into the
    // auto-join dictionaries that follow.
    serialPeerRelayDispatchQ->async([self, copy] {
        {
            std::lock_guard lock(self->mu);
            self->coutnryCodeStr = copy;
        }
        self->storeAndSend(kWiFiPeerRelaySyncCompanionLocale, *copy);
    });
}

// A dictionary without SSID_STR is a valid message and means that there is no network. mu is taken
// for the country code because that is written on the serial queue.
void WiFiPeerRelaySyncEngine::sendCurrentCompanionNetwork() {
    auto assist = Dictionary::make();
    if (currentNetwork)
        if (String* ssid = WiFiNetworkGetSSID(currentNetwork.get())) assist->set(kWiFiSyncKeySSID, Ref<String>::retain(ssid));
    {
        std::lock_guard lock(mu);
        if (coutnryCodeStr) assist->set(kWiFiSyncKeyCountryCode, coutnryCodeStr);
    }
    WiFiLoggingPrint(kWiFiLogNotice, "%s: autojoinAssistDict %@\n", __func__, assist->description());
    if (!serialPeerRelayDispatchQ) return;
    Ref<WiFiPeerRelaySyncEngine> self = Ref<WiFiPeerRelaySyncEngine>::retain(this);
    serialPeerRelayDispatchQ->async([self, assist] { self->storeAndSend(kWiFiPeerRelaySyncCompanionAssistedAutoJoin, *assist); });
}

// ---- known-network payload -------------------------------------------------------------

std::optional<std::string> WiFiPeerRelaySyncEngine::pairedDestination() const {
    std::lock_guard lock(mu);
    return pairedDeviceDestinationID;
}

// Timer target that builds the list on the manager thread and leaves archiving and sending to the
// serial queue. The process transaction opened here must be closed on each way out; on the normal
// path the queued block closes it after the send has been handed over.
void WiFiPeerRelaySyncEngine::syncKnownWiFiNetworks() {
    const auto destination = pairedDestination();
    WiFiLoggingPrint(kWiFiLogNotice, "%s: <%p>, role %ld, destinationID %@\n", __func__, static_cast<const void*>(this),
                     static_cast<long>(role), describe(destination));
    if (role == 0 || !manager) return;
    if (!destination) {
        // No list is built without a destination. The flag makes updatePairedDeviceID treat the
        // arrival of one as a reason to send, and if no list is stored by then it asks for this
        // sync again.
        std::lock_guard lock(mu);
        isWaitingForPeerRelayMessageDelivery = true;
        return;
    }
    WiFiProcessTransactionBegin();
    const auto attributes = credentialAttributes();
    Array* known = WiFiManagerGetKnownNetworksCache(manager);
    WiFiLoggingPrint(kWiFiLogNotice, "%s: plist network count %lu\n", __func__,
                     static_cast<unsigned long>(known ? known->size() : 0));
    auto records = Array::make();
    bool dateAdded = false;
    if (known) {
        for (const auto& v : *known) {
            WiFiNetwork* network = WiFiNetworkFromValue(v.get());
            auto record = Ref<Dictionary>::adopt(WiFiNetworkSyncHelperCreateSyncableNetworkRecord(network, manager));
            if (!record || !WiFiNetworkSyncHelperIsNetworkSyncable(record.get())) continue;
            if (WiFiNetworkSyncHelperGetNetworkSecurity(record.get()) == kWiFiSyncSecurityOpen) {
                records->append(record);
                continue;
            }
            String* ssid = WiFiNetworkGetSSID(network);
            auto password = Ref<String>::adopt(WiFiSecurityCopyPassword(ssid));
            // Without its password the watch could not join it: left out.
            if (!password) continue;
            record->set(kWiFiSyncKeyPassword, password);
            if (!WiFiNetworkGetPasswordModificationDate(network)) {
                if (auto date = modificationDateOf(attributes, ssid->value())) {
                    WiFiNetworkSetPasswordModificationDate(network, date.get());
                    dateAdded = true;
                }
            }
            records->append(record);
        }
    }
    if (dateAdded && known) {
        const int written = WiFiManagerSetKnownNetworksCache(manager, known);
        WiFiLoggingPrint(kWiFiLogNotice, "%s: modDates have been added to network, changes written to plist: %d\n",
                         __func__, written);
    }
    WiFiLoggingPrint(kWiFiLogNotice, "peerrelay sync %lu networks\n", static_cast<unsigned long>(records->size()));
    // Must come before the version is built: changes since the last look raise the generation and
    // join the changed names, and the list would otherwise go out under a version that does not
    // cover them.
    noteOwnListChanges(__func__);
    WiFiPeerRelaySyncListVersion version{listSession, listGeneration, appliedPeerSession, appliedPeerGeneration, {}};
    for (const auto& [ssid, generation] : unacknowledgedChanges) version.changed.insert(ssid);
    auto entry = WiFiPeerRelaySyncCreateListVersionEntry(version);
    Ref<Dictionary> beside;
    // The entry goes inside only if this very destination has sent a version before; a newly
    // paired device starts with the entry beside the list again.
    if (listVersionReader && listVersionReader == destination) records->append(entry);
    else beside = prim::dict({{kWiFiSyncKeyListVersion, entry}});
    if (!serialPeerRelayDispatchQ) {
        WiFiProcessTransactionEnd();
        return;
    }
    Ref<WiFiPeerRelaySyncEngine> self = Ref<WiFiPeerRelaySyncEngine>::retain(this);
    serialPeerRelayDispatchQ->async([self, records, beside] {
        self->storeAndSend(kWiFiPeerRelaySyncKnownNetworks, *records, beside.get());
        WiFiProcessTransactionEnd();
    });
}

// Compares the list with the last digest and books the differences as one change. If one network
// has a new password, one is gone and one is new, the generation goes from 4 to 5 and all three
// names are stored with 5. Skipped while a received list is applied, since those changes belong to
// the peer, and before the credential store is open, since passwords could not be read.
void WiFiPeerRelaySyncEngine::noteOwnListChanges(const char* fn) {
    if (applyingReceivedList || !isCredstoreUnlocked || !manager) return;
    auto now = listDigestOf(manager);
    // The list as the engine first sees it is where its changes start.
    if (!listDigest) {
        listDigest = std::move(now);
        return;
    }
    std::set<std::string> changed;
    for (const auto& [ssid, digest] : now)
        if (auto it = listDigest->find(ssid); it == listDigest->end() || it->second != digest) changed.insert(ssid);
    // The first loop finds new and altered networks, this one those that are gone. A removal has
    // to be named too, or the peer's list would bring the network back in a merge.
    for (const auto& [ssid, digest] : *listDigest)
        if (!now.contains(ssid)) changed.insert(ssid);
    listDigest = std::move(now);
    if (changed.empty()) return;
    ++listGeneration;
    // A name already waiting moves up to the new generation, so an acknowledgement of the older
    // one does not drop it.
    for (const auto& ssid : changed) unacknowledgedChanges[ssid] = listGeneration;
    saveListState();
    WiFiLoggingPrint(kWiFiLogNotice, "%s: own list change, generation %llu, %lu network(s)\n", fn,
                     static_cast<unsigned long long>(listGeneration), static_cast<unsigned long>(changed.size()));
}

// Finds password changes by date, without reading the passwords. A stored date that differs from
// the one seen before is a change; a date seen for the first time is only remembered and starts no
// sync. Open networks and those without a name are passed over.
void WiFiPeerRelaySyncEngine::checkForWiFiPasswordChange() {
    WiFiLoggingPrint(kWiFiLogNotice, "%s: <%p>\n", __func__, static_cast<const void*>(this));
    if (!manager) return;
    WiFiProcessTransactionBegin();
    Array* known = WiFiManagerGetKnownNetworksCache(manager);
    knownNetworks = known ? Ref<Array>::retain(known) : nullptr;
    const auto attributes = credentialAttributes();
    bool changed = false;
    if (knownNetworks) {
        for (const auto& v : *knownNetworks) {
            WiFiNetwork* network = WiFiNetworkFromValue(v.get());
            if (!network || WiFiNetworkGetSecurityFlags(network) == 0) continue;
            String* ssid = WiFiNetworkGetSSID(network);
            if (!ssid) continue;
            auto stored = modificationDateOf(attributes, ssid->value());
            prim::Date* seen = WiFiNetworkGetPasswordModificationDate(network);
            if (stored && seen && !stored->isEqual(*seen)) {
                WiFiNetworkSetPasswordModificationDate(network, stored.get());
                changed = true;
            } else if (stored && !seen) {
                WiFiNetworkSetPasswordModificationDate(network, stored.get());
            }
        }
    }
    if (changed) {
        const int accepted = WiFiManagerSetKnownNetworksCache(manager, knownNetworks.get());
        WiFiLoggingPrint(kWiFiLogNotice, "%s: mod date changes saved to the plist: %d\n", __func__, accepted);
        if (accepted) knownNetworksListChanged();
    }
    WiFiProcessTransactionEnd();
}

// ---- sending ------------------------------------------------------------------------------

std::optional<std::vector<uint8_t>>* WiFiPeerRelaySyncEngine::pendingData(int64_t type) {
    // One slot per payload type: a newer payload replaces one not yet delivered, so resends carry
    // the latest state. The pointer leads into the engine, so hold mu while using it.
    switch (type) {
        case kWiFiPeerRelaySyncKnownNetworks: return &lastSyncedKnownNetworksData;
        case kWiFiPeerRelaySyncCompanionAssistedAutoJoin: return &lastSyncedCompanionAssistedAutoJoinData;
        case kWiFiPeerRelaySyncCompanionLocale: return &lastSyncedCompanionLocaleData;
        default: return nullptr;
    }
}

std::optional<std::string>* WiFiPeerRelaySyncEngine::pendingGUID(int64_t type) {
    // Identifier of the last send per type. A resend overwrites it, so a late report for the
    // earlier send matches nothing and cannot clear the newer payload.
    switch (type) {
        case kWiFiPeerRelaySyncKnownNetworks: return &lastSyncedKnownNetworksDataGUID;
        case kWiFiPeerRelaySyncCompanionAssistedAutoJoin: return &lastSyncedCompanionAssistedAutoJoinDataGUID;
        case kWiFiPeerRelaySyncCompanionLocale: return &lastSyncedCompanionLocaleGUID;
        default: return nullptr;
    }
}

// Runs on the serial queue. `type` must be one of the three kinds, because the slot pointer is
// used without a test. A payload that cannot be archived leaves the previous pending bytes in
// place and sends nothing.
void WiFiPeerRelaySyncEngine::storeAndSend(int64_t type, const prim::Value& payload, const Dictionary* topLevel) {
    auto bytes = topLevel ? GndKeyedArchiver::archivedDataWithTopLevelObjects(payload, *topLevel)
                          : GndKeyedArchiver::archivedData(payload);
    if (!bytes) {
        WiFiLoggingPrint(kWiFiLogError, "%s: data type %ld not encoded: %@\n", __func__, static_cast<long>(type),
                         bytes.error()->message());
        return;
    }
    {
        std::lock_guard lock(mu);
        *pendingData(type) = std::move(bytes.value());
    }
    sendToTrinketOfDataType(type);
}

// Sends the pending bytes of one type; first sends, watchdog resends, retries and a new
// destination all come through here. The bytes stay in their slot until a report of success.
// reSendPeerRelayMessage calls this with mu held, so mu has to be a recursive mutex.
void WiFiPeerRelaySyncEngine::sendToTrinketOfDataType(int64_t type) {
    auto options = prim::dict({{tessel::peerrelay::PeerRelaySendMessageOptionEncryptPayloadKey, true},
                               {tessel::peerrelay::PeerRelaySendMessageOptionWantsClientAcknowledgementKey, true},
                               {tessel::peerrelay::PeerRelaySendMessageOptionEnforceRemoteTimeoutsKey, false}});
    std::lock_guard lock(mu);
    WiFiLoggingPrint(kWiFiLogNotice, "%s: <%p> ID:%@, data type %ld\n", __func__, static_cast<const void*>(this),
                     describe(pairedDeviceDestinationID), static_cast<long>(type));
    auto* pending = pendingData(type);
    if (!pairedDeviceDestinationID) {
        // No watchdog is armed for it: the destination's arrival sends it.
        if (pending && *pending) unsentForLackOfDestination |= 1ull << type;
        return;
    }
    if (!pending || !*pending) {
        WiFiLoggingPrint(kWiFiLogNotice, "there is no data of type %ld to send...\n", static_cast<long>(type));
        return;
    }
    unsentForLackOfDestination &= ~(1ull << type);
    isWaitingForPeerRelayMessageDelivery = true;
    // The watchdog covers the case that no report comes at all. It is armed only while this type's
    // one resend is unused; each type has its own bit, so a type numbered 2 would have the bit 4.
    if (!(didReSendPeerRelayMessage & (1ull << type))) {
        Ref<WiFiPeerRelaySyncEngine> self = Ref<WiFiPeerRelaySyncEngine>::retain(this);
        serialPeerRelayDispatchQ->asyncAfter(duration(intervals.deliveryWatchdog),
                                             [self, type] { self->reSendPeerRelayMessage(type); });
    }
    std::string guid;
    Ref<prim::Error> error;
    const bool accepted = peerRelayService && peerRelayService->sendDataToDestinationsPriorityOptionsIdentifierError(
                                                  **pending, {*pairedDeviceDestinationID}, kPeerRelayPriority,
                                                  options.get(), &guid, &error);
    *pendingGUID(type) = guid.empty() ? std::nullopt : std::optional<std::string>(guid);
    // While this is set, updatePairedDeviceID holds back its full resend. A report clears it
    // whether it tells of success or failure.
    if (accepted) isWaitingForPeerRelaySendResponse = true;
    WiFiLoggingPrint(kWiFiLogNotice, "%s: dataType %ld, success %d, guid %@, error %@ \n", __func__,
                     static_cast<long>(type), accepted ? 1 : 0, guid.empty() ? std::string("(null)") : guid,
                     error ? error->description() : std::string("(null)"));
}

// Watchdog target: one more try if delivery is still outstanding. Nothing happens when the type
// has used its resend or the engine is no longer waiting for a delivery.
void WiFiPeerRelaySyncEngine::reSendPeerRelayMessage(int64_t type) {
    std::lock_guard lock(mu);
    // A watchdog still queued when the engine was released finds its
    // service gone: the engine does nothing more.
    if (!peerRelayService) return;
    WiFiLoggingPrint(kWiFiLogNotice,
                     "%s: didReSendPeerRelayMessage %ld isWaitingForPeerRelayMessageDelivery %d, data type %ld\n",
                     __func__, static_cast<long>(didReSendPeerRelayMessage),
                     isWaitingForPeerRelayMessageDelivery ? 1 : 0, static_cast<long>(type));
    if ((didReSendPeerRelayMessage & (1ull << type)) || !isWaitingForPeerRelayMessageDelivery) return;
    // A type with nothing pending keeps its one resend for a later payload.
    auto* pending = pendingData(type);
    if (!pending || !*pending) return;
    // Sent before the bit is set, so this send arms a second watchdog; that one finds the bit set
    // and returns, unless a delivery has cleared the map in between.
    sendToTrinketOfDataType(type);
    didReSendPeerRelayMessage |= 1ull << type;
}

// Handles the service's report: finds the type by the identifier of its last send, empties the
// slot on success, and queues a retry on failure. mu is held throughout, so the hop to the manager
// thread below must not wait.
void WiFiPeerRelaySyncEngine::serviceAccountIdentifierDidSendWithSuccessError(peerrelay::PeerRelayService&,
                                                                             const std::string&,
                                                                             const std::string& identifier, bool success,
                                                                             const prim::Error* error) {
    const char* fn = "service:account:identifier:didSendWithSuccess:error:";
    std::lock_guard lock(mu);
    isWaitingForPeerRelaySendResponse = false;
    int64_t type = -1;
    for (int64_t t : {kWiFiPeerRelaySyncKnownNetworks, kWiFiPeerRelaySyncCompanionAssistedAutoJoin,
                      kWiFiPeerRelaySyncCompanionLocale}) {
        if (*pendingGUID(t) == identifier) {
            type = t;
            break;
        }
    }
    const std::string errorText = error ? error->description() : std::string("(null)");
    if (type < 0) {
        WiFiLoggingPrintWithSystemLog(
            kWiFiLogError, "%s: <%p>:Unrecogonized ID... success %d, error %@, id %@, KNs guid %@, AJA guid %@\n", fn,
            static_cast<const void*>(this), success ? 1 : 0, errorText, identifier,
            describe(lastSyncedKnownNetworksDataGUID), describe(lastSyncedCompanionAssistedAutoJoinDataGUID));
        return;
    }
    WiFiLoggingPrint(kWiFiLogNotice, "%s: <%p>:  %d, error %@, peerRelaySendFailureCount %lu, data type %ld\n", fn,
                     static_cast<const void*>(this), success ? 1 : 0, errorText,
                     static_cast<unsigned long>(peerRelaySendFailureCount), static_cast<long>(type));
    if (success) {
        pendingData(type)->reset();
        // Waiting ends only when all three slots are empty; one payload still pending keeps the
        // watchdog resends active.
        if (!lastSyncedKnownNetworksData && !lastSyncedCompanionAssistedAutoJoinData && !lastSyncedCompanionLocaleData)
            isWaitingForPeerRelayMessageDelivery = false;
        // One success starts the shared failure count afresh and gives each type its resend back,
        // not just the type that was delivered.
        peerRelaySendFailureCount = 0;
        didReSendPeerRelayMessage = 0;
        if (type == kWiFiPeerRelaySyncKnownNetworks) {
            // The current network is the manager thread's; it decides there.
            Ref<WiFiPeerRelaySyncEngine> self = Ref<WiFiPeerRelaySyncEngine>::retain(this);
            // The assist is sent again after the list because the peer looks the companion network
            // up among its known networks and clears the hint if the name is missing; an assist
            // that arrived before the list may have found nothing.
            performOnManagerThread([self] {
                if (!self->currentNetwork) return;
                WiFiLoggingPrint(kWiFiLogNotice, "%s: known networks delivered, now resend companion assist\n",
                                 "service:account:identifier:didSendWithSuccess:error:");
                self->sendCurrentCompanionNetwork();
            }, false);
        }
    } else if (peerRelaySendFailureCount < kMaxSendFailures) {
        ++peerRelaySendFailureCount;
        // At a count of five, or with the error code that no retry mends, the payload stays in its
        // slot. A new destination can still send it, and a newer payload replaces it.
        if (peerRelaySendFailureCount >= kMaxSendFailures || (error && error->code() == kNoRetryErrorCode)) return;
        WiFiLoggingPrint(kWiFiLogNotice, "%s: will retry peerrelay send in 60secs...\n", fn);
        Ref<WiFiPeerRelaySyncEngine> self = Ref<WiFiPeerRelaySyncEngine>::retain(this);
        serialPeerRelayDispatchQ->asyncAfter(duration(intervals.retry), [self, type] { self->sendToTrinketOfDataType(type); });
    }
    WiFiLoggingPrint(kWiFiLogNotice, "%s: failure count %ld, did resend map %ld, is waiting for delivery %d\n", fn,
                     static_cast<long>(peerRelaySendFailureCount), static_cast<long>(didReSendPeerRelayMessage),
                     isWaitingForPeerRelayMessageDelivery ? 1 : 0);
}

// ---- destination and connection state ------------------------------------------------------

std::optional<std::string> WiFiPeerRelaySyncEngine::copyPairedDestinationID() {
    // The first device flagged as default paired gives the destination. Without a service or such
    // a device the result is empty, and the callers leave the old destination as it was.
    std::optional<std::string> id;
    std::vector<peerrelay::PeerRelayDevice> devices;
    if (peerRelayService) devices = peerRelayService->devices();
    for (const auto& d : devices) {
        if (d.isDefaultPairedDevice) {
            id = peerrelay::PeerRelayCopyIDForDevice(d);
            break;
        }
    }
    WiFiLoggingPrint(kWiFiLogNotice, "%s: <%p>:: devices# %lu, destinationID %@\n", __func__,
                     static_cast<const void*>(this), static_cast<unsigned long>(devices.size()), describe(id));
    return id;
}

// Stores the destination and sends what had to wait for it. With delivery outstanding and no
// report due, all types go out again; otherwise only those marked in unsentForLackOfDestination
// do. The state is copied under mu and acted on after the lock is released.
void WiFiPeerRelaySyncEngine::updatePairedDeviceID(std::string identifier) {
    bool resend = false, haveKnownNetworks = false;
    uint64_t unsent = 0;
    {
        std::lock_guard lock(mu);
        WiFiLoggingPrint(kWiFiLogNotice,
                         "%s: <%p> isWaitingForPeerRelayMessageDelivery %d, isWaitingForPeerRelaySendResponse %d, "
                         "pairedDeviceDestinationID, prev %@, new %@\n",
                         __func__, static_cast<const void*>(this), isWaitingForPeerRelayMessageDelivery ? 1 : 0,
                         isWaitingForPeerRelaySendResponse ? 1 : 0, describe(pairedDeviceDestinationID), identifier);
        pairedDeviceDestinationID = std::move(identifier);
        resend = isWaitingForPeerRelayMessageDelivery && !isWaitingForPeerRelaySendResponse;
        haveKnownNetworks = lastSyncedKnownNetworksData.has_value();
        unsent = unsentForLackOfDestination;
    }
    // A version that came while the destination was unknown is credited to it now, so that lists
    // for it carry the entry inside.
    if (versionSeenWithoutDestination) {
        versionSeenWithoutDestination = false;
        noteListVersionReader(__func__, pairedDestination());
    }
    if (!resend) {
        // A payload stored while no destination was known has no watchdog
        // and no report to wait for: it goes now, whatever else is awaited.
        for (int64_t t : {kWiFiPeerRelaySyncKnownNetworks, kWiFiPeerRelaySyncCompanionAssistedAutoJoin,
                          kWiFiPeerRelaySyncCompanionLocale})
            if (unsent & (1ull << t)) sendToTrinketOfDataType(t);
        return;
    }
    if (haveKnownNetworks) {
        sendToTrinketOfDataType(kWiFiPeerRelaySyncKnownNetworks);
    } else {
        // No list is stored, so one is built by way of the coalescing timer. The two sends below
        // only log if their slot is empty.
        WiFiLoggingPrint(kWiFiLogNotice, "%s: there is no previous data blob for known networks\n", __func__);
        knownNetworksListChanged();
    }
    sendToTrinketOfDataType(kWiFiPeerRelaySyncCompanionAssistedAutoJoin);
    sendToTrinketOfDataType(kWiFiPeerRelaySyncCompanionLocale);
}

void WiFiPeerRelaySyncEngine::pairedDeviceConnectionChanged(const std::vector<peerrelay::PeerRelayDevice>& devices) {
    // role is the manager thread's; it only goes to 0 when the manager lets go.
    if (devices.empty()) return;
    WiFiLoggingPrint(kWiFiLogNotice, "%s: <%p>\n", __func__, static_cast<const void*>(this));
    // Asks the service again instead of using the devices passed in, which serve here only to tell
    // that there are some.
    auto id = copyPairedDestinationID();
    if (!id) return;
    Ref<WiFiPeerRelaySyncEngine> self = Ref<WiFiPeerRelaySyncEngine>::retain(this);
    performOnManagerThread([self, id] {
        if (self->role != 0) self->updatePairedDeviceID(*id);
    }, true);
}

void WiFiPeerRelaySyncEngine::serviceDevicesChanged(peerrelay::PeerRelayService&,
                                                    const std::vector<peerrelay::PeerRelayDevice>& devices) {
    WiFiLoggingPrint(kWiFiLogNotice, "%s: #devices %lu\n", "service:devicesChanged:",
                     static_cast<unsigned long>(devices.size()));
    pairedDeviceConnectionChanged(devices);
}

void WiFiPeerRelaySyncEngine::serviceNearbyDevicesChanged(peerrelay::PeerRelayService&,
                                                          const std::vector<peerrelay::PeerRelayDevice>& devices) {
    const char* fn = "service:nearbyDevicesChanged:";
    WiFiLoggingPrint(kWiFiLogNotice, "%s: #devices %lu\n", fn, static_cast<unsigned long>(devices.size()));
    const int32_t state = devices.empty() ? kWiFiPeerRelayStateNotConnected : kWiFiPeerRelayStateConnected;
    if (state != connectionState) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: connection state changed (is %@)\n", fn, stateLabel(state));
        connectionState = state;
        Ref<WiFiPeerRelaySyncEngine> self = Ref<WiFiPeerRelaySyncEngine>::retain(this);
        // The callback runs later on the manager thread and gets the state of that moment, so
        // after two quick changes it may see the latest state twice.
        performOnManagerThread([self] { self->notifyStateChanged(); }, false);
    } else {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: no change to connection state (is %@)\n", fn, stateLabel(connectionState));
    }
    pairedDeviceConnectionChanged(devices);
}

void WiFiPeerRelaySyncEngine::notifyStateChanged() {
    if (stateChangeCallback) stateChangeCallback(connectionState, stateChangeContext);
}

// ---- receiving ---------------------------------------------------------------------------

void WiFiPeerRelaySyncEngine::serviceAccountIncomingDataFromIDContext(peerrelay::PeerRelayService&, const std::string&,
                                                                     std::span<const uint8_t> data,
                                                                     const std::string& fromID, const Dictionary*) {
    receivePayload(data, fromID);
}

// Waits for the manager thread after decoding, so payloads from the serial queue are handled one
// at a time in the order they came. The blocks hold references to the decoded root and do not
// touch `bytes`.
void WiFiPeerRelaySyncEngine::receivePayload(std::span<const uint8_t> bytes, const std::string& fromID) {
    WiFiLoggingPrint(kWiFiLogNotice, "%s: <%p> rxd peerrelay data from ID %@\n",
                     "service:account:incomingData:fromID:context:", static_cast<const void*>(this), fromID);
    Ref<WiFiPeerRelaySyncEngine> self = Ref<WiFiPeerRelaySyncEngine>::retain(this);
    auto payload = WiFiPeerRelaySyncDecodePayload(bytes);
    switch (payload.type) {
        case kWiFiPeerRelaySyncKnownNetworks: {
            auto networks = prim::cast<Array>(payload.root);
            performOnManagerThread([self, networks] { self->processReceivedKnownNetworks(networks.get()); }, true);
            break;
        }
        case kWiFiPeerRelaySyncCompanionAssistedAutoJoin: {
            auto assist = prim::cast<Dictionary>(payload.root);
            performOnManagerThread([self, assist] { self->processReceivedAutoJoinAssist(assist.get()); }, true);
            break;
        }
        case kWiFiPeerRelaySyncCompanionLocale: {
            auto code = prim::cast<String>(payload.root);
            performOnManagerThread([self, code] { self->processReceivedLocaleString(code.get()); }, true);
            break;
        }
        default: break; // neither of the three: dropped
    }
}

bool WiFiPeerRelaySyncEngine::doesNetworkContainBssidForGuessing2GhzNetwork(const WiFiNetwork* network) {
    if (!network) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null network\n", __func__);
        return false;
    }
    if (!WiFiNetworkGetProperty(network, kWiFiSyncKeyGuessedBSSID[0])) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null guessedBssid1\n", __func__);
        return false;
    }
    return true;
}

// 0 means another network, otherwise 1 plus a sum of differences: 2 for the password, 4 for the
// hidden flag, 8 for the guess. So 1 is a full match, and a changed password on a network that
// became hidden gives 1 + 2 + 4 = 7. A different security class gives 0, so such a network is
// handled as a removal and an addition, not as an update.
int64_t WiFiPeerRelaySyncEngine::isRxdNetworkEqualToPlistNetwork(const Dictionary* received, WiFiNetwork* known) {
    String* knownSSID = WiFiNetworkGetSSID(known);
    auto rxdSSID = received->getString(kWiFiSyncKeySSID);
    if (!knownSSID || !rxdSSID || *rxdSSID != knownSSID->value()) return 0;
    auto record = Ref<Dictionary>::adopt(WiFiNetworkSyncHelperCreateSyncableNetworkRecord(known, manager));
    if (!record) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null syncFormattedNetworkRecord\n", "isRxdNetwork:equalToPlistNetwork:");
        return 0;
    }
    const int security = WiFiNetworkSyncHelperGetNetworkSecurity(record.get());
    if (security != WiFiNetworkSyncHelperGetNetworkSecurity(received)) return 0;
    int64_t result = 0;
    if (security != kWiFiSyncSecurityOpen) {
        auto stored = Ref<String>::adopt(WiFiNetworkCopyPassword(known));
        auto sent = received->getString(kWiFiSyncKeyPassword);
        if (!stored || !sent || stored->value() != *sent) result += 2;
    }
    if (received->getBool(kWiFiSyncKeyUserDirected).value_or(false) != WiFiNetworkIsDirected(known)) result += 4;
    // Just one guess is compared, the fourth if the sender has it and otherwise the first; a
    // record without these two is not compared on guesses.
    const char* guessKey = received->contains(kWiFiSyncKeyGuessedBSSID[3])   ? kWiFiSyncKeyGuessedBSSID[3]
                           : received->contains(kWiFiSyncKeyGuessedBSSID[0]) ? kWiFiSyncKeyGuessedBSSID[0]
                                                                             : nullptr;
    if (guessKey && !sameStringIgnoringCase(received->get(guessKey).get(), WiFiNetworkGetProperty(known, guessKey)))
        result += 8;
    return result + 1;
}

// Entry point for a received list, in a fixed order: check the entries, note own changes, weigh
// the version, apply, take a new digest. The list is checked to its end before any network is
// changed.
void WiFiPeerRelaySyncEngine::processReceivedKnownNetworks(const Array* networks) {
    const char* fn = "processReceivedKnownNetworks:";
    if (!networks || !manager) return;
    // One bad record and the whole list is left alone: taking the rest
    // would remove the network the bad record stands for.
    auto records = Array::make();
    std::optional<WiFiPeerRelaySyncListVersion> version;
    for (const auto& v : *networks) {
        std::string why;
        // A version entry may stand anywhere in the list, but only once. It is kept out of
        // `records`, which may hold nothing but well-formed network records, as the apply step
        // casts them without a check.
        if (WiFiPeerRelaySyncIsListVersionEntry(v.get())) {
            if (version) why = "two version entries";
            else if (!(version = WiFiPeerRelaySyncParseListVersion(v.get()))) why = "malformed version entry";
        } else if (WiFiNetworkSyncHelperIsWellFormedRecord(v.get(), &why)) {
            records->append(v);
            continue;
        }
        if (!why.empty()) {
            WiFiLoggingPrint(kWiFiLogError, "%s: rxd list refused (%@), nothing changed\n", fn, why);
            return;
        }
    }
    // A peer that sends a version reads one inside the list.
    if (version) noteListVersionReader(fn, pairedDestination());
    // Own changes not yet noted count before the received list is weighed.
    noteOwnListChanges(fn);
    // An empty merge means that the list is taken whole; that is also what a list without a
    // version gets.
    ListMerge merge;
    if (version && !admitReceivedList(*version, merge)) return;
    // Lowers the flag when the scope ends, even by an exception; a flag left up would stop own
    // changes from being counted.
    struct Applying {
        bool& flag;
        explicit Applying(bool& f) : flag(f) { flag = true; }
        ~Applying() { flag = false; }
    } applying(applyingReceivedList);
    // The generation just taken goes out in the version of our next list as peerGeneration, and
    // that is how the sender learns that its changes have arrived.
    applyReceivedKnownNetworks(records.get(), merge);
    // What was taken is no own change.
    if (isCredstoreUnlocked) listDigest = listDigestOf(manager);
}

// Decides between refusing, taking whole and merging, and fills `merge` for the last. False means
// that nothing may be applied. On true the sender's version has been recorded and saved before the
// list is applied.
bool WiFiPeerRelaySyncEngine::admitReceivedList(const WiFiPeerRelaySyncListVersion& version, ListMerge& merge) {
    const char* fn = "processReceivedKnownNetworks:";
    // An unset peerSession is never equal to our name, so a sender that has taken nothing from us
    // counts as not knowing us.
    const bool knowsUs = version.peerSession == listSession;
    // If our generation is 7 and the sender took 5, names noted at 5 or lower are dropped below,
    // those at 6 and 7 stay, and holdsOurs is false.
    const uint64_t taken = knowsUs ? version.peerGeneration : 0;
    // What the sender has taken of ours needs no keeping any more.
    if (knowsUs)
        std::erase_if(unacknowledgedChanges, [&](const auto& change) { return change.second <= taken; });
    const bool sameSender = appliedPeerSession == version.session;
    // Generations can be compared only within one session, so a list from another session counts
    // as newer whatever its number.
    const bool newer = !sameSender || version.generation > appliedPeerGeneration;
    const bool same = sameSender && version.generation == appliedPeerGeneration;
    const bool holdsOurs = taken >= listGeneration;
    // Both sides compare the same two names and come to opposite answers, so a tie has one winner
    // without a further message.
    const bool senderWins = version.session < listSession;
    WiFiLoggingPrint(kWiFiLogNotice,
                     "%s: rxd list generation %llu (taken %llu), holds our generation %llu of %llu, %lu changed\n", fn,
                     static_cast<unsigned long long>(version.generation),
                     static_cast<unsigned long long>(sameSender ? appliedPeerGeneration : 0),
                     static_cast<unsigned long long>(taken), static_cast<unsigned long long>(listGeneration),
                     static_cast<unsigned long>(version.changed.size()));
    // A network changed on both sides follows the smaller session name; one that only we changed
    // stays ours.
    auto keepOurChanges = [&] {
        for (const auto& [ssid, generation] : unacknowledgedChanges)
            if (!(senderWins && version.changed.contains(ssid))) merge.keep.insert(ssid);
    };
    if (!knowsUs && (newer || same)) {
        // It never saw our list: it removes only what it says it changed.
        merge.removeOnly = version.changed;
        // For a differing network that both lists hold, ours stays unless the sender's name is
        // smaller or the sender lists it as changed.
        merge.keepCommon = !senderWins;
        keepOurChanges();
        WiFiLoggingPrint(kWiFiLogNotice, "%s: first list of this peer for us, merged\n", fn);
    } else if (holdsOurs && newer) {
        // Taken whole.
    } else if (holdsOurs && same) {
        // With equal versions the side with the larger name takes the list and the other refuses
        // it, which ends the exchange.
        if (!senderWins) {
            WiFiLoggingPrint(kWiFiLogNotice, "%s: rxd list is the version already taken, ours stands\n", fn);
            return false;
        }
    } else if (newer) {
        keepOurChanges();
        WiFiLoggingPrint(kWiFiLogNotice, "%s: both sides changed, merged keeping %lu of ours\n", fn,
                         static_cast<unsigned long>(merge.keep.size()));
    } else {
        WiFiLoggingPrintWithSystemLog(kWiFiLogError,
                                      "%s: older rxd list refused (generation %llu, taken %llu, holds our generation "
                                      "%llu of %llu), nothing changed\n",
                                      fn, static_cast<unsigned long long>(version.generation),
                                      static_cast<unsigned long long>(sameSender ? appliedPeerGeneration : 0),
                                      static_cast<unsigned long long>(taken),
                                      static_cast<unsigned long long>(listGeneration));
        return false;
    }
    appliedPeerSession = version.session;
    appliedPeerGeneration = version.generation;
    saveListState();
    return true;
}

namespace {
constexpr const char* kListStateKey = "ListState";
} // namespace

// Remembers which destination reads a version inside the list. If the destination is not known
// yet, the flag keeps the fact until updatePairedDeviceID calls this again.
void WiFiPeerRelaySyncEngine::noteListVersionReader(const char* fn, const std::optional<std::string>& destination) {
    if (!destination) {
        versionSeenWithoutDestination = true;
        return;
    }
    if (listVersionReader == destination) return;
    listVersionReader = destination;
    saveListState();
    WiFiLoggingPrint(kWiFiLogNotice, "%s: peer lists carry a version entry, so do ours\n", fn);
}

// A restart goes on with the stored session and generation, so the peer's acknowledgements still
// match. A new session is made only if the stored one is missing, empty or without a usable
// generation, and it starts at generation 0.
void WiFiPeerRelaySyncEngine::loadListState() {
    listSession.clear();
    auto domain = tessel::prefs::Domain::open(kWiFiPeerRelaySyncStateDomain);
    auto state = domain ? domain.value()->getDictionary(kListStateKey) : nullptr;
    auto session = state ? state->getString("Session") : std::nullopt;
    auto generation = state ? state->getInt("Generation") : std::nullopt;
    if (session && !session->empty() && generation && *generation >= 0) {
        listSession = *session;
        listGeneration = static_cast<uint64_t>(*generation);
        if (auto peer = state->getString("PeerSession")) appliedPeerSession = *peer;
        if (auto reader = state->getString("VersionReader")) listVersionReader = *reader;
        appliedPeerGeneration = static_cast<uint64_t>(std::max<int64_t>(0, state->getInt("PeerGeneration").value_or(0)));
        if (auto changes = state->getDict("Unacknowledged"))
            for (const auto& [key, value] : *changes) {
                auto ssid = prim::cast<String>(key);
                auto* n = dynamic_cast<const prim::Number*>(value.get());
                const int64_t g = n ? n->int64Value() : -1;
                // A change cannot be newer than the list's own generation, so entries that are
                // higher, negative or mistyped are passed over.
                if (ssid && g >= 0 && static_cast<uint64_t>(g) <= listGeneration)
                    unacknowledgedChanges[ssid->value()] = static_cast<uint64_t>(g);
            }
        WiFiLoggingPrint(kWiFiLogNotice, "%s: list generation %llu, %lu change(s) not taken by the peer\n",
                         __func__, static_cast<unsigned long long>(listGeneration),
                         static_cast<unsigned long>(unacknowledgedChanges.size()));
        return;
    }
    // Nothing kept (or not readable): a session of our own from now on.
    listSession = makeListSession();
    listGeneration = 0;
    saveListState();
}

// Writes the whole state under one key, so that its parts belong to the same moment. Optional
// values are left out while unset, and loadListState leaves them unset in turn. A failure is only
// logged; the engine goes on with its values in memory.
void WiFiPeerRelaySyncEngine::saveListState() const {
    auto domain = tessel::prefs::Domain::open(kWiFiPeerRelaySyncStateDomain);
    if (!domain) {
        WiFiLoggingPrint(kWiFiLogError, "%s: the sync state cannot be kept\n", __func__);
        return;
    }
    auto changes = Dictionary::make();
    for (const auto& [ssid, generation] : unacknowledgedChanges)
        changes->set(ssid, prim::num(static_cast<int64_t>(generation)));
    auto state = prim::dict({{"Session", listSession},
                             {"Generation", static_cast<int64_t>(listGeneration)},
                             {"PeerGeneration", static_cast<int64_t>(appliedPeerGeneration)},
                             {"Unacknowledged", changes}});
    if (appliedPeerSession) state->set("PeerSession", *appliedPeerSession);
    if (listVersionReader) state->set("VersionReader", *listVersionReader);
    if (!domain.value()->setValue(kListStateKey, state) || !domain.value()->synchronize())
        WiFiLoggingPrint(kWiFiLogError, "%s: the sync state cannot be kept\n", __func__);
}

// Brings the known networks in line with the list in three steps: remove, drop guesses without
// their 5 GHz network, add or update. Removal comes first so that a network whose security class
// changed can go before it is added anew. Each step takes a fresh snapshot, since the one before
// may have changed the cache.
void WiFiPeerRelaySyncEngine::applyReceivedKnownNetworks(const Array* networks, const ListMerge& merge) {
    const char* fn = "processReceivedKnownNetworks:";
    auto local = snapshot(manager);
    WiFiLoggingPrint(kWiFiLogNotice, "%s: <%p>: %lu plist networks, %lu rxd networks\n", fn,
                     static_cast<const void*>(this), static_cast<unsigned long>(local->size()),
                     static_cast<unsigned long>(networks->size()));
    auto removeNetwork = [this](WiFiNetwork* network) {
        WiFiNetworkRemovePassword(network);
        WiFiNetworkSyncHelperRemoveNetworkFromPlist(network, manager);
    };
    // A merge leaves some of ours as they are.
    auto mayRemove = [&](WiFiNetwork* network) {
        // `keep` goes before the rest. removeOnly is set when the sender never saw our list: then
        // only the names in it may go. If it is unset, a network that is not kept may be removed.
        const std::string ssid = ssidOf(network);
        if (merge.keep.contains(ssid)) return false;
        return !merge.removeOnly || merge.removeOnly->contains(ssid);
    };

    // 1. Local networks the sender no longer has.
    for (const auto& v : *local) {
        WiFiNetwork* network = WiFiNetworkFromValue(v.get());
        if (!network) continue;
        // Guessed networks are judged in the next step by their 5 GHz network instead of by the
        // list.
        if (eventTypeOf(network) == kGuessedNetworkEventType) {
            WiFiLoggingPrint(kWiFiLogNotice, "Guessed network, so ignore removal check for plist network <%@>\n",
                             ssidOf(network));
            continue;
        }
        WiFiLoggingPrint(kWiFiLogNotice, "check plist network <%@> for REMOVAL \n", ssidOf(network));
        bool present = false;
        // A result of 1 or more means that the sender has the network, even if its password or
        // flags differ; the third step deals with the differences.
        for (const auto& r : *networks)
            if (isRxdNetworkEqualToPlistNetwork(static_cast<const Dictionary*>(r.get()), network) >= 1) {
                present = true;
                break;
            }
        if (present) {
            WiFiLoggingPrint(kWiFiLogNotice, "plist network <%@> exits in rxd list\n", ssidOf(network));
            continue;
        }
        if (!mayRemove(network)) {
            WiFiLoggingPrint(kWiFiLogNotice, "plist network <%@> kept: the rxd list does not cover it\n",
                             ssidOf(network));
            continue;
        }
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "%s: REMOVE <%@> from plist !!!\n", fn, ssidOf(network));
        removeNetwork(network);
    }

    // 2. Guessed 2.4 GHz networks whose 5 GHz network is gone.
    local = snapshot(manager);
    for (const auto& v : *local) {
        WiFiNetwork* network = WiFiNetworkFromValue(v.get());
        if (!network || eventTypeOf(network) != kGuessedNetworkEventType ||
            !WiFiNetworkGetProperty(network, kWiFiSyncKeyBSSID))
            continue;
        bool guessed = false;
        for (const auto& o : *local) {
            WiFiNetwork* other = WiFiNetworkFromValue(o.get());
            if (other && other != network &&
                WiFiNetworkSyncHelperGetGuessedBssidIndexMatching2GhzNetworkWith5GhzNetwork(network, other) != -1) {
                guessed = true;
                break;
            }
        }
        if (guessed || !mayRemove(network)) continue;
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "%s: REMOVE guessed <%@> from plist !!!\n", fn, ssidOf(network));
        removeNetwork(network);
    }

    // 3. Networks to add or update.
    local = snapshot(manager);
    for (const auto& r : *networks) {
        // A deep copy, because the password is taken out of the record below and the received list
        // is to stay as it came.
        auto record = prim::deepCopy(Ref<Dictionary>::retain(static_cast<Dictionary*>(r.get())));
        auto ssid = record->getString(kWiFiSyncKeySSID);
        if (!ssid) continue;
        if (merge.keep.contains(*ssid)) {
            WiFiLoggingPrint(kWiFiLogNotice, "rxd <%@> skipped: our change, not seen by the peer\n", *ssid);
            continue;
        }
        WiFiLoggingPrint(kWiFiLogNotice, "check rxd <%@> for ADD\n", *ssid);
        WiFiNetwork* match = nullptr;
        int64_t result = 0;
        for (const auto& v : *local) {
            WiFiNetwork* network = WiFiNetworkFromValue(v.get());
            if (!network) continue;
            result = isRxdNetworkEqualToPlistNetwork(record.get(), network);
            if (result >= 1) {
                match = network;
                break;
            }
        }
        if (match) {
            WiFiLoggingPrint(kWiFiLogNotice, "rxd network <%@> exits in plist\n", *ssid);
            if (result == 1) continue;
            // Here a differing network that both sides hold keeps our version, unless the sender
            // names it as changed by itself.
            if (merge.keepCommon && !(merge.removeOnly && merge.removeOnly->contains(*ssid))) continue;
            WiFiLoggingPrint(kWiFiLogNotice, "%s: hidden/security/bssid changed(%d), so just update the network <%@>\n",
                             fn, static_cast<int>(result), *ssid);
            auto updated = Ref<WiFiNetwork>::adopt(WiFiNetworkCreate(nullptr, record.get()));
            if (updated) WiFiManagerUpdateNetwork(manager, updated.get(), true);
            continue;
        }
        Ref<WiFiNetwork> added;
        // The password leaves the record before the network is made from it and is stored through
        // WiFiNetworkSetPassword instead. A secured network without a password, or whose password
        // cannot be stored, is not added.
        if (WiFiNetworkSyncHelperGetNetworkSecurity(record.get()) != kWiFiSyncSecurityOpen) {
            auto password = record->get<String>(kWiFiSyncKeyPassword);
            record->remove(kWiFiSyncKeyPassword);
            if (!password) continue;
            added = Ref<WiFiNetwork>::adopt(WiFiNetworkCreate(nullptr, record.get()));
            if (!added || !WiFiNetworkSetPassword(added.get(), password.get())) continue;
        } else {
            added = Ref<WiFiNetwork>::adopt(WiFiNetworkCreate(nullptr, record.get()));
            if (!added) continue;
        }
        WiFiNetworkSyncHelperAddNetworkToPlist(added.get(), manager);
        WiFiLoggingPrint(kWiFiLogNotice, "%s: ADDED <%@> to plist !!!\n", fn, *ssid);
    }
}

// Sets the network the companion is on as the manager's auto-join hint. Types are checked first,
// so a mistyped dictionary leaves the old hint in place, while null, a missing name or a network
// not known here clears it.
void WiFiPeerRelaySyncEngine::processReceivedAutoJoinAssist(const Dictionary* assist) {
    const char* fn = "processReceivedAutoJoinAssist:";
    if (!manager) return;
    if (assist) {
        auto s = assist->get(kWiFiSyncKeySSID);
        auto c = assist->get(kWiFiSyncKeyCountryCode);
        if ((s && s->typeID() != String::staticTypeID()) || (c && c->typeID() != String::staticTypeID())) {
            WiFiLoggingPrint(kWiFiLogError, "%s: mistyped autojoin assist, nothing changed\n", fn);
            return;
        }
    }
    if (!assist) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null autojoin assist\n", fn);
        WiFiManagerSetCompanionAssistedAutoJoin(manager, nullptr);
        return;
    }
    auto companion = assist->get<String>(kWiFiSyncKeySSID);
    if (!companion) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null companionSsid\n", fn);
        WiFiManagerSetCompanionAssistedAutoJoin(manager, nullptr);
        return;
    }
    // Applied before the network is looked up, so the country code counts even if the network is
    // not known here.
    if (auto code = assist->get<String>(kWiFiSyncKeyCountryCode)) processReceivedLocaleString(code.get());
    auto local = snapshot(manager);
    // Only the names: whatever else a peer put in the dictionary stays out of the log.
    WiFiLoggingPrint(kWiFiLogNotice, "%s: <%p>: %lu plist networks, autojoin assist: %@ %@\n", fn,
                     static_cast<const void*>(this), static_cast<unsigned long>(local->size()), companion->value(),
                     assist->getString(kWiFiSyncKeyCountryCode).value_or("(null)"));
    WiFiNetwork* found = nullptr;
    for (const auto& v : *local) {
        WiFiNetwork* network = WiFiNetworkFromValue(v.get());
        String* ssid = network ? WiFiNetworkGetSSID(network) : nullptr;
        if (ssid && ssid->value() == companion->value()) {
            found = network;
            break;
        }
    }
    if (!found) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: could not find companion network %@\n", fn, companion->value());
        WiFiManagerSetCompanionAssistedAutoJoin(manager, nullptr);
        return;
    }
    WiFiLoggingPrint(kWiFiLogNotice, "rxd companion network <%@> exits in trinket plist\n", ssidOf(found));
    WiFiNetwork* target = found;
    // Guesses mark the companion's network as a 5 GHz one; a known 2.4 GHz network that matches a
    // guess is then preferred as the hint. If there is none, the companion's own network remains
    // the target.
    if (doesNetworkContainBssidForGuessing2GhzNetwork(found)) {
        for (const auto& v : *local) {
            WiFiNetwork* network = WiFiNetworkFromValue(v.get());
            if (network && network != found &&
                WiFiNetworkSyncHelperGetGuessedBssidIndexMatching2GhzNetworkWith5GhzNetwork(network, found) != -1) {
                WiFiLoggingPrint(kWiFiLogNotice,
                                 "rxd companion network <%@> has guessed counterpart 2.4ghz network <%@> in trinket plist\n",
                                 ssidOf(found), ssidOf(network));
                target = network;
                break;
            }
        }
    } else {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: companion network %@ is not a 5ghz network\n", fn, ssidOf(found));
    }
    WiFiManagerSetCompanionAssistedAutoJoin(manager, WiFiNetworkGetSSID(target));
}

void WiFiPeerRelaySyncEngine::processReceivedLocaleString(String* code) {
    if (!manager || !code) return;
    // The flag covers just the length of this call: if the manager reports the new locale back
    // during it, sendLocaleToTrinket sends nothing, and the code does not travel to and fro
    // between the devices.
    applyingReceivedLocale = true;
    WiFiManagerSetLocale(manager, code);
    applyingReceivedLocale = false;
}

// ---- the manager's interface -----------------------------------------------------------------

namespace {
bool refused(WiFiPeerRelaySyncEngine* engine, const char* fn) {
    if (engine) return false;
    WiFiLoggingPrint(kWiFiLogNotice, "%s: null wifiPeerRelaySyncEngine\n", fn);
    return true;
}
} // namespace

WiFiPeerRelaySyncEngine* WiFiPeerRelaySyncEngineCreate(WiFiManager* manager) {
    return WiFiPeerRelaySyncEngine::initializeWithWiFiManager(manager);
}

// Stops the engine at once and gives up the caller's reference later; the pointer must not be used
// after this call. The hop through the serial queue lets a running callback finish. The second
// hop, to a global queue, keeps the destructor from running in a block of the queue that the
// engine itself holds.
void WiFiPeerRelaySyncEngineRelease(WiFiPeerRelaySyncEngine* engine) {
    if (refused(engine, __func__)) return;
    engine->invalidate();
    // A PeerRelay callback may be running on the queue: the last reference
    // goes after it (later ones find the delegate removed).
    if (auto queue = engine->serialPeerRelayDispatchQ)
        queue->async([engine] { dispatch::Queue::global()->async([engine] { engine->release(); }); });
    else
        engine->release();
}

void WiFiPeerRelaySyncEngineNotifyCredstoreAccessibleNow(WiFiPeerRelaySyncEngine* engine) {
    if (!refused(engine, __func__)) engine->credstoreAccessibleNow();
}

void WiFiPeerRelaySyncEngineNotifyKnownNetworksChanged(WiFiPeerRelaySyncEngine* engine) {
    if (!refused(engine, __func__)) engine->knownNetworksListChanged();
}

void WiFiPeerRelaySyncEngineNotifyCurrentNetworkChange(WiFiPeerRelaySyncEngine* engine, WiFiNetwork* network) {
    if (refused(engine, __func__)) return;
    // The network is retained because the timer and the delivery report use it after this call has
    // returned; null records a loss.
    engine->currentNetwork = network ? Ref<WiFiNetwork>::retain(network) : nullptr;
    engine->currentNetworkChanged();
}

void WiFiPeerRelaySyncEngineNotifyLocaleChange(WiFiPeerRelaySyncEngine* engine, const String* code) {
    if (!refused(engine, __func__)) engine->sendLocaleToTrinket(code);
}

// Register from the manager thread, where notifyStateChanged reads both values without a lock. The
// callback is not told the present state; WiFiPeerRelaySyncEngineGetConnectionState gives that.
// `context` has to stay valid as long as the callback is registered.
void WiFiPeerRelaySyncEngineRegisterStateChangeCallback(WiFiPeerRelaySyncEngine* engine,
                                                        WiFiPeerRelaySyncStateChangeCallback callback, void* context) {
    if (refused(engine, __func__)) return;
    engine->stateChangeCallback = std::move(callback);
    engine->stateChangeContext = context;
}

// The state is loaded atomically, so it may be asked for while the serial queue updates it. A null
// engine gives 0.
int32_t WiFiPeerRelaySyncEngineGetConnectionState(WiFiPeerRelaySyncEngine* engine) {
    return engine ? engine->connectionState.load() : 0;
}
