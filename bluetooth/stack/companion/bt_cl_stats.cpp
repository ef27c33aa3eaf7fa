// Companion-link pipe statistics: the once-a-second throughput line, the
// lines and per-link totals of a controller link-statistics report, and the
// idle check of the radio management code.
#include "bluetooth/stack/companion/zb_cl_internal.h"

namespace {

uint16_t u16At(const uint8_t* r, size_t offset) { return uint16_t(r[offset] | r[offset + 1] << 8); }
int16_t i16At(const uint8_t* r, size_t offset) { return int16_t(u16At(r, offset)); }

// (a, b) printed as b * 100 / (a + b), then a.
uint32_t percentOf(uint16_t a, uint16_t b) { return a + b == 0 ? 0 : uint32_t(b) * 100 / (uint32_t(a) + b); }

ZB_L2CAP_CHANNEL* pipeChannel(const BT_CL_Channel& entry) {
    ZB_L2CAP_CHANNEL* channel = nullptr;
    if (entry.pipeId == 0 || ZB_ChanMan_GetChannel(entry.pipeId, &channel) != ZB_OK) return nullptr;
    return channel;
}

} // namespace

void BT_CL_LogPipeStatistics(uint16_t pipeId) {
    int32_t peerIndex = -1;
    if (BT_CL_FindPipe(pipeId, &peerIndex, nullptr) != ZB_OK) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_CL, "Can not find channel/peer ID for pipe ID %d", int(pipeId));
        return;
    }
    BT_CL_Peer* peer = BT_CL_PeerAt(peerIndex);
    ZB_Time now;
    ZB_Time_Now(&now);
    const uint32_t elapsed = ZB_Time_ToMs(&now) - ZB_Time_ToMs(&peer->statisticsTime);
    if (elapsed < 1000) return;
    peer->statisticsTime = now;
    uint32_t txSum = 0, rxSum = 0;
    for (uint32_t i = 0; i < peer->channelCount; ++i) {
        BT_CL_Channel& entry = peer->channels[i];
        ZB_L2CAP_CHANNEL* channel = pipeChannel(entry);
        if (channel == nullptr) continue;
        txSum += channel->bytesWritten;
        rxSum += channel->bytesReceived;
        if (channel->bytesWritten == entry.txBytes && channel->bytesReceived == entry.rxBytes) continue;
        uint32_t classic = 0, le = 0;
        BT_TS_TakeBufferAverages(peer->connection, &classic, &le);
        ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_CL,
                    "Pipe[ 0x%4x, p %d, f %d, r %d, d %d] \tTx[ %d kbps, %d B ] \tRx[ %d kbps, %d B ] \tav[ %d, %d ]",
                    unsigned(entry.pipeId), int(entry.priority), int(channel->flushCount), int(BT_TS_GetLeRssi(0)),
                    int(elapsed), int((channel->bytesWritten - entry.txBytes) / elapsed * 8), int(channel->bytesWritten),
                    int((channel->bytesReceived - entry.rxBytes) / elapsed * 8), int(channel->bytesReceived),
                    int(classic), int(le));
        entry.txBytes = channel->bytesWritten;
        entry.rxBytes = channel->bytesReceived;
    }
    BT_TS_AddPipeTraffic(peer->connection, txSum, rxSum, 0);
}

