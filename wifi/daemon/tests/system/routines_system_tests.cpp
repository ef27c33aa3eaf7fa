// The manager, interface and policy routines through the client library
// against skeind (started by its own wardend) on the simulated driver with
// the run fixture: open "TesselGuest", WPA2 "TesselHome" and a hidden WPA2
// network.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/credstore/credstore.h"
#include "platform/primlib/values.h"
#include "platform/runloop/runloop.h"
#include "platform/testing/helper_process.h"
#include "platform/testing/testing.h"
#include "platform/wifidriver/wifidriver.h"
#include "wifi/client/skein_client.h"
#include "wifi/daemon/tests/system/skeind_root_support.h"
#include "wifi/daemon/wifi_network.h"

namespace prim = tessel::prim;
using namespace std::chrono_literals;
using namespace skeind_test;

namespace {

constexpr const char* kHomePassword = "tessel-home-2026";

class RoutinesSystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        writeSkeindRoot({"skeind_client_helper", "skeintool"}, {});
        wifi_ = startSimulatedWiFi();
        ASSERT_TRUE(wifi_);
    }
    void TearDown() override {
        clients_.clear();
        stopWarden();
    }

    // A session whose callbacks land in `received_`, once skeind has en0.
    skein::Client* open() {
        auto client = skein::Client::open(0, nullptr, 30000);
        EXPECT_TRUE(client) << skeindOutput() << skeindLog().substr(0, 4000);
        if (!client) return nullptr;
        client->scheduleCallbacks(tessel::runloop::RunLoop::current(),
                                  [this](const skein::Callback& cb) { received_.push_back(cb); });
        clients_.push_back(std::move(client));
        skein::Client* c = clients_.back().get();
        EXPECT_TRUE(waitForDevice(*c))
            << skeindLog().substr(0, 6000);
        return c;
    }

    // Runs the run loop until a callback `id` (with `code`, when given)
    // arrives after `from`; its index or -1.
    long waitForCallback(int32_t id, size_t from, std::optional<int32_t> code = std::nullopt) {
        long found = -1;
        tessel::runloop::RunLoop::current().runUntil(
            [&] {
                for (size_t i = from; i < received_.size(); ++i) {
                    const auto& cb = received_[i];
                    if (cb.id == id && (!code || (!cb.integers.empty() && cb.integers.back() == *code))) {
                        found = long(i);
                        return true;
                    }
                }
                return false;
            },
            20s);
        return found;
    }

    static std::vector<std::string> ssids(const prim::Value* networks) {
        std::vector<std::string> out;
        if (auto* list = dynamic_cast<const prim::Array*>(networks))
            for (const auto& n : *list)
                if (auto d = prim::cast<prim::Dictionary>(n))
                    if (auto s = d->getString("SSID_STR")) out.push_back(*s);
        return out;
    }

    prim::Ref<prim::Dictionary> scanRecord(skein::Client* c, const std::string& ssid) {
        size_t from = received_.size();
        EXPECT_EQ(c->deviceScanAsync("en0", *prim::dict({{"SCAN_MAXAGE", 0}})).result(), 0);
        long at = waitForCallback(96961, from, 0);
        if (at < 0) return nullptr;
        if (auto* list = dynamic_cast<const prim::Array*>(received_[at].objects.at(1).get()))
            for (const auto& n : *list)
                if (auto d = prim::cast<prim::Dictionary>(n); d && d->getString("SSID_STR") == ssid)
                    return prim::cast<prim::Dictionary>(prim::deepCopy(d));
        return nullptr;
    }

    std::unique_ptr<SimulatedWiFi> wifi_;
    std::vector<std::unique_ptr<skein::Client>> clients_;
    std::vector<skein::Callback> received_;
};

