/*
 * Turns events from Bluetooth profiles, association and periodic collection into Wi-Fi byte and
 * minute totals for each interface, and submits them with a few smaller power and thermal records.
 * An event passes through the asynchronous entry, which takes a detour over the metrics queue on
 * devices with cellular data, and ends in one collecting function. That function reads the
 * interface counters, finds the interface's record and opens, closes or splits the measured
 * periods. The totals grow in the record until a collection event submits and clears them. The
 * clock and the counter source can be replaced for tests.
 */
#include "wifi/daemon/metrics/wifi_metrics_interface_stats.h"

#include <ifaddrs.h>
#include <linux/if_link.h>
#include <net/if.h>
#include <sys/socket.h>

#include <cstring>
#include <mutex>
#include <utility>

#include "platform/devicetraits/devicetraits.h"
#include "platform/runloop/runloop.h"
#include "wifi/daemon/metrics/wifi_metrics_manager.h"
#include "wifi/daemon/metrics/wifi_onestats.h"
#include "wifi/daemon/metrics/wifi_qrm_manager.h"
#include "wifi/daemon/wifi_device.h"
#include "wifi/daemon/wifi_logging.h"

namespace prim = tessel::prim;

namespace {

// Guards gClock and gReader. Users copy the function out under the lock and call it after release,
// so a replacement that itself calls a setter doesn't deadlock on this non-recursive mutex.
std::mutex gSeamMutex;
std::function<double()> gClock;
WiFiMetricsInterfaceCountersReader gReader;

// The 32-bit received and sent byte counters of every link-layer entry
// that carries statistics.
bool readSystemCounters(std::vector<WiFiMetricsInterfaceCounters>* out) {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return false;
    for (const ifaddrs* a = list; a; a = a->ifa_next) {
        // getifaddrs lists an interface once per address, and only the AF_PACKET entry carries
        // rtnl_link_stats in ifa_data. Without the family test the cast below would read other
        // data as counters.
        if (!a->ifa_name || !a->ifa_addr || a->ifa_addr->sa_family != AF_PACKET || !a->ifa_data) continue;
        const auto* stats = static_cast<const rtnl_link_stats*>(a->ifa_data);
        out->push_back({a->ifa_name, stats->rx_bytes, stats->tx_bytes});
    }
    ::freeifaddrs(list);
    return true;
}

// An installed reader replaces the system one entirely; an empty std::function tests false and
// selects getifaddrs.
bool readCounters(std::vector<WiFiMetricsInterfaceCounters>* out) {
    WiFiMetricsInterfaceCountersReader reader;
    {
        std::lock_guard lock(gSeamMutex);
        reader = gReader;
    }
    return reader ? reader(out) : readSystemCounters(out);
}

// Interface names as the system's C text of at most 15 characters.
std::string interfaceNameText(std::string_view name) { return std::string(name.substr(0, IFNAMSIZ - 1)); }

// Both sides are cut to 15 characters before comparing, so a longer configured name still matches
// the kernel's shortened one. The first match wins. The result points into the list and is valid
// only while that list is unchanged.
const WiFiMetricsInterfaceCounters* findEntry(const std::vector<WiFiMetricsInterfaceCounters>& list,
                                              const std::string& name) {
    for (const auto& entry : list)
        if (interfaceNameText(entry.name) == name) return &entry;
    return nullptr;
}

// One measured period of the record: a Bluetooth profile or the
// association, with its snapshots and the totals it adds to.
struct Period {
    // These pointers reach into the device's metrics record, so a Period must not outlive it. They
    // are also why the const methods below can change the totals.
    uint8_t* active;
    uint32_t* rxSnapshot;
    uint32_t* txSnapshot;
    double* start;
    uint32_t* rxTotal;
    uint32_t* txTotal;
    uint32_t* minutes;

