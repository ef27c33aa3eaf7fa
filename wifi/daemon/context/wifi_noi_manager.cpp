/*
 * Asks the framework which networks the device attaches to at home, ranks their names, and marks a
 * given network by its place in that ranking. Turning tracking on leads to start reports; each
 * report for a home NOI queues a request for attachment figures, and each good reply replaces the
 * ranking that setHomeNetwork reads before it turns tracking off. The tracked list and the ranking
 * have no lock: they belong to the NOI queue, and other threads reach them through sync. The
 * transition timer is separate and lives on the run loop of the thread that arms it.
 */
#include "wifi/daemon/context/wifi_noi_manager.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <ctime>
#include <mutex>

#include "platform/devicetraits/devicetraits.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_network.h"
#include "wifi/daemon/wifi_user_autojoin_time.h"

namespace dispatch = tessel::dispatch;
namespace nk = tessel::networkkit;
namespace prim = tessel::prim;
namespace runloop = tessel::runloop;

namespace {

constexpr int64_t kWiFiInterfaceType = 1;

// The two gates do not overlap: a manager either tracks and marks home networks or runs the
// transition timer, and other classes do neither.
bool tracksNOIs(int32_t deviceClass) { return deviceClass == 1 || deviceClass == 3; }
bool transitions(int32_t deviceClass) { return deviceClass == 7; }

// The names as the logs print a list of them: "(B, C, A)".
std::string listText(const std::vector<std::string>& names) {
    std::string list;
    for (const auto& n : names) list += (list.empty() ? "" : ", ") + n;
    return "(" + list + ")";
}

std::mutex gSharedLock;
WiFiNOIManager* gShared = nullptr;

std::atomic<WiFiNOIHomeNetworkTransitionHook> gHomeNetworkTransition{nullptr};

} // namespace

void WiFiNOIManagerSetHomeNetworkTransitionHook(WiFiNOIHomeNetworkTransitionHook hook) {
    gHomeNetworkTransition.store(hook);
}

WiFiNOIManager* WiFiNOIManager::sharedWiFiNOIManager() {
    std::lock_guard<std::mutex> g(gSharedLock);
    if (!gShared) gShared = create().release(); // lives as long as the process
    return gShared;
}

std::unique_ptr<WiFiNOIManager> WiFiNOIManager::create() {
    static const char* const fn = "-[WiFiNOIManager init]";
    std::unique_ptr<WiFiNOIManager> m(new WiFiNOIManager);
    m->dispatchQueue_ = dispatch::Queue::create("com.corvex.skeind.wifinoimanagerq");
    if (!m->dispatchQueue_) {
        WiFiLoggingPrint(kWiFiLogError, "%s: null _dispatchQueue\n", fn);
        return nullptr;
    }
    m->noiManager_ = nk::NWNetworkOfInterestManager::create();
    if (!m->noiManager_) {
        WiFiLoggingPrint(kWiFiLogError, "%s: null _noiManager\n", fn);
        return nullptr;
    }
    // Set before the delegate, so that the first report already has its queue; the callbacks
    // change the lists without a lock and depend on it.
    m->noiManager_->setQueue(m->dispatchQueue_);
    m->noiManager_->setDelegate(m.get());
    m->deviceClass_ = tessel::devicetraits::int32Trait("DeviceClassNumber", 0);
    return m;
}

// Must not run on the NOI queue, since the sync at the end would wait for itself.
WiFiNOIManager::~WiFiNOIManager() {
    if (homeTransitionTimer_) homeTransitionTimer_->invalidate();
    // Null when create gave up early. Past this point the queue exists too, because create makes
    // it before the framework manager.
    if (!noiManager_) return;
    noiManager_->setDelegate(nullptr);
    // A block or reply queued after this finds the manager gone; one that
    // runs now finishes first.
    dispatchQueue_->sync([alive = alive_] { *alive = false; });
}

double WiFiNOIManager::now() const {
    return nowForTesting != 0 ? nowForTesting : prim::Date::now()->secondsSinceReferenceDate();
}

