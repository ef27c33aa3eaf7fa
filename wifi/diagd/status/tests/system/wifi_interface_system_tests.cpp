// The Wi-Fi interface against the simulated driver program: what it reads of
// the associated network, the empty values of failed reads, the driver
// events it turns into status events, and the link-quality samples.
//
// With BRISANCE_STATUS_SEEDS set to a directory, the driver answers read
// here are also written there as seeds of the wifi_records fuzz target.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "platform/log/log.h"
#include "platform/primlib/values.h"
#include "platform/runloop/runloop.h"
#include "platform/testing/helper_process.h"
#include "platform/testing/testing.h"
#include "platform/wifidriver/test_driver.h"
#include "platform/wifidriver/wifidriver.h"
#include "wifi/diagd/engine/wb_wifi_channel.h"
#include "wifi/diagd/engine/wb_wifi_link_quality_update.h"
#include "wifi/diagd/status/eap8021x_monitor.h"
#include "wifi/diagd/status/network_interface_configuration.h"
#include "wifi/diagd/status/network_service_configuration.h"
#include "wifi/diagd/status/wifi_interface.h"
#include "wifi/driverapi/corvex80211.h"
#include "wifi/driverapi/tests/system/join_network.h"

namespace brisance::status {
namespace {

namespace prim = tessel::prim;
using tessel::runloop::RunLoop;

// Writes one fuzz seed: the decoder selector, then the bytes.
void recordSeed(const std::string& name, uint8_t selector, const void* data, size_t size) {
    // Without the variable nothing is written, so ordinary runs leave no files behind.
    const char* dir = std::getenv("BRISANCE_STATUS_SEEDS");
    if (!dir) return;
    // Binary mode keeps newline bytes in the record unchanged, and opening truncates, so a
    // repeated run replaces the seed of the same name.
    std::ofstream out(std::filesystem::path(dir) / ("driver_" + name), std::fstream::binary);
    out.put(char(selector));
    out.write(static_cast<const char*>(data), std::streamsize(size));
}

// Two paths lead to the simulated driver: session_, which the tests use for joins and raw
// requests, and wifi_, the object under test. Status events collect in events_ through the
// callback that create() installs.
class WiFiInterfaceSystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The driver program must be running before a session can be opened, and the session must
        // be bound to en0 before join() uses it.
        driver_ = tessel::wifidriver::startSimulatedDriver("basic.plist");
        ASSERT_TRUE(driver_);
        ASSERT_EQ(Corvex80211Open(&session_), 0);
        ASSERT_EQ(Corvex80211BindToInterface(session_, prim::str("en0").get()), 0);
    }
    void TearDown() override {
        // A test that never calls create() leaves wifi_ null, and then there is no callback or
        // monitor to take down.
        if (wifi_) {
            // The callback captures the fixture, so it is removed before anything else is torn
            // down.
            wifi_->setUpdatedWiFiCallback(nullptr);
            if (wifi_->isMonitoringEvents()) {
                wifi_->stopEventMonitoring();
                // Stopping takes effect later, so the run loop is run until the flag drops. The
                // interface must not be released before that and the queue drain below are done.
                waitUntil([&] { return !wifi_->isMonitoringEvents(); });
            }
            // The removal of the monitor runs on the main queue.
            drainMainQueue();
        }
        wifi_.reset();
        if (session_) Corvex80211Close(session_);
        // A look-up of skeind may have started the launcher.
        tessel::testing::stopLauncher();
    }

    // The join uses the fixture's own session and not the interface object, so the interface has
    // to learn of it from the driver.
    void join(std::string_view ssid) { ASSERT_EQ(corvex80211_test::joinOpenNetwork(session_, ssid), 0) << ssid; }

    // Called by each test at the moment it needs: after join() the interface starts with a last
    // associated SSID, before join() it starts without one. The callback is set once creation has
    // succeeded, so events_ holds nothing from the creation itself.
    void create(WiFiInterfaceHooks hooks = {}) {
        wifi_ = WBWiFiInterface::initWithInterfaceName(std::string("en0"), std::move(hooks));
        ASSERT_TRUE(wifi_);
        wifi_->setUpdatedWiFiCallback([this](const WiFiStatusEvent& e) {
            std::lock_guard lock(lock_);
            events_.push_back(e);
        });
    }

