// IP state tracking through the dynamic store: IPv4 and IPv6 changes of the
// interface's own service and of others, the driver properties written,
// primary interface, router ARP keys, DHCP renewal wake and associated sleep.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "platform/deviceports/deviceports.h"
#include "platform/log/log.h"
#include "platform/netstate/netstate.h"
#include "platform/netstate/preferences.h"
#include "platform/primlib/values.h"
#include "platform/runloop/runloop.h"
#include "platform/testing/testing.h"
#include "platform/wifidriver/test_driver.h"
#include "wifi/daemon/tests/core_support.h"
#include "wifi/daemon/wifi_device.h"
#include "wifi/daemon/wifi_device_ip.h"
#include "wifi/daemon/wifi_logging.h"

namespace {

using namespace tessel;
using prim::Ref;

// Follows IP state from the dynamic store into the device, and from there to the driver's registry
// properties and the registered callbacks. A case writes keys through its own store session and
// then hands the changed key to the device itself, by ipv4Change, ipv6Change or dispatch, so the
// handling is finished when the call returns; one case goes through a run loop instead. Which
// service belongs to en0 is decided by the Setup interface keys that SetUp writes. Results are
// read from device_->ip, from en0's properties and from reports_.
bool logContains(const std::string& text) { return WiFiLoggingCopyBufferText().find(text) != std::string::npos; }

void describeHardware() {
    auto en0 = prim::dict({{"name", "en0"},
                           {"superclasses", prim::array({"IO80211Interface"})},
                           {"properties", prim::dict({{"BSD Name", "en0"}})}});
    auto core = prim::dict({{"name", "CorvexBCMWLANCore"},
                            {"superclasses", prim::array({"IO80211Controller"})},
                            {"children", prim::array({en0})}});
    auto wlan = prim::dict({{"name", "wlan"}, {"services", prim::array({core})}});
    auto description = prim::dict({{"DeviceTree", prim::dict({{"children", prim::array({wlan})}})}});
    // Properties the driver kept from an earlier case are dropped first; otherwise a check that a
    // property is absent, such as the one for IO80211InterfaceIPV4Params, would find the old
    // value.
    wifidriver::forgetDeviceProperties();
    ASSERT_TRUE(deviceports::writeDescription(*description).ok());
}

// What the device reported through its callback slots.
struct Reports {
    // The callbacks get bare pointers, so the dictionaries are retained to be looked at after the
    // callback has returned.
    std::vector<Ref<prim::Dictionary>> lqm;
    std::vector<Ref<prim::Dictionary>> ipv4;
    std::vector<int32_t> gatewayARP;
    int primary = 0;
};

// The context is the reports_ member that SetUp registered with the callback.
void onLqm(WiFiDevice*, prim::String*, void* context, prim::Dictionary* data) {
    static_cast<Reports*>(context)->lqm.push_back(Ref<prim::Dictionary>::retain(data));
}
void onIPv4(WiFiDevice*, prim::String*, prim::Dictionary* state, void* context) {
    static_cast<Reports*>(context)->ipv4.push_back(Ref<prim::Dictionary>::retain(state));
}
void onGatewayARP(WiFiDevice*, prim::String*, void* context, int32_t state) {
    static_cast<Reports*>(context)->gatewayARP.push_back(state);
}
void onPrimary(WiFiDevice*, prim::String*, void* context) { ++static_cast<Reports*>(context)->primary; }
// The peer link callback is registered with a null context, so its count lives in a global that
// the case sets to zero itself.
int gPairlaneReports = 0;
void onPairlaneState(WiFiDevice*, prim::String*, prim::Dictionary*, int32_t result, void*) {
    EXPECT_EQ(result, 0);
    ++gPairlaneReports;
}

// Uses the device's own converter, so the expected numbers have the same byte order as the values
// under test. The result is 0 if the text cannot be converted and the converter writes nothing.
uint32_t addressOf(const char* text) {
    uint32_t a = 0;
    __WiFiDeviceConvertStrToIPv4Addr(prim::str(text).get(), &a);
    return a;
}

class DeviceIPTest : public ::testing::Test {
protected:
    void SetUp() override {
        describeHardware();
        WiFiLoggingResetBuffer();
        auto service = deviceports::matchingService(deviceports::Matching::byBSDName("en0"));
        ASSERT_TRUE(service.valid());
        device_ = Ref<WiFiDevice>::adopt(WiFiDeviceCreate(nullptr, service));
        ASSERT_TRUE(device_);
        // All four callbacks share one context, so a case can see which of them a change reached.
        WiFiDeviceSetLQMCallback(device_.get(), onLqm, &reports_);
        WiFiDeviceSetIPv4ChangeCallback(device_.get(), onIPv4, &reports_);
        WiFiDeviceSetGatewayARPCallback(device_.get(), onGatewayARP, &reports_);
        WiFiDeviceSetPrimaryInterfaceCallback(device_.get(), onPrimary, &reports_);
        ASSERT_EQ(__WiFiDeviceScheduleDynamicStore(device_.get(), nullptr, runloop::kDefaultMode), 0);
        // A second session plays the part of the system that publishes network state; the device
        // has its own.
        store_ = netstate::Session::create("device-ip-tests");
        // Service S1 is en0's, S2 another interface's.
        set("Setup:/Network/Service/S1/Interface", prim::dict({{"DeviceName", "en0"}}));
        set("Setup:/Network/Service/S2/Interface", prim::dict({{"DeviceName", "en5"}}));
    }
    void TearDown() override {
        // Released before the keys are removed, so the clean-up does not reach a device that is
        // still watching them.
        device_ = nullptr;
        // The dynamic store outlives the case: a key left there would make
        // the next case's same value no change at all.
        if (store_)
            for (const auto& key : keys_) (void)store_->removeValue(key);
        store_ = nullptr;
    }