TEST_F(RoutinesSystemTest, ScansHonourTheMaximumAgeAndRefuseASecondPendingScan) {
    skein::Client* c = open();
    ASSERT_TRUE(c);
    size_t from = received_.size();
    ASSERT_EQ(c->deviceScanAsync("en0", *prim::dict({{"SCAN_MAXAGE", 0}})).result(), 0);
    // The same client's second scan while the first is pending.
    ASSERT_EQ(c->deviceScanAsync("en0", *prim::dict({{"SCAN_MAXAGE", 0}})).result(), 0);
    EXPECT_GE(waitForCallback(96961, from, 37), 0);
    long done = waitForCallback(96961, from, 0);
    ASSERT_GE(done, 0);
    const auto& first = received_[done];
    EXPECT_EQ(prim::cast<prim::String>(first.objects[0])->value(), "en0");
    auto found = ssids(first.objects[1].get());
    EXPECT_NE(std::find(found.begin(), found.end(), "TesselGuest"), found.end());
    EXPECT_NE(std::find(found.begin(), found.end(), "TesselHome"), found.end());
    EXPECT_EQ(std::find(found.begin(), found.end(), "TesselHidden"), found.end()); // hidden: not in a broadcast scan

    // Within the maximum age the cache answers; without one the driver scans.
    const char* fromCache = "ScanCache: Successfully Retrieved Scan Results from Scan Cache.";
    EXPECT_EQ(countInLog(fromCache), 0u);
    from = received_.size();
    ASSERT_EQ(c->deviceScanAsync("en0", *prim::dict({{"SCAN_MAXAGE", 10}})).result(), 0);
    long cached = waitForCallback(96961, from, 0);
    ASSERT_GE(cached, 0);
    EXPECT_FALSE(ssids(received_[cached].objects[1].get()).empty());
    EXPECT_TRUE(tessel::testing::waitFor([&] { return countInLog(fromCache) == 1; }, 5s));

    // An interface the session was not given, and a scan without a request.
    EXPECT_EQ(c->deviceScanAsync("en9", *prim::dict({})).result(), -3900);
    EXPECT_EQ(c->call(69737, {prim::str("en0"), nullptr}, {}), 0);
}

TEST_F(RoutinesSystemTest, JoinsWithThePasswordAndLeaves) {
    skein::Client* c = open();
    ASSERT_TRUE(c);
    auto home = scanRecord(c, "TesselHome");
    ASSERT_TRUE(home);

    // A wrong password fails with the device's code.
    auto wrong = prim::cast<prim::Dictionary>(prim::deepCopy(home));
    wrong->set("WiFiNetworkPasswordString", "not-the-password");
    size_t from = received_.size();
    ASSERT_EQ(c->deviceAssocAsync("en0", *wrong).result(), 0);
    long failed = waitForCallback(96962, from);
    ASSERT_GE(failed, 0) << skeindLog().substr(0, 6000);
    EXPECT_NE(received_[failed].integers.back(), 0);
    EXPECT_FALSE(c->deviceCopyCurrentNetwork("en0").object());
    // No roaming statistics while not associated.
    EXPECT_FALSE(c->deviceCopyRoamStats("en0").object());

    home->set("WiFiNetworkPasswordString", kHomePassword);
    from = received_.size();
    ASSERT_EQ(c->deviceAssocAsync("en0", *home).result(), 0);
    long joined = waitForCallback(96962, from);
    ASSERT_GE(joined, 0);
    ASSERT_EQ(received_[joined].integers.back(), 0) << skeindLog().substr(0, 6000);
    auto current = c->deviceCopyCurrentNetwork("en0").as<prim::Dictionary>();
    ASSERT_TRUE(current);
    EXPECT_EQ(current->getString("SSID_STR"), "TesselHome");
    EXPECT_EQ(current->getInt("ShareableStatus"), 1);
    EXPECT_FALSE(current->get("WiFiNetworkPasswordString"));
    auto roam = c->deviceCopyRoamStats("en0").as<prim::Dictionary>();
    ASSERT_TRUE(roam);
    auto events = roam->get<prim::Array>("RoamEvents");
    ASSERT_TRUE(events);
    EXPECT_TRUE(events->empty()) << "no roam yet";
    std::string status;
    tessel::wifidriver::control("status en0", &status);
    EXPECT_NE(status.find("associated 02:00:5e:10:00:02"), std::string::npos) << status;

    ASSERT_TRUE(c->deviceDisassociate("en0").ok());
    EXPECT_TRUE(tessel::testing::waitFor(
        [] {
            std::string s;
            tessel::wifidriver::control("status en0", &s);
            return s.find("idle") != std::string::npos;
        },
        10s));
    // No password reaches the log.
    EXPECT_EQ(skeindLog().find(kHomePassword), std::string::npos);
    EXPECT_EQ(skeindLog().find("not-the-password"), std::string::npos);
}

