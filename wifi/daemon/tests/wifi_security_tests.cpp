// Network passphrases in the credential store: one "Quayside" item per SSID,
// readable only after the first unlock since boot, every change announced,
// items of the earlier service carried over once, nothing of a passphrase
// in a log.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "platform/credstore/credstore.h"
#include "platform/dispatch/dispatch.h"
#include "platform/lockvault/lockvault.h"
#include "platform/notify/notify.h"
#include "platform/testing/testing.h"
#include "wifi/daemon/tests/core_support.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_network.h"
#include "wifi/daemon/wifi_security.h"

namespace {

namespace credstore = tessel::credstore;
namespace lockvault = tessel::lockvault;
using tessel::prim::Ref;
using tessel::prim::String;

Ref<String> str(const char* s) { return String::make(s); }

credstore::Query quayside(const char* ssid) {
    return credstore::Query{credstore::Store::System, kWiFiSecurityService, std::string(ssid), std::nullopt};
}

class WiFiSecurityTest : public ::testing::Test {
protected:
    void SetUp() override {
        wifi_core_test::clearWiFiPasswords();
        WiFiSecurityResetCarryOverForTesting();
        WiFiLoggingResetBuffer();
        queue_ = tessel::dispatch::Queue::create("wifi.security.test");
        ASSERT_EQ(tessel::notify::registerDispatch(kWiFiPasswordChangedNotification, &token_, queue_,
                                                   [this](int) { ++changes_; }),
                  tessel::notify::kOK);
    }
    void TearDown() override {
        tessel::notify::cancel(token_);
        wifi_core_test::clearWiFiPasswords();
    }

    // The announcements so far, once every one posted has arrived: a
    // marker posted last arrives after them.
    int changesSettled() {
        std::atomic<bool> marker{false};
        int t = 0;
        EXPECT_EQ(tessel::notify::registerDispatch("wifi.security.test.marker", &t, queue_, [&](int) { marker = true; }),
                  tessel::notify::kOK);
        (void)tessel::notify::post("wifi.security.test.marker");
        EXPECT_TRUE(tessel::testing::waitFor([&] { return marker.load(); }));
        tessel::notify::cancel(t);
        return changes_.load();
    }
    static bool logged(const std::string& text) { return WiFiLoggingCopyBufferText().find(text) != std::string::npos; }

    tessel::dispatch::QueuePtr queue_;
    int token_ = 0;
    std::atomic<int> changes_{0};
};

TEST_F(WiFiSecurityTest, SetUpdateAndRemoveAnnounceOnlyRealChanges) {
    auto home = str("Home");
    ASSERT_TRUE(WiFiSecuritySetPassword(home.get(), str("first-pass").get()));
    auto item = credstore::copyItem(quayside("Home"), true);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->secret.value_or(""), "first-pass");
    EXPECT_EQ(item->accessible, credstore::kAccessibleAfterFirstUnlock);
    EXPECT_EQ(changesSettled(), 1);

    ASSERT_TRUE(WiFiSecuritySetPassword(home.get(), str("first-pass").get()));
    EXPECT_EQ(changesSettled(), 1) << "the same passphrase writes nothing";
    ASSERT_TRUE(WiFiSecuritySetPassword(home.get(), str("second-pass").get()));
    EXPECT_EQ(Ref<String>::adopt(WiFiSecurityCopyPassword(home.get()))->value(), "second-pass");
    EXPECT_EQ(changesSettled(), 2);

    EXPECT_TRUE(WiFiSecurityRemovePassword(home.get()));
    EXPECT_TRUE(logged("WiFiSecurityRemovePassword: Removing password for Home"));
    EXPECT_FALSE(WiFiSecurityRemovePassword(home.get())) << "nothing left to remove";
    EXPECT_TRUE(logged("__WiFiSecurityRemovePassword:[Home] Error result"));
    EXPECT_EQ(changesSettled(), 3);
    EXPECT_FALSE(logged("first-pass"));
    EXPECT_FALSE(logged("second-pass"));
}