void WiFiNOIManager::asyncTrackNetworksOfInterest(bool track) {
    if (!tracksNOIs(deviceClass_)) return;
    // exchange returns the earlier value, so asking for the state already held ends here, and of
    // several threads asking for the same change one queues the work.
    if (isTracking_.exchange(track) == track) return;
    dispatchQueue_->async([this, alive = alive_] {
        if (!*alive) return;
        // Reads the flag as it is now, not the value the block was queued for: after a quick on
        // and off both blocks may see off, and the framework still ends in the state asked for
        // last.
        const bool on = isTracking_;
        WiFiLoggingPrint(kWiFiLogNotice, "%s: %s tracking NOIs.\n", "-[WiFiNOIManager asyncTrackNetworksOfInterest:]",
                         on ? "Started" : "Stopped");
        if (on)
            noiManager_->trackAllBuiltinNOIsForInterfaceTypeOptions(kWiFiInterfaceType, nullptr);
        else
            noiManager_->stopTrackingNOIs(trackedNetworks_);
    });
}

void WiFiNOIManager::didStartTrackingNOI(const nk::NOIPtr& noi) {
    if (!noi || !noi->atHomeScopedNOI) return;
    WiFiLoggingPrint(kWiFiLogNotice, "didStartTrackingNOI type %s\n", noi->typePrettyPrint);
    if (std::find(trackedNetworks_.begin(), trackedNetworks_.end(), noi) == trackedNetworks_.end())
        trackedNetworks_.push_back(noi);
    asyncScopeHomeNetworks();
}

void WiFiNOIManager::didStopTrackingNOI(const nk::NOIPtr& noi) {
    if (!noi || !noi->atHomeScopedNOI) return;
    WiFiLoggingPrint(kWiFiLogNotice, "didStopTrackingNOI type %s\n", noi->typePrettyPrint);
    std::erase(trackedNetworks_, noi);
}

void WiFiNOIManager::didStopTrackingAllNOIs(const std::string& reason) {
    WiFiLoggingPrint(kWiFiLogNotice, "didStopTrackingAllNOIs type %s\n", reason);
    // A stop asked for through asyncTrackNetworksOfInterest has already cleared the flag, so it
    // ends here and the ranking survives. Past this line the stop was not asked for, and tracking
    // starts over with empty lists.
    if (!isTracking_) return;
    // Has to come before the restart: asyncTrackNetworksOfInterest would find the flag still true,
    // see no change and queue nothing.
    isTracking_ = false;
    trackedNetworks_.clear();
    sortedTopHomeNetworks_.clear();
    asyncTrackNetworksOfInterest(true);
}

void WiFiNOIManager::asyncScopeHomeNetworks() {
    dispatchQueue_->async([this, alive = alive_] {
        if (!*alive) return;
        static const char* const fn = "-[WiFiNOIManager asyncScopeHomeNetworks]";
        for (const auto& noi : trackedNetworks_) {
            // The reply may come after the manager has gone, so it holds its own copy of the alive
            // flag and checks it again.
            noiManager_->networkAttachmentInfoForScopedNOIReply(
                noi, [this, noi, alive](const prim::Dictionary* info, const prim::Error* error) {
                    if (!*alive) return;
                    // A failed reply leaves the previous ranking in force.
                    if (error || !info) {
                        WiFiLoggingPrint(kWiFiLogError, "%s: %s: error: %s\n\n", fn, noi->typePrettyPrint,
                                         error ? error->description() : std::string("no statistics"));
                        return;
                    }
                    std::vector<std::pair<std::string, double>> ranked;
                    for (const auto& [key, value] : *info) {
                        auto* name = dynamic_cast<const prim::String*>(key.get());
                        auto* number = dynamic_cast<const prim::Number*>(value.get());
                        // Names that are not text or values that are not numbers say nothing.
                        if (name && number) ranked.emplace_back(name->value(), number->doubleValue());
                    }
                    // Highest figure first: A with 2, B with 9 and C with 5 become (B, C, A).
                    // Equal figures keep the order the dictionary gave them.
                    std::stable_sort(ranked.begin(), ranked.end(),
                                     [](const auto& a, const auto& b) { return a.second > b.second; });
                    std::vector<std::string> sorted;
                    for (auto& r : ranked) sorted.push_back(std::move(r.first));
                    WiFiLoggingPrint(kWiFiLogNotice, "%s:%s: Dictionary: %@\n\n", fn, noi->typePrettyPrint, info);
                    WiFiLoggingPrint(kWiFiLogNotice, "%s:%s: SortedKeysArray: %s\n\n", fn, noi->typePrettyPrint,
                                     listText(sorted));
                    // Replaces the list whole instead of merging, so with several home NOIs the
                    // latest reply stands. A reply without usable entries empties it.
                    sortedTopHomeNetworks_ = std::move(sorted);
                });
        }
    });
}

