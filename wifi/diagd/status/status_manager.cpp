/*
 * Gathers the state of Wi-Fi, the peer link, Bluetooth, the network and power into snapshots and
 * reports which parts changed, with its state kept on one serial queue. Public methods reach that
 * queue by a sync, run directly when already there, or by an async block holding the manager
 * weakly; methods with a leading double underscore expect to be on it. A monitor's event is
 * recorded, forwarded to its callback slot and arms a short timer, whose firing compares a new
 * snapshot with the last one reported. The Wi-Fi and Bluetooth sources are made on first use.
 */
#include "wifi/diagd/status/status_manager.h"

#include <cstring>

#include "platform/primlib/values.h"
#include "wifi/diagd/engine/wb_bluetooth_status.h"
#include "wifi/diagd/engine/wb_network_status.h"
#include "wifi/diagd/engine/wb_pairlane_status.h"
#include "wifi/diagd/engine/wb_power_status.h"
#include "wifi/diagd/engine/wb_wifi_channel.h"
#include "wifi/diagd/engine/wb_wifi_link_quality_update.h"
#include "wifi/diagd/engine/wb_wifi_scan_result.h"
#include "wifi/diagd/engine/wb_wifi_status.h"
#include "wifi/diagd/status/model_values.h"

namespace brisance::status {

namespace prim = tessel::prim;
namespace dispatch = tessel::dispatch;
namespace model = tessel::brisance;

namespace {

// The queue-specific key: the status queue marks itself with its own object.
const int kStatusQueueMarkerKey = 0;

double systemNow() { return prim::Date::now()->secondsSinceReferenceDate(); }

// Owns one dispatch timer source. Destruction cancels it too, so dropping the last pointer is
// enough to stop the timer; an explicit cancel() followed by a release cancels twice, which a
// dispatch source allows.
class DispatchStatusTimer final : public WBStatusTimer {
public:
    explicit DispatchStatusTimer(dispatch::SourcePtr source) : source_(std::move(source)) {}
    ~DispatchStatusTimer() override { source_->cancel(); }
    void cancel() override { source_->cancel(); }

private:
    dispatch::SourcePtr source_;
};

template <class Record>
prim::Ref<prim::Data> recordBytes(const Record& r) {
    // Takes the record's memory as it stands, padding included, so Record has to be a plain struct
    // without pointers or owning members.
    return prim::Data::make(&r, sizeof(Record));
}

// A byte block of `size` zeros: the record of an absent interface.
prim::Ref<prim::Data> zeroBytes(size_t size) {
    return prim::Data::make(std::vector<uint8_t>(size, 0));
}

bool samePart(const prim::Ref<prim::Value>& a, const prim::Ref<prim::Value>& b) {
    // Two absent parts are equal and an absent one differs from a present one; isEqual is reached
    // only with both present.
    if (!a || !b) return !a && !b;
    return a->isEqual(*b);
}

} // namespace

// Items that are not dictionaries give no result and are left out. When nothing remains the answer
// is null, so a caller never gets an empty array.
prim::Ref<prim::Array> WBWiFiScanResultsWithScanRecords(const prim::Ref<prim::Array>& records) {
    if (!records) return nullptr;
    auto out = prim::Array::make();
    for (const auto& item : *records)
        if (auto result = WBWiFiScanResultWithScanRecord(prim::cast<prim::Dictionary>(item))) out->append(result);
    return out->empty() ? nullptr : out;
}

namespace {

// Sources may leave out functions they do not offer, and calling an empty std::function would
// throw.
void call(const std::function<void()>& f) {
    if (f) f();
}

} // namespace

// ---- Helpers of the model --------------------------------------------------------------

prim::Ref<model::WBWiFiScanResult> WBWiFiScanResultWithScanRecord(const prim::Ref<prim::Dictionary>& record) {
    if (!record) return nullptr;
    auto result = model::WBWiFiScanResult::make();
    result->setSsid(record->getData("SSID"));
    result->setSsidString(record->getString("SSID_STR"));
    // An address that bssidText cannot convert is kept as the record wrote it.
    if (auto bssid = record->getString("BSSID")) result->setBssid(bssidText(*bssid).value_or(*bssid));
    // The channel is set only when the record has a number for it; missing flags read as 0.
    if (auto channel = record->getInt("CHANNEL"))
        result->setChannel(WBModelChannel({*channel, static_cast<uint32_t>(record->getInt("CHANNEL_FLAGS").value_or(0))}));
    result->setRssi(record->getInt("RSSI"));
    result->setNoise(record->getInt("NOISE"));
    result->setBeaconInterval(record->getInt("BEACON_INT"));
    // Driver scan records carry the code of the country element.
    auto country = record->getString("COUNTRY_CODE");
    // The record's own country code wins; the country element is consulted only when that is
    // missing.
    if (!country)
        if (auto element = record->getDict("80211D_IE")) country = element->getString("IE_KEY_80211D_COUNTRY_CODE");
    result->setCountryCode(country);
    // The result keeps a deep copy, so later changes to the caller's record do not reach it.
    result->setScanRecord(prim::cast<prim::Dictionary>(record->deepCopy()));
    return result;
}

WBEventRef WBEventFromStatusEvent(const WiFiStatusEvent& event) {
    auto e = model::WBEvent::make();
    e->setEventID(event.eventID);
    e->setTimestamp(event.timestamp);
    if (event.info) e->setInfo(event.info);
    return e;
}

// Each timer first fires after `first` and then at `interval`, with no leeway, and runs its block
// on the queue it was given. The factory's result is null when the source cannot be made.
WBStatusTimerFactory WBDispatchStatusTimers() {
    return [](dispatch::QueuePtr queue, std::chrono::nanoseconds first, std::chrono::nanoseconds interval,
              std::function<void()> fire) -> WBStatusTimerPtr {
        auto source = dispatch::Source::createTimer(std::move(queue));
        if (!source) return nullptr;
        source->setTimer(dispatch::timeFromNow(first), interval, dispatch::Duration::zero());
        source->setEventHandler(std::move(fire));
        // Activated last, when the time and the handler are both set.
        source->activate();
        return std::make_shared<DispatchStatusTimer>(std::move(source));
    };
}

// ---- Creation --------------------------------------------------------------------------

WBStatusManager::WBStatusManager(WBStatusManagerOptions options) : options_(std::move(options)) {}

// The object must belong to a shared_ptr before setUp() runs: setUp() installs blocks made from
// weak_from_this(), which would be empty in the constructor, and such blocks would drop every
// event.
std::shared_ptr<WBStatusManager> WBStatusManager::init(WBStatusManagerOptions options) {
    std::shared_ptr<WBStatusManager> self(new WBStatusManager(std::move(options)));
    if (!self->setUp()) return nullptr;
    return self;
}

bool WBStatusManager::setUp() {
    // Options left empty get the dispatch timers, the system clock and the default Wi-Fi interface
    // here; later code calls these three without checking them.
    if (!options_.timers) options_.timers = WBDispatchStatusTimers();
    if (!options_.now) options_.now = systemNow;
    if (!options_.makeWiFiInterface)
        options_.makeWiFiInterface = [](const WiFiInterfaceHooks& hooks) {
            return WBWiFiInterface::initWithInterfaceName(std::nullopt, hooks);
        };
    queue_ = dispatch::Queue::create("com.corvex.wifibrisance.status");
    if (!queue_) return false;
    // The marker points to the queue without owning it, hence the deleter that does nothing. An
    // owning pointer would make the queue hold itself and never be released.
    queue_->setSpecific(&kStatusQueueMarkerKey, std::shared_ptr<void>(queue_.get(), [](void*) {}));
    // The global configuration, power and reachability monitors are the
    // sources handed in; they exist from here on.
    queue_->sync([&] { __setupCallbacks(); });
    return true;
}

WBStatusManager::~WBStatusManager() {
    // Monitor blocks hold the manager weakly; a timer would still fire.
    if (forceUpdateTimer_) forceUpdateTimer_->cancel();
    if (coalesceUpdateTimer_) coalesceUpdateTimer_->cancel();
}

bool WBStatusManager::onQueue() const {
    // The key is shared by all managers but the value is each one's own queue, so running on one
    // manager's queue does not count as running on another's.
    return queue_ && dispatch::Queue::currentSpecific(&kStatusQueueMarkerKey).get() == queue_.get();
}

void WBStatusManager::waitForQueue() {
    // An empty block on a serial queue returns after everything queued before it has run. On the
    // queue itself the sync would wait for its own caller, so nothing is done there.
    if (!onQueue()) queue_->sync([] {});
}

// ---- Lazy monitors -----------------------------------------------------------------------

std::shared_ptr<WBWiFiInterface> WBStatusManager::wifi() {
    return onQueueSync([&] { return __wifi(); });
}

// Makes the interface on first use, then its sources, callbacks and, if monitoring is on, its
// monitors. A failed creation is not remembered, so the next call tries again. The order matters:
// the sources are looked up by the interface's name, and the callbacks can be installed only on
// sources that exist.
std::shared_ptr<WBWiFiInterface> WBStatusManager::__wifi() {
    if (wifi_) return wifi_;
    auto hooks = options_.wifiHooks;
    if (!hooks.supplicantState) {
        // The interface's security reads its own 802.1X monitor. The sources
        // are set once, below, before anyone else sees the interface.
        std::weak_ptr<WBStatusManager> weak = weak_from_this();
        // Weak, because the manager owns the interface that is handed this hook.
        hooks.supplicantState = [weak](const std::string& name) -> int64_t {
            auto self = weak.lock();
            // Answers 0 for any name but the Wi-Fi interface's own, and also while the interface
            // is still being made, when wifi_ is not yet set.
            if (!self || !self->wifi_ || self->wifi_->interfaceName() != name) return 0;
            const auto& sources = self->wifiSources_;
            return sources && sources->eapolSupplicantState ? sources->eapolSupplicantState() : 0;
        };
    }
    wifi_ = options_.makeWiFiInterface(hooks);
    if (!wifi_) return nullptr;
    if (options_.sources.interfaceSources) {
        wifiSources_ = options_.sources.interfaceSources(wifi_->interfaceName());
        if (auto pairlane = wifi_->pairlaneInterface())
            pairlaneSources_ = options_.sources.interfaceSources(pairlane->interfaceName());
    }
    // Runs for all monitors again, as wifi_ and its sources were missing the last time.
    __setupCallbacks();
    // Catches up for an interface made after monitoring began. During a first start the flag is
    // still false, and __forEachMonitor() does the starting instead.
    if (isMonitoringEvents_) {
        wifi_->startEventMonitoring();
        if (wifiSources_) {
            call(wifiSources_->eap8021X.startEventMonitoring);
            call(wifiSources_->networkInterface.startEventMonitoring);
            call(wifiSources_->networkService.startEventMonitoring);
        }
        if (auto pairlane = wifi_->pairlaneInterface()) pairlane->startEventMonitoring();
    }
    return wifi_;
}

const WBBluetoothSources* WBStatusManager::bluetooth() {
    return onQueueSync([&] { return __bluetooth(); });
}

const WBBluetoothSources* WBStatusManager::__bluetooth() {
    // The pointer refers to the manager's own member, so it must not be used after the manager is
    // gone.
    if (bluetooth_) return &*bluetooth_;
    if (!options_.sources.makeBluetoothController) return nullptr;
    bluetooth_ = options_.sources.makeBluetoothController();
    // As with Wi-Fi, a failed creation is tried again on the next call.
    if (!bluetooth_) return nullptr;
    // Asked once, when the controller is made; a later change of availability does not alter this
    // flag. A controller without the function counts as unavailable.
    bluetoothAvailable_ = bluetooth_->isAvailable && bluetooth_->isAvailable();
    // An unavailable controller is kept, but neither watched nor heard.
    if (bluetoothAvailable_) {
        __setupCallbacks();
        if (isMonitoringEvents_) call(bluetooth_->monitor.startEventMonitoring);
    }
    return &*bluetooth_;
}

// ---- Callbacks ---------------------------------------------------------------------------

void WBStatusManager::setCallback(WBStatusCallback slot, WBEventCallback callback) {
    // Set on the queue and waited for, so events handled there after the return use the new
    // callback. An empty callback clears the slot.
    auto set = [&] { callbacks_[size_t(slot)] = std::move(callback); };
    if (onQueue()) set();
    else queue_->sync(set);
}

WBEventCallback WBStatusManager::callback(WBStatusCallback slot) {
    return onQueueSync([&] { return callbacks_[size_t(slot)]; });
}

// Makes the block a monitor calls with its event, from whatever thread it uses. The block holds
// the queue itself, so it can post without first reaching the manager; the manager is looked up on
// the queue, and the event is dropped if it is gone.
WBEventCallback WBStatusManager::monitorBlock(WBStatusCallback slot) {
    std::weak_ptr<WBStatusManager> weak = weak_from_this();
    auto queue = queue_;
    return [weak, queue, slot](WBEventRef event) {
        if (!event) return;
        queue->async([weak, slot, event] {
            auto self = weak.lock();
            if (!self) return;
            // The refresh is requested and the event recorded before it is forwarded, so a
            // callback that reads eventHistory() directly on this queue already finds its event
            // there.
            self->__requestCoalescedUpdate();
            self->__recordEvent(event);
            // A copy: the callback may replace its own slot.
            if (auto forward = self->callbacks_[size_t(slot)]) forward(event);
        });
    };
}

// Called at setup and again when the Wi-Fi interface or an available Bluetooth controller is made.
// It covers whatever exists at that moment, so each run has to cope with absent interfaces and
// absent setters.
void WBStatusManager::__setupCallbacks() {
    auto install = [&](const WBMonitorSeam& monitor, WBStatusCallback slot) {
        if (monitor.setCallback) monitor.setCallback(monitorBlock(slot));
    };
    // The interfaces raise their own event type, which is turned into the model's event before it
    // enters the common block. Wi-Fi and the peer link share this path and differ only in the
    // slot.
    auto installOnInterface = [&](WBWiFiInterface& interface, WBStatusCallback slot) {
        interface.setUpdatedWiFiCallback(
            [block = monitorBlock(slot)](const WiFiStatusEvent& e) { block(WBEventFromStatusEvent(e)); });
    };
    if (wifi_) {
        installOnInterface(*wifi_, WBStatusCallback::UpdatedWiFi);
        if (auto pairlane = wifi_->pairlaneInterface()) installOnInterface(*pairlane, WBStatusCallback::UpdatedPairlane);
        if (wifiSources_) {
            install(wifiSources_->networkInterface, WBStatusCallback::UpdatedWiFiNetworkInterface);
            install(wifiSources_->networkService, WBStatusCallback::UpdatedWiFiNetworkService);
            install(wifiSources_->eap8021X, WBStatusCallback::UpdatedWiFiEAP8021X);
        }
    }
    if (bluetooth_ && bluetoothAvailable_) install(bluetooth_->monitor, WBStatusCallback::UpdatedBluetooth);
    const auto& s = options_.sources;
    install(s.global, WBStatusCallback::UpdatedGlobalNetworkConfiguration);
    install(s.powerManagement, WBStatusCallback::UpdatedPowerManagement);
    install(s.powerSource, WBStatusCallback::UpdatedPowerSource);
    // The power source raises two kinds of event, and the low-battery one has its own setter
    // beside the monitor's.
    if (s.setLowBatteryCallback) s.setLowBatteryCallback(monitorBlock(WBStatusCallback::LowBattery));
    install(s.reachability, WBStatusCallback::UpdatedCorvexReachability);
}

// ---- Events and history ------------------------------------------------------------------

std::vector<WBEventRef> WBStatusManager::eventHistory() {
    // Returns a copy of the list, oldest first, which later events do not change.
    return onQueueSync([&] { return eventHistory_; });
}

// Only adds to the history: unlike a monitor's event, this one reaches no callback and requests no
// refresh. It is recorded asynchronously, so a caller off the queue can use waitForQueue() before
// looking for it.
void WBStatusManager::addEvent(WBEventRef event) {
    if (!event) return;
    std::weak_ptr<WBStatusManager> weak = weak_from_this();
    queue_->async([weak, event] {
        if (auto self = weak.lock()) self->__recordEvent(event);
    });
}

void WBStatusManager::__recordEvent(WBEventRef event) {
    eventHistory_.push_back(std::move(event));
    // Entries come one at a time, so removing the oldest once is enough: a full history grows to
    // the limit plus one and falls back to the limit.
    if (eventHistory_.size() > kEventHistoryLimit) eventHistory_.erase(eventHistory_.begin());
}

// The event for a changed part. Without a part the info is an empty dictionary rather than
// missing, so receivers can look up the key in either case.
WBEventRef WBStatusManager::__makeEvent(int64_t id, const char* key, prim::Ref<prim::Value> part) {
    auto event = model::WBEvent::make();
    event->setEventID(id);
    event->setTimestamp(options_.now());
    auto info = prim::Dictionary::make();
    if (part) info->set(key, part);
    event->setInfo(info);
    return event;
}

// ---- Monitoring and refresh ----------------------------------------------------------------

void WBStatusManager::startEventMonitoring() {
    std::weak_ptr<WBStatusManager> weak = weak_from_this();
    queue_->async([weak] {
        auto self = weak.lock();
        if (!self) return;
        // The flag is set after this call because the call may make the interface through
        // __wifi(). With the flag already true, __wifi() would start the new interface and its
        // monitors, and this call would then start them a second time.
        self->__forEachMonitor(true);
        self->isMonitoringEvents_ = true;
        self->__armForceUpdateTimer();
    });
}

void WBStatusManager::stopEventMonitoring() {
    std::weak_ptr<WBStatusManager> weak = weak_from_this();
    queue_->async([weak] {
        auto self = weak.lock();
        if (!self) return;
        self->__forEachMonitor(false);
        // With the flag down, an interface made later by a snapshot is not started.
        self->isMonitoringEvents_ = false;
        // A refresh already pending still runs.
        if (self->forceUpdateTimer_) {
            // Resetting the pointer matters as much as cancelling: __armForceUpdateTimer() takes
            // any timer still held as running and would not arm a new one at the next start.
            self->forceUpdateTimer_->cancel();
            self->forceUpdateTimer_.reset();
        }
    });
}

bool WBStatusManager::isMonitoringEvents() {
    return onQueueSync([&] { return isMonitoringEvents_; });
}

// Starts or stops the monitors in one fixed order, on the queue. Functions a source leaves out are
// skipped.
void WBStatusManager::__forEachMonitor(bool start) {
    auto toggle = [start](const WBMonitorSeam& m) { call(start ? m.startEventMonitoring : m.stopEventMonitoring); };
    // Starting makes the interface; stopping touches only what exists.
    auto wifi = start ? __wifi() : wifi_;
    if (wifi) {
        if (start) wifi->startEventMonitoring();
        else wifi->stopEventMonitoring();
        // The Wi-Fi sources exist only together with the interface, so they are toggled inside its
        // branch.
        if (wifiSources_) {
            toggle(wifiSources_->eap8021X);
            toggle(wifiSources_->networkInterface);
            toggle(wifiSources_->networkService);
        }
        if (auto pairlane = wifi->pairlaneInterface()) {
            if (start) pairlane->startEventMonitoring();
            else pairlane->stopEventMonitoring();
        }
    }
    if (bluetooth_) toggle(bluetooth_->monitor);
    const auto& s = options_.sources;
    toggle(s.global);
    toggle(s.powerManagement);
    toggle(s.powerSource);
    toggle(s.reachability);
}

void WBStatusManager::__armForceUpdateTimer() {
    // A repeated start keeps the running timer and does not begin its period again.
    if (forceUpdateTimer_) return;
    std::weak_ptr<WBStatusManager> weak = weak_from_this();
    // The first firing comes one full interval after the start. It goes through the coalescing
    // step, so it merges with a refresh that is already pending.
    forceUpdateTimer_ = options_.timers(queue_, kForceUpdateInterval, kForceUpdateInterval, [weak] {
        auto self = weak.lock();
        if (!self) return;
        WB_STATUS_LOG("force update status!!!");
        self->__requestCoalescedUpdate();
    });
}

// Brings requests close together into one refresh. The first arms the timer and later ones join it
// without moving it: with a delay D, requests at 0 and D/2 give one refresh at D. A steady stream
// of events therefore cannot put the refresh off without end.
void WBStatusManager::__requestCoalescedUpdate() {
    if (coalesceUpdateTimer_) return;
    std::weak_ptr<WBStatusManager> weak = weak_from_this();
    // The interval is zero because this timer is meant for one firing; its handler cancels it.
    coalesceUpdateTimer_ = options_.timers(queue_, kCoalesceDelay, std::chrono::nanoseconds::zero(), [weak] {
        auto self = weak.lock();
        // A firing that finds no timer held has nothing to do.
        if (!self || !self->coalesceUpdateTimer_) return;
        // Back to idle first: what the refresh raises arms the next one.
        self->coalesceUpdateTimer_->cancel();
        self->coalesceUpdateTimer_.reset();
        WB_STATUS_LOG("updating connection status now!!!");
        self->__updateStatus();
    });
}

// Takes a snapshot and reports the parts that differ from the last one reported. If only the
// signal strength moved from -60 to -61, the whole snapshots differ, the Wi-Fi part is reported
// and the other four, being equal, are not.
void WBStatusManager::__updateStatus() {
    auto snapshot = __status();
    // Without a change the old snapshot stays as the one to compare with.
    if (updateStatus_ && snapshot->isEqual(*updateStatus_)) return;
    WB_STATUS_LOG("[local] UPDATE STATUS =>\n" + snapshot->description());
    // One row for each part: the callback slot, the event's number and key, and a function that
    // picks the part as a plain value, so that one loop can handle the different types.
    struct Part {
        WBStatusCallback slot;
        int64_t id;
        const char* key;
        prim::Ref<prim::Value> (*of)(const model::WBStatus&);
    };
    static const Part parts[] = {
        {WBStatusCallback::UpdatedWiFiStatus, kWBEventWiFiStatus, "WiFiStatus",
         [](const model::WBStatus& s) -> prim::Ref<prim::Value> { return s.wifi(); }},
        {WBStatusCallback::UpdatedPairlaneStatus, kWBEventPairlaneStatus, "PairlaneStatus",
         [](const model::WBStatus& s) -> prim::Ref<prim::Value> { return s.pairlane(); }},
        {WBStatusCallback::UpdatedNetworkStatus, kWBEventNetworkStatus, "NetworkStatus",
         [](const model::WBStatus& s) -> prim::Ref<prim::Value> { return s.network(); }},
        {WBStatusCallback::UpdatedBluetoothStatus, kWBEventBluetoothStatus, "BluetoothStatus",
         [](const model::WBStatus& s) -> prim::Ref<prim::Value> { return s.bluetooth(); }},
        {WBStatusCallback::UpdatedPowerStatus, kWBEventPowerStatus, "PowerStatus",
         [](const model::WBStatus& s) -> prim::Ref<prim::Value> { return s.power(); }},
    };
    for (const auto& part : parts) {
        auto now = part.of(*snapshot);
        // On the first run there is nothing to compare with, so all five parts are reported.
        if (updateStatus_ && samePart(part.of(*updateStatus_), now)) continue;
        // A copy, as the callback may replace its own slot while it runs.
        auto callback = callbacks_[size_t(part.slot)];
        // These events go to the callback alone and are not added to the history.
        if (callback) callback(__makeEvent(part.id, part.key, now));
    }
    // A deep copy, because the callbacks were given parts of this snapshot; a receiver that alters
    // one must not alter what the next refresh compares with. It is stored even for parts whose
    // slot is empty, so a callback set later hears of the next change and not of the current
    // state.
    updateStatus_ = prim::cast<model::WBStatus>(snapshot->deepCopy());
}

// ---- Snapshots ---------------------------------------------------------------------------

WBStatusRef WBStatusManager::status() {
    // Reads everything anew instead of returning the last reported snapshot, and makes the Wi-Fi
    // interface if there is none yet.
    return onQueueSync([&] { return __status(); });
}

prim::Ref<model::WBWiFiStatus> WBStatusManager::wifiStatus() {
    return onQueueSync([&] { return __wifiStatus(); });
}

prim::Ref<model::WBPairlaneStatus> WBStatusManager::pairlaneStatus() {
    return onQueueSync([&] { return __pairlaneStatus(); });
}

prim::Ref<model::WBBluetoothStatus> WBStatusManager::bluetoothStatus() {
    return onQueueSync([&] { return __bluetoothStatus(); });
}

prim::Ref<model::WBNetworkStatus> WBStatusManager::networkStatus() {
    return onQueueSync([&] { return __networkStatus(); });
}

prim::Ref<model::WBPowerStatus> WBStatusManager::powerStatus() {
    return onQueueSync([&] { return __powerStatus(); });
}

// Gives callers with the same identifier the same snapshot: the first call takes it, and later
// calls return it unchanged, however the state has moved, until it is cleared. Without an
// identifier the answer is null and nothing is read.
WBStatusRef WBStatusManager::cachedStatusWithUUID(const std::optional<std::string>& uuid) {
    if (!uuid) return nullptr;
    return onQueueSync([&] {
        auto found = cachedStatusUUIDMap_.find(*uuid);
        if (found != cachedStatusUUIDMap_.end()) return found->second;
        auto snapshot = __status();
        cachedStatusUUIDMap_.emplace(*uuid, snapshot);
        return snapshot;
    });
}

// Returns before the entry is gone. A lookup made from another thread after this call waits behind
// the removal, but one made directly on the queue before the block has run still finds the old
// snapshot.
void WBStatusManager::clearCachedStatusWithUUID(const std::string& uuid) {
    std::weak_ptr<WBStatusManager> weak = weak_from_this();
    queue_->async([weak, uuid] {
        if (auto self = weak.lock()) self->cachedStatusUUIDMap_.erase(uuid);
    });
}

// Reads the parts one after another, so they are close in time but not from a single instant. Each
// helper returns an object even when its source is absent, so no part is null.
WBStatusRef WBStatusManager::__status() {
    auto status = model::WBStatus::make();
    status->setWifi(__wifiStatus());
    status->setPairlane(__pairlaneStatus());
    status->setBluetooth(__bluetoothStatus());
    status->setNetwork(__networkStatus());
    status->setPower(__powerStatus());
    return status;
}

prim::Ref<model::WBWiFiStatus> WBStatusManager::__wifiStatus() {
    auto s = model::WBWiFiStatus::make();
    auto wifi = __wifi();
    // Without an interface the status holds just a block of zeros for the power record, and every
    // other field stays unset.
    if (!wifi) {
        s->setPower(zeroBytes(sizeof(PowerRecord)));
        return s;
    }
    if (wifiSources_ && wifiSources_->hardwareAddress) s->setMacAddress(wifiSources_->hardwareAddress());
    s->setInterfaceName(wifi->interfaceName());
    s->setPowerOn(wifi->powerOn());
    s->setOpMode(int64_t{wifi->opMode()});
    s->setSsid(wifi->ssid());
    s->setSsidString(wifi->ssidString());
    s->setBssid(wifi->bssid());
    s->setSecurity(wifi->security());
    s->setTxRate(wifi->txRate());
    s->setRssi(wifi->rssi());
    s->setNoise(wifi->noise());
    s->setPhyMode(wifi->phyMode());
    if (auto channel = wifi->channel()) s->setChannel(WBModelChannel(*channel));
    // This list is set even when it is empty, whereas the supported channels below stay unset when
    // the interface cannot give them.
    auto updates = prim::Array::make();
    for (const auto& u : wifi->linkQualityUpdates()) updates->append(WBModelLinkQualityUpdate(u));
    s->setLinkQualityUpdates(updates);
    if (auto supported = wifi->supportedChannels()) {
        auto channels = prim::Array::make();
        for (const auto& c : *supported) channels->append(WBModelChannel(c));
        s->setSupportedChannels(channels);
    }
    s->setCountryCode(wifi->countryCode());
    s->setMcsIndex(wifi->mcsIndex());
    s->setGuardInterval(wifi->guardInterval());
    s->setNumberOfSpacialStreams(wifi->numberOfSpacialStreams());
    s->setPower(recordBytes(wifi->power()));
    s->setBtcMode(recordBytes(wifi->coexMode()));
    if (wifiSources_) {
        if (wifiSources_->eapolControlMode) s->setEapolControlMode(wifiSources_->eapolControlMode());
        if (wifiSources_->eapolSupplicantState) s->setEapolSupplicantState(wifiSources_->eapolSupplicantState());
        // Read once into a local, so that the identifier, addresses and routers below come from
        // the same reading.
        if (wifiSources_->networkServiceValues) {
            auto service = wifiSources_->networkServiceValues();
            s->setNetworkServiceID(service.serviceID);
            s->setIpv4ConfigMethod(service.ipv4ConfigMethod);
            s->setIpv6ConfigMethod(service.ipv6ConfigMethod);
            s->setIpv4Addresses(service.ipv4Addresses);
            s->setIpv6Addresses(service.ipv6Addresses);
            s->setDnsAddresses(service.dnsServerAddresses);
            s->setIpv4RouterAddress(service.ipv4Router);
            s->setIpv6RouterAddress(service.ipv6Router);
        }
    }
    // Without a current network this is null, and likewise the cached results when the scan cache
    // yields none.
    s->setLastJoinedScanResult(WBWiFiScanResultWithScanRecord(wifi->currentNetwork()));
    s->setCachedScanResults(WBWiFiScanResultsWithScanRecords(wifi->scanCache()));
    return s;
}

// Fills the peer-link part. Without such an interface its name, power and addresses stay unset,
// but each driver record is still present as zeros, so readers find blocks of the usual length.
prim::Ref<model::WBPairlaneStatus> WBStatusManager::__pairlaneStatus() {
    auto s = model::WBPairlaneStatus::make();
    auto wifi = __wifi();
    auto pairlane = wifi ? wifi->pairlaneInterface() : nullptr;
    // The driver records, each a byte block of exactly its length; zeros
    // without a peer-link interface.
    struct Record {
        // The setter that takes the block, the length used when there is no interface, and the
        // function that reads the record from one.
        void (model::WBPairlaneStatus::*set)(prim::Ref<prim::Data>);
        size_t size;
        prim::Ref<prim::Data> (*read)(WBWiFiInterface&);
    };
// Takes the length from the named type and the bytes from the getter's result, so the type named
// in a row must be the one the getter returns; otherwise the block's length would change with the
// interface's presence. The lambda captures nothing, which lets it become the plain function
// pointer the row needs.
#define BRISANCE_PAIRLANE_RECORD(setter, type, getter) \
    Record{&model::WBPairlaneStatus::setter, sizeof(type), [](WBWiFiInterface& i) { return recordBytes(i.getter()); }}
    static const Record records[] = {
        BRISANCE_PAIRLANE_RECORD(setPairlaneSyncEnabled, PairlaneSyncEnabled, pairlaneSyncEnabled),
        BRISANCE_PAIRLANE_RECORD(setPairlaneSyncState, PairlaneSyncState, pairlaneSyncState),
        BRISANCE_PAIRLANE_RECORD(setPairlaneSyncChannelSequence, PairlaneSyncChannelSequence, pairlaneSyncChannelSequence),
        BRISANCE_PAIRLANE_RECORD(setPairlaneStrategy, PairlaneStrategy, pairlaneStrategy),
        BRISANCE_PAIRLANE_RECORD(setPairlaneElectionParameters, PairlaneElectionParameters, pairlaneElectionParameters),
        BRISANCE_PAIRLANE_RECORD(setPairlaneMasterChannel, PairlaneMasterChannel, pairlaneMasterChannel),
        BRISANCE_PAIRLANE_RECORD(setPairlaneSecondaryMasterChannel, PairlaneSecondaryMasterChannel,
                                 pairlaneSecondaryMasterChannel),
        BRISANCE_PAIRLANE_RECORD(setPairlaneOpMode, PairlaneOpMode, pairlaneOpMode),
        BRISANCE_PAIRLANE_RECORD(setPairlaneSyncParameters, PairlaneSyncParameters, pairlaneSyncParameters),
    };
#undef BRISANCE_PAIRLANE_RECORD
    if (pairlane) {
        s->setInterfaceName(pairlane->interfaceName());
        s->setPower(pairlane->powerOn());
        if (pairlaneSources_ && pairlaneSources_->networkServiceValues)
            s->setIpv6Addresses(pairlaneSources_->networkServiceValues().ipv6Addresses);
    }
    // Calls each row's setter through its member pointer, with the record just read or with as
    // many zeros as that record has bytes.
    for (const auto& r : records) ((*s).*r.set)(pairlane ? r.read(*pairlane) : zeroBytes(r.size));
    // Not taken from the interface, so it is set whether or not there is one.
    s->setFlingDiscoverableMode(WBFlingDiscoverableMode());
    return s;
}

prim::Ref<model::WBBluetoothStatus> WBStatusManager::__bluetoothStatus() {
    auto s = model::WBBluetoothStatus::make();
    // Only a controller already made is read.
    if (!bluetooth_ || !bluetooth_->values) return s;
    // Availability is not checked here: a controller kept as unavailable is still asked for its
    // values. Before bluetooth() has made a controller, the part stays empty.
    auto v = bluetooth_->values();
    s->setAddress(v.address);
    s->setPowerOn(v.powerOn);
    s->setIsDiscoverable(v.isDiscoverable);
    s->setIsConnectable(v.isConnectable);
    s->setIsScanning(v.isScanning);
    s->setDevices(v.devices);
    return s;
}

prim::Ref<model::WBNetworkStatus> WBStatusManager::__networkStatus() {
    auto s = model::WBNetworkStatus::make();
    const auto& sources = options_.sources;
    // Without this source the primary interface, service and address fields stay unset; the
    // reachability value below is set regardless.
    if (sources.globalValues) {
        auto g = sources.globalValues();
        s->setPrimaryIPv4InterfaceName(g.ipv4InterfaceName);
        s->setPrimaryIPv4ServiceName(g.ipv4ServiceName);
        s->setPrimaryIPv4ServiceID(g.ipv4ServiceID);
        s->setPrimaryIPv6InterfaceName(g.ipv6InterfaceName);
        s->setPrimaryIPv6ServiceName(g.ipv6ServiceName);
        s->setPrimaryIPv6ServiceID(g.ipv6ServiceID);
        s->setPrimaryIPv4Addresses(g.ipv4Addresses);
        s->setPrimaryIPv6Addresses(g.ipv6Addresses);
        s->setPrimaryIPv4Router(g.ipv4Router);
        s->setPrimaryIPv6Router(g.ipv6Router);
        s->setPrimaryDNSAddresses(g.dnsServerAddresses);
    }
    // A missing source and flags of zero both read as 0 here. Widening the unsigned flags keeps
    // them positive: 0x80000000 becomes 2147483648.
    s->setIsCorvexReachable(int64_t{sources.reachabilityFlags ? sources.reachabilityFlags() : 0u});
    return s;
}

prim::Ref<model::WBPowerStatus> WBStatusManager::__powerStatus() {
    auto s = model::WBPowerStatus::make();
    const auto& sources = options_.sources;
    if (sources.powerSourceValues) {
        auto v = sources.powerSourceValues();
        s->setPowerSourceType(v.powerSourceType);
        s->setBatteryWarningLevel(v.batteryWarningLevel);
        s->setInternalBatteryLevel(v.internalBatteryLevel);
    }
    // Independent of the power-source values: either source may be missing, and then only its own
    // fields stay unset.
    if (sources.powerStateCaps) s->setPowerStateCaps(int64_t{sources.powerStateCaps()});
    return s;
}

} // namespace brisance::status
