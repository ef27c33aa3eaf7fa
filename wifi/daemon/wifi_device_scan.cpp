#include "wifi/daemon/wifi_device_scan.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>

#include "platform/log/log.h"
#include "wifi/daemon/wifi_device.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_network.h"
#include "wifi/daemon/wifi_network_lists.h"
#include "wifi/daemon/wifi_values.h"
#include "wifi/daemon/wifi_virtual_interface.h"
#include "wifi/driverapi/corvex80211.h"

using namespace tessel;
using prim::Array;
using prim::Dictionary;
using prim::Ref;

namespace {

std::atomic<WiFiScanFailureObserver> gScanFailureObserver{nullptr};

template <class T>
T* as(const prim::Value* v) {
    return v ? dynamic_cast<T*>(const_cast<prim::Value*>(v)) : nullptr;
}
template <class T, class U>
prim::Ref<T> as(const prim::Ref<U>& v) {
    return prim::cast<T>(v);
}

const log::Logger& systemLog() {
    static const log::Logger logger("com.corvex.wifi", "WiFiDevice");
    return logger;
}

double now() { return prim::Date::now()->secondsSinceReferenceDate(); }

WiFiCacheEntry* asEntry(const Ref<prim::Value>& v) {
    return v && v->typeID() == WiFiCacheEntry::staticTypeID() ? static_cast<WiFiCacheEntry*>(v.get()) : nullptr;
}

Ref<WiFiNetwork> asNetwork(const Ref<prim::Value>& v) {
    if (!v || v->typeID() != WiFiNetworkGetTypeID()) return nullptr;
    return Ref<WiFiNetwork>::retain(reinterpret_cast<WiFiNetwork*>(v.get()));
}

std::optional<std::string> ssidOf(const Dictionary* d) {
    if (!d) return std::nullopt;
    return d->getString("SSID_STR");
}

void armScanCacheTimer(WiFiDevice* device) {
    if (device->scanCacheTimer)
        device->scanCacheTimer->setNextFireTime(runloop::Clock::now() + std::chrono::seconds(14));
}

// The bound on the driver's answer to a scan: armed when the driver takes
// the scan, parked by its completion, whatever brings it.
void setScanDeadline(WiFiDevice* device, bool armed) {
    if (!device->scanDeadlineTimer) return;
    const auto delay = armed ? std::chrono::duration<double>(kWiFiDeviceScanAnswerSeconds)
                             : std::chrono::duration<double>(kWiFiDeviceTimerNever);
    device->scanDeadlineTimer->setNextFireTime(runloop::Clock::now() +
                                               std::chrono::duration_cast<runloop::Duration>(delay));
}

// Completes the executing scan at once.
int32_t completeNow(WiFiDevice* device, prim::String* name, int32_t error) {
    __WiFiDeviceProcessScanDoneEvent(device, name, nullptr, error);
    return error;
}

void addScanCacheEntry(WiFiDevice* device, const Dictionary* request, Array* records) {
    static constexpr const char* kFn = "__WiFiDeviceAddScanCacheEntry";
    if (!device->scanCache) {
        WiFiLoggingPrint(kWiFiLogError, "%s: scanRequest or scanResults or cache empty\n", kFn);
        return;
    }
    WiFiLoggingPrint(kWiFiLogNotice, "%s: %lu scan cache entries exist. Creating a scan cache entry with %lu scanResults\n",
                     kFn, device->scanCache->size(), records->size());
    auto fail = [&](const char* what) {
        WiFiLoggingPrint(kWiFiLogError, "%s: %s failed\n", kFn, what);
        systemLog().error("WiFi:[%f]: %s: %s failed", now(), kFn, what);
    };
    auto entry = Ref<WiFiCacheEntry>::adopt(WiFiCacheEntryCreateMutable(nullptr));
    if (!entry) return fail("WiFiCacheEntryCreateMutable");
    if (!WiFiCacheEntrySetRequest(entry.get(), request)) return fail("WiFiCacheEntrySetRequest");
    if (!WiFiCacheEntrySetTimestampNow(entry.get())) return fail("WiFiCacheEntrySetTimestampNow");
    for (const auto& item : *records)
        if (auto network = asNetwork(item)) {
            if (auto* age = WiFiNetworkGetProperty(network.get(), "AGE"))
                WiFiNetworkSetProperty(network.get(), "ORIG_AGE", age);
        }
    if (!WiFiCacheEntrySetResults(entry.get(), records)) return fail("WiFiCacheEntrySetResults");
    device->scanCache->append(entry);
}

Ref<Dictionary> report(const Dictionary* request, const Array* records) {
    auto r = Dictionary::make();
    r->set("scanRequest", Ref<Dictionary>::retain(const_cast<Dictionary*>(request)));
    r->set("scanResults", Ref<Array>::adopt(WiFiNetworkCopyRecordArray(records)));
    return r;
}

} // namespace

