// The transport switch's reports and metrics: the report at every
// transport change, the summary when a TS pipe closes, per-transport
// aggregates of the controller's link-statistics reports, and the buffer
// averages the companion link's statistics lines print.
#include <cstdlib>
#include <cstring>

#include "bluetooth/stack/companion/bt_ts_internal.h"
#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/le/le_stack.h"

namespace {

// Gathers per-peer link figures and reports them through callbacks. Samples and pipe byte counts
// add up in each peer's metrics, split by its current tech, until BT_TS_TakeTransportMetrics
// copies and zeroes them. A transport-change report closes one period: it works out duration and
// rate since lastSwitch, then restarts the period. Peers come from the shared table g_ts, while
// the error callback is kept here and set through BT_TS_SetErrorMetric.
BT_TS_ERROR_METRIC_CB g_errorMetric = nullptr;

// Adds one sample to a group: mode is overwritten, so the latest wins, while bytes and denials add
// up. The denial sum wraps at 65536 and a histogram cell after 255.
void count(TsMetricsGroup& g, uint8_t mode, uint32_t tx, uint32_t rx, uint16_t coex, uint8_t txPct, uint8_t rxPct,
           int8_t rssi) {
    g.mode = mode;
    g.txBytes += tx;
    g.rxBytes += rx;
    g.coexDenials = uint16_t(g.coexDenials + coex);
    const uint8_t bucket = BT_TS_RssiBucket(rssi);
    // Ten percent per row: 9 gives row 0 and 95 gives row 9. 100 would give 10, so it is clamped
    // to 9.
    const uint8_t txRow = txPct / 10 > 9 ? 9 : txPct / 10, rxRow = rxPct / 10 > 9 ? 9 : rxPct / 10;
    g.histogramA[txRow][bucket] = uint8_t(g.histogramA[txRow][bucket] + 1);
    g.histogramB[rxRow][bucket] = uint8_t(g.histogramB[rxRow][bucket] + 1);
}

// Keeps the last 20 entries: after slot 19 the position returns to 0 and the oldest entry is
// overwritten. RSSI is stored as a raw byte, so -60 reads back as 196.
void ring(TsDisconnectEntry* entries, uint8_t& position, uint16_t coex, int8_t rssi) {
    if (position >= 20) position = 0;
    entries[position] = {coex, uint8_t(rssi), 0};
    position = uint8_t(position + 1 >= 20 ? 0 : position + 1);
}

uint16_t u16At(const uint8_t* p, size_t at) { return uint16_t(p[at] | p[at + 1] << 8); }

} // namespace

void BT_TS_SetErrorMetric(BT_TS_ERROR_METRIC_CB callback) { g_errorMetric = callback; }

void BT_TS_ReportError(ZB_HCI_CONNECTION* connection, uint32_t module, uint32_t reason, ZB_STATUS status) {
    if (g_errorMetric != nullptr) g_errorMetric(connection, module, reason, status);
}

// Maps RSSI to ten buckets of about 10 dB, 0 being the strongest. For example, -29 gives 0, -30
// gives 30 / 10 - 2 = 1, -75 gives 5 and -110 gives 9.
uint8_t BT_TS_RssiBucket(int32_t rssi) {
    if (rssi >= -29) return 0;
    if (rssi <= -111) return 9;
    const int32_t bucket = -rssi / 10 - 2;
    return uint8_t(bucket > 9 ? 9 : bucket);
}

// Matches only a peer's main connection, so an alternate link passed here changes nothing.
void BT_TS_SetTransportMetrics(ZB_HCI_CONNECTION* link, const BT_TS_LinkSample* s) {
    if (s == nullptr) return;
    for (uint32_t i = 0; i < g_ts.peerCount; ++i) {
        TsPeer& peer = g_ts.peers[i];
        if (peer.connectionHandle != link) continue;
        TsMetrics& m = peer.metrics;
        if (peer.currenTech == BT_TS_TECH_BT) {
            count(m.classic, s->classicMode, s->txBytes, s->rxBytes, s->classicCoex, s->classicTxPct, s->classicRxPct,
                  s->classicRssi);
        } else if (peer.currenTech == BT_TS_TECH_LE) {
            count(m.le, s->leMode, s->txBytes, s->rxBytes, s->leCoex, s->leTxPct, s->leRxPct, s->leRssi);
        } else {
            ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_TS, "Unexpected transport : %s. Don't collect stats",
                        BT_TS_TechName(peer.currenTech));
            // Skips the disconnect ring below as well, so a peer on another tech records nothing
            // from this sample.
            continue;
        }
        // The report kind alone picks the ring, whatever the current tech: 2 is LE, 1 is classic,
        // and other kinds are only counted above.
        if (s->reportKind == 2) {
            ring(m.leRing, m.leRingPosition, s->leCoex, s->leRssi);
            ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_TS, "Disconnect BT_TS_SetTransportMetrics. leCoexDenials = %u; leRSSI = %u",
                        unsigned(s->leCoex), unsigned(uint8_t(s->leRssi)));
        } else if (s->reportKind == 1) {
            ring(m.classicRing, m.classicRingPosition, s->classicCoex, s->classicRssi);
            ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_TS,
                        "Disconnect BT_TS_SetTransportMetrics. coexDenials = %u; classicRSSI = %u",
                        unsigned(s->classicCoex), unsigned(uint8_t(s->classicRssi)));
        }
    }
}

