// The add-network request: its checks and the consent alert it builds.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/launchregistry/launchregistry.h"
#include "platform/primlib/plist.h"
#include "platform/testing/testing.h"
#include "platform/usernotification/usernotification.h"
#include "wifi/daemon/manager/wifi_add_network_request.h"
#include "wifi/daemon/manager/wifi_client_record.h"
#include "wifi/daemon/wifi_localized_strings.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_network.h"

namespace prim = tessel::prim;
namespace un = tessel::usernotification;
using prim::Ref;

namespace {

class AddNetworkRequestTest : public ::testing::Test {
protected:
    void SetUp() override {
        WiFiLoggingResetBuffer();
        ASSERT_TRUE(tessel::launchregistry::installApplication("com.example.maps", std::string("Maps")));
        ASSERT_TRUE(tessel::launchregistry::installApplication("com.example.nameless", std::nullopt));
        auto dir = tessel::testing::testRoot() / "System/Library/PrivateFrameworks/SkeinClient.framework/en.lproj";
        std::filesystem::create_directories(dir);
        auto table = prim::dict({{"WIFI_JOIN_NETWORK_TITLE", "%@ wants %@"},
                                 {"WIFI_JOIN_NETWORK_TITLE_CH", "CH: %@ wants %@"},
                                 {"WIFI_USER_JOIN_NETWORK_TITLE", "Join %@?"},
                                 {"WIFI_CONFIGURE_NETWORK_TITLE", "%@ configures Wi-Fi"},
                                 {"WIFI_JOIN_NETWORK_MSG_POWER_OFF_CH", "CH: Wi-Fi will be turned on"},
                                 {"WIFI_JOIN_NETWORK_JOIN", "Join"},
                                 {"WIFI_JOIN_NETWORK_ALLOW", "Allow"},
                                 {"WIFI_JOIN_NETWORK_CANCEL", "Cancel"}});
        ASSERT_TRUE(prim::writePlistFile(dir / "Localizable.strings", *table, prim::PlistFormat::XML).ok());
        WiFiLocalizationTableLoad();
        ASSERT_TRUE(WiFiLocalizationTableIsLoaded());
    }
    void TearDown() override { WiFiLocalizationTableRelease(); }

    Ref<WiFiAddNetworkRequest> make(WiFiNetwork* network, const char* bundleId, int32_t originator,
                                    bool poweredOff = false, bool wapi = false) {
        return Ref<WiFiAddNetworkRequest>::adopt(
            WiFiAddNetworkRequest::initWithClientNetworkBundleIdOriginatorPoweredOffWapiSessionBased(
                client_.get(), network, bundleId ? prim::str(bundleId).get() : nullptr, originator, poweredOff, wapi,
                false));
    }

    Ref<WiFiClient> client_ = prim::make<WiFiClient>();
    Ref<WiFiNetwork> home_ = Ref<WiFiNetwork>::adopt(WiFiNetworkCreate(nullptr, prim::dict({{"SSID_STR", "Home"}}).get()));
    Ref<WiFiNetwork> passpoint_ = Ref<WiFiNetwork>::adopt(
        WiFiNetworkCreate(nullptr, prim::dict({{"SSID_STR", "Passpoint"}, {"DomainName", "example.net"}}).get()));
};

TEST_F(AddNetworkRequestTest, TheAlertForEachKindOfRequest) {
    struct Case {
        const char* what;
        WiFiNetwork* network;
        int32_t originator;
        bool poweredOff, wapi;
        const char* header;
        const char* message; // null: none
        const char* button;
    } cases[] = {
        {"the user's own", home_.get(), 0, false, false, "Join \x08Home\x7F?", nullptr, "Join"},
        {"an application's, Wi-Fi off, WAPI", home_.get(), 1, true, true, "CH: Maps wants \x08Home\x7F",
         "CH: Wi-Fi will be turned on", "Join"},
        {"Hotspot 2.0, Wi-Fi off", passpoint_.get(), 1, true, false, "Maps configures Wi-Fi", nullptr, "Allow"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto request = make(c.network, "com.example.maps", c.originator, c.poweredOff, c.wapi);
        ASSERT_TRUE(request);
        auto* alert = request->alertDictionary();
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->getString(un::kAlertHeaderKey), c.header);
        EXPECT_EQ(alert->getString(un::kAlertMessageKey), c.message ? std::optional<std::string>(c.message) : std::nullopt);
        EXPECT_EQ(alert->getString(un::kDefaultButtonTitleKey), c.button);
        EXPECT_EQ(alert->getString(un::kAlternateButtonTitleKey), "Cancel");
        for (const char* key : {un::kDismissOnLockKey, un::kTopMostKey, un::kForcesModalAlertAppearanceKey,
                                un::kDisplayActionButtonOnLockScreenKey})
            EXPECT_EQ(alert->getBool(key), true) << key;
        EXPECT_EQ(request->localizedApplicationName() != nullptr, c.originator == 1);
        EXPECT_EQ(request->client(), client_.get());
        EXPECT_EQ(request->network(), c.network);
    }
}

TEST_F(AddNetworkRequestTest, RequestsThatFailTheirChecksAreNotMade) {
    struct Case {
        const char* what;
        bool client;
        WiFiNetwork* network;
        const char* bundleId;
        int32_t originator;
        const char* logLine; // null: none
    } cases[] = {
        {"no client", false, home_.get(), "com.example.maps", 0, nullptr},
        {"no network", true, nullptr, "com.example.maps", 0, nullptr},
        {"no bundle identifier", true, home_.get(), nullptr, 0, nullptr},
        {"an application not installed", true, home_.get(), "com.example.absent", 1,
         "Unable to get application proxy for com.example.absent identifier"},
        {"an application without a name", true, home_.get(), "com.example.nameless", 1,
         "Unable to get localized application name for com.example.nameless identifier"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WiFiLoggingResetBuffer();
        EXPECT_FALSE(WiFiAddNetworkRequest::initWithClientNetworkBundleIdOriginatorPoweredOffWapiSessionBased(
            c.client ? client_.get() : nullptr, c.network, c.bundleId ? prim::str(c.bundleId).get() : nullptr,
            c.originator, false, false, false));
        if (c.logLine) EXPECT_NE(WiFiLoggingCopyBufferText().find(c.logLine), std::string::npos);
    }
    // Client and network are held by a request, and only by a made one.
    const auto before = client_->retainCount();
    {
        auto request = make(home_.get(), "com.example.maps", 0);
        ASSERT_TRUE(request);
        EXPECT_EQ(client_->retainCount(), before + 1);
    }
    EXPECT_EQ(client_->retainCount(), before);
}

TEST_F(AddNetworkRequestTest, WithoutTheTextTableTheAlertIsEmpty) {
    WiFiLocalizationTableRelease();
    auto request = make(home_.get(), "com.example.maps", 1);
    ASSERT_TRUE(request);
    ASSERT_TRUE(request->alertDictionary());
    EXPECT_TRUE(request->alertDictionary()->empty());
}

} // namespace
