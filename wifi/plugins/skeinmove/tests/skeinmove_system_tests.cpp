// skeinmove.so run by the data-migration host stand-in (the upgrademover
// program) against skeind, started by its own wardend on an old-format
// preference file (tests/fixtures/com.corvex.wifi.plist: no version; ad-hoc,
// LEAP, hidden, captive-bypass, leaky-data and home networks) beside the
// settings application's, the home-screen shell's and the radio
// preferences; then the files are read back.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/base/paths.h"
#include "platform/netstate/preferences.h"
#include "platform/prefs/prefs.h"
#include "platform/primlib/plist.h"
#include "platform/primlib/values.h"
#include "platform/testing/helper_process.h"
#include "platform/testing/testing.h"
#include "wifi/client/skein_client.h"
#include "wifi/daemon/tests/system/skeind_root_support.h"

namespace fs = std::filesystem;
namespace prim = tessel::prim;
using namespace std::chrono_literals;
using namespace skeind_test;

namespace {

// Read as a template and never written: each test edits its own copy in memory and saves that
// under the test root.
const fs::path kFixture = fs::path(SKEINMOVE_FIXTURES) / "com.corvex.wifi.plist";

fs::path wifiPreferencesFile() { return tessel::netstate::preferencesDirectory() / "com.corvex.wifi.plist"; }

// Gives null both for a file that cannot be read and for one whose top level is not a dictionary,
// so callers assert on the result before using it.
prim::Ref<prim::Dictionary> readDictionary(const fs::path& file) {
    auto read = prim::readPlistFile(file);
    return read ? prim::cast<prim::Dictionary>(*read) : nullptr;
}

// Returns void because a fatal gtest assertion needs that. Such a failure leaves just this
// function, so callers wrap the call in ASSERT_NO_FATAL_FAILURE to stop as well.
void writeDictionary(const fs::path& file, const prim::Dictionary& d) {
    fs::create_directories(file.parent_path());
    ASSERT_TRUE(prim::writePlistFile(file, d, prim::PlistFormat::XML).ok()) << file;
}

// The known network of that name in a preference file's dictionary.
prim::Ref<prim::Dictionary> network(const prim::Dictionary& prefs, const std::string& name) {
    if (auto list = prefs.getArray("List of known networks"))
        for (const auto& item : *list)
            if (auto n = prim::cast<prim::Dictionary>(item); n && n->getString("SSID_STR") == name) return n;
    // A missing network gives null, which the tests tell apart from a network with unexpected
    // values.
    return nullptr;
}

// A null list gives an empty vector, so a missing property shows up as a failed comparison and not
// as a crash.
std::vector<int64_t> integers(const prim::Array* list) {
    std::vector<int64_t> out;
    if (list)
        for (const auto& item : *list)
            if (auto n = prim::cast<prim::Number>(item)) out.push_back(n->int64Value());
    return out;
}

// Each test calls prepare, then migrate, then reads the result. Live questions such as powered
// have to come before storedWiFiPreferences, which drops the client and ends the daemon.
class SkeinmoveSystemTest : public ::testing::Test {
protected:
    // The root as an upgraded device has it; `change` edits the Wi-Fi
    // preferences before they are written.
    void prepare(bool airplaneMode, bool internalBuild, const std::function<void(prim::Dictionary&)>& change = {}) {
        writeSkeindRoot({"upgrademover"}, {});
        auto prefs = readDictionary(kFixture);
        ASSERT_TRUE(prefs) << kFixture;
        if (change) change(*prefs);
        // All preference files are written before the simulated Wi-Fi starts below, so the daemon
        // and the plug-in find them in place from the beginning.
        ASSERT_NO_FATAL_FAILURE(writeDictionary(wifiPreferencesFile(), *prefs));
        ASSERT_NO_FATAL_FAILURE(writeDictionary(tessel::netstate::preferencesDirectory() / "com.corvex.radios.plist",
                                                *prim::dict({{"AirplaneMode", airplaneMode}})));
        // The values cover each path of the move: two true flags to copy, a false one to drop, two
        // keys to remove outright, and an unrelated one that has to survive.
        ASSERT_NO_FATAL_FAILURE(writeDictionary(
            tessel::paths::prefsDir() / "com.corvex.preferences.plist",
            *prim::dict({{"WiFiSettingsLogging", true},
                         {"WiFiATJPickerLogging", false},
                         {"HDWiFiDontAskShown", true},
                         {"ShowUnprovisionedHS20Networks", true},
                         {"WiFiKnownNetworks", prim::array({"Home"})},
                         {"UnrelatedSetting", 3}})));
        ASSERT_NO_FATAL_FAILURE(writeDictionary(tessel::paths::prefsDir() / "com.corvex.homedeck.plist",
                                                *prim::dict({{"HDShowRSSI", true}, {"HDOther", 1}})));
        // "Phone7,1" is one of the product types without WAPI, so the WAPI step has something to
        // do. The second trait decides whether resetInternalSettings clears anything.
        auto traits = prim::dict({{"ProductType", "Phone7,1"}, {"corvex-internal-install", internalBuild}});
        wifi_ = startSimulatedWiFi("run.plist", traits.get());
        ASSERT_TRUE(wifi_);
        skein::OpenStatus opened;
        client_ = skein::Client::open(0, &opened, 30000);
        ASSERT_TRUE(client_) << "kr " << opened.kr << ", result " << opened.result << "\n" << skeindOutput();
        // Waits for the simulated device, so that the power checks and the migration do not run
        // ahead of it.
        ASSERT_TRUE(waitForDevice(*client_)) << skeindLog().substr(0, 6000);
    }

