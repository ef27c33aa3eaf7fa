// GNTWiFiManager against the real skeind on the simulated driver with the
// run fixture: the open "TesselGuest", the WPA2 "TesselHome" and the hidden
// WPA2 "TesselHidden". Scans and open joins go through skeind; encrypted
// joins straight through the driver-access library, as the shell does them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "diagmode/shell/gnt_user_settings.h"
#include "diagmode/shell/gnt_wifi_manager.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/log/log.h"
#include "platform/primlib/values.h"
#include "platform/runloop/runloop.h"
#include "platform/testing/testing.h"
#include "platform/wifidriver/wifidriver.h"
#include "wifi/client/skein_client.h"
#include "wifi/daemon/tests/system/skeind_root_support.h"

namespace gantry {
namespace {

namespace prim = tessel::prim;
using namespace std::chrono_literals;
using tessel::gnd::GndNotification;
using tessel::gnd::GndNotificationCenter;
using tessel::runloop::RunLoop;

constexpr const char* kHomePassword = "tessel-home-2026";
constexpr const char* kHiddenPassword = "tessel-hidden-2026";

// Every Wi-Fi notification the manager posts, in order, from any thread.
class NotificationLog {
public:
    NotificationLog() {
        for (const char* name :
             {GNTWiFiPowerStateDidChangeNotification, GNTWiFiNetworkScanCompletedNotification,
              GNTWiFiSignalStrengthChangedNotification, GNTWiFiManagerWillAssociateToOpenNetworkNotification,
              GNTWiFiManagerWillAssociateToEncryptedNetworkNotification,
              GNTWiFiManagerAssociateToOpenNetworkFailedNotification, GNTWiFiNetworkAssociationCompletedNotification,
              GNTWiFiManagerDidAssociateToOpenNetworkNotification,
              GNTWiFiManagerDidAssociateToEncryptedNetworkNotification})
            GndNotificationCenter::defaultCenter().addObserver(this, name, nullptr, [this](const GndNotification& n) {
                std::lock_guard<std::mutex> lock(mu_);
                seen_.push_back(n);
            });
    }
    ~NotificationLog() { GndNotificationCenter::defaultCenter().removeObserver(this); }

