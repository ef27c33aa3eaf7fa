// The watch sync engine between a phone manager (this test's run loop) and
// a stand-in watch on the same PeerRelay hub: what the watch is sent, what
// the hub's held, dropped and failed deliveries lead to, and what received
// payloads do to the local known networks.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <type_traits>

#include "platform/bangleregistry/bangleregistry.h"
#include "platform/base/paths.h"
#include "platform/credstore/credstore.h"
#include "platform/foundation/gnd_keyed_archiver.h"
#include "platform/netstate/preferences.h"
#include "platform/peerrelay/hub.h"
#include "platform/peerrelay/peerrelay.h"
#include "platform/primlib/values.h"
#include "platform/runloop/runloop.h"
#include "platform/testing/testing.h"
#include "wifi/daemon/manager/wifi_known_networks.h"
#include "wifi/daemon/manager/wifi_manager.h"
#include "wifi/daemon/manager/wifi_network_sync_helper.h"
#include "wifi/daemon/manager/wifi_peer_relay_sync_engine.h"
#include "wifi/daemon/tests/core_support.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_network.h"

namespace {

using namespace std::chrono_literals;
using tessel::gnd::GndKeyedArchiver;
using tessel::gnd::GndKeyedUnarchiver;
using tessel::netstate::Preferences;
using tessel::peerrelay::DeliveryMode;
using tessel::peerrelay::PeerRelayDevice;
using tessel::peerrelay::PeerRelayService;
using tessel::prim::Array;
using tessel::prim::Dictionary;
using tessel::prim::Ref;
using tessel::prim::String;
using tessel::prim::array;
using tessel::prim::dict;

Ref<Dictionary> rsnPSK() { return dict({{"IE_KEY_RSN_AUTHSELS", array({2})}}); }
Ref<WiFiNetwork> network(const Ref<Dictionary>& d) { return Ref<WiFiNetwork>::adopt(WiFiNetworkCreate(nullptr, d.get())); }
Ref<WiFiNetwork> wpa(const char* ssid) { return network(dict({{"SSID_STR", ssid}, {"AP_MODE", 2}, {"RSN_IE", rsnPSK()}})); }
Ref<WiFiNetwork> open(const char* ssid) { return network(dict({{"SSID_STR", ssid}, {"AP_MODE", 2}})); }

// The watch: records what reaches it.
struct Watch : tessel::peerrelay::PeerRelayServiceDelegate {
    std::mutex mu;
    std::vector<std::vector<uint8_t>> payloads;
    void serviceAccountIncomingDataFromIDContext(PeerRelayService&, const std::string&, std::span<const uint8_t> data,
                                                 const std::string&, const Dictionary*) override {
        std::lock_guard lock(mu);
        payloads.emplace_back(data.begin(), data.end());
    }
    void serviceNearbyDevicesChanged(PeerRelayService&, const std::vector<PeerRelayDevice>&) override {}
    void serviceDevicesChanged(PeerRelayService&, const std::vector<PeerRelayDevice>&) override {}
    void serviceAccountIdentifierDidSendWithSuccessError(PeerRelayService&, const std::string&, const std::string&, bool,
                                                         const tessel::prim::Error*) override {}
    size_t count() {
        std::lock_guard lock(mu);
        return payloads.size();
    }
    // The latest payload of the root class T; of a list, its records.
    template <class T>
    Ref<T> latest() {
        auto root = latestRoot<T>();
        if constexpr (std::is_same_v<T, Array>) {
            if (!root) return nullptr;
            auto records = Array::make();
            for (const auto& v : *root)
                if (!WiFiPeerRelaySyncIsListVersionEntry(v.get())) records->append(v);
            return records;
        }
        return root;
    }
    // The version entry of the latest list, inside it or beside it, as a
    // peer of this version reads it.
    std::optional<WiFiPeerRelaySyncListVersion> latestVersion() {
        auto read = latestRead();
        if (read)
            for (const auto& v : *read)
                if (WiFiPeerRelaySyncIsListVersionEntry(v.get())) return WiFiPeerRelaySyncParseListVersion(v.get());
        return std::nullopt;
    }
    std::set<std::string> latestSSIDs() {
        std::set<std::string> out;
        if (auto list = latest<Array>())
            for (const auto& v : *list) out.insert(tessel::prim::cast<Dictionary>(v)->getString("SSID_STR").value_or(""));
        return out;
    }

