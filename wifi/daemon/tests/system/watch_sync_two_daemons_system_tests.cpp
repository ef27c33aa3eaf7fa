// Two real skeinds paired with each other: the phone in this test's root,
// the watch in a root of its own, each under its own wardend, meeting at one
// PeerRelay hub the test runs. A network added on the phone reaches the
// watch's known networks (reason 3) with its password in the watch's
// credential store, its removal follows, the phone's country code is applied
// to the watch's radio (and not sent back), and a delivery the hub withholds
// is resent by the phone's watchdog. Each device has its simulated radio.
//
// Both engines mirror what they receive and send their own list on every
// change; the lists' versions keep a list still on its way from undoing a
// newer change on the other side. The cases change a side while the other's
// answer is in flight (the hub holds it), and both sides at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <sstream>

#include "platform/base/paths.h"
#include "platform/bangleregistry/bangleregistry.h"
#include "platform/credstore/credstore.h"
#include "platform/foundation/gnd_keyed_archiver.h"
#include "platform/lockvault/lockvault.h"
#include "platform/peerrelay/hub.h"
#include "platform/primlib/plist.h"
#include "platform/primlib/values.h"
#include "platform/testing/helper_process.h"
#include "platform/testing/testing.h"
#include "platform/timezone/timezone.h"
#include "wifi/client/skein_client.h"
#include "wifi/daemon/tests/system/autojoin_fixture_support.h"
#include "wifi/daemon/tests/system/skeind_root_support.h"
#include "wifi/daemon/wifi_security.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace prim = tessel::prim;
using tessel::peerrelay::DeliveryMode;
using tessel::testing::waitFor;

constexpr const char* kService = "com.corvex.private.quern.wifi.networksync";
constexpr const char* kHelper = "skeind_peer_helper";

size_t count(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
    return n;
}

// Known-network lists the log's engine saw delivered (successful reports of data type 0).
size_t listsDelivered(const std::string& log) {
    size_t n = 0;
    const std::string report = ":  1, error (null), peerRelaySendFailureCount ";
    for (size_t at = log.find(report); at != std::string::npos; at = log.find(report, at + 1)) {
        const size_t end = log.find('\n', at);
        if (log.substr(at, end - at).ends_with("data type 0")) ++n;
    }
    return n;
}

// Known-network lists the log's engine weighed, taken or refused.
size_t listsProcessed(const std::string& log) { return count(log, ": rxd list generation "); }

// The known-network lists from `from` the hub holds.
size_t listsHeldFrom(const tessel::peerrelay::PeerRelayHub& hub, const std::string& from) {
    size_t n = 0;
    for (const auto& d : hub.heldDeliveries())
        if (d.from == from && tessel::gnd::GndKeyedUnarchiver::unarchivedObject(prim::Array::staticTypeID(), d.data)) ++n;
    return n;
}

// No known-network sync armed or unsent: the coalescing timer last fired
// after it was last armed, with a destination, and that list was delivered.
bool syncSettled(const std::string& log) {
    const size_t fired = log.rfind("syncKnownWiFiNetworks: <");
    if (fired == std::string::npos) return false;
    for (const char* arm : {"created coalesceKnownNetworksSyncTimer", "adjusted coalesceKnownNetworksSyncTimer"})
        if (const size_t at = log.rfind(arm); at != std::string::npos && at > fired) return false;
    const size_t built = log.find("peerrelay sync ", fired);
    return built != std::string::npos && listsDelivered(log.substr(built)) >= 1;
}

class TwoDaemonWatchSyncSystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The phone's root and log serve every case of this process: this case reads its own lines.
        phoneMark.reset();
        static int cases = 0;
        watchRoot = tessel::testing::testRoot() / ("watch-" + std::to_string(++cases));
        fs::create_directories(watchRoot);
        for (const fs::path& root : {tessel::testing::testRoot(), watchRoot}) {
            skeind_test::writeSkeindRoot(root, {kHelper}, {});
            // Fresh known networks and the shortened delays, before either skeind starts.
            auto prefs = root / "Library/Preferences/SystemConfiguration";
            fs::create_directories(prefs);
            auto intervals =
                prim::dict({{"coalesce", 0.5}, {"reassociationWait", 0.5}, {"deliveryWatchdog", 3.0}, {"retry", 0.5}});
            ASSERT_TRUE(prim::writePlistFile(prefs / "com.corvex.wifi.plist",
                                             *prim::dict({{"PeerRelaySyncIntervals", intervals}}), prim::PlistFormat::XML)
                            .ok());
        }
        hubPath = tessel::paths::runDir() / "peerrelay-hub.sock";
        hub = tessel::peerrelay::PeerRelayHub::create(hubPath);
        ASSERT_TRUE(hub);

        // The watch first, so that the phone finds it at the hub.
        const auto prepared = runWatchHelper({"prepare", "watch", "phone", hubPath.string()});
        ASSERT_NE(prepared.find("prepared 1"), std::string::npos) << prepared;
        watchWiFi = skeind_test::startSimulatedWiFi("run.plist", nullptr, watchRoot);
        ASSERT_TRUE(watchWiFi);
        ASSERT_TRUE(waitFor([&] { return watchKnown().has_value(); }, 30s)) << watchLog();

        // The phone: a radio whose country code comes from the time zone of a
        // restricted region (the locale manager needs a multi-stage-scan device).
        ASSERT_TRUE(tessel::timezone::setDefaultTimeZoneName("Asia/Jakarta"));
        wifi = skeind_test::startSimulatedWiFi(std::string(SKEIN_AUTOJOIN_FIXTURES) + "/multistage.plist",
                                               prim::dict({{"RegionCode", "ID"}}).get());
        ASSERT_TRUE(wifi);
        ASSERT_TRUE(tessel::bangleregistry::pair({"phone", "watch", hubPath}));
        ASSERT_TRUE(tessel::lockvault::setLockState(tessel::lockvault::kLockStateUnlocked));
        client = skein::Client::open(0, nullptr, 30000);
        ASSERT_TRUE(client) << skeind_test::skeindOutput();
        ASSERT_TRUE(waitFor([&] { return hub->connectedDevices(kService).size() == 2; }, 20s))
            << phoneLog() << watchLog();
        ASSERT_TRUE(waitForQuiet()) << phoneLog() << watchLog();
    }
    void TearDown() override {
        client.reset();
        EXPECT_TRUE(tessel::testing::stopLauncher(watchRoot));
        skeind_test::stopWarden();
        wifi.reset();
        watchWiFi.reset();
        hub.reset();
        (void)tessel::timezone::setDefaultTimeZoneName(std::nullopt);
    }

    std::string watchLog() const { return skeind_test::skeindLog(watchRoot); }
    std::string phoneLog() const { return phoneMark.text(); }

    std::string runWatchHelper(const std::vector<std::string>& args) const {
        tessel::testing::HelperProcess helper(kHelper, args, watchRoot);
        std::string out = helper.readRest();
        return helper.wait(30s) == 0 ? out : "status " + out;
    }

    struct Known {
        std::string password; // "-": none in the credential store
        int64_t reason = -1;
    };
    // The watch's known networks by SSID; nullopt when its skeind did not answer.
    std::optional<std::map<std::string, Known>> watchKnown() const {
        const std::string out = runWatchHelper({"known"});
        if (out.find("done\n") == std::string::npos) return std::nullopt;
        std::map<std::string, Known> networks;
        std::istringstream lines(out);
        std::string word, ssid;
        while (lines >> word && word == "network") {
            Known k;
            lines >> ssid >> k.password >> k.reason;
            networks[ssid] = k;
        }
        return networks;
    }
    bool phoneKnows(const std::string& ssid) const {
        // (No known network at all is answered with no list.)
        auto phone = client->copyNetworks(false);
        if (phone)
            for (const auto& v : *phone) {
                auto d = prim::cast<prim::Dictionary>(v);
                if (d && d->getString("SSID_STR") == ssid) return true;
            }
        return false;
    }
    bool watchHas(const std::string& ssid, const std::string& password) const {
        auto known = watchKnown();
        return known && known->contains(ssid) && known->at(ssid).password == password;
    }

    // Both engines quiet: nothing pending, and each side has processed every
    // list the other delivered.
    bool waitForQuiet() const {
        return waitFor(
            [&] {
                const std::string phone = phoneLog(), watch = watchLog();
                return syncSettled(phone) && syncSettled(watch) && listsProcessed(phone) >= listsDelivered(watch) &&
                       listsProcessed(watch) >= listsDelivered(phone);
            },
            30s);
    }

    tessel::testing::FileMark phoneMark{tessel::paths::logDir() / "skeind.log"};
    fs::path watchRoot;
    fs::path hubPath;
    std::unique_ptr<tessel::peerrelay::PeerRelayHub> hub;
    std::unique_ptr<skeind_test::SimulatedWiFi> wifi, watchWiFi;
    std::unique_ptr<skein::Client> client;
};