// A join that the restriction policies refuse never starts: the routine
// answers 0 and the client hears of the refusal through its join callback.
TEST_F(RoutinesSystemTest, AJoinRefusedByAPolicyIsAnsweredThroughTheCallback) {
    skein::Client* c = open();
    ASSERT_TRUE(c);
    auto guest = scanRecord(c, "TesselGuest");
    ASSERT_TRUE(guest);
    // Only networks of this policy may be joined; the guest network has none.
    // The policy is stored in the root the later cases share: it goes
    // whatever this case's outcome.
    struct PolicyRemoved {
        skein::Client* client;
        ~PolicyRemoved() { (void)client->removePolicy(*prim::str("only-managed")); }
    } removed{c};
    ASSERT_TRUE(c->addPolicy(*prim::dict({{"PolicyType", 1}, {"PolicyUUID", "only-managed"}})).ok());
    ASSERT_EQ(c->isRestrictionPolicyActive().result(), 1);
    size_t from = received_.size();
    ASSERT_EQ(c->deviceAssocAsync("en0", *guest).result(), 0);
    long refused = waitForCallback(96962, from);
    ASSERT_GE(refused, 0) << skeindLog().substr(0, 6000);
    EXPECT_EQ(received_[refused].integers.back(), -3930);
    EXPECT_FALSE(c->deviceCopyCurrentNetwork("en0").object());

    // The refusal ended the request: the next join is not "already associating".
    ASSERT_TRUE(c->removePolicy(*prim::str("only-managed")).ok());
    from = received_.size();
    ASSERT_EQ(c->deviceAssocAsync("en0", *guest).result(), 0);
    long joined = waitForCallback(96962, from);
    ASSERT_GE(joined, 0);
    EXPECT_EQ(received_[joined].integers.back(), 0) << skeindLog().substr(0, 6000);
}