    // The last list as a peer of the previous version reads it: the
    // archive's root alone, a version entry in it included.
    Ref<Array> latestList() { return latestRoot<Array>(); }

private:
    Ref<Array> latestRead() {
        std::lock_guard lock(mu);
        for (auto it = payloads.rbegin(); it != payloads.rend(); ++it) {
            auto payload = WiFiPeerRelaySyncDecodePayload(*it);
            if (payload.type == kWiFiPeerRelaySyncKnownNetworks) return tessel::prim::cast<Array>(payload.root);
        }
        return nullptr;
    }
    template <class T>
    Ref<T> latestRoot() {
        std::lock_guard lock(mu);
        for (auto it = payloads.rbegin(); it != payloads.rend(); ++it)
            if (auto r = GndKeyedUnarchiver::unarchivedObject(T::staticTypeID(), *it)) return tessel::prim::cast<T>(r.value());
        return nullptr;
    }
};

class WatchSync : public ::testing::Test {
protected:
    void SetUp() override {
        WiFiLoggingResetBuffer();
        wifi_core_test::clearWiFiPreferences();
        WiFiKnownNetworksResetTransactionForTesting();
        for (const char* ssid : {"Home", "NoPassword", "Kept", "New", "Old", "Cafe"})
            (void)tessel::credstore::removePassword(kWiFiSecurityService, ssid);
        // Coalescing, the re-association wait and the retry short; the
        // watchdog long enough that a delivered send is never resent.
        WiFiPeerRelaySyncEngineSetIntervals({kShort, kShort, 1.5, kShort});
        // A hub of the case's own: a service of an earlier case that is
        // still reconnecting must not meet this case's watch and phone.
        static int cases = 0;
        hubPath = tessel::paths::runDir() / ("watch-sync-hub-" + std::to_string(++cases) + ".sock");
        hub = tessel::peerrelay::PeerRelayHub::create(hubPath);
        ASSERT_TRUE(hub);
        ASSERT_TRUE(tessel::bangleregistry::pair({"phone", "watch", hubPath}));
        watchService = PeerRelayService::initWithServiceForPairing(kWiFiPeerRelaySyncService,
                                                                   tessel::bangleregistry::Pairing{"watch", "phone", hubPath});
        watchService->addDelegateQueue(&watch, watchQueue);
        manager = Ref<WiFiManager>::adopt(new WiFiManager);
        manager->wifiPreferences = Preferences::create("com.corvex.wifi.manager", "com.corvex.wifi.plist");
        manager->networkPreferences = Preferences::create("com.corvex.wifi.manager");
        manager->expiredNetworks = Array::make();
        manager->companionSyncEngine = Ref<WiFiPeerRelaySyncEngine>::adopt(WiFiPeerRelaySyncEngineCreate(manager.get()));
        engine = manager->companionSyncEngine.get();
        ASSERT_TRUE(run([&] { return WiFiPeerRelaySyncEngineGetConnectionState(engine) == kWiFiPeerRelayStateConnected; }));
        ASSERT_TRUE(run([&] {
            std::lock_guard lock(engine->mu);
            return engine->pairedDeviceDestinationID.has_value();
        }));
    }
    void TearDown() override {
        WiFiPeerRelaySyncEngineRelease(manager->companionSyncEngine.detach());
        watchService.reset();
        hub.reset();
        WiFiPeerRelaySyncEngineSetIntervals({});
        WiFiKnownNetworksResetTransactionForTesting();
    }
    // The fixture's coalescing, re-association and retry delay (seconds).
    static constexpr double kShort = 0.05;
    // Long enough after a delay of kShort for what it would bring to arrive.
    static constexpr auto kQuiet = 500ms;
    void setWatchdog(double seconds) {
        std::lock_guard lock(engine->mu);
        engine->intervals.deliveryWatchdog = seconds;
    }
    bool run(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 10s) {
        return tessel::runloop::RunLoop::current().runUntil(condition, timeout);
    }
    void add(const Ref<WiFiNetwork>& n, const char* password = nullptr, int32_t reason = 1) {
        if (password) WiFiNetworkSetProperty(n.get(), kWiFiSyncKeyPassword, String::make(password).get());
        ASSERT_EQ(WiFiManagerAddNetwork(manager.get(), n.get(), reason), 1);
    }
    std::vector<std::string> knownSSIDs() {
        std::vector<std::string> out;
        if (Array* known = WiFiManagerGetKnownNetworksCache(manager.get()))
            for (const auto& v : *known) out.push_back(WiFiNetworkGetSSID(WiFiNetworkFromValue(v.get()))->value());
        return out;
    }
    std::set<std::string> knownSet() {
        auto v = knownSSIDs();
        return {v.begin(), v.end()};
    }
    WiFiNetwork* known(const std::string& ssid) {
        if (Array* list = WiFiManagerGetKnownNetworksCache(manager.get()))
            for (const auto& v : *list)
                if (WiFiNetworkGetSSID(WiFiNetworkFromValue(v.get()))->value() == ssid) return WiFiNetworkFromValue(v.get());
        return nullptr;
    }
    std::vector<uint8_t> archived(const tessel::prim::Value& v) { return GndKeyedArchiver::archivedData(v).value(); }
    // A list from the watch with its version entry.
    std::vector<uint8_t> watchList(const std::vector<Ref<Dictionary>>& records, const WiFiPeerRelaySyncListVersion& v) {
        auto list = Array::make();
        for (const auto& r : records) list->append(r);
        list->append(WiFiPeerRelaySyncCreateListVersionEntry(v));
        return archived(*list);
    }
    // The same from a watch that does not know we read versions: the
    // entry beside the list in the archive.
    std::vector<uint8_t> besideList(const std::vector<Ref<Dictionary>>& records, const WiFiPeerRelaySyncListVersion& v) {
        auto list = Array::make();
        for (const auto& r : records) list->append(r);
        return GndKeyedArchiver::archivedDataWithTopLevelObjects(
                   *list, *dict({{kWiFiSyncKeyListVersion, WiFiPeerRelaySyncCreateListVersionEntry(v)}}))
            .value();
    }
    static Ref<Dictionary> wpaRecord(const char* ssid, const char* password) {
        return dict({{"SSID_STR", ssid}, {"AP_MODE", 2}, {"RSN_IE", rsnPSK()}, {kWiFiSyncKeyPassword, password}});
    }
    static Ref<Dictionary> openRecord(const char* ssid) { return dict({{"SSID_STR", ssid}, {"AP_MODE", 2}}); }
    std::string storedPassword(const char* ssid) {
        return tessel::credstore::copyPassword(kWiFiSecurityService, ssid).value_or("-");
    }
    // The phone unlocked with `networks` known, its first list at the watch,
    // and the watch's answer holding it taken: both sides at one state.
    void syncedWith(const std::vector<Ref<Dictionary>>& records, const std::string& watchSession) {
        WiFiPeerRelaySyncEngineNotifyCredstoreAccessibleNow(engine);
        ASSERT_TRUE(run([&] { return watch.latestVersion().has_value(); }));
        ASSERT_EQ(watch.latestVersion()->generation, 0u);
        engine->receivePayload(watchList(records, {watchSession, 0, engine->listSession, 0, {}}), "watch");
        ASSERT_EQ(engine->appliedPeerSession, watchSession);
    }

