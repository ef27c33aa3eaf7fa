// The cloud sync of known networks between a manager (this test's run loop)
// and the KnownNetRelay stand-in: what the manager's adds, updates and
// removals hand up, what entries of other devices do to the known networks,
// and the answers of the callback table.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base/paths.h"
#include "platform/credstore/credstore.h"
#include "platform/knownnetrelay/knownnetrelay.h"
#include "platform/lockvault/lockvault.h"
#include "platform/netstate/preferences.h"
#include "platform/primlib/values.h"
#include "platform/runloop/runloop.h"
#include "wifi/daemon/manager/wifi_cloud_sync.h"
#include "wifi/daemon/manager/wifi_known_networks.h"
#include "wifi/daemon/manager/wifi_manager.h"
#include "wifi/daemon/manager/wifi_manager_prefs.h"
#include "wifi/daemon/manager/wifi_network_sync_helper.h"
#include "wifi/daemon/tests/core_support.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_network.h"
#include "wifi/daemon/wifi_security.h"
#include "wifi/daemon/wifi_values.h"

namespace {

using namespace std::chrono_literals;
using namespace tessel::knownnetrelay;
using tessel::netstate::Preferences;
using tessel::prim::Array;
using tessel::prim::Dictionary;
using tessel::prim::Ref;
using tessel::prim::String;
using tessel::prim::array;
using tessel::prim::dict;

// adopt takes over the reference that the create call returns; retaining it instead would leave
// one reference too many.
Ref<WiFiNetwork> network(const Ref<Dictionary>& d) { return Ref<WiFiNetwork>::adopt(WiFiNetworkCreate(nullptr, d.get())); }
// Differs from open() only by the RSN_IE entry, which makes it a secured network. Used where a
// case is about a password.
Ref<WiFiNetwork> wpa(const std::string& ssid) {
    return network(dict({{"SSID_STR", ssid}, {"AP_MODE", 2}, {"RSN_IE", dict({{"IE_KEY_RSN_AUTHSELS", array({2})}})}}));
}
Ref<WiFiNetwork> open(const std::string& ssid) { return network(dict({{"SSID_STR", ssid}, {"AP_MODE", 2}})); }

// SetUp removes the stored passwords of these names. A case that stores a password under a new
// name needs that name here, or the password stays behind for the cases that follow.
const char* const kSSIDs[] = {"Home", "Cafe", "Watch", "Ask", "Guess", "Cloud", "Sentinel", "Gone", "Kept"};

class CloudSync : public ::testing::Test {
protected:
    // Clears what outlives a case (log buffer, preferences, transaction state, passwords, cloud
    // records) before the manager exists, so that neither the manager nor its engine starts from
    // another case's data.
    void SetUp() override {
        WiFiLoggingResetBuffer();
        wifi_core_test::clearWiFiPreferences();
        WiFiKnownNetworksResetTransactionForTesting();
        // The result is ignored because most cases store passwords for few of these names, and
        // having nothing to remove is fine.
        for (const char* ssid : kSSIDs) (void)tessel::credstore::removePassword(kWiFiSecurityService, ssid);
        // The cloud store outlives each case in this process.
        for (const auto& k : KnownNetRelayCopyCloudRecords()->keys())
            ASSERT_TRUE(KnownNetRelayInjectCloudChange(tessel::prim::cast<String>(k)->value(), nullptr));
        // The manager is put together by hand from the parts these cases use: its two preference
        // stores, the list of expired networks and the sync engine.
        manager = Ref<WiFiManager>::adopt(new WiFiManager);
        manager->wifiPreferences = Preferences::create("com.corvex.wifi.manager", "com.corvex.wifi.plist");
        manager->networkPreferences = Preferences::create("com.corvex.wifi.manager");
        manager->expiredNetworks = Array::make();
        manager->cloudSyncEngine = Ref<KnownNetRelay>::adopt(KnownNetRelayCreate(nullptr));
        ASSERT_TRUE(manager->cloudSyncEngine);
        // Connects the engine to the manager before it is scheduled, so that by the time the loop
        // runs its work the manager is in place.
        CloudSyncInitSyncEngine(manager.get(), engine());
        KnownNetRelayScheduleWithRunLoop(engine(), &loop(), tessel::runloop::kDefaultMode);
    }
    // Mirrors SetUp: the engine is taken off the run loop before its reference is dropped. This
    // uses engine(), so a case that resets the engine has to put one back.
    void TearDown() override {
        KnownNetRelayUnScheduleWithRunLoop(engine(), &loop(), tessel::runloop::kDefaultMode);
        manager->cloudSyncEngine.reset();
        WiFiKnownNetworksResetTransactionForTesting();
    }
    // A borrowed pointer, null while the manager has no engine.
    KnownNetRelay* engine() { return manager->cloudSyncEngine.get(); }
    tessel::runloop::RunLoop& loop() { return tessel::runloop::RunLoop::current(); }
    // Runs the loop that the engine is scheduled on; false means that the condition did not hold
    // within 10 seconds.
    bool run(const std::function<bool()>& condition) { return loop().runUntil(condition, 10s); }
    // Searches everything logged since the last reset of the buffer, so a check that a line is
    // absent covers that whole stretch.
    bool logged(const std::string& text) { return WiFiLoggingCopyBufferText().find(text) != std::string::npos; }
    // The cloud store is keyed by SSID, so the name alone finds the record.
    bool inCloud(const std::string& ssid) { return KnownNetRelayCopyCloudRecords()->contains(ssid); }
    // The engine works in order: once a later upload is there, so is every earlier piece of work.
    void settle() {
        // Makes checks that something did not reach the cloud meaningful: once Sentinel has been
        // uploaded, work queued before it is done as well. Sentinel is then removed again and its
        // removal awaited, which leaves neither the known networks nor the cloud with an extra
        // entry.
        WiFiManagerAddNetwork(manager.get(), open("Sentinel").get(), 1);
        ASSERT_TRUE(run([&] { return inCloud("Sentinel"); }));
        WiFiManagerRemoveNetwork(manager.get(), open("Sentinel").get(), 2);
        ASSERT_TRUE(run([&] { return !inCloud("Sentinel"); }));
    }
    // The password, if given, is set on the caller's network object before the add. A failed
    // assertion leaves only this helper, and the case itself goes on.
    void add(const Ref<WiFiNetwork>& n, int32_t reason, const char* password = nullptr) {
        if (password) WiFiNetworkSetProperty(n.get(), kWiFiSyncKeyPassword, String::make(password).get());
        ASSERT_EQ(WiFiManagerAddNetwork(manager.get(), n.get(), reason), 1);
    }
    // Returns a borrowed pointer into the manager's list, so it should not be kept across a change
    // to that list. No list at all and no match both give null.
    WiFiNetwork* known(const std::string& ssid) {
        if (Array* list = WiFiManagerGetKnownNetworksCache(manager.get()))
            for (const auto& v : *list)
                if (WiFiNetworkGetSSID(WiFiNetworkFromValue(v.get()))->value() == ssid) return WiFiNetworkFromValue(v.get());
        return nullptr;
    }
    size_t knownCount() {
        Array* list = WiFiManagerGetKnownNetworksCache(manager.get());
        return list ? list->size() : 0;
    }
    // A record as another device's daemon hands it up.
    Ref<Dictionary> cloudRecord(const Ref<WiFiNetwork>& n) {
        // Builds the record with the daemon's own helper, so that injected entries have the form a
        // real upload has. The caller owns the result and may alter it.
        return Ref<Dictionary>::adopt(WiFiNetworkSyncHelperCreateSyncableNetworkRecord(n.get(), manager.get()));
    }