    size_t count(const std::string& name) const {
        std::lock_guard<std::mutex> lock(mu_);
        return size_t(std::count_if(seen_.begin(), seen_.end(), [&](const auto& n) { return n.name == name; }));
    }
    // The user info of the last one of `name`.
    prim::Ref<prim::Dictionary> last(const std::string& name) const {
        std::lock_guard<std::mutex> lock(mu_);
        for (auto it = seen_.rbegin(); it != seen_.rend(); ++it)
            if (it->name == name) return it->userInfo ? it->userInfo : prim::Dictionary::make();
        return nullptr;
    }
    std::optional<int64_t> lastError(const std::string& name) const {
        auto info = last(name);
        return info ? info->getInt(GNTWiFiManagerErrorKey) : std::nullopt;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mu_);
        seen_.clear();
    }

private:
    mutable std::mutex mu_;
    std::vector<GndNotification> seen_;
};

class WiFiManagerSystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(skeind_test::startWiFiWithDevice(wifi_));
        // Tests of one process share the root: nothing known, nothing joined.
        if (auto known = wifi_.client->copyNetworks(false))
            for (const auto& item : *known)
                if (auto network = prim::cast<prim::Dictionary>(item)) wifi_.client->removeNetwork(*network, 0);
        wifi_.client->deviceDisassociate("en0");
        ASSERT_TRUE(tessel::testing::waitFor([&] { return !wifi_.client->deviceCopyCurrentNetwork("en0").object(); }, 20s));
        log_ = std::make_unique<NotificationLog>();
    }
    void TearDown() override {
        manager_.reset();
        log_.reset();
        wifi_.client.reset();
        skeind_test::stopWarden();
        wifi_.hardware.reset();
    }

    GNTWiFiManager& manager() {
        if (!manager_) manager_ = std::make_unique<GNTWiFiManager>();
        return *manager_;
    }
    bool runUntil(const std::function<bool()>& condition, std::chrono::seconds timeout = 30s) {
        return RunLoop::current().runUntil(condition, timeout);
    }
    // One completed broadcast scan's names.
    std::vector<std::string> scanNames() {
        size_t before = log_->count(GNTWiFiNetworkScanCompletedNotification);
        manager().startWiFiNetworkScan();
        EXPECT_TRUE(runUntil([&] { return log_->count(GNTWiFiNetworkScanCompletedNotification) > before; }))
            << skeind_test::skeindLog().substr(0, 4000);
        manager().stopWiFiNetworkScan();
        std::vector<std::string> names;
        for (const auto& item : *manager().filteredWiFiScanResults())
            if (auto record = prim::cast<prim::Dictionary>(item))
                names.push_back(record->getString(WiFiManagerNetworkName).value_or("?"));
        return names;
    }
    // Runs one encrypted join and waits for its one result.
    std::optional<int64_t> encryptedJoin(bool hidden, std::optional<std::string> name,
                                         std::optional<std::string> password, std::optional<int32_t> type) {
        size_t before = log_->count(GNTWiFiManagerDidAssociateToEncryptedNetworkNotification);
        auto number = type ? prim::num(*type) : nullptr;
        if (hidden)
            manager().associateToHiddenEncryptedNetworkWithNamePasswordSecurityType(name, password, number);
        else
            manager().associateToEncryptedNetworkWithNamePasswordSecurityType(name, password, number);
        bool ended = runUntil(
            [&] { return log_->count(GNTWiFiManagerDidAssociateToEncryptedNetworkNotification) > before; }, 60s);
        EXPECT_TRUE(ended);
        if (!ended) return std::nullopt;
        return log_->lastError(GNTWiFiManagerDidAssociateToEncryptedNetworkNotification);
    }
    bool joinedTo(const std::string& ssid) {
        return runUntil([&] { return manager().isAssociatedToNetwork() && manager().currentNetworkSSID() == ssid; });
    }

    skeind_test::RunningWiFi wifi_;
    std::unique_ptr<NotificationLog> log_;
    std::unique_ptr<GNTWiFiManager> manager_;
};

TEST_F(WiFiManagerSystemTest, TakesTheDeviceChecksInItsPowerAndListsTheVisibleNetworks) {
    ASSERT_TRUE(manager().hasDevice());
    EXPECT_TRUE(manager().isWiFiPoweredOn());
    EXPECT_TRUE(GNTUserSettings::sharedInstance()->checkedInWiFiSettings());
    EXPECT_GE(log_->count(GNTWiFiPowerStateDidChangeNotification), 1u);
    EXPECT_FALSE(manager().currentNetworkSSID());
    EXPECT_EQ(manager().signalStrengthBars(), 0);

    // The hidden network's beacons name nothing: it is never listed.
    EXPECT_EQ(scanNames(), (std::vector<std::string>{"TesselGuest", "TesselHome"}));
    auto lookup = manager().filteredNetworksDictionary();
    auto home = lookup->getDict("TesselHome"), guest = lookup->getDict("TesselGuest");
    ASSERT_TRUE(home && guest);
    EXPECT_EQ(home->getBool(WiFiManagerNetworkRequiresPassword), true);
    EXPECT_EQ(home->getInt(WiFiManagerNetworkSecurityType), GNTWiFiSecurityWPA2);
    EXPECT_EQ(guest->getBool(WiFiManagerNetworkRequiresPassword), false);
    EXPECT_EQ(guest->getInt(WiFiManagerNetworkSecurityType), GNTWiFiSecurityNone);
    EXPECT_EQ(home->getString("BSSID"), "2:0:5e:10:0:2"); // skeind's form of 02:00:5e:10:00:02
    // The picker draws each row's bars from the scaled signal in the record.
    for (const auto& record : {home, guest}) {
        auto scaled = record->getDouble(GNTWiFiManager::networkScaledRSSIKey());
        ASSERT_TRUE(scaled);
        EXPECT_GT(*scaled, 0.0);
        EXPECT_LE(*scaled, 1.0);
    }
    EXPECT_FALSE(manager().scanning());
}

