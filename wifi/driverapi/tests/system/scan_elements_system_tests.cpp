// A scan of twenty simulated access points, one of which sends an element
// that is malformed or carries text that is no UTF-8: the scan succeeds,
// the nineteen others are listed whole and the odd one is listed with
// everything but what was wrong with it.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/primlib/plist.h"
#include "platform/primlib/values.h"
#include "platform/testing/helper_process.h"
#include "platform/testing/testing.h"
#include "platform/wifidriver/test_driver.h"
#include "wifi/driverapi/corvex80211.h"
#include "wifi/driverapi/tests/element_bytes.h"

namespace {

namespace prim = tessel::prim;
using corvex_test::Bytes;
using corvex_test::cat;
using corvex_test::element;
using corvex_test::text;
using corvex_test::wpsAttribute;
using prim::Array;
using prim::Dictionary;
using prim::Ref;

constexpr size_t kAccessPoints = 20;
constexpr size_t kOdd = 7;
const std::string kReplacement = "\xEF\xBF\xBD"; // U+FFFD

// A WPS probe response (Version, Response Type, UUID-E, State, Manufacturer,
// Model Name and Number, Serial Number, Primary Device Type, Device Name,
// Config Methods, Selected Registrar); `configMethods` false leaves out that
// mandatory attribute.
Bytes wps(const Bytes& deviceName, bool configMethods = true) {
    Bytes body = cat({wpsAttribute(0x104A, {0x10}), wpsAttribute(0x103B, {0x03}),
                      wpsAttribute(0x1047, Bytes(16, 0xAB)), wpsAttribute(0x1044, {0x02}),
                      wpsAttribute(0x1021, text("Corvex")), wpsAttribute(0x1023, text("Reef")),
                      wpsAttribute(0x1024, text("R1")), wpsAttribute(0x1042, text("0001")),
                      wpsAttribute(0x1054, {0x00, 0x06, 0x00, 0x50, 0xF2, 0x04, 0x00, 0x01}),
                      wpsAttribute(0x1011, deviceName)});
    if (configMethods) body = cat({body, wpsAttribute(0x1008, {0x01, 0x88})});
    return corvex_test::wpsElement(cat({body, wpsAttribute(0x1041, {0x01})}));
}

// The elements of every access point, in the order of the list below.
enum Slot { kCountry, kRSN, kLoad, kHTCaps, kHTOp, kVHTOp, kExtCaps, kWPS, kDevice, kSlots };

std::vector<Bytes> goodElements() {
    Bytes htCaps(26, 0);
    htCaps[0] = 0xEF, htCaps[1] = 0x09; // 40 MHz supported (bit 1)
    Bytes htOp(22, 0);
    htOp[0] = 36, htOp[1] = 0x05; // secondary above, any width
    return {
        element(7, {'D', 'E', ' ', 36, 4, 23}),
        // RSN: CCMP group and pairwise, PSK.
        element(48, {0x01, 0x00, 0x00, 0x0F, 0xAC, 0x04, 0x01, 0x00, 0x00, 0x0F, 0xAC, 0x04, 0x01, 0x00, 0x00, 0x0F,
                     0xAC, 0x02, 0x00, 0x00}),
        // BSS load: 300 stations, utilisation 200, admission capacity 40000.
        {0x0B, 0x05, 0x2C, 0x01, 0xC8, 0x40, 0x9C},
        element(45, htCaps),
        element(61, htOp),
        // VHT operation: 80 MHz around channel 42.
        {0xC0, 0x05, 0x01, 0x2A, 0x00, 0xFC, 0xFF},
        // Extended capabilities with BSS transition (bit 19).
        {0x7F, 0x08, 0x04, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x40},
        wps(text("Reef AP")),
        // The maker's device element: friendly name "Den1".
        element(221, {0x02, 0x5C, 0x13, 0x00, 0x01, 0x04, 'D', 'e', 'n', '1'}),
    };
}

// The suite types of an RSN key, empty when there is none.
std::vector<int64_t> suites(const Dictionary& rsn, const char* key) {
    std::vector<int64_t> out;
    if (auto a = rsn.getArray(key))
        for (const auto& v : *a)
            if (auto n = prim::cast<prim::Number>(v)) out.push_back(n->int64Value());
    return out;
}

std::string ssidOf(size_t i) { return "Reef-" + std::to_string(100 + i).substr(1); }

// What an access point of the fixture shows when it is listed whole, except
// for the keys in `changed`.
void expectWhole(const Dictionary& n, size_t i, const std::vector<std::string>& changed = {}) {
    SCOPED_TRACE(ssidOf(i));
    auto unchanged = [&](const char* key) {
        for (const auto& k : changed)
            if (k == key) return false;
        return true;
    };
    EXPECT_EQ(n.getString("SSID_STR"), ssidOf(i));
    EXPECT_EQ(n.getInt("CHANNEL"), 36);
    if (unchanged("80211D_IE")) {
        ASSERT_TRUE(n.getDict("80211D_IE"));
        EXPECT_EQ(n.getDict("80211D_IE")->getString("IE_KEY_80211D_COUNTRY_CODE"), "DE");
    }
    if (unchanged("RSN_IE")) {
        auto rsn = n.getDict("RSN_IE");
        ASSERT_TRUE(rsn);
        EXPECT_EQ(rsn->getInt("IE_KEY_RSN_VERSION"), 1);
        EXPECT_EQ(rsn->getInt("IE_KEY_RSN_MCIPHER"), 4);
        EXPECT_EQ(suites(*rsn, "IE_KEY_RSN_UCIPHERS"), (std::vector<int64_t>{4}));
        EXPECT_EQ(suites(*rsn, "IE_KEY_RSN_AUTHSELS"), (std::vector<int64_t>{2}));
        EXPECT_FALSE(n.contains("WEP"));
    }
    auto load = n.getDict("QBSS_LOAD_IE");
    ASSERT_TRUE(load);
    EXPECT_EQ(load->getInt("QBSS_STA_COUNT"), 300);
    EXPECT_EQ(load->getInt("QBSS_CHAN_UTIL"), 200);
    EXPECT_EQ(load->getInt("QBSS_AAC"), 40000);
    EXPECT_EQ(n.getInt("CHANNEL_WIDTH"), 80);
    ASSERT_TRUE(n.getDict("EXT_CAPS"));
    EXPECT_EQ(n.getDict("EXT_CAPS")->getInt("BSS_TRANS_MGMT"), 1);
    if (unchanged("WPS_PROB_RESP_IE")) {
        auto w = n.getDict("WPS_PROB_RESP_IE");
        ASSERT_TRUE(w);
        EXPECT_EQ(w->getString("IE_KEY_WPS_MANUFACTURER"), "Corvex");
        EXPECT_EQ(w->getString("IE_KEY_WPS_DEV_NAME"), "Reef AP");
        EXPECT_EQ(w->getInt("IE_KEY_WPS_CFG_METHODS"), 0x0188);
        EXPECT_EQ(w->getBool("IE_KEY_WPS_SEL_REG"), true);
    }
    if (unchanged("CORVEX_DEVICE_IE")) {
        ASSERT_TRUE(n.getDict("CORVEX_DEVICE_IE"));
        EXPECT_EQ(n.getDict("CORVEX_DEVICE_IE")->getString("CORVEX_DEVICE_IE_FRIENDLY_NAME"), "Den1");
    }
    EXPECT_TRUE(n.contains("IE"));
}

struct BadElement {
    const char* name;
    Slot slot;         // the element it replaces; kSlots adds it at the end
    Bytes bytes;
    const char* key;   // the key it changes, or null
    std::function<void(const Dictionary&)> check;
};

// An RSN element that stops early: CCMP-128 group and pairwise, 802.1X,
// and the network is not taken for WEP.
void expectRSNDefaults(const Dictionary& n) {
    auto rsn = n.getDict("RSN_IE");
    ASSERT_TRUE(rsn);
    EXPECT_EQ(rsn->getInt("IE_KEY_RSN_MCIPHER"), 4);
    EXPECT_EQ(suites(*rsn, "IE_KEY_RSN_UCIPHERS"), (std::vector<int64_t>{4}));
    EXPECT_EQ(suites(*rsn, "IE_KEY_RSN_AUTHSELS"), (std::vector<int64_t>{1}));
    EXPECT_FALSE(n.contains("WEP"));
}

const std::vector<BadElement>& badElements() {
    static const std::vector<BadElement> cases = {
        {"CountryNotUTF8", kCountry, {0x07, 0x06, 0xC3, 0x28, 0x20, 0x01, 0x0B, 0x14}, "80211D_IE",
         [](const Dictionary& n) {
             ASSERT_TRUE(n.getDict("80211D_IE"));
             EXPECT_EQ(n.getDict("80211D_IE")->getString("IE_KEY_80211D_COUNTRY_CODE"), kReplacement + "(");
         }},
        {"WPSDeviceNameNotUTF8", kWPS, wps({0xFF, 0xFE}), "WPS_PROB_RESP_IE",
         [](const Dictionary& n) {
             auto w = n.getDict("WPS_PROB_RESP_IE");
             ASSERT_TRUE(w);
             EXPECT_EQ(w->getString("IE_KEY_WPS_DEV_NAME"), kReplacement + kReplacement);
             EXPECT_EQ(w->getString("IE_KEY_WPS_MANUFACTURER"), "Corvex");
             EXPECT_EQ(w->getInt("IE_KEY_WPS_CFG_METHODS"), 0x0188);
         }},
        {"MakersDeviceNameNotUTF8", kDevice, element(221, {0x02, 0x5C, 0x13, 0x00, 0x01, 0x02, 0xC3, 0x28}),
         "CORVEX_DEVICE_IE",
         [](const Dictionary& n) {
             ASSERT_TRUE(n.getDict("CORVEX_DEVICE_IE"));
             EXPECT_EQ(n.getDict("CORVEX_DEVICE_IE")->getString("CORVEX_DEVICE_IE_FRIENDLY_NAME"), kReplacement + "(");
         }},
        {"RSNVersionOnly", kRSN, {0x30, 0x02, 0x01, 0x00}, "RSN_IE", expectRSNDefaults},
        {"RSNVersionAndGroup", kRSN, {0x30, 0x06, 0x01, 0x00, 0x00, 0x0F, 0xAC, 0x04}, "RSN_IE", expectRSNDefaults},
        {"RSNNinePairwiseSuites", kRSN,
         cat({{0x30, 0x32, 0x01, 0x00, 0x00, 0x0F, 0xAC, 0x04, 0x09, 0x00},
              {0x00, 0x0F, 0xAC, 0x04, 0x00, 0x0F, 0xAC, 0x02, 0x00, 0x0F, 0xAC, 0x08, 0x00, 0x0F, 0xAC, 0x09,
               0x00, 0x0F, 0xAC, 0x0A, 0x00, 0x0F, 0xAC, 0x04, 0x00, 0x0F, 0xAC, 0x02, 0x00, 0x0F, 0xAC, 0x08,
               0x00, 0x0F, 0xAC, 0x09},
              {0x01, 0x00, 0x00, 0x0F, 0xAC, 0x02}}),
         "RSN_IE",
         [](const Dictionary& n) {
             auto rsn = n.getDict("RSN_IE");
             ASSERT_TRUE(rsn);
             EXPECT_EQ(suites(*rsn, "IE_KEY_RSN_UCIPHERS"), (std::vector<int64_t>{4, 2, 8, 9, 10, 4, 2, 8, 9}));
             EXPECT_EQ(suites(*rsn, "IE_KEY_RSN_AUTHSELS"), (std::vector<int64_t>{2}));
             EXPECT_FALSE(n.contains("WEP"));
         }},
        // Pairwise count 3 with two suites: the element is dropped, as it
        // always was, and with no other security element the network shows
        // as WEP; it is still listed.
        {"RSNCountPastTheElement", kRSN,
         {0x30, 0x10, 0x01, 0x00, 0x00, 0x0F, 0xAC, 0x04, 0x03, 0x00, 0x00, 0x0F, 0xAC, 0x04, 0x00, 0x0F, 0xAC, 0x02},
         "RSN_IE",
         [](const Dictionary& n) {
             EXPECT_FALSE(n.contains("RSN_IE"));
             EXPECT_EQ(n.getBool("WEP"), true);
         }},
        {"WPSWithoutConfigMethods", kWPS, wps(text("Reef AP"), false), "WPS_PROB_RESP_IE",
         [](const Dictionary& n) { EXPECT_FALSE(n.contains("WPS_PROB_RESP_IE")); }},
        {"MakersDeviceEntryPastItsElement", kDevice, element(221, {0x02, 0x5C, 0x13, 0x00, 0x01, 0x09, 'x'}),
         "CORVEX_DEVICE_IE", [](const Dictionary& n) { EXPECT_FALSE(n.contains("CORVEX_DEVICE_IE")); }},
        {"LastElementPastTheBlock", kSlots, {0xDD, 0x28, 0x00, 0x50, 0xF2}, nullptr, [](const Dictionary&) {}},
    };
    return cases;
}

Ref<Dictionary> accessPoint(size_t i, const Bytes& elements) {
    char bssid[18];
    std::snprintf(bssid, sizeof bssid, "02:aa:00:00:00:%02x", static_cast<unsigned>(i + 1));
    return prim::dict({{"SSID", ssidOf(i)},
                       {"BSSID", std::string(bssid)},
                       {"Channel", 36},
                       {"RSSI", -40 - static_cast<int>(i)},
                       {"Security", "wpa2-personal"},
                       {"Passphrase", "reef-passphrase"},
                       {"InformationElements", prim::bytes(elements)}});
}

class ScanOfTwenty : public ::testing::TestWithParam<BadElement> {
protected:
    void TearDown() override {
        if (session_) Corvex80211Close(session_);
    }

