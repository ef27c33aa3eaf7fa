// The Wi-Fi environment tests over a context of the test's own: a real
// status manager whose sources give scripted Bluetooth devices and global
// network configuration, scan records that the context's scan refresh
// hands out, a scripted Wi-Fi interface and scripted known networks.
#include "wifi/diagd/diagnostics/wb_environment_tests.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "platform/primlib/values.h"
#include "wifi/diagd/diagnostics/tests/wb_channel_fixtures.h"
#include "wifi/diagd/diagnostics/tests/wb_fixture_context.h"
#include "wifi/diagd/engine/wb_model.h"
#include "wifi/diagd/status/status_manager.h"

namespace tessel::brisance {
namespace {

namespace status = ::brisance::status;

constexpr int64_t k2G20 = kWBChannelFlag2GHz | kWBChannelFlag20MHz;
constexpr int64_t k2G40 = kWBChannelFlag2GHz | kWBChannelFlag40MHz;
constexpr int64_t k5G20 = kWBChannelFlag5GHz | kWBChannelFlag20MHz;

WBChannelList range(int64_t first, int64_t last, int64_t flags) {
    WBChannelList list;
    for (int64_t n = first; n <= last; ++n) list.push_back(channel(n, flags));
    return list;
}

// A scan record as the driver-access library builds one.
struct Net {
    std::string ssid;
    int64_t channel = 6;
    int64_t flags = k2G20;
    int64_t rssi = -50;
    std::optional<int64_t> noise = -92;
    int64_t beacon = 100;
    int64_t phy = 0x10;
    std::string security = "wpa2"; // open, wep, wpa, wpa2, wpa-wpa2, eap, wpa2-eap
    std::optional<std::string> country;
    prim::Ref<prim::Dictionary> extra; // further keys
};

prim::Ref<prim::Dictionary> record(const Net& n) {
    auto r = prim::dict({{"CHANNEL", n.channel},
                         {"CHANNEL_FLAGS", n.flags},
                         {"RSSI", n.rssi},
                         {"BEACON_INT", n.beacon},
                         {"PHY_MODE", n.phy},
                         {"BSSID", "00:11:22:33:44:55"}});
    if (!n.ssid.empty()) {
        r->set("SSID", prim::bytes(std::string_view(n.ssid)));
        r->set("SSID_STR", n.ssid);
    }
    if (n.noise) r->set("NOISE", *n.noise);
    auto rsn = [&](std::initializer_list<prim::ValueArg> s) {
        r->set("RSN_IE", prim::dict({{"IE_KEY_RSN_AUTHSELS", prim::array(s)}}));
    };
    auto wpa = [&](std::initializer_list<prim::ValueArg> s) {
        r->set("WPA_IE", prim::dict({{"IE_KEY_WPA_AUTHSELS", prim::array(s)}}));
    };
    if (n.security == "wep") r->set("WEP", true);
    if (n.security == "wpa" || n.security == "wpa-wpa2") wpa({2});
    if (n.security == "wpa2" || n.security == "wpa-wpa2") rsn({2});
    if (n.security == "eap") wpa({1});
    if (n.security == "wpa2-eap") rsn({1});
    if (n.country) r->set("80211D_IE", prim::dict({{"IE_KEY_80211D_COUNTRY_CODE", *n.country}}));
    if (n.extra)
        for (const auto& e : *n.extra) r->set(e.key, e.value);
    return r;
}

WBWiFiScanResultRef scanResult(const Net& n) { return status::WBWiFiScanResultWithScanRecord(record(n)); }

// The Wi-Fi interface as the test scripts it.
class ScriptedWiFi final : public WBEnvironmentWiFi {
public:
    std::optional<std::string> ssidText;
    WBWiFiChannelRef linkChannel;
    WBChannelList supported;
    int64_t linkSecurity = 4, linkPHY = 0x10, supportedPHY = 0x2 | 0x8 | 0x10 | 0x80;
    int64_t linkRssi = -50, linkNoise = -92, dtim = 1;
    std::optional<std::string> country;
    std::vector<double> cca;
    WBWiFiScanResultRef current;
    std::optional<std::string> serviceID;
    prim::Ref<prim::Array> cachedKnown; // records, per request
    std::set<std::string> cachedUUIDs;

