#include "platform/dialtools/dialtools.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "platform/testing/testing.h"

using namespace tessel;
using namespace tessel::dialtools;

namespace {

class DialToolsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(reset()); }
    void TearDown() override {
        NotificationCenter::defaultCenter().removeObserver(this);
        reset();
    }

    // Every notification of the call centre, as (name, uid, status).
    struct Seen {
        std::string name;
        std::string uid;
        int32_t status;
    };
    void observe() {
        for (const char* name : {kCallStatusChangedNotification, kCallInvitationSentNotification,
                                 kCallConnectedNotification, kCallerIDChangedNotification})
            NotificationCenter::defaultCenter().addObserver(this, name, [this, name](const CallPtr& c) {
                std::lock_guard<std::mutex> g(lock_);
                seen_.push_back({name, c->uniqueProxyIdentifier, c->status});
            });
    }
    bool sawStatus(const std::string& uid, int32_t status) {
        return tessel::testing::waitFor([&] {
            std::lock_guard<std::mutex> g(lock_);
            for (const auto& s : seen_)
                if (s.name == kCallStatusChangedNotification && s.uid == uid && s.status == status) return true;
            return false;
        });
    }
    bool saw(const char* name, const std::string& uid) {
        return tessel::testing::waitFor([&] {
            std::lock_guard<std::mutex> g(lock_);
            for (const auto& s : seen_)
                if (s.name == name && s.uid == uid) return true;
            return false;
        });
    }

    dispatch::QueuePtr queue_ = dispatch::Queue::create("dialtools.test");
    std::mutex lock_;
    std::vector<Seen> seen_;
};

TEST_F(DialToolsTest, ACallThatRingsIsAnsweredHeldAndEndedPostsEachChange) {
    auto center = CallCenter::callCenterWithQueue(queue_);
    observe();
    std::string uid = addIncomingCall("+14085551234", "Ann");
    ASSERT_FALSE(uid.empty());
    ASSERT_TRUE(sawStatus(uid, kCallStatusRinging));
    auto ringing = center->audioOrVideoCallWithStatus(kCallStatusRinging);
    ASSERT_TRUE(ringing);
    EXPECT_EQ(ringing->handle->value, "+14085551234");
    EXPECT_EQ(ringing->displayName.value_or(""), "Ann");

    ASSERT_TRUE(answerCall(uid));
    ASSERT_TRUE(sawStatus(uid, kCallStatusActive));
    EXPECT_TRUE(saw(kCallConnectedNotification, uid));
    ASSERT_TRUE(holdCall(uid));
    ASSERT_TRUE(sawStatus(uid, kCallStatusHeld));
    ASSERT_TRUE(endCall(uid));
    ASSERT_TRUE(sawStatus(uid, kCallStatusDisconnected));
    EXPECT_TRUE(center->currentAudioAndVideoCalls().empty());
    EXPECT_FALSE(endCall(uid));
}

TEST_F(DialToolsTest, CommandsAreRecordedAndCarriedOut) {
    auto center = CallCenter::callCenterWithQueue(queue_);
    std::string active = addIncomingCall("111");
    ASSERT_TRUE(answerCall(active));
    std::string ringing = addIncomingCall("222");
    AnswerRequest answer(center->callWithUniqueProxyIdentifier(ringing));
    answer.setSourceIdentifier("car");
    answer.setBehavior(kAnswerBehaviorHoldAndAnswer);
    center->answerWithRequest(answer);
    EXPECT_EQ(center->audioOrVideoCallWithStatus(kCallStatusActive)->uniqueProxyIdentifier, ringing);
    EXPECT_EQ(center->audioOrVideoCallWithStatus(kCallStatusHeld)->uniqueProxyIdentifier, active);
    center->swapCalls();
    EXPECT_EQ(center->audioOrVideoCallWithStatus(kCallStatusActive)->uniqueProxyIdentifier, active);
    center->disconnectCurrentCallAndActivateHeld();
    auto calls = center->currentAudioAndVideoCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]->uniqueProxyIdentifier, ringing);
    EXPECT_EQ(calls[0]->status, kCallStatusActive);

    DialRequest dial(center->callProviderManager().telephonyProvider());
    dial.setHandle(DialRequest::handleWithDestinationID("+4930123"));
    dial.setAudioSourceIdentifier("car");
    center->launchAppForDialRequest(dial, nullptr);
    auto sending = center->audioOrVideoCallWithStatus(kCallStatusSending);
    ASSERT_TRUE(sending);
    EXPECT_TRUE(sending->isOutgoing);

    auto log = requests();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].op, "answer");
    EXPECT_EQ(log[0].behavior, kAnswerBehaviorHoldAndAnswer);
    EXPECT_EQ(log[0].source, "car");
    EXPECT_EQ(log[1].op, "swap");
    EXPECT_EQ(log[2].op, "disconnectCurrentAndActivateHeld");
    EXPECT_EQ(log[3].op, "dial");
    EXPECT_EQ(log[3].handle, "+4930123");
    EXPECT_EQ(log[3].provider, kTelephonyProviderIdentifier);
}

