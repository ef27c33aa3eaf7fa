// The usage logger's power-log events with their payload keys.
#include <gtest/gtest.h>

#include <set>

#include "bluetooth/server/le/usage_event_logger.h"
#include "platform/energyledger/energyledger.h"

namespace kelp {
namespace {

// Makes nine calls to the shared logger and compares what the ledger holds with a table in the
// same order. A call added, moved or removed needs the same change in `expected` and in the event
// numbers used at the end.
TEST(UsageEventLoggerTest, EventsCarryTheirPayloadKeys) {
    auto* logger = UsageEventLogger::instance();
    // The ledger lasts the process: this run's events follow any earlier run's.
    const size_t before = tessel::energyledger::readEvents().size();
    // The distinct first and last bytes, AB and CD, show in the identifier's text whether the byte
    // order was kept.
    const std::array<uint8_t, 16> device{0xAB, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0xCD};
    logger->logLEScanRequest("com.test-7", true, false, true);
    logger->logLEScanRequest("com.test-7", false, true, true);
    logger->logLEScanStateEvent(true, true, true, false);
    logger->logLEScanStateEvent(false, true, true, true);
    logger->logLEConnectionRequest("com.test-7", true, device);
    logger->logLEConnectionStateEvent(false, device, "Watch");
    logger->logPowerA2DPSession(120, 30, 70);
    logger->logPowerHFPSession(60, 1, 2, 3, 4);
    const uint8_t report[3] = {9, 8, 7};
    logger->logHostWakeReport(report, sizeof report);

    struct Expected {
        const char* name;
        std::set<std::string> keys;
    };
    // The two short scan rows are the calls whose first flag is false: the detail keys are left
    // out even though those calls pass true for some of them.
    const Expected expected[] = {
        {"LEScanRequest", {"SessionID", "Scan", "AllowDuplicates", "SupportsBackgrounding"}},
        {"LEScanRequest", {"SessionID", "Scan"}},
        {"LEScanStateEvent", {"Scan", "Passive", "AllowDuplicates", "WhitelistOnly"}},
        {"LEScanStateEvent", {"Scan"}},
        {"LEConnectionRequest", {"SessionID", "Connect", "SHUUID"}},
        {"LEConnectionStateEvent", {"Connect", "SHUUID", "Name"}},
        {"PowerA2DPSession", {"Duration", "PercentageEPAPower", "PercentageIPAPower"}},
        {"PowerHFPSession",
         {"Duration", "PercentageEPAPowerFirstWindow", "PercentageIPAPowerFirstWindow",
          "PercentageEPAPowerSecondWindow", "PercentageIPAPowerSecondWindow"}},
        {"HostWakeReport", {"HostWakeReport"}},
    };
    auto events = tessel::energyledger::readEvents();
    // This stops the test at once, because erasing `before` events from a shorter list would run
    // past its end.
    ASSERT_GE(events.size(), before);
    events.erase(events.begin(), events.begin() + std::ptrdiff_t(before));
    // Fatal as well: the loop indexes `expected` by the position of the event.
    ASSERT_EQ(events.size(), std::size(expected));
    for (size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].category, 35);
        EXPECT_EQ(events[i].name, expected[i].name);
        std::set<std::string> keys;
        // Sets are compared, so the order of the keys doesn't matter, but a missing or an extra
        // text key fails.
        for (const auto& k : events[i].payload->keys())
            if (auto text = tessel::prim::cast<tessel::prim::String>(k)) keys.insert(text->value());
        EXPECT_EQ(keys, expected[i].keys) << expected[i].name << " #" << i;
    }
    EXPECT_EQ(events[2].payload->getBool("AllowDuplicates"), false) << "the opposite of filter duplicates";
    EXPECT_EQ(events[4].payload->getString("SHUUID"), "AB010203-0405-0607-0809-0A0B0C0D0ECD");
    EXPECT_EQ(events[5].payload->getString("Name"), "Watch");
    // 70 was passed as the last argument; 30 here would mean the two percentages had been swapped.
    EXPECT_EQ(events[6].payload->getInt("PercentageIPAPower"), 70);
    auto data = events[8].payload->getData("HostWakeReport");
    // The data is dereferenced next, so a missing value has to end the test here.
    ASSERT_TRUE(data);
    EXPECT_EQ(data->size(), 3u);
}

} // namespace
} // namespace kelp
