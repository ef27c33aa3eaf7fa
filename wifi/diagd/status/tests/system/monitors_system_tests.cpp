// The network, reachability, power and 802.1X monitors over the real
// stand-ins: a dynamic store (netstated, started by the root's wardend),
// the network preferences file, the device description and the system
// notifications (notifyd), and the 802.1X supplicant's key. Each change
// made here must come back as the monitor's status event.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/deviceports/deviceports.h"
#include "platform/deviceports/power.h"
#include "platform/eap8021x/eap8021x.h"
#include "platform/log/log.h"
#include "platform/netstate/netstate.h"
#include "platform/netstate/preferences.h"
#include "platform/notify/notify.h"
#include "platform/primlib/values.h"
#include "platform/runloop/runloop.h"
#include "platform/testing/testing.h"
#include "wifi/diagd/status/eap8021x_monitor.h"
#include "wifi/diagd/status/global_network_configuration.h"
#include "wifi/diagd/status/network_interface_configuration.h"
#include "wifi/diagd/status/network_service_configuration.h"
#include "wifi/diagd/status/network_values.h"
#include "wifi/diagd/status/power_management.h"
#include "wifi/diagd/status/power_source.h"
#include "wifi/diagd/status/reachability.h"
#include "wifi/diagd/status/status_manager_support.h"

namespace brisance::status {
namespace {

namespace prim = tessel::prim;
namespace netstate = tessel::netstate;
using Strings = std::vector<std::string>;

// Events as the receivers got them, from any queue.
class EventLog {
public:
    StatusEventCallback receiver() {
        return [this](const WiFiStatusEvent& e) {
            std::lock_guard lock(lock_);
            events_.push_back(e);
        };
    }
    std::vector<WiFiStatusEvent> withID(int64_t id) {
        std::lock_guard lock(lock_);
        std::vector<WiFiStatusEvent> out;
        for (const auto& e : events_)
            if (e.eventID == id) out.push_back(e);
        return out;
    }
    // The first event with `id` whose info passes `match`, waiting for it.
    std::optional<WiFiStatusEvent> waitFor(int64_t id, const std::function<bool(const prim::Dictionary*)>& match = {}) {
        std::optional<WiFiStatusEvent> found;
        tessel::testing::waitFor(
            [&] {
                for (const auto& e : withID(id))
                    if (!match || match(e.info.get())) {
                        found = e;
                        return true;
                    }
                return false;
            },
            std::chrono::seconds(20));
        return found;
    }
    void clear() {
        std::lock_guard lock(lock_);
        events_.clear();
    }

private:
    std::mutex lock_;
    std::vector<WiFiStatusEvent> events_;
};

bool changedKeysHold(const prim::Dictionary* info, const std::string& key) {
    auto keys = stringList(info, "ChangedKeys");
    return keys && std::find(keys->begin(), keys->end(), key) != keys->end();
}

std::string serviceKey(std::string_view domain, const std::string& id, const char* entity) {
    return netstate::networkServiceEntityKey(domain, id, entity);
}
std::string interfaceKey(const char* entity) {
    return netstate::networkInterfaceEntityKey(netstate::kDomainState, "en0", entity);
}
std::string globalKey(const char* entity) { return netstate::networkGlobalEntityKey(netstate::kDomainState, entity); }

class MonitorsSystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        store_ = netstate::Session::create("brisance-tests");
        prefs_ = netstate::Preferences::create("brisance-tests");
        ASSERT_TRUE(prefs_);
    }
    void TearDown() override {
        for (const auto& key : prefs_->copyKeyList()) (void)prefs_->removeValue(key);
        (void)prefs_->commitChanges();
        // The root's launcher ends the store with it: the next case starts clean.
        tessel::testing::stopLauncher();
    }