TEST_F(DialToolsTest, ProvidersByIdentifier) {
    auto center = CallCenter::callCenterWithQueue(queue_);
    const auto& m = center->callProviderManager();
    EXPECT_EQ(m.providerWithIdentifier(""), nullptr);
    EXPECT_EQ(m.providerWithIdentifier("com.example.voip"), nullptr);
    ASSERT_TRUE(setProviders({"com.example.voip"}));
    ASSERT_TRUE(m.providerWithIdentifier("com.example.voip"));
    EXPECT_EQ(m.providerWithIdentifier(kTelephonyProviderIdentifier)->identifier, kTelephonyProviderIdentifier);
}

// A conference and the commands on calls that are not in the state a
// command needs: answering a held call or holding a ringing one changes
// nothing; grouping makes both calls active and conferenced, ungrouping
// leaves the call on its own and the rest of the conference on hold.
TEST_F(DialToolsTest, ConferencesAndCommandsOnCallsInAnotherState) {
    auto center = CallCenter::callCenterWithQueue(queue_);
    const std::string first = addIncomingCall("111");
    ASSERT_TRUE(answerCall(first));
    const std::string second = addIncomingCall("222");
    auto callOf = [&](const std::string& uid) { return center->callWithUniqueProxyIdentifier(uid); };

    center->holdCall(callOf(second)); // ringing: not held
    EXPECT_EQ(callOf(second)->status, kCallStatusRinging);
    AnswerRequest answer(callOf(second));
    answer.setBehavior(kAnswerBehaviorHoldAndAnswer);
    center->answerWithRequest(answer);
    ASSERT_EQ(callOf(second)->status, kCallStatusActive);
    ASSERT_EQ(callOf(first)->status, kCallStatusHeld);
    center->answerWithRequest(AnswerRequest(callOf(first))); // held: not answered
    EXPECT_EQ(callOf(first)->status, kCallStatusHeld);

    EXPECT_FALSE(center->canGroupCallWithCall(callOf(first), callOf(first)));
    ASSERT_TRUE(center->canGroupCallWithCall(callOf(first), callOf(second)));
    center->groupCallWithOtherCall(callOf(first), callOf(second));
    for (const auto& uid : {first, second}) {
        SCOPED_TRACE(uid);
        EXPECT_EQ(callOf(uid)->status, kCallStatusActive);
        EXPECT_TRUE(callOf(uid)->isConferenced);
    }
    center->ungroupCall(callOf(first));
    EXPECT_EQ(callOf(first)->status, kCallStatusActive);
    EXPECT_FALSE(callOf(first)->isConferenced);
    EXPECT_EQ(callOf(second)->status, kCallStatusHeld);

    center->unholdCall(callOf(first)); // active: stays so
    EXPECT_EQ(callOf(first)->status, kCallStatusActive);
    center->unholdCall(callOf(second));
    EXPECT_EQ(callOf(second)->status, kCallStatusActive);
    center->playDTMFToneForKey(callOf(first), '5');
    auto log = requests();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().op, "dtmf");
    EXPECT_EQ(log.back().uid, first);
    EXPECT_EQ(log.back().key, "5");
    center->disconnectCall(callOf(second));
    EXPECT_FALSE(callOf(second));
    EXPECT_TRUE(callOf(first));
}

