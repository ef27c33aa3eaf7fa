// The engine over a stand-in daemon: dictionaries stand for network
// records, the fixture for the known-network list and the credential store.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/knownnetrelay/knownnetrelay.h"
#include "platform/kvstore/kvstore.h"
#include "platform/runloop/runloop.h"
#include "platform/testing/testing.h"

namespace tessel::knownnetrelay {
namespace {

using namespace std::chrono_literals;
using prim::Dictionary;
using prim::Ref;

Ref<Dictionary> net(const std::string& ssid) { return prim::dict({{"SSID_STR", ssid}, {"AP_MODE", 2}}); }
std::string ssidOf(prim::Object* n) { return static_cast<Dictionary*>(n)->getString("SSID_STR").value_or(""); }

class Relay : public ::testing::Test {
protected:
    // The daemon's side.
    std::vector<std::string> known, added, removed, synced, logs;
    std::set<std::string> passwords;
    static Relay* current;

    static KnownNetRelayCallbacks table() {
        KnownNetRelayCallbacks t;
        t.addNetwork = [](prim::Object* n, void* c) {
            static_cast<Relay*>(c)->added.push_back(ssidOf(n));
            return 1;
        };
        t.removeNetwork = [](prim::Object* n, void* c) { static_cast<Relay*>(c)->removed.push_back(ssidOf(n)); };
        t.isPasswordPresent = [](prim::Object* n, void* c) {
            return static_cast<Relay*>(c)->passwords.count(ssidOf(n)) > 0;
        };
        t.setPasswordSyncState = [](prim::Object* n, bool s) {
            if (s) current->synced.push_back(ssidOf(n));
        };
        t.createNetwork = [](const Dictionary* d) -> prim::Object* {
            if (!d->getString("SSID_STR")) return nullptr;
            return prim::deepCopy(Ref<Dictionary>::retain(const_cast<Dictionary*>(d))).detach();
        };
        t.createSyncableRecord = [](prim::Object* n, void*) {
            return prim::deepCopy(Ref<Dictionary>::retain(static_cast<Dictionary*>(n))).detach();
        };
        t.copyAllNetworks = [](void* c) -> prim::Array* {
            auto* self = static_cast<Relay*>(c);
            if (self->known.empty()) return nullptr;
            auto a = prim::Array::make();
            for (const auto& s : self->known) a->append(net(s));
            return a.detach();
        };
        t.log = [](prim::String* m) { current->logs.push_back(Ref<prim::String>::adopt(m)->value()); };
        return t;
    }