    void restart(uint32_t rx, uint32_t tx, double now) const {
        *rxSnapshot = rx;
        *txSnapshot = tx;
        *start = now;
    }
    // Adds to the totals but leaves the snapshots and the active flag alone. Closing twice without
    // a restart between would count the same bytes twice.
    void close(uint32_t rx, uint32_t tx, double now) const {
        *rxTotal += WiFiMetricsCounterDelta(rx, *rxSnapshot);
        *txTotal += WiFiMetricsCounterDelta(tx, *txSnapshot);
        *minutes += WiFiMetricsMinutesSince(*start, now);
    }
};

// Maps an event type to the record fields it measures. Every type other than the three profiles
// falls to the association's fields, so a new profile needs its own case here and an entry in
// forEachActiveProfile.
Period profilePeriod(WiFiMetricsDeviceMetrics& r, uint32_t type) {
    auto& s = r.interfaceStats;
    switch (type) {
    case kWiFiInterfaceStatsA2dp:
        return {&r.a2dpActive, &r.wifiRxBytesAtA2dpStart, &r.wifiTxBytesAtA2dpStart, &r.a2dpStart,
                &s.wifiA2dpRxBytes, &s.wifiA2dpTxBytes, &s.a2dpAssocMinutes};
    case kWiFiInterfaceStatsSco:
        return {&r.scoActive, &r.wifiRxBytesAtScoStart, &r.wifiTxBytesAtScoStart, &r.scoStart,
                &s.wifiScoRxBytes, &s.wifiScoTxBytes, &s.scoAssocMinutes};
    case kWiFiInterfaceStatsHid:
        return {&r.hidActive, &r.wifiRxBytesAtHidStart, &r.wifiTxBytesAtHidStart, &r.hidStart,
                &s.wifiHidRxBytes, &s.wifiHidTxBytes, &s.hidAssocMinutes};
    default:
        return {&r.wifiAssociated, &r.wifiRxBytesAtAssocStart, &r.wifiTxBytesAtAssocStart, &r.assocStart,
                &s.wifiRxBytes, &s.wifiTxBytes, &s.wifiAssocMinutes};
    }
}

// Visits the Bluetooth profiles now connected. The association is left out because callers handle
// it separately.
template <class Action>
void forEachActiveProfile(WiFiMetricsDeviceMetrics& r, Action action) {
    for (uint32_t type : {kWiFiInterfaceStatsA2dp, kWiFiInterfaceStatsSco, kWiFiInterfaceStatsHid}) {
        Period p = profilePeriod(r, type);
        if (*p.active) action(p);
    }
}

// The order matters: bytes become kilobytes in place, the record is submitted, and only then is it
// cleared. The active flags and start snapshots lie outside interfaceStats and survive, so periods
// still running carry over.
void submitInterfaceStats(WiFiMetricsDeviceMetrics& r, double now) {
    auto& s = r.interfaceStats;
    s.statsCollectionMinutes = WiFiMetricsMinutesSince(r.statsPeriodStart, now);
    // Only byte totals are converted; the minute totals go out as they are.
    for (uint32_t* bytes : {&s.wifiA2dpRxBytes, &s.wifiScoRxBytes, &s.wifiRxBytes, &s.wifiHidRxBytes,
                            &s.cellularDataRxBytes, &s.wifiA2dpTxBytes, &s.wifiScoTxBytes, &s.wifiTxBytes,
                            &s.wifiHidTxBytes, &s.cellularDataTxBytes})
        *bytes = WiFiMetricsKilobytes(*bytes);
    __WiFiMetricsManagerSubmit("WiFiMetricsManagerCollectInterfaceStats", 0x90008, &s,
                               std::string(reinterpret_cast<const char*>(&s), sizeof s));
    s = WiFiQRMInterfaceStatsRecord{};
    r.statsPeriodStart = now;
}

} // namespace

// Rounds to the nearest 1024 by adding the highest dropped bit: 1535 gives 1, 1536 gives 2. Adding
// 512 before the shift could overflow near the top of the range; this form can't.
uint32_t WiFiMetricsKilobytes(uint32_t bytes) { return (bytes >> 10) + ((bytes >> 9) & 1); }

// A counter below its snapshot, as after a reset or a 32-bit wrap, gives 0 and not a huge unsigned
// difference: 500 against 300 is 200, 100 against 300 is 0.
uint32_t WiFiMetricsCounterDelta(uint32_t counter, uint32_t snapshot) {
    return (counter > snapshot ? counter : snapshot) - snapshot;
}

uint32_t WiFiMetricsMinutesSince(double start, double now) {
    // Written as a negation so that a NaN time also gives 0, as does a clock set back.
    if (!(now > start)) return 0;
    const double minutes = (now - start) / 60.0;
    // Whole minutes, cut and not rounded: 150 seconds give 2. The cap comes before the cast
    // because converting a double beyond the uint32_t range is undefined.
    return minutes >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(minutes);
}

double WiFiMetricsNow() {
    std::function<double()> clock;
    {
        std::lock_guard lock(gSeamMutex);
        clock = gClock;
    }
    return clock ? clock() : prim::Date::now()->secondsSinceReferenceDate();
}

void WiFiMetricsSetClockForTesting(std::function<double()> clock) {
    std::lock_guard lock(gSeamMutex);
    gClock = std::move(clock);
}

void WiFiMetricsSetInterfaceCountersReaderForTesting(WiFiMetricsInterfaceCountersReader reader) {
    std::lock_guard lock(gSeamMutex);
    gReader = std::move(reader);
}

