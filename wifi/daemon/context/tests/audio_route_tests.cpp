// The audio-route input: what the audio-session stand-in's routes report,
// and when reports reach the scheduled run loop.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "platform/mediaground/mediaground.h"
#include "platform/runloop/runloop.h"
#include "wifi/daemon/context/wifi_audio_route.h"
#include "wifi/daemon/wifi_logging.h"

namespace prim = tessel::prim;
namespace mediaground = tessel::mediaground;
namespace runloop = tessel::runloop;
using namespace std::chrono_literals;

namespace {

struct Reports {
    std::vector<bool> values;
    WiFiAudioRoute* route = nullptr;
};
void record(WiFiAudioRoute* route, bool builtInReceiver, void* context) {
    auto* r = static_cast<Reports*>(context);
    EXPECT_EQ(route, r->route);
    r->values.push_back(builtInReceiver);
}

class AudioRouteTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(mediaground::setCurrentRoute({mediaground::kPortBuiltInSpeaker}));
        route_ = prim::Ref<WiFiAudioRoute>::adopt(WiFiAudioRouteCreate(nullptr));
        ASSERT_TRUE(route_);
        reports_.route = route_.get();
        WiFiAudioRouteSetCallback(route_.get(), record, &reports_);
    }
    void TearDown() override { WiFiAudioRouteUnscheduleFromRunLoop(route_.get()); }
    void schedule() {
        WiFiAudioRouteScheduleWithRunLoop(route_.get(), &loop(), runloop::kDefaultMode);
        ASSERT_TRUE(loop().runUntil([&] { return reports_.values.size() == 1; }, 5s));
    }
    bool waitForReports(size_t n) {
        return loop().runUntil([&] { return reports_.values.size() >= n; }, 5s) && reports_.values.size() == n;
    }
    runloop::RunLoop& loop() { return runloop::RunLoop::current(); }
    prim::Ref<WiFiAudioRoute> route_;
    Reports reports_;
};

TEST_F(AudioRouteTest, BuiltInReceiverAmongTheOutputs) {
    schedule();
    EXPECT_FALSE(reports_.values[0]);
    const std::pair<std::vector<std::string>, bool> cases[] = {
        {{mediaground::kPortBuiltInSpeaker, mediaground::kPortBuiltInReceiver}, true},
        {{}, false},
        {{mediaground::kPortBuiltInReceiver}, true},
        {{mediaground::kPortHeadphones, mediaground::kPortBluetoothA2DP}, false},
        {{"receiver"}, false}, // types compare exactly
    };
    size_t n = 1;
    for (const auto& [outputs, expected] : cases) {
        ASSERT_TRUE(mediaground::setCurrentRoute(outputs));
        ASSERT_TRUE(waitForReports(++n));
        EXPECT_EQ(reports_.values.back(), expected) << outputs.size();
    }
}

TEST_F(AudioRouteTest, SchedulingReportsOnceAndEveryChangeReportsEvenUnchanged) {
    WiFiLoggingResetBuffer();
    schedule();
    EXPECT_TRUE(route_->monitor->monitoring());
    EXPECT_NE(WiFiLoggingCopyBufferText().find("adding observer"), std::string::npos);
    ASSERT_TRUE(mediaground::setCurrentRoute({mediaground::kPortBuiltInSpeaker}));
    ASSERT_TRUE(mediaground::setCurrentRoute({mediaground::kPortHeadphones}));
    ASSERT_TRUE(waitForReports(3));
    EXPECT_EQ(reports_.values, (std::vector<bool>{false, false, false}));
}

TEST_F(AudioRouteTest, NoReportAfterUnschedulingOrWithoutCallback) {
    schedule();
    WiFiAudioRouteUnscheduleFromRunLoop(route_.get());
    EXPECT_FALSE(route_->monitor->monitoring());
    ASSERT_TRUE(mediaground::setCurrentRoute({mediaground::kPortBuiltInReceiver}));
    WiFiAudioRouteHandleRouteChange(route_.get()); // not scheduled: nothing
    loop().runUntil([] { return false; }, 100ms);
    EXPECT_EQ(reports_.values.size(), 1u);

    // Scheduled again without a callback: evaluations do nothing.
    WiFiAudioRouteSetCallback(route_.get(), nullptr, nullptr);
    WiFiAudioRouteScheduleWithRunLoop(route_.get(), &loop(), runloop::kDefaultMode);
    ASSERT_TRUE(loop().runUntil([&] { return route_->monitor->monitoring(); }, 5s));
    ASSERT_TRUE(mediaground::setCurrentRoute({mediaground::kPortBuiltInSpeaker}));
    loop().runUntil([] { return false; }, 100ms);
    EXPECT_EQ(reports_.values.size(), 1u);
}

TEST(AudioRoute, TypeAndDescription) {
    auto route = prim::Ref<WiFiAudioRoute>::adopt(WiFiAudioRouteCreate(nullptr));
    EXPECT_EQ(route->typeID(), WiFiAudioRouteGetTypeID());
    EXPECT_STREQ(route->typeName(), "WiFiAudioRoute");
    EXPECT_EQ(route->description().rfind("WiFiAudioRoute@", 0), 0u);
    EXPECT_EQ(route->monitor->audioRouteHandler(), route.get());
    EXPECT_FALSE(route->monitor->monitoring());
}

} // namespace