    std::filesystem::path hubPath;
    std::unique_ptr<tessel::peerrelay::PeerRelayHub> hub;
    tessel::dispatch::QueuePtr watchQueue = tessel::dispatch::Queue::create("watch-sync.test.watch");
    Watch watch;
    std::shared_ptr<PeerRelayService> watchService;
    Ref<WiFiManager> manager;
    WiFiPeerRelaySyncEngine* engine = nullptr;
};

TEST_F(WatchSync, NothingBeforeTheCredentialStoreIsReadable) {
    add(open("Cafe"));
    EXPECT_FALSE(run([&] { return watch.count() > 0; }, kQuiet));
    EXPECT_FALSE(engine->coalesceKnownNetworksSyncTimer);
}

TEST_F(WatchSync, KnownNetworksReachTheWatchWithTheirPasswords) {
    add(open("Cafe"));
    add(wpa("Home"), "hunter2-secret");
    auto secured = wpa("NoPassword");
    add(secured);
    WiFiPeerRelaySyncEngineNotifyCredstoreAccessibleNow(engine);
    ASSERT_TRUE(run([&] { return watch.latest<Array>() != nullptr; }));
    auto list = watch.latest<Array>();
    ASSERT_EQ(list->size(), 2u);
    std::map<std::string, Ref<Dictionary>> bySSID;
    for (const auto& v : *list) {
        auto d = tessel::prim::cast<Dictionary>(v);
        bySSID[d->getString("SSID_STR").value_or("")] = d;
    }
    ASSERT_TRUE(bySSID.count("Home") && bySSID.count("Cafe"));
    EXPECT_EQ(bySSID["Home"]->getString(kWiFiSyncKeyPassword), "hunter2-secret");
    EXPECT_FALSE(bySSID["Cafe"]->contains(kWiFiSyncKeyPassword));
    EXPECT_TRUE(WiFiNetworkGetPasswordModificationDate(known("Home")));
    // The password took its item's date, and nothing in the record's properties.
    Array* known = WiFiManagerGetKnownNetworksCache(manager.get());
    for (const auto& v : *known) EXPECT_EQ(WiFiNetworkGetProperty(WiFiNetworkFromValue(v.get()), kWiFiSyncKeyPassword), nullptr);
    EXPECT_EQ(WiFiLoggingCopyBufferText().find("hunter2-secret"), std::string::npos);
    // Delivered: nothing pending, nothing waited for.
    ASSERT_TRUE(run([&] {
        std::lock_guard lock(engine->mu);
        return !engine->isWaitingForPeerRelayMessageDelivery;
    }));
}

// A peer of the previous version sends bare lists and refuses one holding
// an entry that names no network: once it has shown itself, the lists it
// gets are records only, until it sends a versioned list again.
TEST_F(WatchSync, APeerSendingListsWithoutAVersionGetsListsOfRecordsOnly) {
    WiFiPeerRelaySyncEngineNotifyCredstoreAccessibleNow(engine);
    ASSERT_TRUE(run([&] { return watch.latestVersion().has_value(); }));
    engine->receivePayload(archived(*array({openRecord("Cafe")})), "watch");
    EXPECT_EQ(knownSet(), std::set<std::string>{"Cafe"});

    add(wpa("Home"), "home-pass");
    ASSERT_TRUE(run([&] { return watch.latestSSIDs() == std::set<std::string>{"Cafe", "Home"}; }));
    auto sent = watch.latestList();
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->size(), 2u);
    for (const auto& record : *sent) {
        std::string why;
        EXPECT_TRUE(WiFiNetworkSyncHelperIsWellFormedRecord(record.get(), &why)) << why;
    }

    engine->receivePayload(watchList({openRecord("Cafe"), wpaRecord("Home", "home-pass")},
                                     {"watch-session", 0, engine->listSession, engine->listGeneration, {}}),
                           "watch");
    add(open("New"));
    ASSERT_TRUE(run([&] { return watch.latestSSIDs().contains("New"); }));
    EXPECT_TRUE(watch.latestVersion().has_value());
}

// A watch of the previous version that never sends a list first (or one
// just paired) takes only a list whose every entry is a named record: that
// is what it gets, while a watch of this version reads the list's version
// beside it.
TEST_F(WatchSync, AWatchThatHasSentNoListGetsListsOfRecordsItTakes) {
    add(wpa("Home"), "home-pass");
    add(open("Cafe"));
    WiFiPeerRelaySyncEngineNotifyCredstoreAccessibleNow(engine);
    ASSERT_TRUE(run([&] { return watch.latestList() != nullptr; }));
    for (const char* change : {"", "New"}) {
        SCOPED_TRACE(change);
        if (*change) {
            add(open(change));
            ASSERT_TRUE(run([&] { return watch.latestSSIDs().contains(change); }));
        }
        std::set<std::string> names;
        auto sent = watch.latestList();
        ASSERT_TRUE(sent);
        for (const auto& record : *sent) {
            std::string why;
            EXPECT_TRUE(WiFiNetworkSyncHelperIsWellFormedRecord(record.get(), &why)) << why;
            if (auto d = tessel::prim::cast<Dictionary>(record)) names.insert(d->getString("SSID_STR").value_or(""));
        }
        EXPECT_EQ(names, watch.latestSSIDs());
        EXPECT_TRUE(names.contains("Home") && names.contains("Cafe"));
        auto version = watch.latestVersion();
        ASSERT_TRUE(version);
        EXPECT_EQ(version->session, engine->listSession);
        EXPECT_EQ(version->generation, engine->listGeneration);
    }
}