// A join uses the passphrase it was given for that attempt only: whatever
// its outcome, the credential store keeps what add and update put there.
TEST_F(RoutinesSystemTest, AJoinStoresNoPassphraseAndLeavesTheKnownOneAlone) {
    skein::Client* c = open();
    ASSERT_TRUE(c);
    ASSERT_EQ(c->setUserAutoJoinState(false), 0); // only the client's joins here
    auto home = scanRecord(c, "TesselHome");
    ASSERT_TRUE(home);
    auto stored = [] { return tessel::credstore::copyPassword(kWiFiSecurityService, "TesselHome"); };
    (void)tessel::credstore::removePassword(kWiFiSecurityService, "TesselHome"); // an earlier test's
    auto join = [&](const char* passphrase) {
        auto attempt = prim::cast<prim::Dictionary>(prim::deepCopy(home));
        if (passphrase) attempt->set("WiFiNetworkPasswordString", passphrase);
        size_t from = received_.size();
        EXPECT_EQ(c->deviceAssocAsync("en0", *attempt).result(), 0);
        long at = waitForCallback(96962, from);
        return at < 0 ? std::optional<int32_t>() : std::optional<int32_t>(received_[at].integers.back());
    };

    // Not a known network: neither a passphrase the daemon refuses nor one
    // the access point refuses is kept.
    for (const char* refused : {"seven77", "not-the-password",
                                "zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz"}) {
        SCOPED_TRACE(refused);
        auto code = join(refused);
        ASSERT_TRUE(code) << skeindLog().substr(0, 6000);
        EXPECT_NE(*code, 0);
        EXPECT_FALSE(stored());
    }
    // Nor the one of a second join refused as already pending, never tried.
    auto second = prim::cast<prim::Dictionary>(prim::deepCopy(home));
    second->set("WiFiNetworkPasswordString", "never-tried-at-all");
    size_t from = received_.size();
    auto first = prim::cast<prim::Dictionary>(prim::deepCopy(home));
    first->set("WiFiNetworkPasswordString", kHomePassword);
    ASSERT_EQ(c->deviceAssocAsync("en0", *first).result(), 0);
    ASSERT_EQ(c->deviceAssocAsync("en0", *second).result(), 0);
    EXPECT_GE(waitForCallback(96962, from, 37), 0);
    EXPECT_GE(waitForCallback(96962, from, 0), 0) << "the first joins with its own passphrase";
    EXPECT_FALSE(stored());
    ASSERT_TRUE(c->deviceDisassociate("en0").ok());

    // Known with the right passphrase: a failed join with a wrong one keeps
    // it, and a join without one still joins.
    auto known = prim::cast<prim::Dictionary>(prim::deepCopy(home));
    known->set("WiFiNetworkPasswordString", kHomePassword);
    ASSERT_EQ(c->addNetwork(*known), tessel::mach::kSuccess);
    ASSERT_EQ(stored(), kHomePassword);
    EXPECT_EQ(join("not-the-password"), -3924);
    EXPECT_EQ(stored(), kHomePassword);
    EXPECT_EQ(join(nullptr), 0) << skeindLog().substr(0, 6000);
    EXPECT_EQ(skeindLog().find("never-tried-at-all"), std::string::npos);

    // The tests of one run share the root: leave it as found.
    ASSERT_TRUE(c->deviceDisassociate("en0").ok());
    EXPECT_EQ(c->removeNetwork(*home, 1), tessel::mach::kSuccess);
    EXPECT_EQ(c->setUserAutoJoinState(true), 0);
}

// A dictionary that cannot become a property list (text that is not UTF-8)
// is refused by the client library instead of going out as nothing.
TEST_F(RoutinesSystemTest, AnUnserialisableArgumentIsAnErrorNotAnEmptyRequest) {
    skein::Client* c = open();
    ASSERT_TRUE(c);
    const size_t logFrom = skeindLog().size();
    auto bad = prim::dict({{"SSID_STR", prim::String::make(std::string("Bad\xff\xfe", 5))}});
    EXPECT_EQ(c->addNetwork(*bad), tessel::mach::kInvalidArgument);
    auto reply = c->deviceAssocAsync("en0", *bad);
    EXPECT_EQ(reply.kr, tessel::mach::kInvalidArgument);
    EXPECT_FALSE(reply.ok());
    // Nothing reached the daemon (it handles calls in order), and the
    // session goes on.
    EXPECT_EQ(c->getPower().result(), 1);
    EXPECT_EQ(countInLog("Async association requested", logFrom), 0u);
}

