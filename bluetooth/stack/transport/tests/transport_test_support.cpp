/*
 * Stands in for both neighbours of a transport: a driver below it that records writes, and HCI
 * calls above it that record what comes up. Both sides write into one Recorder, which a test reads
 * through rec(). installFakes has to run before the transport is used and removeFakes after it.
 * Time stands still until advanceMs moves it and runs the dispatcher.
 */
#include "bluetooth/stack/transport/tests/transport_test_support.h"

#include <cstring>

#include "bluetooth/stack/support/support.h"
#include "platform/log/log.h"
#include "platform/testing/testing.h"

namespace kelp_tp_test {
namespace {

Recorder gRec;
// Must not exceed the 8192 bytes of gTx, which is the buffer handed over under this size.
uint32_t gTxSize = 4096;
uint8_t gTx[8192];
uint64_t gClockMs = 100000;

void fakeClock(ZB_Time* out) {
    // 100100 ms reads as 100 seconds and 100 milliseconds.
    out->seconds = uint32_t(gClockMs / 1000);
    out->milliseconds = uint16_t(gClockMs % 1000);
}
void noTimer(uint32_t) {}

ZB_STATUS fakeOpenSerial(int, const char*) {
    // The buffer is handed over from within the open, so the transport must be ready for this call
    // before its open returns.
    ZB_Transport_TxDone(gTx, gTxSize, ZB_HCITRANS_INITIALIZING);
    return ZB_OK;
}
ZB_STATUS fakeOpenPath(const char*) { return fakeOpenSerial(0, nullptr); }
ZB_STATUS fakeClose(void) { return ZB_OK; }
ZB_STATUS fakeWrite(const uint8_t* bytes, uint16_t length) {
    gRec.writes.emplace_back(bytes, bytes + length);
    return gRec.writeAnswer;
}

void onData(uint8_t type, const uint8_t* bytes, uint16_t length) {
    gRec.received.push_back({type, std::vector<uint8_t>(bytes, bytes + length)});
}
void onCompleted(uint8_t type, ZB_STATUS status) { gRec.completed.emplace_back(type, status); }
void onReset(void) { ++gRec.resets; }
void onCopy(uint8_t* destination) {
    // The whole payload is copied with no length asked, so a test sets it to the length it names
    // in its send.
    if (!gRec.payload.empty()) std::memcpy(destination, gRec.payload.data(), gRec.payload.size());
}
void onSent(uint16_t, const uint8_t*, size_t, uint8_t) {}
void onTraced(const uint8_t* bytes, size_t length, uint8_t type) {
    gRec.traced.push_back({type, std::vector<uint8_t>(bytes, bytes + length)});
}
void onNote(const char* text) { gRec.notes.emplace_back(text); }
bool onWakeModel(void) { return gRec.wakeLineModel; }

const ZB_H4Calls kCalls = {onData, onCompleted, onReset, onCopy, onSent, onTraced, onNote, onWakeModel};

} // namespace

const HciDriver_t kFakeDriver = {
    ZB_DRIVER_KIND_POSIX, "FAKE", nullptr, nullptr, fakeOpenSerial, fakeOpenPath, fakeClose, fakeWrite,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

Recorder& rec() { return gRec; }

void setFakeTxSize(uint32_t size) { gTxSize = size; }

void installFakes(const HciTransport_t* transport) {
    // Results start empty, but the clock and the transmit size carry over from the test before.
    gRec = Recorder{};
    ZB_H4_SetCallsForTesting(&kCalls);
    ZB_Dispatch_SetClockForTesting(fakeClock);
    ZB_InitFlags_Clear();
    ZB_ConfigTable_Init();
    ZB_Dispatch_Init(nullptr, noTimer);
    ZB_Transport_Install(&kFakeDriver, transport);
}

void removeFakes() {
    ZB_H4_SetCallsForTesting(nullptr);
    ZB_Transport_ClearInstall();
    ZB_Dispatch_SetClockForTesting(nullptr);
}

void advanceMs(uint32_t ms) {
    // In single ticks, so that re-armed timers run as they would.
    for (uint32_t done = 0; done < ms; done += 100) {
        gClockMs += 100;
        ZB_Dispatch_Run();
    }
}

std::string logText() { return tessel::testing::readFile(tessel::log::logFilePath()); }
bool logHas(const std::string& needle) { return logText().find(needle) != std::string::npos; }

} // namespace kelp_tp_test
