/*
 * Prepares and inspects the state that outlives a single manager: device traits, stored
 * preferences, passwords, the shared location service and the logs. Traits and preferences have to
 * be set before createManager, since the manager reads them as it is made. The helpers that assert
 * do so in void functions, so a failure is recorded and ends the helper, but the calling test
 * carries on.
 */
#include "wifi/daemon/tests/core_support.h"

#include <gtest/gtest.h>

#include "platform/credstore/credstore.h"
#include "platform/deviceports/deviceports.h"
#include "platform/devicetraits/devicetraits.h"
#include "platform/log/log.h"
#include "platform/netstate/preferences.h"
#include "platform/prefs/prefs.h"
#include "platform/testing/testing.h"
#include "wifi/daemon/context/tests/location_support.h"
#include "wifi/daemon/manager/wifi_context.h"
#include "wifi/daemon/manager/wifi_manager_prefs.h"
#include "wifi/daemon/manager/wifi_peer_relay_sync_engine.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_security.h"

namespace wifi_core_test {

void writeTraits(const tessel::prim::Ref<tessel::prim::Dictionary>& traits) {
    ASSERT_TRUE(tessel::deviceports::writeDescription(*tessel::prim::dict({{"Traits", traits}})).ok());
    // Makes the traits just written take effect for managers created from now on.
    tessel::devicetraits::reload();
}

tessel::prim::Ref<WiFiManager> createManager() {
    return tessel::prim::Ref<WiFiManager>::adopt(WiFiManagerCreate(nullptr));
}

std::string logText() { return WiFiLoggingCopyBufferText(); }

size_t systemLogCount(const std::string& text) {
    const std::string all = tessel::testing::readFile(tessel::log::logFilePath());
    size_t n = 0;
    // Steps past each match, so overlapping ones count once: "aa" stands once in "aaa". The text
    // must not be empty, or the position would never advance.
    for (size_t pos = all.find(text); pos != std::string::npos; pos = all.find(text, pos + text.size())) ++n;
    return n;
}

void clearWiFiPasswords() {
    namespace credstore = tessel::credstore;
    for (const char* service : {kWiFiSecurityService, kWiFiSecurityLegacyService})
        for (auto store : {credstore::Store::System, credstore::Store::Default})
            (void)credstore::deleteItem({store, service, std::nullopt, std::nullopt});
}

void forgetSharedLocation() {
    WiFiLocationManager* location = sharedWiFiLocationManager();
    ASSERT_TRUE(location);
    WiFiLocationTestAuthorize(false);
    WiFiLocationTestReport(location, nullptr);
}

void clearWiFiPreferences() {
    for (const char* file :
         {kWiFiPreferencesFile, kWiFiRadioPreferencesFile, tessel::netstate::kDefaultPreferencesFile}) {
        auto session = tessel::netstate::Preferences::create("tests", file);
        ASSERT_TRUE(session);
        // The key list is fetched once, before the first removal, so the loop isn't affected by
        // its own deletions.
        for (const auto& key : session->copyKeyList()) ASSERT_TRUE(session->removeValue(key).ok());
        // Removals stay inside this session until they are committed.
        ASSERT_TRUE(session->commitChanges().ok());
    }
    for (const char* name : {kWiFiNetworkPreferencesDomain, kWiFiPeerRelaySyncStateDomain}) {
        auto domain = tessel::prefs::Domain::open(name);
        ASSERT_TRUE(domain.ok());
        for (const auto& key : domain.value()->copyKeyList()) ASSERT_TRUE(domain.value()->removeValue(key).ok());
        ASSERT_TRUE(domain.value()->synchronize().ok());
    }
}

} // namespace wifi_core_test