    prim::Ref<prim::Data> ssid() override {
        return ssidText ? prim::bytes(std::string_view(*ssidText)) : nullptr;
    }
    // The driver answers empty SSID bytes while not associated, which
    // decode to no name.
    std::optional<std::string> ssidString() override {
        return ssidText && !ssidText->empty() ? ssidText : std::nullopt;
    }
    WBWiFiChannelRef channel() override { return linkChannel; }
    WBChannelList supportedChannels() override { return supported; }
    int64_t security() override { return linkSecurity; }
    int64_t phyMode() override { return linkPHY; }
    int64_t supportedPHYModes() override { return supportedPHY; }
    int64_t rssi() override { return linkRssi; }
    int64_t noise() override { return linkNoise; }
    int64_t dtimInterval() override { return dtim; }
    std::optional<std::string> countryCode() override { return country; }
    prim::Ref<prim::Array> linkQualityUpdates() override {
        auto out = prim::Array::make();
        for (double c : cca) {
            auto u = WBWiFiLinkQualityUpdate::make();
            u->setCca(c);
            out->append(u);
        }
        return out;
    }
    WBWiFiScanResultRef currentNetwork() override { return current; }
    std::optional<std::string> networkServiceID() override { return serviceID; }
    prim::Ref<prim::Array> cachedPreferredNetworksListWithUUID(const std::string& uuid) override {
        cachedUUIDs.insert(uuid);
        return cachedKnown;
    }
};

struct Device {
    bool paired = false, cloud = false, connected = false;
};

// Known-network records in the Wi-Fi daemon's form.
prim::Ref<prim::Dictionary> known(const std::string& ssid, const std::string& security = "wpa2", bool hidden = false,
                                  bool captive = false) {
    Net n;
    n.ssid = ssid;
    n.security = security;
    auto r = record(n);
    // The daemon keeps the hidden mark as "UserDirected".
    if (hidden) r->set("UserDirected", true);
    r->set("CaptiveNetwork", captive);
    return r;
}

class EnvironmentTests : public ::testing::Test {
protected:
    void SetUp() override {
        status::WBStatusManagerOptions options;
        options.sources.globalValues = [this] {
            std::lock_guard lock(lock_);
            return global_;
        };
        options.sources.makeBluetoothController = [this]() -> std::optional<status::WBBluetoothSources> {
            status::WBBluetoothSources b;
            b.isAvailable = [] { return true; };
            b.values = [this] {
                std::lock_guard lock(lock_);
                status::WBBluetoothValues v;
                v.powerOn = true;
                v.devices = prim::Array::make();
                for (const auto& d : devices_) {
                    auto device = WBBluetoothDevice::make();
                    device->setIsPaired(d.paired);
                    device->setIsCloudPaired(d.cloud);
                    device->setIsConnected(d.connected);
                    v.devices->append(device);
                }
                return v;
            };
            return b;
        };
        options.makeWiFiInterface = [](const status::WiFiInterfaceHooks&) {
            return std::shared_ptr<status::WBWiFiInterface>();
        };
        manager_ = status::WBStatusManager::init(std::move(options));
        ASSERT_TRUE(manager_);
        ASSERT_TRUE(manager_->bluetooth());
        context_ = std::make_unique<WBFixtureContext>(manager_);
        wifi_ = std::make_shared<ScriptedWiFi>();
        WBAddEnvironmentTests(ops_, [this](WBDiagnosticsTestContext&) { return wifi_; });
        context_->ops = &ops_;
        WBWiFiPreferredNetwork::setPreferredNetworksListProvider([this] {
            std::lock_guard lock(lock_);
            return knownNetworks_;
        });
    }
    void TearDown() override { WBWiFiPreferredNetwork::setPreferredNetworksListProvider(nullptr); }

    void associate(const std::string& ssid = "Home") { wifi_->ssidText = ssid; }
    // What the scans find from now on; a second passes, so that the next
    // refresh with an age of 0 scans.
    void scanFinds(std::vector<Net> nets) {
        context_->nextScan = prim::Array::make();
        for (const auto& n : nets) context_->nextScan->append(record(n));
        context_->clock += 1;
    }
    void setDevices(std::vector<Device> d) {
        std::lock_guard lock(lock_);
        devices_ = std::move(d);
    }
    void setKnown(std::vector<prim::Ref<prim::Dictionary>> list) {
        std::lock_guard lock(lock_);
        // The model's provider hands out model objects, made from the
        // Wi-Fi daemon's records.
        knownNetworks_ = prim::Array::make();
        for (auto& r : list) knownNetworks_->append(WBWiFiPreferredNetworkWithRecord(r));
    }

    WBDiagnosticsTestResultRef run(int64_t id, prim::Ref<prim::Dictionary> configuration = prim::dict()) {
        auto found = ops_.find(id);
        EXPECT_NE(found, ops_.end()) << id;
        if (found == ops_.end()) return nullptr;
        if (!configuration->contains("InternalUUID")) configuration->set("InternalUUID", "REQUEST-1");
        auto result = found->second(*context_, configuration);
        EXPECT_TRUE(result) << id;
        if (result) EXPECT_EQ(result->testID(), id);
        return result;
    }
    static prim::Ref<prim::Dictionary> named(const std::string& name) {
        return prim::dict({{"NetworkName", name}, {"MaxScanCacheAge", 0}});
    }

    std::mutex lock_;
    status::WBGlobalNetworkValues global_;
    std::vector<Device> devices_;
    prim::Ref<prim::Array> knownNetworks_;
    std::shared_ptr<status::WBStatusManager> manager_;
    std::unique_ptr<WBFixtureContext> context_;
    std::shared_ptr<ScriptedWiFi> wifi_;
    WBDiagnosticsTestOperations ops_;
};

enum class Outcome { Detected, Clear, Neither, Both };

Outcome outcomeOf(const WBDiagnosticsTestResultRef& r) {
    const bool result = r->result().value_or(0) != 0;
    if (result && r->didPass()) return Outcome::Both;
    if (result) return Outcome::Detected;
    if (r->didPass()) return Outcome::Clear;
    return Outcome::Neither;
}

const char* nameOf(Outcome o) {
    switch (o) {
    case Outcome::Detected: return "detected";
    case Outcome::Clear: return "clear";
    case Outcome::Neither: return "neither";
    case Outcome::Both: return "both";
    }
    return "?";
}

#define EXPECT_OUTCOME(result, expected) EXPECT_STREQ(nameOf(outcomeOf(result)), nameOf(expected))

int64_t infoInt(const WBDiagnosticsTestResultRef& r, const char* key) {
    auto info = r->info();
    return info && info->getInt(key) ? *info->getInt(key) : INT64_MIN;
}

bool hasInfo(const WBDiagnosticsTestResultRef& r, const char* key) { return r->info() && r->info()->contains(key); }

// ---- The table ------------------------------------------------------------------------------

TEST_F(EnvironmentTests, AddsTheThirtyFiveEnvironmentTests) {
    std::set<int64_t> ids;
    for (const auto& [id, op] : ops_) ids.insert(id);
    std::set<int64_t> expected;
    for (int64_t id = 18; id <= 48; ++id) expected.insert(id);
    expected.insert({51, 52, 57, 58});
    EXPECT_EQ(ids, expected);
}

TEST_F(EnvironmentTests, ResultsCarryTheirTimesAndFlagsStartNo) {
    context_->clock = 5000.0;
    auto r = run(35); // not associated: neither flag
    EXPECT_EQ(r->testStarted(), 5000.0);
    EXPECT_EQ(r->testCompleted(), 5000.0);
    EXPECT_FALSE(r->didPass());
    EXPECT_EQ(r->result(), 0);
    EXPECT_FALSE(r->info());
}

// ---- Signal, beacon and DTIM ---------------------------------------------------------------

TEST_F(EnvironmentTests, PoorSignalThresholds) {
    struct Row {
        int64_t rssi, noise;
        Outcome expected;
    } rows[] = {
        {-70, -80, Outcome::Clear},    {-71, -95, Outcome::Detected}, {-60, -69, Outcome::Detected},
        {-60, -70, Outcome::Clear},    {-40, -92, Outcome::Clear},
    };
    associate();
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.rssi << "/" << row.noise);
        wifi_->linkRssi = row.rssi;
        wifi_->linkNoise = row.noise;
        auto r = run(32);
        EXPECT_OUTCOME(r, row.expected);
        EXPECT_EQ(infoInt(r, "RSSI"), row.rssi);
        EXPECT_EQ(infoInt(r, "Noise"), row.noise);
        EXPECT_FALSE(hasInfo(r, "ScanResult"));

