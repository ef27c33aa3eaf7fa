#include "wifi/daemon/perfassoc/wifi_perf_per_assoc.h"

#include <time.h>

#include <cmath>
#include <mutex>

#include "platform/diagconsent/diagconsent.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/lockvault/lockvault.h"
#include "platform/notify/notify.h"
#include "wifi/daemon/context/wifi_location_manager.h"
#include "wifi/daemon/metrics/wifi_metrics_networks.h"
#include "wifi/daemon/perfassoc/wifi_connection_quality.h"
#include "wifi/daemon/wifi_device_association.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_manager_hooks.h"
#include "wifi/daemon/wifi_network.h"
#include "wifi/daemon/wifi_network_store_controller.h"
#include "wifi/daemon/wifi_process_transactions.h"

namespace prim = tessel::prim;
namespace dispatch = tessel::dispatch;
namespace malaisefeed = tessel::malaisefeed;
namespace foredeck = tessel::foredeck;
using prim::Ref;

namespace {

std::mutex gSharedLock;
Ref<WiFiPerfPerAssoc> gShared;
bool gCreationTried = false;

// The manager and its thread, from updateWiFiManagerRef.
std::mutex gManagerLock;
WiFiManager* gManager = nullptr;
tessel::runloop::RunLoop* gManagerLoop = nullptr;

std::mutex gConsentLock;
std::optional<bool> gConsent;

std::mutex gTimingLock;
WiFiPerfPerAssoc::Timing gTiming;
std::function<double()> gClock;

std::optional<std::string> bssidOf(const WiFiNetwork* network) {
    auto* v = network ? dynamic_cast<prim::String*>(WiFiNetworkGetProperty(network, "BSSID")) : nullptr;
    if (!v) return std::nullopt;
    return v->value();
}

bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

void associationChanged(bool associated, WiFiNetwork* network, uint32_t reason) {
    if (auto* tracker = WiFiPerfPerAssoc::sharedInstance())
        tracker->associatedStateDidChangeWithAssociatedNetworkRecordWithChangeReason(associated, network, reason);
}

} // namespace

void WiFiPerfPerAssocInstallHooks() { WiFiSetAssociationChangeObserver(&associationChanged); }

namespace {

// The device and the manager, parts below, tell the tracker of association
// changes through this observer from the program's start.
[[maybe_unused]] const bool kAssociationObserverInstalled = (WiFiPerfPerAssocInstallHooks(), true);

} // namespace

prim::TypeID WiFiPerfPerAssoc::staticTypeID() {
    static const prim::TypeID id = prim::registerType("WiFiPerfPerAssoc");
    return id;
}

// ---- Values of dictionaries --------------------------------------------------------------------

int64_t WiFiPerfIntValue(const prim::Dictionary* d, std::string_view key) {
    auto n = d ? d->get<prim::Number>(key) : nullptr;
    if (!n) return 0;
    if (n->kind() == prim::Number::Kind::Double) return static_cast<int64_t>(n->doubleValue());
    return n->int64Value();
}

uint64_t WiFiPerfUIntValue(const prim::Dictionary* d, std::string_view key) {
    auto n = d ? d->get<prim::Number>(key) : nullptr;
    if (!n) return 0;
    if (n->kind() == prim::Number::Kind::Double) return static_cast<uint64_t>(static_cast<int64_t>(n->doubleValue()));
    return n->kind() == prim::Number::Kind::UInt ? n->uint64Value() : static_cast<uint64_t>(n->int64Value());
}

double WiFiPerfDoubleValue(const prim::Dictionary* d, std::string_view key) {
    auto n = d ? d->get<prim::Number>(key) : nullptr;
    return n ? n->doubleValue() : 0;
}

const prim::Dictionary* WiFiPerfInstantEntry(const prim::Dictionary* scorecard) {
    auto instant = scorecard ? scorecard->getArray("instant") : nullptr;
    if (!instant || instant->empty()) return nullptr;
    return dynamic_cast<const prim::Dictionary*>(instant->at(0).get());
}

// ---- Consent and creation ----------------------------------------------------------------------

