#include "platform/sharedtools/wifi_manager.h"

#include <gtest/gtest.h>

namespace {

using tessel::sharedtools::STWiFiManager;

TEST(STWiFiManager, AssociationIsWhatWasLastSetAndOffUntilThen) {
    auto& manager = STWiFiManager::sharedInstance();
    EXPECT_FALSE(manager.isAssociated());
    ASSERT_TRUE(STWiFiManager::setAssociated(true));
    EXPECT_TRUE(manager.isAssociated());
    ASSERT_TRUE(STWiFiManager::setAssociated(false));
    EXPECT_FALSE(manager.isAssociated());
}

} // namespace