// ---- WiFiCacheEntry ------------------------------------------------------------------

prim::TypeID WiFiCacheEntry::staticTypeID() {
    static const prim::TypeID id = prim::registerType("WiFiCacheEntry");
    return id;
}

WiFiCacheEntry::~WiFiCacheEntry() {
    request = nullptr;
    results = nullptr;
    timestamp = 0;
}

std::string WiFiCacheEntry::description() const {
    char text[48];
    std::snprintf(text, sizeof text, "WiFiCacheEntry@%p", static_cast<const void*>(this));
    return text;
}

bool WiFiCacheEntry::isEqual(const prim::Object& other) const {
    if (other.typeID() != staticTypeID()) return false;
    const auto& o = static_cast<const WiFiCacheEntry&>(other);
    auto same = [](const auto& a, const auto& b) { return (!a && !b) || (a && b && a->isEqual(*b)); };
    return same(request, o.request) && same(results, o.results) && timestamp == o.timestamp;
}

size_t WiFiCacheEntry::hash() const { return reinterpret_cast<size_t>(this); }

prim::Ref<prim::Value> WiFiCacheEntry::deepCopy() const {
    auto copy = prim::make<WiFiCacheEntry>();
    copy->request = prim::deepCopy(request);
    copy->results = prim::deepCopy(results);
    copy->timestamp = timestamp;
    return copy;
}

prim::TypeID WiFiCacheEntryGetTypeID() { return WiFiCacheEntry::staticTypeID(); }

WiFiCacheEntry* WiFiCacheEntryCreateMutable(const void*) { return prim::make<WiFiCacheEntry>().detach(); }

bool WiFiCacheEntrySetRequest(WiFiCacheEntry* entry, const Dictionary* request) {
    if (!entry || !request) return false;
    entry->request = Ref<Dictionary>::retain(const_cast<Dictionary*>(request));
    return true;
}

bool WiFiCacheEntrySetResults(WiFiCacheEntry* entry, const Array* results) {
    if (!entry || !results) return false;
    entry->results = Ref<Array>::retain(const_cast<Array*>(results));
    return true;
}

bool WiFiCacheEntrySetTimestampNow(WiFiCacheEntry* entry) {
    if (!entry) return false;
    const double t = now();
    if (t == 0) return false;
    entry->timestamp = t;
    return true;
}

Dictionary* WiFiCacheEntryGetRequest(const WiFiCacheEntry* entry) { return entry ? entry->request.get() : nullptr; }
Array* WiFiCacheEntryGetResults(const WiFiCacheEntry* entry) { return entry ? entry->results.get() : nullptr; }
double WiFiCacheEntryGetTimestamp(const WiFiCacheEntry* entry) { return entry ? entry->timestamp : 0; }

// ---- Queuing -------------------------------------------------------------------------

int32_t WiFiDeviceScanAsyncWithId(WiFiDevice* device, const prim::String* interfaceName, const Dictionary* request,
                                  WiFiDeviceCommandResultsCallback callback, void* context, uint64_t* commandId) {
    if (!device) return kWiFiDeviceErrorBadArgument;
    if (interfaceName) interfaceName->retain();
    if (request) request->retain();
    const int32_t rc = __WiFiDeviceCommandEnqueue(device, kWiFiDeviceCommandScan, interfaceName,
                                                  reinterpret_cast<uintptr_t>(request),
                                                  reinterpret_cast<uintptr_t>(callback),
                                                  reinterpret_cast<uintptr_t>(context), commandId);
    if (rc != 0) {
        if (interfaceName) interfaceName->release();
        if (request) request->release();
    }
    return rc;
}

int32_t WiFiDeviceScanAsync(WiFiDevice* device, const prim::String* interfaceName, const Dictionary* request,
                            WiFiDeviceCommandResultsCallback callback, void* context) {
    return WiFiDeviceScanAsyncWithId(device, interfaceName, request, callback, context, nullptr);
}

