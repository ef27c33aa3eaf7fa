#include <gtest/gtest.h>

#include <optional>

#include "bluetooth/server/core/work_queue.h"
#include "bluetooth/server/services/telephony/tests/telephony_test_support.h"
#include "platform/base/paths.h"
#include "platform/primlib/plist.h"
#include "platform/telephony/telephony.h"
#include "platform/testing/helper_process.h"
#include "platform/testing/testing.h"

namespace kelp::telephony_test {
namespace {

namespace dt = tessel::dialtools;
namespace cy = tessel::telephony;
namespace prim = tessel::prim;

class AdapterCommands : public AdapterFixture {
protected:
    TelephonyAdapter& adapter() { return *adapter_; }
    // The requests the call centre received as "op uid" lines (uid left
    // out when empty).
    std::vector<std::string> requests() {
        std::vector<std::string> out;
        for (const auto& r : dt::requests()) out.push_back(r.uid.empty() ? r.op : r.op + " " + r.uid);
        return out;
    }
    std::string activeCall() {
        std::string uid = dt::addIncomingCall("5550001");
        dt::answerCall(uid);
        return uid;
    }
    std::string heldCall() {
        std::string uid = activeCall();
        dt::holdCall(uid);
        return uid;
    }
    static GndUUIDRef id(const std::string& uid) { return GndUUID::parse(uid); }
};

TEST_F(AdapterCommands, HoldSwapsResumesOrAnswersTheRingingCall) {
    start();
    struct Case {
        const char* what;
        bool active, held, ringing, holdAndAnswer, canHold;
        int32_t result;
        std::string op;
        int64_t behavior;
    } cases[] = {
        {"active and held swap", true, true, false, false, true, 0, "swap", 0},
        {"only held resumes", false, true, false, false, true, 0, "unhold", 0},
        {"only active holds", true, false, false, false, true, 0, "hold", 0},
        {"a call that cannot hold", true, false, false, false, false, 2, "", 0},
        {"ringing beside them, hold and answer", true, true, true, true, true, 0, "answer", 2},
        {"ringing, plain answer", true, false, true, false, true, 0, "answer", 0},
        {"no call", false, false, false, false, true, 13, "", 0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        ASSERT_TRUE(dt::reset());
        if (k.held) heldCall();
        if (k.active) {
            std::string a = activeCall();
            if (!k.canHold) dt::setCallModel(a, {.supportsHolding = false});
        }
        if (k.ringing) dt::addIncomingCall("5550009");
        ASSERT_TRUE(dt::setHoldAndAnswerAllowed(k.holdAndAnswer));
        EXPECT_EQ(adapter().holdActiveCalls("car"), k.result);
        auto log = dt::requests();
        if (k.op.empty()) {
            EXPECT_TRUE(log.empty());
        } else {
            ASSERT_EQ(log.size(), 1u);
            EXPECT_EQ(log[0].op, k.op);
            EXPECT_EQ(log[0].behavior, k.behavior);
            if (k.op == "answer") EXPECT_EQ(log[0].source, "car");
        }
    }
}

TEST_F(AdapterCommands, AnswerRejectHangUpAndReleases) {
    start();
    EXPECT_EQ(adapter().answerIncomingCall("car"), 13);
    EXPECT_EQ(adapter().rejectIncomingCall(), 13);
    EXPECT_EQ(adapter().hangupActiveCall(), 13);
    EXPECT_EQ(adapter().releaseHeldCalls(), 13);
    EXPECT_EQ(adapter().releaseActiveCalls("car"), 13);
    EXPECT_EQ(adapter().addHeldCall(), 13);
    EXPECT_TRUE(dt::requests().empty());

    std::string ringing = dt::addIncomingCall("5551234");
    EXPECT_EQ(adapter().answerIncomingCall("car"), 0);
    EXPECT_EQ(requests(), std::vector<std::string>{"answer " + ringing});
    EXPECT_EQ(dt::requests()[0].behavior, 0);

    // Hang-up prefers a call still being dialled over the active one.
    std::string dialing = dt::addOutgoingCall("5552000");
    EXPECT_EQ(adapter().hangupActiveCall(), 0);
    EXPECT_EQ(requests().back(), "disconnect " + dialing);
    EXPECT_EQ(adapter().hangupActiveCall(), 0);
    EXPECT_EQ(requests().back(), "disconnectCurrentAndActivateHeld");

    std::string h1 = heldCall(), h2 = heldCall();
    EXPECT_EQ(adapter().releaseHeldCalls(), 0);
    auto log = requests();
    EXPECT_EQ(log[log.size() - 2], "disconnect " + h1);
    EXPECT_EQ(log.back(), "disconnect " + h2);

    std::string another = dt::addIncomingCall("5553000");
    EXPECT_EQ(adapter().rejectIncomingCall(), 0);
    EXPECT_EQ(requests().back(), "disconnect " + another);

    // Release-and-accept answers a ringing call, else ends the active one.
    activeCall();
    std::string waiting = dt::addIncomingCall("5554000");
    EXPECT_EQ(adapter().releaseActiveCalls("car"), 0);
    EXPECT_EQ(requests().back(), "answer " + waiting);
    EXPECT_EQ(adapter().releaseActiveCalls("car"), 0);
    EXPECT_EQ(requests().back(), "disconnectCurrentAndActivateHeld");
}

TEST_F(AdapterCommands, ConferencesAndReleasingOneCall) {
    start();
    std::string held = heldCall();
    std::string active = activeCall();
    EXPECT_EQ(adapter().addHeldCall(), 0);
    EXPECT_EQ(requests().back(), "group " + held);
    EXPECT_EQ(dt::requests().back().other, active);

    EXPECT_EQ(adapter().privateConference(id(active)), 0);
    EXPECT_EQ(requests().back(), "ungroup " + active);
    EXPECT_EQ(adapter().privateConference(id(active)), 15) << "no longer conferenced";
    dt::setConferenced(active, true);
    dt::setCallModel(active, {.supportsUngrouping = false});
    EXPECT_EQ(adapter().privateConference(id(active)), 2);
    EXPECT_EQ(adapter().privateConference(VirtualCallIdentifier()), 15);
    EXPECT_EQ(adapter().privateConference(nullptr), 15);

    // Releasing the active call resumes the held one.
    ASSERT_TRUE(dt::reset());
    held = heldCall();
    active = activeCall();
    EXPECT_EQ(adapter().releaseCall(id(active)), 0);
    EXPECT_EQ(requests(), (std::vector<std::string>{"disconnect " + active, "unhold " + held}));
    EXPECT_EQ(adapter().releaseCall(id(active)), 15);
}

TEST_F(AdapterCommands, DialAndDTMF) {
    start();
    EXPECT_EQ(adapter().dialNumber(PhoneNumber("+1 (408) 555-1234"), "car"), 0);
    auto log = dt::requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].op, "dial");
    EXPECT_EQ(log[0].handle, "+14085551234");
    EXPECT_EQ(log[0].source, "car");
    EXPECT_EQ(log[0].provider, dt::kTelephonyProviderIdentifier);