    Ref<WiFiManager> manager;
};

// Which adds reach the cloud, and whose password then syncs.
TEST_F(CloudSync, AddsOfTheClientAndAskToJoinReachTheCloudOthersDoNot) {
    struct Case {
        const char* ssid;
        int32_t reason;
        bool uploaded;
    };
    // The last column is the expected answer to two questions: whether the network is in the
    // cloud, and whether its password is marked as syncing. Reasons 1 and 6 give both, the sync
    // reason and 5 neither.
    const Case cases[] = {{"Home", 1, true}, {"Ask", 6, true}, {"Watch", kWiFiSyncAddReason, false}, {"Guess", 5, false}};
    // All four are added before the single settle(), so by the time of the checks the engine has
    // handled each of them.
    for (const auto& c : cases) add(wpa(c.ssid), c.reason, "correct-horse-42");
    settle();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ssid);
        EXPECT_EQ(inCloud(c.ssid), c.uploaded);
        EXPECT_EQ(WiFiSecurityIsPasswordSyncing(String::make(c.ssid).get()), c.uploaded);
    }
    EXPECT_TRUE(logged("WiFiManagerAddNetwork: <Watch> added due to sync"));
    // The cloud record names the network and never carries its password.
    auto record = KnownNetRelayCopyCloudRecords()->getDict("Home");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->getString(kWiFiSyncKeySSID), "Home");
    EXPECT_FALSE(record->contains(kWiFiSyncKeyPassword));
    // Reads the store's file from disk as raw bytes, so the password would be found under whatever
    // key it had been written.
    std::ifstream file(tessel::paths::resolve("Library/SyncedPreferences/" + std::string(kKnownNetRelayStoreIdentifier) +
                                              ".plist"),
                       std::fstream::binary);
    std::stringstream bytes;
    bytes << file.rdbuf();
    // A file that could not be opened would read as empty, and the search for the password would
    // then pass without having looked at anything.
    EXPECT_FALSE(bytes.str().empty());
    EXPECT_EQ(bytes.str().find("correct-horse-42"), std::string::npos);
    EXPECT_FALSE(logged("correct-horse-42"));
}