TEST_F(RoutinesSystemTest, GasRangingVirtualInterfacesAndStartedNetworksComplete) {
    skein::Client* c = open();
    ASSERT_TRUE(c);
    auto home = scanRecord(c, "TesselHome");
    ASSERT_TRUE(home);

    size_t from = received_.size();
    ASSERT_EQ(c->deviceGasStartAsync("en0", *prim::array({home}), *prim::dict({{"ANQP_ELEMENT_ID_LIST", prim::array({258})}}))
                  .result(),
              0);
    EXPECT_GE(waitForCallback(96968, from), 0) << skeindLog().substr(0, 4000);

    from = received_.size();
    auto peer = prim::dict({{"STATION_MAC", prim::Data::make(std::vector<uint8_t>{2, 0, 0x5e, 0x10, 0, 2})}});
    ASSERT_EQ(c->deviceRangingStartAsync("en0", *prim::array({peer})).result(), 0);
    EXPECT_GE(waitForCallback(96969, from), 0);

    auto created = c->deviceCreateVirtualInterface("en0", *prim::dict({{"VIRT_IF_ROLE", 3}})).as<prim::Dictionary>();
    ASSERT_TRUE(created) << skeindLog().substr(0, 4000);
    auto name = created->getString("VIRT_IF_NAME");
    ASSERT_TRUE(name);
    // The new interface is addressable at once, and gone after deletion.
    EXPECT_NE(c->deviceGetPower(*name).kr, 1);
    EXPECT_EQ(c->deviceCopyNetworks(*name).result(), 5);
    ASSERT_TRUE(c->deviceDeleteVirtualInterface(*name).ok());
    EXPECT_EQ(c->deviceCopyNetworks(*name).result(), 74);

    from = received_.size();
    // An open hosted network on channel 6.
    auto hosted = prim::dict({{"SSID_STR", "TesselShare"},
                              {"AP_MODE_SSID_BYTES", prim::Data::make("TesselShare", 11)},
                              {"AP_MODE_AUTH_LOWER", 1},
                              {"CHANNEL", 6},
                              {"AP_MODE_CYPHER_TYPE", 0}});
    ASSERT_EQ(c->deviceStartNetwork("en0", 1, hosted.get()).result(), 0) << skeindLog().substr(0, 4000);
    long started = waitForCallback(96963, from);
    ASSERT_GE(started, 0);
    EXPECT_EQ(received_[started].integers.back(), 0);
    // The same role again: 37 with the started record.
    from = received_.size();
    ASSERT_EQ(c->deviceStartNetwork("en0", 1, hosted.get()).result(), 0);
    EXPECT_GE(waitForCallback(96963, from, 37), 0);
    EXPECT_EQ(c->deviceCopyNetworks("en0").result(), 0);
    from = received_.size();
    ASSERT_EQ(c->deviceStopNetwork("en0", *hosted).result(), 0);
    EXPECT_GE(waitForCallback(96964, from), 0);

    // The peer link is refused here (en0 has no Pairlane interface); the
    // refusal is also reported once through the completion, and it leaves
    // nothing pending, so the next request is refused the same way and not
    // answered with 37.
    from = received_.size();
    const int32_t refused = c->deviceStartNetwork("en0", 4, nullptr).result();
    EXPECT_NE(refused, 0);
    EXPECT_EQ(c->deviceStartNetwork("en0", 4, nullptr).result(), refused);
    // A scan's result, sent later, marks how far the callbacks have come.
    ASSERT_EQ(c->deviceScanAsync("en0", *prim::dict({{"SCAN_MAXAGE", 0}})).result(), 0);
    long scanned = waitForCallback(96961, from);
    ASSERT_GE(scanned, 0);
    int reported = 0;
    for (size_t i = from; i < size_t(scanned); ++i) {
        if (received_[i].id != 96963) continue;
        ++reported;
        ASSERT_FALSE(received_[i].integers.empty());
        EXPECT_NE(received_[i].integers.back(), 37);
    }
    EXPECT_EQ(reported, 2) << "one report per refusal";
}

TEST_F(RoutinesSystemTest, QuiesceHoldsOfTwoClientsAreCountedAndADeadClientDropsItsHold) {
    skein::Client* a = open();
    skein::Client* b = open();
    ASSERT_TRUE(a && b);
    ASSERT_EQ(a->getPower().result(), 1);
    EXPECT_EQ(a->setQuiesceState(1).result(), 0);
    EXPECT_EQ(b->getPower().result(), 0);
    EXPECT_EQ(b->setQuiesceState(1).result(), 0);
    EXPECT_EQ(a->setQuiesceState(0).result(), 0);
    EXPECT_EQ(a->getQuiesceState().result(), 1); // b still holds it
    EXPECT_EQ(a->getPower().result(), 0);
    EXPECT_GE(countInLog("WiFi is quiesced by 1 Clients"), 1u);
    EXPECT_EQ(b->setQuiesceState(0).result(), 0);
    EXPECT_EQ(a->getQuiesceState().result(), 0);
    EXPECT_EQ(a->getPower().result(), 1);
    // A release from a client that holds nothing changes nothing.
    EXPECT_EQ(b->setQuiesceState(0).result(), 0);
    EXPECT_EQ(a->getPower().result(), 1);

    // A client process that ends while holding Wi-Fi quiesced lets it go.
    tessel::testing::HelperProcess dying("skeind_client_helper", {"quiesce-die"});
    EXPECT_EQ(dying.readLine(), "open 0 0 1");
    EXPECT_EQ(dying.readLine(), "quiesced 0");
    dying.wait();
    EXPECT_TRUE(tessel::testing::waitFor([&] { return a->getPower().result() == 1 && a->getQuiesceState().result() == 0; },
                                         10s))
        << skeindLog().substr(0, 4000);
    auto names = a->copyClientNames().as<prim::Array>();
    ASSERT_TRUE(names);
    EXPECT_EQ(names->size(), 2u);
}

