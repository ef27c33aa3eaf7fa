// GNTWiFiManager's steps without a daemon: the scan's filtering,
// de-duplication and order, signal bars, network names, scan parameters,
// the encrypted join's association dictionaries and interface choice.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "diagmode/shell/gnt_wifi_manager.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/primlib/values.h"
#include "platform/runloop/runloop.h"
#include "wifi/client/wifi_manager_client.h"

namespace gantry {
namespace {

namespace prim = tessel::prim;

// A scanned network as skeind lists it.
prim::Ref<prim::Value> network(const std::string& ssid, int rssi, const std::string& bssid = "02:00:00:00:00:01",
                               std::optional<int> apMode = 2) {
    auto properties = prim::dict({{"SSID_STR", prim::String::make(ssid)},
                                  {"SSID", prim::bytes(std::string_view(ssid))},
                                  {"BSSID", bssid},
                                  {"RSSI", rssi}});
    if (apMode) properties->set("AP_MODE", *apMode);
    auto record = skein::WiFiNetworkCreate(nullptr, properties.get());
    return record ? prim::Ref<prim::Value>(record) : nullptr;
}

std::vector<std::string> names(const prim::Array& records) {
    std::vector<std::string> out;
    for (const auto& item : records) {
        auto record = prim::cast<prim::Dictionary>(item);
        out.push_back(record ? record->getString(WiFiManagerNetworkName).value_or("?") : "?");
    }
    return out;
}

prim::Ref<prim::Array> scan(std::initializer_list<prim::Ref<prim::Value>> networks) {
    auto results = prim::Array::make();
    for (const auto& n : networks) results->append(n);
    return results;
}

TEST(WiFiManagerScanFilterTest, KeepsTheStrongestOfEachNameWhateverTheOrder) {
    for (bool strongFirst : {true, false}) {
        SCOPED_TRACE(strongFirst);
        auto strong = network("Cafe", -40, "02:00:00:00:00:40");
        auto weak = network("Cafe", -60, "02:00:00:00:00:60");
        auto lookup = GNTWiFiManager::filteredNetworksFromScanResults(
            strongFirst ? scan({strong, weak}).get() : scan({weak, strong}).get());
        ASSERT_EQ(lookup->size(), 1u);
        auto record = lookup->getDict("Cafe");
        ASSERT_TRUE(record);
        EXPECT_EQ(record->getString("BSSID"), "02:00:00:00:00:40");
        EXPECT_EQ(record->getInt("RSSI"), -40);
    }
}

TEST(WiFiManagerScanFilterTest, EqualSignalKeepsTheFirstSeen) {
    auto lookup = GNTWiFiManager::filteredNetworksFromScanResults(
        scan({network("Cafe", -50, "02:00:00:00:00:0a"), network("Cafe", -50, "02:00:00:00:00:0b")}).get());
    ASSERT_EQ(lookup->size(), 1u);
    EXPECT_EQ(lookup->getDict("Cafe")->getString("BSSID"), "02:00:00:00:00:0a");
}

TEST(WiFiManagerScanFilterTest, DropsUnlistableNamesAndAdHocNetworks) {
    struct Case {
        const char* what;
        prim::Ref<prim::Value> network;
        bool listed;
    };
    const std::string notUtf8("\xff\xfe" "Cafe\xc3", 7);
    const Case cases[] = {
        {"empty name", network("", -40), false},
        {"one blank", network(" ", -40), false},
        {"two blanks", network("  ", -40), true},
        {"ad hoc", network("Peer", -40, "02:00:00:00:00:02", 1), false},
        {"no AP_MODE", network("NoMode", -40, "02:00:00:00:00:03", std::nullopt), true},
        {"AP_MODE 3", network("Odd", -40, "02:00:00:00:00:04", 3), false},
        {"not UTF-8", network(notUtf8, -40), true},
        {"32 bytes", network(std::string(32, 'x'), -40), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.network);
        auto lookup = GNTWiFiManager::filteredNetworksFromScanResults(scan({c.network}).get());
        EXPECT_EQ(lookup->size(), c.listed ? 1u : 0u);
        auto sorted = GNTWiFiManager::sortedNetworkRecords(*lookup);
        EXPECT_EQ(sorted->size(), lookup->size());
    }
}

TEST(WiFiManagerScanFilterTest, SkipsWhatIsNoNetworkRecordAndAcceptsNoResults) {
    auto results = scan({network("Home", -50)});
    results->append(prim::dict({{"SSID_STR", "Raw"}}));
    results->append(prim::str("text"));
    auto lookup = GNTWiFiManager::filteredNetworksFromScanResults(results.get());
    EXPECT_EQ(lookup->size(), 1u);
    EXPECT_TRUE(lookup->contains("Home"));
    EXPECT_TRUE(GNTWiFiManager::filteredNetworksFromScanResults(nullptr)->empty());
    EXPECT_TRUE(GNTWiFiManager::filteredNetworksFromScanResults(prim::Array::make().get())->empty());
    EXPECT_TRUE(GNTWiFiManager::sortedNetworkRecords(*prim::Dictionary::make())->empty());
}

TEST(WiFiManagerScanFilterTest, RecordsCarryTheNetworkAndItsOwnProperties) {
    auto home = network("Home", -47);
    auto lookup = GNTWiFiManager::filteredNetworksFromScanResults(scan({home}).get());
    auto record = lookup->getDict("Home");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->getString("SSID_STR"), "Home");
    EXPECT_EQ(record->getInt("RSSI"), -47);
    EXPECT_EQ(record->getString(WiFiManagerNetworkName), "Home");
    EXPECT_EQ(record->get(WiFiManagerNetworkReference).get(), home.get());
    EXPECT_FALSE(record->contains(WiFiManagerBluetoothAddress));
}

prim::Ref<prim::Dictionary> recordOf(prim::Ref<prim::Dictionary> properties) {
    properties->set("SSID_STR", "Net");
    auto network = skein::WiFiNetworkCreate(nullptr, properties.get());
    return GNTWiFiManager::networkInfoRecord(prim::Ref<prim::Value>(network));
}

prim::Ref<prim::Dictionary> element(const char* prefix, int auth) {
    return prim::dict({{std::string(prefix) + "AUTHSELS", prim::array({auth})},
                       {std::string(prefix) + "UCIPHERS", prim::array({4})},
                       {std::string(prefix) + "MCIPHER", 4}});
}

// How a scanned network's security reads in its record: the type the join
// form is given and whether it asks for a password.
TEST(WiFiManagerNetworkInfoTest, SecurityTypeAndPasswordFollowTheNetwork) {
    struct Case {
        const char* what;
        prim::Ref<prim::Dictionary> properties;
        int32_t type;
        bool secure, requiresPassword;
    };
    const Case cases[] = {
        {"open", prim::dict(), 0, false, false},
        {"WEP", prim::dict({{"WEP", true}}), 1, true, true},
        {"WPA2 personal", prim::dict({{"RSN_IE", element("IE_KEY_RSN_", 2)}}), 7, true, true},
        {"WPA personal", prim::dict({{"WPA_IE", element("IE_KEY_WPA_", 2)}}), 7, true, true},
        {"WPA2 enterprise", prim::dict({{"RSN_IE", element("IE_KEY_RSN_", 1)}}), 6, true, true},
        {"WAPI certificate", prim::dict({{"WAPI", 11}}), 6, true, false},
        {"WAPI pre-shared key", prim::dict({{"WAPI", 7}}), 6, true, true},
        {"WEP and WPA2", prim::dict({{"WEP", true}, {"RSN_IE", element("IE_KEY_RSN_", 2)}}), 1, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto record = recordOf(c.properties);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->getInt(WiFiManagerNetworkSecurityType), c.type);
        EXPECT_EQ(record->getBool(WiFiManagerNetworkIsSecure), c.secure);
        EXPECT_EQ(record->getBool(WiFiManagerNetworkRequiresPassword), c.requiresPassword);
        EXPECT_EQ(record->getBool(WiFiManagerNetworkIsTessel), false);
        EXPECT_EQ(record->getString(WiFiManagerNetworkName), "Net");
    }
}

TEST(WiFiManagerNetworkInfoTest, BluetoothAddressComesFromTheMakersElement) {
    // Vendor element 221 of the maker, subtype 06 02 01 06, thirteen bytes,
    // the address in the last six.
    const uint8_t ie[] = {221, 13, 0x0A, 0xC0, 0x5E, 0x06, 0x02, 0x01, 0x06, 0x00, 0x1a, 0x2B, 0xc4, 0x05, 0xfE};
    auto record = recordOf(prim::dict({{"IE", prim::bytes(std::span<const uint8_t>(ie))}}));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->getString(WiFiManagerBluetoothAddress), "00:1A:2B:C4:05:FE");
    // An element cut short names no address.
    auto cut = recordOf(prim::dict({{"IE", prim::bytes(std::span<const uint8_t>(ie, sizeof ie - 1))}}));
    ASSERT_TRUE(cut);
    EXPECT_FALSE(cut->contains(WiFiManagerBluetoothAddress));
    EXPECT_FALSE(GNTWiFiManager::networkInfoRecord(prim::dict({{"SSID_STR", "raw"}})));
}