TEST_F(CloudSync, RemovalsByTheClientLeaveTheCloudSyncedOnesDoNot) {
    add(open("Gone"), 1);
    add(open("Kept"), 1);
    settle();
    // Both have to be in the cloud first; otherwise the absence of Gone below would prove nothing
    // about its removal.
    ASSERT_TRUE(inCloud("Gone") && inCloud("Kept"));
    EXPECT_EQ(WiFiManagerRemoveNetwork(manager.get(), open("Gone").get(), 2), 1);
    // Locally this removal succeeds like the one above; only the reason differs, and it decides
    // whether the cloud is told.
    EXPECT_EQ(WiFiManagerRemoveNetwork(manager.get(), open("Kept").get(), kWiFiSyncRemoveReason), 1);
    settle();
    EXPECT_FALSE(inCloud("Gone"));
    EXPECT_TRUE(inCloud("Kept"));
    EXPECT_TRUE(logged("WiFiManagerRemoveNetwork: <Kept> removed due to sync"));
}

TEST_F(CloudSync, AnUpdateThatHidesANetworkIsUploadedAgain) {
    // Added with the sync reason, so the add itself uploads nothing. The record that appears later
    // can then only come from the update.
    add(open("Cafe"), kWiFiSyncAddReason);
    settle();
    ASSERT_FALSE(inCloud("Cafe"));
    auto hidden = open("Cafe");
    WiFiNetworkSetDirected(hidden.get(), true);
    ASSERT_EQ(WiFiManagerUpdateNetwork(manager.get(), hidden.get(), true), 1);
    ASSERT_TRUE(run([&] { return inCloud("Cafe"); }));
    EXPECT_EQ(KnownNetRelayCopyCloudRecords()->getDict("Cafe")->getBool(kWiFiSyncKeyUserDirected), true);
}