        // The same values of a named network.
        scanFinds({{.ssid = "Cafe", .rssi = row.rssi, .noise = row.noise}});
        auto n = run(32, named("Cafe"));
        EXPECT_OUTCOME(n, row.expected);
        EXPECT_TRUE(hasInfo(n, "ScanResult"));
    }
    wifi_->ssidText.reset();
    EXPECT_OUTCOME(run(32), Outcome::Neither);
}

TEST_F(EnvironmentTests, BeaconAndDTIMIntervals) {
    struct Row {
        int64_t id, value;
        Outcome expected;
    } rows[] = {
        {34, 102, Outcome::Clear}, {34, 103, Outcome::Detected}, {35, 3, Outcome::Clear}, {35, 4, Outcome::Detected},
    };
    associate();
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.id << ": " << row.value);
        wifi_->current = scanResult({.ssid = "Home", .beacon = row.value});
        wifi_->dtim = row.value;
        auto r = run(row.id);
        EXPECT_OUTCOME(r, row.expected);
        EXPECT_EQ(infoInt(r, row.id == 34 ? "BeaconInterval" : "DTIMInterval"), row.value);
    }
    wifi_->current = nullptr;
    EXPECT_OUTCOME(run(34), Outcome::Neither);
    EXPECT_FALSE(run(34)->info());
}

// ---- Bluetooth -------------------------------------------------------------------------

TEST_F(EnvironmentTests, BluetoothCounts) {
    struct Row {
        std::vector<Device> devices;
        Outcome paired, connected;
        int64_t pairedCount, connectedCount;
    } rows[] = {
        {{}, Outcome::Clear, Outcome::Clear, 0, 0},
        {{{.connected = true}}, Outcome::Clear, Outcome::Clear, 0, 1},
        {{{.connected = true}, {.connected = true}}, Outcome::Clear, Outcome::Detected, 0, 2},
        {{{.paired = true}, {.paired = true}}, Outcome::Clear, Outcome::Clear, 2, 0},
        {{{.paired = true}, {.paired = true}, {.cloud = true}}, Outcome::Detected, Outcome::Clear, 3, 0},
        {{{.paired = true, .cloud = true}, {.paired = true}}, Outcome::Clear, Outcome::Clear, 2, 0},
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(i);
        setDevices(rows[i].devices);
        auto p = run(18), c = run(19);
        EXPECT_OUTCOME(p, rows[i].paired);
        EXPECT_OUTCOME(c, rows[i].connected);
        EXPECT_EQ(infoInt(p, "BTPairedCount"), rows[i].pairedCount);
        EXPECT_EQ(infoInt(c, "BTConnectedCount"), rows[i].connectedCount);
    }
}

TEST_F(EnvironmentTests, CachedStatusIsTheRequestsSnapshot) {
    setDevices({{.connected = true}, {.connected = true}});
    auto cached = prim::dict({{"UseCachedStatus", true}, {"InternalUUID", "R-7"}});
    EXPECT_OUTCOME(run(19, cached), Outcome::Detected);
    setDevices({});
    // The request keeps reading what it saw first; a fresh read sees the change.
    EXPECT_OUTCOME(run(19, prim::dict({{"UseCachedStatus", true}, {"InternalUUID", "R-7"}})), Outcome::Detected);
    EXPECT_OUTCOME(run(19), Outcome::Clear);
    EXPECT_OUTCOME(run(19, prim::dict({{"UseCachedStatus", true}, {"InternalUUID", "R-8"}})), Outcome::Clear);
}

// Without a peer-link interface or coexistence mode the records are zeros.
TEST_F(EnvironmentTests, CoexistenceAndPeerLinkWithoutThemAreClear) {
    for (int64_t id : {20, 21, 22}) {
        SCOPED_TRACE(id);
        EXPECT_OUTCOME(run(id), Outcome::Clear);
        EXPECT_OUTCOME(run(id, prim::dict({{"UseCachedStatus", true}})), Outcome::Clear);
        EXPECT_FALSE(run(id)->info());
    }
}

// ---- Known networks ------------------------------------------------------------------

TEST_F(EnvironmentTests, KnownNetworkCountAndHidden) {
    std::vector<prim::Ref<prim::Dictionary>> list;
    for (int i = 0; i < 9; ++i) list.push_back(known("Net" + std::to_string(i)));
    setKnown(list);
    auto r = run(47);
    EXPECT_OUTCOME(r, Outcome::Clear);
    EXPECT_EQ(infoInt(r, "PNLCount"), 9);
    EXPECT_OUTCOME(run(48), Outcome::Clear);
    EXPECT_FALSE(hasInfo(run(48), "PreferredNetworks"));

    list.push_back(known("Hidden", "wpa2", true));
    setKnown(list);
    EXPECT_OUTCOME(run(47), Outcome::Detected);
    EXPECT_EQ(infoInt(run(47), "PNLCount"), 10);
    auto hidden = run(48);
    EXPECT_OUTCOME(hidden, Outcome::Detected);
    ASSERT_TRUE(hidden->info());
    auto entries = hidden->info()->getArray("PreferredNetworks");
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 1u);
    EXPECT_EQ(entries->get<WBWiFiPreferredNetwork>(0)->ssidString(), "Hidden");

    // No list at all counts none.
    WBWiFiPreferredNetwork::setPreferredNetworksListProvider(nullptr);
    EXPECT_OUTCOME(run(47), Outcome::Clear);
    EXPECT_EQ(infoInt(run(47), "PNLCount"), 0);
}

