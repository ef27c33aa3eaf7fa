// Ask-to-join over the simulated driver's "atj" radio environment: six
// unknown access points, an open network the strongest. Nothing known is
// in range, so every attempt ends without a candidate; the ask-to-join
// manager (test thresholds, on a clock the test moves) learns the place
// and the attempt offers a network through the prompt slot only once the
// device has stayed there long enough, and only once.
#include <unistd.h>

#include "platform/mach/port.h"
#include "platform/security/security.h"
#include "wifi/client/skein_client.h"
#include "wifi/daemon/devicemanager/autojoin/tests/autojoin_support.h"
#include "wifi/daemon/devicemanager/autojoin/wifi_ask_to_join_manager.h"
#include "wifi/daemon/manager/wifi_client_record.h"
#include "wifi/daemon/manager/wifi_manager.h"
#include "wifi/daemon/manager/wifi_manager_device_events.h"

namespace {

using namespace ajtest;

class AskToJoinPlaceTest : public FixtureJoinTest {
protected:
    const char* fixture() const override { return SKEIN_AUTOJOIN_FIXTURES "/atj.plist"; }
    void SetUp() override {
        FixtureJoinTest::SetUp();
        WiFiDeviceManagerRegisterCallback<K::Request>(dm_.get(), makePrompt, &maker_);
        WiFiDeviceManagerRegisterCallback<K::DidAssociate>(
            dm_.get(),
            [](WiFiDeviceManager*, WiFiDevice*, WiFiNetwork* network, Dictionary*, void* ctx) {
                static_cast<std::vector<std::string>*>(ctx)->push_back(network ? WiFiNetworkGetSSID(network)->value()
                                                                               : std::string("(none)"));
            },
            &chosen_);
        retries();
        // Ask-to-join learns places outside the automatic join mode, with an
        // interactive user.
        auto* atj = dm_->askToJoinManager.get();
        ASSERT_TRUE(atj);
        atj->clock = [this] { return now_; };
        WiFiDeviceManagerSetATJTestMode(dm_.get(), 1);
        WiFiATJMgrSetUserInteractionMode(atj, 1);
    }
    void TearDown() override {
        if (dm_) {
            WiFiDeviceArmTimer(dm_->autoJoinRetryTimer, kWiFiDeviceTimerNever);
            WiFiDeviceManagerRegisterCallback<K::Request>(dm_.get(), nullptr, nullptr);
            WiFiDeviceManagerRegisterCallback<K::DidAssociate>(dm_.get(), nullptr, nullptr);
            dm_->aj.pendingUserPrompt = nullptr;
            if (dm_->askToJoinManager) dm_->askToJoinManager->clock = nullptr;
        }
        FixtureJoinTest::TearDown();
    }
    // One attempt `after` seconds after the last: it scans, finds nothing
    // known and ends waiting for its retry or for the user.
    int32_t attemptAfter(double after) {
        now_ += after;
        WiFiDeviceArmTimer(dm_->autoJoinRetryTimer, kWiFiDeviceTimerNever);
        if (dm_->autoJoinState == kWiFiAutoJoinStateWaitingForRetry) dm_->autoJoinState = kWiFiAutoJoinIdle;
        statuses_.clear();
        WiFiLoggingResetBuffer();
        __WiFiDeviceManagerAutoAssociate(dm_.get(), 1);
        EXPECT_TRUE(loop().runUntil(
            [&] {
                const int32_t s = dm_->autoJoinState;
                return s == kWiFiAutoJoinIdle || s == kWiFiAutoJoinStateWaitingForRetry ||
                       s == kWiFiAutoJoinWaitingForUserInput;
            },
            20s))
            << WiFiLoggingCopyBufferText();
        EXPECT_TRUE(logHas("ATJManager: atjEnabled=0 userInteractionMode=Interactive discovered"))
            << WiFiLoggingCopyBufferText();
        return dm_->autoJoinState;
    }
    bool placePending() const {
        auto& entry = dm_->askToJoinManager->currentEntry;
        return entry && entry->getBool(kATJHistUserPromptPendingKey).value_or(false);
    }
    double now_ = 800000000;
    PromptMaker maker_;
    std::vector<std::string> chosen_;
};

// Stays at the place until it is learned: the offer comes once, through
// the prompt slot, and the answer does what the waiting state says; the
// next scan at the same place offers nothing.
TEST_F(AskToJoinPlaceTest, AnUnknownNetworkIsOfferedOnceAtALearnedPlace) {
    struct Case {
        const char* name;
        uint32_t response;
        int32_t stateAfter;
        std::vector<std::string> chosen;
    };
    const Case cases[] = {
        {"refused: the retry", kWiFiNotificationResponseDeclined, kWiFiAutoJoinStateWaitingForRetry, {}},
        {"accepted: the choice goes to the Wi-Fi manager", kWiFiNotificationResponseAccepted, kWiFiAutoJoinIdle,
         {"Bakery"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh history: the place is new.
        dm_->askToJoinManager = Ref<WiFiATJMgr>::adopt(WiFiATJMgrCreate(nullptr));
        dm_->askToJoinManager->clock = [this] { return now_; };
        WiFiATJMgrSetTestMode(dm_->askToJoinManager.get(), true);
        WiFiATJMgrSetUserInteractionMode(dm_->askToJoinManager.get(), 1);
        maker_ = PromptMaker{};
        chosen_.clear();

        // Arrival: the place is the five strongest access points.
        EXPECT_EQ(attemptAfter(600), kWiFiAutoJoinStateWaitingForRetry);
        EXPECT_TRUE(logInOrder({"ATJManager: device detected at a previously unmonitored atj point",
                                "Not prompting ATJ", "Performing next automatic assocation in "}));
        auto* entry = dm_->askToJoinManager->currentEntry.get();
        ASSERT_TRUE(entry);
        auto bssids = entry->getArray(kATJHistBSSIDListKey);
        ASSERT_TRUE(bssids);
        EXPECT_EQ(bssids->size(), 5u);
        for (size_t i = 0; i < bssids->size(); ++i) {
            auto bssid = prim::cast<prim::String>(bssids->at(i));
            ASSERT_TRUE(bssid);
            EXPECT_NE(bssid->value(), "00:1b:2c:00:07:06") << "the weakest is not part of the place";
        }
        EXPECT_TRUE(placePending());

        // 61 s there: recorded-length stay, not yet long enough to ask.
        EXPECT_EQ(attemptAfter(61), kWiFiAutoJoinStateWaitingForRetry);
        EXPECT_TRUE(logHas("ATJManager: device still at unmonitored atj point for 61.000000 seconds"));
        EXPECT_FALSE(logHas("ATJManager: prompt user"));
        EXPECT_EQ(maker_.calls, 0);

        // 121 s there: the place is learned and the user is asked.
        EXPECT_EQ(attemptAfter(60), kWiFiAutoJoinWaitingForUserInput);
        EXPECT_TRUE(logInOrder({"ATJManager: device still at unmonitored atj point for 121.000000 seconds",
                                "ATJManager: prompt user", "__WiFiDeviceManagerDispatchNotification: type 0"}));
        EXPECT_EQ(maker_.calls, 1);
        EXPECT_EQ(maker_.type, int32_t(kWiFiNotificationAskToJoin));
        EXPECT_EQ(statuses_, (std::vector<std::string>{"kWiFiAutoJoinStatusBegan", "autoJoinWaiting"}));
        EXPECT_FALSE(placePending()) << "the shown offer uses up the place's";

        // The answer.
        ASSERT_TRUE(maker_.prompt);
        WiFiNotificationAnswer(maker_.prompt.get(), c.response,
                               prim::dict({{"SSID_STR", "Bakery"}, {"BSSID", "00:1b:2c:00:07:01"}}).get());
        EXPECT_EQ(dm_->autoJoinState, c.stateAfter);
        EXPECT_FALSE(dm_->aj.pendingUserPrompt);
        loop().runUntil([&] { return chosen_.size() == c.chosen.size(); }, 5s);
        EXPECT_EQ(chosen_, c.chosen);

        // Still at the place: nothing more is offered.
        EXPECT_EQ(attemptAfter(60), kWiFiAutoJoinStateWaitingForRetry);
        EXPECT_TRUE(logInOrder({"ATJManager: device still at unmonitored atj point", "Not prompting ATJ"}));
        EXPECT_FALSE(logHas("ATJManager: prompt user"));
        EXPECT_EQ(maker_.calls, 1);
        EXPECT_FALSE(posted("autoJoinWaiting"));
    }
}

// Through the Wi-Fi manager's prompt slot the offer goes out as a prompt
// event to a client that asks for them, once; the client's refusal comes
// back by the prompt's id and the attempt waits for its retry.
TEST_F(AskToJoinPlaceTest, TheOfferReachesAClientWithPromptEventsOnce) {
    auto manager = prim::make<WiFiManager>();
    manager->opened = 1;
    manager->displayState = 1;
    manager->appState = 0x01; // a foreground Wi-Fi application
    mach::PortName port = 0;
    ASSERT_EQ(mach::portAllocateWithSend(&port), mach::kSuccess);
    auto token = *tessel::auditTokenForPid(::getpid());
    auto client =
        Ref<WiFiClient>::adopt(WiFiClientCreate(nullptr, 0, manager.get(), uint32_t(::getpid()), 60, port, token));
    ASSERT_TRUE(client);
    WiFiClientSetEventMask(client.get(), kWiFiClientEventUserNotification);
    manager->clients.add(client.get());
    WiFiDeviceManagerRegisterCallback<K::Request>(dm_.get(), __WiFiManagerRequestCallback, manager.get());
    auto promptEvents = [&] {
        std::vector<skein::Callback> out;
        for (;;) {
            alignas(8) uint8_t buffer[4096] = {};
            auto* h = reinterpret_cast<mach::MessageHeader*>(buffer);
            if (mach::msg(h, mach::kRcvMsg | mach::kRcvTimeout, 0, sizeof buffer, port, 200) != mach::kSuccess) break;
            skein::Callback cb;
            if (skein::Client::decodeCallback(h, &cb) && cb.id == 96960) out.push_back(cb);
        }
        return out;
    };

    EXPECT_EQ(attemptAfter(600), kWiFiAutoJoinStateWaitingForRetry);
    EXPECT_EQ(attemptAfter(61), kWiFiAutoJoinStateWaitingForRetry);
    EXPECT_TRUE(promptEvents().empty());
    EXPECT_EQ(attemptAfter(60), kWiFiAutoJoinWaitingForUserInput);
    auto events = promptEvents();
    ASSERT_EQ(events.size(), 1u) << WiFiLoggingCopyBufferText();
    ASSERT_GE(events[0].integers.size(), 2u);
    EXPECT_EQ(events[0].integers[1], 0) << "an ask-to-join prompt";
    const auto id = int32_t(events[0].integers[0]);
    ASSERT_TRUE(dm_->aj.pendingUserPrompt);
    EXPECT_EQ(uint32_t(id), WiFiNotificationGetID(dm_->aj.pendingUserPrompt.get()));
    WiFiManagerDispatchNotificationResponse(manager.get(), id, kWiFiNotificationResponseDeclined, nullptr);
    EXPECT_EQ(dm_->autoJoinState, kWiFiAutoJoinStateWaitingForRetry);

    EXPECT_EQ(attemptAfter(60), kWiFiAutoJoinStateWaitingForRetry);
    EXPECT_FALSE(logHas("ATJManager: prompt user"));
    EXPECT_TRUE(promptEvents().empty());

    WiFiDeviceManagerRegisterCallback<K::Request>(dm_.get(), nullptr, nullptr);
    manager->userNotification = nullptr;
    manager->clients.clear();
    client.reset();
    mach::portDestroy(port);
}

} // namespace
