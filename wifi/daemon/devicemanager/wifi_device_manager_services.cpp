#include "wifi/daemon/devicemanager/wifi_device_manager_services.h"

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>

#include "wifi/daemon/wifi_logging.h"

using namespace tessel;

struct THQSession {
    int unused = 0;
};

namespace {
std::atomic<int32_t> gAttachError{0};
}

int32_t THQAttach(THQSession** session) {
    if (!session) return 22;
    if (int32_t error = gAttachError.load()) return error;
    *session = new THQSession;
    return 0;
}

void THQDetach(THQSession* session) { delete session; }

int32_t THQGetDynamicStoreKey(THQSession* session, char* buffer, size_t size) {
    if (!session) return 22;
    const size_t length = std::strlen(kTHQStateKey);
    if (!buffer || size <= length) return 22;
    std::memcpy(buffer, kTHQStateKey, length + 1);
    return 0;
}

void THQSetAttachErrorForTesting(int32_t error) { gAttachError = error; }

namespace {
std::mutex gHostMutex;
std::map<int32_t, int32_t> gHostCounts;
int32_t gHostMaximum = 0, gHostUsed = 0, gHostError = 0;
std::string gServiceInterface;
} // namespace

int32_t THQSetHostCount(THQSession* session, int32_t kind, int32_t count) {
    std::lock_guard lock(gHostMutex);
    if (!session) return 22;
    if (gHostError) return gHostError;
    gHostCounts[kind] = count;
    return 0;
}

int32_t THQGetHostCount(THQSession* session, int32_t* maximum, int32_t* used) {
    std::lock_guard lock(gHostMutex);
    if (!session || !maximum || !used) return 22;
    if (gHostError) return gHostError;
    *maximum = gHostMaximum;
    *used = gHostUsed;
    return 0;
}

namespace {
std::atomic<bool> gServiceAvailable{true};
std::atomic<int32_t> gStartServiceError{0};
} // namespace

bool THQIsServiceAvailable(THQSession* session) { return session && gServiceAvailable.load(); }
void THQSetServiceAvailableForTesting(bool available) { gServiceAvailable = available; }
void THQSetStartServiceErrorForTesting(int32_t error) { gStartServiceError = error; }

int32_t THQStartService(THQSession* session, const char* interfaceName, uint8_t* state, size_t size) {
    std::lock_guard lock(gHostMutex);
    if (!session || !interfaceName || !state) return 22;
    if (int32_t error = gStartServiceError.load()) return error;
    std::memset(state, 0, size);
    gServiceInterface = interfaceName;
    return 0;
}

int32_t THQStopService(THQSession* session, uint8_t* state, size_t) {
    std::lock_guard lock(gHostMutex);
    if (!session || !state) return 22;
    if (gServiceInterface.empty()) return 3; // not running
    gServiceInterface.clear();
    return 0;
}

std::string THQServiceInterfaceForTesting() {
    std::lock_guard lock(gHostMutex);
    return gServiceInterface;
}

int32_t THQHostCountForTesting(int32_t kind) {
    std::lock_guard lock(gHostMutex);
    auto it = gHostCounts.find(kind);
    return it == gHostCounts.end() ? -1 : it->second;
}

void THQSetHostCountsForTesting(int32_t maximum, int32_t used, int32_t error) {
    std::lock_guard lock(gHostMutex);
    gHostMaximum = maximum;
    gHostUsed = used;
    gHostError = error;
    gHostCounts.clear();
    gServiceInterface.clear();
}
