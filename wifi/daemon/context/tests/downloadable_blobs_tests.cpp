/*
 * Exercises the path from a catalog of downloadable assets to the health monitor preference. Cases
 * write asset files and a catalog, start the blobs manager on the test thread's run loop, and turn
 * that loop until a preference, a version or a log line shows the result. Smaller cases call the
 * behavior check, the choice of the best asset and the read of an installed asset directly.
 * Catalog, asset directory, preferences and build version are shared state, so the fixture resets
 * them before each of its cases, and files must be in place before the catalog that names them is
 * written.
 */
#include "wifi/daemon/context/wifi_downloadable_blobs_manager.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/downloadableblobs/downloadableblobs.h"
#include "platform/primlib/plist.h"
#include "platform/runloop/runloop.h"
#include "wifi/daemon/manager/wifi_manager.h"
#include "wifi/daemon/manager/wifi_manager_prefs.h"
#include "wifi/daemon/metrics/wifi_metrics.h"
#include "wifi/daemon/tests/core_support.h"
#include "wifi/daemon/wifi_logging.h"

namespace prim = tessel::prim;
namespace dl = tessel::downloadableblobs;
using prim::Ref;

namespace {

constexpr const char* kType = kWiFiDownloadableBlobsAssetType;

// An asset held in memory only, for the selection walk. State 1 means installed and 0 not
// installed; the compatibility version defaults to 1, the one the walk accepts.
dl::DLAssetPtr asset(uint64_t version, int64_t state, int64_t compat = 1) {
    return std::make_shared<dl::DLAsset>(
        kType,
        prim::dict({{"DLAttributeCompatibilityVersion", compat},
                    {"DLAttributeContentVersion", static_cast<int64_t>(version)}}),
        state, "");
}

// Wraps the builds in the nesting the behavior check looks through: HealthMonitor,
// DisabledOSVersions, then the "tessel" array. An empty vector gives an empty array, not a missing
// key.
Ref<prim::Dictionary> behaviorListing(std::vector<std::string> builds) {
    auto list = prim::Array::make();
    for (auto& b : builds) list->append(prim::str(b));
    return prim::dict({{"HealthMonitor", prim::dict({{"DisabledOSVersions", prim::dict({{"tessel", list}})}})}});
}

bool logHas(const std::string& text) { return WiFiLoggingCopyBufferText().find(text) != std::string::npos; }

// Runs a real manager against the asset service, with "21A100" as this device's build. Listings in
// the cases either name that build, which disables the health monitor, or name another one.
class BlobsTest : public ::testing::Test {
protected:
    void SetUp() override {
        WiFiMetricsSetUptimeForTesting(3600);
        wifi_core_test::clearWiFiPreferences();
        wifi_core_test::writeTraits(prim::dict({{"BuildVersion", "21A100"}}));
        // Both the catalog and the asset files of earlier cases have to go, or the first query
        // would find old versions. This happens before the manager is created and long before
        // start makes the first query.
        ASSERT_TRUE(dl::removeCatalog(kType));
        std::error_code ec;
        std::filesystem::remove_all(*dl::assetTypeDirectory(kType), ec);
        WiFiLoggingResetBuffer();
        manager = wifi_core_test::createManager();
        ASSERT_TRUE(manager);
    }
    void TearDown() override {
        // Invalidated before the reference is dropped, so a result still queued on the loop finds
        // its owner gone.
        if (blobs) blobs->invalidate();
        blobs = nullptr;
        // The test server case changes this setting for the asset type, and it would otherwise
        // carry over into later cases.
        dl::DLSetAssetServerURLForAssetType("file:server", kType); // the service's own

        // One pass without waiting runs what is already queued while the manager still exists.
        loop().runInMode(tessel::runloop::kDefaultMode, std::chrono::milliseconds(0));
        manager = nullptr;
        wifi_core_test::writeTraits(prim::Dictionary::make());
    }
    static tessel::runloop::RunLoop& loop() { return tessel::runloop::RunLoop::current(); }
    // Kept out of SetUp because cases first prepare the catalog or preferences that the manager
    // reads when it starts.
    void start() {
        blobs = Ref<WiFiDownloadableBlobsManager>::adopt(
            __WiFiManagerCreateDownloadableBlobsManager(manager.get(), &loop(), tessel::runloop::kDefaultMode));
        ASSERT_TRUE(blobs);
    }
    // An unset preference gives nullopt, which equals neither true nor false. A wait for false
    // therefore ends only once false has really been written.
    std::optional<bool> preference() {
        auto v = prim::cast<prim::Boolean>(
            WiFiManagerGetPreferenceValue(manager.get(), kWiFiDownloadableBlobsHealthMonitorKey));
        if (!v) return std::nullopt;
        return v->value();
    }
    // An asset entry in the catalog; installed ones get their files now,
    // others are put on the server.
    static Ref<prim::Dictionary> publish(uint64_t version, bool installed, const std::vector<std::string>& builds,
                                         const std::string& server = "server") {
        const std::string folder = "v" + std::to_string(version);
        // Installed version 5 goes to "v5" in the type's directory, while version 6 that is not
        // installed goes to "server/v6", from where the service can fetch it.
        const auto dir = *dl::assetTypeDirectory(kType) / (installed ? folder : server + "/" + folder);
        std::filesystem::create_directories(dir);
        EXPECT_TRUE(prim::writePlistFile(dir / "wifiBehavior.plist", *behaviorListing(builds), prim::PlistFormat::XML));
        // Only returns the entry; the service learns of it when the case puts it into a catalog.
        return prim::dict({{"attributes", prim::dict({{"DLAttributeCompatibilityVersion", 1},
                                                     {"DLAttributeContentVersion", static_cast<int64_t>(version)}})},
                           {"state", installed ? 1 : 0},
                           {"folder", folder}});
    }