    // Services "WIFI" (en0, first in the order) and "ETH" (en1) in the current set.
    void writeNetworkPreferences(bool withWiFi = true) {
        auto wifi = prim::dict({{"UserDefinedName", "Wi-Fi"},
                                {"Interface", prim::dict({{"DeviceName", "en0"}, {"Type", "IEEE80211"},
                                                          {"HardwareAddress", "02:00:00:aa:bb:cc"}})}});
        auto eth = prim::dict({{"UserDefinedName", "Ethernet"},
                               {"Interface", prim::dict({{"DeviceName", "en1"}, {"Type", "Ethernet"}})}});
        auto services = prim::dict({{"ETH", eth}});
        auto inSet = prim::dict({{"ETH", prim::Dictionary::make()}});
        if (withWiFi) {
            services->set("WIFI", wifi);
            inSet->set("WIFI", prim::Dictionary::make());
        }
        auto set = prim::dict({{"Network", prim::dict({{"Service", inSet},
                                                       {"Global", prim::dict({{"IPv4", prim::dict({{"ServiceOrder", prim::array({"WIFI", "ETH"})}})}})}})}});
        ASSERT_TRUE(prefs_->setValue("NetworkServices", services));
        ASSERT_TRUE(prefs_->setValue("Sets", prim::dict({{"S", set}})));
        ASSERT_TRUE(prefs_->setValue("CurrentSet", "/Sets/S"));
        ASSERT_TRUE(prefs_->commitChanges());
    }

    netstate::SessionPtr store_;
    netstate::PreferencesPtr prefs_;
    EventLog log_;
};

TEST_F(MonitorsSystemTest, GlobalConfigurationReadsThePrimaryServiceAndRaisesEvent10) {
    writeNetworkPreferences();
    auto global = WBGlobalNetworkConfiguration::create();
    ASSERT_TRUE(global);
    // Nothing in the store: every getter has its empty value.
    EXPECT_EQ(global->ipv4InterfaceName(), std::nullopt);
    EXPECT_EQ(global->ipv4Addresses(), std::nullopt);
    EXPECT_EQ(global->dnsServerAddresses(), std::nullopt);
    EXPECT_EQ(global->ipv4ServiceName(), std::nullopt);

    auto toSet = prim::dict({
        {globalKey("IPv4"), prim::dict({{"PrimaryInterface", "en0"}, {"PrimaryService", "WIFI"},
                                        {"Router", "192.168.1.1"}, {"SubnetMasks", prim::array({"255.255.255.0"})}})},
        {globalKey("IPv6"), prim::dict({{"PrimaryInterface", "en0"}, {"PrimaryService", "WIFI"},
                                        {"Router", "fe80::1"}, {"PrefixLength", prim::array({64})}})},
        {globalKey("DNS"), prim::dict({{"ServerAddresses", prim::array({"192.168.1.1"})}, {"DomainName", "home.arpa"},
                                       {"SearchDomains", prim::array({"home.arpa"})}})},
        {serviceKey(netstate::kDomainState, "WIFI", "IPv4"), prim::dict({{"Addresses", prim::array({"192.168.1.20"})}})},
        // No IPv6 State entity: the Setup one gives the addresses.
        {serviceKey(netstate::kDomainSetup, "WIFI", "IPv6"), prim::dict({{"Addresses", prim::array({"2001:db8::20"})}})},
    });
    ASSERT_TRUE(store_->setMultiple(*toSet));
    EXPECT_EQ(global->ipv4InterfaceName(), "en0");
    EXPECT_EQ(global->ipv6InterfaceName(), "en0");
    EXPECT_EQ(global->ipv4ServiceID(), "WIFI");
    EXPECT_EQ(global->ipv4ServiceName(), "Wi-Fi");
    EXPECT_EQ(global->ipv6ServiceName(), "Wi-Fi");
    EXPECT_EQ(global->ipv4Addresses(), Strings{"192.168.1.20"});
    EXPECT_EQ(global->ipv6Addresses(), Strings{"2001:db8::20"});
    EXPECT_EQ(global->ipv4Router(), "192.168.1.1");
    EXPECT_EQ(global->ipv6Router(), "fe80::1");
    EXPECT_EQ(global->ipv4SubnetMasks(), Strings{"255.255.255.0"});
    EXPECT_EQ(global->ipv6PrefixLengths(), std::vector<int64_t>{64});
    EXPECT_EQ(global->dnsServerAddresses(), Strings{"192.168.1.1"});

    global->setUpdatedGlobalNetworkConfigurationCallback(log_.receiver());
    global->startEventMonitoring();
    global->startEventMonitoring();
    global->waitForQueue();
    ASSERT_TRUE(store_->setValue(globalKey("DNS"), prim::dict({{"ServerAddresses", prim::array({"9.9.9.9"})}})));
    auto event = log_.waitFor(kEventGlobalNetworkConfiguration);
    ASSERT_TRUE(event);
    EXPECT_FALSE(event->info) << "event 10 carries no info";
    EXPECT_EQ(global->dnsServerAddresses(), Strings{"9.9.9.9"});
    // Started twice, stopped once: off.
    global->stopEventMonitoring();
    EXPECT_FALSE(global->isMonitoringEvents());
    EXPECT_FALSE(global->holdsItself());
}