TEST(WiFiManagerScanSortTest, SortsByNameIgnoringCaseAndKeepsTiesInOrder) {
    struct Case {
        std::vector<std::string> scanned;
        std::vector<std::string> sorted;
    };
    const Case cases[] = {
        {{"beta", "Alpha", "alpha2"}, {"Alpha", "alpha2", "beta"}},
        {{"cafe", "Cafe", "CAFE"}, {"cafe", "Cafe", "CAFE"}},
        {{"CAFE", "cafe", "Bar"}, {"Bar", "CAFE", "cafe"}},
        {{"Zebra", "\xc3\x89" "cole", "eagle"}, {"eagle", "Zebra", "\xc3\x89" "cole"}},
        {{"\xc3\xa9" "t\xc3\xa9", "\xc3\x89" "T\xc3\x89"}, {"\xc3\xa9" "t\xc3\xa9", "\xc3\x89" "T\xc3\x89"}},
        {{"b", std::string("\xff", 1), "a"}, {"a", "b", std::string("\xff", 1)}},
        {{"Net10", "Net2", "Net1"}, {"Net1", "Net10", "Net2"}},
    };
    for (const auto& c : cases) {
        auto results = prim::Array::make();
        int i = 0;
        for (const auto& name : c.scanned) results->append(network(name, -50 - i++));
        auto lookup = GNTWiFiManager::filteredNetworksFromScanResults(results.get());
        EXPECT_EQ(names(*GNTWiFiManager::sortedNetworkRecords(*lookup)), c.sorted);
    }
}

