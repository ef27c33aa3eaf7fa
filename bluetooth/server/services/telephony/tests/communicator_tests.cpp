#include <gtest/gtest.h>

#include "bluetooth/server/core/work_queue.h"
#include "bluetooth/server/services/telephony/tests/telephony_test_support.h"
#include "platform/telephony/telephony.h"
#include "platform/testing/testing.h"

namespace kelp::telephony_test {
namespace {

namespace dt = tessel::dialtools;
namespace cy = tessel::telephony;
using States = std::vector<std::pair<int32_t, int32_t>>;

class CommunicatorEvents : public AdapterFixture {
protected:
    // Waits until the list reads (index, state) as given.
    void expectCalls(const States& want) {
        EXPECT_TRUE(tessel::testing::waitFor([&] { return indexAndState() == want; }))
            << communicator().calls().description();
    }
};

TEST_F(CommunicatorEvents, CallsAreClassifiedAsTheyRingConnectAndWait) {
    start();
    // Each step drives the stand-in, then the list must read as given.
    std::string first, second, out;
    struct Step {
        const char* what;
        std::function<void()> drive;
        States want;
    } steps[] = {
        {"a single ringing call is incoming", [&] { first = dt::addIncomingCall("+14085551234", "Ann"); }, {{1, 5}}},
        {"answered, it is active", [&] { dt::answerCall(first); }, {{1, 1}}},
        {"a second ringing call waits", [&] { second = dt::addIncomingCall("5551000"); }, {{1, 1}, {2, 6}}},
        {"answered but not connected beside another, it waits",
         [&] { dt::setCallStatus(second, dt::kCallStatusActive, false); }, {{1, 1}, {2, 6}}},
        {"connected, both are active", [&] { dt::setCallStatus(second, dt::kCallStatusActive, true); },
         {{1, 1}, {2, 1}}},
        {"held", [&] { dt::holdCall(first); }, {{1, 2}, {2, 1}}},
        {"an outgoing call dials", [&] { out = dt::addOutgoingCall("5552000"); }, {{1, 2}, {2, 1}, {3, 3}}},
        {"its invitation sent, it alerts", [&] { dt::setInvitationSent(out); }, {{1, 2}, {2, 1}, {3, 4}}},
        {"going down beside others, it is gone", [&] { dt::setCallStatus(out, dt::kCallStatusDisconnecting); },
         {{1, 2}, {2, 1}}},
        {"an unknown platform status is listed as unknown", [&] { dt::setCallStatus(second, 9); },
         {{1, 2}, {2, 0}}},
        {"an idle call is left out", [&] { dt::setCallStatus(second, dt::kCallStatusIdle); }, {{1, 2}}},
        {"a lone call going down keeps its state and index",
         [&] {
             dt::endCall(second);
             dt::endCall(out);
             dt::setCallStatus(first, dt::kCallStatusDisconnecting);
         },
         {{1, 2}}},
        {"ended", [&] { dt::endCall(first); }, {}},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        s.drive();
        expectCalls(s.want);
    }
    const BT::CallInfo* none = find(first);
    EXPECT_EQ(none, nullptr);
}

TEST_F(CommunicatorEvents, NewCallsTakeTheLowestFreeIndexAndEventsNameTheCall) {
    start();
    std::string a = dt::addIncomingCall("1001");
    expectCalls({{1, 5}});
    dt::answerCall(a);
    std::string b = dt::addIncomingCall("1002");
    expectCalls({{1, 1}, {2, 6}});
    dt::answerCall(b);
    std::string c = dt::addIncomingCall("1003");
    expectCalls({{1, 1}, {2, 1}, {3, 6}});
    dt::endCall(b);
    expectCalls({{1, 1}, {3, 6}});
    dt::answerCall(c);
    std::string d = dt::addIncomingCall("1004");
    expectCalls({{1, 1}, {3, 1}, {2, 6}});
    EXPECT_EQ(find(d)->index, 2);
    EXPECT_EQ(find(d)->number.displayText(), "1004");

    ASSERT_TRUE(delegate_.waitFor("call", 1));
    auto events = delegate_.events();
    bool namedA = false;
    for (const auto& e : events) namedA |= e.name == "call" && e.uid == a;
    EXPECT_TRUE(namedA);
}

TEST_F(CommunicatorEvents, NumbersAndNamesFromTheCallsHandle) {
    start();
    const std::string longName(200, 'n');
    // 127 letters then a character of two UTF-16 units: the cut at 128
    // would split it.
    const std::string straddling = std::string(127, 'x') + "\xF0\x9F\x93\x9E" + "tail";
    struct Case {
        const char* what;
        std::optional<std::string> handle;
        std::optional<std::string> name;
        const char* number;
        std::string wantName;
    } cases[] = {
        {"a number with its name", "+1 (408) 555-1234", "Ann", "+14085551234", "Ann"},
        {"an e-mail address gives no number", "ann@example.com", "Ann", "", "Ann"},
        {"a long name is cut to 128 units", "5551", longName, "5551", std::string(128, 'n')},
        {"a cut that splits a character leaves no name", "5552", straddling, "5552", ""},
        {"no handle, no number and no name", std::nullopt, "Ann", "", ""},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        std::string uid = dt::addIncomingCall(k.handle, k.name);
        ASSERT_TRUE(tessel::testing::waitFor([&] { return find(uid) != nullptr; }));
        EXPECT_EQ(find(uid)->number.displayText(), k.number);
        EXPECT_EQ(find(uid)->name, k.wantName);
        dt::endCall(uid);
        ASSERT_TRUE(tessel::testing::waitFor([&] { return communicator().calls().empty(); }));
    }
}

TEST_F(CommunicatorEvents, ANameIsKeptWhileTheNumberStaysTheSame) {
    start();
    std::string uid = dt::addIncomingCall("5551234", "Ann");
    ASSERT_TRUE(tessel::testing::waitFor([&] { return find(uid) && find(uid)->name == "Ann"; }));
    dt::answerCall(uid);
    expectCalls({{1, 1}});
    EXPECT_EQ(find(uid)->name, "Ann");
}

TEST_F(CommunicatorEvents, RegistrationStatusFollowsTheDisplayStatus) {
    start();
    struct Case {
        std::optional<std::string> status;
        bool service;
        bool roaming;
    } cases[] = {
        {cy::kCYRegistrationDisplayStatusRegisteredRoaming, true, true},
        {cy::kCYRegistrationDisplayStatusRegisteredHome, true, false},
        {cy::kCYRegistrationDisplayStatusSearching, false, false},
        {cy::kCYRegistrationDisplayStatusRegisteredHome, true, false},
        {std::nullopt, false, false},
    };
    size_t n = 0;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.status.value_or("(none)"));
        ASSERT_TRUE(cy::setRegistrationDisplayStatus(kDefaultSubscription, k.status));
        ASSERT_TRUE(delegate_.waitFor("registration", ++n));
        auto status = communicator().getRegistrationStatus();
        ASSERT_TRUE(status);
        EXPECT_EQ(status->service(), k.service);
        EXPECT_EQ(status->roaming(), k.roaming);
    }
    BDRegistrationStatus a(true, false), b(true, false), c(true, true);
    EXPECT_TRUE(a.isEqual(&b));
    EXPECT_FALSE(a.isEqual(&c));
    EXPECT_FALSE(a.isEqual(nullptr));
    EXPECT_EQ(c.description(), "<service:1 roaming:1>");
}