// A watch of this version answers a list whose version went beside it in
// the same form: its version is weighed as one inside the list, and from
// then on our lists carry the entry inside, where every reader of versions
// looks. A later list of that watch without a version (made after one of
// ours it read as of the previous version) leaves it so, and so does a
// restart of the daemon.
TEST_F(WatchSync, AWatchThatSentAVersionGetsItInsideTheList) {
    WiFiPeerRelaySyncEngineNotifyCredstoreAccessibleNow(engine);
    ASSERT_TRUE(run([&] { return watch.latestVersion().has_value(); }));
    engine->receivePayload(besideList({openRecord("Cafe")}, {"watch-session", 0, engine->listSession, 0, {}}), "watch");
    EXPECT_EQ(engine->appliedPeerSession, "watch-session");
    EXPECT_EQ(knownSet(), std::set<std::string>{"Cafe"});
    auto versionInside = [&] {
        auto sent = watch.latestList();
        return sent && std::any_of(sent->begin(), sent->end(),
                                   [](const auto& v) { return WiFiPeerRelaySyncIsListVersionEntry(v.get()); });
    };
    for (const char* change : {"New", "Old"}) {
        SCOPED_TRACE(change);
        add(open(change));
        ASSERT_TRUE(run([&] { return watch.latestSSIDs().contains(change); }));
        EXPECT_TRUE(versionInside());
        engine->receivePayload(archived(*array({openRecord("Cafe"), openRecord("New")})), "watch");
    }
    WiFiPeerRelaySyncEngineRelease(manager->companionSyncEngine.detach());
    manager->companionSyncEngine = Ref<WiFiPeerRelaySyncEngine>::adopt(WiFiPeerRelaySyncEngineCreate(manager.get()));
    engine = manager->companionSyncEngine.get();
    ASSERT_TRUE(run([&] { return WiFiPeerRelaySyncEngineGetConnectionState(engine) == kWiFiPeerRelayStateConnected; }));
    WiFiPeerRelaySyncEngineNotifyCredstoreAccessibleNow(engine);
    add(open("Park"));
    ASSERT_TRUE(run([&] { return watch.latestSSIDs().contains("Park"); }));
    EXPECT_TRUE(versionInside());
}

TEST_F(WatchSync, ABurstOfChangesIsOneSync) {
    WiFiPeerRelaySyncEngineNotifyCredstoreAccessibleNow(engine);
    ASSERT_TRUE(run([&] { return watch.count() == 1; }));
    for (const char* s : {"A", "B", "C", "D", "E"}) add(open(s));
    ASSERT_TRUE(run([&] { return watch.count() == 2; }));
    EXPECT_FALSE(run([&] { return watch.count() > 2; }, kQuiet));
    EXPECT_EQ(watch.latest<Array>()->size(), 5u);
}

TEST_F(WatchSync, AWithheldDeliveryIsResentOnce) {
    constexpr double watchdog = 0.5;
    setWatchdog(watchdog);
    hub->setDeliveryMode(DeliveryMode::Drop);
    WiFiPeerRelaySyncEngineNotifyCredstoreAccessibleNow(engine);
    ASSERT_TRUE(run([&] { return hub->sendCount() == 1; }));
    ASSERT_TRUE(run([&] { return hub->sendCount() == 2; }));
    // The resend's own watchdog, due one interval after it, finds the bit set.
    EXPECT_FALSE(run([&] { return hub->sendCount() > 2; }, std::chrono::milliseconds(int(2 * watchdog * 1000))));
    std::lock_guard lock(engine->mu);
    EXPECT_EQ(engine->didReSendPeerRelayMessage, 1u);
}

TEST_F(WatchSync, FailedSendsAreRetriedUpToTheFifthFailure) {
    struct Case {
        int64_t code;
        size_t sends;
    };
    // No watchdog resend within the case.
    setWatchdog(100);
    for (const Case c : {Case{27, 1}, Case{5, 5}}) {
        SCOPED_TRACE(c.code);
        const size_t before = hub->sendCount();
        {
            std::lock_guard lock(engine->mu);
            engine->peerRelaySendFailureCount = 0;
        }
        hub->setDeliveryMode(DeliveryMode::Fail, c.code);
        WiFiPeerRelaySyncEngineNotifyKnownNetworksChanged(engine);
        WiFiPeerRelaySyncEngineNotifyCredstoreAccessibleNow(engine);
        ASSERT_TRUE(run([&] { return hub->sendCount() - before >= c.sends; }));
        // A further retry would come kShort after the last failure.
        EXPECT_FALSE(run([&] { return hub->sendCount() - before > c.sends; }, kQuiet));
        std::lock_guard lock(engine->mu);
        EXPECT_EQ(engine->peerRelaySendFailureCount, c.code == 27 ? 1u : 5u);
    }
}