TEST(WiFiManagerNameOrderTest, ComparesFoldedCodePoints) {
    struct Case {
        std::string a, b;
        int order;
    };
    const Case cases[] = {
        {"", "", 0},
        {"", "a", -1},
        {"abc", "ABC", 0},
        {"abc", "abd", -1},
        {"ab", "abc", -1},
        {"\xc3\x84", "\xc3\xa4", 0},                    // Ä, ä
        {"\xce\xa3", "\xcf\x83", 0},                    // Σ, σ
        {"z", "\xc3\xa4", -1},                          // text beyond ASCII after it
        {"\xc3\xa4", std::string("\xc3", 1), -1},       // a cut sequence sorts after text
        {std::string("\xff", 1), std::string("\xfe", 1), 1},
        {std::string("\xc0\x80", 2), std::string("\xc0\x80", 2), 0},  // overlong NUL: two bytes
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.a + " / " + c.b);
        EXPECT_EQ(GNTWiFiManager::compareNetworkNames(c.a, c.b), c.order);
        EXPECT_EQ(GNTWiFiManager::compareNetworkNames(c.b, c.a), -c.order);
    }
}

TEST(WiFiManagerSignalTest, BarsFollowTheScaledSignalWhileAssociated) {
    struct Case {
        double scaled;
        bool associated;
        int32_t bars;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {0.0, true, 1},   {0.2, true, 1},    {0.34, true, 2},  {0.5, true, 2},   {0.67, true, 3},
        {1.0, true, 3},   {1.5, true, 3},    {-0.5, true, 1},  {nan, true, 1},   {0.0, false, 0},
        {0.67, false, 0}, {1.0, false, 0},   {nan, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.scaled << " " << c.associated);
        EXPECT_EQ(GNTWiFiManager::barsForScaledRSSI(c.scaled, c.associated), c.bars);
    }
}

TEST(WiFiManagerScanParametersTest, BroadcastAndDirectedScans) {
    auto broadcast = GNTWiFiManager::_scanDictForNetworkSSID(nullptr, 10);
    EXPECT_EQ(broadcast->size(), 4u);
    EXPECT_EQ(broadcast->getInt("SCAN_PHY_MODE"), 14);
    EXPECT_EQ(broadcast->getInt("SCAN_NUM_SCANS"), 1);
    EXPECT_EQ(broadcast->getInt("SCAN_TYPE"), 1);
    // No RSSI reaches a positive threshold: it would list no network.
    EXPECT_EQ(broadcast->getInt("SCAN_RSSI_THRESHOLD"), 0);
    EXPECT_EQ(GNTWiFiManager::_scanDictForNetworkSSID(nullptr, 0)->getInt("SCAN_RSSI_THRESHOLD"), 0);

    const std::string name = "TesselHidden";
    auto directed = GNTWiFiManager::_scanDictForNetworkSSID(&name, -80);
    EXPECT_EQ(directed->size(), 6u);
    EXPECT_EQ(directed->getBool("SCAN_MERGE"), false);
    EXPECT_EQ(directed->getString("SSID_STR"), "TesselHidden");
    EXPECT_EQ(directed->getInt("SCAN_RSSI_THRESHOLD"), -80);
}