bool WiFiPerfPerAssoc::_isCollectionEnabled() {
    std::lock_guard<std::mutex> g(gConsentLock);
    if (!gConsent) {
        const bool enabled = tessel::diagconsent::DiagnosticLogSubmissionEnabled();
        WiFiLoggingPrint(kWiFiLogNotice, "%s: DiagnosticLogSubmissionEnabled: %d\n",
                         "_DiagnosticLogSubmissionEnabled_block_invoke", enabled ? 1 : 0);
        if (!enabled)
            WiFiLoggingPrint(kWiFiLogNotice, "%s WiFiConnectionQuality collection disabled as DNU switch is OFF\n",
                             "+[WiFiPerfPerAssoc _isCollectionEnabled]");
        gConsent = enabled;
    }
    return *gConsent;
}

WiFiPerfPerAssoc* WiFiPerfPerAssoc::sharedInstance() {
    if (!_isCollectionEnabled()) return nullptr;
    WiFiLocationManager* location = sharedWiFiLocationManager();
    if (!location || !location->isAuthorized()) return nullptr;
    std::lock_guard<std::mutex> g(gSharedLock);
    if (!gCreationTried) {
        gCreationTried = true;
        // Pending work: the launcher does not stop the process while the
        // tracker exists.
        WiFiProcessTransactionBegin();
        gShared = _initPrivate();
        if (!gShared) WiFiProcessTransactionEnd();
        if (gShared) {
            gShared->holdsTransaction = true;
            // An application already in the foreground starts active use.
            foredeck::DisplayLayout layout;
            if (foredeck::copyDisplayLayout(0, &layout)) gShared->_fbsDisplayLayoutHandler(&layout);
        }
    }
    if (!gShared) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s WiFiPerfPerAssoc not enabled, returning nil.\n",
                         "+[WiFiPerfPerAssoc sharedInstance]");
        return nullptr;
    }
    return gShared.get();
}

void WiFiPerfPerAssoc::updateWiFiManagerRef(WiFiManager* manager) {
    std::lock_guard<std::mutex> g(gManagerLock);
    gManager = manager;
    gManagerLoop = &tessel::runloop::RunLoop::current();
}

Ref<WiFiPerfPerAssoc> WiFiPerfPerAssoc::_initPrivate() {
    static const char* const fn = "-[WiFiPerfPerAssoc _initPrivate]";
    auto t = Ref<WiFiPerfPerAssoc>::adopt(new WiFiPerfPerAssoc);
    t->wifiPPASerialQ = dispatch::Queue::create(kWiFiPerfInteractionQueue);
    if (!t->wifiPPASerialQ) return nullptr;
    t->malaiseReplyQueue = dispatch::Queue::create(kWiFiPerfReplyQueue);
    if (!t->malaiseReplyQueue) return nullptr;
    t->utilityConcurrent = dispatch::Queue::create(kWiFiPerfUtilityQueue, dispatch::QueueKind::Concurrent);
    if (!t->utilityConcurrent) return nullptr;
    t->analyticsWorkspace =
        malaisefeed::AnalyticsWorkspace::initWorkspaceWithService(malaisefeed::kMalaiseAnalyticsServiceEndpoint);
    if (!t->analyticsWorkspace) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: Couldn't [AnalyticsWorkspace initWorkspaceWithService:]\n", fn);
        return nullptr;
    }
    t->perfFeed = malaisefeed::NetworkPerformanceFeed::initWithWorkspace(t->analyticsWorkspace);
    if (!t->perfFeed) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: Couldn't [NetworkPerformanceFeed initWithWorkspace:]\n", fn);
        return nullptr;
    }
    t->perfFeed->setQueue(t->malaiseReplyQueue);

    WiFiPerfPerAssoc* self = t.get();
    t->locationObserver = tessel::gnd::GndNotificationCenter::defaultCenter().addObserverForName(
        kWiFiLocationUpdateNotification, nullptr, nullptr, [self](const tessel::gnd::GndNotification& n) {
            self->_locationUpdateNotificationHandler(static_cast<const WiFiLocation*>(n.object));
        });
    t->displayLayoutMonitor =
        foredeck::DisplayLayoutMonitor::create(0, t->wifiPPASerialQ, [self](const foredeck::DisplayLayout* layout) {
            if (self->initialized.load()) self->_fbsDisplayLayoutHandler(layout);
        });
    if (!t->displayLayoutMonitor) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: Couldn't [FDSDisplayLayoutMonitor initWithDisplayType:] \n", fn);
        return nullptr;
    }
    t->lockStateToken = -1;
    int token = -1;
    tessel::notify::registerDispatch(tessel::lockvault::kLockStateNotification, &token, t->wifiPPASerialQ,
                                     [self](int) { self->_handleLockStateChange(); });
    t->lockStateToken = token;
    if (!tessel::notify::isValidToken(t->lockStateToken)) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: Failed to notify_register_dispatch for lock state\n", fn);
        return nullptr;
    }
    token = -1;
    tessel::notify::registerDispatch(tessel::foredeck::kDisplayStatusNotification, &token, t->wifiPPASerialQ,
                                     [self](int) { self->_handleDisplayStateChange(); });
    t->displayStateToken = token;
    if (!tessel::notify::isValidToken(t->displayStateToken)) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: Failed to notify_register_dispatch display state\n", fn);
        return nullptr;
    }
    t->scanResults = prim::Array::make();
    if (!t->scanResults) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: couldn't init an array for _scanResults\n", fn);
        return nullptr;
    }
    t->deviceUnderActiveUse = false;
    t->activeUseBeingTracked = false;
    t->rttMinActiveSession = kWiFiPerfMaxFloat;
    t->accuracyOfBestReading = kWiFiPerfMaxFloat;
    t->rttVarianceActiveSession = -kWiFiPerfMaxFloat;
    t->initialized = true;
    return t;
}

