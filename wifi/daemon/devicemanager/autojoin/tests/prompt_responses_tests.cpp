// The user's answers to auto-join prompts: the typed password (and user
// name) joins the network, a refusal marks it user-cancelled (unless
// blacklisting is off) and moves on, a trusted 802.1X server joins with
// the trust merged in, a dismissed one stops the supplicant.
#include "platform/usernotification/usernotification.h"
#include "wifi/daemon/devicemanager/autojoin/tests/autojoin_support.h"
#include "wifi/daemon/wifi_device_eap.h"
#include "wifi/daemon/wifi_network.h"
#include "wifi/daemon/wifi_notification.h"

namespace {

using namespace ajtest;
namespace un = tessel::usernotification;

class PromptResponseTest : public AutoJoinMachineTest {
protected:
    void SetUp() override {
        AutoJoinMachineTest::SetUp();
        WiFiDeviceManagerSetRetryIntervals(dm_.get(), Array::make().get(), 0); // nothing to retry
        dm_->multiStageAutoJoin = 0;
        dm_->aj.scan.candidates.networks = Array::make();
        dm_->aj.scan.candidates.index = 0;
    }
    void TearDown() override {
        if (dm_) {
            if (joining_ && dm_->autoJoinState == kWiFiAutoJoinAssociating)
                EXPECT_TRUE(loop().runUntil([&] { return dm_->autoJoinState != kWiFiAutoJoinAssociating; }, 20s));
            WiFiDeviceManagerDisassociate(dm_.get(), dm_->device.get(), 7);
            dm_->autoJoinState = kWiFiAutoJoinIdle;
        }
        AutoJoinMachineTest::TearDown();
    }
    // The prompt answered, as the state machine hands it over in state 12.
    int32_t answer(uint32_t kind, const Ref<WiFiNetwork>& network, uint32_t response, Ref<Dictionary> dictionary) {
        auto prompt = prim::make<WiFiNotification>();
        prompt->type = kind;
        prompt->network = network;
        prompt->response = response;
        prompt->responseDictionary = dictionary;
        dm_->autoJoinState = kWiFiAutoJoinAssociating;
        statuses_.clear();
        WiFiLoggingResetBuffer();
        const int32_t next = kind == kWiFiNotificationEAPTrust
                                 ? __WiFiDeviceManagerHandleEAPTrustPromptResponse(dm_.get(), prompt.get())
                                 : __WiFiDeviceManagerHandlePasswordPromptResponse(dm_.get(), prompt.get());
        // A join started waits in Associating for its completion.
        joining_ = logHas("Attempting auto join association of ");
        dm_->autoJoinState = joining_ ? next : kWiFiAutoJoinIdle;
        return next;
    }
    bool joining_ = false;
    bool userCancelled(const Ref<WiFiNetwork>& network) {
        return __WiFiDeviceManagerSetContainsNetwork(dm_->userCanceledNetworks.get(), network.get());
    }
    bool joinStarted(const char* ssid) { return logHas(std::string("Attempting auto join association of ") + ssid); }
};

std::string storedPassword(WiFiNetwork* network) {
    auto password = Ref<prim::String>::adopt(WiFiNetworkCopyPassword(network));
    return password ? password->value() : std::string("<none>");
}

// Join with what was typed: no text fields joins nothing; two fields are
// the user name and the password; one field or a lone string the password.
TEST_F(PromptResponseTest, TheTypedPasswordJoinsTheNetwork) {
    struct Case {
        const char* name;
        Ref<Dictionary> dictionary;
        bool joins;
        const char* userName; // null: none set
        const char* password;
    };
    const Case cases[] = {
        {"no dictionary", nullptr, false, nullptr, "<none>"},
        {"no text fields", prim::dict({{"Other", 1}}), false, nullptr, "<none>"},
        // A user name belongs in an 802.1X profile, which a personal network has not.
        {"two text fields", prim::dict({{un::kTextFieldValuesKey, prim::array({"alice", "correct horse battery"})}}),
         true, nullptr, "correct horse battery"},
        {"one text field", prim::dict({{un::kTextFieldValuesKey, prim::array({"correct horse battery"})}}), true,
         nullptr, "correct horse battery"},
        {"a lone string", prim::dict({{un::kTextFieldValuesKey, "correct horse battery"}}), true, nullptr,
         "correct horse battery"},
        {"a number stores nothing", prim::dict({{un::kTextFieldValuesKey, 7}}), true, nullptr, "<none>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto home = scanned("HomeNet");
        ASSERT_TRUE(home);
        WiFiNetworkRemovePassword(home.get());
        const int32_t state = answer(kWiFiNotificationPasswordPanel, home, kWiFiNotificationResponseAccepted,
                                     c.dictionary);
        if (c.joins)
            EXPECT_EQ(state, kWiFiAutoJoinAssociating) << "the join's completion decides";
        else
            EXPECT_EQ(state, kWiFiAutoJoinIdle) << "nothing to join: the machine does not wait in Associating";
        EXPECT_EQ(joinStarted("HomeNet"), c.joins);
        auto* user = dynamic_cast<prim::String*>(WiFiNetworkGetProperty(home.get(), "UserName"));
        EXPECT_EQ(user ? user->value() : std::string(), c.userName ? c.userName : "");
        EXPECT_EQ(storedPassword(home.get()), c.password);
        EXPECT_EQ(WiFiLoggingCopyBufferText().find("correct horse"), std::string::npos) << "never logged";
        if (!c.joins) continue;
        EXPECT_TRUE(loop().runUntil([&] { return dm_->autoJoinState != kWiFiAutoJoinAssociating; }, 20s));
        const bool right = std::string(c.password) == "correct horse battery";
        EXPECT_EQ(dm_->autoJoinState, kWiFiAutoJoinIdle);
        EXPECT_EQ(driverStatus().find("associated") != std::string::npos, right) << driverStatus();
        WiFiDeviceManagerDisassociate(dm_.get(), dm_->device.get(), 7);
        settle();
    }
    WiFiNetworkRemovePassword(known("HomeNet").get());
}

// A refusal marks the network user-cancelled (which the suitability check
// then refuses) unless blacklisting is off, and reports the trigger; the
// other button only moves on. Either way the next candidate is tried.
TEST_F(PromptResponseTest, ARefusalMarksTheNetworkUnlessBlacklistingIsOff) {
    struct Case {
        const char* name;
        uint32_t kind, response;
        bool blacklistingDisabled, cancelled;
    };
    const Case cases[] = {
        {"password cancelled", kWiFiNotificationPasswordPanel, kWiFiNotificationResponseDeclined, false, true},
        {"credentials cancelled", kWiFiNotificationPasswordPanelAgain, kWiFiNotificationResponseDeclined, false, true},
        {"password cancelled, DisableBlackList", kWiFiNotificationPasswordPanel, kWiFiNotificationResponseDeclined,
         true, false},
        {"password, other button", kWiFiNotificationPasswordPanel, kWiFiNotificationResponseCancelled, false, false},
        {"trust refused", kWiFiNotificationEAPTrust, kWiFiNotificationResponseDeclined, false, true},
        {"trust refused, DisableBlackList", kWiFiNotificationEAPTrust, kWiFiNotificationResponseDeclined, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dm_->blacklistingDisabled = c.blacklistingDisabled;
        dm_->userCanceledNetworks = Array::make();
        dm_->bgScanBlacklist = Array::make();
        dm_->potentialBgScanBlacklist = Array::make();
        auto flat = known("FlatWPA2", prim::dict({{"BSSID", "00:1b:2c:00:00:01"}}));
        dm_->problematicNetworks = Array::make();
        dm_->potentiallyProblematicNetworks = Array::make();
        dm_->aj.scan.candidates.networks = prim::array({flat});
        dm_->aj.scan.candidates.index = 1;
        const int32_t state = answer(c.kind, flat, c.response, nullptr);
        EXPECT_EQ(userCancelled(flat), c.cancelled);
        const bool triggered = __WiFiDeviceManagerSetContainsNetwork(dm_->bgScanBlacklist.get(), flat.get()) ||
                               __WiFiDeviceManagerSetContainsNetwork(dm_->potentialBgScanBlacklist.get(), flat.get());
        EXPECT_EQ(triggered, c.cancelled) << "the trigger counts only while blacklisting is on";
        EXPECT_TRUE(logHas("__WiFiDeviceManagerProcessCandidates: Done processing AJ candidates, 1"))
            << "the candidates go on";
        EXPECT_EQ(state, kWiFiAutoJoinIdle);
            EXPECT_EQ(__WiFiDeviceManagerKnownNetworkSuitabilityCheck(dm_.get(), flat.get(), true), c.cancelled ? 0 : 1);
    }
    dm_->blacklistingDisabled = false;
    dm_->userCanceledNetworks = Array::make();
}

// The 802.1X trust prompt: trusting merges the answer's properties and
// joins with a fresh retry count; refusing or the other button stops the
// supplicant and moves on.
TEST_F(PromptResponseTest, TheTrustPromptJoinsOrStopsTheSupplicant) {
    auto* supplicant = static_cast<WiFiDeviceEAP*>(dm_->device->eap.get());
    ASSERT_TRUE(supplicant);
    auto corp = known("CorpNet", prim::dict({{"EnterpriseProfile",
                                              prim::dict({{"EAPClientConfiguration",
                                                           prim::dict({{"AcceptEAPTypes", prim::array({25})},
                                                                       {"UserName", "alice"}})}})}}));
    // The other button: no mark, the supplicant waiting on it stops.
    supplicant->network = corp;
    supplicant->state = kWiFiDeviceEAPStateUserInput;
    EXPECT_EQ(answer(kWiFiNotificationEAPTrust, corp, kWiFiNotificationResponseCancelled, nullptr), kWiFiAutoJoinIdle);
    EXPECT_NE(supplicant->state, kWiFiDeviceEAPStateUserInput);
    EXPECT_FALSE(userCancelled(corp));
    supplicant->network = nullptr;

    // Trusted without the properties: nothing joined, and the machine does
    // not wait for a join that never started.
    EXPECT_EQ(answer(kWiFiNotificationEAPTrust, corp, kWiFiNotificationResponseAccepted, nullptr),
              kWiFiAutoJoinIdle);
    EXPECT_FALSE(joinStarted("CorpNet"));

    // Trusted: the answer's properties are merged in and the join starts.
    dm_->aj.scan.candidates.assocRetryCount = 2;
    auto trust = prim::dict({{"SSID_STR", "CorpNet"}, {"TLSTrustedServerNames", prim::array({"radius.corp"})}});
    EXPECT_EQ(answer(kWiFiNotificationEAPTrust, corp, kWiFiNotificationResponseAccepted, trust),
              kWiFiAutoJoinAssociating);
    EXPECT_TRUE(joinStarted("CorpNet"));
    EXPECT_TRUE(WiFiNetworkGetProperty(corp.get(), "TLSTrustedServerNames"));
    EXPECT_EQ(dm_->aj.scan.candidates.assocRetryCount, 0);
}

// Without a network, or with an answer that is none of the three buttons,
// nothing is marked or joined, and the machine goes on with the candidates
// instead of waiting in Associating for a join that never started.
TEST_F(PromptResponseTest, AnAnswerWithoutNetworkOrButtonJoinsAndMarksNothing) {
    for (uint32_t kind : {kWiFiNotificationPasswordPanel, kWiFiNotificationEAPTrust}) {
        SCOPED_TRACE(kind);
        EXPECT_EQ(answer(kind, nullptr, kWiFiNotificationResponseDeclined, nullptr), kWiFiAutoJoinIdle);
        EXPECT_EQ(answer(kind, known("FlatWPA2"), kWiFiNotificationResponseNone, nullptr), kWiFiAutoJoinIdle);
        EXPECT_TRUE(logHas("the answer gives nothing to join, trying the next candidate"));
        EXPECT_EQ(answer(kind, known("FlatWPA2"), 7, nullptr), kWiFiAutoJoinIdle);
        EXPECT_FALSE(joinStarted("FlatWPA2"));
        EXPECT_TRUE(dm_->userCanceledNetworks->empty());
    }
}

// The confirmed ask-to-join choice reaches the Wi-Fi manager's
// did-associate callback with the network and nothing requested.
TEST_F(PromptResponseTest, TheAskToJoinChoiceGoesToTheDidAssociateCallback) {
    struct Seen {
        int calls = 0;
        Ref<WiFiNetwork> network;
        bool info = true;
        WiFiDevice* device = nullptr;
    } seen;
    WiFiDeviceManagerRegisterCallback<K::DidAssociate>(
        dm_.get(),
        [](WiFiDeviceManager*, WiFiDevice* device, WiFiNetwork* network, Dictionary* info, void* ctx) {
            auto* s = static_cast<Seen*>(ctx);
            ++s->calls;
            s->network = Ref<WiFiNetwork>::retain(network);
            s->info = info != nullptr;
            s->device = device;
        },
        &seen);
    auto offered = known("Offered");
    __WiFiDeviceManagerReportAskToJoinChoice(dm_.get(), offered.get());
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.network.get(), offered.get());
    EXPECT_FALSE(seen.info);
    EXPECT_EQ(seen.device, dm_->device.get());
    WiFiDeviceManagerRegisterCallback<K::DidAssociate>(dm_.get(), nullptr, nullptr);
}

} // namespace