TEST_F(EnvironmentTests, KnownNetworkOfTheCurrentOrNamedNetwork) {
    setKnown({known("Home", "wpa2", true, false), known("Cafe", "open", false, true), known("Cafe", "open")});
    // Not associated and no name: nothing to look up.
    EXPECT_OUTCOME(run(43), Outcome::Clear);
    EXPECT_OUTCOME(run(46), Outcome::Neither);
    EXPECT_OUTCOME(run(42), Outcome::Neither);

    associate("Home");
    EXPECT_OUTCOME(run(43), Outcome::Detected);
    auto captive = run(46);
    EXPECT_OUTCOME(captive, Outcome::Clear);
    EXPECT_TRUE(hasInfo(captive, "PreferredNetwork"));

    // The first entry of the name is the one examined.
    EXPECT_OUTCOME(run(43, prim::dict({{"NetworkName", "Cafe"}})), Outcome::Clear);
    EXPECT_OUTCOME(run(46, prim::dict({{"NetworkName", "Cafe"}})), Outcome::Detected);
    EXPECT_OUTCOME(run(46, prim::dict({{"NetworkName", "Elsewhere"}})), Outcome::Neither);
}

TEST_F(EnvironmentTests, CachedKnownNetworksComeFromTheRequestsList) {
    setKnown({});
    auto list = prim::Array::make();
    for (int i = 0; i < 10; ++i) list->append(known("N" + std::to_string(i)));
    wifi_->cachedKnown = list;
    auto cached = prim::dict({{"UseCachedPNL", true}, {"InternalUUID", "R-42"}});
    EXPECT_OUTCOME(run(47, cached), Outcome::Detected);
    EXPECT_EQ(wifi_->cachedUUIDs, std::set<std::string>{"R-42"});
    EXPECT_OUTCOME(run(47), Outcome::Clear) << "the fresh list is empty";
}

TEST_F(EnvironmentTests, AmbiguousNetworkNamesAreCaseSensitive) {
    struct Row {
        const char* name;
        Outcome expected;
    } rows[] = {
        {"netgear", Outcome::Detected}, {"NETGEAR", Outcome::Detected}, {"Netgear", Outcome::Clear},
        {"NetGear", Outcome::Clear},    {"linksys", Outcome::Detected}, {"home", Outcome::Detected},
        {"Home", Outcome::Clear},       {"anonymous", Outcome::Detected}, {"dlink ", Outcome::Clear},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto r = run(42, prim::dict({{"NetworkName", row.name}}));
        EXPECT_OUTCOME(r, row.expected);
        EXPECT_EQ(r->info()->getString("NetworkName"), row.name);
        associate(row.name); // the current network's name counts the same
        EXPECT_OUTCOME(run(42), row.expected);
    }
}

TEST_F(EnvironmentTests, ConflictingSecurityWithAKnownNetwork) {
    setKnown({known("Home", "open"), known("Home", "wpa2"), known("Office", "wpa2-eap"), known("Shop", "wpa")});
    scanFinds({{.ssid = "Home", .security = "wpa2"},
                         {.ssid = "Office", .security = "wpa2"},
                         {.ssid = "Shop", .security = "wpa-wpa2"},
                         {.ssid = "Stranger", .security = "open"}});
    // Home: the later entry (WPA2) wins and matches; Office: 802.1X asked,
    // only a pre-shared key offered; Shop offers WPA as well.
    auto r = run(29);
    EXPECT_OUTCOME(r, Outcome::Detected);
    auto scans = r->info()->getArray("ScanResults");
    auto networks = r->info()->getArray("PreferredNetworks");
    ASSERT_TRUE(scans && networks);
    ASSERT_EQ(scans->size(), 1u);
    EXPECT_EQ(scans->get<WBWiFiScanResult>(0)->ssidString(), "Office");
    ASSERT_EQ(networks->size(), 1u);
    EXPECT_EQ(networks->get<WBWiFiPreferredNetwork>(0)->security(), 9);

    EXPECT_OUTCOME(run(29, named("Home")), Outcome::Clear);
    EXPECT_OUTCOME(run(29, named("Nowhere")), Outcome::Clear);
}

// ---- Channel congestion --------------------------------------------------------------------

TEST_F(EnvironmentTests, ClearChannelAssessmentAverage) {
    struct Row {
        std::vector<double> samples;
        Outcome expected;
    } rows[] = {
        {{}, Outcome::Clear},
        {{70.0, 70.0, 70.0}, Outcome::Clear},
        {{60.0, 80.0}, Outcome::Clear},
        {{60.0, 80.5}, Outcome::Detected},
        {{100.0}, Outcome::Detected},
    };
    wifi_->linkChannel = channel(6, k2G20);
    wifi_->supported = range(1, 11, k2G20);
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(i);
        wifi_->cca = rows[i].samples;
        auto r = run(23);
        EXPECT_OUTCOME(r, rows[i].expected);
        EXPECT_EQ(r->info()->getArray("LinkQualityUpdates")->size(), rows[i].samples.size());
        EXPECT_EQ(r->info()->get<WBWiFiChannel>("CurrentChannel")->channel(), 6);
        EXPECT_TRUE(hasInfo(r, "2GHzChannel"));
    }
    // A named network's channel is the one examined; none when it is not in range.
    scanFinds({{.ssid = "Far", .channel = 11, .rssi = -70}, {.ssid = "Far", .channel = 1, .rssi = -75}});
    auto r = run(23, named("Far"));
    EXPECT_EQ(r->info()->get<WBWiFiChannel>("CurrentChannel")->channel(), 11);
    r = run(23, named("Gone"));
    EXPECT_FALSE(hasInfo(r, "CurrentChannel"));
    EXPECT_OUTCOME(r, Outcome::Detected) << "the samples of the link still count";
}