    // Runs the bundle in the host; its report line.
    std::string migrate() {
        auto run = tessel::testing::HelperProcess::run(
            "upgrademover", {(tessel::paths::binDir() / "skeinmove.so").string()}, 120s);
        // A non-fatal check, since fatal ones cannot be used in a function that returns a value.
        // The output is returned even after a failed run, so the test can still show it.
        EXPECT_EQ(run.status, 0) << run.output << skeindLog().substr(0, 6000);
        return run.output;
    }

    // A failed call reads as off, so polling through waitFor simply tries again.
    bool powered() {
        auto reply = client_->getPower();
        return reply.ok() && reply.result() != 0;
    }

    // Ends skeind, then reads what it left in its preference file.
    prim::Ref<prim::Dictionary> storedWiFiPreferences() {
        // Leaves client_ empty, so powered must not be called after this.
        client_.reset();
        stopWarden();
        return readDictionary(wifiPreferencesFile());
    }

    // Runs after failed tests too, where the daemon may still be up. After storedWiFiPreferences
    // the client is already gone, and resetting an empty pointer does nothing.
    void TearDown() override {
        client_.reset();
        wifi_.reset();
        stopWarden();
    }

    std::unique_ptr<SimulatedWiFi> wifi_;
    std::unique_ptr<skein::Client> client_;
};

// Starts without a stored version, which counts as 0, so each ladder row runs on a customer build
// with airplane mode off. The live power state and logs are checked first, the stored files
// afterwards.
TEST_F(SkeinmoveSystemTest, AnOldPreferenceFileClimbsTheWholeLadderToVersionNine) {
    ASSERT_NO_FATAL_FAILURE(prepare(false, false));
    // Establishes that Wi-Fi starts off, so the later power check proves that the migration
    // switched it on.
    ASSERT_FALSE(powered());
    const std::string report = migrate();
    // The line carries the plug-in's four answers to the host: class name, estimate, progress and
    // result.
    EXPECT_NE(report.find("data class WiFiManager, estimated 10 s, progress -1, migration succeeded"),
              std::string::npos)
        << report;
    EXPECT_TRUE(tessel::testing::waitFor([&] { return powered(); }, 20s));
    const std::string hostLog = tessel::testing::readFile(tessel::paths::logDir() / "upgrademover.log");
    EXPECT_NE(hostLog.find("skeinmove: updated preferences version from 0 to 9"), std::string::npos) << hostLog;
    // The 5 counts all hidden networks with directed scan, not the two that were cleared.
    EXPECT_NE(hostLog.find("-[skeinmove patchHiddenNetworks:] #5"), std::string::npos) << hostLog;

    auto prefs = storedWiFiPreferences();
    ASSERT_TRUE(prefs);
    EXPECT_EQ(prefs->getInt("version"), 9);
    EXPECT_EQ(prefs->getBool("IsOrphanedNZSCleanUpRequired"), true);
    // The stored counterpart of the power state: 1 here, and 0 in the airplane mode test.
    EXPECT_EQ(prefs->getInt("AllowEnable"), 1);
    EXPECT_EQ(prefs->getBool("WAPIEnabled"), false);
    // Removed by the ladder and the reset of a customer build.
    for (const char* gone : {"EnhancedWoWEnabled", "LoggingEnabled", "DriverLoggingEnabled", "ShowKnownNetworksUI",
                             "ShowUnprovisionedHS20Networks", "WiFiSettingsLogging", "WiFiATJPickerLogging"})
        EXPECT_FALSE(prefs->contains(gone)) << gone;
    // Moved from the settings application's domain and kept.
    EXPECT_EQ(prefs->getBool("HDWiFiDontAskShown"), true);

    auto picnic = network(*prefs, "Picnic");
    ASSERT_TRUE(picnic);
    EXPECT_EQ(picnic->getBool("enabled"), false);
    auto leap = network(*prefs, "CorpLEAP");
    ASSERT_TRUE(leap);
    // The fixture holds 17, 25, 17, as the version 9 test shows; one removal takes the first 17
    // and leaves the last.
    EXPECT_EQ(integers(leap->getArray("AcceptEAPTypes").get()), (std::vector<int64_t>{25, 17}));
    EXPECT_FALSE(leap->contains("networkChannelListKey"));
    auto profile = network(*prefs, "CorpProfile");
    ASSERT_TRUE(profile);
    // Still has its leading 17, because profile-based networks are skipped.
    EXPECT_EQ(integers(profile->getArray("AcceptEAPTypes").get()), (std::vector<int64_t>{17, 25}));
    // The three hidden networks used last keep the directed scan.
    for (const char* kept : {"Hidden1", "Hidden2", "Hidden3"}) {
        auto n = network(*prefs, kept);
        ASSERT_TRUE(n) << kept;
        EXPECT_EQ(n->getBool("UserDirected"), true) << kept;
    }
    for (const char* cleared : {"Hidden4", "Hidden5"}) {
        auto n = network(*prefs, cleared);
        ASSERT_TRUE(n) << cleared;
        // The flag is expected to be present and false, not removed.
        EXPECT_EQ(n->getBool("UserDirected"), false) << cleared;
    }
    EXPECT_FALSE(network(*prefs, "CafeBypass")->contains("CaptiveBypass"));
    // Profile and carrier networks keep the bypass that CafeBypass lost.
    EXPECT_EQ(network(*prefs, "HotelProfile")->getBool("CaptiveBypass"), true);
    EXPECT_EQ(network(*prefs, "CarrierWiFi")->getBool("CaptiveBypass"), true);
    auto leaky = network(*prefs, "LeakyCafe");
    ASSERT_TRUE(leaky);
    EXPECT_FALSE(leaky->contains("LEAKY_AP_LEARNED_DATA"));
    auto bssList = leaky->getArray("networkKnownBSSListKey");
    ASSERT_TRUE(bssList);
    // Both BSS entries have to remain, each without the learned data but with its BSSID.
    ASSERT_EQ(bssList->size(), 2u);
    for (const auto& item : *bssList) {
        auto bss = prim::cast<prim::Dictionary>(item);
        ASSERT_TRUE(bss);
        EXPECT_FALSE(bss->contains("LEAKY_AP_LEARNED_DATA"));
        EXPECT_TRUE(bss->getString("BSSID"));
    }
    EXPECT_EQ(network(*prefs, "Home")->getBool("enabled"), true);

    auto settings = readDictionary(tessel::paths::prefsDir() / "com.corvex.preferences.plist");
    ASSERT_TRUE(settings);
    // Six keys were written and five are removed, which leaves UnrelatedSetting alone.
    EXPECT_EQ(settings->keys().size(), 1u) << settings->description();
    EXPECT_EQ(settings->getInt("UnrelatedSetting"), 3);
    auto homeScreen = readDictionary(tessel::paths::prefsDir() / "com.corvex.homedeck.plist");
    ASSERT_TRUE(homeScreen);
    EXPECT_FALSE(homeScreen->contains("HDShowRSSI"));
    EXPECT_EQ(homeScreen->getInt("HDOther"), 1);
}

// The counterpart of the full climb: version 9 gives an empty plan, the internal trait skips the
// reset, and airplane mode stops the power switch. What still changes is the clean-up flag.
TEST_F(SkeinmoveSystemTest, AtVersionNineOnlyTheFinalStepsRunAndAirplaneModeKeepsWiFiOff) {
    ASSERT_NO_FATAL_FAILURE(prepare(true, true, [](prim::Dictionary& prefs) { prefs.set("version", 9); }));
    ASSERT_FALSE(powered());
    (void)migrate();
    const std::string hostLog = tessel::testing::readFile(tessel::paths::logDir() / "upgrademover.log");
    // The version is written back even though it did not move.
    EXPECT_NE(hostLog.find("skeinmove: updated preferences version from 9 to 9"), std::string::npos) << hostLog;
    EXPECT_NE(hostLog.find("skeinmove: in airplane mode, not turning WiFi on"), std::string::npos) << hostLog;
    EXPECT_FALSE(powered());

    auto prefs = storedWiFiPreferences();
    ASSERT_TRUE(prefs);
    EXPECT_EQ(prefs->getInt("version"), 9);
    // Set by the final steps, which shows that they run without any ladder step.
    EXPECT_EQ(prefs->getBool("IsOrphanedNZSCleanUpRequired"), true);
    EXPECT_EQ(prefs->getInt("AllowEnable"), 0);
    // No ladder step ran: the old settings and networks are as they were.
    EXPECT_EQ(prefs->getBool("EnhancedWoWEnabled"), true);
    EXPECT_EQ(prefs->getBool("WAPIEnabled"), true);
    EXPECT_EQ(network(*prefs, "Picnic")->getBool("enabled"), true);
    // All three entries are still there, which confirms the list the LEAP step starts from in the
    // other test.
    EXPECT_EQ(integers(network(*prefs, "CorpLEAP")->getArray("AcceptEAPTypes").get()),
              (std::vector<int64_t>{17, 25, 17}));
    EXPECT_EQ(network(*prefs, "Hidden5")->getBool("UserDirected"), true);
    // An internal build keeps its display and logging settings.
    EXPECT_EQ(prefs->getBool("LoggingEnabled"), true);
    EXPECT_EQ(prefs->getBool("ShowKnownNetworksUI"), true);
    auto homeScreen = readDictionary(tessel::paths::prefsDir() / "com.corvex.homedeck.plist");
    ASSERT_TRUE(homeScreen);
    // The reset returns before it opens the home-screen domain, so this key survives.
    EXPECT_EQ(homeScreen->getBool("HDShowRSSI"), true);
}

} // namespace