// ---- Running kind 0 ------------------------------------------------------------------

int32_t __WiFiDeviceScanAsyncQueued(WiFiDevice* device, const WiFiDeviceCommandRecord& record) {
    auto* name = record.interfaceName;
    auto* request = reinterpret_cast<Dictionary*>(record.word1);
    auto callback = reinterpret_cast<WiFiDeviceCommandResultsCallback>(record.word2);
    auto* context = reinterpret_cast<void*>(record.word3);
    auto* target = __WiFiDeviceVirtualInterfaceGet(device, name);
    if (!target) {
        WiFiLoggingPrint(kWiFiLogError, "Unknown interface %@\n", name);
        systemLog().error("WiFi:[%f]: Unknown interface %s", now(), name ? name->value().c_str() : "(null)");
        device->link.scanCompletion = {callback, context};
        return completeNow(device, name, kWiFiDeviceErrorBadArgument);
    }
    WiFiLoggingPrint(kWiFiLogNotice, "Attempting Corvex80211ScanAsync on %@\n", name);
    if (target != static_cast<prim::Object*>(device))
        return WiFiVirtualInterfaceScanAsync(static_cast<WiFiVirtualInterface*>(target), request, callback, context);
    device->link.scanCompletion = {callback, context};
    int32_t maxAge = 0;
    if (request)
        if (auto n = request->get<prim::Number>("SCAN_MAXAGE")) maxAge = static_cast<int32_t>(n->int64Value());
    if (maxAge != 0) {
        if (auto prepared = Ref<Array>::adopt(__WiFiDeviceCopyPreparedScanResults(device, request, maxAge))) {
            WiFiLoggingPrint(kWiFiLogNotice, "ScanCache: Successfully Retrieved Scan Results from Scan Cache.\n");
            device->pendingScanResults = prepared;
            if (device->scanResultsSource) {
                device->scanResultsSource->signal();
                if (device->runLoop) device->runLoop->wakeUp();
            } else {
                // Unscheduled: deliver on the next pass of the current loop.
                auto keep = Ref<WiFiDevice>::retain(device);
                runloop::RunLoop::current().perform([keep] { __WiFiDeviceScanResultsSourceCallback(keep.get()); });
            }
            return 0;
        }
    }
    if (static_cast<uint32_t>(maxAge) > 13) return completeNow(device, name, kWiFiDeviceErrorBadArgument);
    const int32_t rc = WiFiDeviceRetryWhileBusy([&] { return Corvex80211ScanAsync(device->session, request); });
    if (rc == 0) {
        device->scanInFlight = Ref<Dictionary>::retain(request);
        setScanDeadline(device, true);
        return 0;
    }
    // A scan context's first word names its device manager. It is taken
    // for one only when it is the device manager that installed the
    // device's own slots: an unknown word is never used as an object.
    if (context) {
        void* first = *static_cast<void* const*>(context);
        if (first && first == device->callbacks.power.context)
            if (auto observer = gScanFailureObserver.load()) observer(first, rc);
    }
    return completeNow(device, name, rc);
}

void WiFiSetScanFailureObserver(WiFiScanFailureObserver observer) { gScanFailureObserver.store(observer); }

// ---- The cache -----------------------------------------------------------------------

void __WiFiDeviceUpdateCache(Array* cache, int32_t maxAge) {
    if (!cache) return;
    const size_t before = cache->size();
    const double t = now();
    if (t != 0) {
        size_t drop = 0;
        while (drop < cache->size()) {
            auto* entry = asEntry(cache->at(drop));
            if (!entry || t - entry->timestamp <= maxAge) break;
            ++drop;
        }
        for (size_t i = 0; i < drop; ++i) cache->removeAt(0);
    }
    WiFiLoggingPrint(kWiFiLogNotice,
                     "%s: maxAge: %d seconds, cache entries before update: %lu, cache entries after update: %lu \n",
                     __func__, maxAge, before, cache->size());
}

void __WiFiDeviceAppendScanSSIDs(const Dictionary* request, std::vector<std::string>& ssids) {
    const size_t start = ssids.size();
    if (request) {
        auto list = request->getArray("SCAN_SSID_LIST");
        if (list && !list->empty()) {
            for (const auto& item : *list)
                if (auto ssid = ssidOf(as<Dictionary>(item.get()))) ssids.push_back(*ssid);
        } else if (auto ssid = ssidOf(request)) {
            ssids.push_back(*ssid);
        }
    }
    if (ssids.size() == start) ssids.emplace_back();
}