void WiFiMetricsManagerCollectInterfaceStatsAsync(int32_t type, bool event, WiFiDevice* device) {
    static const char* const kFn = "WiFiMetricsManagerCollectInterfaceStatsAsync";
    if (!device) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null device\n", kFn);
        return;
    }
    WiFiMetricsManager* metrics = WiFiMetricsManagerGetShared();
    if (!metrics || !metrics->manager) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null metrics manager\n", kFn);
        return;
    }
    // With cellular data the work moves to the metrics queue, since the cellular interface's name
    // has to be looked up first. Otherwise, or when there is no queue, collection runs on the
    // caller's thread before this returns.
    if (tessel::devicetraits::boolTrait("cellular-data", false) && metrics->metricsQueue) {
        // The device is kept alive until the lookup has had it collected.
        auto keep = prim::Ref<WiFiDevice>::retain(device);
        void* wifiManager = metrics->manager;
        metrics->metricsQueue->async([type, event, keep, wifiManager] {
            __WiFiQRMManagerCopyCellularDataInterfaceName(type, event, keep.get(), wifiManager);
        });
        return;
    }
    WiFiLoggingPrint(kWiFiLogNotice, "%s: device is not cellular data capable\n", kFn);
    // The null name leaves the cellular totals and snapshots untouched.
    WiFiMetricsManagerCollectInterfaceStats(static_cast<uint32_t>(type), event ? 1 : 0, device, nullptr);
}

void WiFiMetricsManagerCollectInterfaceStats(uint32_t type, int32_t event, WiFiDevice* device,
                                             const char* cellularInterface) {
    static const char* const kFn = "WiFiMetricsManagerCollectInterfaceStats";
    if (!device) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null device\n", kFn);
        return;
    }
    WiFiMetricsManager* metrics = WiFiMetricsManagerGetShared();
    if (metrics && !metrics->deviceMetricsArray) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null deviceMetricsArray !!\n", kFn);
        return;
    }
    const prim::String* interfaceName = WiFiDeviceGetInterfaceName(device);
    if (!interfaceName) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null mainInterfaceName\n", kFn);
        return;
    }
    if (!metrics) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null metrics\n", kFn);
        return;
    }
    WiFiMetricsDeviceMetrics* r = __WiFiMetricsManagerFindDeviceMetrics(interfaceName);
    if (!r) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null deviceMetricRef\n", kFn);
        return;
    }

    std::vector<WiFiMetricsInterfaceCounters> list;
    // Becomes true only when the Wi-Fi interface itself was found. While false, the events below
    // still update flags, but no Wi-Fi total or snapshot changes, so zeros never pass for real
    // readings.
    bool countersRead = false;
    uint32_t rx = 0;
    uint32_t tx = 0;
    if (readCounters(&list)) {
        if (const auto* wifi = findEntry(list, interfaceNameText(interfaceName->value()))) {
            countersRead = true;
            rx = wifi->rxBytes;
            tx = wifi->txBytes;
        }
        // Runs for any event type and doesn't depend on the Wi-Fi entry. Moving the last values
        // forward after each addition keeps the next call from counting the same bytes again.
        if (cellularInterface && *cellularInterface) {
            if (const auto* cell = findEntry(list, interfaceNameText(cellularInterface))) {
                r->interfaceStats.cellularDataRxBytes += WiFiMetricsCounterDelta(cell->rxBytes, r->cellularRxBytesLast);
                r->interfaceStats.cellularDataTxBytes += WiFiMetricsCounterDelta(cell->txBytes, r->cellularTxBytesLast);
                r->cellularRxBytesLast = cell->rxBytes;
                r->cellularTxBytesLast = cell->txBytes;
            }
        }
    }

    const double now = WiFiMetricsNow();
    // Any value other than 1 counts as an end.
    const bool on = event == 1;
    switch (type) {
    case kWiFiInterfaceStatsA2dp:
    case kWiFiInterfaceStatsSco:
    case kWiFiInterfaceStatsHid: {
        const Period p = profilePeriod(*r, type);
        *p.active = on ? 1 : 0;
        // Profile traffic is measured only while associated. A profile that connects earlier just
        // sets its flag, and the association event then takes its start snapshot.
        if (r->wifiAssociated && countersRead) {
            if (on)
                p.restart(rx, tx, now);
            else
                p.close(rx, tx, now);
        }
        break;
    }
    case kWiFiInterfaceStatsAssociation: {
        const Period assoc = profilePeriod(*r, type);
        if (on) {
            r->wifiAssociated = 1;
            if (countersRead) {
                // Profiles already connected start measuring with the association, from the same
                // counters and time.
                forEachActiveProfile(*r, [&](const Period& p) { p.restart(rx, tx, now); });
                assoc.restart(rx, tx, now);
            }
        } else {
            r->wifiAssociated = 0;
            if (countersRead) {
                // Closes the profiles but keeps their flags, so the next association restarts
                // them. If the association began at 400 received bytes and HID at 1000, ending at
                // 5000 adds 4600 and 4000.
                forEachActiveProfile(*r, [&](const Period& p) { p.close(rx, tx, now); });
                assoc.close(rx, tx, now);
            }
        }
        break;
    }
    case kWiFiInterfaceStatsCollection:
        if (on) {
            // A collection start only marks the period's beginning; totals and snapshots stay as
            // they are.
            r->statsPeriodStart = now;
            break;
        }
        if (r->wifiAssociated && countersRead) {
            // Books the traffic so far into the period about to be submitted and starts the next
            // one from the same reading, so no byte falls between two submissions or into both.
            // Must run before submitInterfaceStats clears the totals.
            auto split = [&](const Period& p) {
                p.close(rx, tx, now);
                p.restart(rx, tx, now);
            };
            forEachActiveProfile(*r, split);
            split(profilePeriod(*r, kWiFiInterfaceStatsAssociation));
        }
        submitInterfaceStats(*r, now);
        break;
    default: break;
    }
}

