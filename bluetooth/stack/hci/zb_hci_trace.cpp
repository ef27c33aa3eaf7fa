// Least bodies of the HCI trace, until the trace files replace them.
#include "bluetooth/stack/hci/zb_hci_trace.h"

#include <atomic>
#include <mutex>
#include <string>

namespace {

std::atomic<uint32_t> terminateCount{0};
std::mutex errorMutex;
std::string lastError;

} // namespace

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
