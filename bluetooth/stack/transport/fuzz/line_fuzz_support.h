// The harness both line fuzzers share: a fake clock, a driver that takes
// every write at once, and H4 calls that check and consume what a line
// delivers.
#pragma once

#include <cstdint>

#include "bluetooth/stack/support/support.h"
#include "bluetooth/stack/transport/zb_h4.h"
#include "bluetooth/stack/transport/zb_transport.h"

namespace {

void noTimer(uint32_t) {}
// The longest packet the line under test may hand on.
uint32_t gMaxDelivered = 0;

uint64_t gClockMs = 1000000;
void clock(ZB_Time* out) {
    out->seconds = uint32_t(gClockMs / 1000);
    out->milliseconds = uint16_t(gClockMs % 1000);
}

uint8_t gTx[4096];
ZB_STATUS openSerial(int, const char*) {
    ZB_Transport_TxDone(gTx, sizeof gTx, ZB_HCITRANS_INITIALIZING);
    return ZB_OK;
}
ZB_STATUS closeNothing(void) { return ZB_OK; }
ZB_STATUS write(const uint8_t*, uint16_t) { return ZB_HCI_TX_COMPLETE; }
const HciDriver_t kDriver = {1, "FUZZ", nullptr, nullptr, openSerial, nullptr, closeNothing, write,
                             nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

volatile uint8_t gSink;
void onData(uint8_t, const uint8_t* bytes, uint16_t length) {
    if (length > gMaxDelivered) __builtin_trap();
    uint8_t x = 0;
    for (uint16_t i = 0; i < length; ++i) x ^= bytes[i];
    gSink = x;
}
void onCompleted(uint8_t, ZB_STATUS) {}
void onReset(void) {}
void onCopy(uint8_t*) {}
void onSent(uint16_t, const uint8_t*, size_t, uint8_t) {}
void onTraced(const uint8_t*, size_t, uint8_t) {}
void onNote(const char*) {}
bool onWakeModel(void) { return false; }
const ZB_H4Calls kCalls = {onData, onCompleted, onReset, onCopy, onSent, onTraced, onNote, onWakeModel};

// The dispatcher, configuration and H4 calls the line runs on.
void setUpLine(uint32_t maxDelivered) {
    gMaxDelivered = maxDelivered;
    ZB_H4_SetCallsForTesting(&kCalls);
    ZB_Dispatch_SetClockForTesting(clock);
    ZB_InitFlags_Clear();
    ZB_ConfigTable_Init();
    ZB_Dispatch_Init(nullptr, noTimer);
}

} // namespace