TEST_F(CommunicatorEvents, SignalOperatorNetworkCapabilityAndTransmitEvents) {
    start();
    ASSERT_TRUE(cy::setSignalBars(kDefaultSubscription, 5));
    ASSERT_TRUE(delegate_.waitFor("signal", 1));
    EXPECT_EQ(delegate_.events().back().value, 5);

    // Another subscription's news raises nothing; the default one's does.
    cy::SubscriptionRecord other;
    other.context = {kOtherSubscription, false, "+4930123"};
    other.operatorName = "Other";
    ASSERT_TRUE(cy::setSubscription(other));
    ASSERT_TRUE(delegate_.waitFor("operator", 1)); // the subscription change
    delegate_.clear();
    ASSERT_TRUE(cy::setOperatorName(kOtherSubscription, "Renamed"));
    ASSERT_TRUE(cy::setSignalBars(kOtherSubscription, 1));
    ASSERT_TRUE(cy::setOperatorName(kDefaultSubscription, "Kelp Two"));
    ASSERT_TRUE(delegate_.waitFor("operator", 1));
    GetTelephonyQueue()->sync([] {});
    EXPECT_EQ(delegate_.count("signal"), 0u);
    EXPECT_EQ(delegate_.count("operator"), 1u);

    delegate_.clear();
    ASSERT_TRUE(cy::postCellularNotification(cy::kCYNetworkSelectedNotification));
    ASSERT_TRUE(delegate_.waitFor("registration", 1));
    auto events = delegate_.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].name, "operator");
    EXPECT_EQ(events[1].name, "registration");

    ASSERT_TRUE(cy::postCellularNotification(cy::kCYCallCapabilitiesChangedNotification));
    ASSERT_TRUE(delegate_.waitFor("technology", 1));

    ASSERT_TRUE(cy::setCellularTransmitState(
        tessel::prim::dict({{cy::kKeyCYCellularTransmitState, cy::kCYCellularTransmitStateStarted}}).get()));
    ASSERT_TRUE(delegate_.waitFor("transmit", 1));
    EXPECT_EQ(delegate_.events().back().value, 1);
    ASSERT_TRUE(cy::setCellularTransmitState(
        tessel::prim::dict({{cy::kKeyCYCellularTransmitState, cy::kCYCellularTransmitStateIdle}}).get()));
    ASSERT_TRUE(delegate_.waitFor("transmit", 2));
    EXPECT_EQ(delegate_.events().back().value, 0);
}