TEST_F(MonitorsSystemTest, InterfaceAndServiceConfigurationsFollowTheStore) {
    writeNetworkPreferences();
    auto interface = WBNetworkInterfaceConfiguration::initWithInterfaceName("en0");
    auto service = WBNetworkServiceConfiguration::initWithInterfaceName("en0");
    ASSERT_TRUE(interface && service);
    EXPECT_FALSE(WBNetworkInterfaceConfiguration::initWithInterfaceName(""));
    EXPECT_FALSE(WBNetworkServiceConfiguration::initWithInterfaceName("en7")) << "no service carries en7";
    EXPECT_EQ(interface->hardwareAddress(), "02:00:00:aa:bb:cc");
    EXPECT_EQ(service->serviceID(), "WIFI");
    EXPECT_FALSE(interface->isLinkActive());
    EXPECT_EQ(service->ipv4ConfigMethod(), kConfigMethodNone);
    EXPECT_FALSE(service->isUsingCustomDNSSettings());
    EXPECT_FALSE(service->isUsingCustomProxySetting());
    EXPECT_FALSE(service->dhcpLeaseStartTimestamp());

    auto toSet = prim::dict({
        {interfaceKey("IPv4"), prim::dict({{"Addresses", prim::array({"192.168.1.20"})},
                                           {"BroadcastAddresses", prim::array({"192.168.1.255"})},
                                           {"SubnetMasks", prim::array({"255.255.255.0"})}})},
        {interfaceKey("IPv6"), prim::dict({{"Addresses", prim::array({"fe80::20"})}, {"Flags", prim::array({0})},
                                           {"PrefixLength", prim::array({64})}})},
        {interfaceKey("Link"), prim::dict({{"Active", true}})},
        {interfaceKey("Quayside"), prim::dict({{"Power", 1}})},
        // IPv4 configured by hand, no live state: the configured values.
        {serviceKey(netstate::kDomainSetup, "WIFI", "IPv4"),
         prim::dict({{"ConfigMethod", "Manual"}, {"Addresses", prim::array({"10.0.0.5"})}, {"Router", "10.0.0.1"}})},
        {serviceKey(netstate::kDomainSetup, "WIFI", "IPv6"), prim::dict({{"ConfigMethod", "6to4"}})},
        // DNS servers only in the Setup entity.
        {serviceKey(netstate::kDomainSetup, "WIFI", "DNS"), prim::dict({{"ServerAddresses", prim::array({"1.1.1.1"})}})},
        {serviceKey(netstate::kDomainSetup, "WIFI", "Proxies"),
         prim::dict({{"ExceptionsList", prim::array({"*.local", "169.254/16"})}, {"FTPPassive", 1}})},
        {serviceKey(netstate::kDomainState, "WIFI", "DHCP"),
         prim::dict({{"LeaseStartTime", prim::Date::make(1000)}, {"LeaseExpirationTime", prim::Date::make(4600)}})},
    });
    ASSERT_TRUE(store_->setMultiple(*toSet));
    EXPECT_EQ(interface->ipv4Addresses(), Strings{"192.168.1.20"});
    EXPECT_EQ(interface->ipv4BroadcastAddresses(), Strings{"192.168.1.255"});
    EXPECT_EQ(interface->ipv4SubnetMasks(), Strings{"255.255.255.0"});
    EXPECT_EQ(interface->ipv6Addresses(), Strings{"fe80::20"});
    EXPECT_EQ(interface->ipv6Flags(), std::vector<int64_t>{0});
    EXPECT_EQ(interface->ipv6PrefixLengths(), std::vector<int64_t>{64});
    EXPECT_TRUE(interface->isLinkActive());
    ASSERT_TRUE(interface->quaysideStateConfiguration());
    EXPECT_EQ(interface->quaysideStateConfiguration()->getInt("Power"), 1);
    EXPECT_FALSE(interface->quaysideSetupConfiguration());
    EXPECT_EQ(service->ipv4Addresses(), Strings{"10.0.0.5"});
    EXPECT_EQ(service->ipv4Router(), "10.0.0.1");
    EXPECT_EQ(service->ipv4ConfigMethod(), 4);
    EXPECT_EQ(service->ipv6ConfigMethod(), 5);
    EXPECT_EQ(service->dnsServerAddresses(), Strings{"1.1.1.1"});
    EXPECT_TRUE(service->isUsingCustomDNSSettings());
    EXPECT_FALSE(service->isUsingCustomProxySetting()) << "the platform's default proxies";
    ASSERT_TRUE(service->dhcpLeaseStartTimestamp() && service->dhcpLeaseExpirationTimestamp());
    EXPECT_EQ(service->dhcpLeaseExpirationTimestamp()->secondsSinceReferenceDate(), 4600);

    interface->setUpdatedNetworkInterfaceCallback(log_.receiver());
    service->setUpdatedNetworkServiceCallback(log_.receiver());
    interface->startEventMonitoring();
    service->startEventMonitoring();
    interface->waitForQueue();
    service->waitForQueue();

    // The State DNS entity wins over the Setup one, and is a watched key.
    const std::string dnsState = serviceKey(netstate::kDomainState, "WIFI", "DNS");
    ASSERT_TRUE(store_->setValue(dnsState, prim::dict({{"ServerAddresses", prim::array({"8.8.8.8"})}})));
    auto event8 = log_.waitFor(kEventNetworkServiceConfiguration,
                               [&](const prim::Dictionary* info) { return changedKeysHold(info, dnsState); });
    ASSERT_TRUE(event8);
    EXPECT_EQ(event8->info->getString("InterfaceName"), "en0");
    EXPECT_EQ(event8->info->getString("NetworkServiceID"), "WIFI");
    EXPECT_EQ(service->dnsServerAddresses(), Strings{"8.8.8.8"});

    // Any Setup entity of the service, through the pattern.
    const std::string proxies = serviceKey(netstate::kDomainSetup, "WIFI", "Proxies");
    ASSERT_TRUE(store_->setValue(proxies, prim::dict({{"HTTPEnable", 1}})));
    ASSERT_TRUE(log_.waitFor(kEventNetworkServiceConfiguration,
                             [&](const prim::Dictionary* info) { return changedKeysHold(info, proxies); }));
    EXPECT_TRUE(service->isUsingCustomProxySetting());

    const std::string ipv4 = interfaceKey("IPv4");
    ASSERT_TRUE(store_->setValue(ipv4, prim::dict({{"Addresses", prim::array({"192.168.1.21"})}})));
    auto event9 = log_.waitFor(kEventNetworkInterfaceConfiguration,
                               [&](const prim::Dictionary* info) { return changedKeysHold(info, ipv4); });
    ASSERT_TRUE(event9);
    EXPECT_EQ(event9->info->getString("InterfaceName"), "en0");
    EXPECT_FALSE(event9->info->contains("NetworkServiceID"));

    // The Link entity is read but not watched: changing it, then a watched
    // key, gives only the watched key's event.
    log_.clear();
    ASSERT_TRUE(store_->setValue(interfaceKey("Link"), prim::dict({{"Active", false}})));
    ASSERT_TRUE(store_->setValue(interfaceKey("IPv6"), prim::dict({{"Addresses", prim::array({"fe80::21"})}})));
    ASSERT_TRUE(log_.waitFor(kEventNetworkInterfaceConfiguration));
    for (const auto& e : log_.withID(kEventNetworkInterfaceConfiguration))
        EXPECT_FALSE(changedKeysHold(e.info.get(), interfaceKey("Link")));

    interface->stopEventMonitoring();
    service->stopEventMonitoring();
    EXPECT_FALSE(interface->isMonitoringEvents());
    EXPECT_FALSE(service->isMonitoringEvents());
}