// The user had Wi-Fi off: that is what gets recorded for the check-out, and
// the shell switches it on for itself.
TEST_F(WiFiManagerSystemTest, WiFiOffIsRecordedAndSwitchedOn) {
    ASSERT_EQ(wifi_.client->setPower(0).result(), 0);
    ASSERT_EQ(wifi_.client->getPower().result(), 0);
    auto settings = GNTUserSettings::sharedInstance();
    // Only the process's first device is the user's (a run of this one test
    // alone, as CTest runs it, always is).
    const bool firstCheckIn = !settings->checkedInWiFiSettings();
    ASSERT_TRUE(manager().hasDevice());
    EXPECT_TRUE(settings->checkedInWiFiSettings());
    if (firstCheckIn) EXPECT_FALSE(settings->wifiPowerStateOn());
    EXPECT_TRUE(manager().isWiFiPoweredOn());
    EXPECT_NE(wifi_.client->getPower().result(), 0);
}

TEST_F(WiFiManagerSystemTest, TheCycleScansAgainAndKeepsThePreviousResults) {
    manager().startWiFiNetworkScan();
    // During the first scan's notification nothing came before it.
    size_t previousAtFirst = 99;
    GndNotificationCenter::defaultCenter().addObserver(this, GNTWiFiNetworkScanCompletedNotification, nullptr,
                                                       [&](const GndNotification&) {
                                                           if (previousAtFirst == 99)
                                                               previousAtFirst = manager().previousScanFilteredWiFiScanResults()->size();
                                                       });
    ASSERT_TRUE(runUntil([&] { return log_->count(GNTWiFiNetworkScanCompletedNotification) >= 2; }, 40s));
    GndNotificationCenter::defaultCenter().removeObserver(this);
    manager().stopWiFiNetworkScan();
    EXPECT_EQ(previousAtFirst, 0u);
    EXPECT_EQ(manager().previousScanFilteredWiFiScanResults()->size(), 2u);
    EXPECT_EQ(manager().previousScanFilteredNetworksDictionary()->size(), 2u);
}

TEST_F(WiFiManagerSystemTest, AnOpenNetworkJoinsThroughSkeind) {
    auto names = scanNames();
    auto at = std::find(names.begin(), names.end(), "TesselGuest");
    ASSERT_NE(at, names.end());
    const int64_t index = at - names.begin();
    EXPECT_FALSE(manager().attemptingToAssociateToCurrentNetworkByIndex(index));

    manager().associateToNetworkByIndex(index);
    EXPECT_EQ(log_->count(GNTWiFiManagerWillAssociateToOpenNetworkNotification), 1u);
    ASSERT_TRUE(runUntil([&] { return log_->count(GNTWiFiNetworkAssociationCompletedNotification) == 1; }))
        << skeind_test::skeindLog().substr(0, 4000);
    EXPECT_EQ(log_->lastError(GNTWiFiNetworkAssociationCompletedNotification), 0);
    EXPECT_EQ(log_->count(GNTWiFiManagerAssociateToOpenNetworkFailedNotification), 0u);
    ASSERT_TRUE(joinedTo("TesselGuest"));
    EXPECT_TRUE(manager().attemptingToAssociateToCurrentNetworkByIndex(index));
    // The link's reports reach the bars.
    EXPECT_TRUE(runUntil([&] { return manager().signalStrengthBars() > 0; }));
    EXPECT_GE(log_->count(GNTWiFiSignalStrengthChangedNotification), 1u);
    EXPECT_LE(manager().signalStrengthBars(), 3);
    EXPECT_FALSE(manager().attemptingToAssociateToCurrentNetworkByIndex(99));
}

