// LE data lengths: the transmit and receive lengths each link gets so that
// it carries the most in the part of its connection events that classic
// synchronous links leave free, the controller's own length exchanges, and
// the local maximum with the suggested default written at start-up.
// Stack thread, stack lock held.
#include <algorithm>

#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/le/le_internal.h"
#include "bluetooth/stack/le/le_stack.h"
#include "bluetooth/stack/le/zb_le_conn.h"
#include "bluetooth/stack/support/support.h"
#include "bluetooth/stack/vsc/vsc.h"

namespace {

#define LE_LOG(status, ...) ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_LE, (status), __VA_ARGS__)
#define LE_NOTE(...) ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_LE, __VA_ARGS__)

constexpr uint16_t kShortestLength = 27;
constexpr uint16_t kLongestLength = 251;
constexpr uint32_t kSlotMicros = 625;

uint16_t g_txLengthOverride = 0;
uint16_t g_suggestedTxOctets = 0;
LE_ThroughputChangedHook g_throughputChanged = nullptr;

const char* probeName(int32_t probe) {
    if (probe == LE_PROBE_IDLE) return "idle";
    if (probe == LE_PROBE_COMPLETE) return "complete";
    return "unknown";
}

void completeProbe(ZB_LE_CONNECTION* l) {
    if (l->probeState != LE_PROBE_IDLE) return;
    LE_NOTE("Updating Probe-State: %s -> %s", probeName(l->probeState), probeName(LE_PROBE_COMPLETE));
    l->probeState = LE_PROBE_COMPLETE;
}

// One piconet for all master links together, one per slave link.
int piconetCount() {
    int master = 0, slaves = 0;
    ZB_HCI_CONNECTION* c = nullptr;
    while (ZB_HCI_NextAclConnection(&c)) {
        if (c->acl.role == ZB_HCI_ROLE_SLAVE) ++slaves;
        else master = 1;
    }
    c = nullptr;
    while (ZB_HCI_NextLeConnection(&c)) {
        if (c->le.state == ZB_HCI_CONN_DISCONNECTED) continue;
        if (c->le.role == ZB_HCI_ROLE_SLAVE) ++slaves;
        else master = 1;
    }
    return master + slaves;
}

// The largest share of a connection event a synchronous link leaves free, in
// microseconds; 0 without synchronous links.
uint32_t classicAllowance(int piconets) {
    uint32_t best = 0;
    ZB_HCI_CONNECTION* c = nullptr;
    while (ZB_HCI_NextScoConnection(&c)) {
        if (c->sco.disconnected) continue;
        // The transmission interval the device manager recorded from the
        // link's last configuration; 0 while none is known.
        const uint16_t slots = c->sco.interval;
        if (slots == 0) continue;
        uint32_t a = uint32_t(std::max(int(slots) - 2, 4)) * kSlotMicros;
        if (piconets > 1) a -= kSlotMicros;
        best = std::max(best, a);
    }
    return best;
}

void setTxDataLengthExtendedCB(ZB_STATUS status) {
    LE_NOTE("_setTxDataLengthExtendedCB %!", unsigned(status));
    if (status != ZB_OK) LE_LOG(status, "Set data length extended error status %!", unsigned(status));
}

void writeSuggestedDefaultCB(ZB_STATUS status) {
    if (status != ZB_OK) LE_LOG(status, "Write Suggested default failed with %!", unsigned(status));
}

} // namespace

uint32_t LE_Airtime(uint16_t octets, int32_t phy) {
    if (phy == 2) return 4u * octets + 60u;
    if (phy != 1) ZB_SoftAssert();
    return 8u * octets + 112u;
}

uint32_t LE_BytesPerInterval(uint16_t rxOctets, uint16_t txOctets, uint32_t ceMicros, int32_t rxPhy, int32_t txPhy) {
    const uint32_t tx = LE_Airtime(txOctets, txPhy);
    const uint32_t sym = tx + LE_Airtime(rxOctets, rxPhy) + 300u;
    const uint32_t asym = tx + (rxPhy == 2 ? 44u : 80u) + 300u;
    if (ceMicros < sym) {
        LE_NOTE("CE length is smaller than one pair of max Tx/Rx. BytesPerInterval %d: # pkts %d, asym %d us, sym %d "
                "us, totalTime %d, remainder %d. Input: tx %d, ce %d",
                27, 0, int(asym), int(sym), int(ceMicros), int(ceMicros), int(txOctets), int(ceMicros));
        return 27;
    }
    const uint32_t pair = txOctets == 27 && rxOctets == 27 ? sym : asym;
    return ceMicros / pair * txOctets;
}

uint32_t LE_ThroughputKbps(uint16_t rxOctets, uint16_t txOctets, uint32_t ceMicros, uint32_t intervalMs,
                           int32_t rxPhy, int32_t txPhy) {
    const uint32_t bytes = LE_BytesPerInterval(rxOctets, txOctets, ceMicros, rxPhy, txPhy);
    if (bytes == 0 || intervalMs == 0) return 0;
    return bytes * 8u * (1000u / intervalMs) / 1000u;
}