    // Runs the current run loop for up to 20 seconds. Conditions that look at events_ take lock_
    // themselves, and a std::mutex cannot be taken twice by one thread, so never call this while
    // holding it.
    bool waitUntil(const std::function<bool()>& condition) {
        return RunLoop::current().runUntil(condition, std::chrono::seconds(20));
    }
    // Queues a marker on the main queue and runs the loop until the marker has run. As the queue
    // runs its blocks in order, work queued earlier is finished by then.
    void drainMainQueue() {
        bool done = false;
        tessel::dispatch::Queue::main()->async([&] { done = true; });
        waitUntil([&] { return done; });
    }
    // Returns copies made under the lock, so callers can inspect them while more events arrive.
    // Arrival order is kept: front() is the oldest event of that ID and back() the newest.
    std::vector<WiFiStatusEvent> eventsWithID(int64_t id) {
        std::lock_guard lock(lock_);
        std::vector<WiFiStatusEvent> out;
        for (const auto& e : events_)
            if (e.eventID == id) out.push_back(e);
        return out;
    }
    size_t eventCount() {
        std::lock_guard lock(lock_);
        return events_.size();
    }

    std::unique_ptr<tessel::testing::HelperProcess> driver_;
    CorvexSessionRef session_ = nullptr;
    std::shared_ptr<WBWiFiInterface> wifi_;
    // Guards events_, which the callback appends to while the test may be reading it.
    std::mutex lock_;
    std::vector<WiFiStatusEvent> events_;
};

TEST_F(WiFiInterfaceSystemTest, ReadsTheAssociatedNetwork) {
    // Joining before creation is what lets the last associated SSID be known below without any
    // event monitoring.
    join("CoffeeShop");
    create();
    EXPECT_EQ(wifi_->interfaceName(), "en0");
    EXPECT_EQ(wifi_->role(), 0);
    EXPECT_FALSE(wifi_->pairlaneInterface());
    EXPECT_EQ(wifi_->ssidString(), "CoffeeShop");
    EXPECT_EQ(wifi_->lastAssociatedSSIDString(), "CoffeeShop");
    EXPECT_EQ(wifi_->bssid(), "00:1a:2b:00:00:01");
    auto channel = wifi_->channel();
    ASSERT_TRUE(channel);
    EXPECT_EQ(channel->channel, 6);
    EXPECT_NEAR(double(wifi_->rssi()), -55.0, 10.0);
    EXPECT_TRUE(wifi_->powerOn());
    EXPECT_EQ(wifi_->phyMode(), 16);
    // The mask adds up to 158, and the current mode checked above, 16, is one of its bits.
    EXPECT_EQ(wifi_->supportedPHYModes(), 2 | 4 | 8 | 16 | 128);
    EXPECT_EQ(wifi_->mcsIndex(), 7);
    // MCS index 7 is the last of the first group of eight, which gives one stream; index 8 would
    // give two.
    EXPECT_EQ(wifi_->numberOfSpacialStreams(), 1);
    EXPECT_EQ(wifi_->txRate(), 54.0);
    EXPECT_EQ(wifi_->opMode(), 1u);
    auto power = wifi_->power();
    EXPECT_EQ(power.version, 1u);
    EXPECT_GT(power.count, 0u);
    auto supported = wifi_->supportedChannels();
    ASSERT_TRUE(supported);
    EXPECT_EQ(supported->front(), (WiFiChannel{1, 10}));
    auto caps = wifi_->capabilities();
    ASSERT_TRUE(caps);
    EXPECT_NE(std::find(caps->begin(), caps->end(), 14), caps->end());
    // Open network: lower 1, upper 0, no WEP support known.
    auto auth = wifi_->authType();
    ASSERT_TRUE(auth);

    // The answers as the driver gives them, for the fuzz target's seeds.
    auto ssid = wifi_->ssid();
    ASSERT_TRUE(ssid);
    recordSeed("ssid", 0, ssid->bytes().data(), ssid->size());
    // The call hands over a reference with the copy, and adopt() takes charge of it, so no
    // explicit release is needed.
    prim::Value* bssid = nullptr;
    ASSERT_EQ(Corvex80211GetValueCopy(session_, 9, nullptr, &bssid), 0);
    auto bssidText = prim::cast<prim::String>(prim::Ref<prim::Value>::adopt(bssid));
    recordSeed("bssid", 1, bssidText->value().data(), bssidText->value().size());
    recordSeed("power", 4, &power, sizeof(power));
    // The first byte makes the leading 32-bit version word 1 on a little-endian machine. The
    // buffer is exactly the 12 bytes the driver is expected to answer, which the check of answered
    // confirms.
    uint8_t phy[12] = {1};
    uint32_t answered = 0;
    ASSERT_EQ(Corvex80211SendGetRequest(session_, nullptr, 14, nullptr, phy, sizeof(phy), &answered), 0);
    EXPECT_EQ(answered, sizeof(phy));
    recordSeed("phy_mode", 5, phy, sizeof(phy));
    auto sync = wifi_->pairlaneSyncEnabled();
    recordSeed("pairlane_sync_enabled", 6, &sync, sizeof(sync));
}