// Network preferences that cannot be opened leave both configurations of
// an interface unmade, like a missing store.
TEST_F(MonitorsSystemTest, UnreadableNetworkPreferencesMakeNoConfiguration) {
    writeNetworkPreferences();
    ASSERT_TRUE(WBNetworkInterfaceConfiguration::initWithInterfaceName("en0"));
    ASSERT_TRUE(WBNetworkServiceConfiguration::initWithInterfaceName("en0"));
    const auto file = netstate::preferencesDirectory() / netstate::kDefaultPreferencesFile;
    std::error_code ec;
    std::filesystem::rename(file, file.string() + ".aside", ec);
    ASSERT_FALSE(ec) << ec.message();
    // A folder where the file belongs: nothing can open it.
    ASSERT_TRUE(std::filesystem::create_directory(file));
    EXPECT_FALSE(WBNetworkInterfaceConfiguration::initWithInterfaceName("en0"));
    EXPECT_FALSE(WBNetworkServiceConfiguration::initWithInterfaceName("en0"));
    std::filesystem::remove(file);
    std::filesystem::rename(file.string() + ".aside", file, ec);
    EXPECT_FALSE(ec) << ec.message();
    auto restored = WBNetworkInterfaceConfiguration::initWithInterfaceName("en0");
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->hardwareAddress(), "02:00:00:aa:bb:cc");
}