TEST_F(WiFiManagerSystemTest, AListedNetworkWithAPasswordGoesToTheJoinForm) {
    scanNames();
    manager().associateToNetworkBySSID("TesselHome");
    auto info = log_->last(GNTWiFiManagerWillAssociateToEncryptedNetworkNotification);
    ASSERT_TRUE(info);
    auto record = info->getDict(GNTNetworkInfoKey);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->getString(WiFiManagerNetworkName), "TesselHome");
    EXPECT_EQ(log_->count(GNTWiFiManagerWillAssociateToOpenNetworkNotification), 0u);
    EXPECT_EQ(log_->count(GNTWiFiNetworkAssociationCompletedNotification), 0u);
}

TEST_F(WiFiManagerSystemTest, WPA2JoinsWithTheRightPasswordAndSkeindReportsIt) {
    tessel::testing::FileMark ownLog(tessel::log::logFilePath());
    EXPECT_EQ(encryptedJoin(false, "TesselHome", kHomePassword, GNTWiFiSecurityWPA2), 0);
    EXPECT_TRUE(manager().postedDidAssociateToEncryptedNetworkNotification());
    ASSERT_TRUE(joinedTo("TesselHome")) << skeind_test::skeindLog().substr(0, 4000);
    EXPECT_EQ(log_->count(GNTWiFiManagerDidAssociateToEncryptedNetworkNotification), 1u);
    // The join was logged, private values shown, and still without its password.
    const std::string lines = ownLog.text();
    EXPECT_NE(lines.find("Attempting to associate to network with password"), std::string::npos) << lines;
    EXPECT_EQ(lines.find(kHomePassword), std::string::npos);
    EXPECT_EQ(skeind_test::skeindLog().find(kHomePassword), std::string::npos);
}

TEST_F(WiFiManagerSystemTest, AWrongPasswordEndsWithItsCodeOnce) {
    EXPECT_EQ(encryptedJoin(false, "TesselHome", "not-the-password", GNTWiFiSecurityWPA2),
              GNTWiFiManagerErrorWrongPassword);
    EXPECT_FALSE(manager().isAssociatedToNetwork());
    // A later attempt starts afresh and gets its own result.
    EXPECT_EQ(encryptedJoin(false, "TesselHome", kHomePassword, GNTWiFiSecurityWPA2), 0);
    EXPECT_EQ(log_->count(GNTWiFiManagerDidAssociateToEncryptedNetworkNotification), 2u);
}

// The join form retries a busy device five times; here the driver is busy
// for the first five association requests, so the sixth attempt joins.
TEST_F(WiFiManagerSystemTest, ABusyDriverAnswers16UntilItIsFree) {
    ASSERT_EQ(tessel::wifidriver::control("fail 5 16 20"), 0);
    int attempts = 0;
    std::optional<int64_t> result;
    do {
        result = encryptedJoin(false, "TesselHome", kHomePassword, GNTWiFiSecurityWPA2);
        ++attempts;
        if (result == GNTWiFiManagerErrorBusy) continue;
        break;
    } while (attempts < 6);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(attempts, 6);
    EXPECT_EQ(log_->count(GNTWiFiManagerDidAssociateToEncryptedNetworkNotification), 6u);
    EXPECT_TRUE(joinedTo("TesselHome"));
}

