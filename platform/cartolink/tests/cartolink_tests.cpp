#include <gtest/gtest.h>

#include "platform/cartolink/cartolink.h"

namespace tessel::cartolink {
namespace {

TEST(CartoLinkTest, CapturedRecordsAreReadBackWithEveryField) {
    clearCapturedEvents();
    CTKWiFiConnectionQuality q;
    q.setBytesInTotal(40);
    q.setRssi(-72);
    q.setUniqueID("0:1:2:3:4:5");
    q.setEssMembers({{-60, "0:1:2:3:4:6", 36}});
    q.setLocation(CTKLocation{{48.1, 11.5}});
    q.addAuthTraits(3);
    q.addTraits(1);
    q.addTraits(3);
    auto* usage = CTKUsageManager::sharedManager();
    ASSERT_TRUE(usage);
    ASSERT_TRUE(usage->captureWiFiConnectionQualityEvent(q));
    ASSERT_TRUE(usage->captureWiFiConnectionQualityEvent(CTKWiFiConnectionQuality{}));

    auto events = copyCapturedEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]->getString("type"), "WiFiConnectionQuality");
    auto e = events[0]->getDict("event");
    ASSERT_TRUE(e);
    EXPECT_TRUE(e->isEqual(*q.dictionaryRepresentation())) << e->description();
    EXPECT_EQ(e->getInt("rssi"), -72);
    EXPECT_EQ(e->getDict("location")->getDouble("lng"), 11.5);
    EXPECT_EQ(e->getArray("essMembers")->get<prim::Dictionary>(0)->getString("uniqueID"), "0:1:2:3:4:6");
    auto empty = events[1]->getDict("event");
    EXPECT_FALSE(empty->contains("uniqueID"));
    EXPECT_FALSE(empty->contains("location"));
    EXPECT_EQ(empty->getInt("bytesInTotal"), 0);
}

TEST(CartoLinkTest, SwitchesStandForAMissingOrOlderCollector) {
    setAvailableForTesting(false);
    EXPECT_EQ(CTKUsageManager::sharedManager(), nullptr);
    setAvailableForTesting(true);
    ASSERT_TRUE(CTKUsageManager::sharedManager());
    setTakesConnectionQualityEventsForTesting(false);
    EXPECT_FALSE(CTKUsageManager::sharedManager()->respondsToCaptureWiFiConnectionQualityEvent());
    setTakesConnectionQualityEventsForTesting(true);
    EXPECT_TRUE(CTKUsageManager::sharedManager()->respondsToCaptureWiFiConnectionQualityEvent());
}

} // namespace
} // namespace tessel::cartolink
