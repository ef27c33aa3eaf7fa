// Companion-link time sync: the slave asks (TIME_REQ), the master answers
// with its wall time and tick count (TIME_INFO) and, once that PDU has left,
// with its tick count at transmission and its timebase (TIME_CORR). The
// master holds a power assertion from the request until the correction went.
#include <cstring>

#include "bluetooth/stack/companion/zb_cl_internal.h"
#include "bluetooth/stack/runtime/runtime.h"

namespace {

uint64_t readU64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

void putU64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
}

void putU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

BT_CL_TimeWords wordsOf(uint64_t v) { return {uint32_t(v >> 32), uint32_t(v)}; }
uint64_t valueOf(const BT_CL_TimeWords& w) { return uint64_t(w.high) << 32 | w.low; }

uint64_t ticksNow(void) {
    uint32_t words[2];
    ZB_AbsoluteTime_Get(words);
    return uint64_t(words[0]) << 32 | words[1];
}

} // namespace

ZB_STATUS BT_CL_RequestTimeInfo(ZB_HCI_CONNECTION* connection, BT_CL_TIME_SYNC_CB callback, void* context) {
    BT_CL_Peer* peer = BT_CL_PeerOf(connection);
    if (peer == nullptr) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_CL, "Not connected to this connection handle");
        return ZB_STATUS_NOT_CONNECTED;
    }
    if (BT_CL_IsMaster(connection)) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_CL, "Time sync should only be initiated by the slave.");
        return ZB_STATUS_INVALID_HANDLE;
    }
    if (peer->timeSyncCallback != nullptr) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_CL, "Time update already pending.");
        return ZB_STATUS_PENDING;
    }
    peer->timeSyncCallback = callback;
    peer->timeSyncContext = context;
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_CL, "Requesting time sync");
    uint8_t pdu[2] = {BT_CL_OP_TIME_REQ, 0x00};
    return BT_CL_SendPdu(connection, pdu, sizeof pdu, 0);
}

void BT_CL_ReceiveTimeRequest(ZB_HCI_CONNECTION* connection) {
    BT_CL_Peer* peer = BT_CL_PeerOf(connection);
    if (peer == nullptr) {
        ZB_SoftAssert();
    } else if (peer->powerAssertHeld != 0) {
        ZB_SoftAssert();
    } else {
        peer->powerAssertHeld = 1;
        ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_CL, "AssertPower for lm 0x%4x", unsigned(BT_CL_Handle(connection)));
        ZB_PowerAssertion_Take();
    }
    uint32_t wall[2];
    ZB_Time_GetWallClock64(wall);
    const uint64_t t1 = uint64_t(wall[0]) << 32 | wall[1];
    const uint64_t m1 = ticksNow();
    int32_t offsetSeconds = 0;
    ZB_Time_GetTimezoneOffset(&offsetSeconds);
    const int16_t gmtMinutes = int16_t(offsetSeconds / 60);
    if (g_cl.signallingChannel != nullptr) g_cl.signallingChannel->transmitHook = BT_CL_SendTimeCorrection;
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_CL, "Sending time info t1={%u,%u}, m1={%u,%u} GMT:%d", unsigned(t1 >> 32),
                unsigned(uint32_t(t1)), unsigned(m1 >> 32), unsigned(uint32_t(m1)), int(gmtMinutes));
    uint8_t pdu[20] = {BT_CL_OP_TIME_INFO, 0x12};
    putU64(pdu + 2, t1);
    putU64(pdu + 10, m1);
    pdu[18] = uint8_t(uint16_t(gmtMinutes));
    pdu[19] = uint8_t(uint16_t(gmtMinutes) >> 8);
    const ZB_STATUS status = BT_CL_SendPdu(connection, pdu, sizeof pdu, 0);
    if (status != ZB_OK) {
        // The hook would otherwise ride on whatever PDU goes next.
        if (g_cl.signallingChannel != nullptr) g_cl.signallingChannel->transmitHook = nullptr;
        if (peer != nullptr && peer->powerAssertHeld != 0) BT_CL_DeassertPower(connection);
    }
}

void BT_CL_SendTimeCorrection(ZB_HCI_CONNECTION* connection) {
    const uint64_t tx = ticksNow();
    uint32_t numer = 1, denom = 1;
    ZB_AbsoluteTime_GetTimebase(&numer, &denom);
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_CL, "Sending time sync correction {%u,%u} with conversion {%u,%u}",
                unsigned(tx >> 32), unsigned(uint32_t(tx)), unsigned(numer), unsigned(denom));
    uint8_t pdu[18] = {BT_CL_OP_TIME_CORR, 0x10};
    putU64(pdu + 2, tx);
    putU32(pdu + 10, numer);
    putU32(pdu + 14, denom);
    BT_CL_SendPdu(connection, pdu, sizeof pdu, 0);
    BT_CL_DeassertPower(connection);
}