void __WiFiDeviceAppendScanChannels(WiFiDevice* device, const Dictionary* request, std::vector<int64_t>& channels) {
    if (!device || !request) return;
    const size_t start = channels.size();
    if (auto list = request->getArray("SCAN_CHANNELS")) {
        for (const auto& item : *list)
            if (auto* d = as<Dictionary>(item.get()))
                if (auto c = d->getInt("CHANNEL")) channels.push_back(*c);
    }
    if (channels.size() != start) return;
    if (!device->supportedChannels) return;
    if (device->supportedChannels->empty())
        WiFiDeviceCopySupportedChannels(device, WiFiDeviceGetInterfaceName(device), device->supportedChannels.get());
    for (const auto& item : *device->supportedChannels)
        if (auto* d = as<Dictionary>(item.get()))
            if (auto c = d->getInt("SUP_CHANNEL")) channels.push_back(*c);
}

bool __scanCacheUsable(WiFiDevice* device, const Dictionary* request, const std::set<int64_t>& covered) {
    std::vector<int64_t> wanted;
    __WiFiDeviceAppendScanChannels(device, request, wanted);
    WiFiLoggingPrint(kWiFiLogNotice, "%s: requested scanChannelList count: %lu, available channelSet count: %lu\n",
                     __func__, wanted.size(), covered.size());
    return std::all_of(wanted.begin(), wanted.end(), [&](int64_t c) { return covered.count(c) != 0; });
}

Array* __WiFiDeviceCopyPreparedScanResults(WiFiDevice* device, const Dictionary* request, int32_t maxAge) {
    if (!device || !device->scanCache) return nullptr;
    auto found = Array::make();
    std::set<int64_t> covered;
    __WiFiDeviceUpdateCache(device->scanCache.get(), 14);
    const size_t entries = device->scanCache->size();
    bool usable = __scanCacheUsable(device, request, covered);
    bool anyEntryUsable = false;
    std::vector<std::string> wantedSSIDs;
    __WiFiDeviceAppendScanSSIDs(request, wantedSSIDs);
    std::vector<int64_t> wantedChannels;
    __WiFiDeviceAppendScanChannels(device, request, wantedChannels);
    const bool anySSID = std::find(wantedSSIDs.begin(), wantedSSIDs.end(), std::string()) != wantedSSIDs.end();
    const double t = now();
    for (size_t i = entries; i-- > 0 && !usable;) {
        auto* entry = asEntry(device->scanCache->at(i));
        if (!entry || !entry->request || entry->timestamp == 0) continue;
        const auto age = static_cast<int64_t>(t - entry->timestamp);
        if (maxAge != -1 && !(static_cast<uint64_t>(age) < static_cast<uint32_t>(maxAge))) continue;
        std::vector<std::string> entrySSIDs;
        __WiFiDeviceAppendScanSSIDs(entry->request.get(), entrySSIDs);
        bool ssidMatch = std::all_of(wantedSSIDs.begin(), wantedSSIDs.end(), [&](const std::string& s) {
            return std::find(entrySSIDs.begin(), entrySSIDs.end(), s) != entrySSIDs.end();
        });
        if (!ssidMatch) continue;
        std::vector<int64_t> entryChannels;
        __WiFiDeviceAppendScanChannels(device, entry->request.get(), entryChannels);
        bool entryUsable = false;
        for (int64_t c : wantedChannels)
            if (std::find(entryChannels.begin(), entryChannels.end(), c) != entryChannels.end()) {
                covered.insert(c);
                entryUsable = true;
            }
        anyEntryUsable |= entryUsable;
        if (entryUsable && entry->results) {
            for (const auto& item : *entry->results) {
                auto network = asNetwork(item);
                if (!network) continue;
                const int64_t channel = WiFiGetIntegerFromNumberOrBoolean(WiFiNetworkGetChannel(network.get()));
                if (std::find(wantedChannels.begin(), wantedChannels.end(), channel) == wantedChannels.end()) continue;
                if (!anySSID) {
                    auto* s = as<prim::String>(WiFiNetworkGetProperty(network.get(), "SSID_STR"));
                    if (!s || std::find(wantedSSIDs.begin(), wantedSSIDs.end(), s->value()) == wantedSSIDs.end())
                        continue;
                }
                auto copy = Ref<WiFiNetwork>::adopt(WiFiNetworkCreateCopy(nullptr, network.get()));
                if (!copy) continue;
                const int64_t origAge = WiFiNetworkGetIntProperty(network.get(), "ORIG_AGE");
                WiFiNetworkSetProperty(copy.get(), "AGE", prim::num(origAge + age * 1000).get());
                found->append(copy);
            }
        }
        usable = __scanCacheUsable(device, request, covered);
    }
    const bool resultsFound = maxAge == -1 ? anyEntryUsable : usable;
    WiFiLoggingPrint(kWiFiLogNotice,
                     "%s: maxAge %d seconds, numCacheEntries: %lu, cacheEntryUsable %d, cacheUsable %d, "
                     "scanResultsFound %d, scanResults count: %lu, scanChannelSet count: %lu \n",
                     __func__, maxAge, entries, static_cast<int>(anyEntryUsable), static_cast<int>(usable),
                     static_cast<int>(resultsFound), found->size(), covered.size());
    Ref<Array> prepared;
    if (resultsFound && !found->empty()) {
        auto filtered = Ref<Array>::adopt(__WiFiDeviceCreateFilteredScanResults(found.get(), nullptr, request));
        if (filtered) prepared = Ref<Array>::adopt(WiFiNetworkCopyRecordArray(filtered.get()));
        WiFiLoggingPrint(kWiFiLogNotice, "%s: network records count: %lu \n", __func__,
                         prepared ? prepared->size() : 0ul);
    }
    return prepared.detach();
}

