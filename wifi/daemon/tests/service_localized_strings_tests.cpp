// The localization table: language choice, fall-backs and lookups.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/foundation/gnd_locale.h"
#include "platform/notify/notify.h"
#include "platform/prefs/prefs.h"
#include "platform/primlib/plist.h"
#include "platform/testing/testing.h"
#include "wifi/daemon/wifi_localized_strings.h"
#include "wifi/daemon/wifi_logging.h"

namespace fs = std::filesystem;
namespace prim = tessel::prim;

namespace {

fs::path bundle() { return tessel::testing::testRoot() / "System/Library/PrivateFrameworks/SkeinClient.framework"; }

void writeStrings(const std::string& localization, const prim::Ref<prim::Dictionary>& table) {
    fs::path dir = bundle() / (localization + ".lproj");
    fs::create_directories(dir);
    ASSERT_TRUE(prim::writePlistFile(dir / "Localizable.strings", *table, prim::PlistFormat::XML).ok());
}

void setLanguages(prim::Ref<prim::Array> languages) {
    auto domain = tessel::prefs::Domain::open(".GlobalPreferences", "mobile");
    ASSERT_TRUE(domain);
    ASSERT_TRUE((*domain)->setValue("CorvexLanguages", languages));
    ASSERT_TRUE((*domain)->synchronize());
}

class LocalizedStringsTest : public ::testing::Test {
protected:
    // The bundle and the preferred languages as a fresh root has them (none),
    // before and after: other cases of the process write English strings and
    // expect them found.
    void SetUp() override { freshRoot(); }
    void TearDown() override {
        WiFiLocalizationTableRelease();
        freshRoot();
    }
    static void freshRoot() {
        fs::remove_all(bundle());
        setLanguages(nullptr);
    }
};

TEST_F(LocalizedStringsTest, PreferredLanguageChoosesTheTable) {
    writeStrings("en", prim::dict({{"WIFI_FAILURE_OK", "OK"}}));
    writeStrings("fr", prim::dict({{"WIFI_FAILURE_OK", "D'accord"}}));
    struct Case {
        prim::Ref<prim::Array> languages;
        const char* expected;
    };
    const Case cases[] = {
        {prim::array({"fr"}), "D'accord"},
        {prim::array({"fr-CA", "en"}), "D'accord"},
        {prim::array({"de", "en"}), "OK"},
        {nullptr, "OK"}, // no value: English
    };
    for (const auto& c : cases) {
        if (c.languages) setLanguages(c.languages);
        else {
            auto domain = tessel::prefs::Domain::open(".GlobalPreferences", "mobile");
            ASSERT_TRUE((*domain)->removeValue("CorvexLanguages"));
            ASSERT_TRUE((*domain)->synchronize());
        }
        WiFiLocalizationTableLoad();
        ASSERT_TRUE(WiFiLocalizationTableIsLoaded());
        EXPECT_EQ(WiFiGetLocalizedString(std::string("WIFI_FAILURE_OK")), c.expected);
    }
    EXPECT_NE(WiFiLoggingCopyBufferText().find("could not get corvex languages array, assuming english"),
              std::string::npos);
}

TEST_F(LocalizedStringsTest, MissingTableOrKeyGivesTheKey) {
    // No bundle at all: nothing loads.
    WiFiLocalizationTableLoad();
    EXPECT_FALSE(WiFiLocalizationTableIsLoaded());
    EXPECT_EQ(WiFiGetLocalizedString(std::string("WIFI_JOIN_NETWORK_FAILURE_TITLE")),
              "WIFI_JOIN_NETWORK_FAILURE_TITLE");

    writeStrings("en", prim::dict({{"A", "a"}}));
    setLanguages(prim::array({"ja"}));
    WiFiLocalizationTableLoad();
    EXPECT_FALSE(WiFiLocalizationTableIsLoaded());
    EXPECT_NE(WiFiLoggingCopyBufferText().find("no localizations for preferred languages"), std::string::npos);

    setLanguages(prim::array({"en"}));
    WiFiLocalizationTableLoad();
    ASSERT_TRUE(WiFiLocalizationTableIsLoaded());
    WiFiLoggingResetBuffer();
    EXPECT_EQ(WiFiGetLocalizedString(std::string("B")), "B");
    EXPECT_NE(WiFiLoggingCopyBufferText().find("no corresponding string for B"), std::string::npos);

    // A damaged resource leaves no table.
    std::ofstream(bundle() / "en.lproj/Localizable.strings") << "<plist><dict><key>x";
    WiFiLocalizationTableLoad();
    EXPECT_FALSE(WiFiLocalizationTableIsLoaded());
}

TEST_F(LocalizedStringsTest, LanguageChangeReloadsTheTable) {
    writeStrings("en", prim::dict({{"WIFI_FAILURE_OK", "OK"}}));
    writeStrings("fr", prim::dict({{"WIFI_FAILURE_OK", "D'accord"}}));
    setLanguages(prim::array({"en"}));
    WiFiLocalizationTableInit();
    EXPECT_EQ(WiFiGetLocalizedString(std::string("WIFI_FAILURE_OK")), "OK");
    setLanguages(prim::array({"fr"}));
    ASSERT_EQ(tessel::notify::post(tessel::gnd::kLanguageChangedNotification), tessel::notify::kOK);
    EXPECT_TRUE(tessel::testing::waitFor(
        [] { return WiFiGetLocalizedString(std::string("WIFI_FAILURE_OK")) == "D'accord"; }));
    EXPECT_NE(WiFiLoggingCopyBufferText().find("language changed - refresh localization table"), std::string::npos);
}

} // namespace