// What each security type adds to an association: (authentication,
// pairwise, group) under RSN_IE or WPA_IE, WEP, or nothing at all.
TEST(WiFiManagerSecurityTest, EachTypeAddsItsElement) {
    struct Case {
        int32_t type;
        const char* element; // "RSN_IE", "WPA_IE", "WEP" or none
        int auth, pairwise, group;
        bool handled;
    };
    const Case cases[] = {
        {0, nullptr, 0, 0, 0, true},        {1, "WEP", 0, 0, 0, true},
        {2, nullptr, 0, 0, 0, false},       {3, nullptr, 0, 0, 0, false},
        {4, nullptr, 0, 0, 0, false},       {5, "RSN_IE", 2, 4, 5, true},
        {6, "WPA_IE", 2, 2, 2, true},       {7, "RSN_IE", 2, 4, 4, true},
        {8, "RSN_IE", 2, 4, 2, true},       {9, "WPA_IE", 1, 2, 2, true},
        {10, "RSN_IE", 1, 4, 4, true},      {11, "RSN_IE", 1, 4, 2, true},
        {12, nullptr, 0, 0, 0, false},      {-1, nullptr, 0, 0, 0, false},
        {INT32_MAX, nullptr, 0, 0, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        auto association = prim::Dictionary::make();
        EXPECT_EQ(GNTWiFiManager::_addWiFiEncryptionToAssociationDict(c.type, *association), c.handled);
        if (!c.element) {
            EXPECT_TRUE(association->empty());
            continue;
        }
        ASSERT_EQ(association->size(), 1u);
        if (std::string(c.element) == "WEP") {
            EXPECT_EQ(association->getBool("WEP"), true);
            continue;
        }
        auto element = association->getDict(c.element);
        ASSERT_TRUE(element);
        const std::string prefix = std::string(c.element) == "RSN_IE" ? "IE_KEY_RSN_" : "IE_KEY_WPA_";
        EXPECT_EQ(element->size(), 3u);
        auto auth = element->getArray(prefix + "AUTHSELS");
        auto pairwise = element->getArray(prefix + "UCIPHERS");
        ASSERT_TRUE(auth && pairwise);
        ASSERT_EQ(auth->size(), 1u);
        ASSERT_EQ(pairwise->size(), 1u);
        EXPECT_EQ(auth->get<prim::Number>(0)->int64Value(), c.auth);
        EXPECT_EQ(pairwise->get<prim::Number>(0)->int64Value(), c.pairwise);
        EXPECT_EQ(element->getInt(prefix + "MCIPHER"), c.group);
    }
}

TEST(WiFiManagerSecurityTest, AssociationDictionaryNamesTheNetworkAndItsMode) {
    auto wpa2 = GNTWiFiManager::associationDictionary("TesselHome", GNTWiFiSecurityWPA2, 3, nullptr);
    auto ssid = wpa2->getData("SSID");
    ASSERT_TRUE(ssid);
    EXPECT_EQ(std::string(ssid->bytes().begin(), ssid->bytes().end()), "TesselHome");
    EXPECT_EQ(wpa2->getString("SSID_STR"), "TesselHome");
    EXPECT_EQ(wpa2->getInt("AP_MODE"), 2);
    EXPECT_FALSE(wpa2->contains("BSSID"));
    EXPECT_FALSE(wpa2->contains("FORCE_BSSID"));
    EXPECT_TRUE(wpa2->contains("RSN_IE"));

    const std::string bssid = "02:00:5e:10:00:02";
    auto adHoc = GNTWiFiManager::associationDictionary("Peer", 12, 1, &bssid);
    EXPECT_EQ(adHoc->getInt("AP_MODE"), 1);
    EXPECT_EQ(adHoc->getString("BSSID"), bssid);
    EXPECT_EQ(adHoc->getBool("FORCE_BSSID"), true);
    // Type 12 is not handled: the join goes ahead as an open one.
    EXPECT_EQ(adHoc->size(), 5u);
    EXPECT_FALSE(adHoc->contains("RSN_IE") || adHoc->contains("WPA_IE") || adHoc->contains("WEP"));
}

TEST(WiFiManagerJoinInterfaceTest, SkipsAnAccessPointInterfaceWhenThereIsAnother) {
    struct Case {
        std::vector<std::string> names;
        std::optional<std::string> chosen;
    };
    const Case cases[] = {
        {{"en0"}, "en0"},
        {{"en0", "ap1"}, "en0"},
        {{"ap1", "en0"}, "en0"},
        {{"ap1"}, "ap1"},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto list = prim::Array::make();
        for (const auto& n : c.names) list->append(n);
        EXPECT_EQ(GNTWiFiManager::chooseInterface(*list), c.chosen);
    }
}

} // namespace
} // namespace gantry

