// The fixture of the link-quality tests: a device manager's own link-quality
// manager, the network-health service's sent reports cleared.
#pragma once

#include <gtest/gtest.h>

#include "platform/malaise/malaise.h"
#include "wifi/daemon/devicemanager/tests/devicemanager_support.h"
#include "wifi/daemon/linkquality/wifi_lqa_manager.h"

namespace dmtest {

class LinkQualityTest : public DeviceManagerTest {
protected:
    void SetUp() override {
        DeviceManagerTest::SetUp();
        lqa_ = dm_->lqaManager.get();
        ASSERT_TRUE(lqa_);
        malaise::clearSentReports();
    }
    void joinCafe(const char* bssid = "00:1a:2b:3c:4d:5e", int channel = 6) {
        WiFiLQAMgrLinkStateNotify(lqa_, known("Cafe", prim::dict({{"BSSID", bssid}, {"CHANNEL", channel}})).get(), 0,
                                  false);
    }
    // A joined, bad link past its grace periods that acts at once: a better
    // interface to fall back to, and an audio accessory (no event fetch, an
    // application on Wi-Fi).
    void badLinkPastGrace() {
        joinCafe();
        lqa_->interfaceName = prim::str("en0");
        lqa_->lqaState = kLQAStateBadLink;
        const double t = prim::Date::now()->secondsSinceReferenceDate();
        lqa_->linkUpTime = lqa_->systemWakeTime = t - 60;
        lqa_->override = true;
        lqa_->audioAccessory = true;
    }
    WiFiLQAMgr* lqa_ = nullptr;
};

} // namespace dmtest
