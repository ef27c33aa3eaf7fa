// The rules the network monitors apply to what they read: configuration
// method codes, the custom-proxy test, matching an interface's service in
// the network preferences, its hardware address and a service's name.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/netstate/preferences.h"
#include "platform/primlib/values.h"
#include "wifi/diagd/status/network_service_configuration.h"
#include "wifi/diagd/status/network_values.h"
#include "wifi/diagd/status/reachability.h"

namespace brisance::status {
namespace {

namespace prim = tessel::prim;
namespace netstate = tessel::netstate;

// Each name goes through both functions, since the two families number their methods apart:
// "Manual" is 4 for IPv4 but 3 for IPv6, and "DHCP" has no IPv6 code at all.
TEST(NetworkConfigMethod, CodesFollowTheTablesAndOthersAreNone) {
    struct Case {
        std::optional<std::string> method;
        int64_t ipv4;
        int64_t ipv6;
    };
    const Case cases[] = {
        {"Automatic", 1, 1},
        {"LinkLocal", 2, 2},
        {"DHCP", 3, kConfigMethodNone},
        {"Manual", 4, 3},
        {"BOOTP", 5, kConfigMethodNone},
        {"INFORM", 6, kConfigMethodNone},
        {"PPP", 7, kConfigMethodNone},
        {"RouterAdvertisement", kConfigMethodNone, 4},
        {"6to4", kConfigMethodNone, 5},
        {"dhcp", kConfigMethodNone, kConfigMethodNone}, // names are exact
        {"", kConfigMethodNone, kConfigMethodNone},
        {std::nullopt, kConfigMethodNone, kConfigMethodNone},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method.value_or("(none)"));
        EXPECT_EQ(ipv4ConfigMethodCode(c.method), c.ipv4);
        EXPECT_EQ(ipv6ConfigMethodCode(c.method), c.ipv6);
    }
    // The marker for no method is pinned to its number, well away from the codes in the table.
    EXPECT_EQ(kConfigMethodNone, INT64_MAX);
}

TEST(NetworkCustomProxy, OnlyThePlatformDefaultsCountAsNotCustom) {
    // The platform's default proxy entity: two exceptions and passive FTP, here held as an
    // integer. With passive false it differs from the default in that one value.
    auto defaults = [](bool passive) {
        return prim::dict({{"ExceptionsList", prim::array({"*.local", "169.254/16"})}, {"FTPPassive", passive ? 1 : 0}});
    };
    // Both default entries are intact, so only the extra key can make this one custom. Comparing
    // just the two known entries would miss it.
    auto third = defaults(true);
    third->set("HTTPEnable", 1);
    struct Case {
        const char* name;
        prim::Ref<prim::Dictionary> proxies;
        bool custom;
    };
    const Case cases[] = {
        {"no entity", nullptr, false},
        {"empty entity", prim::Dictionary::make(), false},
        {"defaults", defaults(true), false},
        {"defaults in another order",
         prim::dict({{"FTPPassive", 1}, {"ExceptionsList", prim::array({"169.254/16", "*.local"})}}), false},
        {"FTP passive off", defaults(false), true},
        {"a third entry", third, true},
        {"another exception", prim::dict({{"ExceptionsList", prim::array({"*.local", "10/8"})}, {"FTPPassive", 1}}), true},
        {"three exceptions",
         prim::dict({{"ExceptionsList", prim::array({"*.local", "169.254/16", "10/8"})}, {"FTPPassive", 1}}), true},
        {"an HTTP proxy alone", prim::dict({{"HTTPEnable", 1}, {"HTTPProxy", "proxy.example"}}), true},
        // A property list may hold the flag as a boolean.
        {"defaults, FTP passive a boolean",
         prim::dict({{"ExceptionsList", prim::array({"*.local", "169.254/16"})}, {"FTPPassive", true}}), false},
        {"FTP passive a false boolean",
         prim::dict({{"ExceptionsList", prim::array({"*.local", "169.254/16"})}, {"FTPPassive", false}}), true},
    };
    // The exceptions count as a set: another order is still the default, while a replaced or an
    // added one is custom. No entity and an empty entity both mean that nothing was customised.
    for (const auto& c : cases) EXPECT_EQ(isCustomProxySetting(c.proxies.get()), c.custom) << c.name;
}

// A network configuration file in the test's root.
class NetworkPreferencesTest : public ::testing::Test {
protected:
    void SetUp() override {
        prefs_ = netstate::Preferences::create("brisance-tests");
        ASSERT_TRUE(prefs_);
    }
    void TearDown() override {
        // The file outlives the case in the test process's root.
        for (const auto& key : prefs_->copyKeyList()) (void)prefs_->removeValue(key);
        // Removing the values changes only this session; the commit takes them out of the file, so
        // that the next case starts empty.
        ASSERT_TRUE(prefs_->commitChanges());
    }