    EXPECT_EQ(adapter().sendDTMFTone('5'), 13) << "the dialled call is not active yet";
    std::string active = activeCall();
    EXPECT_EQ(adapter().sendDTMFTone('#'), 0);
    EXPECT_EQ(dt::requests().back().op, "dtmf");
    EXPECT_EQ(dt::requests().back().key, "#");
    dt::setCallModel(active, {.supportsDTMF = false});
    EXPECT_EQ(adapter().sendDTMFTone('1'), 13);
}

TEST_F(AdapterCommands, WithoutACallCentreCommandsFindNoCallsAndDialingIsRefused) {
    ASSERT_TRUE(dt::setAvailable(false));
    start();
    EXPECT_EQ(adapter().answerIncomingCall("car"), 13);
    EXPECT_EQ(adapter().holdActiveCalls("car"), 13);
    EXPECT_EQ(adapter().releaseCall(VirtualCallIdentifier()), 15);
    EXPECT_EQ(adapter().dialNumber(PhoneNumber("5551234"), "car"), 2);
    EXPECT_TRUE(dt::requests().empty());
}

TEST_F(AdapterCommands, TheVirtualCall) {
    start();
    EXPECT_EQ(adapter().removeVirtualCall(), 15);
    EXPECT_EQ(adapter().addVirtualCall(), 0);
    EXPECT_EQ(adapter().addVirtualCall(), 15);
    CallList calls;
    EXPECT_EQ(adapter().getCurrentCalls(&calls), 0);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(SameIdentifier(calls[0].identifier, VirtualCallIdentifier()));
    EXPECT_EQ(calls[0].index, 1);
    EXPECT_TRUE(calls[0].outgoing);
    EXPECT_FALSE(calls[0].conferenced);
    EXPECT_EQ(calls[0].state, kCallStateVoicemail);
    EXPECT_EQ(calls[0].number.displayText(), "+14085550100");
    EXPECT_EQ(calls[0].name, "My Number");
    EXPECT_EQ(adapter().removeVirtualCall(), 0);
    EXPECT_EQ(adapter().removeVirtualCall(), 15);

    // Real calls listed are dropped for it.
    dt::addIncomingCall("5551234");
    ASSERT_TRUE(tessel::testing::waitFor([&] { return communicator().calls().size() == 1; }));
    EXPECT_EQ(adapter().addVirtualCall(), 0);
    adapter().getCurrentCalls(&calls);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].state, kCallStateVoicemail);
}