// A send still waiting for its delivery when the engine is released: the
// watchdog queued for it runs after the release and does nothing, not even
// log (the daemon's log is the next user's).
TEST_F(WatchSync, AWatchdogLeftQueuedAtReleaseDoesNothing) {
    setWatchdog(0.3);
    hub->setDeliveryMode(DeliveryMode::Fail, 5);
    const size_t before = hub->sendCount();
    WiFiPeerRelaySyncEngineNotifyKnownNetworksChanged(engine);
    WiFiPeerRelaySyncEngineNotifyCredstoreAccessibleNow(engine);
    ASSERT_TRUE(run([&] { return hub->sendCount() > before; }));
    const auto queue = engine->serialPeerRelayDispatchQ;
    ASSERT_TRUE(queue);
    WiFiPeerRelaySyncEngineRelease(manager->companionSyncEngine.detach());
    engine = nullptr;
    WiFiLoggingResetBuffer();
    // Past the watchdog's due time on the engine's own queue.
    std::atomic<bool> past{false};
    queue->asyncAfter(std::chrono::milliseconds(600), [&] { past = true; });
    ASSERT_TRUE(run([&] { return past.load(); }));
    EXPECT_EQ(WiFiLoggingCopyBufferText().find("reSendPeerRelayMessage"), std::string::npos)
        << WiFiLoggingCopyBufferText();
}

TEST_F(WatchSync, CurrentNetworkAndCountryCode) {
    auto home = open("Home");
    WiFiPeerRelaySyncEngineNotifyLocaleChange(engine, String::make("GB").get());
    ASSERT_TRUE(run([&] { return watch.latest<String>() != nullptr; }));
    WiFiLoggingResetBuffer();
    WiFiPeerRelaySyncEngineNotifyCurrentNetworkChange(engine, home.get());
    // No loss came before: the withdrawal of a no-network report is logged all the same.
    EXPECT_NE(WiFiLoggingCopyBufferText().find("currentNetworkChanged: reset waitForReAssociationTimer"),
              std::string::npos)
        << WiFiLoggingCopyBufferText();
    ASSERT_TRUE(run([&] {
        auto d = watch.latest<Dictionary>();
        return d && d->getString("SSID_STR") == "Home" && d->getString("ISO_CC_CODE") == "GB";
    }));
    EXPECT_EQ(watch.latest<String>()->value(), "GB");
    // Lost for good: a payload without a name after the wait.
    WiFiPeerRelaySyncEngineNotifyCurrentNetworkChange(engine, nullptr);
    ASSERT_TRUE(run([&] {
        auto d = watch.latest<Dictionary>();
        return d && !d->contains("SSID_STR");
    }));
}

TEST_F(WatchSync, ReceivedNetworksAreAddedUpdatedAndRemoved) {
    add(open("Old"));
    add(wpa("Kept"), "kept-pass");
    auto rx = array({dict({{"SSID_STR", "Kept"}, {"AP_MODE", 2}, {"RSN_IE", rsnPSK()}, {kWiFiSyncKeyPassword, "kept-pass"}}),
                     dict({{"SSID_STR", "New"}, {"AP_MODE", 2}, {"RSN_IE", rsnPSK()}, {"enabled", true},
                           {kWiFiSyncKeyPassword, "new-pass"}})});
    engine->receivePayload(archived(*rx), "watch");
    EXPECT_EQ(knownSet(), (std::set<std::string>{"Kept", "New"}));
    EXPECT_EQ(tessel::credstore::copyPassword(kWiFiSecurityService, "New").value_or(""), "new-pass");
    EXPECT_FALSE(tessel::credstore::copyPassword(kWiFiSecurityService, "Old"));
    auto* added = known("New");
    ASSERT_TRUE(added);
    EXPECT_EQ(WiFiNetworkGetIntProperty(added, "WiFiManagerKnownNetworksEventType"), kWiFiSyncAddReason);
    EXPECT_EQ(WiFiNetworkGetProperty(added, kWiFiSyncKeyPassword), nullptr);

    // A changed password updates the network; the store holds the new one.
    auto changed = array({dict({{"SSID_STR", "Kept"}, {"AP_MODE", 2}, {"RSN_IE", rsnPSK()}, {kWiFiSyncKeyPassword, "other"}}),
                          dict({{"SSID_STR", "New"}, {"AP_MODE", 2}, {"RSN_IE", rsnPSK()}, {kWiFiSyncKeyPassword, "new-pass"}})});
    engine->receivePayload(archived(*changed), "watch");
    EXPECT_EQ(tessel::credstore::copyPassword(kWiFiSecurityService, "Kept").value_or(""), "other");
    EXPECT_EQ(knownSSIDs().size(), 2u);

    // The passwords are in the store only: not in a log line, not in the file.
    const std::string log = WiFiLoggingCopyBufferText();
    ASSERT_EQ(WiFiManagerFlushKnownNetworksCache(manager.get(), 1, true, false), 1);
    const std::string file = tessel::testing::readFile(Preferences::create("r", "com.corvex.wifi.plist")->path());
    for (const char* secret : {"new-pass", "other", "kept-pass"}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
        EXPECT_EQ(file.find(secret), std::string::npos) << secret;
    }

    // An empty list empties the list.
    engine->receivePayload(archived(*Array::make()), "watch");
    EXPECT_TRUE(knownSSIDs().empty());
}