// Adds bytes without touching the histograms, and takes the mode from the link's present state
// instead of a sample.
void BT_TS_AddPipeTraffic(ZB_HCI_CONNECTION* link, uint32_t txBytes, uint32_t rxBytes, uint32_t) {
    TsPeer* peer = BT_TS_PeerAt(BT_TS_PeerIndexOfConnection(link));
    if (peer == nullptr) return;
    TsMetricsGroup* g = nullptr;
    if (peer->currenTech == BT_TS_TECH_BT) {
        g = &peer->metrics.classic;
        g->mode = BT_CL_PeerSupportsHdr(link) ? 4 : 3;
    } else if (peer->currenTech == BT_TS_TECH_LE) {
        g = &peer->metrics.le;
        const ZB_LE_CONNECTION* l = LE_GetConnection(link);
        g->mode = l != nullptr && l->rxPhy == 2 ? 2 : 1;
    } else {
        ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_TS, "Unexpected transport : %s. Don't collect stats",
                    BT_TS_TechName(peer->currenTech));
        return;
    }
    g->txBytes += txBytes;
    g->rxBytes += rxBytes;
}

// Reads and resets in one step, ring positions and upgrade count included. A null out only resets;
// false means there was no peer and out is untouched.
bool BT_TS_TakeTransportMetrics(TsMetrics* out) {
    if (g_ts.peerCount == 0) return false;
    for (uint32_t i = 0; i < g_ts.peerCount; ++i) {
        TsPeer& peer = g_ts.peers[i];
        if (out != nullptr) *out = peer.metrics;
        std::memset(&peer.metrics, 0, sizeof(peer.metrics));
    }
    return true;
}