void BT_CL_DeassertPower(ZB_HCI_CONNECTION* connection) {
    BT_CL_Peer* peer = BT_CL_PeerOf(connection);
    if (peer == nullptr || peer->powerAssertHeld == 0) {
        ZB_SoftAssert();
        return;
    }
    peer->powerAssertHeld = 0;
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_CL, "DeassertPower for lm 0x%4x", unsigned(BT_CL_Handle(connection)));
    ZB_PowerAssertion_Release();
}

void BT_CL_ReceiveTimeInfo(ZB_HCI_CONNECTION* connection, const uint8_t* payload, uint16_t length) {
    const uint64_t m2 = ticksNow();
    BT_CL_Peer* peer = BT_CL_PeerOf(connection);
    if (peer == nullptr) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_CL, "Invalid peer for time data");
        return;
    }
    if (length < 16) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_CL, "Wrong size for time data");
        return;
    }
    peer->m2 = wordsOf(m2);
    peer->t1 = wordsOf(readU64(payload));
    peer->m1 = wordsOf(readU64(payload + 8));
    peer->gmtDelta = length == 18 ? int32_t(int16_t(uint16_t(payload[16] | payload[17] << 8))) * 60 : 0;
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_CL, "Received time info t1={%u,%u}, m1={%u,%u} at {%u,%u} GMT:%d",
                unsigned(peer->t1.high), unsigned(peer->t1.low), unsigned(peer->m1.high), unsigned(peer->m1.low),
                unsigned(peer->m2.high), unsigned(peer->m2.low), int(peer->gmtDelta));
}

void BT_CL_ReceiveTimeCorrection(ZB_HCI_CONNECTION* connection, const uint8_t* payload, uint16_t length) {
    BT_CL_Peer* peer = BT_CL_PeerOf(connection);
    if (peer == nullptr) return;
    if (length < 16) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_CL, "Wrong size for time data");
        return;
    }
    const uint64_t tx = readU64(payload);
    const uint32_t numer = uint32_t(payload[8] | payload[9] << 8 | payload[10] << 16 | uint32_t(payload[11]) << 24);
    const uint32_t denom = uint32_t(payload[12] | payload[13] << 8 | payload[14] << 16 | uint32_t(payload[15]) << 24);
    const uint64_t m1 = valueOf(peer->m1);
    if (tx < m1) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_CL, "Invalid time, newer is smaller ({%u,%u} vs {%u,%u})",
                    unsigned(tx >> 32), unsigned(uint32_t(tx)), unsigned(peer->m1.high), unsigned(peer->m1.low));
        peer->timeSyncCallback = nullptr;
        peer->timeSyncContext = nullptr;
        return;
    }
    const uint32_t end[2] = {uint32_t(tx >> 32), uint32_t(tx)};
    const uint32_t start[2] = {peer->m1.high, peer->m1.low};
    // A peer's zero denominator would divide by zero: take the ticks as ns.
    const ZB_Timebase timebase{numer, denom != 0 ? denom : 1};
    uint32_t correction[2] = {0, 0};
    if (denom == 0 || numer == 0) {
        correction[0] = end[0] - start[0] - (end[1] < start[1] ? 1 : 0);
        correction[1] = end[1] - start[1];
    } else {
        ZB_AbsoluteTime_Diff(end, start, &timebase, correction);
    }
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_CL, "Time was {%u,%u} at remote {%u,%u} received at {%u,%u}",
                unsigned(peer->t1.high), unsigned(peer->t1.low), unsigned(peer->m1.high), unsigned(peer->m1.low),
                unsigned(peer->m2.high), unsigned(peer->m2.low));
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_CL, "Remote TX of {%u,%u}", unsigned(end[0]), unsigned(end[1]));
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_CL, "Remote correction by {%u,%u}", unsigned(correction[0]),
                unsigned(correction[1]));
    BT_CL_TIME_SYNC_CB callback = peer->timeSyncCallback;
    void* context = peer->timeSyncContext;
    const uint32_t t1[2] = {peer->t1.high, peer->t1.low};
    const uint32_t m2[2] = {peer->m2.high, peer->m2.low};
    const int32_t gmtDelta = peer->gmtDelta;
    peer->timeSyncCallback = nullptr;
    peer->timeSyncContext = nullptr;
    peer->m1 = peer->m2 = peer->t1 = BT_CL_TimeWords{0, 0};
    peer->gmtDelta = 0;
    if (callback != nullptr) callback(connection, t1, m2, start, correction, gmtDelta, context);
}