TEST_F(WiFiInterfaceSystemTest, OwnsTheNetworkAnd8021XMonitorsOfItsInterface) {
    create();
    ASSERT_TRUE(wifi_->networkInterface());
    EXPECT_EQ(wifi_->networkInterface()->interfaceName(), "en0");
    ASSERT_TRUE(wifi_->eap8021X());
    EXPECT_EQ(wifi_->eap8021X()->interfaceName(), "en0");
    EXPECT_EQ(wifi_->eap8021X()->controlState(), 0u) << "the supplicant never ran";
    EXPECT_FALSE(wifi_->networkService()) << "no service of the network preferences carries en0";
    EXPECT_FALSE(wifi_->networkInterface()->isMonitoringEvents());
}

// Arms one driver failure at a time and checks that the matching getter gives its own empty value:
// no value for the optional ones, zero for the numbers, and the empty record for power.
TEST_F(WiFiInterfaceSystemTest, FailedAndShortReadsGiveEmptyValues) {
    join("CoffeeShop");
    create();
    // Pairs a command for the simulated driver with a probe. The probe has to make the very read
    // that the command makes fail.
    struct Case {
        const char* failure;
        std::function<bool()> empty;
    };
    // The last number of a command is the driver request that fails: 9 is the BSSID read and 14
    // the PHY mode read, as in the raw requests of ReadsTheAssociatedNetwork.
    const Case cases[] = {
        {"fail 1 5 9", [&] { return !wifi_->bssid(); }},
        {"fail 1 5 1", [&] { return !wifi_->ssidString(); }},
        {"fail 1 5 4", [&] { return !wifi_->channel(); }},
        {"fail 1 5 16", [&] { return wifi_->rssi() == 0; }},
        {"fail 1 5 14", [&] { return wifi_->phyMode() == 0; }},
        {"fail 1 5 8", [&] { return wifi_->txRate() == 0; }},
        {"fail 1 5 27", [&] { return !wifi_->supportedChannels(); }},
        {"fail 1 -3903 19", [&] {
             // A failed power read still has version 1, with zeros after it. Version 0 would be
             // the all-zero record, which stands for a query that was not sent to the driver.
             auto p = wifi_->power();
             return p.version == 1 && p.count == 0 && p.states[0] == 0;
         }},
        {"fail 1 5 2", [&] { return !wifi_->authType(); }},
    };
    for (const auto& c : cases) {
        // The failure is armed just before its probe and used up by it, so the rows do not disturb
        // each other.
        ASSERT_EQ(tessel::wifidriver::control(c.failure), 0) << c.failure;
        EXPECT_TRUE(c.empty()) << c.failure;
    }
    // The failures are used up: the link reads again.
    EXPECT_EQ(wifi_->bssid(), "00:1a:2b:00:00:01");
    // A record the driver does not know (no Pairlane here) is the empty record.
    auto leaky = wifi_->leakyAPStats();
    // The version word of 1 tells the empty record from the all-zero one of a Pairlane interface
    // whose sync is off.
    EXPECT_EQ(leaky.version, 1u);
}

