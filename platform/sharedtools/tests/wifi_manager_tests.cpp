/*
 * Checks that the shared manager reports the association held in the notification's state, whether
 * its own setter or a direct write put it there. Both tests end with the state at 0, which the
 * first one also expects to find when it starts.
 */
#include "platform/sharedtools/wifi_manager.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "platform/notify/notify.h"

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

TEST(STWiFiManager, AnyNonZeroStateSetByTheWiFiSideIsAssociated) {
    // The Wi-Fi side may set the state itself, with any value it likes.
    const struct {
        // 0x100000000 has its low 32 bits clear, so it would read as off if the state were
        // narrowed to 32 bits.
        uint64_t state;
        bool associated;
    } cases[] = {{0, false}, {1, true}, {2, true}, {0x100000000ull, true}, {UINT64_MAX, true}, {0, false}};
    for (const auto& c : cases) {
        ASSERT_EQ(tessel::notify::setNameStateAndPost(tessel::sharedtools::kWiFiAssociationNotification, c.state),
                  tessel::notify::kOK);
        EXPECT_EQ(STWiFiManager::sharedInstance().isAssociated(), c.associated) << "state " << c.state;
    }
}

} // namespace