    // Starts the simulated driver on a fixture of twenty access points, the
    // one at kOdd carrying `bad`.
    void start(const BadElement& bad) {
        auto aps = Array::make();
        for (size_t i = 0; i < kAccessPoints; ++i) {
            std::vector<Bytes> parts = goodElements();
            if (i == kOdd) {
                if (bad.slot == kSlots) parts.push_back(bad.bytes);
                else parts[bad.slot] = bad.bytes;
            }
            Bytes elements;
            for (const auto& p : parts) elements.insert(elements.end(), p.begin(), p.end());
            aps->append(accessPoint(i, elements));
        }
        auto fixture = prim::dict({{"AccessPoints", aps}, {"ScanDelay", 0.01}});
        const auto path = tessel::testing::testRoot() / "twenty.plist";
        ASSERT_TRUE(prim::writePlistFile(path, *fixture, prim::PlistFormat::XML));
        driver_ = tessel::wifidriver::startSimulatedDriver(path.string());
        ASSERT_TRUE(driver_);
        ASSERT_EQ(Corvex80211Open(&session_), 0);
        auto name = prim::str("en0");
        ASSERT_EQ(Corvex80211BindToInterface(session_, name.get()), 0);
    }

    std::unique_ptr<tessel::testing::HelperProcess> driver_;
    CorvexSessionRef session_ = nullptr;
};

TEST_P(ScanOfTwenty, TheOddAccessPointNeverFailsTheScan) {
    const BadElement& bad = GetParam();
    ASSERT_NO_FATAL_FAILURE(start(bad));
    Array* raw = nullptr;
    ASSERT_EQ(Corvex80211Scan(session_, &raw, nullptr), 0);
    auto results = Ref<Array>::adopt(raw);
    ASSERT_TRUE(results);
    ASSERT_EQ(results->size(), kAccessPoints);
    std::vector<bool> seen(kAccessPoints, false);
    for (size_t k = 0; k < results->size(); ++k) {
        auto n = results->get<Dictionary>(k);
        ASSERT_TRUE(n);
        auto ssid = n->getString("SSID_STR");
        ASSERT_TRUE(ssid);
        size_t i = kAccessPoints;
        for (size_t j = 0; j < kAccessPoints; ++j)
            if (*ssid == ssidOf(j)) i = j;
        ASSERT_LT(i, kAccessPoints) << *ssid;
        EXPECT_FALSE(seen[i]) << *ssid << " twice";
        seen[i] = true;
        if (i != kOdd) {
            expectWhole(*n, i);
            continue;
        }
        std::vector<std::string> changed;
        if (bad.key) changed.push_back(bad.key);
        expectWhole(*n, i, changed);
        bad.check(*n);
    }
}

INSTANTIATE_TEST_SUITE_P(BadElements, ScanOfTwenty, ::testing::ValuesIn(badElements()),
                         [](const ::testing::TestParamInfo<BadElement>& info) { return info.param.name; });

} // namespace