TEST_F(WiFiInterfaceSystemTest, DriverEventsBecomeStatusEvents) {
    join("CoffeeShop");
    create();
    wifi_->startEventMonitoring();
    wifi_->startEventMonitoring(); // idempotent
    ASSERT_TRUE(waitUntil([&] { return wifi_->isMonitoringEvents(); }));
    drainMainQueue(); // the monitor is installed on the main queue

    // The reason given here comes back in the status event: a drop with reason 7 reads as link
    // down, reason 7, involuntary.
    ASSERT_EQ(tessel::wifidriver::control("drop en0 7"), 0);
    ASSERT_TRUE(waitUntil([&] { return !eventsWithID(kEventWiFiLink).empty(); }));
    auto link = eventsWithID(kEventWiFiLink).front();
    EXPECT_EQ(link.info->getString("InterfaceName"), "en0");
    EXPECT_EQ(link.info->getInt("WiFiLinkUp"), 0);
    EXPECT_EQ(link.info->getInt("WiFiLinkChangeReason"), 7);
    EXPECT_EQ(link.info->getInt("WiFiLinkChangeInvoluntary"), 1);

    // Event 17 gives nothing; the channel switch carries its channel.
    size_t before = eventCount();
    ASSERT_EQ(tessel::wifidriver::control("event en0 17 00000000"), 0);
    // The payload is 24 bytes in hex: twelve zeros, then 24000000, which is little-endian 0x24 or
    // channel 36, then 12000000 for flags 0x12, then four more zeros.
    ASSERT_EQ(tessel::wifidriver::control("event en0 54 000000000000000000000000240000001200000000000000"), 0);
    // The same payload as bytes, so the seed holds what the driver was told to send.
    const uint8_t channelSwitch[24] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x24, 0, 0, 0, 0x12};
    recordSeed("channel_switch", 3, channelSwitch, sizeof(channelSwitch));
    ASSERT_TRUE(waitUntil([&] { return !eventsWithID(kEventWiFiChannelSwitch).empty(); }));
    EXPECT_EQ(eventCount(), before + 1);
    // The channel is the model's channel object, as clients decode it.
    auto channel = eventsWithID(kEventWiFiChannelSwitch).front().info->get<tessel::brisance::WBWiFiChannel>("WiFiChannel");
    ASSERT_TRUE(channel);
    EXPECT_EQ(channel->channel(), 36);
    EXPECT_EQ(channel->flags(), 0x12);

    // With monitoring already stopped here, TearDown finds the flag clear and skips its own stop.
    wifi_->stopEventMonitoring();
    ASSERT_TRUE(waitUntil([&] { return !wifi_->isMonitoringEvents(); }));
}

// A join reaches the driver's SSID-changed event: event 19 names the
// network, which stays the last associated one after the link is gone.
TEST_F(WiFiInterfaceSystemTest, AJoinRaisesTheSSIDEventAndSetsTheLastAssociatedSSID) {
    // Created before the join, so the last associated SSID can only come from the event that
    // follows.
    create();
    EXPECT_FALSE(wifi_->lastAssociatedSSIDString()) << "not associated at creation";
    wifi_->startEventMonitoring();
    ASSERT_TRUE(waitUntil([&] { return wifi_->isMonitoringEvents(); }));
    // The monitor is put in place on the main queue, so joining before the queue is drained could
    // miss the event this test waits for.
    drainMainQueue();

    join("CoffeeShop");
    ASSERT_TRUE(waitUntil([&] { return !eventsWithID(kEventWiFiSSID).empty(); }));
    auto ssid = eventsWithID(kEventWiFiSSID).front();
    EXPECT_EQ(ssid.info->getString("InterfaceName"), "en0");
    EXPECT_EQ(ssid.info->getString("WiFiSSIDString"), "CoffeeShop");
    EXPECT_EQ(wifi_->lastAssociatedSSIDString(), "CoffeeShop");

    ASSERT_EQ(tessel::wifidriver::control("drop en0 7"), 0);
    ASSERT_TRUE(waitUntil([&] { return !eventsWithID(kEventWiFiLink).empty(); }));
    // The current SSID goes away with the link while the last associated one stays, which shows
    // that the two are kept apart.
    EXPECT_FALSE(wifi_->ssidString());
    EXPECT_EQ(wifi_->lastAssociatedSSIDString(), "CoffeeShop");
}