TEST_F(AdapterCommands, SignalStrengthByMode) {
    start();
    struct Case {
        int32_t mode;
        int32_t want;
    } cases[] = {{0, 3}, {1, 60}, {2, -7}, {-1, -7}};
    for (const auto& k : cases) {
        int32_t out = -7;
        EXPECT_EQ(adapter().getSignalStrength(&out, k.mode), 0);
        EXPECT_EQ(out, k.want) << k.mode;
    }
    ASSERT_TRUE(cy::setOperationError("signalStrength", {1, 5}));
    int32_t out = -7;
    EXPECT_EQ(adapter().getSignalStrength(&out, 1), 0);
    EXPECT_EQ(out, 0) << "missing information reads as 0 bars";
}

TEST_F(AdapterCommands, OperatorSubscriberAndEquipmentQueries) {
    start();
    OperatorStatus op;
    EXPECT_EQ(adapter().getOperatorStatus(&op), 0);
    EXPECT_EQ(op.mode, 0);
    EXPECT_EQ(op.name, "Kelp Mobile");
    ASSERT_TRUE(cy::setNetworkSelectionMode(cy::kCYNetworkSelectionModeManual));
    EXPECT_EQ(adapter().getOperatorStatus(&op), 0);
    EXPECT_EQ(op.mode, 1);
    ASSERT_TRUE(cy::setOperatorName(kDefaultSubscription, std::nullopt));
    OperatorStatus untouched{7, "kept"};
    EXPECT_EQ(adapter().getOperatorStatus(&untouched), 2);
    EXPECT_EQ(untouched.mode, 7);
    EXPECT_EQ(untouched.name, "kept");

    PhoneNumber mine;
    EXPECT_EQ(adapter().getSubscriberNumber(&mine), 0);
    EXPECT_EQ(mine.type(), 145);
    EXPECT_EQ(mine.displayText(), "+14085550100");

    std::string imsi, imei;
    EXPECT_EQ(adapter().getMobileSubscriberIdentity(&imsi), 2);
    EXPECT_EQ(adapter().getMobileEquipmentIdentity(&imei), 2);
    ASSERT_TRUE(cy::setMobileEquipmentInfo(prim::dict({{cy::kCYMobileEquipmentInfoCurrentSubscriberId, "310150123456789"}}).get()));
    EXPECT_EQ(adapter().getMobileSubscriberIdentity(&imsi), 0);
    EXPECT_EQ(imsi, "310150123456789");
    EXPECT_EQ(adapter().getMobileEquipmentIdentity(&imei), 2) << "no IMEI entry";

    EXPECT_TRUE(adapter().supports3WC());
    ASSERT_TRUE(cy::setConferenceCallType(cy::kCYConferenceCallTypeThreeParty));
    EXPECT_FALSE(adapter().supports3WC());
    ASSERT_TRUE(cy::setOperationError("systemCapabilities", {1, 5}));
    EXPECT_TRUE(adapter().supports3WC());

    EXPECT_EQ(adapter().enableEchoCancellationNoiseReduction(true), 0);
    EXPECT_EQ(cy::echoCancellationNoiseReduction(), true);
    ASSERT_TRUE(cy::setOperationError("ecnr", {1, 5}));
    EXPECT_EQ(adapter().enableEchoCancellationNoiseReduction(false), 2);
}

TEST_F(AdapterCommands, SubscriberNumberMissing) {
    ASSERT_TRUE(cy::removeSubscriptions());
    GetTelephonyQueue()->sync([] {});
    adapter_ = std::make_unique<TelephonyAdapter>(&delegate_);
    PhoneNumber mine("123");
    EXPECT_EQ(adapter().getSubscriberNumber(&mine), 2);
    EXPECT_EQ(mine.displayText(), "123");
    EXPECT_EQ(adapter().addVirtualCall(), 0);
    CallList calls;
    adapter().getCurrentCalls(&calls);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0].number.isEmpty());
    EXPECT_EQ(Communicator::myNumber(), std::nullopt);
}