uint16_t LE_FindBestFitLength(uint16_t rxLimit, uint16_t* rxLength, uint32_t ceMicros, uint32_t intervalMs,
                              bool staticMode, int32_t rxPhy, int32_t txPhy) {
    LE_NOTE("Finding bestfit for %s-rx %d, ce %d, interval %d", staticMode ? "static" : "dynamic", int(rxLimit),
            int(ceMicros), int(intervalMs));
    uint16_t bestTx = 0, bestRx = 0;
    uint32_t best = 0;
    bool any = false;
    // 251, then 240 down to 30 in steps of 10; ties keep the longer length.
    for (int candidate = kLongestLength; candidate >= 30; candidate = candidate == kLongestLength ? 240 : candidate - 10) {
        const uint16_t tx = uint16_t(candidate);
        const uint16_t rx = staticMode ? std::min(tx, rxLimit) : tx;
        const uint32_t kbps = LE_ThroughputKbps(rx, tx, ceMicros, intervalMs, rxPhy, txPhy);
        if (!any || kbps > best) {
            any = true;
            best = kbps;
            bestTx = tx;
            bestRx = rx;
        }
    }
    if (rxLength != nullptr) *rxLength = bestRx;
    LE_NOTE("Optimal length is [tx %d, rx %d] yielding %d kbps", int(bestTx), int(bestRx), int(best));
    return bestTx;
}

ZB_STATUS LE_ScaleDataLength(ZB_HCI_CONNECTION* connection) {
    ZB_LE_CONNECTION* l = LE_GetConnection(connection);
    if (!ZB_HCI_IsLeConnection(connection) || l == nullptr) return ZB_STATUS_INVALID_HANDLE;
    const uint16_t curTx = connection->le.maxTxOctets, curRx = connection->le.maxRxOctets;
    const uint32_t ce = uint32_t(connection->le.ceLength) * kSlotMicros;
    const int piconets = piconetCount();
    const uint32_t allowance = classicAllowance(piconets);
    const uint32_t usable = allowance != 0 && allowance <= ce ? allowance : ce;
    const uint32_t intervalMs = uint32_t(connection->le.interval) * 5u / 4u;
    uint16_t tx = curTx, rx = curRx;
    if (usable >= LE_Airtime(curTx, l->txPhy) + LE_Airtime(curRx, l->rxPhy) + 300u) {
        LE_NOTE("CE %d is larger than calculated symmetric pair, do not scale", int(usable));
    } else {
        tx = LE_FindBestFitLength(std::max(l->allTimeMaxRxOctets, curRx), &rx, usable, intervalMs, true, l->rxPhy,
                                  l->txPhy);
    }
    // A slave cannot ask its master for more room in the event; it only
    // gives lengths back until the classic load changes.
    if (connection->le.role == ZB_HCI_ROLE_SLAVE && allowance == l->classicAllowance && (curTx < tx || curRx < rx)) {
        LE_NOTE("Slave optimal[tx %d, rx %d] is larger than connection[tx %d, rx %d], scaling down", int(tx), int(rx),
                int(curTx), int(curRx));
        tx = std::min(tx, curTx);
        rx = std::min(rx, curRx);
    }
    const uint32_t oldAllowance = l->classicAllowance;
    l->classicAllowance = uint16_t(std::min<uint32_t>(allowance, 0xFFFF));
    if (g_txLengthOverride != 0) {
        tx = g_txLengthOverride;
        LE_NOTE("EDL: Tx length override to %d", int(tx));
    }
    l->throughput = LE_ThroughputKbps(rx, tx, usable, intervalMs, l->rxPhy, l->txPhy);
    l->bytesPerInterval = LE_BytesPerInterval(rx, tx, ce, l->rxPhy, l->txPhy);
    if (g_throughputChanged != nullptr) g_throughputChanged(connection);
    ZB_STATUS status = LE_LENGTH_ALREADY_BEST_FIT;
    if (tx != curTx || rx != curRx) {
        status = BT_VSC_LeSetDataLength(connection, tx, uint16_t(LE_Airtime(tx, l->txPhy)), rx,
                                        uint16_t(LE_Airtime(rx, l->rxPhy)), setTxDataLengthExtendedCB);
    } else {
        LE_NOTE("Tx length is already at best-fit, exiting");
    }
    LE_NOTE("Selected %d with optimal [tx %d, rx %d], all-time rx %d,  CE %d, calc-CE %d, tput %d, classic-alw [%d -> "
            "%d], probe: %s, piconets %d, status %!. Current: tx[%d, %d] rx[%d, %d]",
            int(tx), int(tx), int(rx), int(l->allTimeMaxRxOctets), int(ce), int(usable), int(l->throughput),
            int(oldAllowance), int(allowance), probeName(l->probeState), piconets, unsigned(status), int(curTx),
            int(l->maxTxTime), int(curRx), int(l->maxRxTime));
    return status;
}