    // The key is noted before the write, so TearDown removes it even if the write fails. A key set
    // several times is listed several times; the results of the extra removals are ignored.
    void set(const std::string& key, prim::ValueArg value) {
        keys_.push_back(key);
        ASSERT_TRUE(store_->setValue(key, std::move(value)));
    }
    void remove(const std::string& key) { (void)store_->removeValue(key); }
    // Calls the handler directly with the key alone. The handler reads the value from the store,
    // so set or remove has to come first.
    void ipv4Change(const char* key) { __WiFiDeviceCheckForIPV4ParamsChange(device_.get(), prim::str(key).get()); }
    void ipv6Change(const char* key) { __WiFiDeviceCheckForIPV6ParamsChange(device_.get(), prim::str(key).get()); }
    // Enters through the store callback, which sorts the keys by kind. The list may hold values
    // that are not strings, as one case uses.
    void dispatch(std::initializer_list<prim::ValueArg> keys) {
        auto list = prim::array(keys);
        __WiFiDeviceDynamicStoreCallback(nullptr, list.get(), device_.get());
    }
    // A registry property of en0 as the driver holds it.
    Ref<prim::Value> property(std::string_view key) {
        return deviceports::matchingService(deviceports::Matching::byBSDName("en0")).property(key);
    }
    Ref<prim::Dictionary> ipv4Params() { return prim::cast<prim::Dictionary>(property("IO80211InterfaceIPV4Params")); }