// Feeds handleDriverEvent directly with monitoring never started. The status events are there as
// soon as each call returns, so nothing here waits, and the counts can be exact.
TEST_F(WiFiInterfaceSystemTest, EventTableAndLinkQualitySamples) {
    join("CoffeeShop");
    create();
    // Eleven samples: the first is evicted.
    for (int k = 0; k < 11; ++k) {
        // Sample k has RSSI -50 - k and rate 100 + k. The list holds ten, so after k = 10 the
        // oldest left is k = 1 with RSSI -51, and the newest has rate 110.
        auto sample = prim::dict({{"RSSI", -50 - k}, {"TXRATE", 100 + k}, {"CCA", 10}});
        wifi_->handleDriverEvent(39, sample.get(), {});
    }
    auto samples = wifi_->linkQualityUpdates();
    ASSERT_EQ(samples.size(), 10u);
    EXPECT_EQ(samples.front().rssi, -51);
    EXPECT_EQ(samples.back().txRate, 110);
    const auto quality = eventsWithID(kEventWiFiLinkQuality);
    // Eviction shortens only the stored list. Each sample was still reported, so there are eleven
    // events.
    ASSERT_EQ(quality.size(), 11u);
    auto last = quality.back().info->get<tessel::brisance::WBWiFiLinkQualityUpdate>("WiFiLinkQualityUpdate");
    ASSERT_TRUE(last);
    EXPECT_EQ(last->rssi(), -60);
    EXPECT_EQ(last->txRate(), 110.0);
    EXPECT_EQ(last->cca(), 10.0);

    // A BSSID change empties the list and reports the address.
    wifi_->handleDriverEvent(3, nullptr, {});
    EXPECT_TRUE(wifi_->linkQualityUpdates().empty());
    EXPECT_EQ(eventsWithID(kEventWiFiBSSID).front().info->getString("WiFiBSSID"), "00:1a:2b:00:00:01");

    // Link changes of other lengths carry only the interface name.
    const uint8_t odd[5] = {1, 2, 3, 4, 5};
    wifi_->handleDriverEvent(4, nullptr, odd);
    auto link = eventsWithID(kEventWiFiLink);
    ASSERT_EQ(link.size(), 1u);
    EXPECT_EQ(link.front().info->size(), 1u);

    // An eventID of 0 marks a driver event that must produce no status event.
    struct Row {
        uint32_t driverEvent;
        int64_t eventID;
    };
    // The rows pass no payload, so they check the mapping of numbers and the interface name. 17
    // and 99 are the two that map to nothing.
    const Row rows[] = {{1, kEventWiFiPower},     {2, kEventWiFiSSID},       {8, kEventWiFiMode},
                        {11, kEventWiFiCountryCode}, {20, kEventWiFiRSNHandshake}, {32, kEventWiFiRoamEnd},
                        {34, kEventWiFiDeauthentication}, {46, kEventPairlaneStatusChanged}, {49, kEventWiFiReset},
                        {55, kEventWiFiAvailable}, {17, 0},                 {99, 0}};
    for (const auto& row : rows) {
        size_t before = eventCount();
        wifi_->handleDriverEvent(row.driverEvent, nullptr, {});
        if (row.eventID == 0) {
            EXPECT_EQ(eventCount(), before) << row.driverEvent;
            continue;
        }
        // Exactly one status event per driver event: a second one, or none, ends the test before
        // the lookup below.
        ASSERT_EQ(eventCount(), before + 1) << row.driverEvent;
        EXPECT_EQ(eventsWithID(row.eventID).back().info->getString("InterfaceName"), "en0");
    }
    // These values were not in the calls above, which had null payloads. They are the state of the
    // interface when the event was handled.
    EXPECT_EQ(eventsWithID(kEventWiFiPower).back().info->getBool("WiFiPowerOn"), true);
    EXPECT_EQ(eventsWithID(kEventWiFiSSID).back().info->getString("WiFiSSIDString"), "CoffeeShop");
    EXPECT_EQ(eventsWithID(kEventWiFiMode).back().info->getInt("WiFiMode"), 1);
}