    // An enabled service has no marker at all; a disabled one carries it as true.
    static prim::Ref<prim::Dictionary> service(const std::string& name, prim::Ref<prim::Dictionary> interface,
                                               bool enabled = true) {
        auto s = prim::dict({{"UserDefinedName", name}, {"Interface", interface}});
        if (!enabled) s->set("__INACTIVE__", true);
        return s;
    }
    // The address is left out when none is given, so that hardwareAddressOf has entries it must
    // pass over.
    static prim::Ref<prim::Dictionary> wifi(const std::string& device, const std::string& mac = "") {
        auto i = prim::dict({{"DeviceName", device}, {"Type", "IEEE80211"}});
        if (!mac.empty()) i->set("HardwareAddress", mac);
        return i;
    }
    // One set "S" holding `inSet`, with `order`, current.
    void write(prim::Ref<prim::Dictionary> services, prim::Ref<prim::Array> inSet, prim::Ref<prim::Array> order) {
        // The set names its services by key only; the empty dictionaries stand for entries whose
        // content these rules do not need.
        auto setServices = prim::Dictionary::make();
        for (const auto& id : *inSet) setServices->set(prim::cast<prim::String>(id)->value(), prim::Dictionary::make());
        // Service membership and service order are two separate lists inside the set. The tests
        // make them disagree on purpose.
        auto set = prim::dict({{"Network", prim::dict({{"Service", setServices},
                                                       {"Global", prim::dict({{"IPv4", prim::dict({{"ServiceOrder", order}})}})}})}});
        // Nothing is committed: the functions under test read through this same session object and
        // see the values at once.
        ASSERT_TRUE(prefs_->setValue("NetworkServices", services));
        ASSERT_TRUE(prefs_->setValue("Sets", prim::dict({{"S", set}})));
        ASSERT_TRUE(prefs_->setValue("CurrentSet", "/Sets/S"));
    }