// An attempt started the moment the one before it has posted its result
// (as the join form's retry may be) while that one is still closing: each
// attempt's result is posted once, the earlier one's never again.
TEST_F(WiFiManagerSystemTest, AnAttemptStartedAsTheLastOnePostsGetsItsOwnResult) {
    ASSERT_EQ(tessel::wifidriver::control("fail 1 16 20"), 0);
    std::mutex mu;
    std::vector<int64_t> results;
    bool retried = false;
    auto& center = GndNotificationCenter::defaultCenter();
    center.addObserver(this, GNTWiFiManagerDidAssociateToEncryptedNetworkNotification, nullptr,
                       [&](const GndNotification& n) {
                           int64_t error = n.userInfo ? n.userInfo->getInt(GNTWiFiManagerErrorKey).value_or(-1) : -1;
                           {
                               std::lock_guard<std::mutex> lock(mu);
                               results.push_back(error);
                               if (retried) return;
                               retried = true;
                           }
                           // The retry, on the busy attempt's worker before it has closed; it
                           // has begun once the manager's flag is cleared.
                           manager().associateToEncryptedNetworkWithNamePasswordSecurityType(
                               "TesselHome", kHomePassword, prim::num(int32_t(GNTWiFiSecurityWPA2)));
                           tessel::testing::waitFor(
                               [&] { return !manager().postedDidAssociateToEncryptedNetworkNotification(); }, 10s);
                       });
    (void)manager();
    manager().associateToEncryptedNetworkWithNamePasswordSecurityType("TesselHome", kHomePassword,
                                                                      prim::num(int32_t(GNTWiFiSecurityWPA2)));
    EXPECT_TRUE(joinedTo("TesselHome"));
    EXPECT_TRUE(runUntil([&] {
        std::lock_guard<std::mutex> lock(mu);
        return std::find(results.begin(), results.end(), 0) != results.end();
    }));
    center.removeObserver(this);
    std::lock_guard<std::mutex> lock(mu);
    EXPECT_EQ(results, (std::vector<int64_t>{GNTWiFiManagerErrorBusy, 0}));
}

TEST_F(WiFiManagerSystemTest, AHiddenNetworkJoinsAfterADirectedScan) {
    EXPECT_EQ(encryptedJoin(true, "TesselHidden", kHiddenPassword, GNTWiFiSecurityWPA2), 0);
    // skeind names the link by its access point: a hidden network's beacons
    // carry no name for it to read.
    EXPECT_TRUE(tessel::testing::waitFor(
        [&] {
            auto current = wifi_.client->deviceCopyCurrentNetwork("en0").as<prim::Dictionary>();
            return current && current->getString("BSSID") == "2:0:5e:10:0:3";
        },
        20s));
}

// Attempts that cannot reach an outcome still end with one result.
TEST_F(WiFiManagerSystemTest, EveryEncryptedAttemptEndsWithOneResult) {
    EXPECT_EQ(encryptedJoin(false, std::nullopt, kHomePassword, GNTWiFiSecurityWPA2), GNTWiFiManagerErrorNoNetwork);
    // Types that are not handled join as open networks: the open one joins...
    EXPECT_EQ(encryptedJoin(false, "TesselGuest", std::nullopt, 12), 0);
    EXPECT_TRUE(joinedTo("TesselGuest"));
    // ...and a WPA2 network refuses the open join.
    auto refused = encryptedJoin(false, "TesselHome", kHomePassword, 3);
    ASSERT_TRUE(refused);
    EXPECT_NE(*refused, 0);
    // A null type reads as none.
    auto none = encryptedJoin(false, "TesselHome", std::nullopt, std::nullopt);
    ASSERT_TRUE(none);
    EXPECT_NE(*none, 0);
    EXPECT_EQ(log_->count(GNTWiFiManagerDidAssociateToEncryptedNetworkNotification), 4u);
}

TEST_F(WiFiManagerSystemTest, HiddenOpenJoinThatFindsNothingEndsWithNoNetwork) {
    ASSERT_TRUE(manager().hasDevice());
    manager().associateToHiddenUnencryptedNetworkWithName("NoSuchNetwork");
    ASSERT_TRUE(runUntil([&] { return log_->count(GNTWiFiManagerDidAssociateToOpenNetworkNotification) == 1; }));
    EXPECT_EQ(log_->lastError(GNTWiFiManagerDidAssociateToOpenNetworkNotification), GNTWiFiManagerErrorNoNetwork);
    EXPECT_FALSE(manager().scanning());
}