TEST_F(EnvironmentTests, CoChannelAndOverlappingNetworks) {
    // The link on 6 with channels 1 to 7: its span 4 to 8 overlaps 4, 5, 6, 7.
    wifi_->linkChannel = channel(6, k2G20);
    wifi_->supported = range(1, 7, k2G20);
    // `n` networks on 6, below the threshold, and one on 3 above it.
    auto onSixAndThree = [](int n) {
        std::vector<Net> nets;
        for (int i = 0; i < n; ++i) nets.push_back({.ssid = "Six" + std::to_string(i), .channel = 6, .rssi = -90});
        nets.push_back({.ssid = "Three", .channel = 3, .rssi = -60});
        return nets;
    };
    struct Row {
        std::vector<Net> nets;
        Outcome expected;
    } rows[] = {
        // Channel 3 covers 4 and 5: half the overlapping numbers.
        {onSixAndThree(4), Outcome::Clear},
        {onSixAndThree(5), Outcome::Detected},
        // Channel 4 covers 4, 5 and 6: three quarters.
        {{{.ssid = "Four", .channel = 4, .rssi = -60}}, Outcome::Detected},
        // Below the threshold it covers nothing.
        {{{.ssid = "Four", .channel = 4, .rssi = -81}}, Outcome::Clear},
        // Networks on the link's own channel only count as co-channel ones.
        {{{.ssid = "Six", .channel = 6, .rssi = -30}}, Outcome::Clear},
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(i);
        scanFinds(rows[i].nets);
        auto r = run(24);
        EXPECT_OUTCOME(r, rows[i].expected);
        EXPECT_EQ(r->info()->get<WBWiFiChannel>("CurrentChannel")->channel(), 6);
    }
    // No channel: nothing overlaps, clear.
    wifi_->linkChannel = nullptr;
    auto r = run(24);
    EXPECT_OUTCOME(r, Outcome::Clear);
    EXPECT_FALSE(hasInfo(r, "CurrentChannel"));
}

TEST_F(EnvironmentTests, CrowdedBands) {
    wifi_->supported = range(1, 12, k2G20);
    struct Row {
        std::vector<Net> nets;
        Outcome expected;
    } rows[] = {
        // 3 covers 1 to 5, 7 covers 5 to 9: 9 of 12.
        {{{.ssid = "A", .channel = 3}, {.ssid = "B", .channel = 7}}, Outcome::Clear},
        // 3 and 8: 1 to 10, 10 of 12.
        {{{.ssid = "A", .channel = 3}, {.ssid = "B", .channel = 8}}, Outcome::Detected},
        {{{.ssid = "A", .channel = 3}, {.ssid = "B", .channel = 8, .rssi = -81}}, Outcome::Clear},
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(i);
        scanFinds(rows[i].nets);
        auto r = run(25);
        EXPECT_OUTCOME(r, rows[i].expected);
        EXPECT_TRUE(hasInfo(r, "2GHzChannel"));
        EXPECT_OUTCOME(run(26), Outcome::Clear) << "no 5 GHz channels";
    }
    // 5 GHz: the 20 MHz channels 36, 40, 44, 48 all covered by networks on them.
    wifi_->supported = {channel(36, k5G20), channel(40, k5G20), channel(44, k5G20), channel(48, k5G20)};
    scanFinds({{.ssid = "A", .channel = 36, .flags = k5G20},
                         {.ssid = "B", .channel = 40, .flags = k5G20},
                         {.ssid = "C", .channel = 44, .flags = k5G20},
                         {.ssid = "D", .channel = 48, .flags = k5G20}});
    EXPECT_OUTCOME(run(26), Outcome::Detected);
    EXPECT_OUTCOME(run(25), Outcome::Clear) << "a device without 2.4 GHz channels";
}

TEST_F(EnvironmentTests, WideNetworksIn24GHz) {
    wifi_->supported = range(1, 11, k2G20);
    scanFinds(
        {{.ssid = "A", .channel = 6}, {.ssid = "B", .channel = 36, .flags = kWBChannelFlag5GHz | kWBChannelFlag40MHz}});
    auto r = run(27);
    EXPECT_OUTCOME(r, Outcome::Clear);
    EXPECT_FALSE(hasInfo(r, "ScanResults"));
    EXPECT_TRUE(hasInfo(r, "2GHzChannel"));
    scanFinds({{.ssid = "A", .channel = 6}, {.ssid = "W", .channel = 3, .flags = k2G40, .rssi = -95}});
    r = run(27);
    EXPECT_OUTCOME(r, Outcome::Detected);
    ASSERT_EQ(r->info()->getArray("ScanResults")->size(), 1u);
}

// ---- Scan refresh ---------------------------------------------------------------------

TEST_F(EnvironmentTests, ScanCacheAge) {
    const int64_t refreshing[] = {23, 24, 25, 26, 27, 28, 29, 30, 31, 36, 37};
    scanFinds({{.ssid = "A"}});
    for (int64_t id : refreshing) run(id, prim::dict({{"MaxScanCacheAge", -1}}));
    EXPECT_EQ(context_->scans, 0) << "a negative age never rescans";
    for (int64_t id : refreshing) run(id, prim::dict({{"MaxScanCacheAge", 0}}));
    // At one instant only the first refresh finds the last scan too old.
    EXPECT_EQ(context_->scans, 1);
    int scans = context_->scans;
    for (int64_t id : refreshing) {
        context_->clock += 0.5;
        run(id, prim::dict({{"MaxScanCacheAge", 0}}));
        EXPECT_EQ(context_->scans, ++scans) << id;
    }
    // Tests of the current network do not scan.
    associate();
    for (int64_t id : {32, 33, 34, 38, 39, 40, 41, 44, 45}) {
        context_->clock += 0.5;
        run(id, prim::dict({{"MaxScanCacheAge", 0}}));
    }
    EXPECT_EQ(context_->scans, scans);
}