    netstate::PreferencesPtr prefs_;
};

TEST_F(NetworkPreferencesTest, TheEarliestEnabledServiceOfTheInterfaceMatches) {
    // A VLAN layered over en0. Of the entries for en0 only this nested one has a hardware address.
    auto vlan = prim::dict({{"DeviceName", "vlan0"}, {"Type", "VLAN"}, {"Interface", wifi("en0", "aa:bb:cc:00:11:22")}});
    auto services = prim::dict({
        {"A", service("Wi-Fi", wifi("en0"))},
        {"B", service("Wi-Fi 2", wifi("en0"))},
        {"C", service("Off", wifi("en0"), false)},
        {"D", service("Over VLAN", vlan)},
        {"E", service("Ethernet", prim::dict({{"DeviceName", "en1"}, {"Type", "Ethernet"}}))},
        {"F", service("Untyped", prim::dict({{"DeviceName", "en2"}}))},
        {"G", service("Not in the set", wifi("en3"))},
    });
    // The order puts the disabled C first and B ahead of A. G is in the order but not in the set,
    // and D is in the set but not in the order.
    write(services, prim::array({"A", "B", "C", "D", "E", "F"}), prim::array({"C", "B", "A", "E", "F", "G"}));
    std::vector<std::string> considered;
    EXPECT_EQ(matchNetworkServiceID(*prefs_, "en0", [&](const std::string& id) { considered.push_back(id); }), "B")
        << "the disabled C comes first in the order but never matches";
    // The callback is told of C before C is turned down, and the search ends at B, so A is never
    // considered.
    EXPECT_EQ(considered, (std::vector<std::string>{"C", "B"}));
    EXPECT_EQ(matchNetworkServiceID(*prefs_, "en1"), "E");
    EXPECT_EQ(matchNetworkServiceID(*prefs_, "en2"), std::nullopt) << "an interface without a type";
    EXPECT_EQ(matchNetworkServiceID(*prefs_, "en3"), std::nullopt) << "a service outside the current set";
    EXPECT_EQ(matchNetworkServiceID(*prefs_, "vlan0"), std::nullopt) << "only the innermost interface counts";

    // The innermost interface gives the hardware address.
    EXPECT_EQ(hardwareAddressOf(*prefs_, "en0"), "aa:bb:cc:00:11:22");
    // Neither a device without any service nor an unknown service ID is an error; both give no
    // value.
    EXPECT_EQ(hardwareAddressOf(*prefs_, "en9"), std::nullopt);
    EXPECT_EQ(serviceUserDefinedName(*prefs_, "E"), "Ethernet");
    EXPECT_EQ(serviceUserDefinedName(*prefs_, "Z"), std::nullopt);
}

TEST_F(NetworkPreferencesTest, AMissingSetServiceListOrOrderMatchesNothing) {
    auto services = prim::dict({{"A", service("Wi-Fi", wifi("en0"))}});
    write(services, prim::array({"A"}), prim::array({"A"}));
    // The complete configuration matches. Each step below breaks one piece of it, so a missing
    // match can be blamed on that piece.
    EXPECT_EQ(matchNetworkServiceID(*prefs_, "en0"), "A");

    ASSERT_TRUE(prefs_->setValue("CurrentSet", "/Sets/Other"));
    EXPECT_EQ(matchNetworkServiceID(*prefs_, "en0"), std::nullopt) << "no such set";
    ASSERT_TRUE(prefs_->removeValue("CurrentSet"));
    EXPECT_EQ(matchNetworkServiceID(*prefs_, "en0"), std::nullopt) << "no current set";

    // write() also restores the current set, leaving the empty order as the only difference from
    // the matching configuration.
    write(services, prim::array({"A"}), prim::array({}));
    EXPECT_EQ(matchNetworkServiceID(*prefs_, "en0"), std::nullopt) << "an empty order";
    ASSERT_TRUE(prefs_->removeValue("NetworkServices"));
    EXPECT_EQ(matchNetworkServiceID(*prefs_, "en0"), std::nullopt) << "no services";
}

TEST(NetworkServiceKeys, TheServiceIsWatchedByItsEntitiesAndItsSetupPattern) {
    // Without a matched service there is nothing to watch, not even the general setup key.
    auto [none, nonePatterns] = WBNetworkServiceConfiguration::notificationKeys(std::nullopt);
    EXPECT_TRUE(none.empty());
    EXPECT_TRUE(nonePatterns.empty());

    // The whole list is compared, order included; the check of k[1] further down relies on the
    // IPv4 key being second.
    auto [keys, patterns] = WBNetworkServiceConfiguration::notificationKeys("A1");
    EXPECT_EQ(keys, (std::vector<std::string>{"Setup:", "State:/Network/Service/A1/IPv4", "State:/Network/Service/A1/IPv6",
                                              "State:/Network/Service/A1/DHCP", "State:/Network/Service/A1/DNS"}));
    // The last part matches one path component, so it covers each setup entity directly under the
    // service but nothing nested deeper.
    EXPECT_EQ(patterns, (std::vector<std::string>{"Setup:/Network/Service/A1/[^/]+"}));

    // An ID read from the preferences file stands for itself in the pattern:
    // ".*" must not widen the watch to every service.
    auto [k, escaped] = WBNetworkServiceConfiguration::notificationKeys(".*");
    // Asserted before the element is read, as an index into an empty list would be undefined.
    ASSERT_EQ(escaped.size(), 1u);
    EXPECT_EQ(escaped[0], "Setup:/Network/Service/\\.\\*/[^/]+");
    EXPECT_EQ(k[1], "State:/Network/Service/.*/IPv4") << "exact keys are not patterns";
}

TEST(ReachabilityDescription, NineLinesOfFlags) {
    // One line per flag, each with the given indent. 0x2 turns on Reachable, 0x4
    // ConnectionRequired and 0x40000 IsWWAN; the other six stay No.
    EXPECT_EQ(WBDescriptionForReachabilityFlags(0x2 | 0x4 | 0x40000, "  "),
              "  TransientConnection: No\n"
              "  Reachable: Yes\n"
              "  ConnectionRequired: Yes\n"
              "  ConnectionOnTraffic: No\n"
              "  InterventionRequired: No\n"
              "  ConnectionOnDemand: No\n"
              "  IsLocalAddress: No\n"
              "  IsDirect: No\n"
              "  IsWWAN: Yes");
    // Nine lines have eight line breaks, since none follows the last. The search for "No" is
    // case-sensitive and no label contains it, so a hit could only be an answer.
    const std::string all = WBDescriptionForReachabilityFlags(0xffffffff, "");
    EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 8);
    EXPECT_EQ(all.find("No"), std::string::npos);
}

} // namespace
} // namespace brisance::status