TEST_F(WatchSync, BadPayloadsChangeNothing) {
    add(wpa("Kept"), "kept-pass");
    const std::vector<std::vector<uint8_t>> bad = {
        archived(*tessel::prim::num(5)),                                  // root of another class
        archived(*array({dict({{"AP_MODE", 2}})})),                       // a record without a name
        archived(*array({dict({{"SSID_STR", "X"}, {"AP_MODE", "2"}})})),  // a mistyped key
        archived(*array({dict({{"SSID_STR", "X"}, {kWiFiSyncKeyPassword, 5}})})),
        archived(*array({"not a record"})),
        archived(*dict({{"SSID_STR", 7}, {"ISO_CC_CODE", "US"}})),
        // version entries: mistyped, negative, two of them
        archived(*array({dict({{kWiFiSyncKeyListVersion, dict({{"session", 5}, {"generation", 0}})}})})),
        archived(*array({dict({{kWiFiSyncKeyListVersion, dict({{"session", "w"}, {"generation", -1}})}})})),
        archived(*array({dict({{kWiFiSyncKeyListVersion, dict({{"session", "w"}, {"generation", 1}, {"changed", array({3})}})}})})),
        archived(*array({WiFiPeerRelaySyncCreateListVersionEntry({"w", 1, std::nullopt, 0, {}}),
                         WiFiPeerRelaySyncCreateListVersionEntry({"w", 2, std::nullopt, 0, {}})})),
        // beside the list: mistyped, of another class, and one inside as well
        GndKeyedArchiver::archivedDataWithTopLevelObjects(
            *Array::make(), *dict({{kWiFiSyncKeyListVersion, dict({{kWiFiSyncKeyListVersion, dict({{"session", 5}})}})}}))
            .value(),
        GndKeyedArchiver::archivedDataWithTopLevelObjects(*Array::make(), *dict({{kWiFiSyncKeyListVersion, "w"}})).value(),
        GndKeyedArchiver::archivedDataWithTopLevelObjects(
            *array({WiFiPeerRelaySyncCreateListVersionEntry({"w", 1, std::nullopt, 0, {}})}),
            *dict({{kWiFiSyncKeyListVersion, WiFiPeerRelaySyncCreateListVersionEntry({"w", 2, std::nullopt, 0, {}})}}))
            .value(),
        {1, 2, 3},
        {},
    };
    for (const auto& bytes : bad) {
        engine->receivePayload(bytes, "watch");
        EXPECT_EQ(knownSSIDs(), std::vector<std::string>{"Kept"});
        EXPECT_EQ(tessel::credstore::copyPassword(kWiFiSecurityService, "Kept").value_or(""), "kept-pass");
        EXPECT_FALSE(manager->companionAssisted.active);
    }
}

TEST_F(WatchSync, CompanionNetworkAndItsGuessedCounterpart) {
    add(network(dict({{"SSID_STR", "Five"}, {"AP_MODE", 2}, {"GUESSED_2ghzBSSID1", "0:1b:2c:3d:4e:f"},
                      {"GUESSED_2ghzBSSID2", "0:1b:2c:3d:4e:e"}, {"GUESSED_2ghzBSSID3", "0:1b:2c:3d:4e:11"}})));
    add(network(dict({{"SSID_STR", "Two"}, {"AP_MODE", 2}, {"BSSID", "0:1B:2C:3D:4E:11"}})));
    // Whatever else the peer puts in the dictionary stays out of the log.
    engine->receivePayload(archived(*dict({{"SSID_STR", "Five"}, {kWiFiSyncKeyPassword, "stray-secret"}})), "watch");
    EXPECT_EQ(WiFiLoggingCopyBufferText().find("stray-secret"), std::string::npos);
    ASSERT_TRUE(manager->companionAssisted.ssid);
    EXPECT_EQ(manager->companionAssisted.ssid->value(), "Two");
    engine->receivePayload(archived(*dict({{"ISO_CC_CODE", "US"}})), "watch");
    EXPECT_FALSE(manager->companionAssisted.active);
}

TEST_F(WatchSync, AnOlderListInFlightDoesNotUndoANewerChange) {
    syncedWith({}, "watch-session");
    const WiFiPeerRelaySyncListVersion echo{"watch-session", 0, engine->listSession, 0, {}};
    // The phone adds a network while another copy of the watch's answer,
    // built before it, is still on its way.
    add(wpa("Home"), "home-pass");
    engine->receivePayload(watchList({}, echo), "watch");
    EXPECT_EQ(knownSet(), std::set<std::string>{"Home"});
    EXPECT_EQ(storedPassword("Home"), "home-pass");
    EXPECT_NE(WiFiLoggingCopyBufferText().find("older rxd list refused"), std::string::npos);

    // The phone's list goes out holding the change and what it took of the watch.
    ASSERT_TRUE(run([&] { return watch.latestSSIDs() == std::set<std::string>{"Home"}; }));
    auto sent = watch.latestVersion();
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->session, engine->listSession);
    EXPECT_EQ(sent->generation, engine->listGeneration);
    EXPECT_EQ(sent->peerSession, "watch-session");
    EXPECT_EQ(sent->peerGeneration, 0u);
    EXPECT_EQ(sent->changed, std::set<std::string>{"Home"});

    // The watch's answer that took it is taken and acknowledges the change;
    // a removal the watch makes afterwards is taken too.
    const uint64_t phone = engine->listGeneration;
    engine->receivePayload(watchList({wpaRecord("Home", "home-pass")}, {"watch-session", 0, engine->listSession, phone, {}}),
                           "watch");
    EXPECT_EQ(knownSet(), std::set<std::string>{"Home"});
    EXPECT_TRUE(engine->unacknowledgedChanges.empty());
    engine->receivePayload(watchList({}, {"watch-session", 1, engine->listSession, phone, {"Home"}}), "watch");
    EXPECT_TRUE(knownSSIDs().empty());
    // Delivered again (a resend), the older list changes nothing.
    add(open("Cafe"));
    engine->receivePayload(watchList({}, {"watch-session", 0, engine->listSession, phone, {}}), "watch");
    EXPECT_EQ(knownSet(), std::set<std::string>{"Cafe"});
}