TEST_F(MonitorsSystemTest, ServiceMatchingWritesTheDiagnosticLogLinesFromTheMainQueue) {
    writeNetworkPreferences();
    WBSetDebugLogSwitch(true);
    tessel::testing::FileMark log(tessel::log::logFilePath());
    auto service = WBNetworkServiceConfiguration::initWithInterfaceName("en0");
    ASSERT_TRUE(service);
    const std::string matched = "### (network_service_configuration.cpp:";
    EXPECT_TRUE(tessel::runloop::RunLoop::current().runUntil(
        [&] { return log.has("matched network service ID WIFI for en0"); }, std::chrono::seconds(20)));
    const std::string text = log.text();
    EXPECT_NE(text.find(matched), std::string::npos);
    EXPECT_NE(text.find("matching network service ID for en0"), std::string::npos);
    EXPECT_NE(text.find("considering network service ID WIFI"), std::string::npos);
    EXPECT_LT(text.find("matching network service ID for en0"), text.find("matched network service ID WIFI for en0"));
    WBSetDebugLogSwitch(false);
}

TEST_F(MonitorsSystemTest, AServiceThatGoesAwayClearsTheIDAndItsKeys) {
    writeNetworkPreferences();
    auto service = WBNetworkServiceConfiguration::initWithInterfaceName("en0");
    ASSERT_TRUE(service);
    ASSERT_TRUE(store_->setValue(serviceKey(netstate::kDomainSetup, "WIFI", "IPv4"), prim::dict({{"ConfigMethod", "DHCP"}})));
    EXPECT_EQ(service->ipv4ConfigMethod(), 3);
    service->setUpdatedNetworkServiceCallback(log_.receiver());
    service->startEventMonitoring();

    writeNetworkPreferences(false);
    service->refreshNetworkServiceID();
    service->waitForQueue();
    EXPECT_EQ(service->serviceID(), std::nullopt);
    EXPECT_EQ(service->ipv4ConfigMethod(), kConfigMethodNone);
    EXPECT_EQ(service->ipv4Addresses(), std::nullopt);

    // No keys are watched now; a global monitor still on sees the next change.
    auto global = WBGlobalNetworkConfiguration::create();
    ASSERT_TRUE(global);
    global->setUpdatedGlobalNetworkConfigurationCallback(log_.receiver());
    global->startEventMonitoring();
    global->waitForQueue();
    ASSERT_TRUE(store_->setValue(serviceKey(netstate::kDomainState, "WIFI", "IPv4"), prim::dict({{"Addresses", prim::array({"1.2.3.4"})}})));
    ASSERT_TRUE(store_->setValue(globalKey("IPv4"), prim::dict({{"PrimaryInterface", "en0"}})));
    ASSERT_TRUE(log_.waitFor(kEventGlobalNetworkConfiguration));
    service->waitForQueue();
    EXPECT_TRUE(log_.withID(kEventNetworkServiceConfiguration).empty());

    // The service comes back: its keys are watched again.
    writeNetworkPreferences(true);
    service->refreshNetworkServiceID();
    service->waitForQueue();
    EXPECT_EQ(service->serviceID(), "WIFI");
    ASSERT_TRUE(store_->setValue(serviceKey(netstate::kDomainState, "WIFI", "IPv4"), prim::dict({{"Addresses", prim::array({"1.2.3.5"})}})));
    ASSERT_TRUE(log_.waitFor(kEventNetworkServiceConfiguration));
    service->stopEventMonitoring();
    global->stopEventMonitoring();
    global->waitForQueue();
    service->waitForQueue();
}

