#include "platform/telephony/cellular_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/testing/testing.h"

using namespace tessel;
using namespace tessel::telephony;

namespace {

class Recorder final : public CellularClientDelegate {
public:
    void subscriptionInfoDidChange() override { add("subscriptions"); }
    void operatorNameChanged(const SubscriptionContext& c, const std::string& name) override {
        add("operator " + c.uuid + " " + name);
    }
    void signalStrengthChanged(const SubscriptionContext& c, const SignalStrengthInfo& info) override {
        add("signal " + c.uuid + " " + std::to_string(info.bars));
    }
    void displayStatusChanged(const SubscriptionContext& c, const RegistrationDisplayStatus* s) override {
        add("display " + c.uuid + " " + (s ? s->registrationDisplayStatus : "(none)"));
    }
    bool saw(const std::string& line) {
        return tessel::testing::waitFor([&] {
            std::lock_guard<std::mutex> g(lock_);
            return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
        });
    }
    size_t size() {
        std::lock_guard<std::mutex> g(lock_);
        return lines_.size();
    }
    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> g(lock_);
        return lines_;
    }

private:
    void add(std::string l) {
        std::lock_guard<std::mutex> g(lock_);
        lines_.push_back(std::move(l));
    }
    std::mutex lock_;
    std::vector<std::string> lines_;
};

class CellularClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(removeSubscriptions());
        for (const char* op : {"subscriptionInfo", "registration", "signalStrength", "operatorName"})
            ASSERT_TRUE(setOperationError(op, {}));
    }
    dispatch::QueuePtr queue_ = dispatch::Queue::create("cellular.test");
};

TEST_F(CellularClientTest, SubscriptionsAndTheirValuesAreReadBack) {
    auto client = CellularClient::create(queue_);
    SubscriptionRecord sub;
    sub.context = {"A", true, "+14085550100"};
    sub.operatorName = "Kelp";
    sub.bars = 4;
    sub.registration = kCYRegistrationDisplayStatusRegisteredHome;
    ASSERT_TRUE(setSubscription(sub));
    ASSERT_TRUE(setSubscription({{"B", false, ""}, std::nullopt, std::nullopt, std::nullopt}));
    CYError error{9, 9};
    auto subs = client->getSubscriptionInfo(&error);
    EXPECT_TRUE(error.ok());
    ASSERT_EQ(subs.size(), 2u);
    EXPECT_TRUE(subs[0].userDefaultVoice);
    EXPECT_EQ(subs[0].phoneNumber, "+14085550100");
    EXPECT_EQ(client->getLocalizedOperatorName(&subs[0], &error), "Kelp");
    EXPECT_EQ(client->getSignalStrengthInfo(&subs[0], &error)->bars, 4);
    EXPECT_EQ(client->getLocalizedOperatorName(&subs[1], &error), std::nullopt);
    EXPECT_FALSE(error.ok());
    EXPECT_EQ(client->getSignalStrengthInfo(nullptr, &error), std::nullopt);

    std::mutex lock;
    std::vector<std::string> answers;
    const SubscriptionContext* contexts[] = {&subs[0], &subs[1], nullptr};
    for (const SubscriptionContext* c : contexts)
        client->copyRegistrationDisplayStatus(c, [&](const RegistrationDisplayStatus* s, CYError) {
            std::lock_guard<std::mutex> g(lock);
            answers.push_back(s ? s->registrationDisplayStatus : "(none)");
        });
    queue_->sync([] {});
    EXPECT_EQ(answers, (std::vector<std::string>{kCYRegistrationDisplayStatusRegisteredHome, "(none)", "(none)"}));

    ASSERT_TRUE(setOperationError("subscriptionInfo", {1, 5}));
    EXPECT_TRUE(client->getSubscriptionInfo(&error).empty());
    EXPECT_EQ(error.code, 5);
}

TEST_F(CellularClientTest, TheDelegateHearsEachChangeNamingItsSubscription) {
    auto client = CellularClient::create(queue_);
    auto recorder = std::make_shared<Recorder>();
    client->setDelegate(recorder);
    ASSERT_TRUE(setSubscription({{"A", true, ""}, std::nullopt, std::nullopt, std::nullopt}));
    EXPECT_TRUE(recorder->saw("subscriptions"));
    ASSERT_TRUE(setOperatorName("A", "Kelp"));
    EXPECT_TRUE(recorder->saw("operator A Kelp"));
    ASSERT_TRUE(setSignalBars("A", 3));
    EXPECT_TRUE(recorder->saw("signal A 3"));
    ASSERT_TRUE(setRegistrationDisplayStatus("A", std::string(kCYRegistrationDisplayStatusRegisteredRoaming)));
    EXPECT_TRUE(recorder->saw(std::string("display A ") + kCYRegistrationDisplayStatusRegisteredRoaming));
    ASSERT_TRUE(setRegistrationDisplayStatus("A", std::nullopt));
    EXPECT_TRUE(recorder->saw("display A (none)"));
    EXPECT_FALSE(setSignalBars("unknown", 1));

    // A delegate that is gone hears nothing, and nothing breaks.
    const size_t before = recorder->size();
    std::weak_ptr<Recorder> weak = recorder;
    recorder.reset();
    ASSERT_TRUE(setSignalBars("A", 1));
    queue_->sync([] {});
    EXPECT_TRUE(weak.expired());
    (void)before;
}

TEST_F(CellularClientTest, ChangesThatArriveLateStillNameTheirOwnSubscriptionOnce) {
    auto client = CellularClient::create(queue_);
    auto recorder = std::make_shared<Recorder>();
    client->setDelegate(recorder);
    ASSERT_TRUE(setSubscription({{"A", true, ""}, std::string("Kelp"), std::nullopt, std::nullopt}));
    ASSERT_TRUE(setSubscription({{"B", false, ""}, std::string("Other"), std::nullopt, std::nullopt}));
    ASSERT_TRUE(recorder->saw("subscriptions"));
    queue_->sync([] {});
    const size_t before = recorder->size();

    // Held back until both changes are written, as on a busy queue.
    queue_->suspend();
    ASSERT_TRUE(setOperatorName("B", "Renamed"));
    ASSERT_TRUE(setOperatorName("A", "Kelp Two"));
    queue_->resume();
    EXPECT_TRUE(recorder->saw("operator B Renamed"));
    EXPECT_TRUE(recorder->saw("operator A Kelp Two"));
    queue_->sync([] {});
    auto lines = recorder->lines();
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(before));
    lines.erase(std::remove(lines.begin(), lines.end(), "subscriptions"), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"operator B Renamed", "operator A Kelp Two"}));
}

} // namespace