TEST_F(WiFiSecurityTest, NullArgumentsAreRefusedWithTheirLines) {
    EXPECT_FALSE(WiFiSecurityCopyPassword(nullptr));
    EXPECT_FALSE(logged("null account")) << "copy returns quietly";
    EXPECT_FALSE(WiFiSecuritySetPassword(nullptr, str("p").get()));
    EXPECT_TRUE(logged("__WiFiSecuritySetPassword: null account"));
    EXPECT_FALSE(WiFiSecuritySetPassword(str("Home").get(), nullptr));
    EXPECT_TRUE(logged("__WiFiSecuritySetPassword: null password"));
    EXPECT_FALSE(WiFiSecurityRemovePassword(nullptr));
    EXPECT_FALSE(WiFiSecurityCopyPasswordModificationDate(nullptr));
    EXPECT_FALSE(WiFiSecurityIsPasswordSyncing(nullptr));
    EXPECT_FALSE(WiFiSecuritySetPasswordSyncable(nullptr, true));
    EXPECT_EQ(changesSettled(), 0);
}

TEST_F(WiFiSecurityTest, AttributesSyncFlagAndListing) {
    auto home = str("Home");
    EXPECT_FALSE(WiFiSecuritySetPasswordSyncable(home.get(), true));
    EXPECT_TRUE(logged("WiFiSecuritySetPasswordSyncable: null existingPassword"));
    ASSERT_TRUE(WiFiSecuritySetPassword(home.get(), str("pass-word").get()));
    ASSERT_TRUE(WiFiSecuritySetPassword(str("Cafe").get(), str("cafe-pass").get()));
    const int before = changesSettled();
    EXPECT_FALSE(WiFiSecurityIsPasswordSyncing(home.get()));
    ASSERT_TRUE(WiFiSecuritySetPasswordSyncable(home.get(), true));
    EXPECT_TRUE(WiFiSecurityIsPasswordSyncing(home.get()));
    EXPECT_EQ(changesSettled(), before) << "a flag change is no password change";
    auto date = Ref<tessel::prim::Date>::adopt(WiFiSecurityCopyPasswordModificationDate(home.get()));
    ASSERT_TRUE(date);
    EXPECT_NEAR(date->secondsSinceReferenceDate(), tessel::prim::Date::now()->secondsSinceReferenceDate(), 60);

    auto all = Ref<tessel::prim::Array>::adopt(WiFiSecurityCopyAttributesForAllQuaysideEntries());
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 2u);
    auto first = all->get<tessel::prim::Dictionary>(0);
    EXPECT_EQ(first->getString(kSecAttrAccount), "Cafe");
    EXPECT_TRUE(first->getDate(kSecAttrModificationDate));
    EXPECT_FALSE(first->description().find("cafe-pass") != std::string::npos) << "no item data in the listing";
}

TEST_F(WiFiSecurityTest, DefaultStoreIsApart) {
    auto home = str("Home");
    ASSERT_TRUE(WiFiSecuritySetPasswordInDefaultStore(home.get(), str("default-pass").get()));
    EXPECT_FALSE(Ref<String>::adopt(WiFiSecurityCopyPassword(home.get())));
    EXPECT_EQ(Ref<String>::adopt(WiFiSecurityCopyPasswordFromDefaultStore(home.get()))->value(), "default-pass");
    EXPECT_TRUE(WiFiSecurityRemovePasswordFromDefaultStore(home.get()));
    EXPECT_FALSE(logged("Removing password for")) << "only the system store's remove says so";
}

// Before the first unlock since boot reads refuse; writes still reach the
// store, and a set that finds no current passphrase adds (and so fails on
// an item that is there).
TEST_F(WiFiSecurityTest, BeforeTheFirstUnlockReadsAreEmpty) {
    auto home = str("Home");
    ASSERT_TRUE(WiFiSecuritySetPassword(home.get(), str("pass-word").get()));
    ASSERT_TRUE(lockvault::simulateBoot());
    WiFiLoggingResetBuffer();
    EXPECT_FALSE(WiFiSecurityIsCredstoreReadable());
    EXPECT_FALSE(Ref<String>::adopt(WiFiSecurityCopyPassword(home.get())));
    EXPECT_TRUE(logged("Cannot copy password for Home. Device wasn't unlocked yet"));
    EXPECT_FALSE(Ref<tessel::prim::Date>::adopt(WiFiSecurityCopyPasswordModificationDate(home.get())));
    EXPECT_FALSE(WiFiSecurityIsPasswordSyncing(home.get()));
    EXPECT_FALSE(Ref<tessel::prim::Array>::adopt(WiFiSecurityCopyAttributesForAllQuaysideEntries()));
    EXPECT_TRUE(logged("Cannot get all quayside credstore attributes. Device wasn't unlocked yet"));
    auto network = Ref<WiFiNetwork>::adopt(WiFiNetworkCreate(nullptr, tessel::prim::dict({{"SSID_STR", "Home"}}).get()));
    EXPECT_FALSE(WiFiNetworkHasPassword(network.get()));
    EXPECT_FALSE(WiFiSecuritySetPassword(home.get(), str("other-pass").get())) << "the add finds the item";
    EXPECT_TRUE(WiFiSecuritySetPassword(str("New").get(), str("new-pass").get()));

    ASSERT_TRUE(lockvault::setLockState(lockvault::kLockStateUnlocked));
    EXPECT_EQ(Ref<String>::adopt(WiFiSecurityCopyPassword(home.get()))->value(), "pass-word");
    EXPECT_TRUE(WiFiSecurityRemovePassword(str("New").get()));
}

