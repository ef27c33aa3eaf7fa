// Prompts: identity, answers from clients and from the password panel's
// alert (a real alert hub, answered as the user), cancellation.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/primlib/plist.h"
#include "platform/runloop/runloop.h"
#include "platform/testing/testing.h"
#include "platform/usernotification/usernotification.h"
#include "wifi/daemon/wifi_localized_strings.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_network.h"
#include "wifi/daemon/wifi_notification.h"

namespace prim = tessel::prim;
namespace un = tessel::usernotification;
using prim::Ref;
using namespace std::chrono_literals;

namespace {

// Which callbacks ran, in order, with what they saw.
struct Calls {
    std::vector<std::string> order;
    std::vector<uint32_t> responses;
    std::vector<std::string> typed;
};

void record(const char* who, WiFiNotification* p, void* context) {
    auto& calls = *static_cast<Calls*>(context);
    calls.order.push_back(who);
    calls.responses.push_back(WiFiNotificationGetResponse(p));
    auto values = prim::cast<prim::Array>(Ref<prim::Value>::retain(WiFiNotificationGetResponseValue(p, "TextFieldValues")));
    auto last = values && values->size() ? values->get<prim::String>(values->size() - 1) : nullptr;
    calls.typed.push_back(last ? last->value() : "");
}

void installBoth(WiFiNotification* prompt, Calls& calls) {
    WiFiNotificationInstallResponseCallback(prompt, [](WiFiNotification* p, void* c) { record("manager", p, c); },
                                            &calls);
    WiFiNotificationInstallDispatchCallback(prompt, [](WiFiNotification* p, void* c) { record("device", p, c); },
                                            &calls);
}

Ref<WiFiNetwork> network(const Ref<prim::Dictionary>& d) { return Ref<WiFiNetwork>::adopt(WiFiNetworkCreate(nullptr, d.get())); }

Ref<WiFiNetwork> wpaNetwork(const char* ssid) {
    return network(prim::dict({{"SSID_STR", ssid}, {"RSN_IE", prim::dict({{"IE_KEY_RSN_AUTHSELS", prim::array({2})}})}}));
}

Ref<WiFiNetwork> enterpriseNetwork(const char* ssid, int64_t eapType) {
    auto eap = prim::dict({{"AcceptEAPTypes", prim::array({eapType})}, {"UserName", "ann"}});
    return network(prim::dict({{"SSID_STR", ssid},
                               {"RSN_IE", prim::dict({{"IE_KEY_RSN_AUTHSELS", prim::array({1})}})},
                               {"EnterpriseProfile", prim::dict({{"EAPClientConfiguration", eap}})}}));
}

std::optional<un::ShownAlert> shownAlert() {
    auto alerts = un::copyShownAlerts();
    if (alerts.size() != 1) return std::nullopt;
    return alerts.front();
}

std::vector<std::string> strings(const prim::Dictionary& d, const char* key) {
    std::vector<std::string> out;
    if (auto a = d.getArray(key))
        for (const auto& v : *a)
            if (auto s = prim::cast<prim::String>(v)) out.push_back(s->value());
    return out;
}

bool logged(const std::string& text) { return WiFiLoggingCopyBufferText().find(text) != std::string::npos; }

TEST(WiFiNotificationTest, IdsComeFromOneCounterAndTheFirstIsTwo) {
    WiFiNotificationResetIDsForTesting(); // as a fresh process has it
    auto first = Ref<WiFiNotification>::adopt(WiFiNotificationCreate(nullptr, 0, nullptr, nullptr, nullptr, nullptr));
    auto chain = prim::dict({{"TLSServerCertificateChain", prim::array()}});
    auto second = Ref<WiFiNotification>::adopt(
        WiFiNotificationCreate(nullptr, 2, nullptr, nullptr, wpaNetwork("Corp").get(), chain.get()));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(WiFiNotificationGetID(first.get()), 2u);
    EXPECT_EQ(WiFiNotificationGetID(second.get()), 3u);
    EXPECT_TRUE(WiFiNotificationIsClientPanel(first.get()));
    EXPECT_TRUE(WiFiNotificationIsClientPanel(second.get()));
    EXPECT_TRUE(logged("Dispatching Ask To Join panel(2)"));
    EXPECT_TRUE(logged("Dispatching EAP Trust panel(3)"));
    EXPECT_FALSE(WiFiNotificationCreate(nullptr, 7, nullptr, nullptr, nullptr, nullptr));
}

TEST(WiFiNotificationTest, PromptsWithoutWhatTheyAreAboutAreNotMade) {
    auto chain = prim::dict({{"TLSServerCertificateChain", prim::array()}});
    auto noChain = prim::dict({{"TLSTrustedServerNames", prim::array()}});
    auto open = network(prim::dict({{"SSID_STR", "Open"}}));
    struct Case {
        const char* what;
        uint32_t type;
        Ref<WiFiNetwork> network;
        Ref<prim::Dictionary> details;
    } cases[] = {
        {"trust without network", 2, nullptr, chain},
        {"trust without details", 2, wpaNetwork("Corp"), nullptr},
        {"trust without a certificate chain", 2, wpaNetwork("Corp"), noChain},
        {"password panel without network", 1, nullptr, nullptr},
        {"password panel for an open network", 1, open, nullptr},
        {"password panel again for an open network", 3, open, nullptr},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(WiFiNotificationCreate(nullptr, c.type, nullptr, nullptr, c.network.get(), c.details.get()))
            << c.what;
}

TEST(WiFiNotificationTest, AClientsAnswerRunsBothCallbacksAndACancelAfterItDoesNothing) {
    auto prompt = Ref<WiFiNotification>::adopt(WiFiNotificationCreate(nullptr, 0, nullptr, nullptr, nullptr, nullptr));
    Calls calls;
    installBoth(prompt.get(), calls);
    auto chosen = prim::dict({{"SSID_STR", "Cafe"}});
    WiFiNotificationAnswer(prompt.get(), kWiFiNotificationResponseAccepted, chosen.get());
    EXPECT_EQ(calls.order, (std::vector<std::string>{"manager", "device"}));
    EXPECT_EQ(WiFiNotificationGetResponse(prompt.get()), 1u);
    ASSERT_TRUE(WiFiNotificationGetNetwork(prompt.get())) << "Ask-to-join's network is made from the answer";
    EXPECT_EQ(WiFiNetworkGetSSID(WiFiNotificationGetNetwork(prompt.get()))->value(), "Cafe");
    EXPECT_TRUE(logged("Notification response received. Type=0 ResponseType=1."));

    // A second answer replaces the first and runs the callbacks again.
    WiFiNotificationAnswer(prompt.get(), kWiFiNotificationResponseDeclined, prim::dict({{"SSID_STR", "Home"}}).get());
    EXPECT_EQ(calls.order.size(), 4u);
    EXPECT_EQ(WiFiNetworkGetSSID(WiFiNotificationGetNetwork(prompt.get()))->value(), "Home");

    WiFiLoggingResetBuffer();
    WiFiNotificationCancel(prompt.get());
    EXPECT_EQ(calls.order.size(), 4u);
    EXPECT_EQ(WiFiLoggingCopyBufferText(), "");
}

TEST(WiFiNotificationTest, CancellingAnUnansweredPromptAnswersThree) {
    auto prompt = Ref<WiFiNotification>::adopt(WiFiNotificationCreate(nullptr, 0, nullptr, nullptr, nullptr, nullptr));
    Calls calls;
    installBoth(prompt.get(), calls);
    WiFiNotificationCancel(prompt.get());
    EXPECT_TRUE(logged("Canceling Ask To Join panel"));
    EXPECT_EQ(calls.order, (std::vector<std::string>{"manager", "device"}));
    EXPECT_EQ(calls.responses, (std::vector<uint32_t>{3, 3}));
    EXPECT_EQ(WiFiNotificationGetResponseDictionary(prompt.get()), nullptr);
}

// The password panel as the hub shows it, for each kind of network.
TEST(WiFiNotificationTest, ThePasswordPanelAsShown) {
    struct Case {
        const char* what;
        Ref<WiFiNetwork> network;
        std::vector<std::string> titles;
        std::vector<std::string> values;
        uint32_t flags;
    } cases[] = {
        {"personal", wpaNetwork("Home"), {""}, {}, un::secureTextField(0)},
        {"802.1X with a user name", enterpriseNetwork("Corp", 25), {"Username", "Password"}, {"ann", ""},
         un::secureTextField(1)},
    };
    // A certificate network needs no secret from the user: no panel.
    EXPECT_FALSE(Ref<WiFiNotification>::adopt(
        WiFiNotificationCreate(nullptr, 1, nullptr, nullptr, enterpriseNetwork("Corp", 13).get(), nullptr)));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto prompt = Ref<WiFiNotification>::adopt(WiFiNotificationCreate(nullptr, 1, nullptr, nullptr, c.network.get(), nullptr));
        ASSERT_TRUE(prompt);
        auto shown = shownAlert();
        ASSERT_TRUE(shown);
        EXPECT_EQ(shown->contents->getString(un::kAlertHeaderKey), "Incorrect Wi-Fi Password");
        EXPECT_EQ(shown->contents->getString(un::kDefaultButtonTitleKey), "Join");
        EXPECT_EQ(shown->contents->getString(un::kAlternateButtonTitleKey), "Cancel");
        EXPECT_EQ(shown->contents->getString(un::kAlertMessageKey),
                  "Enter the password for " + WiFiNetworkGetSSID(c.network.get())->value() + ".");
        EXPECT_EQ(shown->contents->getBool(un::kDismissOnLockKey), true);
        EXPECT_EQ(strings(*shown->contents, un::kTextFieldTitlesKey), c.titles);
        EXPECT_EQ(strings(*shown->contents, un::kTextFieldValuesKey), c.values);
        EXPECT_EQ(shown->flags, c.flags);
        prompt.reset(); // the finaliser takes the panel down
        EXPECT_TRUE(tessel::testing::waitFor([] { return un::copyShownAlerts().empty(); }, 10s));
    }
}

TEST(WiFiNotificationTest, ThePasswordPanelWithTheTextTable) {
    auto dir = tessel::testing::testRoot() / "System/Library/PrivateFrameworks/SkeinClient.framework/en.lproj";
    std::filesystem::create_directories(dir);
    auto table = prim::dict({{"WIFI_PASSWORD_TITLE", "Enter Password"},
                             {"WIFI_JOIN", "Join Now"},
                             {"WIFI_PASSWORD_MESSAGE_PREFIX", "Password for "}});
    ASSERT_TRUE(prim::writePlistFile(dir / "Localizable.strings", *table, prim::PlistFormat::XML).ok());
    WiFiLocalizationTableLoad();
    ASSERT_TRUE(WiFiLocalizationTableIsLoaded());
    auto prompt = Ref<WiFiNotification>::adopt(WiFiNotificationCreate(nullptr, 1, nullptr, nullptr, wpaNetwork("Home").get(), nullptr));
    ASSERT_TRUE(prompt);
    auto shown = shownAlert();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->contents->getString(un::kAlertHeaderKey), "Enter Password");
    EXPECT_EQ(shown->contents->getString(un::kDefaultButtonTitleKey), "Join Now");
    EXPECT_EQ(shown->contents->getString(un::kAlternateButtonTitleKey), "WIFI_CANCEL") << "a missing entry shows its key";
    EXPECT_EQ(strings(*shown->contents, un::kAlertMessageKey),
              (std::vector<std::string>{"Password for ", "\x08Home\x7F", "WIFI_PASSWORD_MESSAGE_SUFFIX"}));
    EXPECT_NE(shown->contents->getString(un::kLocalizationURLKey).value_or("").find("SkeinClient.framework"),
              std::string::npos);
    WiFiLocalizationTableRelease();
}

