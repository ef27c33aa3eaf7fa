// What the companion link asks of the transport switch, until the switch
// runs: its error metric hook, and answers that do nothing. Forcing classic
// and flush time-outs are refused as not ready, so their callers log it and
// keep LE's behaviour.
#include "bluetooth/stack/companion/companion.h"

namespace {
BT_TS_ERROR_METRIC_CB g_errorMetric = nullptr;
}

void BT_TS_SetErrorMetric(BT_TS_ERROR_METRIC_CB callback) { g_errorMetric = callback; }

void BT_TS_ReportError(ZB_HCI_CONNECTION* connection, uint32_t module, uint32_t reason, ZB_STATUS status) {
    if (g_errorMetric != nullptr) g_errorMetric(connection, module, reason, status);
}

ZB_STATUS BT_TS_SetForceClassic(uint8_t) { return ZB_STATUS_NOT_INITIALIZED; }
ZB_STATUS BT_TS_SetFlushTimeout(ZB_HCI_CONNECTION*, uint16_t) { return ZB_STATUS_NOT_INITIALIZED; }

void BT_TS_TakeBufferAverages(ZB_HCI_CONNECTION*, uint32_t* classic, uint32_t* le) {
    if (classic != nullptr) *classic = 0;
    if (le != nullptr) *le = 0;
}

int8_t BT_TS_GetLeRssi(uint32_t) { return 0; }
void BT_TS_AddPipeTraffic(ZB_HCI_CONNECTION*, uint32_t, uint32_t, uint32_t) {}
void BT_TS_SetTransportMetrics(ZB_HCI_CONNECTION*, uint8_t, uint8_t, uint32_t, uint32_t, uint16_t, uint16_t, uint8_t,
                               const uint8_t[7]) {}
void BT_TSAlgorithm_DataQueued(ZB_HCI_CONNECTION*, uint32_t, uint8_t) {}
uint16_t BT_TS_GetAlternateLinkForPipe(uint16_t) { return 0; }