TEST_F(CloudSync, ACloudNetworkBecomesKnownWithItsPasswordSyncing) {
    // The password came with the credential store's own sync.
    ASSERT_TRUE(WiFiSecuritySetPassword(String::make("Cloud").get(), String::make("from-the-cloud-7").get()));
    // Storing a password does not mark it as syncing, so the change seen further down is the work
    // of the cloud entry.
    ASSERT_FALSE(WiFiSecurityIsPasswordSyncing(String::make("Cloud").get()));
    ASSERT_TRUE(KnownNetRelayInjectCloudChange("Cloud", cloudRecord(wpa("Cloud"))));
    // Waits for the log line as well as the list entry, so the checks that follow run after the
    // engine has reported the add as finished.
    ASSERT_TRUE(run([&] { return known("Cloud") != nullptr && logged("added <Cloud> from the cloud"); }));
    // The network is recorded with the sync reason, the same reason that keeps Watch out of the
    // cloud in the first case, so it is not sent back to where it came from.
    EXPECT_EQ(WiFiGetIntegerFromNumberOrBoolean(WiFiNetworkGetProperty(known("Cloud"), "WiFiManagerKnownNetworksEventType")),
              kWiFiSyncAddReason);
    EXPECT_TRUE(WiFiSecurityIsPasswordSyncing(String::make("Cloud").get()));
    EXPECT_TRUE(logged("WiFiManagerAddNetwork: <Cloud> added due to sync"));
    EXPECT_FALSE(logged("sync the added network <Cloud>"));

    // Deleted by the other device: it leaves the known networks, and the cloud hears nothing back.
    ASSERT_TRUE(KnownNetRelayInjectCloudChange("Cloud", nullptr));
    // A null entry stands for a deletion in the cloud.
    ASSERT_TRUE(run([&] { return known("Cloud") == nullptr; }));
    EXPECT_TRUE(logged("WiFiManagerRemoveNetwork: <Cloud> removed due to sync"));
}

