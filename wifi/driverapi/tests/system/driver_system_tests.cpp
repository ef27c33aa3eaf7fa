// The driver-access library against the simulated driver program: scans,
// joins, a wrong password, a busy driver, link loss and roaming, end to end
// through the driver's client stand-in.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/primlib/values.h"
#include "platform/runloop/runloop.h"
#include "platform/testing/helper_process.h"
#include "platform/wifidriver/test_driver.h"
#include "platform/wifidriver/wifidriver.h"
#include "wifi/driverapi/corvex80211.h"

namespace {

using tessel::prim::Array;
using tessel::prim::Dictionary;
using tessel::prim::Ref;
using tessel::prim::String;
using tessel::prim::Value;
using tessel::testing::HelperProcess;

struct Delivery {
    int32_t status;
    uint32_t event;
    Ref<Value> data;
    std::vector<uint8_t> raw;
};

class DriverSystemTest : public ::testing::Test {
protected:
    void SetUp() override { start("basic.plist"); }
    void TearDown() override {
        if (session_) Corvex80211Close(session_);
    }

    void start(const char* fixture) {
        driver_ = tessel::wifidriver::startSimulatedDriver(fixture);
        ASSERT_TRUE(driver_);
        ASSERT_EQ(Corvex80211Open(&session_), 0);
        auto name = tessel::prim::str("en0");
        ASSERT_EQ(Corvex80211BindToInterface(session_, name.get()), 0);
    }

    static void onEvent(int32_t status, CorvexSessionRef, uint32_t event, void* data, uint32_t length, void* context) {
        auto* self = static_cast<DriverSystemTest*>(context);
        Delivery d{status, event, {}, {}};
        if (length == 8 && data) d.data = Ref<Value>::retain(static_cast<Value*>(data));
        else if (data) d.raw.assign(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + length);
        self->deliveries_.push_back(std::move(d));
    }

    void monitor(std::initializer_list<uint32_t> events) {
        ASSERT_EQ(Corvex80211EventMonitoringInit(session_, &DriverSystemTest::onEvent, this, &loop()), 0);
        for (uint32_t e : events) ASSERT_EQ(Corvex80211StartMonitoringEvent(session_, e), 0);
    }
    tessel::runloop::RunLoop& loop() { return tessel::runloop::RunLoop::current(); }
    const Delivery* waitForEvent(uint32_t event, size_t from = 0) {
        const Delivery* found = nullptr;
        loop().runUntil(
            [&] {
                for (size_t k = from; k < deliveries_.size(); ++k)
                    if (deliveries_[k].event == event) found = &deliveries_[k];
                return found != nullptr;
            },
            std::chrono::seconds(10));
        return found;
    }

    Ref<Array> scan() {
        Array* raw = nullptr;
        EXPECT_EQ(Corvex80211Scan(session_, &raw, nullptr), 0);
        return Ref<Array>::adopt(raw);
    }
    Ref<Dictionary> networkNamed(const Ref<Array>& results, std::string_view ssid) {
        for (size_t k = 0; results && k < results->size(); ++k) {
            auto d = results->get<Dictionary>(k);
            if (d && d->getString("SSID_STR") == std::string(ssid)) return d;
        }
        return {};
    }
    std::string bssid() {
        Value* v = nullptr;
        if (Corvex80211GetValueCopy(session_, 9, nullptr, &v) != 0) return "";
        auto s = tessel::prim::cast<String>(Ref<Value>::adopt(v));
        return s ? std::string(s->value()) : "";
    }
    int32_t join(std::string_view ssid, const char* password) {
        auto network = networkNamed(scan(), ssid);
        EXPECT_TRUE(network) << ssid;
        if (!network) return -1;
        auto pw = password ? tessel::prim::str(password) : Ref<String>();
        return Corvex80211Associate(session_, network.get(), pw.get());
    }