TEST_F(WiFiSecurityTest, PreSharedKeys) {
    auto ssid = tessel::prim::Data::make("IEEE", 4);
    // The 802.11i passphrase hash of "password" over "IEEE".
    auto key = Ref<String>::adopt(WiFiSecurityCopyPreSharedKey(str("password").get(), ssid.get()));
    ASSERT_TRUE(key);
    EXPECT_EQ(key->value(), "f42c6fc52df0ebef9ebb4b90b38a5f902e83fe1b135a70e23aed762e9710a12e");
    const std::string hex = "0123456789ABCDEF0123456789abcdef0123456789ABCDEF0123456789abcdef";
    auto raw = Ref<String>::adopt(WiFiSecurityCopyPreSharedKey(String::make(hex).get(), ssid.get()));
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->value(), "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
    for (const std::string& bad : {std::string(7, 'a'), std::string(65, 'a'), std::string(64, 'g')})
        EXPECT_FALSE(WiFiSecurityCopyPreSharedKey(String::make(bad).get(), ssid.get())) << bad.size();
    EXPECT_FALSE(WiFiSecurityCopyPreSharedKey(str("password").get(), nullptr));
}

// Passphrases kept under the earlier service become Quayside items once; an
// item already under Quayside wins.
TEST_F(WiFiSecurityTest, EarlierItemsAreCarriedOverOnce) {
    ASSERT_EQ(credstore::setPassword(kWiFiSecurityLegacyService, "Old", "old-pass"), credstore::Status::Ok);
    ASSERT_EQ(credstore::setPassword(kWiFiSecurityLegacyService, "Both", "stale-pass"), credstore::Status::Ok);
    ASSERT_EQ(credstore::addItem(quayside("Both"), "current-pass", credstore::kAccessibleAfterFirstUnlock),
              credstore::Status::Ok);
    EXPECT_EQ(Ref<String>::adopt(WiFiSecurityCopyPassword(str("Old").get()))->value(), "old-pass");
    EXPECT_EQ(Ref<String>::adopt(WiFiSecurityCopyPassword(str("Both").get()))->value(), "current-pass");
    EXPECT_TRUE(credstore::copyAllItems({credstore::Store::System, kWiFiSecurityLegacyService, std::nullopt, std::nullopt})
                    .empty());
    EXPECT_EQ(credstore::copyAllItems({credstore::Store::System, kWiFiSecurityService, std::nullopt, std::nullopt}).size(),
              2u);
    EXPECT_FALSE(logged("old-pass"));
    EXPECT_FALSE(logged("stale-pass"));
}

// Before the first unlock nothing is carried over; the first read after it does.
TEST_F(WiFiSecurityTest, CarryingOverWaitsForTheFirstUnlock) {
    ASSERT_EQ(credstore::setPassword(kWiFiSecurityLegacyService, "Old", "old-pass"), credstore::Status::Ok);
    ASSERT_TRUE(lockvault::simulateBoot());
    EXPECT_FALSE(Ref<String>::adopt(WiFiSecurityCopyPassword(str("Old").get())));
    EXPECT_TRUE(credstore::copyItem({credstore::Store::System, kWiFiSecurityLegacyService, "Old", std::nullopt}, false));
    ASSERT_TRUE(lockvault::setLockState(lockvault::kLockStateUnlocked));
    EXPECT_EQ(Ref<String>::adopt(WiFiSecurityCopyPassword(str("Old").get()))->value(), "old-pass");
}

} // namespace