bool __WiFiDeviceScanRequestWantsTrimming(const Dictionary* request) {
    return request && request->getBool("SCAN_TRIM_RESULTS").value_or(false);
}

WiFiNetwork* __WiFiDeviceCreateTrimmedScanRecord(WiFiNetwork* network) {
    if (!network) return nullptr;
    auto d = Dictionary::make();
    for (const char* key : {"RSSI", "BSSID", "CHANNEL", "CHANNEL_FLAGS", "AGE", "IE", "AP_MODE", "SSID_STR", "SSID"})
        if (auto* v = WiFiNetworkGetProperty(network, key)) d->set(key, Ref<prim::Value>::retain(v));
    return WiFiNetworkCreate(nullptr, d.get());
}

Array* __WiFiDeviceCreateFilteredScanResults(Array* results, Array* trimmed, const Dictionary* request) {
    int32_t threshold = 0;
    if (request)
        if (auto n = request->get<prim::Number>("SCAN_RSSI_THRESHOLD")) threshold = static_cast<int32_t>(n->int64Value());
    const bool trim = __WiFiDeviceScanRequestWantsTrimming(request);
    Ref<Array> out;
    if (!results) {
    } else if (threshold == 0 && !trim) {
        out = Ref<Array>::retain(results);
    } else if (threshold == 0 && trim && trimmed) {
        out = Ref<Array>::retain(trimmed);
    } else {
        out = Array::make();
        for (size_t i = 0; i < results->size(); ++i) {
            auto network = asNetwork(results->at(i));
            if (!network) continue;
            const int64_t rssi = WiFiNetworkGetIntProperty(network.get(), "RSSI");
            if (rssi == 0 || (threshold != 0 && rssi < threshold)) continue;
            if (!trim) {
                out->append(network);
                continue;
            }
            Ref<WiFiNetwork> t = trimmed && i < trimmed->size() ? asNetwork(trimmed->at(i)) : nullptr;
            if (!t) t = Ref<WiFiNetwork>::adopt(__WiFiDeviceCreateTrimmedScanRecord(network.get()));
            out->append(t ? t : network);
        }
    }
    WiFiLoggingPrint(kWiFiLogNotice,
                     "%s: rssiThresh %d, doTrimming %d, scanResults count: %lu, trimmedScanResults count: %lu, "
                     "filteredScanResults count: %lu \n",
                     __func__, threshold, static_cast<int>(trim), results ? results->size() : 0ul,
                     trimmed ? trimmed->size() : 0ul, out ? out->size() : 0ul);
    return out.detach();
}

// ---- Completion ----------------------------------------------------------------------