// The user's answer on the panel, through the hub, to both callbacks.
TEST(WiFiNotificationTest, ThePanelsAnswerReachesBothCallbacks) {
    struct Case {
        uint32_t button;
        std::optional<uint32_t> response; // none: nothing is delivered
    } cases[] = {
        {un::kDefaultResponse, 1u}, {un::kAlternateResponse, 2u}, {un::kCancelResponse, 2u}, {un::kOtherResponse, {}}};
    auto& loop = tessel::runloop::RunLoop::current();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        WiFiLoggingResetBuffer();
        auto prompt = Ref<WiFiNotification>::adopt(WiFiNotificationCreate(nullptr, 1, nullptr, nullptr, wpaNetwork("Home").get(), nullptr));
        ASSERT_TRUE(prompt);
        Calls calls;
        installBoth(prompt.get(), calls);
        WiFiNotificationAttachToRunLoop(prompt.get(), &loop, tessel::runloop::kDefaultMode);
        auto shown = shownAlert();
        ASSERT_TRUE(shown);
        ASSERT_EQ(un::respond(shown->identifier, c.button, {"correct horse"}), un::kOK);
        ASSERT_TRUE(loop.runUntil([&] { return WiFiNotificationGetResponseDictionary(prompt.get()) != nullptr; }, 20s));
        loop.runInMode(tessel::runloop::kDefaultMode, 50ms);
        if (c.response) {
            EXPECT_EQ(calls.order, (std::vector<std::string>{"manager", "device"}));
            EXPECT_EQ(calls.responses, (std::vector<uint32_t>{*c.response, *c.response}));
            EXPECT_EQ(calls.typed, (std::vector<std::string>{"correct horse", "correct horse"}));
        } else {
            EXPECT_TRUE(calls.order.empty());
            EXPECT_EQ(WiFiNotificationGetResponse(prompt.get()), 0u);
        }
        EXPECT_FALSE(logged("correct horse")) << "the password reaches no log";
    }
}

} // namespace
