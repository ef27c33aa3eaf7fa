// The hosted network's channel: the channels scanned before hosting and the
// choice of the least busy one among 1, 6 and 11.
#include <vector>

#include "devicemanager_support.h"
#include "wifi/daemon/metrics/wifi_metrics.h"

namespace dmtest {
namespace {

using HostedChannel = DeviceManagerTest;

void excludeByCoex(WiFiDeviceManager* dm, const std::vector<int64_t>& channels) {
    auto list = prim::Array::make();
    for (int64_t c : channels) list->append(prim::dict({{"MWS_Channel_Number", c}}));
    WiFiDeviceManagerSetCoexBlacklistedChannels(dm, list.get());
}

Ref<prim::Array> resultsOn(const std::vector<int64_t>& channels) {
    auto results = prim::Array::make();
    int n = 0;
    for (int64_t c : channels) {
        auto record = prim::dict({{"SSID_STR", "net" + std::to_string(n++)}, {"CHANNEL", c}});
        results->append(Ref<WiFiNetwork>::adopt(WiFiNetworkCreate(nullptr, record.get())));
    }
    return results;
}

TEST_F(HostedChannel, TheLeastBusyAllowedChannelIsChosenAndTiesKeepTheLowerOne) {
    struct Case {
        const char* what;
        std::vector<int64_t> results, excluded;
        uint8_t chosen;
        std::vector<std::string> counts; // lines that must be logged
    };
    const std::vector<Case> cases = {
        {"three on 1, one on 6", {1, 1, 1, 6}, {}, 11,
         {"interfernce on channel 1 = 3", "interfernce on channel 6 = 1", "interfernce on channel 11 = 0"}},
        {"nothing on the three", {}, {}, 1, {"interfernce on channel 11 = 0"}},
        {"a tie between 6 and 11", {1, 1, 6, 11}, {}, 6, {"interfernce on channel 6 = 1"}},
        {"3 counts for 6; 13 and 36 for none", {3, 13, 36, 1}, {}, 11,
         {"interfernce on channel 1 = 1", "interfernce on channel 6 = 1", "interfernce on channel 11 = 0"}},
        {"8 counts for 11", {8, 9, 1}, {}, 6, {"interfernce on channel 11 = 2"}},
        {"an excluded channel counts 65535", {6, 6, 11}, {1}, 11, {"interfernce on channel 1 = 65535"}},
        {"all excluded: channel 1", {1, 6}, {1, 6, 11}, 1, {"interfernce on channel 11 = 65535"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WiFiLoggingResetBuffer();
        excludeByCoex(dm_.get(), c.excluded);
        EXPECT_EQ(__WiFiDeviceManagerFindLeastBusyChannelForTHQ(dm_.get(), resultsOn(c.results).get()), c.chosen);
        for (const auto& line : c.counts) EXPECT_TRUE(logHas(line)) << line;
        EXPECT_FALSE(logHas("Using default hostAp channel"));
    }
}

TEST_F(HostedChannel, WithoutResultsTheFirstChannelCoexistencePermitsIsUsed) {
    struct Case {
        std::vector<int64_t> excluded;
        uint8_t chosen;
    };
    for (const auto& c : {Case{{}, 1}, Case{{1}, 6}, Case{{1, 6}, 11}, Case{{1, 6, 11}, 1}}) {
        WiFiLoggingResetBuffer();
        excludeByCoex(dm_.get(), c.excluded);
        EXPECT_EQ(__WiFiDeviceManagerFindLeastBusyChannelForTHQ(dm_.get(), nullptr), c.chosen);
        EXPECT_TRUE(logHas("Error: FindLeastBusyChannelForTHQ: Using default hostAp channel " +
                           std::to_string(c.chosen)));
    }
    // Without an allowed list the results cannot be counted either.
    dm_->thqDefaultChannels = nullptr;
    excludeByCoex(dm_.get(), {});
    EXPECT_EQ(__WiFiDeviceManagerFindLeastBusyChannelForTHQ(dm_.get(), resultsOn({1, 1}).get()), 1);
    EXPECT_TRUE(logHas("Using default hostAp channel 1"));
}

TEST_F(HostedChannel, TheScanCoversTheAllowedSupportedChannelsCoexistencePermits) {
    openAndSchedule();
    auto channelsOf = [](const prim::Array* list) {
        std::vector<int64_t> out;
        for (size_t i = 0; list && i < list->size(); ++i) {
            auto entry = prim::cast<prim::Dictionary>(list->at(i));
            EXPECT_TRUE(entry && entry->size() == 2 && entry->get("CHANNEL_FLAGS"));
            out.push_back(entry ? entry->getInt("CHANNEL").value_or(-1) : -1);
        }
        return out;
    };
    auto list = Ref<prim::Array>::adopt(__WiFiDeviceManagerCreateTHQScanChanList(dm_.get()));
    EXPECT_EQ(channelsOf(list.get()), (std::vector<int64_t>{1, 6, 11}));
    for (size_t i = 0; list && i < list->size(); ++i)
        EXPECT_TRUE(prim::cast<prim::Dictionary>(list->at(i))->getInt("CHANNEL_FLAGS").value_or(0) & 8)
            << "a 2.4 GHz channel";

    excludeByCoex(dm_.get(), {6});
    list = Ref<prim::Array>::adopt(__WiFiDeviceManagerCreateTHQScanChanList(dm_.get()));
    EXPECT_EQ(channelsOf(list.get()), (std::vector<int64_t>{1, 11}));
    EXPECT_TRUE(logHas("CreateTHQScanChanList: channel 6 is blacklisted by coex manager"));

    // Nothing left: the scan covers all channels.
    excludeByCoex(dm_.get(), {1, 6, 11});
    EXPECT_FALSE(Ref<prim::Array>::adopt(__WiFiDeviceManagerCreateTHQScanChanList(dm_.get())));

    dm_->thqDefaultChannels = prim::Array::make();
    EXPECT_FALSE(Ref<prim::Array>::adopt(__WiFiDeviceManagerCreateTHQScanChanList(dm_.get())));
    EXPECT_TRUE(logHas("THQ Scan: thq allowed channels list is empty"));
}

TEST_F(HostedChannel, NoScanStartsWhilePoweredOffAndTheSessionMetricSaysSo) {
    __WiFiDeviceManagerStartTHQScan(dm_.get());
    EXPECT_TRUE(logHas("WiFi is Powered OFF, Unable to start THQ Scan"));
    EXPECT_FALSE(logHas("Attempting THQ Scan"));
    EXPECT_EQ(dm_->thqStartPending, 0);
    EXPECT_EQ(dm_->thqScanCommandId, 0u);
    std::string payload;
    ASSERT_TRUE(WiFiMetricsCopyLastSubmissionForTesting("WiFiMetricsManagerSubmitSoftAPEvent", nullptr, &payload));
    ASSERT_GE(payload.size(), 8u);
    EXPECT_EQ(int(payload[4]), 6) << "the status after the reason";
}

} // namespace
} // namespace dmtest
