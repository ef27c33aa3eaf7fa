// What the tracker's unit tests share: a tracker of their own (not the
// shared one) with short delays, the feed's scorecards, network records,
// and the reports the tracker hands over.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "platform/malaisefeed/malaisefeed.h"
#include "platform/primlib/values.h"
#include "platform/testing/testing.h"
#include "wifi/daemon/perfassoc/wifi_perf_per_assoc.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_network.h"

namespace perfassoc_test {

namespace prim = tessel::prim;
using prim::Ref;
using namespace std::chrono_literals;

inline Ref<WiFiNetwork> network(const std::string& ssid, const std::string& bssid) {
    auto props = prim::dict({{"BSSID", bssid}, {"CHANNEL", 36}});
    if (!ssid.empty()) props->set("SSID_STR", ssid);
    return Ref<WiFiNetwork>::adopt(WiFiNetworkCreate(nullptr, props.get()));
}

inline bool logHas(const std::string& text) { return WiFiLoggingCopyBufferText().find(text) != std::string::npos; }

class TrackerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The disassociation window is long enough that the calls a case
        // makes inside it still fall inside it on a loaded machine.
        WiFiPerfPerAssoc::setTimingForTesting({.disassocDelay = 2s, .assocRetry = 100ms,
                                               .pollInterval = 3600s, .feedWait = 3s});
        WiFiPerfPerAssoc::setReportSinkForTesting([this](const prim::Dictionary* report) {
            std::lock_guard<std::mutex> g(lock_);
            reports_.push_back(prim::deepCopy(Ref<prim::Dictionary>::retain(const_cast<prim::Dictionary*>(report))));
        });
        tessel::malaisefeed::clearScorecards();
        tracker_ = WiFiPerfPerAssoc::_initPrivate();
        ASSERT_TRUE(tracker_);
        WiFiLoggingResetBuffer();
    }
    void TearDown() override {
        // Queued and delayed blocks hold the tracker; it lives on with them.
        if (tracker_) tracker_->settleForTesting();
        WiFiPerfPerAssoc::setReportSinkForTesting(nullptr);
        WiFiPerfPerAssoc::setTimingForTesting({});
        WiFiPerfPerAssoc::setClockForTesting(nullptr);
    }

    // Runs `step` on the tracker's serial queue and waits for it.
    template <class F>
    void onQueue(F step) {
        tracker_->wifiPPASerialQ->sync([&] { step(*tracker_); });
    }
    std::vector<Ref<prim::Dictionary>> reports() {
        std::lock_guard<std::mutex> g(lock_);
        return reports_;
    }
    // Association through the public entry point, waited on.
    void associate(WiFiNetwork* n, uint32_t reason = 7) {
        tracker_->associatedStateDidChangeWithAssociatedNetworkRecordWithChangeReason(true, n, reason);
        ASSERT_TRUE(tessel::testing::waitFor([&] { return tracker_->deviceIsAssociated.load(); }, 20s));
        tracker_->settleForTesting();
    }

    Ref<WiFiPerfPerAssoc> tracker_;
    std::mutex lock_;
    std::vector<Ref<prim::Dictionary>> reports_;
};

} // namespace perfassoc_test