TEST_F(AdapterCommands, CountryCodeAndTransmitState) {
    start();
    struct Case {
        std::optional<std::string> mcc;
        std::optional<std::string> iso;
    } cases[] = {{std::nullopt, std::nullopt}, {"310", "us"}, {"262", "de"}, {"999", std::nullopt}};
    for (const auto& k : cases) {
        ASSERT_TRUE(cy::setMobileCountryCode(k.mcc));
        EXPECT_EQ(adapter().getCountryCode(), k.iso) << k.mcc.value_or("(none)");
    }

    bool on = true;
    EXPECT_EQ(adapter().getTransmitState(&on), 2);
    struct TxCase {
        const char* state;
        bool on;
    } tx[] = {{cy::kCYCellularTransmitStateStarted, true}, {cy::kCYCellularTransmitStateIdle, false}};
    for (const auto& k : tx) {
        ASSERT_TRUE(cy::setCellularTransmitState(prim::dict({{cy::kKeyCYCellularTransmitState, k.state}}).get()));
        EXPECT_EQ(adapter().getTransmitState(&on), 0);
        EXPECT_EQ(on, k.on);
    }
    ASSERT_TRUE(cy::setCellularTransmitState(prim::dict({{"other", 1}}).get()));
    EXPECT_EQ(adapter().getTransmitState(&on), 2) << "no transmit state entry";
}

TEST_F(AdapterCommands, MyNumberWithoutAnAdapter) {
    EXPECT_EQ(Communicator::myNumber(), "+14085550100");
}

// Redial reads the newest outgoing call from the phone-book service.
class AdapterRedial : public AdapterCommands {
protected:
    void serve(const prim::Ref<prim::Dictionary>& history) {
        auto path = tessel::paths::runDir() / "redial-history.plist";
        ASSERT_TRUE(prim::writePlistFile(path, *history, prim::PlistFormat::XML));
        service_.emplace("kelpserv-pbap-test", std::vector<std::string>{"--history", path.string()});
        ASSERT_EQ(service_->readLine(), "ready");
    }
    void TearDown() override {
        if (service_) service_->kill();
        AdapterCommands::TearDown();
    }
    std::optional<tessel::testing::HelperProcess> service_;
};

TEST_F(AdapterRedial, DialsTheNewestOutgoingCallWithItsProvider) {
    start();
    ASSERT_TRUE(dt::setProviders({"com.example.voip"}));
    ASSERT_NO_FATAL_FAILURE(serve(prim::dict(
        {{"Outgoing", prim::array({prim::dict({{"kCallerId", "+4930123456"}, {"kProviderIdentifier", "com.example.voip"}}),
                                   prim::dict({{"kCallerId", "5550000"}})})}})));
    EXPECT_EQ(adapter().redialLastNumber("car"), 0);
    EXPECT_EQ(service_->readLine(), "received Open Outgoing 0 1");
    auto log = dt::requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].op, "dial");
    EXPECT_EQ(log[0].handle, "+4930123456");
    EXPECT_EQ(log[0].provider, "com.example.voip");
    EXPECT_EQ(log[0].source, "car");
}

TEST_F(AdapterRedial, AnUnknownProviderFallsBackToTheTelephonyOne) {
    start();
    ASSERT_NO_FATAL_FAILURE(
        serve(prim::dict({{"Outgoing", prim::array({prim::dict({{"kCallerId", "5551234"}, {"kProviderIdentifier", "gone"}})})}})));
    EXPECT_EQ(adapter().redialLastNumber("car"), 0);
    ASSERT_EQ(dt::requests().size(), 1u);
    EXPECT_EQ(dt::requests()[0].provider, dt::kTelephonyProviderIdentifier);
}

TEST_F(AdapterRedial, AnEmptyHistoryOrAnEntryWithoutANumberIsNothingToRedial) {
    start();
    ASSERT_NO_FATAL_FAILURE(serve(prim::dict({})));
    EXPECT_EQ(adapter().redialLastNumber("car"), 14);
    service_->kill();
    service_.reset();
    ASSERT_NO_FATAL_FAILURE(serve(prim::dict({{"Outgoing", prim::array({prim::dict({{"kStatus", "Outgoing"}})})}})));
    EXPECT_EQ(adapter().redialLastNumber("car"), 14);
    EXPECT_TRUE(dt::requests().empty());
}

} // namespace
} // namespace kelp::telephony_test