bool WiFiNOIManager::setHomeNetwork(WiFiNetwork* network) {
    static const char* const fn = "-[WiFiNOIManager setHomeNetwork:]";
    if (!tracksNOIs(deviceClass_)) return false;
    if (!network) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null network\n", fn);
        return false;
    }
    bool home = false;
    dispatchQueue_->sync([&] {
        auto* ssid = WiFiNetworkGetSSID(network);
        const std::string name = ssid ? ssid->value() : std::string();
        // Without a ranking the network keeps the state it had, instead of being set to Unknown,
        // and the result is false.
        if (!sortedTopHomeNetworks_.empty()) {
            WiFiLoggingPrint(kWiFiLogNotice, "%s: _sortedTopHomeNetworks: %s\n\n", fn, listText(sortedTopHomeNetworks_));
            // With the ranking (B, C, A), B becomes Home, C and A become NotHome, and D is
            // Unknown. So is a network without an SSID.
            int32_t state = kWiFiNOIUnknown;
            if (ssid && name == sortedTopHomeNetworks_.front())
                state = kWiFiNOIHome;
            else if (ssid && std::find(sortedTopHomeNetworks_.begin(), sortedTopHomeNetworks_.end(), name) !=
                                 sortedTopHomeNetworks_.end())
                state = kWiFiNOINotHome;
            home = state != kWiFiNOIUnknown;
            WiFiLoggingPrint(kWiFiLogNotice, "%s: Setting home NOI for %s to : %d\n", fn, name, state);
            WiFiNetworkSetNetworkOfInterestType(network, state);
        }
        // This only queues the stop, so calling it on the NOI queue does not wait on itself. The
        // ranking stays for later calls.
        asyncTrackNetworksOfInterest(false);
    });
    return home;
}

std::vector<std::string> WiFiNOIManager::sortedTopHomeNetworks() const {
    std::vector<std::string> out;
    dispatchQueue_->sync([&] { out = sortedTopHomeNetworks_; });
    return out;
}

size_t WiFiNOIManager::trackedNetworkCount() const {
    size_t n = 0;
    dispatchQueue_->sync([&] { n = trackedNetworks_.size(); });
    return n;
}

prim::Date* WiFiNOIManager::copyHomeNetworkTransitionDate() const {
    const double at = now();
    // The next 05:00:00 local time strictly after now: the same rule as the
    // user's auto-join re-enabling.
    const double unix = WiFiUserAutoJoinReenableTime(at + prim::Date::kReferenceToUnix);
    if (unix <= 0) {
        WiFiLoggingPrint(kWiFiLogError, "%s: null fireDate\n", "-[WiFiNOIManager copyHomeNetworkTransitionDate]");
        return nullptr;
    }
    return prim::Date::make(unix - prim::Date::kReferenceToUnix).detach();
}

