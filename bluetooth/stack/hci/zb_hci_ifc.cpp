// Least bodies of HCI's entry points, until the HCI layer replaces them.
#include "bluetooth/stack/hci/zb_hci_ifc.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

namespace {

std::atomic<ZB_HCIIfc_RxSink> rxSink{nullptr};
std::atomic<uint32_t> terminateCount{0};
std::mutex errorMutex;
std::string lastError;

} // namespace

void ZB_HCIIfc_DataReceived(uint8_t packetType, const uint8_t* bytes, uint16_t length) {
    if (ZB_HCIIfc_RxSink sink = rxSink.load()) sink(packetType, bytes, length);
}

void ZB_HCIIfc_SetRxSink(ZB_HCIIfc_RxSink sink) { rxSink.store(sink); }

void HciTrace_Terminate(void) { terminateCount.fetch_add(1); }

uint32_t HciTrace_TerminateCount(void) { return terminateCount.load(); }

void HciTrace_LogError(const char* text) {
    std::lock_guard<std::mutex> g(errorMutex);
    lastError = text ? text : "";
}

const char* HciTrace_LastError(void) {
    std::lock_guard<std::mutex> g(errorMutex);
    // Stays valid until the next HciTrace_LogError; enough for tests.
    return lastError.c_str();
}

void HciTrace_Sleep(void) {}

void HciTrace_Wake(bool) {}

void ZB_HCICmdQ_Dump(void) {}
void ZB_HCIFlow_Dump(void) {}