// Serves the first peer on an LE connection and stops there; without one the report is dropped
// with ZB_OK. The report needs at least 20 bytes, as no length is passed.
ZB_STATUS BT_TS_LinkStatisticsReceived(const uint8_t* report) {
    if (report == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    for (uint32_t i = 0; i < g_ts.peerCount; ++i) {
        TsPeer& peer = g_ts.peers[i];
        if (!ZB_HCI_IsLeConnection(peer.connectionHandle)) continue;
        const ZB_STATUS status = BT_CL_ReportLinkStatistics(peer.connectionHandle, report);
        // Signed little-endian value: bytes C4 FF make 0xFFC4, which is -60. It is stored even
        // when the call above failed.
        peer.leRSSI = int16_t(u16At(report, 18));
        return status;
    }
    return ZB_OK;
}

int32_t BT_TS_FindStatisticsLink(const uint8_t* record) {
    if (record == nullptr) return -1;
    for (uint32_t i = 0; i < g_ts.peerCount; ++i)
        if (ZB_HCI_IsLeConnection(g_ts.peers[i].connectionHandle)) return int32_t(i);
    return -1;
}

void BT_TS_HandleStatistics(const uint8_t* record) { BT_TS_LinkStatisticsReceived(record); }

void BT_TS_TakeBufferAverages(ZB_HCI_CONNECTION* link, uint32_t* acl, uint32_t* le) {
    if (acl != nullptr) *acl = 0;
    if (le != nullptr) *le = 0;
    for (uint32_t i = 0; i < g_ts.peerCount; ++i) {
        TsPeer& peer = g_ts.peers[i];
        if (peer.connectionHandle != link) continue;
        if (acl != nullptr) *acl = peer.aclAverage;
        if (le != nullptr) *le = peer.leAverage;
        // Restarts the accumulation only; the averages themselves stay in the record.
        peer.aclFreeSum = peer.leFreeSum = peer.bufferSamples = 0;
    }
}

// Describes the first peer only. Without peers just hasPeer is written, so the other outputs keep
// the caller's values.
void BT_TS_GetConnectionSummary(uint8_t* hasPeer, uint32_t* startSeconds, uint32_t* nowSeconds,
                                uint32_t* upgradeCount, uint32_t* upgradedSeconds, uint32_t* state,
                                ZB_HCI_CONNECTION** connection) {
    if (hasPeer != nullptr) *hasPeer = g_ts.peerCount > 0 ? 1 : 0;
    if (g_ts.peerCount == 0) return;
    const TsPeer& p = g_ts.peers[0];
    ZB_Time now;
    ZB_Time_GetWallClock(&now);
    if (startSeconds != nullptr) *startSeconds = p.pipeStart.seconds;
    if (nowSeconds != nullptr) *nowSeconds = now.seconds;
    if (upgradeCount != nullptr) *upgradeCount = p.upgradeCount;
    if (upgradedSeconds != nullptr) *upgradedSeconds = p.timeSpentUpgraded;
    if (state != nullptr) *state = p.state;
    if (connection != nullptr) *connection = p.connectionHandle;
}

// Expects updateTech to still hold the new tech, and lastSwitch the start of the period being
// closed.
void BT_TS_ReportTransportChange(TsPeer& peer, uint32_t reason, uint8_t fromTech, uint32_t retries) {
    ZB_Time now;
    ZB_Time_GetWallClock(&now);
    uint32_t upgradeMs = 0;
    if (peer.upgradeStart.seconds != 0 || peer.upgradeStart.milliseconds != 0) {
        upgradeMs = BT_TS_MsSince(peer.upgradeStart, now);
        peer.upgradeStart = ZB_Time{0, 0};
    }
    const uint32_t duration = BT_TS_MsSince(peer.lastSwitch, now);
    // Bits per millisecond equal kbps: 125000 bytes in 1000 ms give 1000. The 64-bit product keeps
    // large byte counts from wrapping, and UINT32_MAX stands for a zero duration.
    const uint32_t rate = duration == 0 ? UINT32_MAX : uint32_t(uint64_t(peer.bytesSentOnTransport) * 8 / duration);
    // Tech numbers double as a ranking: moving to a higher one counts as an upgrade.
    if (fromTech < peer.updateTech) {
        ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_TS,
                    "Transport upgrade (%s -> %s): duration %d ms, Tx[ %d kbps, %d B] upgrade time %d ms, retries %d",
                    BT_TS_TechName(fromTech), BT_TS_TechName(peer.updateTech), int(duration), int(rate),
                    int(peer.bytesSentOnTransport), int(upgradeMs), int(retries));
        if (peer.bidirectionalMaxPowerModeActionPending != 0) {
            ZB_HCI_CONNECTION* link = BT_TS_GetTransportLink(peer);
            if (link != nullptr && ZB_HCI_IsAclConnection(link)) {
                BT_TS_SetBidirectionalMaxPowerMode(peer.bidirectionalMaxPowerModeAction, link);
                // Cleared only once applied, so without an ACL link the action stays pending for a
                // later upgrade.
                peer.bidirectionalMaxPowerModeActionPending = 0;
            } else {
                ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_TS, "Invalid connection handle.");
            }
        } else {
            ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_TS, "No action pending on upgrade");
        }
    } else {
        ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_TS, "Transport downgrade (%s -> %s): duration %d ms, Tx[ %d kbps, %d B]",
                    BT_TS_TechName(fromTech), BT_TS_TechName(peer.updateTech), int(duration), int(rate),
                    int(peer.bytesSentOnTransport));
    }
    if (upgradeMs > 500) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_TS, "Upgrade took %d ms", int(upgradeMs));
        ZB_SoftAssert();
    }
    // Converts to kilobytes per second and kilobytes, and splits the upgrade time: 1234 ms becomes
    // 1 and 234. The callback gets a pointer to lastSwitch, so it must run before that field is
    // overwritten below.
    if (g_ts.callbacks.switchReport != nullptr)
        g_ts.callbacks.switchReport(reason, fromTech, &peer.lastSwitch, &now, duration / 1000,
                                    rate == UINT32_MAX ? UINT32_MAX / 8 : rate / 8, peer.bytesSentOnTransport / 1000,
                                    upgradeMs / 1000, upgradeMs % 1000);
    // Whole seconds only: a period of 1900 ms adds 1.
    if (fromTech != BT_TS_TECH_LE) peer.timeSpentUpgraded += duration / 1000;
    peer.lastSwitch = now;
    peer.bytesSentOnTransport = 0;
}

void BT_TS_ReportConnectionEnded(TsPeer& peer) {
    ZB_Time now;
    ZB_Time_GetWallClock(&now);
    const uint32_t ms = BT_TS_MsSince(peer.pipeStart, now);
    const uint32_t seconds = ms / 1000;
    const uint32_t rate = ms == 0 ? UINT32_MAX : uint32_t(uint64_t(peer.bytesSentOnTransport) * 8 / ms);
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_TS, "Done with connection, %d total bytes sent in %d seconds (%d kbps)",
                int(peer.bytesSentOnTransport), int(seconds), int(rate));
    if (g_ts.callbacks.connectionEnded == nullptr) return;
    // Keeps the subtraction below from wrapping when the upgraded time exceeds the connection
    // time. With 100 seconds, 40 upgraded and 3 upgrades, the last argument is 60 / 3 = 20; zero
    // upgrades divide by 1.
    const uint32_t upgraded = peer.timeSpentUpgraded > seconds ? seconds : peer.timeSpentUpgraded;
    g_ts.callbacks.connectionEnded(uint8_t(peer.version), 0, peer.pipeStart.seconds, now.seconds, seconds,
                                   peer.upgradeCount, peer.timeSpentUpgraded,
                                   (seconds - upgraded) / (peer.upgradeCount > 1 ? peer.upgradeCount : 1));
}

void BT_TS_Dump(void) { BT_TS_StateDump(); }