// A role-4 virtual interface whose parent is en0 becomes en0's Pairlane
// sub-interface (another virtual role does not). While its sync is off
// every record query answers zeros, version word included, without asking
// the driver; once on, the driver answers.
TEST_F(WiFiInterfaceSystemTest, APairlaneSubInterfaceAnswersZerosWhileItsSyncIsOff) {
    // The role-2 interface is made first, so code that simply took the first virtual interface
    // would pick the wrong one and fail the name check below.
    auto other = prim::dict({{"VIRT_IF_ROLE", 2}});
    ASSERT_EQ(Corvex80211Set(session_, 94, 0, other.get(), 8), 0);
    auto created = prim::dict({{"VIRT_IF_ROLE", 4}});
    ASSERT_EQ(Corvex80211Set(session_, 94, 0, created.get(), 8), 0);
    // The driver writes the name it chose into the dictionary passed to the set call, so the name
    // is read back from there.
    auto name = created->getString("VIRT_IF_NAME");
    ASSERT_TRUE(name);
    std::vector<std::string> asked;
    WiFiInterfaceHooks hooks;
    // Records which interface the supplicant state is asked for. State 0 leaves the security type
    // at none.
    hooks.supplicantState = [&](const std::string& interfaceName) -> int64_t {
        asked.push_back(interfaceName);
        return 0;
    };
    create(hooks);
    EXPECT_EQ(wifi_->role(), 0);
    EXPECT_FALSE(wifi_->parentInterfaceName());
    auto sub = wifi_->pairlaneInterface();
    ASSERT_TRUE(sub);
    EXPECT_EQ(sub->interfaceName(), *name);
    EXPECT_EQ(sub->role(), 4);
    EXPECT_EQ(sub->parentInterfaceName(), "en0");
    EXPECT_FALSE(sub->pairlaneInterface());
    ASSERT_TRUE(sub->eap8021X());
    EXPECT_EQ(sub->eap8021X()->interfaceName(), *name);

    // Sync off: the armed failure of the power read is not used.
    ASSERT_EQ(tessel::wifidriver::control("fail 1 -3903 19"), 0);
    auto power = sub->power();
    EXPECT_EQ(power.version, 0u);
    EXPECT_EQ(power.count, 0u);
    EXPECT_EQ(sub->pairlaneStrategy().version, 0u);
    EXPECT_EQ(sub->leakyAPStats().version, 0u);
    EXPECT_EQ(sub->phyMode(), 0);
    EXPECT_EQ(sub->supportedPHYModes(), 0);
    auto database = std::make_unique<PairlanePeerDatabase>();
    // This query fills a record owned by the caller instead of returning one, so the zeroing has
    // to be checked on that path as well.
    sub->pairlanePeerDatabase(database.get());
    EXPECT_EQ(database->version, 0u);
    // The parent is no Pairlane interface: its records come from the driver.
    EXPECT_EQ(wifi_->supportedPHYModes(), 2 | 4 | 8 | 16 | 128);

    // The fixture's session is bound to en0, so turning on sync for the virtual interface needs a
    // session bound to its name.
    CorvexSessionRef vif = nullptr;
    ASSERT_EQ(Corvex80211Open(&vif), 0);
    auto bound = prim::str(*name);
    ASSERT_EQ(Corvex80211BindToInterface(vif, bound.get()), 0);
    int32_t on = 1;
    ASSERT_EQ(Corvex80211Set(vif, 117, 0, &on, sizeof on), 0);
    Corvex80211Close(vif);
    // The same sub-interface object sees the change, so the sync state is looked up again and not
    // kept from creation.
    EXPECT_EQ(sub->pairlaneSyncEnabled().enabled, 1u);
    // Sync on: the first power read meets the armed failure, the next the driver.
    power = sub->power();
    // Version 1 with no entries is the failed answer, which shows that the failure armed while
    // sync was off had not been consumed.
    EXPECT_EQ(power.version, 1u);
    EXPECT_EQ(power.count, 0u);
    EXPECT_NE(sub->power().count, 0u);
    EXPECT_EQ(sub->supportedPHYModes(), 2 | 4 | 8 | 16 | 128);
    EXPECT_EQ(sub->pairlaneStrategy().version, 1u) << "a record the driver does not know is the empty record";

    // Open-system authentication with no known upper type: the supplicant
    // state decides, each interface asking its own 802.1X monitor.
    EXPECT_EQ(sub->security(), kWiFiSecurityNone);
    EXPECT_EQ(wifi_->security(), kWiFiSecurityNone);
    // The hook was called once, for en0, so the sub-interface's answer did not come through it.
    EXPECT_EQ(asked, std::vector<std::string>{"en0"});
}

// Creation fails both for a name that does not exist and for an interface that is not Wi-Fi. These
// tests use local objects, so wifi_ stays null.
TEST_F(WiFiInterfaceSystemTest, CreationFailsForANameTheDriverLacks) {
    EXPECT_FALSE(WBWiFiInterface::initWithInterfaceName(std::string("en9")));
    EXPECT_FALSE(WBWiFiInterface::initWithInterfaceName(std::string("en1"))); // Ethernet
    auto names = WBWiFiInterface::interfaceNames();
    EXPECT_EQ(names, std::vector<std::string>{"en0"});
    // Without a name, the first physical interface.
    auto first = WBWiFiInterface::initWithInterfaceName(std::nullopt);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->interfaceName(), "en0");
}