WiFiPerfPerAssoc::~WiFiPerfPerAssoc() {
    initialized = false;
    if (displayLayoutMonitor) displayLayoutMonitor->invalidate();
    if (tessel::notify::isValidToken(lockStateToken)) tessel::notify::cancel(lockStateToken);
    if (tessel::notify::isValidToken(displayStateToken)) tessel::notify::cancel(displayStateToken);
    if (locationObserver) tessel::gnd::GndNotificationCenter::defaultCenter().removeObserver(locationObserver);
    if (holdsTransaction) WiFiProcessTransactionEnd();
}

// ---- Association indications ----------------------------------------------------------------------

void WiFiPerfPerAssoc::associatedStateDidChangeWithAssociatedNetworkRecordWithChangeReason(bool associated,
                                                                                         WiFiNetwork* network,
                                                                                         uint32_t reason) {
    _associatedStateDidChangeWithAssociatedNetworkRecordWithChangeReasonNetworkNeedsCopy(associated, network, reason,
                                                                                        true);
}

void WiFiPerfPerAssoc::_associatedStateDidChangeWithAssociatedNetworkRecordWithChangeReasonNetworkNeedsCopy(
    bool associated, WiFiNetwork* network, uint32_t reason, bool needsCopy) {
    static const char* const fn =
        "-[WiFiPerfPerAssoc _associatedStateDidChange:withAssociatedNetworkRecord:withChangeReason:networkNeedsCopy:]";
    if (!initialized.load()) return;
    Ref<WiFiNetwork> carried;
    std::optional<std::string> newest;
    if (network && needsCopy) {
        carried = Ref<WiFiNetwork>::adopt(WiFiNetworkCreateCopy(nullptr, network));
        newest = bssidOf(carried.get());
    } else if (network) {
        carried = Ref<WiFiNetwork>::retain(network);
    }
    auto self = Ref<WiFiPerfPerAssoc>::retain(this);
    wifiPPASerialQ->async([self, associated, carried, reason, needsCopy, newest, hadCopy = network && needsCopy] {
        WiFiPerfPerAssoc* t = self.get();
        if (hadCopy) t->bssidOfNetworkForLastReceivedAssocIndication = newest;
        if (!associated && !t->connectedBSSID) {
            WiFiLoggingPrint(kWiFiLogNotice,
                             "%s: Received disassoc indication without having ingested the current network from an "
                             "assoc indication, ignoring\n",
                             fn);
            return;
        }
        if (!associated && t->disassocActionPending) {
            WiFiLoggingPrint(kWiFiLogNotice,
                             "%s: Received disassoc indication when there's already a disassoc pending "
                             "(disassocActionPending %d), ignoring\n",
                             fn, t->disassocActionPending ? 1 : 0);
            return; // the carried record goes with the block
        }
        if (!_networkSuitableForCollection(carried.get())) {
            WiFiLoggingPrint(kWiFiLogNotice, "%s: network not suitable for collection\n", fn);
            return;
        }
        std::optional<std::string> bssid = bssidOf(carried.get());
        auto* ssidValue = carried ? WiFiNetworkGetSSID(carried.get()) : nullptr;
        std::string ssid = ssidValue ? ssidValue->value() : "<nil>";
        if (needsCopy)
            WiFiLoggingPrint(kWiFiLogNotice, "%s: isAssociated %d ssid: %s changeReason %d\n", fn, associated ? 1 : 0,
                             ssid, static_cast<int>(reason));
        if (associated && !needsCopy && bssid != t->bssidOfNetworkForLastReceivedAssocIndication) {
            WiFiLoggingPrint(kWiFiLogNotice,
                             "%s: Received an out of date (irrelevant) assoc block (determined by generation), "
                             "releasing related WiFiNetworkRef and exiting\n",
                             fn);
            return;
        }
        if (!t->disassocActionPending) {
            auto step = [self, associated, reason, carried, bssid, ssid] {
                self->associationStep(associated, reason, carried, bssid, ssid);
            };
            if (!associated) {
                t->disassocActionPending = true;
                t->utilityConcurrent->asyncAfter(timing().disassocDelay, std::move(step));
            } else {
                t->utilityConcurrent->async(std::move(step));
            }
            return;
        }
        // An association during the disassociation window: offered again
        // until the disassociation has been processed.
        WiFiLoggingPrint(kWiFiLogNotice,
                         "%s:%s disassocActionPending, dispatch_after to repeat selector for assoc indication to AP "
                         "with bssid: %s\n",
                         fn, "DEBUG", t->bssidOfNetworkForLastReceivedAssocIndication.value_or("<nil>"));
        t->scheduleAssocRetry(reason, carried);
    });
}