int32_t __WiFiDeviceProcessScanDoneEvent(WiFiDevice* device, prim::String* interfaceName, Array* results,
                                         int32_t error) {
    if (!device) return kWiFiDeviceErrorBadArgument;
    auto keep = Ref<WiFiDevice>::retain(device);
    auto name = Ref<prim::String>::retain(interfaceName);
    auto request = device->scanInFlight;
    auto completion = device->link.scanCompletion;
    setScanDeadline(device, false);
    WiFiLoggingPrint(kWiFiLogNotice, "Completed Corvex80211ScanAsync on %@ (0x%x)\n", interfaceName, error);
    Ref<Array> records;
    if (results)
        records = Ref<Array>::adopt(WiFiNetworkCreateArrayFromRecordsWithScaling(
            results, static_cast<int32_t>(device->rssiMin), static_cast<int32_t>(device->rssiMax)));
    if (records && !device->settings.wapiEnabled) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: Filtering WAPI networks\n", __func__);
        auto kept = Array::make();
        for (const auto& item : *records) {
            auto network = asNetwork(item);
            if (network && WiFiNetworkIsWAPI(network.get())) {
                WiFiLoggingPrint(kWiFiLogNotice, "%s: filtered out WAPI network %@\n", __func__,
                                 WiFiNetworkGetSSID(network.get()));
                continue;
            }
            kept->append(item);
        }
        records = kept;
    }
    Ref<Array> trimmed;
    if (records) {
        trimmed = Array::make();
        for (const auto& item : *records)
            if (auto network = asNetwork(item))
                if (auto t = Ref<WiFiNetwork>::adopt(__WiFiDeviceCreateTrimmedScanRecord(network.get())))
                    trimmed->append(t);
    }
    if (device->scanCachePurgeDeferred) {
        // Purge before this scan's results are cached, so they survive.
        __WiFiDevicePurgeScanCache(device, false);
        device->scanCachePurgeDeferred = false;
    }
    auto filtered = Ref<Array>::adopt(__WiFiDeviceCreateFilteredScanResults(records.get(), trimmed.get(), request.get()));
    if (error == 0 && request && records && trimmed) {
        if (!__WiFiDeviceScanRequestWantsTrimming(request.get())) addScanCacheEntry(device, request.get(), records.get());
        if (auto& cb = device->callbacks.scanDone)
            cb.function(device, interfaceName, report(request.get(), records.get()).get(),
                        report(request.get(), trimmed.get()).get(), nullptr, cb.context);
        __WiFiDeviceUpdateCache(device->scanCache.get(), 14);
        armScanCacheTimer(device);
    }
    device->scanInFlight = nullptr;
    device->link.scanCompletion.clear();
    if (completion) completion.function(device, interfaceName, filtered.get(), error, completion.context);
    device->pendingScanResults = nullptr;
    WiFiDeviceCompleteCurrentCommand(device);
    return error;
}

void __WiFiDevicePurgeScanCache(WiFiDevice* device, bool deferIfBusy) {
    if (!device) return;
    if (deferIfBusy && device->scanInFlight) {
        device->scanCachePurgeDeferred = true;
        WiFiLoggingPrint(kWiFiLogNotice, "scanCache: Defering purging scan cache\n");
        return;
    }
    WiFiLoggingPrint(kWiFiLogNotice, "scanCache: Purging scan cache\n");
    if (device->scanCache) device->scanCache->clear();
    device->scanInFlight = nullptr;
    device->pendingScanResults = nullptr;
}

void __WiFiDeviceScanResultsSourceCallback(WiFiDevice* device) {
    if (!device) return;
    auto results = device->pendingScanResults;
    __WiFiDeviceProcessScanDoneEvent(device, WiFiDeviceGetInterfaceName(device), results.get(), 0);
}

void __WiFiDeviceScanCacheTimerCallback(WiFiDevice* device) { __WiFiDevicePurgeScanCache(device, true); }

void __WiFiDeviceScanDeadlineTimerCallback(WiFiDevice* device) {
    if (!device || !device->scanInFlight) return;
    // A scan-done event that never comes would hold the command queue, and
    // every scan and join behind it, for good.
    WiFiDeviceLogMirrored(kWiFiLogError, "%s: no scan-done event within %d seconds\n", __func__,
                          kWiFiDeviceScanAnswerSeconds);
    WiFiDeviceClearPendingCommand(device, WiFiDeviceGetInterfaceName(device));
}
