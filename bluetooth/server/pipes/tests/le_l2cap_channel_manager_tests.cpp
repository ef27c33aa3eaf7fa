// The LE L2CAP channel manager's publications against the stack's PSM
// registry: results, PSM choice, credit defaults and power cycles.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "bluetooth/server/core/stack_lock_guard.h"
#include "bluetooth/server/pipes/pipes.h"
#include "bluetooth/stack/companion/tests/cl_fixture.h"

namespace kelp {
namespace {

struct ChannelSink : L2capChannelEventSink {
    std::vector<std::pair<uint16_t, int32_t>> published, unpublished;
    std::vector<int32_t> opened, closed;
    void channelPublished(uint16_t psm, int32_t result) override { published.emplace_back(psm, result); }
    void channelUnpublished(uint16_t psm, int32_t result) override { unpublished.emplace_back(psm, result); }
    void channelOpenedWithSocket(const std::array<uint8_t, 16>&, int32_t result, uint16_t, uint16_t, int) override {
        opened.push_back(result);
    }
    void channelOpenedWithChannel(const std::array<uint8_t, 16>&, int32_t, uint16_t, uint16_t,
                                  const std::array<uint8_t, 16>&) override {}
    void channelClosed(const std::array<uint8_t, 16>&, int32_t result, uint16_t, uint16_t) override {
        closed.push_back(result);
    }
};

class LeL2capChannelManagerTest : public cl_test::ClFixture {
protected:
    void TearDown() override {
        manager_->removeSession(&a_);
        manager_->removeSession(&b_);
        manager_->stackWillStop();
        ClFixture::TearDown();
    }
    void publish(ChannelSink& sink, uint16_t psm, uint32_t credits = 0) {
        manager_->publish(&sink, &sink, 1, psm, false, 0, 0, credits);
    }
    static bool registered(uint16_t psm) {
        StackLockGuard stack;
        return ZB_L2CAP_FindPsm(psm, true) != nullptr;
    }
    L2CAPChannelManager* manager_ = L2CAPChannelManager::instance();
    ChannelSink a_, b_;
};

using Answers = std::vector<std::pair<uint16_t, int32_t>>;

TEST_F(LeL2capChannelManagerTest, PublishingBeforeTheStackStartsAnswers111) {
    publish(a_, 0x80);
    EXPECT_EQ(a_.published, (Answers{{0x80, 111}}));
    EXPECT_FALSE(registered(0x80));
}

TEST_F(LeL2capChannelManagerTest, PublicationResults) {
    manager_->stackDidStart();
    publish(a_, 0);    // the lowest free PSM from 0xC0
    publish(a_, 0x80);
    publish(b_, 0x80); // held by another session: the stack refuses it
    publish(b_, 0x100); // not an LE PSM
    EXPECT_EQ(a_.published, (Answers{{0xC0, 0}, {0x80, 0}}));
    EXPECT_EQ(b_.published, (Answers{{0x80, L2CAPChannelManager::kPsmTaken}, {0x100, L2CAPChannelManager::kInvalidPsm}}));
    EXPECT_TRUE(registered(0xC0));
    publish(a_, 0x80);
    EXPECT_EQ(a_.published.back(), std::make_pair(uint16_t(0x80), L2CAPChannelManager::kAlreadyPublished));
    EXPECT_FALSE(manager_->publicationOf(&a_, 0xC0)) << "103 discards the session's record";
}

TEST_F(LeL2capChannelManagerTest, RunningOutOfPsmsAnswers1102) {
    manager_->stackDidStart();
    // PSMs are handed out in order until the dynamic range or the stack's
    // registry is used up; then every further publication answers 1102.
    uint16_t next = 0xC0;
    for (int i = 0; i < 64 && (a_.published.empty() || a_.published.back().second == 0); ++i) {
        publish(a_, 0);
        if (a_.published.back().second == 0) EXPECT_EQ(a_.published.back().first, next++);
    }
    ASSERT_GT(next, 0xC0);
    EXPECT_EQ(a_.published.back().second, L2CAPChannelManager::kNoResources);
    publish(b_, 0);
    ASSERT_EQ(b_.published.size(), 1u);
    EXPECT_EQ(b_.published[0].second, L2CAPChannelManager::kNoResources);
}

TEST_F(LeL2capChannelManagerTest, CreditAndSizeDefaults) {
    struct Case {
        uint16_t credits, delta, wantCredits, wantDelta;
    } cases[] = {{0, 0, 65535, 30000}, {0, 5, 0, 5}, {10, 0, 10, 30000}, {7, 3, 7, 3}};
    for (const Case& c : cases) {
        uint16_t credits = c.credits, delta = c.delta;
        L2CAPChannelManager::applyCreditDefaults(&credits, &delta);
        EXPECT_EQ(credits, c.wantCredits) << c.credits << "/" << c.delta;
        EXPECT_EQ(delta, c.wantDelta) << c.credits << "/" << c.delta;
    }
    manager_->stackDidStart();
    publish(a_, 0x81);
    const auto p = manager_->publicationOf(&a_, 0x81);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->inMtu, 1024);
    EXPECT_EQ(p->inMps, 1024);
    EXPECT_EQ(p->credits, 65535u | 30000u << 16);
}

TEST_F(LeL2capChannelManagerTest, UnpublishAndAPowerCycleRegistersPublishedPsmsAgain) {
    manager_->stackDidStart();
    publish(a_, 0x82);
    publish(a_, 0x83);
    manager_->unpublish(&a_, 0x83);
    EXPECT_EQ(a_.unpublished, (Answers{{0x83, 0}}));
    EXPECT_FALSE(registered(0x83));
    manager_->unpublish(&b_, 0x83);
    EXPECT_TRUE(b_.unpublished.empty()) << "a session without publications gets no answer";

    manager_->stackWillStop();
    publish(a_, 0x84);
    EXPECT_EQ(a_.published.back(), std::make_pair(uint16_t(0x84), kL2capNotStarted));
    {
        // The stack's registry does not survive its stop.
        StackLockGuard stack;
        ASSERT_EQ(LE_L2CAP_Deregister(0x82), ZB_OK);
    }
    manager_->stackDidStart();
    EXPECT_TRUE(registered(0x82));
    EXPECT_TRUE(manager_->publicationOf(&a_, 0x82));
}

TEST_F(LeL2capChannelManagerTest, OpeningWithoutAnLeLinkAnswers1104) {
    manager_->stackDidStart();
    manager_->connect(&a_, &a_, 1, 0x80, 0, 0, 0, 0, std::array<uint8_t, 16>{1});
    manager_->disconnect(&a_, &a_, 0x80, std::array<uint8_t, 16>{1});
    EXPECT_EQ(a_.opened, std::vector<int32_t>{L2CAPChannelManager::kNotReachable});
    EXPECT_EQ(a_.closed, std::vector<int32_t>{L2CAPChannelManager::kNotReachable});
}

} // namespace
} // namespace kelp