TEST_F(EnvironmentTests, NamedNetworkOutOfRange) {
    associate();
    scanFinds({{.ssid = "Other", .phy = 0x80, .security = "open"}});
    wifi_->country = "US";
    wifi_->supportedPHY = 0x2;
    for (int64_t id : {32, 33, 34, 38, 39, 40, 41, 44, 45}) {
        SCOPED_TRACE(id);
        auto r = run(id, named("Gone"));
        EXPECT_OUTCOME(r, Outcome::Neither);
        EXPECT_FALSE(r->info());
    }
    for (int64_t id : {28, 29, 36, 37}) {
        SCOPED_TRACE(id);
        EXPECT_OUTCOME(run(id, named("Gone")), Outcome::Clear);
    }
}

TEST_F(EnvironmentTests, TheStrongestOfTwoNamesakesIsExamined) {
    scanFinds({{.ssid = "Twin", .rssi = -60, .beacon = 100},
                         {.ssid = "Twin", .rssi = -50, .beacon = 200},
                         {.ssid = "Twin", .rssi = -50, .beacon = 300}});
    auto r = run(34, named("Twin"));
    EXPECT_OUTCOME(r, Outcome::Detected);
    EXPECT_EQ(infoInt(r, "BeaconInterval"), 200) << "on equal RSSI the first";

    auto results = context_->scanResults();
    EXPECT_EQ(WBScanResultWithNetworkName(results, "Twin")->beaconInterval(), 200);
    EXPECT_FALSE(WBScanResultWithNetworkName(results, "twin"));
    EXPECT_FALSE(WBScanResultWithNetworkName(nullptr, "Twin"));
}

// ---- Nearby networks ------------------------------------------------------------------

TEST_F(EnvironmentTests, ConflictingCountryCodes) {
    scanFinds({{.ssid = "A", .country = " us "}, {.ssid = "B", .country = "CA"}, {.ssid = "C"}});
    wifi_->country = " US";
    auto r = run(28);
    EXPECT_OUTCOME(r, Outcome::Detected);
    EXPECT_EQ(r->info()->getString("AdoptedCountryCode"), "us");
    auto list = r->info()->getArray("ScanResults");
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ(list->get<WBWiFiScanResult>(0)->ssidString(), "B");

    EXPECT_OUTCOME(run(28, named("A")), Outcome::Clear);
    EXPECT_EQ(run(28, named("A"))->info()->getString("AdoptedCountryCode"), "us");

    wifi_->country.reset();
    r = run(28);
    EXPECT_OUTCOME(r, Outcome::Clear);
    EXPECT_FALSE(r->info()) << "no key, no info";
}

TEST_F(EnvironmentTests, HiddenAndNoScanResults) {
    scanFinds({{.ssid = "A"}, {.ssid = ""}});
    auto r = run(30);
    EXPECT_OUTCOME(r, Outcome::Detected);
    EXPECT_EQ(r->info()->getArray("ScanResults")->size(), 1u);
    r = run(31);
    EXPECT_OUTCOME(r, Outcome::Clear);
    EXPECT_EQ(r->info()->getArray("ScanResults")->size(), 2u);

    scanFinds({});
    r = run(31);
    EXPECT_OUTCOME(r, Outcome::Detected);
    EXPECT_FALSE(r->info());
    EXPECT_OUTCOME(run(30), Outcome::Clear);
}

TEST_F(EnvironmentTests, ConflictingPHYModes) {
    struct Row {
        int64_t id, supported, network;
        Outcome expected;
    } rows[] = {
        {36, 0x2 | 0x8 | 0x10, 0x80, Outcome::Detected},       {36, 0x2 | 0x8 | 0x10, 0x80 | 0x10, Outcome::Clear},
        {36, 0x2 | 0x8 | 0x10 | 0x80, 0x80, Outcome::Clear},   {37, 0x2 | 0x4 | 0x8, 0x10, Outcome::Detected},
        {37, 0x2 | 0x4 | 0x8, 0x10 | 0x8, Outcome::Clear},     {37, 0x2 | 0x4 | 0x8, 0x10 | 0x2, Outcome::Clear},
        {37, 0x2 | 0x8 | 0x10, 0x10, Outcome::Clear},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.id << " " << row.supported << " " << row.network);
        wifi_->supportedPHY = row.supported;
        scanFinds({{.ssid = "N", .phy = row.network}});
        auto r = run(row.id);
        EXPECT_OUTCOME(r, row.expected);
        EXPECT_EQ(infoInt(r, "SupportedPHYModes"), row.supported);
        EXPECT_EQ(hasInfo(r, "ScanResults"), row.expected == Outcome::Detected);
    }
}

// ---- Security and rates ---------------------------------------------------------------