void WiFiPerfPerAssoc::scheduleAssocRetry(uint32_t reason, Ref<WiFiNetwork> network) {
    // The previous retry is let go, not cancelled: when it fires, the
    // generation test turns it away unless it carries the newest BSSID.
    auto token = std::make_shared<std::atomic<bool>>(false);
    pendingAssocRetry = token;
    auto self = Ref<WiFiPerfPerAssoc>::retain(this);
    utilityConcurrent->asyncAfter(timing().assocRetry, [self, reason, network] {
        self->_associatedStateDidChangeWithAssociatedNetworkRecordWithChangeReasonNetworkNeedsCopy(true, network.get(),
                                                                                                  reason, false);
    });
}

void WiFiPerfPerAssoc::associationStep(bool associated, uint64_t reason, Ref<WiFiNetwork> network,
                                       std::optional<std::string> bssid, std::string ssid) {
    // The utility queue touches only the connected BSSID and SSID, and
    // through the serial queue, which owns them.
    std::string queryBSSID, querySSID;
    wifiPPASerialQ->sync([&] {
        if (associated && network) {
            connectedBSSID = bssid;
            connectedSSID = ssid;
        }
        queryBSSID = connectedBSSID.value_or("");
        querySSID = connectedSSID.value_or("");
    });
    auto self = Ref<WiFiPerfPerAssoc>::retain(this);
    _getHistoricalScorecardForNetworkWithBSSIDSsidAndReply(
        queryBSSID, querySSID, [self, associated, reason, network](Ref<prim::Dictionary> scorecard) {
            self->wifiPPASerialQ->async([self, associated, reason, network, scorecard] {
                WiFiPerfPerAssoc* t = self.get();
                const std::string ssidCopy = t->connectedSSID.value_or("");
                t->deviceIsAssociated = associated;
                if (associated) {
                    t->epochAtAssoc = now();
                    t->assocReason = reason;
                    t->_ingestCurrentNetwork(network.get());
                    t->historicalScorecardAtAssoc = scorecard;
                    t->_beginPollingForInstantaenousScorecards();
                    if (t->deviceUnderActiveUse.load()) t->_beginActiveUsage();
                } else {
                    t->disAssocReason = reason;
                    if (network) t->_ingestCurrentNetwork(network.get());
                    t->_calculateTimes();
                    t->_endActiveUsage(); // queued: runs after this report
                    t->_didDisassocWithEndScorecardConnectedSSID(scorecard.get(), ssidCopy);
                    t->_stopPollingForInstantaneousScorecards();
                    t->disassocActionPending = false;
                }
            });
        });
}