    std::unique_ptr<HelperProcess> driver_;
    CorvexSessionRef session_ = nullptr;
    std::vector<Delivery> deliveries_;
};

TEST_F(DriverSystemTest, InterfaceListHoldsOnlyThePhysical80211Interfaces) {
    Array* raw = nullptr;
    ASSERT_EQ(Corvex80211GetIfListCopy(session_, &raw), 0);
    auto list = Ref<Array>::adopt(raw);
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ(list->get<String>(0)->value(), "en0");
    auto lo = tessel::prim::str("en1");
    EXPECT_EQ(Corvex80211BindToInterface(session_, lo.get()), -3900) << "Ethernet is not listed";
}

TEST_F(DriverSystemTest, SynchronousAndAsynchronousScansSeeTheFixture) {
    auto results = scan();
    ASSERT_TRUE(results);
    auto home = networkNamed(results, "HomeNet");
    ASSERT_TRUE(home);
    EXPECT_EQ(home->getString("BSSID"), "0:1a:2b:0:0:4") << "merged: the stronger of the two";
    EXPECT_EQ(home->getInt("CHANNEL"), 36);
    EXPECT_EQ(home->getInt("RSSI"), -45);
    EXPECT_TRUE(home->get("RSN_IE"));
    EXPECT_TRUE(networkNamed(results, "CoffeeShop"));
    EXPECT_FALSE(networkNamed(results, "Hidden")) << "hidden networks have no name in a broadcast scan";
    auto wep = networkNamed(results, "OldRouter");
    ASSERT_TRUE(wep);
    EXPECT_EQ(wep->getBool("WEP"), true);

    monitor({10});
    ASSERT_EQ(Corvex80211ScanAsync(session_, nullptr), 0);
    const Delivery* done = waitForEvent(10);
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(done->status, 0);
    auto async = tessel::prim::cast<Array>(done->data);
    ASSERT_TRUE(async);
    EXPECT_EQ(async->size(), results->size());
}

TEST_F(DriverSystemTest, JoinWPA2WithItsPasswordAndLeave) {
    ASSERT_EQ(join("HomeNet", "correct horse battery"), 0);
    Dictionary* raw = nullptr;
    ASSERT_EQ(Corvex80211CopyCurrentNetwork(session_, &raw), 0);
    auto current = Ref<Dictionary>::adopt(raw);
    EXPECT_EQ(current->getString("SSID_STR"), "HomeNet");
    EXPECT_EQ(bssid(), "0:1a:2b:0:0:4");
    Value* state = nullptr;
    ASSERT_EQ(Corvex80211GetValueCopy(session_, 13, nullptr, &state), 0);
    EXPECT_EQ(tessel::prim::cast<tessel::prim::Number>(Ref<Value>::adopt(state))->int64Value(), 4);

    Dictionary* summaryRaw = nullptr;
    ASSERT_EQ(Corvex80211CopyLinkSummary(session_, &summaryRaw), 0);
    auto summary = Ref<Dictionary>::adopt(summaryRaw);
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->getString("SSID_STR"), "HomeNet");
    EXPECT_EQ(summary->getString("BSSID"), "0:1a:2b:0:0:4");
    EXPECT_EQ(summary->getInt("STATE"), 4);
    auto channel = summary->getDict("CHANNEL");
    ASSERT_TRUE(channel);
    EXPECT_EQ(channel->getInt("CHANNEL"), 36);
    auto rssi = summary->getDict("RSSI");
    ASSERT_TRUE(rssi);
    EXPECT_EQ(rssi->getInt("RSSI_CTL_AGR"), -45);

    EXPECT_EQ(Corvex80211Disassociate(session_), 0);
    raw = nullptr;
    EXPECT_NE(Corvex80211CopyCurrentNetwork(session_, &raw), 0);
    EXPECT_EQ(raw, nullptr);
}