// The type is passed on as an interface statistics type, and the event is applied to every device
// that has a metrics record.
void WiFiMetricsManagerProcessBTEvent(int32_t type, bool connected) {
    WiFiMetricsManager* metrics = __WiFiMetricsManagerGetWithRecords(__func__);
    if (!metrics) return;
    auto* array = metrics->deviceMetricsArray.get();
    for (size_t i = 0; i < array->size(); ++i) {
        auto device = (*array)[i]->device;
        WiFiMetricsManagerCollectInterfaceStatsAsync(type, connected, device.get());
    }
}

void WiFiMetricsManagerSubmitPowerState(WiFiDevice* device, uint32_t state) {
    if (!device) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: Invalid device ref!\n", __func__);
        return;
    }
    // Only state 1 is reported as 1; any other value, such as 2, becomes 0.
    WiFiQRMPowerStateRecord record{static_cast<uint8_t>(state == 1 ? 1 : 0)};
    __WiFiMetricsManagerSubmit(__func__, 0x90001, &record, std::string(1, static_cast<char>(record.powerState)));
}

void WiFiMetricsManagerSubmitPowerStatsUpdateEvent(WiFiDevice*, const prim::Value* powerStats) {
    if (!WiFiMetricsManagerGetShared()) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null metrics\n", __func__);
        return;
    }
    const auto* dict = dynamic_cast<const prim::Dictionary*>(powerStats);
    // A value that isn't a dictionary, or a missing or non-numeric key, reads as 0, and the record
    // is still submitted. Larger numbers keep their low 32 bits: 4294967301 becomes 5.
    auto field = [dict](const char* key) -> uint32_t {
        auto n = dict ? dict->get<prim::Number>(key) : nullptr;
        return n ? static_cast<uint32_t>(n->int64Value()) : 0;
    };
    WiFiQRMPowerStatsRecord record{};
    record.type = field("POWER_STATS_TYPE");
    record.unassociatedSleepDur = field("POWER_STATS_UNASSOCIATED_SLEEP_DURATION");
    record.associatedSleepDur = field("POWER_STATS_ASSOCIATED_SLEEP_DURATION");
    record.roamDur = field("POWER_STATS_ROAM_DURATION");
    record.totalDur = field("POWER_STATS_TOTAL_DURATION");
    WiFiLoggingPrint(kWiFiLogNotice,
                     "Power stats update: Type 0x%x UnassociatedSleepDur %d AssociatedSleepDur %d TotalDur %d "
                     "RoamDur %d\n",
                     record.type, static_cast<int>(record.unassociatedSleepDur),
                     static_cast<int>(record.associatedSleepDur), static_cast<int>(record.totalDur),
                     static_cast<int>(record.roamDur));
    __WiFiMetricsManagerSubmit(__func__, 0x90010, &record,
                               std::string(reinterpret_cast<const char*>(&record), sizeof record));
}

// Both numbers are captured by value, so the queued block depends on nothing of the caller's.
// Without a queue the sample is logged and dropped, not submitted directly.
void WiFiMetricsOneStatsSubmitCTLMCountersAsync(int32_t thermalIndex, int32_t powerBudget) {
    WiFiMetricsManager* metrics = WiFiMetricsManagerGetShared();
    if (!metrics || !metrics->metricsQueue) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null metrics\n", __func__);
        return;
    }
    metrics->metricsQueue->async([thermalIndex, powerBudget] {
        WiFiMetricsOneStatsSubmitCTLMCounters(static_cast<uint32_t>(thermalIndex), static_cast<uint32_t>(powerBudget));
    });
}