TEST_F(WiFiInterfaceSystemTest, PreferredNetworksAreFetchedOncePerRequest) {
    join("CoffeeShop");
    int fetches = 0;
    WiFiInterfaceHooks hooks;
    // Builds a new array on each call and stamps the fetch number into Order, so both the count
    // and the pointer tell a cached list from a fetched one.
    hooks.preferredNetworksList = [&] {
        ++fetches;
        return prim::array({prim::dict({{"SSID", prim::Data::make("HomeNet", 7)}}),
                            prim::dict({{"SSID", prim::Data::make("CoffeeShop", 10)}, {"Order", fetches}})});
    };
    create(hooks);
    // Picks the entry whose SSID bytes equal those of the joined network, so HomeNet is passed
    // over. Order 1 means that it came from the first fetch.
    auto preferred = wifi_->currentPreferredNetwork();
    ASSERT_TRUE(preferred);
    EXPECT_EQ(preferred->getInt("Order"), 1);

    // Restarts the count so that the numbers below cover only the requests made by UUID.
    fetches = 0;
    // An empty request ID gives no list and does not even call the hook.
    EXPECT_FALSE(wifi_->cachedPreferredNetworksListWithUUID(""));
    EXPECT_EQ(fetches, 0);
    auto first = wifi_->cachedPreferredNetworksListWithUUID("A");
    auto again = wifi_->cachedPreferredNetworksListWithUUID("A");
    EXPECT_EQ(first.get(), again.get());
    wifi_->cachedPreferredNetworksListWithUUID("B");
    // Two fetches for three calls: one for A, none for its repeat, one for B.
    EXPECT_EQ(fetches, 2);
    wifi_->clearCachedPreferredNetworksListWithUUID("A");
    // Clearing an ID that was never used must do nothing, and the fetch count of 3 at the end
    // confirms that only A was fetched again.
    wifi_->clearCachedPreferredNetworksListWithUUID("never-seen");
    auto fresh = wifi_->cachedPreferredNetworksListWithUUID("A");
    // first still holds the old array, so its memory cannot have been reused, and a different
    // address really means a different list.
    EXPECT_NE(fresh.get(), first.get());
    EXPECT_EQ(fetches, 3);
}

// Without the Wi-Fi daemon, the client-side actions find no client: the
// scan replies none, the others reply all the same.
TEST_F(WiFiInterfaceSystemTest, ClientActionsWithoutTheWiFiDaemon) {
    join("CoffeeShop");
    create();
    bool replied = false;
    // Starts as a non-null empty array, so that a null afterwards can only have come from the
    // reply.
    prim::Ref<prim::Array> results = prim::Array::make();
    wifi_->performScanOnChannelsReply({{6, 0}}, [&](prim::Ref<prim::Array> r) {
        results = std::move(r);
        replied = true;
    });
    ASSERT_TRUE(waitUntil([&] { return replied; }));
    EXPECT_FALSE(results);
    EXPECT_FALSE(wifi_->currentNetwork());
    wifi_->disassociate();
    EXPECT_FALSE(wifi_->setChannel({11, 0}));
    // Neither reached the driver: the link stays.
    EXPECT_EQ(wifi_->bssid(), "00:1a:2b:00:00:01");
    // The driver's own cached results need no daemon.
    auto cached = wifi_->scanCache();
    ASSERT_TRUE(cached);
    EXPECT_GT(cached->size(), 0u);
}

// Stands outside the fixture because it needs a driver configuration with no Wi-Fi interface,
// where looking for the first physical one finds nothing.
TEST(WiFiInterfaceWithoutWiFi, CreationWithoutANameFails) {
    auto driver = tessel::wifidriver::startSimulatedDriver("no_wifi.plist");
    ASSERT_TRUE(driver);
    EXPECT_TRUE(WBWiFiInterface::interfaceNames().empty());
    EXPECT_FALSE(WBWiFiInterface::initWithInterfaceName(std::nullopt));
    // The message may reach the log file after the call has returned, so the file is read again
    // until the text appears or ten seconds pass.
    EXPECT_TRUE(tessel::testing::waitFor(
        [] {
            return tessel::testing::readFile(tessel::log::logFilePath()).find("FAILED to initialize Wi-Fi interface") !=
                   std::string::npos;
        },
        std::chrono::seconds(10)));
}

} // namespace
} // namespace brisance::status