TEST_F(RoutinesSystemTest, BackgroundScanBlacklistCommandsConfigureAndReportTheirThresholds) {
    skein::Client* c = open();
    ASSERT_TRUE(c);
    // Each request answers 0; settings answer nothing, queries their values.
    auto configured = c->deviceBGScanBlacklistCommand(
        "en0", *prim::dict({{"ConfigThreshold", prim::dict({{"triggerReason", 1}, {"perSsidThresh", 5}})}}));
    EXPECT_EQ(configured.result(), 0);
    EXPECT_FALSE(configured.object());
    EXPECT_EQ(c->deviceBGScanBlacklistCommand("en0", *prim::dict({{"configTimeout", prim::dict({{"timeoutValue", 120}})}}))
                  .result(),
              0);
    // Out of range: the timeout stays.
    EXPECT_EQ(
        c->deviceBGScanBlacklistCommand("en0", *prim::dict({{"configTimeout", prim::dict({{"timeoutValue", 7200}})}}))
            .result(),
        0);
    auto reply = c->deviceBGScanBlacklistCommand("en0", *prim::dict({{"copyBGScanBlacklistThreshold", true}}));
    EXPECT_EQ(reply.result(), 0);
    auto thresholds = reply.as<prim::Array>();
    ASSERT_TRUE(thresholds);
    ASSERT_EQ(thresholds->size(), 3u);
    auto perSsid = prim::cast<prim::Dictionary>(thresholds->at(0));
    ASSERT_TRUE(perSsid);
    EXPECT_EQ(perSsid->getInt("PerSSIDPrimary Check Failed"), 5);
    auto timeout = prim::cast<prim::Dictionary>(thresholds->at(2));
    ASSERT_TRUE(timeout);
    EXPECT_EQ(timeout->getInt("unBlacklistingTimeoutInSec"), 120);

    // Nothing blacklisted yet; an unknown command and a missing interface
    // still answer 0 with nothing.
    auto listed = c->deviceBGScanBlacklistCommand("en0", *prim::dict({{"copyBgScanBlacklistedNetworks", true}}));
    EXPECT_EQ(listed.result(), 0);
    auto text = listed.as<prim::String>();
    ASSERT_TRUE(text);
    EXPECT_EQ(text->value().find("TesselHome"), std::string::npos);
    auto unknown = c->deviceBGScanBlacklistCommand("en0", *prim::dict({{"noSuchCommand", true}}));
    EXPECT_EQ(unknown.result(), 0);
    EXPECT_FALSE(unknown.object());
    EXPECT_EQ(c->call(69779, {nullptr, prim::dict({{"copyBlacklistHistoryDump", true}})}, {}), 0);
}