// Entries that stand for no network change nothing, and say so.
TEST_F(CloudSync, ABadCloudEntryChangesNothingAndIsLogged) {
    // One known network to start from, so the checks in the loop notice a removal as well as an
    // addition. The sync reason keeps it from being uploaded.
    add(open("Home"), kWiFiSyncAddReason);
    struct Case {
        const char* name;
        std::string key;
        // Typed as a plain value, not a dictionary, so that the table can also hold an entry that
        // is no record at all.
        Ref<tessel::prim::Value> entry;
        const char* log;
    };
    // A valid record with a single key spoiled, which leaves the wrong type as the only ground for
    // refusing it.
    auto mistyped = cloudRecord(open("Cafe"));
    mistyped->set(kWiFiSyncKeyAPMode, "two");
    const std::vector<Case> cases = {
        {"no SSID", "Cafe", dict({{"AP_MODE", 2}}), "entry <Cafe> does not name its network"},
        {"an SSID that is not text", "Cafe", dict({{"SSID_STR", 5}, {"AP_MODE", 2}}), "entry <Cafe> does not name its network"},
        {"a mistyped key", "Cafe", mistyped, "cloud record ignored: mistyped AP_MODE"},
        {"not a record", "Cafe", array({"Cafe"}), "entry <Cafe> is not a network record"},
        {"another network's name", "Home", cloudRecord(open("Cafe")), "entry <Home> does not name its network"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Two rows expect the same message, so without this reset the second could pass on the
        // first one's line. It also drops the line logged when Home was added, which the last
        // check in the loop would otherwise find.
        WiFiLoggingResetBuffer();
        ASSERT_TRUE(KnownNetRelayInjectCloudChange(c.key, c.entry));
        // The message also marks the moment at which the entry has been dealt with; checking the
        // list earlier could miss a change still to come.
        ASSERT_TRUE(run([&] { return logged(c.log); }));
        EXPECT_EQ(knownCount(), 1u);
        EXPECT_TRUE(known("Home"));
        EXPECT_FALSE(logged("WiFiManagerAddNetwork"));
    }
}

// The answers of the table's own callbacks.
TEST_F(CloudSync, PasswordPresentAndSyncStateCallbacks) {
    // The callbacks are called directly here, so their answers are there on return and the run
    // loop is not needed.
    const KnownNetRelayCallbacks table = CloudSyncCallbacks();
    EXPECT_EQ(table.version, 0);
    ASSERT_TRUE(WiFiSecuritySetPassword(String::make("Home").get(), String::make("home-pass-123").get()));
    EXPECT_TRUE(table.isPasswordPresent(wpa("Home").get(), manager.get()));
    EXPECT_FALSE(table.isPasswordPresent(open("Cafe").get(), manager.get()));
    EXPECT_FALSE(table.isPasswordPresent(nullptr, manager.get()));
    // A string with the right name is still not a network: the value's type is checked before its
    // password is looked up.
    EXPECT_FALSE(table.isPasswordPresent(String::make("Home").get(), manager.get()));
    EXPECT_TRUE(logged("__CloudSyncIsPasswordPresent: null networkRef"));

    table.setPasswordSyncState(wpa("Home").get(), true);
    EXPECT_TRUE(WiFiSecurityIsPasswordSyncing(String::make("Home").get()));
    table.setPasswordSyncState(wpa("Home").get(), false);
    EXPECT_FALSE(WiFiSecurityIsPasswordSyncing(String::make("Home").get()));
    // No stored password: nothing is made.
    table.setPasswordSyncState(wpa("Cafe").get(), true);
    EXPECT_FALSE(tessel::credstore::copyPassword(kWiFiSecurityService, "Cafe"));
    table.setPasswordSyncState(nullptr, true);
    EXPECT_TRUE(logged("__CloudSyncSetPasswordSyncState: null networkRef"));

    // Removing the password changes the answer for the same network, so presence is looked up on
    // each call.
    ASSERT_TRUE(WiFiSecurityRemovePassword(String::make("Home").get()));
    EXPECT_FALSE(table.isPasswordPresent(wpa("Home").get(), manager.get()));

    // The password is put back so that the last answer depends on the boot alone: it is stored,
    // but not readable before the first unlock.
    ASSERT_TRUE(WiFiSecuritySetPassword(String::make("Home").get(), String::make("home-pass-123").get()));
    ASSERT_TRUE(tessel::lockvault::simulateBoot());
    EXPECT_FALSE(table.isPasswordPresent(wpa("Home").get(), manager.get()));
}

TEST_F(CloudSync, TheKnownListCallbackAnswersNothingForNoNetworks) {
    const KnownNetRelayCallbacks table = CloudSyncCallbacks();
    // With no known networks the answer is null, not an empty array.
    EXPECT_EQ(table.copyAllNetworks(manager.get()), nullptr);
    EXPECT_EQ(table.copyAllNetworks(nullptr), nullptr);
    EXPECT_TRUE(logged("__CloudSyncCopyAllNetworks: null manager"));
    add(open("Cafe"), kWiFiSyncAddReason);
    // The caller owns the returned array, so it is adopted here.
    auto all = Ref<Array>::adopt(table.copyAllNetworks(manager.get()));
    ASSERT_TRUE(all);
    EXPECT_EQ(all->size(), 1u);
    // The array is a different object from the manager's cache, so whoever receives it does not
    // hold the manager's own list.
    EXPECT_NE(all.get(), WiFiManagerGetKnownNetworksCache(manager.get()));
}

TEST_F(CloudSync, NullEnginesAndNetworksAreLoggedAndIgnored) {
    // None of these five calls returns anything to check, so the log lines are the evidence that
    // the null was noticed.
    CloudSyncInitSyncEngine(nullptr, engine());
    CloudSyncInitSyncEngine(manager.get(), nullptr);
    CloudSyncAddNetworkToCloud(nullptr, open("Cafe").get());
    CloudSyncAddNetworkToCloud(engine(), nullptr);
    CloudSyncRemoveNetworkFromCloud(nullptr, open("Cafe").get());
    for (const char* line : {"CloudSyncInitSyncEngine: null manager", "CloudSyncInitSyncEngine: null syncEngine",
                             "CloudSyncAddNetworkToCloud: null syncEngine", "CloudSyncAddNetworkToCloud: null network",
                             "CloudSyncRemoveNetworkFromCloud: null syncEngine"})
        EXPECT_TRUE(logged(line)) << line;
    // A manager without an engine (cloud sync off) only logs.
    manager->cloudSyncEngine.reset();
    // The add has to return 1 even though there is no engine: the network still becomes known
    // locally.
    add(open("Cafe"), 1);
    EXPECT_TRUE(logged("CloudSyncAddNetworkToCloud: null syncEngine"));
    // TearDown unschedules the manager's engine, so it needs to have one again.
    manager->cloudSyncEngine = Ref<KnownNetRelay>::adopt(KnownNetRelayCreate(nullptr));
}

} // namespace