TEST_F(WiFiManagerSystemTest, PowerFollowsTheDaemon) {
    ASSERT_TRUE(manager().isWiFiPoweredOn());
    size_t before = log_->count(GNTWiFiPowerStateDidChangeNotification);
    manager().setPowered(false);
    EXPECT_FALSE(manager().isWiFiPoweredOn());
    EXPECT_GT(log_->count(GNTWiFiPowerStateDidChangeNotification), before);
    // Someone else switching it on reaches the manager through its device.
    ASSERT_EQ(wifi_.client->setPower(1).result(), 0);
    EXPECT_TRUE(runUntil([&] { return manager().isWiFiPoweredOn(); }));
}

} // namespace
} // namespace gantry

namespace gantry {
namespace {

// skeind up before the Wi-Fi hardware: the manager keeps retrying its scan
// without a device; skeind started again with the hardware there brings
// the device through the client's restart, and scans go on as usual.
TEST(WiFiManagerLateDeviceSystemTest, ScansOnceSkeindListsADevice) {
    skeind_test::writeSkeindRoot({}, {});
    auto client = skein::Client::open(0, nullptr, 30000);
    ASSERT_TRUE(client) << skeind_test::skeindOutput();
    NotificationLog log;
    {
        GNTWiFiManager manager;
        EXPECT_FALSE(manager.hasDevice());
        manager.startWiFiNetworkScan();
        client.reset();
        skeind_test::stopWarden();
        auto hardware = skeind_test::startSimulatedWiFi("run.plist");
        ASSERT_TRUE(hardware);
        client = skein::Client::open(0, nullptr, 30000);
        ASSERT_TRUE(client) << skeind_test::skeindOutput();
        EXPECT_TRUE(RunLoop::current().runUntil(
            [&] { return log.count(GNTWiFiNetworkScanCompletedNotification) >= 1; }, 60s))
            << skeind_test::skeindLog().substr(0, 4000);
        EXPECT_TRUE(manager.hasDevice());
        EXPECT_TRUE(manager.isWiFiPoweredOn());
        EXPECT_EQ(manager.filteredWiFiScanResults()->size(), 2u);
        manager.stopWiFiNetworkScan();
        client.reset();
    }
    skeind_test::stopWarden();
}

// A manager made while skeind cannot be reached at all (no launch job, so
// no client of it either, as for a shell whose first use of Wi-Fi comes
// before skeind is there) takes its client once its scan is retried with
// skeind there, and scans as usual.
TEST(WiFiManagerLateDeviceSystemTest, AManagerMadeWithoutSkeindScansOnceItIsThere) {
    ASSERT_FALSE(skein::Client::open(0, nullptr, 2000)) << "skeind is reachable before its root is written";
    NotificationLog log;
    GNTWiFiManager manager;
    EXPECT_FALSE(manager.hasDevice());
    skeind_test::writeSkeindRoot({}, {});
    auto hardware = skeind_test::startSimulatedWiFi("run.plist");
    ASSERT_TRUE(hardware);
    auto client = skein::Client::open(0, nullptr, 30000);
    ASSERT_TRUE(client) << skeind_test::skeindOutput();
    ASSERT_TRUE(skeind_test::waitForDevice(*client));
    manager.startWiFiNetworkScan();
    EXPECT_TRUE(
        RunLoop::current().runUntil([&] { return log.count(GNTWiFiNetworkScanCompletedNotification) >= 1; }, 60s))
        << skeind_test::skeindLog().substr(0, 4000);
    EXPECT_TRUE(manager.hasDevice());
    EXPECT_EQ(manager.filteredWiFiScanResults()->size(), 2u);
    manager.stopWiFiNetworkScan();
    client.reset();
    skeind_test::stopWarden();
}

} // namespace
} // namespace gantry