TEST_F(EnvironmentTests, WeakSecurityOfTheLinkAndOfANamedNetwork) {
    struct Row {
        int64_t link;
        const char* network; // the same type as a scan record
        Outcome open, wep, wpa;
    } rows[] = {
        {0, "open", Outcome::Detected, Outcome::Clear, Outcome::Clear},
        {1, "wep", Outcome::Clear, Outcome::Detected, Outcome::Clear},
        {2, "wpa", Outcome::Clear, Outcome::Clear, Outcome::Detected},
        {7, "eap", Outcome::Clear, Outcome::Clear, Outcome::Detected},
        {4, "wpa2", Outcome::Clear, Outcome::Clear, Outcome::Clear},
        {3, "wpa-wpa2", Outcome::Clear, Outcome::Clear, Outcome::Clear},
        {9, "wpa2-eap", Outcome::Clear, Outcome::Clear, Outcome::Clear},
    };
    associate();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.network);
        wifi_->linkSecurity = row.link;
        scanFinds({{.ssid = "N", .security = row.network}});
        EXPECT_OUTCOME(run(38), row.open);
        EXPECT_OUTCOME(run(39), row.wep);
        EXPECT_OUTCOME(run(40), row.wpa);
        EXPECT_EQ(infoInt(run(38), "Security"), row.link);
        EXPECT_OUTCOME(run(38, named("N")), row.open);
        EXPECT_OUTCOME(run(39, named("N")), row.wep);
        EXPECT_OUTCOME(run(40, named("N")), row.wpa);
        EXPECT_EQ(infoInt(run(40, named("N")), "Security"), row.link);
    }
    wifi_->linkSecurity = 6; // Dynamic WEP
    EXPECT_OUTCOME(run(39), Outcome::Detected);
}

TEST_F(EnvironmentTests, LegacyRates) {
    associate();
    for (auto [mode, expected] : {std::pair{4, Outcome::Detected}, {4 | 8, Outcome::Clear}, {8, Outcome::Clear}}) {
        SCOPED_TRACE(mode);
        wifi_->linkPHY = mode;
        auto r = run(41);
        EXPECT_OUTCOME(r, mode == 4 ? Outcome::Detected : Outcome::Clear);
        EXPECT_FALSE(r->info());
        scanFinds({{.ssid = "N", .phy = mode}});
        r = run(41, named("N"));
        EXPECT_OUTCOME(r, expected);
        EXPECT_TRUE(hasInfo(r, "ScanResult"));
    }
}

// ---- What the current network advertises ----------------------------------------------

TEST_F(EnvironmentTests, CurrentNetworkKinds) {
    struct Row {
        prim::Ref<prim::Dictionary> extra;
        Outcome quayside, hotspot, passpoint, leaky;
    } rows[] = {
        {prim::dict(), Outcome::Neither, Outcome::Clear, Outcome::Clear, Outcome::Clear},
        {prim::dict({{"CORVEX_IE", prim::dict({{"CORVEX_IE_VERSION", 1}, {"CORVEX_IE_PRODUCT_ID", 120}})}}),
         Outcome::Both, Outcome::Clear, Outcome::Clear, Outcome::Clear},
        {prim::dict({{"CORVEX_DEVICE_IE", prim::dict()}}), Outcome::Neither, Outcome::Detected, Outcome::Clear,
         Outcome::Clear},
        {prim::dict({{"HOTSPOT20_IE", prim::dict({{"HOTSPOT20_CONFIGURATION", 16}})}}), Outcome::Neither,
         Outcome::Clear, Outcome::Detected, Outcome::Clear},
        {prim::dict({{"LEAKY_AP_LEARNED_DATA", prim::bytes(std::string_view("\x01\x02"))}}), Outcome::Neither,
         Outcome::Clear, Outcome::Clear, Outcome::Detected},
        {prim::dict({{"networkKnownBSSListKey",
                      prim::array({prim::dict({{"BSSID", "00:11:22:33:44:55"},
                                               {"LEAKY_AP_LEARNED_DATA", prim::bytes(std::string_view("x"))}})})}}),
         Outcome::Neither, Outcome::Clear, Outcome::Clear, Outcome::Detected},
        {prim::dict({{"LEAKY_AP_LEARNED_DATA", prim::Data::make(nullptr, 0)}}), Outcome::Neither, Outcome::Clear,
         Outcome::Clear, Outcome::Clear},
    };
    associate();
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(i);
        wifi_->current = scanResult({.ssid = "Home", .extra = rows[i].extra});
        auto q = run(33);
        EXPECT_OUTCOME(q, rows[i].quayside);
        EXPECT_OUTCOME(run(44), rows[i].hotspot);
        EXPECT_OUTCOME(run(45), rows[i].passpoint);
        EXPECT_OUTCOME(run(51), rows[i].leaky);
        if (rows[i].quayside == Outcome::Both) {
            EXPECT_EQ(q->info()->getString("QuaysideModelName"), "120");
            EXPECT_TRUE(hasInfo(q, "ScanResult"));
        } else {
            EXPECT_FALSE(q->info());
        }
    }
    wifi_->current = nullptr;
    EXPECT_OUTCOME(run(33), Outcome::Neither);
    EXPECT_OUTCOME(run(44), Outcome::Neither);
    EXPECT_OUTCOME(run(45), Outcome::Neither);
    EXPECT_OUTCOME(run(51), Outcome::Clear) << "no current network is clear";
}

TEST_F(EnvironmentTests, EmptySSIDBytesAreNoAssociation) {
    associate("");
    wifi_->linkRssi = -90;
    wifi_->dtim = 9;
    wifi_->linkSecurity = 0;
    wifi_->linkPHY = 4;
    for (int64_t id : {32, 35, 38, 41, 52}) {
        SCOPED_TRACE(id);
        auto r = run(id);
        EXPECT_OUTCOME(r, Outcome::Neither);
        EXPECT_FALSE(r->info());
    }
}

TEST_F(EnvironmentTests, WiFiLink) {
    auto r = run(52);
    EXPECT_OUTCOME(r, Outcome::Neither);
    EXPECT_FALSE(r->info());
    associate("Home");
    r = run(52);
    EXPECT_OUTCOME(r, Outcome::Both);
    EXPECT_EQ(r->info()->getString("NetworkName"), "Home");
}

// ---- Primary route --------------------------------------------------------------------