TEST_F(DriverSystemTest, JoinOpenWEPWPA3EnterpriseAndHiddenNetworks) {
    EXPECT_EQ(join("CoffeeShop", nullptr), 0);
    EXPECT_EQ(bssid(), "0:1a:2b:0:0:1");
    EXPECT_EQ(join("CoffeeShop", "not-wanted"), -101) << "a password for an open network";

    EXPECT_EQ(join("OldRouter", "0102030405"), 0);
    EXPECT_EQ(bssid(), "0:1a:2b:0:0:2");

    // WPA3: the library offers PSK-SHA256 only with protected management.
    auto sae = networkNamed(scan(), "SecureHome");
    ASSERT_TRUE(sae);
    auto copy = tessel::prim::cast<Dictionary>(tessel::prim::deepCopy(sae));
    copy->set("80211W_ENABLED", true);
    auto pw = tessel::prim::str("sae-pass-word");
    EXPECT_EQ(Corvex80211Associate(session_, copy.get(), pw.get()), 0);
    EXPECT_EQ(bssid(), "0:1a:2b:0:0:6");

    // 802.1X: the link comes up; the keys are the supplicant's business.
    EXPECT_EQ(join("CorpNet", nullptr), 0);
    EXPECT_EQ(bssid(), "0:1a:2b:0:0:7");

    // A hidden network is found by a directed scan.
    auto directed = tessel::prim::dict({{"SSID_STR", "Hidden"}});
    Array* raw = nullptr;
    ASSERT_EQ(Corvex80211Scan(session_, &raw, directed.get()), 0);
    auto results = Ref<Array>::adopt(raw);
    auto hidden = networkNamed(results, "Hidden");
    ASSERT_TRUE(hidden);
    auto hpw = tessel::prim::str("hidden-pass");
    EXPECT_EQ(Corvex80211Associate(session_, hidden.get(), hpw.get()), 0);
    EXPECT_EQ(bssid(), "0:1a:2b:0:0:c");
}

TEST_F(DriverSystemTest, WrongPasswordIsAnInvalidPMK) {
    EXPECT_EQ(join("HomeNet", "wrong horse battery"), -3924);
    Dictionary* raw = nullptr;
    EXPECT_NE(Corvex80211CopyCurrentNetwork(session_, &raw), 0);
}

TEST_F(DriverSystemTest, BusyAnswersReachTheCallerUnretried) {
    std::string reply;
    ASSERT_EQ(tessel::wifidriver::control("fail 1 16 19", &reply), 0);
    int32_t power = -1;
    EXPECT_EQ(Corvex80211GetPower(session_, &power), 16);
    ASSERT_EQ(tessel::wifidriver::control("fail 1 -3905", &reply), 0);
    EXPECT_EQ(Corvex80211GetPower(session_, &power), -3905);
    EXPECT_EQ(Corvex80211GetPower(session_, &power), 0) << "the driver answers again";
    EXPECT_EQ(power, 1);

    ASSERT_EQ(Corvex80211SetPowered(session_, 0), 0);
    bool on = true;
    ASSERT_EQ(Corvex80211IsPoweredOn(session_, &on), 0);
    EXPECT_FALSE(on);
    Array* raw = nullptr;
    EXPECT_EQ(Corvex80211Scan(session_, &raw, nullptr), 82) << "radio off";
    if (raw) raw->release();
}

TEST_F(DriverSystemTest, LinkLossArrivesAsLinkDown) {
    monitor({4});
    ASSERT_EQ(join("CoffeeShop", nullptr), 0);
    ASSERT_NE(waitForEvent(4), nullptr) << "link up";
    size_t mark = deliveries_.size();
    ASSERT_EQ(tessel::wifidriver::control("drop en0 7"), 0);
    const Delivery* down = waitForEvent(4, mark);
    ASSERT_NE(down, nullptr);
    auto d = tessel::prim::cast<Dictionary>(down->data);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->getInt("LINK_CHANGED_IS_LINKDOWN"), 1);
    EXPECT_EQ(d->getInt("LINKDOWN_IS_INVOL"), 1);
    EXPECT_EQ(d->getInt("LINKDOWN_REASON_CODE"), 7);
}

// Leaving on the host's request is a voluntary link-down without a reason:
// the host fills in the reason it gave.
TEST_F(DriverSystemTest, ALeaveTheHostAsksForArrivesAsAVoluntaryLinkDownWithoutAReason) {
    monitor({4});
    ASSERT_EQ(join("CoffeeShop", nullptr), 0);
    ASSERT_NE(waitForEvent(4), nullptr) << "link up";
    size_t mark = deliveries_.size();
    ASSERT_EQ(Corvex80211DisassociateExt(session_, tessel::prim::dict({{"DISASSOC_REASON", 9}}).get()), 0);
    const Delivery* down = waitForEvent(4, mark);
    ASSERT_NE(down, nullptr);
    auto d = tessel::prim::cast<Dictionary>(down->data);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->getInt("LINK_CHANGED_IS_LINKDOWN"), 1);
    EXPECT_EQ(d->getInt("LINKDOWN_IS_INVOL"), 0);
    EXPECT_EQ(d->getInt("LINKDOWN_REASON_CODE"), 0);
}