    void SetUp() override {
        current = this;
        // The store lives as long as the process: start each case with none.
        for (const auto& k : KnownNetRelayCopyCloudRecords()->keys())
            ASSERT_TRUE(KnownNetRelayInjectCloudChange(prim::cast<prim::String>(k)->value(), nullptr));
        engine = Ref<KnownNetRelay>::adopt(KnownNetRelayCreate(nullptr));
        ASSERT_TRUE(engine);
        const auto t = table();
        KnownNetRelayRegisterCallbacks(engine.get(), &t, this, "com.corvex.test");
    }
    void TearDown() override {
        KnownNetRelayUnScheduleWithRunLoop(engine.get(), &loop(), runloop::kDefaultMode);
        engine.reset();
        current = nullptr;
    }
    runloop::RunLoop& loop() { return runloop::RunLoop::current(); }
    void schedule() { KnownNetRelayScheduleWithRunLoop(engine.get(), &loop(), runloop::kDefaultMode); }
    bool run(const std::function<bool()>& condition) { return loop().runUntil(condition, 10s); }
    bool logged(const std::string& part) {
        for (const auto& l : logs)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
    std::vector<std::string> cloudSSIDs() {
        std::vector<std::string> out;
        for (const auto& k : KnownNetRelayCopyCloudRecords()->keys()) out.push_back(prim::cast<prim::String>(k)->value());
        std::sort(out.begin(), out.end());
        return out;
    }

    Ref<KnownNetRelay> engine;
};
Relay* Relay::current = nullptr;

TEST_F(Relay, UploadsStoreTheRecordByNameAndSyncOnlyPresentPasswords) {
    passwords = {"Home"};
    schedule();
    KnownNetRelayAddNetworkToCloud(engine.get(), net("Home").get());
    KnownNetRelayAddNetworkToCloud(engine.get(), net("Cafe").get());
    ASSERT_TRUE(run([&] { return logged("uploaded <Cafe>"); }));
    EXPECT_EQ(cloudSSIDs(), (std::vector<std::string>{"Cafe", "Home"}));
    EXPECT_TRUE(KnownNetRelayCopyCloudRecords()->getDict("Home")->isEqual(*net("Home")));
    EXPECT_EQ(synced, std::vector<std::string>{"Home"});
    EXPECT_TRUE(added.empty());  // its own uploads never come back

    KnownNetRelayRemoveNetworkFromCloud(engine.get(), net("Home").get());
    KnownNetRelayRemoveNetworkFromCloud(engine.get(), net("Never").get());
    ASSERT_TRUE(run([&] { return logged("<Never>: not in the cloud"); }));
    EXPECT_EQ(cloudSSIDs(), std::vector<std::string>{"Cafe"});
    EXPECT_TRUE(removed.empty());
}

TEST_F(Relay, WorkWaitsForTheScheduledRunLoop) {
    KnownNetRelayAddNetworkToCloud(engine.get(), net("Early").get());
    ASSERT_TRUE(KnownNetRelayInjectCloudChange("Other", net("Other")));
    ASSERT_TRUE(tessel::testing::waitFor([&] {
        std::lock_guard lock(engine->inbox->mu);
        return engine->inbox->pending.size() == 2;
    }));
    loop().runInMode(runloop::kDefaultMode, 200ms);
    EXPECT_TRUE(logs.empty());
    EXPECT_TRUE(added.empty());

    schedule();
    ASSERT_TRUE(run([&] { return logged("uploaded <Early>") && logged("added <Other>"); }));
    EXPECT_EQ(added, std::vector<std::string>{"Other"});

    KnownNetRelayUnScheduleWithRunLoop(engine.get(), &loop(), runloop::kDefaultMode);
    KnownNetRelayAddNetworkToCloud(engine.get(), net("Late").get());
    loop().runInMode(runloop::kDefaultMode, 200ms);
    EXPECT_FALSE(logged("<Late>"));
    schedule();
    EXPECT_TRUE(run([&] { return logged("uploaded <Late>"); }));
}

// What an entry another device wrote does here.
TEST_F(Relay, CloudChangesOfOtherDevices) {
    struct Case {
        const char* name;
        std::string key;
        Ref<prim::Value> entry;  // null: deleted
        std::vector<std::string> added, removed, synced;
        const char* log;
    };
    const std::vector<Case> cases = {
        {"a record with a stored password", "Home", net("Home"), {"Home"}, {}, {"Home"}, "added <Home> from the cloud"},
        {"a record without password", "Cafe", net("Cafe"), {"Cafe"}, {}, {}, "added <Cafe> from the cloud"},
        {"a deleted entry", "Gone", nullptr, {}, {"Gone"}, {}, "removed <Gone> deleted in the cloud"},
        {"a record without SSID", "NoName", prim::dict({{"AP_MODE", 2}}), {}, {}, {}, "does not name its network"},
        {"a record naming another network", "Key", net("Other"), {}, {}, {}, "does not name its network"},
        {"a mistyped SSID", "Typed", prim::dict({{"SSID_STR", 7}}), {}, {}, {}, "does not name its network"},
        {"an entry that is not a record", "Text", prim::str("Text"), {}, {}, {}, "is not a network record"},
    };
    passwords = {"Home"};
    schedule();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        added.clear(), removed.clear(), synced.clear(), logs.clear();
        if (!c.entry) ASSERT_TRUE(KnownNetRelayInjectCloudChange(c.key, net(c.key)));
        ASSERT_TRUE(run([&] { return c.entry || !added.empty(); }));
        added.clear(), logs.clear();
        ASSERT_TRUE(KnownNetRelayInjectCloudChange(c.key, c.entry));
        ASSERT_TRUE(run([&] { return logged(c.log); }));
        EXPECT_EQ(added, c.added);
        EXPECT_EQ(removed, c.removed);
        EXPECT_EQ(synced, c.synced);
    }
}

TEST_F(Relay, CheckingTheSyncStateMarksPasswordsOfCloudNetworksOnly) {
    schedule();
    known = {"InCloud", "InCloudNoPassword", "LocalOnly"};
    passwords = {"InCloud", "LocalOnly"};
    for (const char* s : {"InCloud", "InCloudNoPassword"}) KnownNetRelayAddNetworkToCloud(engine.get(), net(s).get());
    ASSERT_TRUE(run([&] { return logged("uploaded <InCloudNoPassword>"); }));
    synced.clear();
    KnownNetRelayCheckCredstoreSyncState(engine.get());
    ASSERT_TRUE(run([&] { return logged("passwords of 1 cloud networks syncing"); }));
    EXPECT_EQ(synced, std::vector<std::string>{"InCloud"});

    known.clear();
    KnownNetRelayCheckCredstoreSyncState(engine.get());
    EXPECT_TRUE(run([&] { return logged("passwords of 0 cloud networks syncing"); }));
}

TEST_F(Relay, WithoutCallbacksNothingRunsAndNullArgumentsAreIgnored) {
    KnownNetRelayRegisterCallbacks(engine.get(), nullptr, nullptr, nullptr);
    schedule();
    KnownNetRelayAddNetworkToCloud(engine.get(), net("Home").get());
    KnownNetRelayAddNetworkToCloud(engine.get(), nullptr);
    KnownNetRelayAddNetworkToCloud(nullptr, net("Home").get());
    ASSERT_TRUE(KnownNetRelayInjectCloudChange("Cafe", net("Cafe")));
    loop().runInMode(runloop::kDefaultMode, 200ms);
    EXPECT_TRUE(cloudSSIDs() == std::vector<std::string>{"Cafe"});
    EXPECT_TRUE(added.empty());
    KnownNetRelayScheduleWithRunLoop(nullptr, &loop(), runloop::kDefaultMode);
    KnownNetRelayCheckCredstoreSyncState(nullptr);
}

TEST_F(Relay, ANetworkWithAnEmptyNameIsNotUploaded) {
    schedule();
    KnownNetRelayAddNetworkToCloud(engine.get(), net("").get());
    ASSERT_TRUE(run([&] { return logged("upload: a network without a name, ignored"); }));
    EXPECT_TRUE(cloudSSIDs().empty());
}

// A change that names no keys: an account or a first sync hands on every
// entry; a quota violation changes none of them.
TEST_F(Relay, AChangeWithoutKeysTakesEveryEntryUnlessItIsAQuotaViolation) {
    ASSERT_TRUE(KnownNetRelayInjectCloudChange("Home", net("Home")));
    ASSERT_TRUE(KnownNetRelayInjectCloudChange("Cafe", net("Cafe")));
    auto store = kvstore::GndUbiquitousKeyValueStore::initWithStoreIdentifier(kKnownNetRelayStoreIdentifier);
    ASSERT_TRUE(store);
    schedule();
    ASSERT_TRUE(run([&] { return added.size() == 2; }));
    added.clear(), logs.clear();
    store->postExternalChangeNotification(kvstore::GndUbiquitousKeyValueStoreQuotaViolationChange, {});
    // Heard after the violation, in the same order: a mark that it was taken.
    ASSERT_TRUE(KnownNetRelayInjectCloudChange("Marker", net("Marker")));
    ASSERT_TRUE(run([&] { return !added.empty() && added.back() == "Marker"; }));
    EXPECT_EQ(added, std::vector<std::string>{"Marker"}) << "a quota violation took entries";
    added.clear();
    store->postExternalChangeNotification(kvstore::GndUbiquitousKeyValueStoreAccountChange, {});
    ASSERT_TRUE(run([&] { return added.size() == 3; }));
    std::sort(added.begin(), added.end());
    EXPECT_EQ(added, (std::vector<std::string>{"Cafe", "Home", "Marker"}));
}

TEST_F(Relay, WorkRunsOnlyInTheModeLastScheduledAndAnUnscheduleOfAnotherModeIsIgnored) {
    const runloop::Mode other = "com.corvex.test.other";
    schedule();
    KnownNetRelayUnScheduleWithRunLoop(engine.get(), &loop(), other);
    KnownNetRelayAddNetworkToCloud(engine.get(), net("Stays").get());
    ASSERT_TRUE(run([&] { return logged("uploaded <Stays>"); })) << "the unschedule of another mode took it off";

    KnownNetRelayScheduleWithRunLoop(engine.get(), &loop(), other);
    KnownNetRelayAddNetworkToCloud(engine.get(), net("Moved").get());
    EXPECT_FALSE(loop().runUntil([&] { return logged("uploaded <Moved>"); }, 200ms)) << "ran in the mode it left";
    for (int i = 0; i < 100 && !logged("uploaded <Moved>"); ++i) loop().runInMode(other, 100ms, true);
    EXPECT_TRUE(logged("uploaded <Moved>"));
    KnownNetRelayUnScheduleWithRunLoop(engine.get(), &loop(), other);
}

} // namespace
} // namespace tessel::knownnetrelay