    Ref<WiFiManager> manager;
    Ref<WiFiDownloadableBlobsManager> blobs;
};

} // namespace

TEST(BlobsBehavior, HealthMonitorListing) {
    const std::string build = "21A100";
    struct Case {
        const char* name;
        Ref<prim::Value> behavior;
        bool disabled;
    };
    // Any break in the nesting, a wrong type at any level or a missing entry reads as not
    // disabled. The row with a bare string under "tessel" holds the right build and still gives
    // false, because an array is required there.
    const Case cases[] = {
        {"listed", behaviorListing({"20F5", "21A100"}), true},
        {"not listed", behaviorListing({"20F5"}), false},
        {"empty list", behaviorListing({}), false},
        {"no HealthMonitor", prim::dict({{"Other", 1}}), false},
        {"HealthMonitor not a dictionary", prim::dict({{"HealthMonitor", "x"}}), false},
        {"no DisabledOSVersions", prim::dict({{"HealthMonitor", prim::dict({})}}), false},
        {"tessel not an array",
         prim::dict({{"HealthMonitor", prim::dict({{"DisabledOSVersions", prim::dict({{"tessel", "21A100"}})}})}}),
         false},
        {"entries not text",
         prim::dict({{"HealthMonitor",
                      prim::dict({{"DisabledOSVersions", prim::dict({{"tessel", prim::array({21, true})}})}})}}),
         false},
        {"not a dictionary", prim::array({"21A100"}), false},
        {"null", nullptr, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WiFiDownloadableBlobsIsHealthMonitorDisabled(c.behavior.get(), &build), c.disabled) << c.name;
    // Without a build version there is nothing to compare, so even a listing that is not empty
    // gives false.
    EXPECT_FALSE(WiFiDownloadableBlobsIsHealthMonitorDisabled(behaviorListing({"21A100"}).get(), nullptr));
}

TEST_F(BlobsTest, TheBestAssetIsChosenInOneWalk) {
    struct Case {
        const char* name;
        std::vector<dl::DLAssetPtr> assets;
        uint64_t installedVersion;
        std::vector<std::string> expected;   // lines that must appear
        std::vector<std::string> unexpected; // lines that must not
    };
    // In the first row 3 is the best installed one until 5 replaces it, so 3 is purged, and 4 is
    // not worth a download beside 5. The second row brings 4 first and must still end without a
    // download, so that decision waits for the end of the walk. In the last row 5 has been read
    // already, so neither 5 nor 4 is a candidate, and 4 is not purged either.
    const Case cases[] = {
        {"installed 3, installed 5, not installed 4",
         {asset(3, 1), asset(5, 1), asset(4, 0)},
         0,
         {"Purging asset version 3", "Read installed asset ver 5"},
         {"Download best not installed", "Purging asset version 5"}},
        {"not installed 4, installed 3, installed 5",
         {asset(4, 0), asset(3, 1), asset(5, 1)},
         0,
         {"Purging asset version 3", "Read installed asset ver 5"},
         {"Download best not installed"}},
        {"compatibility 2 is ignored", {asset(9, 1, 2), asset(10, 0, 2)}, 0, {}, {"Read installed", "Download best"}},
        {"a newer one to download beside the newest installed",
         {asset(5, 1), asset(6, 0)},
         0,
         {"Download best not installed asset ver 6", "Read installed asset ver 5"},
         {"Purging"}},
        {"the version already read is not read again", {asset(5, 1), asset(4, 1)}, 5, {}, {"Read installed", "Purging"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WiFiLoggingResetBuffer();
        // The probe gets neither a manager nor a run loop, so the case judges its choices by the
        // log. A fresh probe for each row keeps versions from carrying over.
        auto probe = prim::make<WiFiDownloadableBlobsManager>();
        probe->installedAssetVersion = c.installedVersion;
        probe->findBestAssetFrom(c.assets);
        for (const auto& line : c.expected) EXPECT_TRUE(logHas(line)) << line;
        for (const auto& line : c.unexpected) EXPECT_FALSE(logHas(line)) << line;
    }
}

TEST_F(BlobsTest, NoCatalogYetChangesNothing) {
    start();
    // Waits for the query's own line, since an unchanged preference right after the start would
    // prove nothing.
    ASSERT_TRUE(loop().runUntil([&] { return logHas("Empty results for asset update query"); }, std::chrono::seconds(5)));
    EXPECT_TRUE(logHas("No asset information yet"));
    EXPECT_EQ(preference(), std::nullopt);
}

TEST_F(BlobsTest, AssetsReachThePreferencesThroughTheService) {
    ASSERT_TRUE(dl::writeCatalog(kType, *prim::array({publish(5, true, {"21A100"})})));
    start();
    // Version 5 lists this build, so the preference turns true.
    ASSERT_TRUE(loop().runUntil([&] { return preference() == true; }, std::chrono::seconds(5)));
    EXPECT_EQ(blobs->installedAssetVersion.load(), 5u);
    EXPECT_TRUE(blobs->isWiFiHealthMonitorDisabled);

    // The same asset again: not read, nothing written.
    WiFiLoggingResetBuffer();
    // Writing the catalog again, even with the same content, makes the service announce an update.
    // The log was reset just before, so the lines waited for belong to this round.
    ASSERT_TRUE(dl::writeCatalog(kType, *prim::array({publish(5, true, {"21A100"})})));
    ASSERT_TRUE(loop().runUntil([&] { return logHas("cachedAssetUpdatedNotification"); }, std::chrono::seconds(5)));
    // The walk has to have reached the asset before the absence of a read can be checked.
    ASSERT_TRUE(loop().runUntil([&] { return logHas("findBestAssetFrom: Asset (state 1"); }, std::chrono::seconds(5)));
    EXPECT_FALSE(logHas("Read installed asset"));

    // A newer one on the server that does not list this build: downloaded,
    // installed, read; the setting turned off. Version 5, already read, is
    // no candidate of that walk, so it is not purged.
    ASSERT_TRUE(dl::writeCatalog(kType, *prim::array({publish(5, true, {"21A100"}), publish(6, false, {"20F5"})})));
    // Allows more time than the earlier waits because the asset is downloaded, installed and
    // announced before it is read.
    ASSERT_TRUE(loop().runUntil([&] { return preference() == false; }, std::chrono::seconds(10)));
    EXPECT_EQ(blobs->installedAssetVersion.load(), 6u);
    EXPECT_TRUE(logHas("Asset download completed"));
    EXPECT_TRUE(logHas("newAssetInstalledNotification"));
    EXPECT_FALSE(logHas("Purging"));
    EXPECT_TRUE(std::filesystem::exists(*dl::assetTypeDirectory(kType) / "v5"));
}

// The asset lies under "staging" and SetUp has emptied the default server folder, so version 6 can
// arrive only if the setting is used. It is written before the start so that the first query
// already sees it.
TEST_F(BlobsTest, TheTestServerSettingIsWhereAssetsComeFrom) {
    ASSERT_TRUE(WiFiManagerSetPreferenceValue(manager.get(), kWiFiDownloadableBlobsTestServerKey,
                                              prim::str("file:staging").get(), false));
    ASSERT_TRUE(dl::writeCatalog(kType, *prim::array({publish(6, false, {"21A100"}, "staging")})));
    start();
    ASSERT_TRUE(loop().runUntil([&] { return preference() == true; }, std::chrono::seconds(10)));
    EXPECT_TRUE(logHas("setTestServer"));
    EXPECT_EQ(blobs->installedAssetVersion.load(), 6u);
}

TEST_F(BlobsTest, AnUnreadableAssetOrNoBuildVersionIsNotDisabled) {
    auto entry = publish(3, true, {"21A100"});
    {
        // Publishing wrote a valid file; this replaces its content. The unnamed stream closes at
        // the end of the statement, so the bytes are on disk before the catalog is written.
        std::ofstream(*dl::assetTypeDirectory(kType) / "v3" / "wifiBehavior.plist") << "\x01\x02 not a plist";
    }
    ASSERT_TRUE(dl::writeCatalog(kType, *prim::array({entry})));
    start();
    // The version is recorded although the file could not be parsed, so waiting on it works here
    // where waiting on the preference would not.
    ASSERT_TRUE(loop().runUntil([&] { return blobs->installedAssetVersion.load() == 3; }, std::chrono::seconds(5)));
    EXPECT_TRUE(logHas("WiFi Behavior Asset: (null)"));
    EXPECT_EQ(preference(), std::nullopt) << "NO after a start writes nothing";

    // Version 4 lists the build that was set until now. With the trait gone there is no build to
    // look for, so it does not disable anything either.
    wifi_core_test::writeTraits(prim::Dictionary::make()); // no build version
    ASSERT_TRUE(dl::writeCatalog(kType, *prim::array({entry, publish(4, true, {"21A100"})})));
    ASSERT_TRUE(loop().runUntil([&] { return blobs->installedAssetVersion.load() == 4; }, std::chrono::seconds(5)));
    EXPECT_EQ(preference(), std::nullopt);
}

TEST_F(BlobsTest, AGoneOwnerGetsNoResult) {
    ASSERT_TRUE(dl::writeCatalog(kType, *prim::array({publish(5, true, {"21A100"})})));
    auto probe = prim::make<WiFiDownloadableBlobsManager>();
    probe->wifiManager = manager.get();
    probe->runLoop = &loop();
    probe->runLoopMode = tessel::runloop::kDefaultMode;
    // Queries directly, without start, so the case holds the asset itself and decides when the
    // read happens.
    auto found = dl::DLAssetQuery(kType).runQueryAndReturnError(nullptr);
    ASSERT_TRUE(found && found->size() == 1);
    probe->readInstalledAssetWithVersion(found->front(), 5); // queued on this loop
    // Comes after the read has queued its result and before the loop turns. The result then finds
    // the owner invalidated: the version stays 0 and no preference is written.
    probe->invalidate();
    loop().runInMode(tessel::runloop::kDefaultMode, std::chrono::milliseconds(0));
    EXPECT_EQ(probe->installedAssetVersion.load(), 0u);
    EXPECT_EQ(preference(), std::nullopt);

    // Without a run loop the result has nowhere to go.
    probe->runLoop = nullptr;
    probe->readInstalledAssetWithVersion(found->front(), 5);
    EXPECT_TRUE(logHas("invalid runloop params"));
}