// The order of the lists outlives a restart of the daemon: a list the watch
// built before it took a removal does not bring the network back.
TEST_F(WatchSync, ANetworkRemovedBeforeARestartDoesNotComeBackFromTheWatch) {
    add(open("Kept"));
    add(open("Old"));
    syncedWith({openRecord("Kept"), openRecord("Old")}, "watch-session");
    ASSERT_EQ(WiFiManagerRemoveNetwork(manager.get(), open("Old").get(), 2), 1);
    ASSERT_TRUE(run([&] { return watch.latestSSIDs() == std::set<std::string>{"Kept"}; }));
    const std::string session = engine->listSession;

    // The daemon starts again: a new engine, and the first unlock.
    WiFiPeerRelaySyncEngineRelease(manager->companionSyncEngine.detach());
    manager->companionSyncEngine = Ref<WiFiPeerRelaySyncEngine>::adopt(WiFiPeerRelaySyncEngineCreate(manager.get()));
    engine = manager->companionSyncEngine.get();
    ASSERT_TRUE(run([&] { return WiFiPeerRelaySyncEngineGetConnectionState(engine) == kWiFiPeerRelayStateConnected; }));
    WiFiPeerRelaySyncEngineNotifyCredstoreAccessibleNow(engine);
    EXPECT_EQ(engine->listSession, session);

    // The watch's list from before it took the removal.
    engine->receivePayload(watchList({openRecord("Kept"), openRecord("Old")}, {"watch-session", 0, session, 0, {}}),
                           "watch");
    EXPECT_EQ(knownSet(), std::set<std::string>{"Kept"});
    // Once the watch took the removal, its lists are taken again.
    engine->receivePayload(watchList({openRecord("Kept"), openRecord("Cafe")},
                                     {"watch-session", 1, session, engine->listGeneration, {"Cafe"}}),
                           "watch");
    EXPECT_EQ(knownSet(), (std::set<std::string>{"Kept", "Cafe"}));
}

TEST_F(WatchSync, BothSidesChangingAtOnceKeepBothChanges) {
    add(wpa("Kept"), "kept-pass");
    add(open("Old"));
    syncedWith({wpaRecord("Kept", "kept-pass"), openRecord("Old")}, "watch-session");
    // At once: the phone adds New; the watch removes Old and adds Cafe.
    add(wpa("New"), "new-pass");
    engine->receivePayload(watchList({wpaRecord("Kept", "kept-pass"), openRecord("Cafe")},
                                     {"watch-session", 1, engine->listSession, 0, {"Old", "Cafe"}}),
                           "watch");
    const std::set<std::string> merged{"Kept", "New", "Cafe"};
    EXPECT_EQ(knownSet(), merged);
    EXPECT_EQ(storedPassword("New"), "new-pass");
    // The merged list goes to the watch, holding the watch's change.
    ASSERT_TRUE(run([&] { return watch.latestSSIDs() == merged; }));
    EXPECT_EQ(watch.latestVersion()->peerGeneration, 1u);
    // The watch's answer holding both is taken as it is.
    engine->receivePayload(watchList({wpaRecord("Kept", "kept-pass"), openRecord("Cafe"), wpaRecord("New", "new-pass")},
                                     {"watch-session", 1, engine->listSession, engine->listGeneration, {}}),
                           "watch");
    EXPECT_EQ(knownSet(), merged);
}

TEST_F(WatchSync, ANetworkBothSidesChangedAtOnceTakesOneVersionOnBoth) {
    // The smaller session name wins: "0" is below every session the engine
    // makes, "z" above.
    struct Case {
        const char* watchSession;
        const char* expected;
    };
    for (const Case c : {Case{"0", "watch-pass"}, Case{"z", "phone-pass"}}) {
        SCOPED_TRACE(c.watchSession);
        (void)tessel::credstore::removePassword(kWiFiSecurityService, "Kept");
        engine->appliedPeerSession.reset();
        if (!known("Kept")) add(wpa("Kept"), "kept-pass");
        ASSERT_TRUE(WiFiNetworkSetPassword(known("Kept"), String::make("kept-pass").get()));
        WiFiPeerRelaySyncEngineNotifyCredstoreAccessibleNow(engine);
        engine->receivePayload(watchList({wpaRecord("Kept", "kept-pass")}, {c.watchSession, 0, engine->listSession,
                                                                             engine->listGeneration, {}}),
                               "watch");
        // Both change its password at once.
        ASSERT_TRUE(WiFiNetworkSetPassword(known("Kept"), String::make("phone-pass").get()));
        WiFiPeerRelaySyncEngineNotifyKnownNetworksChanged(engine);
        engine->receivePayload(watchList({wpaRecord("Kept", "watch-pass")},
                                         {c.watchSession, 1, engine->listSession, 0, {"Kept"}}),
                               "watch");
        EXPECT_EQ(knownSet(), std::set<std::string>{"Kept"});
        EXPECT_EQ(storedPassword("Kept"), c.expected);
    }
}