TEST_F(TwoDaemonWatchSyncSystemTest, APhoneNetworkReachesTheWatchWithItsPasswordAndItsRemovalFollows) {
    ASSERT_EQ(client->addNetwork(*skeind_test::personal("PairedHome", "paired-pass-1", true)), 0);
    ASSERT_TRUE(waitFor([&] { return watchHas("PairedHome", "paired-pass-1"); }, 30s)) << watchLog();
    EXPECT_EQ(watchKnown()->at("PairedHome").reason, 3);
    // The passphrase is in the watch's credential store only: not in its log or preferences.
    EXPECT_EQ(watchLog().find("paired-pass-1"), std::string::npos);
    EXPECT_EQ(tessel::testing::readFile(watchRoot / "Library/Preferences/SystemConfiguration/com.corvex.wifi.plist")
                  .find("paired-pass-1"),
              std::string::npos);

    // Removed at once, while the watch's own list (still holding the
    // network) may be on its way back: that older list does not bring it back.
    auto home = skeind_test::personal("PairedHome", "", true);
    home->remove("WiFiNetworkPasswordString");
    ASSERT_EQ(client->removeNetwork(*home, 1), 0);
    ASSERT_TRUE(waitFor(
        [&] {
            auto known = watchKnown();
            return known && !known->contains("PairedHome");
        },
        30s))
        << watchLog();
    EXPECT_NE(watchLog().find("REMOVE <PairedHome> from plist"), std::string::npos);
    // The removal took the password out of the watch's credential store too.
    EXPECT_EQ(runWatchHelper({"password", "PairedHome"}), "password -\n");
    // The phone still knows none of it either: the watch's echo did not bring it back.
    ASSERT_TRUE(waitForQuiet()) << phoneLog() << watchLog();
    EXPECT_FALSE(phoneKnows("PairedHome"));
    EXPECT_FALSE(watchKnown()->contains("PairedHome"));

    // Both devices restart: neither brings the network back from what it
    // stored, nor does what they send each other on meeting again.
    client.reset();
    ASSERT_TRUE(tessel::testing::stopLauncher(watchRoot));
    skeind_test::stopWarden();
    ASSERT_TRUE(waitFor([&] { return hub->connectedDevices(kService).empty(); }, 20s));
    ASSERT_TRUE(waitFor([&] { return watchKnown().has_value(); }, 30s)) << watchLog();
    client = skein::Client::open(0, nullptr, 30000);
    ASSERT_TRUE(client) << skeind_test::skeindOutput();
    ASSERT_TRUE(waitFor([&] { return hub->connectedDevices(kService).size() == 2; }, 20s)) << phoneLog() << watchLog();
    ASSERT_TRUE(waitForQuiet()) << phoneLog() << watchLog();
    EXPECT_FALSE(phoneKnows("PairedHome")) << phoneLog();
    EXPECT_FALSE(watchKnown()->contains("PairedHome")) << watchLog();
    EXPECT_EQ(runWatchHelper({"password", "PairedHome"}), "password -\n");
}

TEST_F(TwoDaemonWatchSyncSystemTest, APhoneChangeMadeWhileTheWatchsAnswerIsInFlightSurvives) {
    // The hub holds every send until released, in order.
    hub->setDeliveryMode(DeliveryMode::Hold);
    ASSERT_EQ(client->addNetwork(*skeind_test::personal("PairedHome", "paired-pass-1", true)), 0);
    ASSERT_TRUE(waitFor([&] { return listsHeldFrom(*hub, "phone") >= 1; }, 20s)) << phoneLog();
    // The phone's list reaches the watch; the watch's answer (PairedHome
    // only) is held on its way back.
    hub->releaseHeld();
    ASSERT_TRUE(waitFor([&] { return listsHeldFrom(*hub, "watch") >= 1; }, 30s)) << phoneLog() << watchLog();
    ASSERT_TRUE(watchHas("PairedHome", "paired-pass-1")) << watchLog();
    // Meanwhile the phone adds another network; its list is held behind the answer.
    ASSERT_EQ(client->addNetwork(*skeind_test::personal("PairedSecond", "paired-pass-3", true)), 0);
    ASSERT_TRUE(waitFor([&] { return listsHeldFrom(*hub, "phone") >= 1; }, 20s)) << phoneLog();
    hub->setDeliveryMode(DeliveryMode::Deliver);
    hub->releaseHeld();

    ASSERT_TRUE(waitFor([&] { return watchHas("PairedSecond", "paired-pass-3"); }, 30s)) << phoneLog() << watchLog();
    ASSERT_TRUE(waitForQuiet()) << phoneLog() << watchLog();
    EXPECT_NE(phoneLog().find("older rxd list refused"), std::string::npos) << phoneLog();
    EXPECT_EQ(phoneLog().find("REMOVE <PairedSecond> from plist"), std::string::npos) << phoneLog();
    EXPECT_TRUE(phoneKnows("PairedSecond"));
    EXPECT_TRUE(phoneKnows("PairedHome"));
    EXPECT_TRUE(watchHas("PairedHome", "paired-pass-1"));
}