void LE_ClassicSynchronousConfigChanged(void) {
    ZB_HCI_CONNECTION* c = nullptr;
    while (ZB_HCI_NextLeConnection(&c)) {
        if (c->le.maxTxOctets <= kShortestLength && c->le.maxRxOctets <= kShortestLength) continue;
        const ZB_STATUS s = LE_ScaleDataLength(c);
        if (s != ZB_OK && s != LE_LENGTH_ALREADY_BEST_FIT)
            LE_LOG(s, "ClassicSynchronousConfigChanged LE scaling completed with error %!", unsigned(s));
    }
}

void LE_SetThroughputChangedHook(LE_ThroughputChangedHook hook) { g_throughputChanged = hook; }

void LE_SetTxLengthOverride(uint16_t octets) { g_txLengthOverride = octets; }

uint16_t LE_GetSuggestedTxOctets(void) { return g_suggestedTxOctets; }

ZB_STATUS LE_SetLocalDataLength(uint16_t maxTxOctets, uint16_t maxTxTime, uint16_t maxRxOctets, uint16_t maxRxTime) {
    const bool supported = LE_LocalSupportsDataLength();
    LE_NOTE("Local EDL %s; TxOctets %d, TxTime %d, RxOctets %d, RxTime %d\n", supported ? "supported" : "not supported",
            int(maxTxOctets), int(maxTxTime), int(maxRxOctets), int(maxRxTime));
    if (maxTxOctets != maxRxOctets || maxTxOctets < kShortestLength || maxTxOctets > kLongestLength ||
        maxRxTime != maxTxTime)
        ZB_SoftAssert();
    LE_StoreLocalDataLength(maxTxOctets, maxTxTime, maxRxOctets, maxRxTime);
    if (!supported) return ZB_OK;
    g_suggestedTxOctets = LE_FindBestFitLength(maxRxOctets, nullptr, 7500, 30, false, 1, 1);
    const ZB_STATUS s =
        ZB_HCI_SendCommand(ZB_HCI_CMD_ID_LE_WRITE_SUGGESTED_DEFAULT_DATA_LENGTH, ZB_HCI_CB(&writeSuggestedDefaultCB),
                           unsigned(g_suggestedTxOctets), unsigned(LE_Airtime(g_suggestedTxOctets, 1)));
    if (s != ZB_OK) writeSuggestedDefaultCB(s);
    return ZB_OK;
}

uint16_t LE_GetLocalMaxTxOctets(void) {
    const LE_CONTROLLER_INFO* info = LE_GetControllerInfo();
    if (info->maxTxOctets != info->maxRxOctets || info->maxTxOctets == 0) ZB_SoftAssert();
    return info->maxTxOctets;
}

void LE_DataLengthChanged(uint16_t handle, uint16_t txOctets, uint16_t txTime, uint16_t rxOctets, uint16_t rxTime) {
    ZB_HCI_CONNECTION* c = ZB_HCI_ConnectionFromHandle(handle);
    ZB_LE_CONNECTION* l = LE_GetConnection(c);
    if (!ZB_HCI_IsLeConnection(c) || l == nullptr) {
        LE_LOG(ZB_STATUS_INVALID_HANDLE, "Invalid LM handle %x", unsigned(handle));
        return;
    }
    if (rxOctets > l->allTimeMaxRxOctets) l->allTimeMaxRxOctets = rxOctets;
    LE_NOTE("Data Length Changed for %s lmhandle %x: Tx [%d -> %d, %d], Rx [%d -> %d, %d], ready-state: %s, mfgrName "
            "0x%x, probe: %s, phy-ready %d",
            c->le.role == ZB_HCI_ROLE_SLAVE ? "slave" : "master", unsigned(handle), int(c->le.maxTxOctets),
            int(txOctets), int(txTime), int(c->le.maxRxOctets), int(rxOctets), int(rxTime),
            LE_ReadyStateName(c->le.readyState), unsigned(l->remoteCompanyId), probeName(l->probeState),
            int(l->phyReady));
    if (txOctets == c->le.maxTxOctets && rxOctets == c->le.maxRxOctets && txTime == l->maxTxTime &&
        rxTime == l->maxRxTime) {
        completeProbe(l);
    } else {
        c->le.maxTxOctets = txOctets;
        c->le.maxRxOctets = rxOctets;
        l->maxTxTime = txTime;
        l->maxRxTime = rxTime;
        const ZB_STATUS s = LE_ScaleDataLength(c);
        if (s == LE_LENGTH_ALREADY_BEST_FIT) {
            completeProbe(l);
        } else if (s != ZB_OK) {
            LE_LOG(s, "Scaling Data Length completed with error %!", unsigned(s));
            // No request went out, so no further change will come: the
            // link keeps these lengths, and its set-up must not wait for one.
            completeProbe(l);
        }
    }
    if (c->le.readyState != LE_READY_WAIT_FOR_LENGTH || l->probeState != LE_PROBE_COMPLETE) return;
    if (LE_LocalSupports2M() && LE_RemoteSupports2M(l->remoteFeatures) && !ZB_HCI_IsLe1MPhyOnly() && !l->phyReady)
        c->le.readyState = LE_READY_WAIT_FOR_PHY;
    else
        LE_NotifyLinkReady(c, ZB_OK);
}