TEST_F(EnvironmentTests, PrimaryRouteIsWiFi) {
    {
        std::lock_guard lock(lock_);
        global_.ipv4InterfaceName = "en0";
        global_.ipv4ServiceName = "Wi-Fi";
        global_.ipv4ServiceID = "SERVICE-WIFI";
        global_.ipv6ServiceID = "SERVICE-CELL";
    }
    wifi_->serviceID = "SERVICE-WIFI";
    auto v4 = run(57), v6 = run(58);
    EXPECT_OUTCOME(v4, Outcome::Both);
    EXPECT_OUTCOME(v6, Outcome::Neither);
    EXPECT_EQ(v4->info()->getString("IPv4InterfaceName"), "en0");
    EXPECT_EQ(v4->info()->getString("IPv4ServiceName"), "Wi-Fi");
    EXPECT_EQ(v4->info()->getString("IPv4ServiceID"), "SERVICE-WIFI");
    EXPECT_EQ(v6->info()->getString("IPv6ServiceID"), "SERVICE-CELL");
    EXPECT_FALSE(hasInfo(v6, "IPv6InterfaceName"));

    // No service on either side never matches.
    wifi_->serviceID.reset();
    EXPECT_OUTCOME(run(57), Outcome::Neither);
    {
        std::lock_guard lock(lock_);
        global_ = {};
    }
    auto r = run(58);
    EXPECT_OUTCOME(r, Outcome::Neither);
    EXPECT_FALSE(r->info());
}

// ---- The scan-result model ------------------------------------------------------------

TEST(ScanResultSecurity, SupportedAndStrongestTypes) {
    struct Row {
        const char* security;
        std::set<int64_t> supports;
        int64_t strongest;
    } rows[] = {
        {"open", {0}, 0},          {"wep", {1, 6}, 1},          {"wpa", {2, 3}, 2},
        {"wpa2", {3, 4}, 4},       {"wpa-wpa2", {2, 3, 4}, 3},  {"eap", {7, 8}, 7},
        {"wpa2-eap", {8, 9}, 9},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.security);
        auto r = scanResult({.ssid = "N", .security = row.security});
        for (int64_t t : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10})
            EXPECT_EQ(r->supportsSecurity(t), row.supports.count(t) != 0) << t;
        EXPECT_EQ(r->strongestSupportedSecurity(), row.strongest);
    }
    // A selector list that is not numbers lists nothing.
    auto odd = scanResult({.ssid = "N", .security = "open",
                           .extra = prim::dict({{"RSN_IE", prim::dict({{"IE_KEY_RSN_AUTHSELS", "2"}})}})});
    EXPECT_FALSE(odd->supportsSecurity(4));
    EXPECT_FALSE(odd->supportsSecurity(0)) << "an RSN element is not an open network";
    EXPECT_EQ(odd->strongestSupportedSecurity(), kWBSecurityUnknown);
    // A password-authenticated (SAE) network counts as a personal one.
    auto sae = scanResult({.ssid = "N", .security = "open",
                           .extra = prim::dict({{"RSN_IE", prim::dict({{"IE_KEY_RSN_AUTHSELS", prim::array({8})}})}})});
    EXPECT_EQ(sae->strongestSupportedSecurity(), 4);
    // Without a scan record the properties answer.
    auto bare = WBWiFiScanResult::make();
    bare->setSecurity(2);
    EXPECT_TRUE(bare->supportsSecurity(2));
    EXPECT_EQ(bare->strongestSupportedSecurity(), 2);
    EXPECT_EQ(WBWiFiScanResult::make()->strongestSupportedSecurity(), 0);
}

TEST(ScanResultPHYModes, FastestMode) {
    struct Row {
        int64_t modes, fastest;
    } rows[] = {{0, 0}, {4, 4}, {4 | 8, 8}, {2, 2}, {2 | 8, 8}, {0x10 | 8, 0x10}, {0x80 | 0x10, 0x80}};
    for (const auto& row : rows) {
        auto r = scanResult({.ssid = "N", .phy = row.modes});
        EXPECT_EQ(r->fastestSupportedPHYMode(), row.fastest) << row.modes;
        EXPECT_EQ(r->supportsPHYMode(4), (row.modes & 4) != 0);
    }
}

TEST(ScanResultRecords, CountryCodeOfTheCountryElementAndKnownNetworks) {
    auto r = scanResult({.ssid = "N", .country = "DE"});
    EXPECT_EQ(r->countryCode(), "DE");
    auto k = WBWiFiPreferredNetworkWithRecord(known("Hidden", "wep", true, true));
    ASSERT_TRUE(k);
    EXPECT_EQ(k->ssidString(), "Hidden");
    EXPECT_EQ(k->security(), 1);
    EXPECT_TRUE(k->isHidden());
    EXPECT_TRUE(k->isCaptive());
    auto enterpriseWEP = known("Corp", "wep");
    enterpriseWEP->set("EnterpriseProfile", prim::dict());
    EXPECT_EQ(WBWiFiPreferredNetworkWithRecord(enterpriseWEP)->security(), 6);
    EXPECT_FALSE(WBWiFiPreferredNetworkWithRecord(nullptr));
    // The hidden mark as the Wi-Fi daemon keeps it, and as a number.
    for (const char* key : {"UserDirected", "HIDDEN_NETWORK"})
        for (prim::ValueArg mark : {prim::ValueArg(true), prim::ValueArg(int64_t(1))}) {
            auto record = known("Attic");
            record->set(key, mark);
            EXPECT_TRUE(WBWiFiPreferredNetworkWithRecord(record)->isHidden()) << key;
        }
    auto notHidden = known("Porch");
    notHidden->set("UserDirected", false);
    EXPECT_FALSE(WBWiFiPreferredNetworkWithRecord(notHidden)->isHidden());
    // A list of records and model objects; anything else is left out.
    auto model = WBWiFiPreferredNetwork::make();
    auto list = WBWiFiPreferredNetworksOfList(prim::array({known("A"), model, prim::str("junk")}));
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ(list->get<WBWiFiPreferredNetwork>(1).get(), model.get());
}

} // namespace
} // namespace tessel::brisance