    // Declared before device_ and so destroyed after it: the device's callbacks hold the address
    // of this member.
    Reports reports_;
    std::vector<std::string> keys_; // set in the dynamic store by this case
    wifi_core_test::ShownPrivateValues shownPrivate_; // log lines are checked with their values
    Ref<WiFiDevice> device_;
    netstate::SessionPtr store_;
};

TEST_F(DeviceIPTest, IPv4StateOfOwnService) {
    struct Case {
        const char* name;
        Ref<prim::Dictionary> state;
        // 0 is no address, 1 link-local only, 2 some other address.
        int32_t ipState;
        bool hasNoGateway;
        bool routable;
    };
    const Case cases[] = {
        {"routable with gateway",
         prim::dict({{"Addresses", prim::array({"10.0.0.5"})}, {"Router", "10.0.0.1"},
                     {"ARPResolvedIPAddress", "10.0.0.1"}, {"ARPResolvedHardwareAddress", "0:1b:2c:3d:4e:5f"}}),
         2, false, true},
        {"link-local only", prim::dict({{"Addresses", prim::array({"169.254.1.2"})}}), 1, true, false},
        {"no address", prim::dict({{"Addresses", prim::array({})}}), 0, true, false},
        {"unparsable address", prim::dict({{"Addresses", prim::array({"10.0.0.999"})}}), 2, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        set("State:/Network/Service/S1/IPv4", c.state);
        ipv4Change("State:/Network/Service/S1/IPv4");
        EXPECT_EQ(device_->ip.ipState, c.ipState);
        EXPECT_EQ(device_->ip.hasNoGateway, c.hasNoGateway);
        EXPECT_EQ(WiFiDeviceIsInterfaceRoutable(device_.get()), c.routable);
        ASSERT_FALSE(reports_.ipv4.empty());
        // The callback gets the whole state dictionary as it stands in the store.
        EXPECT_TRUE(reports_.ipv4.back()->isEqual(*c.state));
        auto number = prim::cast<prim::Number>(property("POWER_PROFILE"));
        ASSERT_TRUE(number);
        EXPECT_EQ(number->int64Value(), 0); // not an in-car network
    }
    // The log is not cleared between rows, so these two lines may come from different ones.
    EXPECT_TRUE(logContains("Setting power mode to kCx11PowerProfileDefault"));
    EXPECT_TRUE(logContains("Error converting IPv4 address 10.0.0.999 to network type"));
}

TEST_F(DeviceIPTest, IPv4ParamsCarryAddressRouterAndRouterMAC) {
    set("State:/Network/Service/S1/IPv4",
        prim::dict({{"Addresses", prim::array({"192.168.1.20"})},
                    {"Router", "192.168.1.254"},
                    {"ARPResolvedIPAddress", "192.168.1.1"},
                    {"ARPResolvedHardwareAddress", "0:1b:2c:3d:4e:5f"}}));
    ipv4Change("State:/Network/Service/S1/IPv4");
    auto params = ipv4Params();
    ASSERT_TRUE(params);
    EXPECT_EQ(params->getInt("IO80211InterfaceIPV4Address"), int64_t(addressOf("192.168.1.20")));
    // The driver gets the ARP-resolved router, not the default gateway.
    EXPECT_EQ(params->getInt("IO80211InterfaceIPV4RouterAddress"), int64_t(addressOf("192.168.1.1")));
    auto mac = params->getData("IO80211InterfaceRouterMACAddress");
    ASSERT_TRUE(mac);
    // One-digit groups are accepted: the leading "0" becomes 0x00.
    EXPECT_EQ(mac->vector(), (std::vector<uint8_t>{0x00, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f}));
    // Copied out byte by byte to check the order in memory: the address is kept in network order,
    // 192 first, whatever the byte order of the host.
    uint8_t bytes[4];
    std::memcpy(bytes, &device_->ip.ipv4Address, 4);
    EXPECT_EQ(bytes[0], 192);
    EXPECT_EQ(bytes[3], 20);
}

TEST_F(DeviceIPTest, RouterMACThatIsNotAnEthernetAddressGivesZeros) {
    // In turn too few groups, too many, a group that is not hexadecimal, and one with more than
    // two digits.
    for (const char* text : {"aa:bb", "0:1b:2c:3d:4e:5f:66", "zz:1b:2c:3d:4e:5f", "001b:2c:3d:4e:5f"}) {
        SCOPED_TRACE(text);
        set("State:/Network/Service/S1/IPv4",
            prim::dict({{"Addresses", prim::array({"10.1.1.1"})}, {"ARPResolvedHardwareAddress", text}}));
        ipv4Change("State:/Network/Service/S1/IPv4");
        auto mac = ipv4Params()->getData("IO80211InterfaceRouterMACAddress");
        ASSERT_TRUE(mac);
        // A bad address gives six zero bytes, neither the part that could be parsed nor a missing
        // key.
        EXPECT_EQ(mac->vector(), std::vector<uint8_t>(6, 0));
    }
}

TEST_F(DeviceIPTest, LinkQualityReportOnlyWhenStateOrGatewayChanges) {
    auto state = prim::dict({{"Addresses", prim::array({"10.0.0.5"})}, {"Router", "10.0.0.1"}});
    set("State:/Network/Service/S1/IPv4", state);
    ipv4Change("State:/Network/Service/S1/IPv4");
    // The same state handled twice: the link-quality report goes out once, while the IPv4 callback
    // is called both times.
    ipv4Change("State:/Network/Service/S1/IPv4");
    ASSERT_EQ(reports_.lqm.size(), 1u);
    EXPECT_EQ(reports_.lqm[0]->getBool("WiFiHasNoGatewayIP"), false);
    EXPECT_EQ(reports_.lqm[0]->getInt("WiFiIPState"), 2);
    EXPECT_EQ(reports_.ipv4.size(), 2u); // written again every time
    EXPECT_TRUE(logContains("Dispatch LQM with hasNoGatewayIP 0, wifiIPState 2"));

    // The gateway goes away: a second report.
    set("State:/Network/Service/S1/IPv4", prim::dict({{"Addresses", prim::array({"10.0.0.5"})}}));
    ipv4Change("State:/Network/Service/S1/IPv4");
    // The IP state is still 2; the loss of the router alone, which turns hasNoGateway from false
    // to true, is enough for a report.
    ASSERT_EQ(reports_.lqm.size(), 2u);
    EXPECT_EQ(reports_.lqm[1]->getBool("WiFiHasNoGatewayIP"), true);
}

TEST_F(DeviceIPTest, LosingValidAddressResetsIPv6Routability) {
    set("State:/Network/Service/S1/IPv6", prim::dict({{"Addresses", prim::array({"2001:db8::5"})}}));
    // IPv6 is made routable first, so that there is a flag to lose when the IPv4 address goes.
    ipv6Change("State:/Network/Service/S1/IPv6");
    set("State:/Network/Service/S1/IPv4", prim::dict({{"Addresses", prim::array({"10.0.0.5"})}}));
    ipv4Change("State:/Network/Service/S1/IPv4");
    ASSERT_TRUE(device_->ip.ipv6Routable);
    set("State:/Network/Service/S1/IPv4", prim::dict({{"Addresses", prim::array({"169.254.9.9"})}}));
    // Going from state 2 to link-local clears the IPv6 flag as well, although the IPv6 key in the
    // store has not changed.
    ipv4Change("State:/Network/Service/S1/IPv4");
    EXPECT_TRUE(logContains("Device lost a valid IP address. Resetting routability."));
    EXPECT_FALSE(device_->ip.ipv6Routable);
    EXPECT_FALSE(WiFiDeviceIsInterfaceRoutable(device_.get()));
}

TEST_F(DeviceIPTest, RemovedIPv4StateWritesZerosAndKeepsStoredAddress) {
    set("State:/Network/Service/S1/IPv4",
        prim::dict({{"Addresses", prim::array({"10.0.0.5"})}, {"ARPResolvedIPAddress", "10.0.0.1"}}));
    ipv4Change("State:/Network/Service/S1/IPv4");
    // Remembered so that the end of the case can show that the removal made no IPv4 report.
    size_t reported = reports_.ipv4.size();
    remove("State:/Network/Service/S1/IPv4");
    ipv4Change("State:/Network/Service/S1/IPv4");
    auto params = ipv4Params();
    ASSERT_TRUE(params);
    // The driver is told zeros for the address, the router and the MAC, so it does not go on using
    // the old ones.
    EXPECT_EQ(params->getInt("IO80211InterfaceIPV4Address"), 0);
    EXPECT_EQ(params->getInt("IO80211InterfaceIPV4RouterAddress"), 0);
    EXPECT_EQ(params->getData("IO80211InterfaceRouterMACAddress")->vector(), std::vector<uint8_t>(6, 0));
    // The device's own fields are not cleared: after a removal they hold the last known address
    // and state, and code reading them must not take them for current.
    EXPECT_EQ(device_->ip.ipv4Address, addressOf("10.0.0.5"));
    EXPECT_EQ(device_->ip.ipState, 2);
    EXPECT_EQ(reports_.ipv4.size(), reported);
}

TEST_F(DeviceIPTest, OtherServicesAndMalformedKeysChangeNothing) {
    set("State:/Network/Service/S2/IPv4", prim::dict({{"Addresses", prim::array({"10.9.9.9"})}}));
    set("State:/Network/Service/S1/IPv6", prim::dict({{"Addresses", prim::array({"2001:db8::5"})}}));
    ipv6Change("State:/Network/Service/S1/IPv6");
    // The flag has to be true here, otherwise its loss at the end of the case would prove nothing.
    ASSERT_TRUE(device_->ip.ipv6Routable);
    WiFiLoggingResetBuffer();
    // Another interface's service, an empty service name, a component too many and one too few. S2
    // has a real address in the store, so ownership alone keeps it out.
    for (const char* key : {"State:/Network/Service/S2/IPv4", "State:/Network/Service//IPv4",
                            "State:/Network/Service/S1/IPv4/Extra", "State:/Network/Service/S1"})
        ipv4Change(key);
    EXPECT_FALSE(logContains("IPV4 State change"));
    EXPECT_EQ(device_->ip.ipv4Address, 0u);
    EXPECT_TRUE(reports_.ipv4.empty());
    // The property is absent, not zeroed: these keys lead to no write to the driver.
    EXPECT_FALSE(property("IO80211InterfaceIPV4Params"));
    // Any service's IPv6 key clears the flag before the service is looked at.
    ipv6Change("State:/Network/Service/S2/IPv6");
    // The flag is gone although S1's address is still in the store.
    EXPECT_FALSE(device_->ip.ipv6Routable);
    EXPECT_FALSE(logContains("IPV6 State change"));
}

TEST_F(DeviceIPTest, IPv6Params) {
    set("State:/Network/Service/S1/IPv6", prim::dict({{"Addresses", prim::array({})}}));
    ipv6Change("State:/Network/Service/S1/IPv6");
    // The key's presence makes IPv6 routable, while the driver gets an empty dictionary.
    EXPECT_TRUE(device_->ip.ipv6Routable); // an empty list counts
    auto params = prim::cast<prim::Dictionary>(property("IO80211InterfaceIPV6Params"));
    ASSERT_TRUE(params);
    EXPECT_TRUE(params->empty());

    set("State:/Network/Service/S1/IPv6", prim::dict({{"Addresses", prim::array({"2001:db8::5", 7, "fe80::zz"})}}));
    ipv6Change("State:/Network/Service/S1/IPv6");
    params = prim::cast<prim::Dictionary>(property("IO80211InterfaceIPV6Params"));
    auto list = params ? params->getArray("IO80211InterfaceIPV6Address") : nullptr;
    ASSERT_TRUE(list);
    // Entries that cannot be converted keep their place as 16 zero bytes, so the list sent is as
    // long as the one in the store. Here the number 7 and "fe80::zz" are such entries.
    ASSERT_EQ(list->size(), 3u);
    auto first = list->get<prim::Data>(0);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size(), 16u);
    // 2001:db8::5 in network order starts with 0x20 and ends with 0x05.
    EXPECT_EQ(first->vector()[0], 0x20);
    EXPECT_EQ(first->vector()[15], 0x05);
    EXPECT_EQ(list->get<prim::Data>(1)->vector(), std::vector<uint8_t>(16, 0));
    EXPECT_EQ(list->get<prim::Data>(2)->vector(), std::vector<uint8_t>(16, 0));
    EXPECT_TRUE(logContains("__WiFiDeviceConvertStrToIPv6Addr: Not a valid PlbString"));
    EXPECT_TRUE(logContains("Error converting IPv6 address fe80::zz to network type"));

    remove("State:/Network/Service/S1/IPv6");
    ipv6Change("State:/Network/Service/S1/IPv6");
    // The driver's dictionary is empty here just as for the empty list above; the flag tells the
    // two apart.
    EXPECT_FALSE(device_->ip.ipv6Routable);
    params = prim::cast<prim::Dictionary>(property("IO80211InterfaceIPV6Params"));
    ASSERT_TRUE(params);
    EXPECT_TRUE(params->empty());
}

TEST_F(DeviceIPTest, LeaseMinutes) {
    struct Case {
        const char* name;
        // May be null, which counts as no lease and gives 0.
        Ref<prim::Dictionary> dhcp;
        uint64_t minutes;
    };
    // Seconds between start and expiry, divided by 60 and rounded down: (6430 - 1000) / 60 = 90.5
    // gives 90. A start without an expiry is an infinite lease, 4294967295. A finite one that is
    // too long stops one lower, at 4294967294, so the two cannot be confused. An expiry before the
    // start gives 0 and does not wrap round.
    const Case cases[] = {
        {"no information", nullptr, 0},
        {"no start", prim::dict({{"LeaseExpirationTime", prim::date(1000)}}), 0},
        {"infinite", prim::dict({{"LeaseStartTime", prim::date(1000)}}), 4294967295ull},
        {"an hour and a half", prim::dict({{"LeaseStartTime", prim::date(1000)}, {"LeaseExpirationTime", prim::date(6430)}}),
         90},
        {"expired before start", prim::dict({{"LeaseStartTime", prim::date(1000)}, {"LeaseExpirationTime", prim::date(900)}}),
         0},
        {"too long", prim::dict({{"LeaseStartTime", 0}, {"LeaseExpirationTime", 1e12}}), 4294967294ull},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(__WiFiDeviceLeaseMinutes(c.dhcp.get()), c.minutes);
    }
}

TEST_F(DeviceIPTest, DHCPMetricOnlyWhenRoutableAndConfiguredByDHCP) {
    set("Setup:/Network/Service/S1/IPv4", prim::dict({{"ConfigMethod", "DHCP"}}));
    set("State:/Network/Service/S1/DHCP", prim::dict({{"LeaseStartTime", prim::date(5000)}}));
    // The counter may already have moved before this case, so the checks compare with this value
    // and not with zero.
    int64_t before = __WiFiDeviceDHCPLatencySubmissionCountForTesting();
    set("State:/Network/Service/S1/IPv4", prim::dict({{"Addresses", prim::array({"169.254.3.3"})}}));
    ipv4Change("State:/Network/Service/S1/IPv4");
    EXPECT_EQ(__WiFiDeviceDHCPLatencySubmissionCountForTesting(), before); // not routable
    set("State:/Network/Service/S1/IPv4", prim::dict({{"Addresses", prim::array({"10.0.0.5"})}}));
    ipv4Change("State:/Network/Service/S1/IPv4");
    // Both conditions now hold: a routable address and the method DHCP. The lease has a start and
    // no expiry, hence the infinite value in the log line.
    EXPECT_EQ(__WiFiDeviceDHCPLatencySubmissionCountForTesting(), before + 1);
    EXPECT_TRUE(logContains("configMethod DHCP, leaseExpiryDuration 4294967295 mins"));
    set("Setup:/Network/Service/S1/IPv4", prim::dict({{"ConfigMethod", "Manual"}}));
    // The address is unchanged; the method alone now keeps the metric from being sent.
    ipv4Change("State:/Network/Service/S1/IPv4");
    EXPECT_EQ(__WiFiDeviceDHCPLatencySubmissionCountForTesting(), before + 1);
}

TEST_F(DeviceIPTest, RouterARPKeysOfAnyInterfaceReachHistoryAndCallback) {
    int32_t state = -1;
    // The parser returns whether the key is a router ARP key at all and puts the state in the
    // second argument: 0 for alive, 1 for failure.
    EXPECT_TRUE(__WiFiDeviceGetRouterARPState(prim::str("State:/Network/Interface/en0/IPv4RouterARPAlive").get(), &state));
    EXPECT_EQ(state, 0);
    EXPECT_FALSE(__WiFiDeviceGetRouterARPState(prim::str("State:/Network/Interface/en0/Link").get(), &state));
    // The key names en7, yet it reaches en0's device: the interface part of a router ARP key is
    // not compared with the device's own.
    dispatch({"State:/Network/Interface/en7/IPv4RouterARPFailure"});
    ASSERT_EQ(reports_.gatewayARP, std::vector<int32_t>{1});
    EXPECT_EQ(device_->lq.gatewayARPLastState, 1);
    EXPECT_NE(device_->lq.gatewayARPLastUpdate, 0);
    // The 42 is not a string; it is logged and does not stop the ARP key in the same list from
    // being handled.
    dispatch({"State:/Network/Interface/en0/IPv4RouterARPAlive", 42});
    EXPECT_EQ(reports_.gatewayARP, (std::vector<int32_t>{1, 0}));
    EXPECT_TRUE(logContains("__WiFiDeviceDynamicStoreCallback: Not a valid PlbString"));
}

// A parked timer still exists but is set far ahead. More than a year away counts as parked, which
// the 60 and 300 seconds armed below cannot reach.
bool parked(const runloop::TimerPtr& timer) {
    return timer->nextFireTime() > runloop::Clock::now() + std::chrono::hours(24 * 365);
}

TEST_F(DeviceIPTest, PrimaryAndRoutableInterfaceDisarmTheirWaitTimers) {
    device_->primaryWaitTimer = WiFiDeviceCreateParkedTimer([] {});
    device_->routabilityWaitTimer = WiFiDeviceCreateParkedTimer([] {});
    // Both are armed first, so that parking them again is a visible change.
    WiFiDeviceArmTimer(device_->primaryWaitTimer, 300);
    WiFiDeviceArmTimer(device_->routabilityWaitTimer, 60);
    set("State:/Network/Service/S1/IPv4", prim::dict({{"Addresses", prim::array({"169.254.1.1"})}}));
    ipv4Change("State:/Network/Service/S1/IPv4");
    EXPECT_FALSE(parked(device_->routabilityWaitTimer)); // link-local is not routable
    set("State:/Network/Service/S1/IPv4", prim::dict({{"Addresses", prim::array({"10.0.0.5"})}}));
    ipv4Change("State:/Network/Service/S1/IPv4");
    EXPECT_TRUE(parked(device_->routabilityWaitTimer));
    // A routable address ends just the wait for routability; the primary timer waits for a global
    // key.
    EXPECT_FALSE(parked(device_->primaryWaitTimer));
    set("State:/Network/Global/IPv4", prim::dict({{"PrimaryInterface", "en0"}}));
    dispatch({"State:/Network/Global/IPv4"});
    EXPECT_TRUE(parked(device_->primaryWaitTimer));
}

TEST_F(DeviceIPTest, GlobalKeysTellTheDriverWhetherWiFiIsPrimary) {
    set("State:/Network/Global/IPv4", prim::dict({{"PrimaryInterface", "pdp_ip0"}}));
    // The primary interface is another one: the driver is told false and the callback is not
    // called.
    dispatch({"State:/Network/Global/IPv4"});
    EXPECT_EQ(property("IO80211InterfaceWiFiPrimary"), prim::boolean(false));
    EXPECT_EQ(reports_.primary, 0);
    set("State:/Network/Global/IPv6", prim::dict({{"PrimaryInterface", "en0"}}));
    dispatch({"State:/Network/Global/IPv6"});
    // One family is enough: IPv4 still has pdp_ip0 as primary, but en0 for IPv6 makes Wi-Fi
    // primary.
    EXPECT_EQ(property("IO80211InterfaceWiFiPrimary"), prim::boolean(true));
    EXPECT_EQ(reports_.primary, 1);
    EXPECT_TRUE(logContains("IPv4 Primary interface is pdp_ip0 and IPv6 Primary Interface is en0"));
    EXPECT_EQ(std::string(__WiFiDeviceGetPrimaryInterface(prim::dict({{"PrimaryInterface", "en3"}}).get())->view()),
              "en3");
    EXPECT_EQ(__WiFiDeviceGetPrimaryInterface(nullptr), nullptr);
}

TEST_F(DeviceIPTest, DHCPRenewalWakeFollowsActiveDuringSleepSupported) {
    // Registration read the device's own entity: absent.
    EXPECT_EQ(property("IO80211InterfaceDHCPRenewalWakeScheduled"), prim::boolean(false));
    EXPECT_TRUE(logContains("using default key State:/Network/Interface/en0/ActiveDuringSleepSupported"));
    set("State:/Network/Interface/en0/ActiveDuringSleepSupported", prim::dict());
    // The value is an empty dictionary, so it is the key's presence that turns the wake on.
    dispatch({"State:/Network/Interface/en0/ActiveDuringSleepSupported"});
    EXPECT_EQ(property("IO80211InterfaceDHCPRenewalWakeScheduled"), prim::boolean(true));
    EXPECT_TRUE(logContains("State:/Network/Interface/en0/ActiveDuringSleepSupported = TRUE"));
}

TEST_F(DeviceIPTest, AssociatedSleepRequest) {
    const std::string key = "State:/Network/Interface/en0/ActiveDuringSleepRequested";
    EXPECT_EQ(WiFiDeviceRequestAssociatedSleep(device_.get(), true), 0);
    // The request is visible as a key in the store, written by the device and not by set().
    // TearDown therefore does not know of it, and the case has to take it back with the false
    // request.
    EXPECT_TRUE(store_->copyValue(key).ok());
    // Repeating a request is harmless: the result is 0 again and the log says that there was
    // nothing to do.
    EXPECT_EQ(WiFiDeviceRequestAssociatedSleep(device_.get(), true), 0);
    EXPECT_TRUE(logContains("ActiveDuringSleepRequested is already set"));
    EXPECT_EQ(WiFiDeviceRequestAssociatedSleep(device_.get(), false), 0);
    EXPECT_FALSE(store_->copyValue(key).ok());
    EXPECT_EQ(WiFiDeviceRequestAssociatedSleep(device_.get(), false), 0);
    EXPECT_TRUE(logContains("ActiveDuringSleepRequested is already removed"));
    EXPECT_EQ(WiFiDeviceRequestAssociatedSleep(nullptr, true), -3900);

    auto unscheduled = deviceports::matchingService(deviceports::Matching::byBSDName("en0"));
    // A second device for the same interface that was never scheduled and so has no store session:
    // the request gives -3900.
    auto other = Ref<WiFiDevice>::adopt(WiFiDeviceCreate(nullptr, unscheduled));
    ASSERT_TRUE(other);
    EXPECT_EQ(WiFiDeviceRequestAssociatedSleep(other.get(), true), -3900);
    EXPECT_TRUE(logContains("dynamicStoreRef is NULL"));
}

TEST_F(DeviceIPTest, ChangesReachTheDeviceOnItsRunLoop) {
    auto& loop = runloop::RunLoop::current();
    // Scheduled again, this time on the current run loop, so the store's own notification reaches
    // the device.
    ASSERT_EQ(__WiFiDeviceScheduleDynamicStore(device_.get(), &loop, runloop::kDefaultMode), 0);
    set("State:/Network/Service/S1/IPv4", prim::dict({{"Addresses", prim::array({"10.0.0.5"})}}));
    // Runs the loop until the report arrives or ten seconds pass; the change is not handed over by
    // the case itself.
    EXPECT_TRUE(loop.runUntil([&] { return !reports_.ipv4.empty(); }, std::chrono::seconds(10)));
    EXPECT_EQ(device_->ip.ipState, 2);
    // The loop belongs to the thread and outlives the device, so the store is taken off it before
    // the case ends.
    __WiFiDeviceUnscheduleDynamicStore(device_.get(), &loop, runloop::kDefaultMode);
}

TEST_F(DeviceIPTest, PeerLinkKeyIsReportedAndReconnectionRegistersAgain) {
    // The global count may still hold reports from an earlier run of the case.
    gPairlaneReports = 0;
    WiFiDeviceSetPairlaneAddressCallback(device_.get(), nullptr, onPairlaneState, nullptr);
    __WiFiDeviceWatchPairlaneLinkKey(device_.get(), prim::str("awdl0").get());
    ASSERT_TRUE(__WiFiDeviceGetPairlaneLinkKey());
    EXPECT_EQ(__WiFiDeviceGetPairlaneLinkKey()->value(), "State:/Network/Interface/awdl0/Link");
    // The two global keys plus the link key that was just added.
    EXPECT_EQ(device_->ip.notificationKeys->size(), 3u);
    dispatch({"State:/Network/Interface/awdl0/Link"});
    EXPECT_EQ(gPairlaneReports, 1);
    // The link key has a callback of its own and does not pass through the IPv4 handling.
    EXPECT_TRUE(reports_.ipv4.empty());

    __WiFiDeviceDynamicStoreDisconnectCallback(nullptr, device_.get());
    // Reconnecting builds the key list anew, and the peer link key is not part of it.
    EXPECT_EQ(device_->ip.notificationKeys->size(), 2u); // the two global keys
    EXPECT_EQ(device_->ip.notificationPatterns->size(), 5u);
    __WiFiDeviceDynamicStoreDisconnectCallback(nullptr, nullptr);
    EXPECT_TRUE(logContains("Cannot reconnect to the dynamic store - info is NULL"));

    __WiFiDeviceUnscheduleDynamicStore(device_.get(), nullptr, runloop::kDefaultMode);
    // The link key is read without naming a device, so it is shared state; after unscheduling,
    // nothing of it may remain.
    EXPECT_FALSE(__WiFiDeviceGetPairlaneLinkKey());
}

// The device's one-second current-network cache stands in for the driver.
void associate(WiFiDevice* device, Ref<prim::Dictionary> network) {
    device->ipParamsInitialised = true;
    device->cachedCurrentNetwork = network;
    // Dated 0.05 seconds back, the entry is in the past but well within its one second. The code
    // that needs it has to run soon afterwards, which is why callers use this helper just before
    // the step they check.
    device->currentNetworkTime = prim::Date::now()->secondsSinceReferenceDate() - 0.05;
}

TEST_F(DeviceIPTest, InCarNetworkPowerProfiles) {
    struct Case {
        const char* name;
        Ref<prim::Dictionary> network;
        Ref<prim::Dictionary> state;
        int64_t profile;
        const char* logged;
    };
    auto car = prim::dict({{"SSID_STR", "Car"}, {"DASHLINK_NETWORK", true}});
    // For an in-car network a router means internet and gives profile 2, none gives 1. Another
    // network gets 0 even with a router.
    const Case cases[] = {
        {"in-car with internet", car, prim::dict({{"Addresses", prim::array({"10.0.0.5"})}, {"Router", "10.0.0.1"}}),
         2, "Setting power mode to kCx11PowerProfileDashlinkWithInternet"},
        {"in-car only", car, prim::dict({{"Addresses", prim::array({"10.0.0.5"})}}), 1,
         "Setting power mode to kCx11PowerProfileDashlinkOnly"},
        {"ordinary network", prim::dict({{"SSID_STR", "Home"}}),
         prim::dict({{"Addresses", prim::array({"10.0.0.5"})}, {"Router", "10.0.0.1"}}), 0,
         "Setting power mode to kCx11PowerProfileDefault"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WiFiLoggingResetBuffer();
        // Renewed for each row, since the cached network of the row before would be wrong or too
        // old.
        associate(device_.get(), c.network);
        set("State:/Network/Service/S1/IPv4", c.state);
        ipv4Change("State:/Network/Service/S1/IPv4");
        auto number = prim::cast<prim::Number>(property("POWER_PROFILE"));
        ASSERT_TRUE(number);
        EXPECT_EQ(number->int64Value(), c.profile);
        EXPECT_TRUE(logContains(c.logged));
    }
}

TEST_F(DeviceIPTest, InitialReadFindsTheFirstWiFiServiceOfTheCurrentSet) {
    auto prefs = netstate::Preferences::create("device-ip-tests");
    ASSERT_TRUE(prefs);
    // The path leads to the entry "A" under "Sets" below, which lists the services E1 and S1.
    ASSERT_TRUE(prefs->setValue("CurrentSet", "/Sets/A"));
    ASSERT_TRUE(prefs->setValue(
        "Sets", prim::dict({{"A", prim::dict({{"Network", prim::dict({{"Service", prim::dict({{"E1", prim::dict()},
                                                                                               {"S1", prim::dict()}})}})}})}})));
    // E1 comes first but is Ethernet and is passed over; S1 is the first 802.11 service and its
    // interface is en0.
    ASSERT_TRUE(prefs->setValue(
        "NetworkServices",
        prim::dict({{"E1", prim::dict({{"Interface", prim::dict({{"DeviceName", "en4"}, {"Type", "Ethernet"}})}})},
                    {"S1", prim::dict({{"Interface", prim::dict({{"DeviceName", "en0"}, {"Type", "IEEE80211"}})}})}})));
    ASSERT_TRUE(prefs->commitChanges());
    set("State:/Network/Service/S1/IPv4", prim::dict({{"Addresses", prim::array({"10.0.0.5"})}}));
    associate(device_.get(), prim::dict({{"SSID_STR", "Home"}}));
    // Reads the state that is already in the store, without a change notification, and handles it
    // like a change.
    __WiFiDeviceInitializeIPParams(device_.get());
    EXPECT_TRUE(logContains("Init - ipv4 state key: State:/Network/Service/S1/IPv4"));
    EXPECT_EQ(device_->ip.ipState, 2);
    ASSERT_TRUE(ipv4Params());

    // The first 802.11 service belongs to another interface: no service.
    ASSERT_TRUE(prefs->setValue(
        "NetworkServices",
        prim::dict({{"E1", prim::dict({{"Interface", prim::dict({{"DeviceName", "en4"}, {"Type", "IEEE80211"}})}})},
                    {"S1", prim::dict({{"Interface", prim::dict({{"DeviceName", "en0"}, {"Type", "IEEE80211"}})}})}})));
    ASSERT_TRUE(prefs->commitChanges());
    WiFiLoggingResetBuffer();
    // The cached network from the first half may have passed its one second, and without a network
    // the read would stop at "Not associated" before it looks for a service.
    associate(device_.get(), prim::dict({{"SSID_STR", "Home"}}));
    __WiFiDeviceInitializeIPParams(device_.get());
    // The search ends at the first 802.11 service, now E1 on en4, and does not go on to S1,
    // although that one would fit en0.
    EXPECT_TRUE(logContains("__WiFiDeviceInitializeIPParams: No quaysideService"));
}

TEST_F(DeviceIPTest, InitialReadWithoutAssociationStops) {
    // associate is not called in this case, so there is no current network and the read ends
    // before the preferences matter.
    __WiFiDeviceInitializeIPParams(device_.get());
    EXPECT_TRUE(logContains("__WiFiDeviceInitializeIPParams: Not associated"));
}

} // namespace