TEST_F(MonitorsSystemTest, ReachabilityFollowsTheResolverAndTheRoutes) {
    EXPECT_FALSE(WBReachability::initWithHostName(""));
    auto reachability = WBReachability::initWithHostName("www.corvex.example");
    ASSERT_TRUE(reachability);
    EXPECT_EQ(reachability->hostName(), "www.corvex.example");
    EXPECT_EQ(reachability->flags(), 0u);
    EXPECT_EQ(reachability->description().rfind("Hostname: www.corvex.example\nTransientConnection: No\nReachable: No\n", 0), 0u);
    reachability->setUpdatedReachabilityCallback(log_.receiver());
    reachability->startEventMonitoring();
    reachability->waitForQueue();
    // A route alone does not do: the name must resolve too.
    ASSERT_TRUE(store_->setValue(globalKey("IPv4"), prim::dict({{"PrimaryInterface", "en0"}, {"Router", "192.168.1.1"}})));
    EXPECT_EQ(reachability->flags(), 0u);
    ASSERT_TRUE(store_->setValue(globalKey("DNS"), prim::dict({{"ServerAddresses", prim::array({"192.168.1.1"})}})));
    auto event = log_.waitFor(kEventReachability);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->info->getInt("NetworkReachability"), 2);
    EXPECT_EQ(reachability->flags(), 2u);
    ASSERT_TRUE(store_->removeValue(globalKey("IPv4")));
    ASSERT_TRUE(log_.waitFor(kEventReachability, [](const prim::Dictionary* info) {
        return info->getInt("NetworkReachability") == 0;
    }));
    EXPECT_EQ(log_.withID(kEventReachability).size(), 2u) << "one event per change of the flags";
    reachability->stopEventMonitoring();
    reachability->waitForQueue();
}