TEST_F(CommunicatorEvents, SubscriptionChangeRereadsRegistrationSignalAndOperator) {
    start();
    cy::SubscriptionRecord sub;
    sub.context = {kDefaultSubscription, true, "+14085550100"};
    sub.bars = 260; // cut to its low 8 bits
    sub.registration = cy::kCYRegistrationDisplayStatusRegisteredRoaming;
    ASSERT_TRUE(cy::setSubscription(sub));
    ASSERT_TRUE(delegate_.waitFor("registration", 1));
    ASSERT_TRUE(delegate_.waitFor("operator", 1));
    for (const auto& e : delegate_.events())
        if (e.name == "signal") EXPECT_EQ(e.value, 4);
    EXPECT_EQ(delegate_.count("signal"), 1u);
    EXPECT_TRUE(communicator().getRegistrationStatus()->roaming());
}

TEST_F(CommunicatorEvents, AnInvalidatedAdapterTellsNothingMore) {
    start();
    RecordingDelegate* old = &delegate_;
    adapter_.reset();
    const size_t before = old->events().size();
    RecordingDelegate fresh;
    TelephonyAdapter next(&fresh);
    dt::addIncomingCall("5551234");
    ASSERT_TRUE(fresh.waitFor("call", 1));
    ASSERT_TRUE(cy::setSignalBars(kDefaultSubscription, 2));
    ASSERT_TRUE(fresh.waitFor("signal", 1));
    GetTelephonyQueue()->sync([] {});
    EXPECT_EQ(old->events().size(), before);
    EXPECT_EQ(next.communicator()->calls().size(), 1u) << "a fresh adapter reads the calls at once";
}

TEST_F(CommunicatorEvents, WithoutTheCallCentreThereAreNoCalls) {
    ASSERT_TRUE(dt::setAvailable(false));
    dt::addIncomingCall("5551234");
    start();
    EXPECT_EQ(communicator().callCenter(), nullptr);
    EXPECT_TRUE(communicator().calls().empty());
    dt::setAvailable(true);
}

} // namespace
} // namespace kelp::telephony_test