void WiFiPerfPerAssoc::_getHistoricalScorecardForNetworkWithBSSIDSsidAndReply(
    const std::string& bssid, const std::string& ssid, std::function<void(Ref<prim::Dictionary>)> reply) {
    const std::string query = ssid + "-" + bssid;
    auto options = prim::dict({{malaisefeed::kMalaiseAnalyticsServiceNetworkAttachmentHistorical, query}});
    perfFeed->fullScorecardForOptionsReply(
        1, options.get(), [query, reply = std::move(reply)](const prim::Dictionary* card, const prim::Error*) {
            if (!card)
                WiFiLoggingPrint(kWiFiLogError, "%s didn't get a scorecard for query string: %s\n",
                                 "-[WiFiPerfPerAssoc _getHistoricalScorecardForNetworkWithBSSID:ssid:andReply:]_block_invoke",
                                 query);
            auto historical = card ? card->getArray("historical") : nullptr;
            Ref<prim::Dictionary> first;
            if (historical && !historical->empty()) first = historical->get<prim::Dictionary>(0);
            if (reply) reply(first);
        });
}

// ---- Network facts ----------------------------------------------------------------------------

bool WiFiPerfPerAssoc::performOnManagerThread(const std::function<void(WiFiManager*)>& op) {
    WiFiManager* manager = nullptr;
    tessel::runloop::RunLoop* loop = nullptr;
    {
        std::lock_guard<std::mutex> g(gManagerLock);
        manager = gManager;
        loop = gManagerLoop;
    }
    if (!manager || !loop) return false;
    // The known-network list belongs to the manager thread: the hop goes
    // through the main queue, which waits for the manager thread.
    dispatch::Queue::main()->sync([&] {
        if (&tessel::runloop::RunLoop::current() == loop) {
            op(manager);
            return;
        }
        auto done = dispatch::Semaphore::create(0);
        loop->perform([&] {
            op(manager);
            done->signal();
        });
        loop->wakeUp();
        done->wait();
    });
    return true;
}

void WiFiPerfPerAssoc::_ingestCurrentNetwork(WiFiNetwork* network) {
    {
        std::lock_guard<std::mutex> g(gManagerLock);
        if (!gManager || !gManagerLoop) {
            WiFiLoggingPrint(kWiFiLogNotice,
                             "%s Don't have WiFiManagerRef or the master thread belonging to the same, exit early\n",
                             "-[WiFiPerfPerAssoc _ingestCurrentNetwork:]");
            return;
        }
    }
    lastIngestedNetRef = network ? Ref<WiFiNetwork>::adopt(WiFiNetworkCreateCopy(nullptr, network)) : nullptr;
    auto copy = lastIngestedNetRef;
    performOnManagerThread([&](WiFiManager*) { _updateNetworkOnMasterThread(copy.get()); });
}

void WiFiPerfPerAssoc::_updateNetworkOnMasterThread(WiFiNetwork* network) {
    WiFiManager* manager = nullptr;
    {
        std::lock_guard<std::mutex> g(gManagerLock);
        manager = gManager;
    }
    if (!network || !manager) return;
    prim::Array* known = WiFiManagerCalls().knownNetworksCache(manager);
    if (!known || known->empty()) return;
    WiFiNetwork* match = nullptr;
    for (const auto& item : *known) {
        auto* candidate = dynamic_cast<WiFiNetwork*>(item.get());
        if (candidate && WiFiNetworkIsEqual(candidate, network)) {
            match = candidate;
            break;
        }
    }
    if (!match) return;
    securityType = static_cast<uint64_t>(WiFiNetworkGetSecurityFlags(match));
    captiveFlag = static_cast<uint64_t>(WiFiNetworkGetCaptiveState(match));
    isHS2 = WiFiNetworkIsHotspot20(match) ? 1 : 0;
    auto* ch = WiFiNetworkGetChannel(match);
    channel = ch ? ch->int64Value() : 0;
    band = channel == 0 ? 0 : channel < 15 ? 1 : 2;
    channelWidth = WiFiNetworkGetChannelWidthInMHz(match);
    phyMode = static_cast<uint64_t>(WiFiNetworkGetPhyMode(match));
    wasCaptive = WiFiNetworkWasCaptive(match);
    networkType = WiFiNetworkGetAdvertisedNetworkType(match);
    networkOriginator = static_cast<int32_t>(WiFiNetworkGetOriginator(match));
    auto* ownBSSID = dynamic_cast<prim::String*>(WiFiNetworkGetProperty(match, "BSSID"));
    isEdgeBSS = WiFiNetworkIsEdgeBss(match, ownBSSID);
    WiFiLoggingPrint(kWiFiLogNotice,
                     "%s: securityType: %lu captiveFlag: %lu channel: %ld phyMode: %lu networkType: %d originator: %d\n",
                     "-[WiFiPerfPerAssoc _updateNetworkOnMasterThread:]", securityType, captiveFlag, channel, phyMode,
                     networkType, networkOriginator);
    auto* ssid = WiFiNetworkGetSSID(match);
    std::string lower = ssid ? ssid->value() : "";
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    assocIsToNoMap = endsWith(lower, "_nomap");
    assocIsToCorvexPH = WiFiNetworkIsCorvexPersonalHotspot(match);
    if (WiFiNetworkStoreController::isNetworkStoreReady()) {
        auto* store = sharedWiFiNetworkStoreController();
        auto score = Ref<prim::Dictionary>::adopt(store ? store->copyPreferenceScoreDictionaryForNetwork(match) : nullptr);
        colocatedState = score ? getColocatedStateFromDictionary(score.get()) : 0;
    }
}