ZB_STATUS BT_CL_ReportLinkStatistics(ZB_HCI_CONNECTION* connection, const uint8_t* r) {
    if (r == nullptr) return ZB_OK;
    const uint16_t interval = u16At(r, 2);
    const uint16_t leT = u16At(r, 4), clT = u16At(r, 6);
    const uint16_t leC = u16At(r, 12), clC = u16At(r, 14);
    const int16_t clR = i16At(r, 16), leR = i16At(r, 18);
    const uint8_t leMode = r[20], clMode = r[29], kind = r[38];
    const uint16_t leTxA = u16At(r, 21), leTxB = u16At(r, 23), leRxA = u16At(r, 25), leRxB = u16At(r, 27);
    const uint16_t clTxA = u16At(r, 30), clTxB = u16At(r, 32), clRxA = u16At(r, 34), clRxB = u16At(r, 36);
    for (uint32_t p = 0; p < g_cl.peerCount; ++p) {
        BT_CL_Peer* peer = g_cl.peers[p];
        if (g_cl.brindleEnabled == 0 && peer->connection != connection) continue;
        uint32_t txSum = 0, rxSum = 0;
        for (uint32_t i = 0; i < peer->channelCount; ++i) {
            BT_CL_Channel& entry = peer->channels[i];
            ZB_L2CAP_CHANNEL* channel = pipeChannel(entry);
            if (channel == nullptr) continue;
            if (channel->bytesWritten != entry.txBytes || channel->bytesReceived != entry.rxBytes) {
                uint32_t classic = 0, le = 0;
                BT_TS_TakeBufferAverages(connection, &classic, &le);
                const uint32_t txKbps = interval == 0 ? 0 : (channel->bytesWritten - entry.txBytes) / interval * 8;
                const uint32_t rxKbps = interval == 0 ? 0 : (channel->bytesReceived - entry.rxBytes) / interval * 8;
                ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_CL,
                            "Pipe[ 0x%4x, p %2d] Tx[ %4d kbps, %7d B, %2d%% %3d, %2d%% %3d ] Rx[ %4d kbps, %7d B, %2d%% "
                            "%3d, %2d%% %3d ] Cl[ r %3d, c %3d, t %3d ] Le[ r %3d, c %3d, t %3d ] av [ %d, %d ] vse %d "
                            "le %d, cl %d",
                            unsigned(entry.pipeId), int(entry.priority), int(txKbps), int(channel->bytesWritten),
                            int(percentOf(clTxA, clTxB)), int(clTxA), int(percentOf(leTxA, leTxB)), int(leTxA),
                            int(rxKbps), int(channel->bytesReceived), int(percentOf(clRxA, clRxB)), int(clRxA),
                            int(percentOf(leRxA, leRxB)), int(leRxA), int(clR), int(clC), int(clT), int(leR), int(leC),
                            int(leT), int(classic), int(le), int(kind), int(leMode), int(clMode));
            }
            entry.txBytes = channel->bytesWritten;
            entry.rxBytes = channel->bytesReceived;
            txSum += entry.txBytes;
            rxSum += entry.rxBytes;
        }
        peer->txSum = txSum;
        peer->rxSum = rxSum;
        BT_TS_LinkSample sample{};
        sample.leMode = leMode;
        sample.classicMode = clMode;
        sample.txBytes = txSum;
        sample.rxBytes = rxSum;
        sample.leCoex = leC;
        sample.classicCoex = clC;
        sample.leTxPct = uint8_t(percentOf(leTxA, leTxB));
        sample.leRxPct = uint8_t(percentOf(leRxA, leRxB));
        sample.leRssi = int8_t(leR);
        sample.classicTxPct = uint8_t(percentOf(clTxA, clTxB));
        sample.classicRxPct = uint8_t(percentOf(clRxA, clRxB));
        sample.classicRssi = int8_t(clR);
        sample.reportKind = kind;
        BT_TS_SetTransportMetrics(connection, &sample);
    }
    return ZB_OK;
}

bool BT_CL_PipesIdle(ZB_HCI_CONNECTION* connection) {
    BT_CL_Peer* peer = nullptr;
    for (uint32_t p = 0; p < g_cl.peerCount && peer == nullptr; ++p)
        if (g_cl.peers[p]->connection == connection) peer = g_cl.peers[p];
    if (peer == nullptr) return false;
    uint32_t txSum = 0, rxSum = 0;
    bool keepsActive = false;
    for (uint32_t i = 0; i < peer->channelCount; ++i) {
        const BT_CL_Channel& entry = peer->channels[i];
        if (entry.keepsLinkActive != 0) keepsActive = true;
        ZB_L2CAP_CHANNEL* channel = pipeChannel(entry);
        if (channel == nullptr) continue;
        txSum += channel->bytesWritten;
        rxSum += channel->bytesReceived;
    }
    peer->txSum = txSum;
    peer->rxSum = rxSum;
    const bool idle = !keepsActive && txSum == peer->previousTxSum && rxSum == peer->previousRxSum;
    peer->previousTxSum = txSum;
    peer->previousRxSum = rxSum;
    return idle;
}
