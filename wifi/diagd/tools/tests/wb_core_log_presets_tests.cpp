// The preset items' lists, their expansion, and the diagnostics items the
// presets build.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "platform/foundation/gnd_task.h"
#include "wifi/diagd/engine/wb_model.h"
#include "wifi/diagd/tools/wb_log_collection.h"
#include "wifi/diagd/tools/wb_log_presets.h"

namespace tessel::brisance {
namespace {

namespace fs = std::filesystem;

fs::path host(const std::string& systemPath) { return gnd::GndTask::systemPath(systemPath); }

// Puts an executable script at a platform path below the root, or takes
// it away.
void setTool(const std::string& platformPath, bool present) {
    const fs::path path = host(platformPath);
    std::error_code ec;
    fs::remove(path, ec);
    if (!present) return;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\nexit 0\n";
    ::chmod(path.c_str(), 0755);
}

std::vector<WBLogItemRequestRef> itemsOf(const prim::Ref<prim::Array>& list) {
    std::vector<WBLogItemRequestRef> out;
    for (size_t i = 0; list && i < list->size(); ++i) out.push_back(list->get<WBLogItemRequest>(i));
    return out;
}

std::vector<int64_t> idsOf(const prim::Ref<prim::Array>& list) {
    std::vector<int64_t> ids;
    for (const auto& item : itemsOf(list)) ids.push_back(item ? item->itemID().value_or(-1) : -1);
    return ids;
}

std::vector<int64_t> testIdsOf(const prim::Ref<prim::Array>& tests) {
    std::vector<int64_t> ids;
    for (size_t i = 0; tests && i < tests->size(); ++i) {
        auto test = tests->get<WBDiagnosticsTestRequest>(i);
        ids.push_back(test ? test->testID().value_or(-1) : -1);
    }
    return ids;
}

prim::Ref<prim::Array> request(std::initializer_list<int64_t> ids) {
    auto list = prim::Array::make();
    for (int64_t id : ids) list->append(WBMakeLogItemRequest(id));
    return list;
}

// The 38 items of the diagnostics extension's list with the ping tool.
const std::vector<int64_t> kExtension = {28, 22, 24, 3,  63, 2,  26, 26, 64, 3,  25, 23, 38, 40, 30, 45, 46, 44, 47,
                                         6,  9,  4,  12, 15, 7,  8,  18, 10, 11, 35, 16, 49, 48, 58, 57, 52, 50, 51};

class WBLogPresetsTest : public ::testing::Test {
protected:
    void SetUp() override {
        setTool("/sbin/ping", true);
        setTool("/usr/local/bin/curl", false);
    }
    void TearDown() override { setTool("/sbin/ping", false); }
};

TEST_F(WBLogPresetsTest, PresetsExpandToTheirLists) {
    auto withFullsweep = kExtension;
    withFullsweep.push_back(14);
    struct Case {
        int64_t preset;
        std::vector<int64_t> ids;
    } cases[] = {
        {55, kExtension},
        {59, kExtension},
        {60, kExtension},
        {54, withFullsweep},
        {56, {53, 53, 53}},
    };
    for (const auto& c : cases) {
        auto expanded = WBExpandLogItems(request({c.preset}));
        EXPECT_EQ(idsOf(expanded), c.ids) << c.preset;
    }
    EXPECT_EQ(idsOf(WBExpandLogItems(request({55}))).size(), 38u);
    EXPECT_EQ(idsOf(WBExpandLogItems(request({54}))).size(), 39u);
    // Items around a preset keep their places; nothing expands to none.
    EXPECT_EQ(idsOf(WBExpandLogItems(request({7, 56, 0}))), (std::vector<int64_t>{7, 53, 53, 53, 0}));
    EXPECT_FALSE(WBExpandLogItems(prim::Array::make()));
    EXPECT_FALSE(WBExpandLogItems(nullptr));
}

TEST_F(WBLogPresetsTest, TheExtensionListsConfiguration) {
    auto items = itemsOf(WBExpandLogItems(request({55})));
    ASSERT_EQ(items.size(), 38u);
    EXPECT_EQ(WBLogConfigBool(items[1], kWBLogCompressKey), true);
    EXPECT_EQ(WBLogConfigNumber(items[1], kWBLogMaxAgeKey), 86400);
    EXPECT_FALSE(items[2]->configuration());
    EXPECT_EQ(WBLogConfigText(items[3], kWBLogFileNameOverrideKey), "netstat-PRE.txt");
    EXPECT_EQ(WBLogConfigText(items[9], kWBLogFileNameOverrideKey), "netstat-POST.txt");
    // Item 25 stops the trace item 24 of its own list started.
    EXPECT_EQ(WBLogConfigText(items[10], kWBLogUUIDKey), items[2]->uuid()->string());
    EXPECT_EQ(WBLogConfigBool(items[11], kWBLogCompressKey), true);
    EXPECT_FALSE(WBLogConfigNumber(items[11], kWBLogMaxAgeKey));
    EXPECT_EQ(WBLogConfigBool(items[12], kWBLogCompressKey), true);
    for (size_t i : {15, 16, 17, 18}) EXPECT_EQ(WBLogConfigBool(items[i], kWBLogUseCachedStatusKey), true) << i;
    // The fast items, without a time limit.
    EXPECT_EQ(WBLogConfigNumber(items[6], kWBLogTimeoutKey), 0);
    EXPECT_FALSE(WBLogConfigText(items[6], kWBLogNameOverrideKey));
    EXPECT_EQ(WBLogConfigText(items[7], kWBLogNameOverrideKey), "WiFi Env Diagnostics");
    // Every item has a UUID of its own.
    std::set<std::string> uuids;
    for (const auto& item : items) uuids.insert(item->uuid()->string());
    EXPECT_EQ(uuids.size(), items.size());
}

TEST_F(WBLogPresetsTest, AListedTwiceRunsTwoTracePairs) {
    auto items = itemsOf(WBExpandLogItems(request({55, 55})));
    ASSERT_EQ(items.size(), 76u);
    std::vector<std::string> starts, stops;
    for (const auto& item : items) {
        if (item->itemID() == 24) starts.push_back(item->uuid()->string());
        if (item->itemID() == 25) stops.push_back(WBLogConfigText(item, kWBLogUUIDKey).value_or(""));
    }
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_NE(starts[0], starts[1]);
    EXPECT_EQ(stops, starts);
}

TEST_F(WBLogPresetsTest, TheFullCaptureListIsThreeMultiples) {
    auto items = itemsOf(WBExpandLogItems(request({56})));
    ASSERT_EQ(items.size(), 3u);
    struct Want {
        const char* name;
        bool concurrent;
        double timeout;
        std::vector<int64_t> ids;
    } wants[] = {
        {"Connectivity (PRE)", true, 1600, {22, 4, 7, 8, 18, 40, 28, 57, 58, 45, 46, 47, 44, 48, 24}},
        {"Connectivity (DIAG)", false, 3000, {39, 3, 63, 26, 64, 3}},
        {"Connectivity (POST)", true, 2600, {23, 26, 28, 25}},
    };
    std::vector<std::vector<WBLogItemRequestRef>> subs;
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(WBLogConfigText(items[i], kWBLogNameOverrideKey), wants[i].name);
        EXPECT_EQ(WBLogConfigBool(items[i], kWBLogRunConcurrentKey), wants[i].concurrent);
        EXPECT_EQ(WBLogConfigNumber(items[i], kWBLogTimeoutKey), wants[i].timeout);
        auto requests = items[i]->configuration()->getArray(kWBLogRequestsKey);
        EXPECT_EQ(idsOf(requests), wants[i].ids) << wants[i].name;
        subs.push_back(itemsOf(requests));
    }
    ASSERT_EQ(subs[0].size(), 15u);
    const auto& trace = subs[0][0];
    EXPECT_EQ(WBLogConfigNumber(trace, kWBLogMaxSizeKey), 4000000);
    EXPECT_EQ(WBLogConfigNumber(trace, kWBLogMaxCountKey), 12);
    EXPECT_EQ(WBLogConfigBool(trace, kWBLogFilterContentKey), false);
    EXPECT_EQ(WBLogConfigNumber(trace, kWBLogDelayKey), 0);
    EXPECT_EQ(WBLogConfigBool(subs[0][6], kWBLogUseScanCacheKey), false);
    EXPECT_EQ(WBLogConfigNumber(subs[1][3], kWBLogTimeoutKey), 2000);
    EXPECT_EQ(WBLogConfigNumber(subs[2][0], kWBLogDelayKey), 2200);
    EXPECT_EQ(WBLogConfigNumber(subs[2][1], kWBLogTimeoutKey), 2000);
    EXPECT_EQ(WBLogConfigBool(subs[2][2], kWBLogUseScanCacheKey), true);
    // The POST trace stop names the PRE trace start.
    EXPECT_EQ(WBLogConfigText(subs[2][3], kWBLogUUIDKey), subs[0][14]->uuid()->string());
    // A preset inside "Requests" stays as it is.
    auto nested = prim::Array::make();
    nested->append(WBMakeLogItemRequest(53, prim::dict({{kWBLogRequestsKey, request({55})}})));
    auto kept = itemsOf(WBExpandLogItems(nested));
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(idsOf(kept[0]->configuration()->getArray(kWBLogRequestsKey)), (std::vector<int64_t>{55}));
}

TEST_F(WBLogPresetsTest, WithoutThePingToolTheUrlLoaderPingsStandIn) {
    struct Case {
        bool ping;
        bool curl;
        int64_t sixth;
        std::vector<int64_t> concurrent;
    } cases[] = {
        {true, false, 2, {1, 1, 1, 1, 4, 4, 1, 1, 1, 1, 7, 9, 11}},
        {false, false, 43, {3, 3, 3, 3, 6, 6, 7, 9, 11}},
        {true, true, 2, {1, 1, 1, 1, 4, 4, 1, 1, 1, 1, 7, 9, 54}},
    };
    for (const auto& c : cases) {
        setTool("/sbin/ping", c.ping);
        setTool("/usr/local/bin/curl", c.curl);
        auto items = itemsOf(WBExpandLogItems(request({55})));
        ASSERT_EQ(items.size(), 38u);
        EXPECT_EQ(items[5]->itemID(), c.sixth);
        auto concurrent = WBConcurrentConnectivityDiagnosticsTest();
        EXPECT_EQ(concurrent->testID(), 53);
        EXPECT_EQ(concurrent->configuration()->getString("NameOverride"), "Connectivity (Concurrent)");
        EXPECT_EQ(testIdsOf(concurrent->configuration()->getArray("ConcurrentRequests")), c.concurrent)
            << c.ping << c.curl;
    }
    setTool("/usr/local/bin/curl", false);
}

TEST_F(WBLogPresetsTest, TheConcurrentTestsPingConfigurations) {
    auto tests = WBConcurrentConnectivityDiagnosticsTest()->configuration()->getArray("ConcurrentRequests");
    ASSERT_EQ(tests->size(), 13u);
    struct Want {
        std::optional<int64_t> trafficClass;
        int64_t count;
        double wait;
        int64_t length;
        bool oneShot;
        bool corvexDNS;
    } wants[] = {
        {0, 1, 1.6, 0, false, false},   {200, 1, 1.6, 1, false, false}, {700, 1, 1.6, 2, false, false},
        {800, 1, 1.6, 3, false, false}, {std::nullopt, 1, 1.6, 4, true, true}, {std::nullopt, 1, 1.6, 5, true, false},
        {0, 6, 0.2, 6, false, false},   {200, 6, 0.2, 7, false, false}, {700, 6, 0.2, 8, false, false},
        {800, 6, 0.2, 9, false, false},
    };
    for (size_t i = 0; i < 10; ++i) {
        auto configuration = tests->get<WBDiagnosticsTestRequest>(i)->configuration();
        ASSERT_TRUE(configuration) << i;
        EXPECT_EQ(configuration->getInt("PingTrafficClass"), wants[i].trafficClass) << i;
        EXPECT_EQ(configuration->getInt("PingCount"), wants[i].count) << i;
        EXPECT_EQ(configuration->getDouble("PingTimeout"), 1.6) << i;
        EXPECT_EQ(configuration->getDouble("PingWait"), wants[i].wait) << i;
        EXPECT_EQ(configuration->getDouble("PingInterval"), 0.1) << i;
        EXPECT_EQ(configuration->getInt("PingDataLength"), wants[i].length) << i;
        EXPECT_EQ(configuration->getBool("PingWANOneShot").value_or(false), wants[i].oneShot) << i;
        EXPECT_EQ(configuration->getBool("PingWANUseCorvexDNS").value_or(false), wants[i].corvexDNS) << i;
    }
    for (size_t i = 10; i < 13; ++i) EXPECT_FALSE(tests->get<WBDiagnosticsTestRequest>(i)->configuration()) << i;
}

TEST_F(WBLogPresetsTest, TheFastDiagnosticsItems) {
    auto fast = WBFastDiagnosticsLogItemWithTimeout(2000);
    EXPECT_EQ(fast->itemID(), 26);
    EXPECT_EQ(WBLogConfigNumber(fast, kWBLogTimeoutKey), 2000);
    auto tests = fast->configuration()->getArray(kWBLogDiagnosticsTestsKey);
    EXPECT_EQ(testIdsOf(tests), (std::vector<int64_t>{53, 52, 12, 13, 57, 58, 14, 15, 16, 17, 18, 19, 20, 21,
                                                      22, 51, 32, 34, 35, 38, 40, 39, 41, 44, 45, 33, 42}));
    for (size_t i = 1; i < tests->size(); ++i) {
        auto configuration = tests->get<WBDiagnosticsTestRequest>(i)->configuration();
        ASSERT_TRUE(configuration) << i;
        EXPECT_EQ(configuration->getBool("UseCachedStatus"), true);
        EXPECT_EQ(configuration->getBool("UseCachedPNL"), true);
        EXPECT_EQ(configuration->size(), 2u);
    }

    auto environment = WBFastEnvironmentDiagnosticsLogItemWithTimeout(0);
    EXPECT_EQ(environment->itemID(), 26);
    EXPECT_EQ(WBLogConfigText(environment, kWBLogNameOverrideKey), "WiFi Env Diagnostics");
    EXPECT_EQ(WBLogConfigText(environment, kWBLogFileNameOverrideKey), "diagnostics-env.txt");
    auto environmentTests = environment->configuration()->getArray(kWBLogDiagnosticsTestsKey);
    EXPECT_EQ(testIdsOf(environmentTests), (std::vector<int64_t>{23, 27, 28, 30, 31, 36, 37}));
    for (size_t i = 0; i < environmentTests->size(); ++i) {
        auto configuration = environmentTests->get<WBDiagnosticsTestRequest>(i)->configuration();
        EXPECT_EQ(configuration->getInt("MaxScanCacheAge"), -1);
        EXPECT_EQ(configuration->getBool("UseCachedPNL"), true);
    }
}

} // namespace
} // namespace tessel::brisance