bool WiFiPerfPerAssoc::_networkSuitableForCollection(WiFiNetwork* network) {
    // Without its record an indication cannot be told from a hidden network.
    if (!network || WiFiNetworkIsHidden(network)) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: ignoring hidden network\n",
                         "-[WiFiPerfPerAssoc _networkSuitableForCollection:]");
        return false;
    }
    return true;
}

// ---- Times ------------------------------------------------------------------------------------

void WiFiPerfPerAssoc::_calculateTimes() {
    const double current = now();
    const double duration = current - epochAtAssoc;
    double midpoint = epochAtAssoc + duration * 0.5;
    if (epochAtAssoc == 0) {
        WiFiLoggingPrint(kWiFiLogError, "%s: epochAtAssoc is invalid, using current date for midpoint\n",
                         "-[WiFiPerfPerAssoc _calculateTimes]");
        midpoint = current;
    }
    timeOfDay = static_cast<uint64_t>(_roundTimeIntervalToNearestNumberOfHours(midpoint, 3));
    if (duration < 60)
        associatedTime = 1;
    else if (duration < 300)
        associatedTime = 2;
    else if (duration < 1200)
        associatedTime = 3;
    else if (duration < 3600)
        associatedTime = 4;
    else
        associatedTime = 5;
}

double WiFiPerfPerAssoc::_roundTimeIntervalToNearestNumberOfHours(double t, int hours) {
    if (hours <= 0) return t;
    const time_t whole = static_cast<time_t>(std::floor(t));
    struct tm parts {};
    localtime_r(&whole, &parts);
    const int r = parts.tm_hour % hours;
    const int half = hours / 2;
    if (r > half || (r == half && parts.tm_min >= 30)) parts.tm_hour += hours;
    parts.tm_hour -= r;
    parts.tm_min = 0;
    parts.tm_sec = 0;
    parts.tm_isdst = -1;
    return static_cast<double>(mktime(&parts)); // an hour of 24 is midnight of the next day
}

// ---- For tests --------------------------------------------------------------------------------

void WiFiPerfPerAssoc::setTimingForTesting(const Timing& t) {
    std::lock_guard<std::mutex> g(gTimingLock);
    gTiming = t;
}

WiFiPerfPerAssoc::Timing WiFiPerfPerAssoc::timing() {
    std::lock_guard<std::mutex> g(gTimingLock);
    return gTiming;
}

void WiFiPerfPerAssoc::setClockForTesting(std::function<double()> clock) {
    std::lock_guard<std::mutex> g(gTimingLock);
    gClock = std::move(clock);
}

double WiFiPerfPerAssoc::now() {
    {
        std::lock_guard<std::mutex> g(gTimingLock);
        if (gClock) return gClock();
    }
    return prim::Date::now()->secondsSinceUnixEpoch();
}

void WiFiPerfPerAssoc::resetSharedForTesting() {
    {
        std::lock_guard<std::mutex> g(gSharedLock);
        if (gShared && gShared->holdsTransaction) {
            gShared->holdsTransaction = false;
            WiFiProcessTransactionEnd();
        }
        if (gShared) (void)gShared.detach(); // queued blocks may still use it
        gShared = nullptr;
        gCreationTried = false;
    }
    std::lock_guard<std::mutex> g(gConsentLock);
    gConsent.reset();
}

void WiFiPerfPerAssoc::settleForTesting() {
    wifiPPASerialQ->sync([] {});
}
