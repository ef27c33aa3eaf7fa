#include "bluetooth/server/le/le_observer.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <mutex>

#include "bluetooth/server/core/daemon_server.h"
#include "bluetooth/server/core/metric_events.h"
#include "bluetooth/server/core/metrics_reporter.h"
#include "bluetooth/server/core/stack_lock_guard.h"
#include "bluetooth/server/core/system_settings.h"
#include "bluetooth/server/core/work_queue.h"
#include "bluetooth/server/le/le_controller.h"
#include "bluetooth/server/le/le_device_manager.h"
#include "bluetooth/server/le/le_restart.h"
#include "bluetooth/server/le/usage_event_logger.h"
#include "bluetooth/stack/le/le_stack.h"
#include "bluetooth/stack/support/support.h"
#include "platform/log/log.h"

namespace kelp {
namespace {

// Installed at start, read on the LE managers' queue.
std::atomic<kelp::AccessoryDeviceUpdater> gAccessoryDeviceUpdater{nullptr};
std::atomic<kelp::PeerKeyReader> gPeerKeyReader{nullptr};
const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.LE.Observer");

// Scan levels: the delay before an agent drops to the next level.
constexpr uint64_t kDecayDelayMs[] = {0, 21000, 90000};
constexpr uint64_t kEntitledDecayDelayMs = 1200000;
// Zone-lost events this soon after a scan stop are held back.
constexpr uint64_t kZoneLostTimeoutMs = 3000;

const char* yesNo(bool value) { return value ? "YES" : "NO"; }

std::string uuidListText(const std::vector<UuidValue>& list) {
    std::string text;
    for (const UuidValue& uuid : list) text += uuid.toString() + " ";
    return text;
}

// The stack's callbacks run on the stack thread: they only post.
void scanStartedCallback(void* context) {
    auto* observer = static_cast<LeObserver*>(context);
    observer->postFromStack([observer] { observer->handleScanStartedEvent(0); });
}

void scanStoppedCallback(ZB_STATUS status, void* context) {
    auto* observer = static_cast<LeObserver*>(context);
    observer->postFromStack([observer, status] { observer->handleScanStoppedEvent(status); });
}

void advertisingReportCallback(const LE_AdvertisingReport* report, void* context) {
    if (report == nullptr) return;
    auto* observer = static_cast<LeObserver*>(context);
    LE_GAP_DiscoveredDevice device;
    // A report whose AD data does not parse is dropped by the parser's rules.
    if (LE_GAP_ParseAdvertisingData(report, &device) != 0) return;
    RefPtr<LeAdvertisementData> record = LeAdvertisementData::fromStackReport(device, 0);
    const uint64_t address = PackStackAddress(report->address);
    const uint8_t eventType = uint8_t(report->eventType & 0x0F);
    const int8_t rssi = report->rssi;
    observer->postFromStack([observer, address, eventType, record, rssi] {
        observer->handleAdvertisingReport(address, eventType, record, rssi);
    });
}
} // namespace

// ---- Environment -----------------------------------------------------------------------

ZB_STATUS LeObserver::Environment::startScan(const LeScanParameters& p, LeObserver* observer) {
    StackLockGuard lock;
    return LE_StartScan(p.passive ? 0 : 1, p.interval, p.window, p.whiteListOnly ? 1 : 0, p.filterDuplicates ? 1 : 0,
                        &scanStartedCallback, &advertisingReportCallback, &scanStoppedCallback, observer);
}

ZB_STATUS LeObserver::Environment::stopScan() {
    StackLockGuard lock;
    return LE_StopScan();
}

bool LeObserver::Environment::leEnabled() {
    StackLockGuard lock;
    return LE_IsEnabled();
}

void LeObserver::Environment::post(std::function<void()> work) { GetShoalkitQueue()->async(std::move(work)); }

void LeObserver::Environment::sync(const std::function<void()>& work) {
    WorkQueue* queue = GetShoalkitQueue();
    if (queue->isCurrent())
        work();
    else
        queue->sync(work);
}

void LeObserver::Environment::after(uint64_t delayMs, std::function<void()> work) {
    GetShoalkitQueue()->asyncAfter(delayMs, std::move(work));
}

uint64_t LeObserver::Environment::nowMs() { return ZB_Time_NowMs(); }

bool LeObserver::Environment::isoPipeActive() { return DaemonServer::instance()->isLePipeActive(); }

bool LeObserver::Environment::allowsHighDutyScan() { return DaemonServer::instance()->isAudioIdle(); }

bool LeObserver::Environment::screenOn() {
    bool on = true;
    if (SystemSettings::instance()->isScreenOn(on) != 0) return true;
    return on;
}

void LeObserver::Environment::restartDaemon(int32_t status) { RestartDaemonFromLeManager(status, "the LE scan"); }

namespace {
std::atomic<LeObserverController*> gController{nullptr};

// The observer's controller while the controller area has installed none.
class AbsentController final : public LeObserverController {
public:
    int32_t addMatchingAddress(uint64_t) override { return 1; }
    int32_t clearMatchingAddresses() override { return 1; }
    int32_t selectScanFilterFeatures(bool) override { return 1; }
    int32_t addServiceUuidFilter(const UuidValue&) override { return 1; }
    int32_t clearServiceUuidFilters() override { return 1; }
    int32_t addZoneMonitorEntry(const uint8_t*, size_t, uint8_t) override { return 1; }
    int32_t resetZoneMonitor() override { return 1; }
    int32_t setZoneMonitoring(bool) override { return 1; }
    int32_t resetAdvMatchingRules() override { return 1; }
    int32_t addAdvMatchingRule(const LeScanFilter&, bool) override { return 1; }
    int32_t setDuplicateFilterBypass(uint32_t) override { return 1; }
    int32_t enableExtendedDuplicateFilter(bool) override { return 1; }
    std::optional<uint32_t> chipsetId() override { return std::nullopt; }
    void addListener(ControllerEventListener*) override {}
    void removeListener(ControllerEventListener*) override {}
};
} // namespace

void SetLeObserverController(LeObserverController* controller) { gController.store(controller); }

LeObserverController& LeObserver::Environment::controller() {
    static AbsentController absent;
    LeObserverController* installed = gController.load();
    return installed != nullptr ? *installed : absent;
}

void LeObserver::Environment::submitMetricsEvent(const MetricsEvent& event) {
    MetricsReporter::instance()->submitEvent(event);
}

void LeObserver::Environment::logScanRequest(const std::string& session, bool started, bool allowDuplicates,
                                             bool supportsBackgrounding) {
    UsageEventLogger::instance()->logLEScanRequest(session, started, allowDuplicates, supportsBackgrounding);
}

void LeObserver::Environment::logScanState(bool on, const LeScanParameters& p) {
    // The usage record of a controller scan carries no interval or window.
    UsageEventLogger::instance()->logLEScanStateEvent(on, p.passive, p.filterDuplicates, p.whiteListOnly);
}

std::vector<LePeerKey> LeObserver::Environment::readPeerKeys() {
    PeerKeyReader read = gPeerKeyReader.load();
    if (read == nullptr) return {};
    return read();
}

void SetPeerKeyReader(PeerKeyReader reader) { gPeerKeyReader.store(reader); }

std::string LeObserver::Environment::updateAccessoryDevice(const std::array<uint8_t, 6>& address, uint8_t colour) {
    AccessoryDeviceUpdater update = gAccessoryDeviceUpdater.load();
    if (update == nullptr) return {};
    std::string recoloured;
    std::string name = update(address, colour, &recoloured);
    if (!recoloured.empty()) kLog.info("Set color for device %{private}s, %d", recoloured.c_str(), int(colour));
    return name;
}

void SetAccessoryDeviceUpdater(AccessoryDeviceUpdater update) { gAccessoryDeviceUpdater.store(update); }

// ---- Object ------------------------------------------------------------------------------

LeObserver* LeObserver::instance() {
    static LeObserver* observer = new LeObserver();
    return observer;
}

namespace {
// The first of the controller's reports is a zone lost (zone, mask); the
// others are not the observer's.
class ZoneLostListener final : public ControllerEventListener {
public:
    explicit ZoneLostListener(LeObserver* observer) : observer_(observer) {}
    void lostDevicesReported(const ByteBuffer& zone, const ByteBuffer& mask) override {
        RefPtr<ByteBuffer> zoneCopy = ByteBuffer::create(zone.data(), zone.length());
        RefPtr<ByteBuffer> maskCopy = ByteBuffer::create(mask.data(), mask.length());
        observer_->postFromStack([o = observer_, zoneCopy, maskCopy] { o->handleZoneLostEvent(zoneCopy, maskCopy); });
    }
    void vendorReport4(uint16_t, uint16_t, uint16_t, uint16_t) override {}
    void linkQualityReport(const uint8_t*) override {}
    void vendorReport2(uint16_t, uint8_t) override {}
    void vendorReport3(uint16_t, uint8_t, uint8_t) override {}
    void vendorReportData(uint8_t, uint8_t, uint8_t, const uint8_t*, size_t) override {}

private:
    LeObserver* observer_;
};
} // namespace

LeObserver::LeObserver(Environment* environment, LeDeviceManager* devices)
    : env_(environment), devices_(devices != nullptr ? devices : LeDeviceManager::instance()),
      controllerListener_(std::make_unique<ZoneLostListener>(this)) {
    if (env_ == nullptr) {
        ownEnv_ = std::make_unique<Environment>();
        env_ = ownEnv_.get();
    }
}

LeObserver::~LeObserver() = default;

void LeObserver::postFromStack(std::function<void()> work) { env_->post(std::move(work)); }

void LeObserver::initialize() {
    StackManager::instance()->stackEventListeners().add(this);
    SystemSettings::instance()->screenStateListeners.add(this);
    const bool on = env_->screenOn();
    env_->sync([this, on] { screenOn_ = on; });
}

void LeObserver::shutdown() {
    StackManager::instance()->stackEventListeners().remove(this);
    SystemSettings::instance()->screenStateListeners.remove(this);
}

std::string LeObserver::sessionName(void* session) const {
    return apps_ != nullptr ? apps_->sessionName(session) : std::string();
}

const LeScanAgent* LeObserver::agent(void* session) const {
    auto it = agents_.find(session);
    return it == agents_.end() ? nullptr : it->second.get();
}

const char* LeObserver::scanStateName(int state) {
    static const char* const names[] = {"Stopped", "Idle", "Starting", "Scanning", "Stopping"};
    return state >= 0 && state <= 4 ? names[state] : "UNKNOWN";
}

const char* LeObserver::observerStateName(int state) {
    static const char* const names[] = {"Active", "Pausing", "Paused", "Resuming"};
    return state >= 0 && state <= 3 ? names[state] : "UNKNOWN";
}

// ---- Requests ----------------------------------------------------------------------------

int32_t LeObserver::startScan(void* session, std::unique_ptr<LeScanOptions> options) {
    if (scanState_ == Stopped) return kLeObserverStopped;
    if (!options) return kLeObserverRefused;
    const bool backgrounding = apps_ != nullptr && apps_->supportsBackgrounding(session);
    const int32_t state = apps_ != nullptr ? apps_->applicationState(session) : kAppStateUnknown;
    auto created = std::make_unique<LeScanAgent>(std::move(*options), backgrounding, state);
    LeScanAgent& agent = *created;
    const std::string name = sessionName(session);
    MetricsEvent started(kMetricsEventLeScanStart);
    started.sessionName = name;
    started.valueA = uint32_t(state);
    started.services = &agent.options.serviceUuids;
    started.flag1 = agent.allowsDuplicates();
    started.flag2 = backgrounding;
    env_->submitMetricsEvent(started);
    env_->logScanRequest(name, true, agent.allowsDuplicates(), backgrounding);
    agents_[session] = std::move(created);
    setDecayTimer(session, agent);

    std::string line = "Received 'start scan' request with";
    line += agent.allowsDuplicates() ? " " : "out ";
    line += "duplicates for ";
    const auto& uuids = agent.options.serviceUuids;
    if (uuids.empty()) {
        line += "all UUIDs ";
    } else {
        line += uuids.size() == 1 ? "UUID [ " : "UUIDs [ ";
        line += uuidListText(uuids) + "] ";
    }
    line += "from session \"" + name + "\"";
    kLog.notice("%{public}s", line);

    if (agent.hasZones()) fZoneScansHaveChanged = true;
    if (agent.options.allowedWhenPaused) {
        fScanFiltersNeedUpdating = false;
        agent.applicationState = kAppStateForegroundRunning;
        updateScan(true);
    } else {
        fScanFiltersNeedUpdating = true;
        if (observerState_ == Paused) {
            kLog.notice("Not updating state, new agent is not allowed in paused mode");
            return 0;
        }
        updateScan(true);
    }
    return 0;
}

int32_t LeObserver::stopScan(void* session) {
    if (scanState_ == Stopped) return kLeObserverStopped;
    auto it = agents_.find(session);
    if (it == agents_.end()) return kLeObserverNoRequest;
    const std::string name = sessionName(session);
    MetricsEvent stopped(kMetricsEventLeScanStop);
    stopped.sessionName = name;
    stopped.valueA = uint32_t(it->second->applicationState);
    stopped.valueB = uint32_t(it->second->deliveredDevices.size());
    env_->submitMetricsEvent(stopped);
    env_->logScanRequest(name, false, false, false);
    if (it->second->hasZones()) fZoneScansHaveChanged = true;
    const bool allowedWhenPaused = it->second->options.allowedWhenPaused;
    agents_.erase(it);
    kLog.notice("Received 'stop scan' request from session \"%{public}s\"", name);
    if (observerState_ == Paused && !allowedWhenPaused) {
        kLog.notice("Not updating state, removed agent was not allowed in paused mode");
        return 0;
    }
    fScanFiltersNeedUpdating = true;
    updateScan(false);
    return 0;
}

std::unique_ptr<LeScanOptions> LeObserver::copyScanOptions(void* session) {
    auto it = agents_.find(session);
    if (it == agents_.end()) return nullptr;
    auto copy = std::make_unique<LeScanOptions>();
    copy->allowDuplicates = it->second->options.allowDuplicates;
    copy->serviceUuids = it->second->options.serviceUuids;
    copy->solicitedServiceUuids = it->second->options.solicitedServiceUuids;
    return copy;
}

void LeObserver::reassessScanParameters() {
    env_->post([this] {
        kLog.notice("Reassessing scan parameters");
        updateScan(true);
    });
}

bool LeObserver::isScanning() {
    bool scanning = false;
    env_->sync([&] { scanning = scanState_ == Scanning; });
    return scanning;
}

// ---- Levels and application states -------------------------------------------------------

void LeObserver::setDecayTimer(void* session, LeScanAgent& agent) {
    if (agent.options.proximityThreshold != 0) return;
    uint64_t delay = 0;
    if (agent.options.entitledScanClient) {
        if (agent.decayTimer != 0) {
            kLog.notice("Entitled Scan Client - Already has decay timer");
            return;
        }
        delay = kEntitledDecayDelayMs;
        kLog.notice("Entitled Scan Client - Setting decay timer to %d (ms)", int(delay));
    } else {
        if (agent.level < 1 || agent.level > 2) return;
        delay = kDecayDelayMs[agent.level];
    }
    const uint64_t serial = ++timerSerial_;
    agent.decayTimer = serial;
    env_->after(delay, lifetime_.guard([this, session, serial] { decayTimerFired(session, serial); }));
}

void LeObserver::decayTimerFired(void* session, uint64_t timer) {
    auto it = agents_.find(session);
    if (it == agents_.end() || it->second->decayTimer != timer) return;
    LeScanAgent& agent = *it->second;
    agent.decayTimer = 0;
    if (agent.options.entitledScanClient) {
        kLog.notice("Entitled Scan Client - Downgrading scan capabilities");
        agent.options.entitledScanClient = false;
        agent.level = 2;
        evaluateScan(true);
        return;
    }
    agent.level += 1;
    kLog.notice("Session \"%{public}s\" is now at scan level %d", sessionName(session), agent.level);
    if (agent.level <= 2) setDecayTimer(session, agent);
    updateScan(false);
}

void LeObserver::applicationStateChanged(void* session, int32_t state) {
    auto it = agents_.find(session);
    if (it == agents_.end()) return;
    LeScanAgent& agent = *it->second;
    agent.applicationState = state;
    if (state == kAppStateForegroundRunning) {
        kLog.notice("Session \"%{public}s\" is now back at scan level 1", sessionName(session));
        agent.level = 1;
        agent.decayTimer = 0; // a timer of the old level no longer counts
        setDecayTimer(session, agent);
    }
    updateScan(false);
}

// ---- Validity and parameters -------------------------------------------------------------

bool LeObserver::haveAnyValidScanRequests() const {
    for (const auto& [session, agent] : agents_) {
        const int32_t state = agent->applicationState;
        if (agent->options.entitledScanClient) return true;
        if ((!agent->requiresActive() || screenOn_) &&
            (state == kAppStateForegroundRunning || state == kAppStateDaemon))
            return true;
        if (IsBackgroundAppState(state) && agent->hasBackgroundFilter()) return true;
    }
    return false;
}

bool LeObserver::haveAnyValidScanRequestsInPaused() const {
    return std::any_of(agents_.begin(), agents_.end(),
                       [](const auto& entry) { return entry.second->options.allowedWhenPaused; });
}

bool LeObserver::haveAnyActiveScanRequests() const {
    return std::any_of(agents_.begin(), agents_.end(),
                       [](const auto& entry) { return entry.second->wantsActiveScan(); });
}

LeScanParameters LeObserver::computeScanParameters() {
    LeScanParameters p;
    bool pausedAgent = false;
    int minLevel = 4;
    if (agents_.empty()) {
        p.passive = true;
        p.filterDuplicates = true;
        p.interval = 1545;
        p.window = 48;
    } else {
        bool allowDups = false, active = false, haveDaemon = false;
        uint32_t daemonInterval = 0, daemonWindow = 0;
        for (const auto& [session, agent] : agents_) {
            const bool allowedWhenPaused = agent->options.allowedWhenPaused;
            if (!allowedWhenPaused && observerState_ == Paused) continue;
            const int32_t state = agent->applicationState;
            if (state == kAppStateForegroundRunning) {
                allowDups |= agent->allowsDuplicates();
                minLevel = std::min(minLevel, agent->level);
            } else if (state == kAppStateDaemon) {
                allowDups |= agent->allowsDuplicates();
                if (agent->hasDaemonScanParameters()) {
                    const uint32_t interval = agent->options.scanInterval, window = agent->options.scanWindow;
                    if (!haveDaemon || interval / window < daemonInterval / daemonWindow) {
                        daemonInterval = interval;
                        daemonWindow = window;
                        haveDaemon = true;
                    }
                    active |= agent->options.activeScan;
                    if (agent->options.activeScan)
                        kLog.notice("Daemon is requesting scan parameters %d/%d (%{public}s)", int(interval),
                                    int(window), sessionName(session));
                } else {
                    minLevel = std::min(minLevel, agent->level);
                }
            }
            if (allowedWhenPaused && observerState_ == Paused) {
                active = true;
                minLevel = 1;
                pausedAgent = true;
            }
            kLog.debug("allowDups=%d agentAllowDups=%d activeScan=%d", int(allowDups),
                       int(agent->allowsDuplicates()), int(active));
        }
        p.filterDuplicates = !allowDups;
        static const uint16_t intervals[] = {0, 64, 96, 480, 1545};
        minLevel = std::clamp(minLevel, 1, 4);
        p.interval = intervals[minLevel];
        p.window = 48;
        p.passive = minLevel == 4;
        if (haveDaemon) {
            if (active || pausedAgent) p.passive = false;
            if (uint32_t(p.interval / p.window) >= daemonInterval / daemonWindow) {
                p.interval = uint16_t(std::min<uint64_t>(uint64_t(daemonInterval / 0.625), 0xFFFF));
                p.window = uint16_t(std::min<uint64_t>(uint64_t(daemonWindow / 0.625), 0xFFFF));
            }
        }
    }
    const unsigned duty = p.interval == 0 ? 0 : unsigned(p.window) * 100 / p.interval;
    if (duty >= 10) {
        if (env_->isoPipeActive()) {
            p.interval = 480;
            p.window = 24;
            kLog.notice("Limiting scan duty cycle for Iso pipe");
        } else if (duty >= 11 && !env_->allowsHighDutyScan()) {
            p.interval = 480;
            p.window = 48;
            kLog.notice("Limiting scan duty cycle based on other activies");
        }
    }
    if (!p.passive && !screenOn_ && !pausedAgent) {
        p.passive = true;
        kLog.notice("Forcing passive scans based on screen state");
    }
    kLog.notice("Returning scan parameters %.2fms/%.2fms (%{public}s) with%s dups minScanLevel:%d", p.window * 0.625,
                p.interval * 0.625, p.passive ? "passive" : "active", p.filterDuplicates ? "out" : "", minLevel);
    return p;
}

// ---- Evaluation --------------------------------------------------------------------------

void LeObserver::updateScan(bool restart) {
    if (scanState_ == Idle || scanState_ == Scanning)
        evaluateScan(restart);
    else
        kLog.notice("Waiting for scan state to settle before updating scan");
}

int32_t LeObserver::evaluateScan(bool restart) {
    if (scanState_ == Stopped) return kLeObserverStopped;
    const bool anyValid = haveAnyValidScanRequests();
    const bool anyInPaused = haveAnyValidScanRequestsInPaused();
    const bool shouldScan = observerState_ == Active ? anyValid : anyInPaused;
    kLog.notice("ShouldScan=%d AnyValidScanRequests=%d anyValidScanRequestInPaused=%d fObserverState=%s",
                int(shouldScan), int(anyValid), int(anyInPaused), observerStateName(observerState_));
    if (shouldScan) {
        const LeScanParameters p = computeScanParameters();
        const bool changed = !(p == current_);
        const bool needToRestart = observerState_ == Paused ? changed : (restart || fScanFiltersNeedUpdating || changed);
        kLog.debug("needToRestart=%d", int(needToRestart));
        if (scanState_ == Scanning) {
            if (!needToRestart) return 0;
            kLog.notice("Currently in %{public}s scan (%{public}s) with %{public}sduplicates - stopping scan...",
                        current_.passive ? "passive" : "active", p.passive ? "passive" : "active",
                        current_.filterDuplicates ? "no " : "");
            stopControllerScan();
        } else if (scanState_ == Idle) {
            char timing[48];
            std::snprintf(timing, sizeof timing, "%.2fms/%.2fms", p.window * 0.625, p.interval * 0.625);
            kLog.notice("Starting %{public}s scan (%{public}s) with duplicate filter %s",
                        p.passive ? "passive" : "active", timing, p.filterDuplicates ? "on" : "off");
            env_->logScanState(true, p);
            current_ = p;
            if (observerState_ == Paused) {
                removeScanFilters(true);
            } else if (fScanFiltersNeedUpdating) {
                updateScanFilters();
                fScanFiltersNeedUpdating = false;
            }
            const ZB_STATUS status = env_->startScan(p, this);
            if (status != 0)
                kLog.error("Failed to start scanning with result %{bluetooth:ZB_STATUS}u", unsigned(status));
            else
                scanState_ = Starting;
        }
    } else if (scanState_ == Scanning) {
        kLog.notice("Stopping scan as there are no remaining scan agents permitted to scan");
        env_->logScanState(false, LeScanParameters{});
        stopControllerScan();
    }
    return 0;
}

void LeObserver::stopControllerScan() {
    const ZB_STATUS status = env_->stopScan();
    if (status != 0) {
        kLog.error("Failed to stop scanning with result %{bluetooth:ZB_STATUS}u", unsigned(status));
        return;
    }
    scanState_ = Stopping;
    // Zone-lost events soon after this may only mean that the scan paused.
    zoneLostTimeoutMs_ = env_->nowMs() + kZoneLostTimeoutMs;
    kLog.debug("Setting the zone lost timeout to %lld", (long long)zoneLostTimeoutMs_);
}

void LeObserver::handleScanStartedEvent(ZB_STATUS status) {
    if (scanState_ == Stopped) {
        kLog.notice("Ignoring late scan started event");
        return;
    }
    if (status != 0) {
        kLog.error("Scan started improperly with result %{bluetooth:ZB_STATUS}u -- now what?", unsigned(status));
        return;
    }
    kLog.notice("Scanning started successfully");
    advertisingEvents_ = 0;
    scanState_ = Scanning;
    evaluateScan(false);
}

void LeObserver::handleScanStoppedEvent(ZB_STATUS status) {
    if (scanState_ == Stopped) {
        kLog.notice("Ignoring late scan stopped event");
        return;
    }
    if (status != 0) {
        kLog.error("Scan stopped improperly with result %{bluetooth:ZB_STATUS}u -- restart", unsigned(status));
        env_->restartDaemon(int32_t(status));
        return;
    }
    kLog.notice("Scanning stopped successfully.  %llu Advertising Events", (unsigned long long)advertisingEvents_);
    if (fScanFiltersNeedUpdating) removeScanFilters(false);
    scanState_ = Idle;
    kLog.notice("handleScanStoppedEvent state=%s observerState=%s", scanStateName(scanState_),
                observerStateName(observerState_));
    if (observerState_ == Resuming)
        setObserverState(Active);
    else if (observerState_ == Pausing)
        setObserverState(Paused);
    else
        evaluateScan(false);
    if (scanState_ == Idle) purgeDeviceCache();
}

// ---- Pause and resume --------------------------------------------------------------------

int32_t LeObserver::pauseScans() {
    kLog.notice("pauseScans State: %s, ObserverState: %s", scanStateName(scanState_),
                observerStateName(observerState_));
    if (observerState_ != Active) return kLeObserverRefused;
    setObserverState(Pausing);
    // Without a stack nothing scans and no stopped event would complete the
    // pause, so it completes now, as when Idle.
    if (scanState_ == Idle || scanState_ == Stopped ||
        (scanState_ == Scanning && haveAnyValidScanRequestsInPaused()))
        setObserverState(Paused);
    return 0;
}

int32_t LeObserver::resumeScans() {
    kLog.notice("resumeScans State: %s, ObserverState: %s", scanStateName(scanState_),
                observerStateName(observerState_));
    if (observerState_ != Paused) return kLeObserverRefused;
    setObserverState(Resuming);
    fScanFiltersNeedUpdating = true;
    if (scanState_ == Idle || scanState_ == Scanning || scanState_ == Stopped) setObserverState(Active);
    return 0;
}

void LeObserver::setObserverState(int state) {
    kLog.notice("scan state:%s, changing ObserverState %s(%d) --> %s(%d)", scanStateName(scanState_),
                observerStateName(observerState_), observerState_, observerStateName(state), state);
    observerState_ = state;
    if (state == Active)
        observerListeners_.notify([](LeObserverListener* l) { l->scansResumed(); });
    else if (state == Paused)
        observerListeners_.notify([](LeObserverListener* l) { l->scansPaused(); });
    updateScan(false);
}

// ---- Screen and stack --------------------------------------------------------------------

void LeObserver::screenStateChanged(bool on) {
    env_->post([this, on] {
        screenOn_ = on;
        if (!haveAnyActiveScanRequests()) return;
        kLog.notice("Restarting scans since the screen is transitioning while there is a request for active scans");
        fScanFiltersNeedUpdating = true;
        if (observerState_ != Paused) updateScan(true);
    });
}

void LeObserver::stackDidStart() {
    if (!env_->leEnabled()) return;
    env_->sync([this] {
        scanState_ = Idle;
        fHaveRuleFilters = false;
        fScanFiltersNeedUpdating = fZoneScansHaveChanged = fHaveUUIDFilters = fHaveZoneFilters = false;
        LeObserverController& controller = env_->controller();
        controller.addListener(controllerListener());
        controller.setZoneMonitoring(true);
        controller.enableExtendedDuplicateFilter(true);
        loadPeerKeys();
    });
}

void LeObserver::stackWillStop() {
    env_->sync([this] {
        LeObserverController& controller = env_->controller();
        controller.setZoneMonitoring(false);
        controller.removeListener(controllerListener());
        scanState_ = Stopped;
        agents_.clear();
        deviceCache_.clear();
        // The stopped event that would end a pause or resume is ignored from
        // now on: end it here, or it would stay half-way for good.
        if (observerState_ == Pausing) setObserverState(Paused);
        else if (observerState_ == Resuming) setObserverState(Active);
    });
}

// ---- Reports -----------------------------------------------------------------------------

RefPtr<LeAdvertisementData> LeObserver::mergedAdvertisementData(const CacheEntry& entry) const {
    RefPtr<LeAdvertisementData> merged = LeAdvertisementData::create();
    for (const auto* part : {&entry.advertising, &entry.directed, &entry.scanResponse})
        if (*part) merged->merge(**part);
    return merged;
}

void LeObserver::handleAdvertisingReport(uint64_t address, uint8_t eventType,
                                         const RefPtr<LeAdvertisementData>& record, int8_t rssi) {
    if (address == 0 || !record) return;
    ++advertisingEvents_;
    const LeDeviceUuid device = devices_->trackAddress(address, true, true);
    if (device == LeDeviceUuid{}) return;
    if (record->dualMode) devices_->setDualMode(device, true);
    devices_->markSeen(device);

    CacheEntry& entry = deviceCache_[device];
    switch (eventType) {
    case 0:
    case 2:
    case 3: entry.advertising = record; break;
    case 1: entry.directed = record; break;
    case 4: entry.scanResponse = record; break;
    default: break;
    }
    RefPtr<LeAdvertisementData> merged = mergedAdvertisementData(entry);
    if (!merged->localName.empty()) {
        devices_->setName(device, merged->localName, 1);
        kLog.debug("Setting name to %s", merged->localName);
    }
    merged->peerAddress = address;
    merged->setRssi(rssi);
    merged->channel = record->channel;
    merged->wlanRssi = record->wlanRssi;
    if (ByteBuffer::length(record->leBluetoothAddress) == 7) {
        merged->leBluetoothAddress = record->leBluetoothAddress;
        kLog.debug("LeObserver Found Event LE BT ADDR len %zu", ByteBuffer::length(record->leBluetoothAddress));
    }
    kLog.debug("Found device \"%s\" with data: %s", LeDeviceUuidString(device), merged->description());
    if (!pendingZoneLost_.empty()) checkZoneAdvertisement(*merged);
    decryptManufacturerData(address, device, *merged);

    const uint64_t now = env_->nowMs();
    // A listener may stop a session's scan while it is told: walk a copy of
    // the sessions and find each agent again.
    std::vector<void*> sessions;
    for (const auto& [session, agent] : agents_) sessions.push_back(session);
    for (void* session : sessions) {
        auto it = agents_.find(session);
        if (it == agents_.end()) continue;
        std::vector<UuidValue> hashed;
        if (!it->second->matches(device, merged, hashed, now)) continue;
        auto& listeners = observerState_ == Active ? observerListeners_ : pausedModeListeners_;
        listeners.notify([&](LeObserverListener* l) { l->advertisementFound(session, device, merged, hashed); });
    }
}

void LeObserver::purgeDeviceCache() {
    for (auto it = deviceCache_.begin(); it != deviceCache_.end();) {
        const bool delivered = std::any_of(agents_.begin(), agents_.end(), [&](const auto& entry) {
            return entry.second->deliveredDevices.count(it->first) != 0;
        });
        if (delivered) {
            ++it;
            continue;
        }
        devices_->persistDevice(it->first);
        it = deviceCache_.erase(it);
    }
}

// ---- State dump --------------------------------------------------------------------------

void LeObserver::statedump() {
    env_->sync([this] {
        kLog.notice("statedump: -------------------- LE Observer ---------------------");
        kLog.notice("statedump: State: %s, ObserverState: %s", scanStateName(scanState_),
                    observerStateName(observerState_));
        kLog.notice("statedump: haveAnyValidScanRequests:%s", yesNo(haveAnyValidScanRequests()));
        kLog.notice("statedump: haveAnyActiveScanRequests:%s", yesNo(haveAnyActiveScanRequests()));
        kLog.notice("statedump: haveAnyValidScanRequestsInPaused:%s", yesNo(haveAnyValidScanRequestsInPaused()));
        kLog.notice("statedump: fScanFiltersNeedUpdating:%s fZoneScansHaveChanged:%s ", yesNo(fScanFiltersNeedUpdating),
                    yesNo(fZoneScansHaveChanged));
        kLog.notice("statedump: fHaveUUIDFilters:%s fHaveZoneFilters:%s fHaveRuleFilters:%s", yesNo(fHaveUUIDFilters),
                    yesNo(fHaveZoneFilters), yesNo(fHaveRuleFilters));
        if (scanState_ == Scanning) {
            char interval[32], window[32];
            std::snprintf(interval, sizeof interval, "%.02fms", current_.interval * 0.625);
            std::snprintf(window, sizeof window, "%.02fms", current_.window * 0.625);
            kLog.notice("statedump: Scan configuration:");
            kLog.notice("statedump:    Interval: %{public}s", interval);
            kLog.notice("statedump:    Window: %{public}s", window);
            kLog.notice("statedump:    Type: %{public}s", current_.passive ? "Passive" : "Active");
            kLog.notice("statedump:    Duplicates: %{public}s", current_.filterDuplicates ? "No" : "Yes");
            kLog.notice("statedump:    Whitelist: %{public}s", current_.whiteListOnly ? "Yes" : "No");
            kLog.notice("statedump:    HW Filtering: %{public}s", fHaveUUIDFilters ? "Disabled" : "Enabled");
        }
        kLog.notice("statedump: Scan agents:");
        for (const auto& [session, agent] : agents_) {
            kLog.notice("statedump:    \"%{public}s\"", sessionName(session));
            kLog.notice("statedump:       Duplicates: %{public}s", agent->allowsDuplicates() ? "Yes" : "No");
            kLog.notice("statedump:       Services: %s", uuidListText(agent->options.serviceUuids));
            kLog.notice("statedump:       Solicited Services: %s", uuidListText(agent->options.solicitedServiceUuids));
        }
    });
}

} // namespace kelp
