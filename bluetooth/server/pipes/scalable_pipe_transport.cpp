// The scalable pipe manager's side of the transport switch: the callbacks
// the switch reports upgrades, downgrades, versions, ends and errors
// through, the one upgrade power assertion, the companion-link metrics and
// the system's sleep and wake.
#include <algorithm>
#include <optional>

#include "bluetooth/server/apps/apps.h"
#include "bluetooth/server/controller/bluetooth_controller.h"
#include "bluetooth/server/core/daemon_server.h"
#include "bluetooth/server/core/debug_settings.h"
#include "bluetooth/server/core/metric_events.h"
#include "bluetooth/server/core/metrics_reporter.h"
#include "bluetooth/server/core/platform_capabilities.h"
#include "bluetooth/server/core/power_assertion.h"
#include "bluetooth/server/core/stack_lock_guard.h"
#include "bluetooth/server/core/work_queue.h"
#include "bluetooth/server/devices/device_manager.h"
#include "bluetooth/server/le/le_connection_manager.h"
#include "bluetooth/server/le/le_device.h"
#include "bluetooth/server/le/le_device_manager.h"
#include "bluetooth/server/le/le_security_manager.h"
#include "bluetooth/server/pipes/pipe_platform.h"
#include "bluetooth/server/pipes/pipes.h"
#include "bluetooth/stack/companion/transport_switch.h"
#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/le/le_stack.h"
#include "bluetooth/stack/runtime/runtime.h"
#include "platform/log/log.h"