TEST_F(RoutinesSystemTest, AutoJoinDebugCommandsAndTheUserSwitchReachTheDeviceManager) {
    skein::Client* c = open();
    ASSERT_TRUE(c);
    // The statistics dump answers its dictionary; unknown commands -3900.
    auto dump = c->deviceDebugCommand("en0", *prim::dict({{"DebugModule", 3}, {"DebugCommand", 0}}));
    EXPECT_EQ(dump.result(), 0);
    auto stats = dump.as<prim::Dictionary>();
    ASSERT_TRUE(stats) << skeindLog().substr(0, 4000);
    EXPECT_TRUE(stats->get("DeviceEnable"));
    EXPECT_EQ(c->deviceDebugCommand("en0", *prim::dict({{"DebugModule", 3}, {"DebugCommand", 2}})).result(), -3900);
    EXPECT_EQ(c->deviceDebugCommand("en0", *prim::dict({{"DebugModule", 3}, {"DebugCommand", 5}})).result(), 0);
    EXPECT_FALSE(c->deviceDebugCommand("en0", *prim::dict({{"DebugModule", 3}, {"DebugCommand", 5}})).object());

    // The user's switch reaches the interface's manager, which reports it
    // and restarts auto-join when it comes back on.
    auto logged = [](const char* line) {
        return tessel::testing::waitFor([&] { return skeindLog().find(line) != std::string::npos; }, 10s);
    };
    ASSERT_EQ(c->setUserAutoJoinState(false), 0);
    EXPECT_TRUE(logged("WiFiDeviceManagerSetUserAutoJoin: setting user auto join 0")) << skeindLog().substr(0, 6000);
    ASSERT_EQ(c->setUserAutoJoinState(true), 0);
    EXPECT_TRUE(logged("WiFiDeviceManagerTriggerAutoJoin: trigger 16")) << skeindLog().substr(0, 6000);
}

TEST_F(RoutinesSystemTest, ServiceReferencesReachTheDaemonAsAddresses) {
    skein::Client* c = open();
    ASSERT_TRUE(c);
    // The daemon keeps no service references yet; it logs the one it got.
    EXPECT_TRUE(c->retainService(0x5eed1234).ok());
    EXPECT_TRUE(c->releaseService(0x5eed1234).ok());
    EXPECT_TRUE(tessel::testing::waitFor(
        [&] {
            const std::string log = skeindLog();
            return log.find("_wifi_manager_retain_service: = 0x5eed1234") != std::string::npos &&
                   log.find("_wifi_manager_release_service! = 0x5eed1234") != std::string::npos;
        },
        10s))
        << skeindLog().substr(0, 4000);
}

TEST_F(RoutinesSystemTest, PoliciesPersistInTheWiFiPreferences) {
    skein::Client* c = open();
    ASSERT_TRUE(c);
    EXPECT_EQ(c->isRestrictionPolicyActive().result(), 0);
    ASSERT_TRUE(c->addPolicy(*prim::dict({{"PolicyType", 1}, {"PolicyUUID", "policy-1"}})).ok());
    ASSERT_TRUE(c->addPolicy(*prim::dict({{"PolicyType", 2}, {"PolicyUUID", "policy-2"}})).ok());
    // A policy of another kind of "PolicyType" is refused.
    ASSERT_TRUE(c->addPolicy(*prim::dict({{"PolicyType", "1"}, {"PolicyUUID", "policy-3"}})).ok());
    EXPECT_EQ(c->isRestrictionPolicyActive().result(), 1);
    auto policies = c->copyPolicies().as<prim::Array>();
    ASSERT_TRUE(policies);
    EXPECT_EQ(policies->size(), 2u);
    // Replacing keeps the place.
    ASSERT_TRUE(c->addPolicy(*prim::dict({{"PolicyType", 2}, {"PolicyUUID", "policy-1"}})).ok());
    EXPECT_EQ(c->isRestrictionPolicyActive().result(), 0);
    EXPECT_GE(countInLog("Replaced policy-1 to policies list"), 1u);
    auto prefs = tessel::testing::readFile(tessel::testing::testRoot() /
                                           "Library/Preferences/SystemConfiguration/com.corvex.wifi.plist");
    EXPECT_NE(prefs.find("List of policies"), std::string::npos);
    ASSERT_TRUE(c->removePolicy(*prim::str("policy-1")).ok());
    policies = c->copyPolicies().as<prim::Array>();
    ASSERT_TRUE(policies);
    ASSERT_EQ(policies->size(), 1u);
    EXPECT_EQ(prim::cast<prim::Dictionary>(policies->at(0))->getString("PolicyUUID"), "policy-2");
}