// ---- Without skeind or a driver ----------------------------------------------------------

namespace gantry {
namespace {

using namespace std::chrono_literals;

// The results of one kind, from any thread.
struct Results {
    explicit Results(const char* name) {
        tessel::gnd::GndNotificationCenter::defaultCenter().addObserver(
            this, name, nullptr, [this](const tessel::gnd::GndNotification& n) {
                std::lock_guard<std::mutex> lock(mu);
                codes.push_back(n.userInfo ? n.userInfo->getInt(GNTWiFiManagerErrorKey).value_or(-1) : -1);
            });
    }
    ~Results() { tessel::gnd::GndNotificationCenter::defaultCenter().removeObserver(this); }
    size_t size() {
        std::lock_guard<std::mutex> lock(mu);
        return codes.size();
    }
    std::mutex mu;
    std::vector<int64_t> codes;
};

// No daemon to talk to: the manager stays inert, yet every join it is
// asked for ends with one result carrying why it could not be made.
TEST(WiFiManagerWithoutDaemonTest, StaysInertAndStillEndsEveryJoin) {
    GNTWiFiManager manager;
    EXPECT_FALSE(manager.hasDevice());
    EXPECT_FALSE(manager.isWiFiPoweredOn());
    manager.setPowered(true);
    EXPECT_FALSE(manager.isWiFiPoweredOn());
    EXPECT_FALSE(manager.isAssociatedToNetwork());
    EXPECT_EQ(manager.rssiThreshold(), 10);

    Results hidden(GNTWiFiManagerDidAssociateToOpenNetworkNotification);
    manager.associateToHiddenUnencryptedNetworkWithName("Somewhere");
    ASSERT_EQ(hidden.size(), 1u);
    EXPECT_EQ(hidden.codes[0], GNTWiFiManagerErrorNoNetwork);

    // Nothing listed: an index or a name outside the list joins nothing.
    Results listed(GNTWiFiNetworkAssociationCompletedNotification);
    manager.associateToNetworkByIndex(0);
    manager.associateToNetworkByIndex(-1);
    manager.associateToNetworkBySSID("Somewhere");
    EXPECT_EQ(listed.size(), 0u);
    EXPECT_FALSE(manager.attemptingToAssociateToCurrentNetworkByIndex(0));

    // No driver: the encrypted join ends with the connection's error.
    Results encrypted(GNTWiFiManagerDidAssociateToEncryptedNetworkNotification);
    manager.associateToEncryptedNetworkWithNamePasswordSecurityType("Somewhere", "password", prim::num(7));
    ASSERT_TRUE(tessel::runloop::RunLoop::current().runUntil([&] { return encrypted.size() == 1; }, 20s));
    EXPECT_NE(encrypted.codes[0], 0);
    manager.associateToHiddenEncryptedNetworkWithNamePasswordSecurityType(std::nullopt, std::nullopt, nullptr);
    ASSERT_TRUE(tessel::runloop::RunLoop::current().runUntil([&] { return encrypted.size() == 2; }, 20s));
    EXPECT_NE(encrypted.codes[1], 0);
    EXPECT_TRUE(manager.postedDidAssociateToEncryptedNetworkNotification());

    // Without a device the scan only arms its restart, which stopping ends.
    Results scans(GNTWiFiNetworkScanCompletedNotification);
    manager.startWiFiNetworkScan();
    EXPECT_FALSE(manager.scanning());
    manager.stopWiFiNetworkScan();
    EXPECT_EQ(scans.size(), 0u);
}

} // namespace
} // namespace gantry