TEST_F(TwoDaemonWatchSyncSystemTest, NetworksAddedOnBothSidesAtOnceEndOnBoth) {
    hub->setDeliveryMode(DeliveryMode::Hold);
    ASSERT_EQ(client->addNetwork(*skeind_test::personal("PairedPhone", "phone-pass", true)), 0);
    ASSERT_EQ(runWatchHelper({"add", "PairedWatch", "watch-pass"}), "added 0\n");
    // Each side's list is on its way before either has seen the other's.
    ASSERT_TRUE(waitFor([&] { return listsHeldFrom(*hub, "phone") >= 1 && listsHeldFrom(*hub, "watch") >= 1; }, 30s))
        << phoneLog() << watchLog();
    hub->setDeliveryMode(DeliveryMode::Deliver);
    hub->releaseHeld();

    ASSERT_TRUE(waitFor([&] { return watchHas("PairedPhone", "phone-pass") && phoneKnows("PairedWatch"); }, 30s))
        << phoneLog() << watchLog();
    ASSERT_TRUE(waitForQuiet()) << phoneLog() << watchLog();
    EXPECT_TRUE(watchHas("PairedPhone", "phone-pass"));
    EXPECT_TRUE(watchHas("PairedWatch", "watch-pass"));
    EXPECT_TRUE(phoneKnows("PairedPhone"));
    EXPECT_TRUE(phoneKnows("PairedWatch"));
    EXPECT_EQ(tessel::credstore::copyPassword(kWiFiSecurityService, "PairedWatch").value_or("-"), "watch-pass");
}

TEST_F(TwoDaemonWatchSyncSystemTest, ThePhonesCountryCodeIsAppliedOnTheWatchAndNotSentBack) {
    // The phone's locale manager settles on "ID" once Wi-Fi is on with its
    // device; the watch hands it to its own device.
    ASSERT_TRUE(waitFor([&] { return runWatchHelper({"country", "en0"}) == "country ID\n"; }, 30s))
        << runWatchHelper({"country", "en0"}) << phoneLog() << watchLog();
    EXPECT_NE(phoneLog().find("sendLocaleToTrinket: isoCountryStr ID"), std::string::npos);
    EXPECT_EQ(watchLog().find("Error setting locale"), std::string::npos);
    EXPECT_EQ(watchLog().find("Invalid iso country code"), std::string::npos);
    ASSERT_TRUE(waitForQuiet()) << phoneLog() << watchLog();
    for (const auto& d : hub->deliveries()) {
        if (d.from != "watch") continue;
        auto decoded = tessel::gnd::GndKeyedUnarchiver::unarchivedObject(prim::String::staticTypeID(), d.data);
        EXPECT_FALSE(decoded) << "the watch sent a country code back";
    }
}

TEST_F(TwoDaemonWatchSyncSystemTest, ADeliveryTheHubWithholdsIsResentOnce) {
    tessel::testing::FileMark sent(tessel::paths::logDir() / "skeind.log");
    hub->setDeliveryMode(DeliveryMode::Drop);
    const size_t before = hub->sendCount();
    ASSERT_EQ(client->addNetwork(*skeind_test::personal("PairedCafe", "paired-pass-2", true)), 0);
    ASSERT_TRUE(waitFor([&] { return hub->sendCount() == before + 1; }, 20s)) << phoneLog();
    EXPECT_FALSE(watchHas("PairedCafe", "paired-pass-2"));
    // The watchdog's one resend gets through.
    hub->setDeliveryMode(DeliveryMode::Deliver);
    ASSERT_TRUE(waitFor([&] { return watchHas("PairedCafe", "paired-pass-2"); }, 30s))
        << phoneLog() << watchLog();
    // The watch's echo changes nothing on the phone, so nothing more is sent.
    ASSERT_TRUE(waitForQuiet()) << phoneLog() << watchLog();
    EXPECT_EQ(count(sent.text(), "sendToTrinketOfDataType: dataType 0, success 1"), 2u) << sent.text();
}

} // namespace