TEST_F(MonitorsSystemTest, PowerNotificationsBecomeEvents15To17WithTheStateAtBuildingTime) {
    auto power = prim::dict({{"ProvidingPowerSource", "AC Power"},
                             {"TimeRemaining", 600},
                             {"Capabilities", 0x3},
                             {"Sources", prim::array({prim::dict({{"Transport Type", "Internal"},
                                                                  {"Current Capacity", 80}, {"Max Capacity", 100}})})}});
    ASSERT_TRUE(tessel::deviceports::writeDescription(*prim::dict({{"Power", power}})));
    auto source = WBIOPowerSource::create();
    auto management = WBIOPowerManagement::create();
    ASSERT_TRUE(source && management);
    source->setUpdatedPowerSourceCallback(log_.receiver());
    source->setLowBatteryCallback(log_.receiver());
    management->setUpdatedPowerManagementCallback(log_.receiver());
    source->startEventMonitoring();
    source->startEventMonitoring();
    management->startEventMonitoring();
    source->waitForQueue();
    management->waitForQueue();

    // On battery now, then the system says so.
    power->set("ProvidingPowerSource", "Battery Power");
    ASSERT_TRUE(tessel::deviceports::writeDescription(*prim::dict({{"Power", power}})));
    ASSERT_EQ(tessel::notify::post(tessel::deviceports::kPowerSourceNotification), tessel::notify::kOK);
    auto event15 = log_.waitFor(kEventPowerSource);
    ASSERT_TRUE(event15);
    EXPECT_EQ(event15->info->getInt("PowerSourceType"), kPowerSourceTypeBattery);
    EXPECT_EQ(event15->info->getDouble("BatteryEstimatedTime"), 600.0);
    EXPECT_EQ(event15->info->getDouble("BatteryLevel"), 80.0);
    EXPECT_EQ(event15->info->getInt("BatteryWarningLevel"), 1);

    power->set("BatteryWarningLevel", 2);
    ASSERT_TRUE(tessel::deviceports::writeDescription(*prim::dict({{"Power", power}})));
    ASSERT_EQ(tessel::notify::post(kLowBatteryNotification), tessel::notify::kOK);
    auto event17 = log_.waitFor(kEventLowBattery);
    ASSERT_TRUE(event17);
    EXPECT_EQ(event17->info->getInt("BatteryWarningLevel"), 2);

    power->set("Capabilities", 0x7);
    ASSERT_TRUE(tessel::deviceports::writeDescription(*prim::dict({{"Power", power}})));
    ASSERT_EQ(tessel::notify::post(kSystemPowerStateNotification), tessel::notify::kOK);
    auto event16 = log_.waitFor(kEventPowerState);
    ASSERT_TRUE(event16);
    EXPECT_EQ(event16->info->getInt("SystemPowerStateCaps"), 0x7);
    EXPECT_EQ(log_.withID(kEventPowerSource).size(), 1u) << "subscribed once";

    source->stopEventMonitoring();
    management->stopEventMonitoring();
    source->waitForQueue();
    management->waitForQueue();
    EXPECT_FALSE(source->holdsItself());
    EXPECT_FALSE(management->holdsItself());
    ASSERT_TRUE(tessel::deviceports::writeDescription(*prim::dict({})));
}

TEST_F(MonitorsSystemTest, SupplicantChangesBecomeEvent14) {
    EXPECT_FALSE(WBEAP8021X::initWithInterfaceName(""));
    auto eap = WBEAP8021X::initWithInterfaceName("en0");
    ASSERT_TRUE(eap);
    // Never started: idle, and the status reads as 0.
    EXPECT_EQ(eap->controlState(), 0u);
    EXPECT_EQ(eap->supplicantState(), 0u);
    EXPECT_EQ(eap->clientStatus(), 0);
    eap->setUpdatedEAP8021XCallback(log_.receiver());
    eap->startEventMonitoring();
    eap->waitForQueue();

    ASSERT_EQ(EAPOLControlStart("en0", prim::dict({{"UserName", "u"}}).get()), 0);
    auto running = log_.waitFor(kEvent8021X, [](const prim::Dictionary* info) {
        return info->getInt("EAPControlState") == kEAPOLControlStateRunning;
    });
    ASSERT_TRUE(running);
    EXPECT_EQ(running->info->getString("InterfaceName"), "en0");
    EXPECT_TRUE(running->info->contains("EAPControlMode"));
    EXPECT_TRUE(running->info->contains("EAPClientStatus"));

    ASSERT_TRUE(tessel::eap8021x::failExchange("en0", 7));
    auto failed = log_.waitFor(kEvent8021X, [](const prim::Dictionary* info) {
        return info->getInt("EAPSupplicantState") == tessel::eap8021x::kHeld;
    });
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->info->getInt("EAPClientStatus"), 7);
    EXPECT_EQ(eap->clientStatus(), 7);
    EXPECT_EQ(eap->supplicantState(), uint32_t(tessel::eap8021x::kHeld));

    eap->stopEventMonitoring();
    eap->stopEventMonitoring();
    eap->waitForQueue();
    EXPECT_FALSE(eap->isMonitoringEvents());
    EXPECT_EQ(EAPOLControlStop("en0"), 0);
}

} // namespace
} // namespace brisance::status
