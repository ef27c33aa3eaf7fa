// Presets and the composite item.
#include "wifi/diagd/tools/wb_log_presets.h"

#include <chrono>
#include <initializer_list>
#include <memory>
#include <mutex>

#include "platform/dispatch/dispatch.h"
#include "wifi/diagd/engine/wb_log.h"
#include "wifi/diagd/tools/wb_log_collectors.h"
#include "wifi/diagd/tools/wb_task_util.h"

namespace tessel::brisance {

namespace {

using prim::Ref;

constexpr int64_t kDiagnosticsItem = 26;
constexpr int64_t kConcurrentTest = 53;

// The keys the log manager adds for the time of a collection, which a
// "Multiple" item hands down to its sub-items.
constexpr const char* kCollectionKeys[] = {kWBLogOutputDirectoryKey, kWBLogHomeDirectoryKey, kWBLogInternalUUIDKey};

Ref<prim::Array> list(std::initializer_list<WBLogItemRequestRef> items) {
    auto out = prim::Array::make();
    for (const auto& item : items) out->append(item);
    return out;
}

WBLogItemRequestRef item(int64_t id, Ref<prim::Dictionary> configuration = nullptr) {
    return WBMakeLogItemRequest(id, std::move(configuration));
}

bool hasPingTool() { return checkLaunchPath("/sbin/ping"); }

Ref<prim::Dictionary> cachedStatus() { return prim::dict({{kWBLogUseCachedStatusKey, true}}); }

// A test's configuration for the fast items: the request's cached status
// and preferred-network list.
Ref<prim::Dictionary> cachedTestConfiguration() {
    return prim::dict({{"UseCachedStatus", true}, {"UseCachedPNL", true}});
}

WBDiagnosticsTestRequestRef test(int64_t id, Ref<prim::Dictionary> configuration = nullptr) {
    return WBDiagnosticsTestRequest::requestWithTestIDConfiguration(id, std::move(configuration));
}

struct Ping {
    int64_t test;
    std::optional<int64_t> trafficClass;
    int64_t count;
    double wait;
    int64_t dataLength;
};

Ref<prim::Dictionary> pingConfiguration(const Ping& ping) {
    auto configuration = prim::dict({{"PingCount", ping.count},
                                     {"PingTimeout", 1.6},
                                     {"PingWait", ping.wait},
                                     {"PingInterval", 0.1},
                                     {"PingDataLength", ping.dataLength}});
    if (ping.trafficClass) configuration->set("PingTrafficClass", *ping.trafficClass);
    return configuration;
}

// The diagnostics-extension list (items 55, 59 and 60).
Ref<prim::Array> diagnosticsExtensionList() {
    auto tcpdump = item(24);
    return list({
        item(28),
        item(22, prim::dict({{kWBLogCompressKey, true}, {kWBLogMaxAgeKey, int64_t(86400)}})),
        tcpdump,
        item(3, prim::dict({{kWBLogFileNameOverrideKey, "netstat-PRE.txt"}})),
        item(63),
        item(hasPingTool() ? 2 : 43),
        WBFastDiagnosticsLogItemWithTimeout(0),
        WBFastEnvironmentDiagnosticsLogItemWithTimeout(0),
        item(64),
        item(3, prim::dict({{kWBLogFileNameOverrideKey, "netstat-POST.txt"}})),
        item(25, prim::dict({{kWBLogUUIDKey, tcpdump->uuid()->string()}})),
        item(23, prim::dict({{kWBLogCompressKey, true}})),
        item(38, prim::dict({{kWBLogCompressKey, true}})),
        item(40),
        item(30),
        item(45, cachedStatus()),
        item(46, cachedStatus()),
        item(44, cachedStatus()),
        item(47, cachedStatus()),
        item(6),
        item(9),
        item(4),
        item(12),
        item(15),
        item(7),
        item(8),
        item(18),
        item(10),
        item(11),
        item(35),
        item(16),
        item(49),
        item(48),
        item(58),
        item(57),
        item(52),
        item(50),
        item(51),
    });
}

WBLogItemRequestRef multiple(const char* name, bool concurrent, int64_t timeout, Ref<prim::Array> requests) {
    return item(kWBLogItemMultiple, prim::dict({{kWBLogNameOverrideKey, name},
                                                {kWBLogRunConcurrentKey, concurrent},
                                                {kWBLogTimeoutKey, timeout},
                                                {kWBLogRequestsKey, requests}}));
}

// A copy of the item's configuration with `from`'s values of the
// collection keys, stored on the item.
void addCollectionKeys(const WBLogItemRequestRef& sub, const Ref<prim::Dictionary>& from) {
    auto configuration = prim::Dictionary::make();
    if (auto own = sub->configuration())
        for (const auto& entry : *own) configuration->set(entry.key, entry.value);
    for (const char* key : kCollectionKeys)
        if (auto value = from ? from->get(key) : nullptr) configuration->set(key, value);
    sub->setConfiguration(configuration);
}

void removeCollectionKeys(const WBLogItemRequestRef& sub) {
    auto configuration = sub->configuration();
    if (!configuration) return;
    for (const char* key : kCollectionKeys) configuration->remove(key);
    sub->setConfiguration(configuration);
}

} // namespace

WBLogItemRequestRef WBMakeLogItemRequest(int64_t itemID, Ref<prim::Dictionary> configuration) {
    auto request = WBLogItemRequest::make();
    request->setItemID(itemID);
    request->setUuid(prim::UUID::random());
    if (configuration) request->setConfiguration(std::move(configuration));
    return request;
}

Ref<prim::Array> WBExpandLogItems(const Ref<prim::Array>& items) {
    auto out = prim::Array::make();
    auto appendAll = [&](const Ref<prim::Array>& more) {
        if (more)
            for (const auto& v : *more) out->append(v);
    };
    for (size_t i = 0; items && i < items->size(); ++i) {
        auto request = items->get<WBLogItemRequest>(i);
        const int64_t id = request ? request->itemID().value_or(0) : 0;
        switch (id) {
            case kWBLogItemForDiagnosticsApp: appendAll(WBExpandLogItems(WBLogItemsForDiagnosticsApp())); break;
            case kWBLogItemForDiagnosticsExtension:
                appendAll(WBExpandLogItems(WBLogItemsForDiagnosticsExtension()));
                break;
            case kWBLogItemForFullsweep:
                appendAll(WBExpandLogItems(WBLogItemsForFullsweepWithFilteredContent(false)));
                break;
            case kWBLogItemForFeedback: appendAll(WBExpandLogItems(WBLogItemsForFeedback())); break;
            case kWBLogItemForTapToBugdesk: appendAll(WBExpandLogItems(WBLogItemsForTapToBugdesk())); break;
            default: out->append(items->at(i)); break;
        }
    }
    return out->empty() ? nullptr : out;
}

Ref<prim::Array> WBLogItemsForDiagnosticsExtension() { return diagnosticsExtensionList(); }
Ref<prim::Array> WBLogItemsForFeedback() { return diagnosticsExtensionList(); }
Ref<prim::Array> WBLogItemsForTapToBugdesk() { return diagnosticsExtensionList(); }

Ref<prim::Array> WBLogItemsForDiagnosticsApp() {
    auto items = diagnosticsExtensionList();
    items->append(item(14));
    return items;
}

Ref<prim::Array> WBLogItemsForFullsweepWithFilteredContent(bool filterContent) {
    auto tcpdump = item(24);
    auto pre = list({
        item(22, prim::dict({{kWBLogMaxAgeKey, int64_t(86400)},
                             {kWBLogMaxSizeKey, int64_t(4000000)},
                             {kWBLogMaxCountKey, int64_t(12)},
                             {kWBLogFilterContentKey, filterContent},
                             {kWBLogDelayKey, int64_t(0)},
                             {kWBLogCompressKey, true}})),
        item(4),
        item(7),
        item(8),
        item(18),
        item(40),
        item(28, prim::dict({{kWBLogUseScanCacheKey, false}})),
        item(57),
        item(58),
        item(45, cachedStatus()),
        item(46, cachedStatus()),
        item(47, cachedStatus()),
        item(44, cachedStatus()),
        item(48),
        tcpdump,
    });
    auto diag = list({
        item(39, prim::dict({{kWBLogCompressKey, true}})),
        item(3, prim::dict({{kWBLogFileNameOverrideKey, "netstat-PRE.txt"}})),
        item(63),
        WBFastDiagnosticsLogItemWithTimeout(2000),
        item(64),
        item(3, prim::dict({{kWBLogFileNameOverrideKey, "netstat-POST.txt"}})),
    });
    auto post = list({
        item(23, prim::dict({{kWBLogDelayKey, int64_t(2200)},
                             {kWBLogFilterContentKey, filterContent},
                             {kWBLogCompressKey, true}})),
        WBFastEnvironmentDiagnosticsLogItemWithTimeout(2000),
        item(28, prim::dict({{kWBLogUseScanCacheKey, true}})),
        item(25, prim::dict({{kWBLogUUIDKey, tcpdump->uuid()->string()}})),
    });
    return list({
        multiple("Connectivity (PRE)", true, 1600, pre),
        multiple("Connectivity (DIAG)", false, 3000, diag),
        multiple("Connectivity (POST)", true, 2600, post),
    });
}

WBLogItemRequestRef WBFastDiagnosticsLogItemWithTimeout(double timeout) {
    auto tests = prim::Array::make();
    tests->append(WBConcurrentConnectivityDiagnosticsTest());
    for (int64_t id : {52, 12, 13, 57, 58, 14, 15, 16, 17, 18, 19, 20, 21, 22, 51, 32, 34, 35, 38, 40, 39, 41, 44, 45,
                       33, 42})
        tests->append(test(id, cachedTestConfiguration()));
    return item(kDiagnosticsItem, prim::dict({{kWBLogDiagnosticsTestsKey, tests}, {kWBLogTimeoutKey, timeout}}));
}

WBLogItemRequestRef WBFastEnvironmentDiagnosticsLogItemWithTimeout(double timeout) {
    auto tests = prim::Array::make();
    for (int64_t id : {23, 27, 28, 30, 31, 36, 37}) {
        auto configuration = cachedTestConfiguration();
        // The radio-environment tests read the scan results the
        // diagnostics manager holds and never scan again.
        configuration->set("MaxScanCacheAge", int64_t(-1));
        tests->append(test(id, configuration));
    }
    return item(kDiagnosticsItem, prim::dict({{kWBLogDiagnosticsTestsKey, tests},
                                              {kWBLogTimeoutKey, timeout},
                                              {kWBLogNameOverrideKey, "WiFi Env Diagnostics"},
                                              {kWBLogFileNameOverrideKey, "diagnostics-env.txt"}}));
}

WBDiagnosticsTestRequestRef WBConcurrentConnectivityDiagnosticsTest() {
    const bool ping = hasPingTool();
    const int64_t lan = ping ? 1 : 3;
    const int64_t wan = ping ? 4 : 6;
    std::vector<Ping> pings = {
        {lan, 0, 1, 1.6, 0},         {lan, 200, 1, 1.6, 1},        {lan, 700, 1, 1.6, 2},
        {lan, 800, 1, 1.6, 3},       {wan, std::nullopt, 1, 1.6, 4}, {wan, std::nullopt, 1, 1.6, 5},
    };
    if (ping) {
        for (const Ping& p : std::initializer_list<Ping>{
                 {lan, 0, 6, 0.2, 6}, {lan, 200, 6, 0.2, 7}, {lan, 700, 6, 0.2, 8}, {lan, 800, 6, 0.2, 9}})
            pings.push_back(p);
    }
    auto requests = prim::Array::make();
    for (size_t i = 0; i < pings.size(); ++i) {
        auto configuration = pingConfiguration(pings[i]);
        if (i == 4) {
            configuration->set("PingWANOneShot", true);
            configuration->set("PingWANUseCorvexDNS", true);
        } else if (i == 5) {
            configuration->set("PingWANOneShot", true);
        }
        requests->append(test(pings[i].test, configuration));
    }
    requests->append(test(7));
    requests->append(test(9));
    requests->append(test(checkLaunchPath("/usr/local/bin/curl") ? 54 : 11));
    return test(kConcurrentTest,
                prim::dict({{"NameOverride", "Connectivity (Concurrent)"}, {"ConcurrentRequests", requests}}));
}

WBLogItemReceiptRef WBCollectMultiple(WBLogCollectionContext& context, const WBLogItemRequestRef& item) {
    auto receipt = WBBeginLogReceipt(item);
    auto parent = item ? item->configuration() : nullptr;
    const bool concurrent = WBLogConfigBool(item, kWBLogRunConcurrentKey).value_or(false);
    const double timeout = WBLogConfigNumber(item, kWBLogTimeoutKey).value_or(0);
    auto requests = parent ? parent->getArray(kWBLogRequestsKey) : nullptr;

    // Sub-items still running when the wait ends keep these alive and
    // their receipts out of the answer.
    struct Results {
        dispatch::QueuePtr queue;
        Ref<prim::Array> receipts = prim::Array::make();
    };
    auto results = std::make_shared<Results>();
    results->queue = dispatch::Queue::create("com.corvex.wifibrisance.collect-logs.multiple.results");
    auto work = dispatch::Queue::create("com.corvex.wifibrisance.collect-logs.multiple",
                                        concurrent ? dispatch::QueueKind::Concurrent : dispatch::QueueKind::Serial);
    auto group = dispatch::Group::create();
    if (!results->queue || !work || !group) {
        WB_LOG("FAILED to collect Multiple, returned error %ld", long(kWBTaskErrorNoQueue));
        WBEndLogReceipt(receipt);
        return receipt;
    }
    auto hold = context.holdWhileRunning();
    for (size_t i = 0; requests && i < requests->size(); ++i) {
        auto sub = requests->get<WBLogItemRequest>(i);
        if (!sub) continue;
        group->async(work, [&context, sub, parent, results, hold] {
            addCollectionKeys(sub, parent);
            auto got = context.collectLogItem(sub);
            if (!got) return;
            removeCollectionKeys(sub);
            got->setRequest(sub);
            results->queue->sync([&] { results->receipts->append(got); });
        });
    }
    // The limit comes from the client: one past what a clock can hold (or
    // not a number) waits without one.
    constexpr double kLongestWait = 1e12; // milliseconds, about 31 years
    const auto deadline = timeout > 0 && timeout < kLongestWait
                              ? dispatch::timeFromNow(std::chrono::duration_cast<dispatch::Duration>(
                                    std::chrono::duration<double, std::milli>(timeout)))
                              : dispatch::kForever;
    const bool finished = group->wait(deadline);
    results->queue->sync([&] {
        auto copy = prim::Array::make();
        for (const auto& r : *results->receipts) copy->append(r);
        receipt->setInfo(prim::dict({{kWBLogReceiptsKey, copy}, {kWBLogTimeoutOccurredKey, int64_t(finished ? 0 : 1)}}));
    });
    WBEndLogReceipt(receipt);
    return receipt;
}

void WBAddMultipleLogCollector(WBLogCollectorTable& table) { table[kWBLogItemMultiple] = WBCollectMultiple; }

} // namespace tessel::brisance