TEST_F(DialToolsTest, AnInvitationSentIsPosted) {
    auto center = CallCenter::callCenterWithQueue(queue_);
    observe();
    const std::string uid = addOutgoingCall("333");
    ASSERT_TRUE(sawStatus(uid, kCallStatusSending));
    ASSERT_TRUE(setInvitationSent(uid));
    EXPECT_TRUE(saw(kCallInvitationSentNotification, uid));
    EXPECT_TRUE(center->callWithUniqueProxyIdentifier(uid)->hasSentInvitation);
}

// Answered without hold-and-answer, a second call leaves the active one as
// it is.
TEST_F(DialToolsTest, AnAnswerWithoutHoldAndAnswerHoldsNoCall) {
    auto center = CallCenter::callCenterWithQueue(queue_);
    const std::string first = addIncomingCall("111");
    ASSERT_TRUE(answerCall(first));
    const std::string second = addIncomingCall("222");
    center->answerWithRequest(AnswerRequest(center->callWithUniqueProxyIdentifier(second)));
    EXPECT_EQ(center->callWithUniqueProxyIdentifier(second)->status, kCallStatusActive);
    EXPECT_EQ(center->callWithUniqueProxyIdentifier(first)->status, kCallStatusActive);
}

// Each change is told for the call it changed, once: a call that ends
// leaves the others connected, and an invitation or a connection is told
// when it happens, not again at each later change.
TEST_F(DialToolsTest, EachChangeIsToldOnceForTheCallItChanged) {
    auto center = CallCenter::callCenterWithQueue(queue_);
    observe();
    const std::string kept = addIncomingCall("111");
    const std::string ended = addIncomingCall("222");
    const std::string invited = addOutgoingCall("333");
    ASSERT_TRUE(sawStatus(invited, kCallStatusSending));
    ASSERT_TRUE(setInvitationSent(invited));
    ASSERT_TRUE(saw(kCallInvitationSentNotification, invited));
    // Each change waits for its own notification, so each is looked at alone.
    ASSERT_TRUE(answerCall(kept));
    ASSERT_TRUE(sawStatus(kept, kCallStatusActive));
    ASSERT_TRUE(endCall(ended));
    ASSERT_TRUE(sawStatus(ended, kCallStatusDisconnected));
    ASSERT_TRUE(holdCall(kept));
    ASSERT_TRUE(sawStatus(kept, kCallStatusHeld));

    std::lock_guard<std::mutex> g(lock_);
    size_t invitations = 0, connections = 0;
    for (const auto& seen : seen_) {
        SCOPED_TRACE(seen.name + " " + seen.uid);
        if (seen.name == kCallInvitationSentNotification) ++invitations;
        if (seen.name == kCallConnectedNotification) ++connections;
        if (seen.status == kCallStatusDisconnected) EXPECT_EQ(seen.uid, ended);
    }
    EXPECT_EQ(invitations, 1u);
    EXPECT_EQ(connections, 1u);
}

// Observers hear only the name they asked for, from the sender they named
// (any sender when they named none); one removed by an earlier observer of
// the same post hears nothing of it.
TEST(DialToolsNotificationCenter, ObserversHearTheirNameFromTheirSenderUntilRemoved) {
    auto& center = NotificationCenter::defaultCenter();
    const char* name = "DTTestNotification";
    int senderA = 0, senderB = 0;
    int anyObserver = 0, aObserver = 0, remover = 0, removed = 0;
    int anyHeard = 0, aHeard = 0, removedHeard = 0;
    center.addObserver(&anyObserver, name, [&](const CallPtr&) { ++anyHeard; });
    center.addObserver(&aObserver, name, [&](const CallPtr&) { ++aHeard; }, &senderA);
    center.addObserver(&remover, name, [&](const CallPtr&) { center.removeObserver(&removed); });
    center.addObserver(&removed, name, [&](const CallPtr&) { ++removedHeard; });
    auto call = std::make_shared<Call>();
    center.post(name, &senderB, call);
    center.post(name, &senderA, call);
    center.post("DTOtherTestNotification", &senderA, call);
    EXPECT_EQ(anyHeard, 2);
    EXPECT_EQ(aHeard, 1);
    EXPECT_EQ(removedHeard, 0);
    for (const void* o : {&anyObserver, &aObserver, &remover, &removed}) center.removeObserver(o);
}

} // namespace