namespace kelp {
namespace {

// Turns the transport switch's reports, which arrive on the stack thread with the stack lock held,
// into work on the LE client queue: the callbacks copy what they need from their arguments and
// post the rest. An upgrade takes the power assertion; a downgrade or the end of a connection
// gives it back. startTransportSwitch hands the callback table to the switch, so it comes before
// the reports. Metric records leave through submitMetric, and the RSSI record may first wait for
// the answer to a read. Around the system's sleep, brindle mode and asymmetric latency are turned
// off and later on again.
const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.ScalablePipe");

constexpr const char* kUpgradeAssertionName = "com.corvex.bluetooth.brindle.upgrade";
constexpr uint32_t kMetricTransportVersion = 12;
constexpr uint32_t kMetricConnectionEnded = 13;
constexpr uint32_t kMetricSwitchReport = 14;
constexpr uint32_t kMetricTransportError = 15;
constexpr uint32_t kMetricRssi = 16;
constexpr uint32_t kMetricLinkStatistics = 22;

// Initialised by position, so the entries must stand in the order in which the struct declares its
// members. The table has static storage, so the pointer given to BT_TS_Init stays valid as long as
// the process runs.
const TsClientCallbacks kTransportCallbacks = {
    ScalablePipeManager::transportUpgraded,        ScalablePipeManager::transportDowngraded,
    ScalablePipeManager::transportVersionKnown,    ScalablePipeManager::transportConnectionEnded,
    ScalablePipeManager::transportSwitchReport,    ScalablePipeManager::transportError,
};

// Asynchronous on purpose: the stack callbacks call it while they hold the stack lock, and much of
// the posted work takes that lock itself. Waiting for the work here would leave the two blocked on
// one another.
void post(std::function<void()> work) { GetShoalkitQueue()->async(std::move(work)); }

// With no controller the mode counts as unsupported, so callers skip the brindle calls.
bool brindleModeSupported() {
    const BluetoothController* controller = BluetoothController::instance();
    return controller != nullptr && controller->supportsBrindleMode();
}

// Milliseconds of the stack's local clock, with the microseconds cut off rather than rounded: 5 s
// and 250999 us give 5250.
uint64_t nowMs() {
    int64_t seconds = 0;
    int32_t microseconds = 0;
    ZB_Time_GetLocalSeconds(&seconds, &microseconds);
    return uint64_t(seconds) * 1000 + uint64_t(microseconds) / 1000;
}

// The companion link keys its peers by the LE identity: the six address
// bytes least significant first, then the address type.
bool peerVersionOf(ZB_HCI_CONNECTION* connection, uint8_t* version) {
    // Seven bytes, filled differently for the two link kinds below, so that one lookup serves
    // both.
    uint8_t identity[ZB_HCI_TYPED_ADDR_LEN] = {};
    if (ZB_HCI_IsLeConnection(connection)) {
        const uint8_t* typed = ZB_HCI_LeConnectionAddr(connection);
        if (typed == nullptr) return false;
        // The stack's typed address has the type at index 0 and the address at 1 to 6, so typed[6]
        // becomes identity[0] and typed[1] becomes identity[5].
        for (int i = 0; i < 6; ++i) identity[i] = typed[6 - i];
        identity[6] = typed[0];
    } else if (ZB_HCI_IsAclConnection(connection)) {
        const uint8_t* address = ZB_HCI_AclConnectionAddr(connection);
        if (address == nullptr) return false;
        // An ACL address has no type byte in front, so the reversal starts from index 5 instead of
        // 6.
        for (int i = 0; i < 6; ++i) identity[i] = address[5 - i];
        identity[6] = 0; // a classic address is public
    } else {
        kLog.error("Error metric callback got an invalid connection handle %p", static_cast<void*>(connection));
        return false;
    }
    *version = 0;
    // The version was set to 0 just before, so a lookup that writes nothing leaves 0. A true
    // result therefore says that the connection could be identified, not that the peer's version
    // is known.
    BT_CL_GetPeerVersion(identity, version);
    return true;
}

} // namespace

const TsClientCallbacks* ScalablePipeManager::transportCallbacks() { return &kTransportCallbacks; }

// The fallback is loaded before the lookup and getBool's own result is not looked at, so a key for
// which nothing is written keeps the fallback.
bool ScalablePipeManager::brindleSetting(const char* key, bool fallback) {
    bool value = fallback;
    DebugSettings::instance()->getBool("Brindle", key, &value);
    return value;
}

// Returns string literals, so the pointer may be kept or logged later; a number without a case
// gives "Unknown", never null.
const char* ScalablePipeManager::transportName(uint8_t transport) {
    switch (transport) {
    case 0: return "Invalid Transport";
    case 1: return "Bluetooth LE";
    case 2: return "Bluetooth Classic";
    case 3: return "WL";
    case 16: return "USB";
    case 17: return "Pairlane";
    case 18: return "NAN";
    default: return "Unknown";
    }
}

// An empty function brings the real reporter back, because submitMetric tests the sink before
// using it. submitMetric reads it without a lock, so set it while no metric work is queued.
void ScalablePipeManager::setMetricsSinkForTesting(std::function<void(const MetricsEvent&)> sink) {
    metricsSink_ = std::move(sink);
}

void ScalablePipeManager::submitMetric(const MetricsEvent& event) {
    if (metricsSink_) {
        metricsSink_(event);
        return;
    }
    MetricsReporter::instance()->submitEvent(event);
}

// ---- Start ------------------------------------------------------------------------------

// The switch's part of the companion link's start, stack lock held: false
// leaves the manager not ready.
bool ScalablePipeManager::startTransportSwitch() {
    // The defaults are the ordinary setup: classic on, Pairlane off, no forced upgrade, flushing
    // kept and no per-packet logging.
    const bool disableClassic = brindleSetting("DisableClassic", false);
    const bool enablePairlane = brindleSetting("EnablePairlane", false);
    // The build type picks the default, 10 or 0, and the setting replaces it when present.
    int32_t historySize = DebugSettings::instance()->isInternalBuild() ? 10 : 0;
    DebugSettings::instance()->getInt("Brindle", "HistorySize", &historySize);
    const bool assertUpgrade = brindleSetting("AssertUpgrade", false);
    const bool disableFlush = brindleSetting("DisableFlush", false);
    const bool perPacketLogging = brindleSetting("EnablePerPacketLogging", false);
    if (disableClassic) kLog.error("User forced disable Classic transport !");
    if (enablePairlane) kLog.error("User forced enable Pairlane transport !");
    // A negative setting is raised to 0 first; cast directly, -1 would ask for a history of
    // 4294967295 entries.
    BT_TS_PreInit(uint32_t(std::max<int32_t>(historySize, 0)));
    if (assertUpgrade) {
        kLog.error("User forced upgrade forever !");
        BT_TSAlgorithm_SetRateOverrides(200, 0, 0);
    } else {
        // Zeros are written here too, so a start without the setting replaces the overrides that
        // an earlier start may have put in place.
        BT_TSAlgorithm_SetRateOverrides(0, 0, 0);
    }
    // The two settings act independently: by default just the classic bit is set, and with classic
    // disabled and Pairlane not enabled the flags are 0, which skips the switch altogether.
    const uint32_t transportFlags =
        (disableClassic ? 0 : BT_TS_INIT_CLASSIC) | (enablePairlane ? BT_TS_INIT_EXTERNAL : 0);
    if (transportFlags != 0) {
        // A failure ends the start here, before the flush and logging settings below are applied.
        if (BT_TS_Init(transportFlags, transportCallbacks()) != ZB_OK) {
            kLog.error("Failed to initialize transport switching!");
            return false;
        }
    } else {
        // BT_TS_Init is not called on this path, so no callbacks are registered and brindle is
        // enabled on the companion link directly. The start still counts as successful.
        if (brindleModeSupported()) BT_CL_EnableBrindle();
        kLog.notice("Transport switching disabled by defaults write");
    }
    if (disableFlush) {
        kLog.error("Disabling L2CAP flush on Isoch endpoint !");
        BT_TS_SetFlushDisabled(1);
    }
    if (perPacketLogging) {
        kLog.error("User forced enable per packet logging");
        BT_TSAlgorithm_SetPerPacketLogging(1);
    }
    return true;
}

// ---- Transport callbacks (stack thread, stack lock held) ---------------------------------

void ScalablePipeManager::transportUpgraded(ZB_HCI_CONNECTION* connection, uint8_t transport,
                                            const uint8_t* linkAddress, uint8_t aclHighRate) {
    // Logged but not refused: the assertion is taken for such a report like for any other.
    if (transport == BT_TS_TECH_LE) kLog.error("We should never be *upgrading* to LE!");
    kLog.notice("Scalable pipe transport has been upgraded to %{public}s", transportName(transport));
    // The address is copied now, while the lock is held, because the posted work runs later, when
    // the stack's pointer may no longer be good.
    std::array<uint8_t, 6> address{};
    bool haveAddress = false;
    if (ZB_HCI_IsLeConnection(connection)) {
        if (const uint8_t* typed = ZB_HCI_LeConnectionAddr(connection)) {
            // Skips the type byte and keeps the stack's byte order, unlike peerVersionOf, which
            // reverses it.
            std::copy(typed + 1, typed + 7, address.begin());
            haveAddress = true;
        }
    }
    // The classic link's address, most significant byte first.
    std::optional<BdAddr> classic;
    // A classic link without the high rate leaves this empty, and with it the ePA policy alone.
    if (aclHighRate != 0 && linkAddress != nullptr) {
        classic.emplace();
        std::copy(linkAddress, linkAddress + 6, classic->begin());
    }
    post([connection, address, haveAddress, classic] {
        ScalablePipeManager* manager = instance();
        // One assertion however many upgrades come before a downgrade.
        manager->upgradeAssertion_.reset();
        // The old assertion is dropped before the new one is created, so two are not held at once
        // and a single release is enough, even after several upgrades in a row.
        manager->upgradeAssertion_ = PowerAssertion::create(kUpgradeAssertionName);
        {
            // The inner scope gives the lock back before the controller and platform calls that
            // follow.
            StackLockGuard stack;
            BT_TSAlgorithm_SetUpgradeAssertionHeld(1);
        }
        // Without an LE address there is nothing to name the link by, so the priority write is
        // skipped. A result of -1 in the log can also mean that there was no controller.
        if (haveAddress && PipePlatform::instance()->hasIsoPipe(connection)) {
            auto* controller = BluetoothController::instance();
            const int32_t result = controller != nullptr
                                       ? controller->writeHighPriorityConnection(address.data(), 0, 8, true, false, true)
                                       : -1;
            kLog.notice("Tag iso link as high priority after upgrade with result %d", int(result));
        }
        // A high-rate classic link raises the ePA.
        if (classic)
            manager->enableEpa(DeviceManager::instance()->getDevice(*classic, true), DaemonServer::instance()->lteFlag());
    });
}

// The connection is left unnamed because the assertion belongs to the manager and not to a link,
// so which link came down makes no difference.
void ScalablePipeManager::transportDowngraded(ZB_HCI_CONNECTION* /*connection*/, uint8_t transport,
                                              uint32_t averageKbps) {
    kLog.notice("Scalable pipe transport has been downgraded to %{public}s - average transmit throughput was %ukbps",
                transportName(transport), unsigned(averageKbps));
    post([] { instance()->releaseUpgradeAssertion(); });
}

// May be called twice for one upgrade: a downgrade releases the assertion, and the end of the
// connection calls here again. The second call finds null, logs it and clears the algorithm's flag
// once more, which changes nothing. Runs on the queue, as upgradeAssertion_ is set there.
void ScalablePipeManager::releaseUpgradeAssertion() {
    if (upgradeAssertion_ != nullptr)
        upgradeAssertion_.reset();
    else
        kLog.notice("fUpgradeAssertion was NULL when trying to deassert");
    StackLockGuard stack;
    BT_TSAlgorithm_SetUpgradeAssertionHeld(0);
}

void ScalablePipeManager::transportVersionKnown(ZB_HCI_CONNECTION* connection, uint8_t version,
                                                uint8_t classicHighRate, uint8_t le2M) {
    // Time and handle are taken in the callback: the time so that waiting in the queue does not
    // count as connection time, the handle because the stack lock is held here.
    const uint64_t at = nowMs();
    const uint16_t handle = ZB_HCI_HandleFromConnection(connection);
    post([connection, version, classicHighRate, le2M, at, handle] {
        ScalablePipeManager* manager = instance();
        const auto device = manager->lookup_.deviceForConnection(connection);
        // The link may have gone before this work ran; then there is no device to report on or to
        // derive a key for.
        if (!device) return;
        const int64_t recordMs = LeDeviceManager::instance()->getLastConnectedTimeMs(*device);
        MetricsEvent event(kMetricTransportVersion);
        event.u[0] = version;
        // Time from the recorded connection to this report: a record of 10000 and a report at
        // 10450 give 450. A missing record, or one later than the report, gives 0 instead of
        // wrapping to a huge unsigned number.
        event.u[1] = recordMs > 0 && uint64_t(recordMs) <= at ? at - uint64_t(recordMs) : 0;
        manager->submitMetric(event);
        if (auto* controller = BluetoothController::instance()) {
            // Both RSSI readings are off unless their setting turns them on.
            if (brindleSetting("EnableRSSIHistory", false)) controller->readConnectionRssiHistory(handle, 1, true);
            if (brindleSetting("EnableRSSIMonitoring", false)) controller->monitorRssiForProximity(handle, true);
        }
        // A peer of the switch gets the classic link key derived from its LE
        // keys, which the classic link of an upgrade is encrypted with.
        if (!LeDeviceManager::instance()->hasTag(*device, "HasTS")) {
            // The tag makes this derivation happen once per device: later connections find it and
            // skip the block. The other derivation, in transportError, does not look at the tag.
            LeDeviceManager::instance()->addTag(*device, "HasTS");
            LeSecurityManager::instance()->deriveLinkKey(*device, false);
        }
        // Each rate has two steps: classic 8000 or 3000, LE 2000 or 1000. A peer with LE 2M but no
        // high-rate classic is reported as 3000 and 2000.
        CoexManager::instance()->sendPhyReport(classicHighRate != 0 ? 8000 : 3000, le2M != 0 ? 2000 : 1000);
    });
}

void ScalablePipeManager::transportConnectionEnded(uint8_t version, uint8_t zero, uint32_t startSeconds,
                                                   uint32_t nowSeconds, uint32_t connectedSeconds,
                                                   uint32_t upgradeCount, uint32_t upgradedSeconds,
                                                   uint32_t averageSeconds) {
    MetricsEvent event(kMetricConnectionEnded);
    // The start and end times become milliseconds while the durations stay in seconds. They are
    // widened before the multiplication, since 32 bits would overflow from 4294968 seconds on.
    const uint64_t values[8] = {version,      zero,         uint64_t(startSeconds) * 1000, uint64_t(nowSeconds) * 1000,
                                connectedSeconds, upgradeCount, upgradedSeconds,              averageSeconds};
    std::copy(values, values + 8, event.u);
    // Called directly on the stack thread, so it comes before the posted metric and release may
    // run.
    PipePlatform::instance()->transportDisconnected();
    post([event] {
        ScalablePipeManager* manager = instance();
        manager->submitMetric(event);
        manager->releaseUpgradeAssertion();
    });
}

void ScalablePipeManager::transportSwitchReport(uint32_t reason, uint8_t fromTech, const ZB_Time* lastSwitch,
                                                const ZB_Time* now, uint32_t seconds, uint32_t rateKBps,
                                                uint32_t kBytes, uint32_t upgradeSeconds, uint32_t upgradeMs) {
    MetricsEvent event(kMetricSwitchReport);
    event.u[0] = reason;
    event.u[1] = fromTech;
    // The times arrive as pointers and are converted before posting; a null pointer is reported as
    // 0.
    event.u[2] = lastSwitch != nullptr ? ZB_Time_ToMs(lastSwitch) : 0;
    event.u[3] = now != nullptr ? ZB_Time_ToMs(now) : 0;
    event.u[4] = seconds;
    event.u[5] = rateKBps;
    event.u[6] = kBytes;
    // Seconds and the remaining milliseconds become one value: 3 s and 250 ms give 3250.
    event.u[7] = uint64_t(upgradeSeconds) * 1000 + upgradeMs;
    // The record is captured by value, so the work refers to nothing of the callback's frame.
    post([event] { instance()->submitMetric(event); });
}

void ScalablePipeManager::transportError(ZB_HCI_CONNECTION* connection, uint32_t module, uint32_t site,
                                         ZB_STATUS status) {
    uint8_t peerVersion = 0;
    // Both versions are read in the callback, under the stack lock, since the connection may be
    // gone when the work runs. A connection that cannot be identified counts as version 0.
    if (!peerVersionOf(connection, &peerVersion)) peerVersion = 0;
    const uint8_t localVersion = BT_CL_GetLocalVersion();
    post([connection, module, site, status, peerVersion, localVersion] {
        ScalablePipeManager* manager = instance();
        MetricsEvent event(kMetricTransportError);
        event.u[0] = module;
        event.u[1] = site;
        event.u[2] = status;
        manager->submitMetric(event);
        // The metric has gone out by now in either case; a companion device just does not try
        // another key.
        if (PlatformCapabilities::instance()->isCompanionDevice()) return;
        // These two statuses point at the link key. For other errors a new derivation would not
        // help, so they end with the metric.
        if (status != ZB_HCIERR_AUTHENTICATION_FAILURE && status != ZB_HCIERR_REPEATED_ATTEMPTS) return;
        kLog.error("Transport upgrade to classic failed due to security error. peerCLVersion=%d localVersion=%d",
                   int(peerVersion), int(localVersion));
        // Version 0 stands for a peer whose version is not known, and no other key is tried for
        // it.
        if (peerVersion == 0) return;
        LeDeviceUuid device{};
        // An all-zero identifier is treated like a failed lookup, so no key is derived for a
        // device without an identity.
        if (LeConnectionManager::instance()->getUuidForConnection(connection, &device) && device != LeDeviceUuid{}) {
            kLog.error("Trying to switch our key derivation method for device \"%s\"",
                       LeDeviceUuidString(device).c_str());
            // Passes true where transportVersionKnown passes false, which selects the other
            // derivation method for the next attempt.
            LeSecurityManager::instance()->deriveLinkKey(device, true);
        } else {
            kLog.error("Classic encryption failed to an unknown device");
        }
    });
}

// ---- Metrics 16 and 22 ----------------------------------------------------------------------

void ScalablePipeManager::requestRssiMetric() {
    // ready_ is looked at when the work runs, not when it is requested, so a request still queued
    // when the manager stops being ready does nothing.
    post([] {
        if (instance()->ready_) instance()->sendRssiMetric();
    });
}

void ScalablePipeManager::requestLinkStatistics() {
    post([] {
        if (instance()->ready_) instance()->sendLinkStatistics();
    });
}

void ScalablePipeManager::sendRssiMetric() {
    uint8_t hasPeer = 0;
    uint32_t startSeconds = 0, nowSeconds = 0, upgrades = 0, upgradedSeconds = 0, state = 0;
    ZB_HCI_CONNECTION* connection = nullptr;
    {
        // The lock covers just the snapshot and is given back before the RSSI read is requested.
        StackLockGuard stack;
        BT_TS_GetConnectionSummary(&hasPeer, &startSeconds, &nowSeconds, &upgrades, &upgradedSeconds, &state,
                                   &connection);
    }
    // On the heap because the record may outlive this call: its ownership then moves to
    // pendingRssiMetric_.
    auto event = std::make_unique<MetricsEvent>(kMetricRssi);
    // An end before the start counts as 0 seconds, as the unsigned difference would wrap.
    const uint32_t connected = nowSeconds >= startSeconds ? nowSeconds - startSeconds : 0;
    event->u[0] = hasPeer;
    event->u[1] = startSeconds;
    event->u[2] = nowSeconds;
    event->u[3] = connected;
    event->u[4] = upgrades;
    event->u[5] = upgradedSeconds;
    // Average time off the upgraded transport per upgrade: 600 s connected, 100 s upgraded and 4
    // upgrades give (600 - 100) / 4 = 125. No upgrades, or more upgraded than connected time,
    // gives 0, which also avoids a division by zero.
    event->u[6] = upgrades != 0 && connected >= upgradedSeconds ? (connected - upgradedSeconds) / upgrades : 0;
    // A read still unanswered goes out as a failed one.
    if (pendingRssiMetric_ != nullptr) rssiMetricRead(true, 0);
    const auto device = hasPeer != 0 ? lookup_.deviceForConnection(connection) : std::nullopt;
    // A result of 0 means that the read was accepted. The record is stored after that, so the
    // answer has to come after this call: rssiMetricRead ignores an answer while nothing is
    // pending.
    if (device && LeConnectionManager::instance()->readRssi(this, *device, false) == 0) {
        // The record goes out with the read's answer (rssiMetricRead).
        pendingRssiMetric_ = std::move(event);
        return;
    }
    kLog.notice("LE Rssi read with link connected = %d", hasPeer != 0 ? 1 : 0);
    // Reached without a peer, without a known device or when the read was not accepted; the record
    // then goes out at once without an RSSI.
    submitMetric(*event);
}

void ScalablePipeManager::rssiMetricRead(bool failed, int32_t rssi) {
    if (pendingRssiMetric_ == nullptr) return;
    // Moved out first, so the member is empty again before the record is submitted and a second
    // answer finds nothing to send.
    std::unique_ptr<MetricsEvent> event = std::move(pendingRssiMetric_);
    if (failed) {
        // The 1 is fixed because a record is kept pending only for a connected peer.
        kLog.notice("LE Rssi read with link connected = %d", 1);
        rssi = 0;
    } else {
        kLog.notice("LE Rssi %d", int(rssi));
    }
    // Widened through a signed type, so a negative RSSI keeps its sign in the unsigned field: -60
    // is stored as 0xFFFFFFFFFFFFFFC4.
    event->u[7] = uint64_t(int64_t(rssi));
    submitMetric(*event);
}

// Metric 22: the LE group's five values in u, the classic group's in the
// fourth list; each non-zero histogram cell as (row, column, count) in the
// four PER lists (LE transmit, LE receive, classic transmit, classic
// receive); the disconnect rings' non-empty slots as their RSSI (LE in the
// third list, classic in the seventh) and their coexistence denials (LE
// before classic in the eighth).
void ScalablePipeManager::sendLinkStatistics() {
    TsMetrics metrics{};
    bool taken;
    {
        StackLockGuard stack;
        // Copied out under the lock; the loops below then work on the local copy without holding
        // up the stack.
        taken = BT_TS_TakeTransportMetrics(&metrics);
    }
    // Clears whatever a failed call may have written. The metric still goes out, with zeros and
    // empty lists.
    if (!taken) metrics = TsMetrics{};
    const TsMetricsGroup& le = metrics.le;
    const TsMetricsGroup& classic = metrics.classic;
    kLog.debug("Stats fetched successfully : lePhy : %d, cumTx : %u, cumRx : %u, coexDen : %x, durationInMs : %u, "
               "classicPhy : %d,\t\t\t\t\t\t   cumTx : %u, cumRx : %u, durationInMs : %u, coexDen : %u",
               int(le.mode), unsigned(le.txBytes), unsigned(le.rxBytes), unsigned(le.coexDenials),
               unsigned(le.durationInMs), int(classic.mode), unsigned(classic.txBytes), unsigned(classic.rxBytes),
               unsigned(classic.durationInMs), unsigned(classic.coexDenials));
    MetricsEvent event(kMetricLinkStatistics);
    event.u[0] = le.mode;
    event.u[1] = le.txBytes;
    event.u[2] = le.rxBytes;
    event.u[3] = le.coexDenials;
    event.u[4] = le.durationInMs;
    event.l4 = {classic.mode, classic.txBytes, classic.rxBytes, classic.coexDenials, classic.durationInMs};
    for (uint32_t row = 0; row < 10; ++row) {
        for (uint32_t column = 0; column < 10; ++column) {
            const uint8_t cells[4] = {le.histogramA[row][column], le.histogramB[row][column],
                                      classic.histogramA[row][column], classic.histogramB[row][column]};
            // The index ties cells to lists, so both arrays must keep the same order. A count of 7
            // in le.histogramB[2][5] becomes the entry (2, 5, 7) in l2.
            std::vector<MetricsPerVsRssi>* lists[4] = {&event.l1, &event.l2, &event.l5, &event.l6};
            for (int i = 0; i < 4; ++i) {
                if (cells[i] == 0) continue;
                MetricsPerVsRssi entry;
                entry.values[0] = row;
                entry.values[1] = column;
                entry.values[2] = cells[i];
                lists[i]->push_back(entry);
            }
        }
    }
    const auto ring = [&](const TsDisconnectEntry* entries, std::vector<int32_t>& rssi) {
        for (int slot = 0; slot < 20; ++slot) {
            // A slot counts as empty when both values are 0; one with denials but an RSSI of 0 is
            // still reported.
            if (entries[slot].coexDenials == 0 && entries[slot].rssi == 0) continue;
            // Read as a signed byte, so 0xC4 goes out as -60.
            rssi.push_back(int8_t(entries[slot].rssi));
            event.l8.push_back(entries[slot].coexDenials);
        }
    };
    // The LE ring must go first, as both rings append to l8: with 3 LE and 2 classic slots, l8
    // holds 5 values, and the length of l3 tells that the first 3 are LE.
    ring(metrics.leRing, event.l3);
    ring(metrics.classicRing, event.l7);
    submitMetric(event);
}

// ---- Sleep and wake ---------------------------------------------------------------------------

bool ScalablePipeManager::hasSlaveConnection() {
    for (const auto& device : getConnectedDevices()) {
        ZB_HCI_CONNECTION* connection = lookup_.connectionForDevice(device);
        if (connection == nullptr) continue;
        // Taken inside the loop, so the device lookup above runs without the stack lock.
        StackLockGuard stack;
        if (LE_ConnectionIsSlave(connection)) return true;
    }
    return false;
}

void ScalablePipeManager::enableAsymmetricLatencyIfSlave() {
    auto* controller = BluetoothController::instance();
    // The flag makes a repeated call do nothing, and it is tested before the scan over the
    // connected devices.
    if (controller == nullptr || asymmetricSlaveLatency_ || !hasSlaveConnection()) return;
    kLog.debug("Slave connection exists, enabling asymmetric slave latency");
    controller->enableAsymmetricLatency(true);
    asymmetricSlaveLatency_ = true;
}

void ScalablePipeManager::systemWillSleep() {
    // Waits for the work, so both modes have been dealt with when this returns to the caller.
    GetShoalkitQueue()->sync([this] {
        if (devicesWithPipes() != 0 && brindleModeSupported()) {
            StackLockGuard stack;
            BT_TS_DisableBrindleMode();
        }
        if (!asymmetricSlaveLatency_) return;
        kLog.debug("System will sleep, disabling asymmetric slave latency");
        if (auto* controller = BluetoothController::instance()) controller->enableAsymmetricLatency(false);
        // Cleared even when there is no controller, so the next wake can enable the latency again.
        asymmetricSlaveLatency_ = false;
    });
}

void ScalablePipeManager::systemHasPoweredOn() {
    post([this] {
        if (devicesWithPipes() == 0) return;
        if (brindleModeSupported()) {
            StackLockGuard stack;
            BT_TS_EnableBrindleMode();
        }
        // Sleep cleared the flag, so this enables the latency again if a slave connection still
        // exists, and otherwise leaves it off.
        enableAsymmetricLatencyIfSlave();
    });
}

// ---- Power and RSSI events ----------------------------------------------------------------------

void ScalablePipeManager::powerStateChanged(uint32_t kind, int32_t state) {
    // Listeners hear of kind 1 only; other kinds are dropped before anything is posted.
    if (kind != 1) return;
    post([this, state] {
        for (auto& s : sessions_)
            if (s->listener != nullptr) s->listener->powerStateChanged(state);
    });
}

void ScalablePipeManager::rssiThresholdCrossed(const std::array<uint8_t, 16>& device, bool low, int32_t rssi) {
    ZB_HCI_CONNECTION* connection = lookup_.connectionForDevice(device);
    // A device that has lost its connection has no link to set the value on.
    if (connection == nullptr) return;
    kLog.debug("RSSI threshold crossed with RSSI=%d, crossed %{public}s threshold", int(rssi), low ? "low" : "high");
    // Unlike the callbacks above, this passes the value on in the caller's thread; the lock is
    // taken after the lookup and the log.
    StackLockGuard stack;
    BT_TS_SetLeRssi(connection, rssi);
}

} // namespace kelp