TEST_F(DriverSystemTest, RoamMovesTheLinkToTheOtherBSSID) {
    monitor({32, 80});
    ASSERT_EQ(join("HomeNet", "correct horse battery"), 0);
    ASSERT_EQ(tessel::wifidriver::control("roam en0 00:1a:2b:00:00:05"), 0);
    const Delivery* status = waitForEvent(80);
    ASSERT_NE(status, nullptr);
    auto d = tessel::prim::cast<Dictionary>(status->data);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->getInt("ROAMEDEVENT_STATUS"), 0);
    EXPECT_EQ(d->getInt("ROAMEDEVENT_TARGET_CHANNEL"), 149);
    EXPECT_NE(waitForEvent(32), nullptr);
    EXPECT_EQ(bssid(), "0:1a:2b:0:0:5");
}

void countScanCallback(int32_t status, CorvexSessionRef, Array* results, void* context) {
    auto* seen = static_cast<std::vector<size_t>*>(context);
    if (status == 0 && results) seen->push_back(results->size());
}

TEST_F(DriverSystemTest, ChannelByChannelScanCallsBackAsResultsGrow) {
    auto channels = tessel::prim::array({tessel::prim::dict({{"CHANNEL", 36}, {"CHANNEL_FLAGS", 18}}),
                                         tessel::prim::dict({{"CHANNEL", 149}, {"CHANNEL_FLAGS", 18}}),
                                         tessel::prim::dict({{"CHANNEL", 165}, {"CHANNEL_FLAGS", 18}})});
    auto request = tessel::prim::dict({{"SCAN_CHANNELS", channels}, {"SCAN_MERGE", false}});
    std::vector<size_t> seen;
    ASSERT_EQ(Corvex80211ScanWithCallback(session_, request.get(), &countScanCallback, &seen), 0);
    // One HomeNet BSSID on each of 36 and 149, nothing on 165.
    EXPECT_EQ(seen, (std::vector<size_t>{1, 2}));
}

TEST_F(DriverSystemTest, VirtualInterfacesAreLeftOutOfTheInterfaceList) {
    auto create = tessel::prim::dict({{"VIRT_IF_ROLE", 2}});
    ASSERT_EQ(Corvex80211Set(session_, 94, 0, create.get(), 8), 0);
    EXPECT_EQ(create->getString("VIRT_IF_NAME"), "p2p0");
    Array* raw = nullptr;
    ASSERT_EQ(Corvex80211GetIfListCopy(session_, &raw), 0);
    auto list = Ref<Array>::adopt(raw);
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ(list->get<String>(0)->value(), "en0");

    // A session binds to the virtual interface by its name.
    CorvexSessionRef vif = nullptr;
    ASSERT_EQ(Corvex80211Open(&vif), 0);
    auto name = tessel::prim::str("p2p0");
    EXPECT_EQ(Corvex80211BindToInterface(vif, name.get()), 0);
    Corvex80211Close(vif);

    auto remove = tessel::prim::dict({{"VIRT_IF_NAME", "p2p0"}});
    EXPECT_EQ(Corvex80211Set(session_, 95, 0, remove.get(), 8), 0);
    EXPECT_EQ(Corvex80211Set(session_, 95, 0, remove.get(), 8), -3903) << "gone: no such device";
}

TEST_F(DriverSystemTest, OpenHostedNetworkAnnouncesTheModeChange) {
    monitor({8});
    auto ap = tessel::prim::dict({{"AP_MODE_AUTH_LOWER", 1}, {"CHANNEL", 6}, {"AP_MODE_CYPHER_TYPE", 0},
                                  {"SSID", "MyHotspot"}});
    ASSERT_EQ(Corvex80211Set(session_, 25, 0, ap.get(), 8), 0);
    ASSERT_NE(waitForEvent(8), nullptr);
    Value* mode = nullptr;
    ASSERT_EQ(Corvex80211GetValueCopy(session_, 15, nullptr, &mode), 0);
    EXPECT_EQ(tessel::prim::cast<tessel::prim::Number>(Ref<Value>::adopt(mode))->int64Value() & 8, 8) << "hosting";
    size_t mark = deliveries_.size();
    ASSERT_EQ(Corvex80211Set(session_, 25, 0, nullptr, 0), 0);
    EXPECT_NE(waitForEvent(8, mark), nullptr);
}

} // namespace