TEST_F(WatchSync, TheVersionAlreadyTakenIsTakenAgainOnlyFromTheSmallerSession) {
    WiFiPeerRelaySyncEngineNotifyCredstoreAccessibleNow(engine);
    struct Case {
        const char* watchSession;
        bool taken;
    };
    for (const Case c : {Case{"0", true}, Case{"z", false}}) {
        SCOPED_TRACE(c.watchSession);
        const WiFiPeerRelaySyncListVersion v{c.watchSession, 0, engine->listSession, engine->listGeneration, {}};
        engine->receivePayload(watchList({}, v), "watch");
        ASSERT_TRUE(knownSSIDs().empty());
        // The same version again, holding what the other side merged in.
        engine->receivePayload(watchList({openRecord("Cafe")}, v), "watch");
        EXPECT_EQ(known("Cafe") != nullptr, c.taken);
    }
}

TEST_F(WatchSync, AFirstListFromAPeerThatNeverSawOursRemovesOnlyWhatItChanged) {
    add(wpa("Home"), "home-pass");
    add(open("Old"));
    WiFiPeerRelaySyncEngineNotifyCredstoreAccessibleNow(engine);
    // A watch that has taken nothing of this phone yet (it restarted, say)
    // and removed Old itself.
    engine->receivePayload(watchList({openRecord("Cafe")}, {"watch-session", 3, std::nullopt, 0, {"Old"}}), "watch");
    EXPECT_EQ(knownSet(), (std::set<std::string>{"Home", "Cafe"}));
    EXPECT_EQ(storedPassword("Home"), "home-pass");
    // A list without a version entry, from a peer that sends none, is taken whole.
    engine->receivePayload(archived(*array({openRecord("Cafe")})), "watch");
    EXPECT_EQ(knownSet(), std::set<std::string>{"Cafe"});
}

TEST_F(WatchSync, ACountryCodeStoredWithoutDestinationGoesWhenOneArrivesWhileAReportIsAwaited) {
    // Made in one work item on the engine's queue: a device report (which
    // refreshes the destination from that queue, through the manager
    // thread) may come at any time, and must not come between clearing the
    // destination and storing the code.
    const auto code = archived(*String::make("GB"));
    struct Made {
        std::atomic<bool> done{false};
        bool storedUnsent = false;
        std::string destination;
    };
    auto made = std::make_shared<Made>();
    engine->serialPeerRelayDispatchQ->async([e = engine, code, made] {
        {
            std::lock_guard lock(e->mu);
            made->destination = e->pairedDeviceDestinationID.value_or("");
            e->pairedDeviceDestinationID.reset();
            e->isWaitingForPeerRelaySendResponse = true;
            e->coutnryCodeStr = String::make("GB");
            e->lastSyncedCompanionLocaleData = code;
        }
        e->sendToTrinketOfDataType(kWiFiPeerRelaySyncCompanionLocale);
        std::lock_guard lock(e->mu);
        made->storedUnsent = !e->pairedDeviceDestinationID && (e->unsentForLackOfDestination & 4) != 0;
        made->done = true;
    });
    ASSERT_TRUE(run([&] { return made->done.load(); }));
    ASSERT_TRUE(made->storedUnsent);
    ASSERT_FALSE(made->destination.empty());
    // A report's refresh may have brought the destination back since: the
    // same arrival, which sends the code all the same.
    engine->updatePairedDeviceID(made->destination);
    EXPECT_TRUE(run([&] {
        auto code = watch.latest<String>();
        return code && code->value() == "GB";
    }, 5s));
}

TEST_F(WatchSync, TheWatchdogSpendsNoResendOnATypeWithNothingPending) {
    // The later send's watchdog is waited out below.
    setWatchdog(0.5);
    hub->setDeliveryMode(DeliveryMode::Drop);
    {
        std::lock_guard lock(engine->mu);
        ASSERT_TRUE(engine->isWaitingForPeerRelayMessageDelivery);
        ASSERT_FALSE(engine->lastSyncedCompanionLocaleData);
    }
    // On the engine's queue, as the watchdog runs; the queue may wait on
    // this (the manager) thread meanwhile.
    auto done = std::make_shared<std::atomic<bool>>(false);
    engine->serialPeerRelayDispatchQ->async([e = engine, done] {
        e->reSendPeerRelayMessage(kWiFiPeerRelaySyncCompanionLocale);
        *done = true;
    });
    ASSERT_TRUE(run([&] { return done->load(); }));
    {
        std::lock_guard lock(engine->mu);
        EXPECT_EQ(engine->didReSendPeerRelayMessage, 0u);
    }
    // A country code sent later still has its one resend.
    const size_t before = hub->sendCount();
    WiFiPeerRelaySyncEngineNotifyLocaleChange(engine, String::make("GB").get());
    ASSERT_TRUE(run([&] { return hub->sendCount() == before + 1; }));
    EXPECT_TRUE(run([&] { return hub->sendCount() == before + 2; }));
}

TEST(WatchSyncInterface, MissingEngineIsRefused) {
    WiFiPeerRelaySyncEngineNotifyKnownNetworksChanged(nullptr);
    WiFiPeerRelaySyncEngineNotifyCredstoreAccessibleNow(nullptr);
    WiFiPeerRelaySyncEngineNotifyCurrentNetworkChange(nullptr, nullptr);
    WiFiPeerRelaySyncEngineNotifyLocaleChange(nullptr, nullptr);
    WiFiPeerRelaySyncEngineRegisterStateChangeCallback(nullptr, nullptr, nullptr);
    WiFiPeerRelaySyncEngineRelease(nullptr);
    EXPECT_EQ(WiFiPeerRelaySyncEngineGetConnectionState(nullptr), 0);
}

} // namespace