TEST_F(RoutinesSystemTest, TheExampleClientScansAndJoins) {
    ASSERT_TRUE(open());
    tessel::testing::HelperProcess scan("skeintool", {"scan"});
    std::string listing = scan.readRest();
    EXPECT_NE(listing.find("TesselGuest"), std::string::npos) << listing;
    EXPECT_NE(listing.find("TesselHome"), std::string::npos);
    EXPECT_EQ(scan.wait(), 0);
    tessel::testing::HelperProcess join("skeintool", {"join", "TesselHome", kHomePassword});
    EXPECT_EQ(join.readLine(), "join TesselHome: joined (0)");
    EXPECT_EQ(join.wait(), 0);
    tessel::testing::HelperProcess current("skeintool", {"current"});
    const std::string line = current.readLine();
    EXPECT_EQ(line.rfind("TesselHome ", 0), 0u) << line;
    EXPECT_NE(line.find(" 02:00:5e:10:00:02 "), std::string::npos) << line;
    EXPECT_EQ(line.find("ShareableStatus"), std::string::npos) << line;
    EXPECT_EQ(current.wait(), 0);
}

TEST_F(RoutinesSystemTest, TheExampleClientReadsThePassphraseFindsHiddenNetworksAndSaysWhatFailed) {
    ASSERT_TRUE(open());
    using tessel::testing::HelperProcess;
    HelperProcess help("skeintool", {"--help"});
    EXPECT_EQ(help.readLine().rfind("usage: skeintool", 0), 0u);
    EXPECT_EQ(help.wait(), 0);

    // Addresses in full, as the fixture writes them.
    HelperProcess scan("skeintool", {"scan"});
    const std::string listing = scan.readRest();
    EXPECT_NE(listing.find(" 02:00:5e:10:00:01 "), std::string::npos) << listing;
    EXPECT_EQ(scan.wait(), 0);

    // The passphrase from standard input; a failure in words.
    HelperProcess wrong("skeintool", {"join", "TesselHome", "-"}, std::nullopt, HelperProcess::Output::Standard,
                        "not-the-password\n");
    EXPECT_EQ(wrong.readLine(), "join TesselHome: failed (-3924: wrong passphrase)");
    EXPECT_EQ(wrong.wait(), 1);

    // The hidden network is not in a scan's list, yet joins by its name.
    HelperProcess hidden("skeintool", {"join", "TesselHidden", "-"}, std::nullopt, HelperProcess::Output::Standard,
                         "tessel-hidden-2026\n");
    EXPECT_EQ(hidden.readLine(), "join TesselHidden: joined (0)") << skeindLog().substr(0, 8000);
    EXPECT_EQ(hidden.wait(), 0);
    std::string status;
    tessel::wifidriver::control("status en0", &status);
    EXPECT_NE(status.find("associated 02:00:5e:10:00:03"), std::string::npos) << status;
    // The current network is named by the name it was joined by.
    auto current = HelperProcess::run("skeintool", {"current"}, 60s);
    EXPECT_EQ(current.status, 0) << current.output;
    EXPECT_EQ(current.output.rfind("TesselHidden ", 0), 0u) << current.output;

    auto missing = HelperProcess::run("skeintool", {"join", "TesselNowhere", "whatever-1"}, 60s);
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.output.find("TesselNowhere is not in range"), std::string::npos) << missing.output;

    // A passphrase for the open network is refused, and nothing is joined.
    auto open = HelperProcess::run("skeintool", {"join", "TesselGuest", "whatever-1"}, 60s);
    EXPECT_EQ(open.status, 1) << open.output;
    EXPECT_NE(open.output.find("TesselGuest is an open network: it takes no passphrase"), std::string::npos)
        << open.output;
    tessel::wifidriver::control("status en0", &status);
    EXPECT_NE(status.find("associated 02:00:5e:10:00:03"), std::string::npos) << status;
    EXPECT_EQ(skeindLog().find("tessel-hidden-2026"), std::string::npos);
}

} // namespace