prim::Date* WiFiNOIManager::getHomeNetworkNextTransitionDate(const prim::Date* date) {
    if (!date) return nullptr;
    const double unix = date->secondsSinceUnixEpoch();
    // The calendar functions take whole seconds, so the fraction is set aside and added back at
    // the end. floor keeps it from being negative: -1.5 splits into -2 and 0.5.
    const double whole = std::floor(unix);
    time_t t = static_cast<time_t>(whole);
    struct tm local {};
    localtime_r(&t, &local);
    // Running past the end of the month is fine: mktime turns 32 January into 1 February.
    local.tm_mday += 1; // a calendar day: 23 or 25 hours across a clock change
    // Lets mktime work out whether summer time applies on the new day; the old day's flag would
    // shift the hour across a clock change.
    local.tm_isdst = -1;
    const time_t next = mktime(&local);
    return prim::Date::make(static_cast<double>(next) + (unix - whole) - prim::Date::kReferenceToUnix).detach();
}

void WiFiNOIManager::armHomeNetworkTransitionTimer(WiFiDeviceManager* deviceManager) {
    static const char* const fn = "-[WiFiNOIManager armHomeNetworkTransitionTimer:]";
    if (!transitions(deviceClass_)) return;
    if (!deviceManager) {
        WiFiLoggingPrint(kWiFiLogError, "%s: null manager\n", fn);
        return;
    }
    auto fireDate = prim::Ref<prim::Date>::adopt(copyHomeNetworkTransitionDate());
    if (!fireDate) return; // logged
    const double at = now();
    // Dates and the run loop's clock are separate scales, so only the distance from now is carried
    // over: at 04:59:30 a 05:00:00 fire date becomes the loop clock plus 30 seconds.
    auto fireTime = [&](double date) {
        return runloop::Clock::now() + std::chrono::duration_cast<runloop::Duration>(
                                           std::chrono::duration<double>(date - at));
    };
    if (homeTransitionTimer_) {
        // Arming again moves the next firing of the existing timer and keeps its interval; no
        // second timer joins the run loop.
        homeTransitionTimer_->setNextFireTime(fireTime(fireDate->secondsSinceReferenceDate()));
    } else {
        deviceManager_ = deviceManager;
        auto next = prim::Ref<prim::Date>::adopt(getHomeNetworkNextTransitionDate(fireDate.get()));
        // One day after the first firing, counted from now: 24 to 48 hours.
        const auto interval = std::chrono::duration_cast<runloop::Duration>(
            std::chrono::duration<double>(next->secondsSinceReferenceDate() - at));
        homeTransitionTimer_ = runloop::Timer::create(fireTime(fireDate->secondsSinceReferenceDate()), interval,
                                                      [this](runloop::Timer&) { attemptHomeNetworkTransition(); });
        WiFiLoggingPrint(kWiFiLogNotice, "%s: Created _noiTransitionCheckTimer (interval %.0f s)\n", fn,
                         std::chrono::duration<double>(interval).count());
        // The timer members have no lock, so arming and disarming belong on the thread that owns
        // this run loop.
        runloop::RunLoop::current().addTimer(homeTransitionTimer_, runloop::kDefaultMode);
    }
    WiFiLoggingPrint(kWiFiLogNotice, "Armed NOI Transition Check Timer. Fire at %@\n", fireDate.get());
}

void WiFiNOIManager::disarmHomeNetworkTransitionTimer() {
    if (!transitions(deviceClass_)) return;
    if (homeTransitionTimer_ && homeTransitionTimer_->isValid()) {
        homeTransitionTimer_->invalidate();
        // Forgetting the timer makes the next arming build a new one, since an invalidated timer
        // cannot be scheduled again.
        homeTransitionTimer_ = nullptr;
        deviceManager_ = nullptr;
    }
    WiFiLoggingPrint(kWiFiLogNotice, "Disarm NOI Transition Check Timer\n");
}

void WiFiNOIManager::attemptHomeNetworkTransition() {
    if (!transitions(deviceClass_)) return;
    WiFiLoggingPrint(kWiFiLogNotice, "NOI Transition Check Timer fired. Triggering NOI Transition Check.\n");
    // Loaded once, so the null check and the call use the same pointer even if the hook is
    // replaced meanwhile.
    if (auto hook = gHomeNetworkTransition.load()) hook(deviceManager_);
}
