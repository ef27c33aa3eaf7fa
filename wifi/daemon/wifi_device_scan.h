// Scans of a WiFiDevice: the kind-0 command, its cache of recent results
// (entries live 14 s) and the one completion every scan passes through.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "platform/primlib/object.h"
#include "platform/primlib/values.h"
#include "wifi/daemon/wifi_device_commands.h"

// A scan the driver refused (its result) for the device manager whose scan
// it was: told to the device manager, a part above this one, which installs
// the observer before its first instance is made.
using WiFiScanFailureObserver = void (*)(void* deviceManager, int32_t rc);
void WiFiSetScanFailureObserver(WiFiScanFailureObserver observer);

struct WiFiDevice;

inline constexpr double kWiFiDeviceScanCacheLife = 14.0;

// (request, results, time stamp); also the GAS cache's entry. A value, so
// that the scan cache can be an array of entries.
struct WiFiCacheEntry final : tessel::prim::Value {
    static tessel::prim::TypeID staticTypeID();
    tessel::prim::TypeID typeID() const override { return staticTypeID(); }
    ~WiFiCacheEntry() override; // __WiFiCacheEntryRelease
    std::string description() const override;
    bool isEqual(const tessel::prim::Object& other) const override;
    size_t hash() const override;
    tessel::prim::Ref<tessel::prim::Value> deepCopy() const override;

    tessel::prim::Ref<tessel::prim::Dictionary> request;
    tessel::prim::Ref<tessel::prim::Array> results;
    double timestamp = 0; // seconds since 2001; 0 = never set
};

tessel::prim::TypeID WiFiCacheEntryGetTypeID();
WiFiCacheEntry* WiFiCacheEntryCreateMutable(const void* allocator);
bool WiFiCacheEntrySetRequest(WiFiCacheEntry* entry, const tessel::prim::Dictionary* request);
bool WiFiCacheEntrySetResults(WiFiCacheEntry* entry, const tessel::prim::Array* results);
bool WiFiCacheEntrySetTimestampNow(WiFiCacheEntry* entry);
tessel::prim::Dictionary* WiFiCacheEntryGetRequest(const WiFiCacheEntry* entry);
tessel::prim::Array* WiFiCacheEntryGetResults(const WiFiCacheEntry* entry);
double WiFiCacheEntryGetTimestamp(const WiFiCacheEntry* entry);

// Queues kind 0: 0, -3900, 82 or -3902.
int32_t WiFiDeviceScanAsync(WiFiDevice* device, const tessel::prim::String* interfaceName,
                            const tessel::prim::Dictionary* request, WiFiDeviceCommandResultsCallback callback,
                            void* context);
int32_t WiFiDeviceScanAsyncWithId(WiFiDevice* device, const tessel::prim::String* interfaceName,
                                  const tessel::prim::Dictionary* request, WiFiDeviceCommandResultsCallback callback,
                                  void* context, uint64_t* commandId);

// The one completion of a scan command (see the header comment).
int32_t __WiFiDeviceProcessScanDoneEvent(WiFiDevice* device, tessel::prim::String* interfaceName,
                                         tessel::prim::Array* results, int32_t error);
// New array or null (results retained as they are when nothing filters).
tessel::prim::Array* __WiFiDeviceCreateFilteredScanResults(tessel::prim::Array* results,
                                                           tessel::prim::Array* trimmed,
                                                           const tessel::prim::Dictionary* request);
void __WiFiDeviceUpdateCache(tessel::prim::Array* cache, int32_t maxAge);
bool __scanCacheUsable(WiFiDevice* device, const tessel::prim::Dictionary* request,
                       const std::set<int64_t>& channels);
void __WiFiDeviceAppendScanChannels(WiFiDevice* device, const tessel::prim::Dictionary* request,
                                    std::vector<int64_t>& channels);
void __WiFiDeviceAppendScanSSIDs(const tessel::prim::Dictionary* request, std::vector<std::string>& ssids);
bool __WiFiDeviceScanRequestWantsTrimming(const tessel::prim::Dictionary* request);
WiFiNetwork* __WiFiDeviceCreateTrimmedScanRecord(WiFiNetwork* network);
// Prepared network dictionaries from the cache, or null.
tessel::prim::Array* __WiFiDeviceCopyPreparedScanResults(WiFiDevice* device, const tessel::prim::Dictionary* request,
                                                         int32_t maxAge);
void __WiFiDevicePurgeScanCache(WiFiDevice* device, bool deferIfBusy);
// Routines of the scan-results source and the scan-cache timer.
void __WiFiDeviceScanResultsSourceCallback(WiFiDevice* device);
void __WiFiDeviceScanCacheTimerCallback(WiFiDevice* device);
// A driver scan whose scan-done event has not come within this bound (the
// synchronous scan's wait) is given up: it completes with -3905 and the
// next command runs.
inline constexpr int kWiFiDeviceScanAnswerSeconds = 10;
void __WiFiDeviceScanDeadlineTimerCallback(WiFiDevice* device);
