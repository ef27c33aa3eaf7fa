// The main road's fixture, shared by the road's test programs: a routed
// test network of namespaces (router 192.168.1.1 with dnsmasq, a second
// private router 10.0.0.1, a far host with the reference servers and
// lighttpd as the connectivity-check host), brisanced started by wardend
// in its client namespace, joined through skeind to the open "RoadCafe" of
// a crowded street of the simulated Wi-Fi driver, the dynamic store naming
// the client's address, router and DNS server, and the platform tools and
// the network's trust in the root. The test program is the client.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/base/paths.h"
#include "platform/deviceports/deviceports.h"
#include "platform/netstate/netstate.h"
#include "platform/netstate/preferences.h"
#include "platform/primlib/plist.h"
#include "platform/security/security.h"
#include "platform/systools/systools.h"
#include "platform/testing/diag_test_network.h"
#include "platform/testing/helper_process.h"
#include "platform/testing/testing.h"
#include "platform/warden/warden.h"
#include "platform/wifidriver/fixtures.h"
#include "wifi/client/skein_client.h"
#include "wifi/daemon/tests/system/skeind_root_support.h"
#include "wifi/diagd/engine/tests/road/brisanced_road_support.h"
#include "wifi/diagd/engine/tests/system/brisanced_test_support.h"
#include "wifi/diagd/engine/tests/wb_test_client.h"
#include "wifi/diagd/engine/wb_engine.h"
#include "wifi/diagd/engine/wb_hopwire_interfaces.h"
#include "wifi/diagd/engine/wb_request_queue.h"
#include "wifi/diagd/engine/wb_wifi_channel.h"
#include "wifi/diagd/engine/wb_wifi_status.h"
#include "wifi/driverapi/corvex80211.h"


namespace tessel::brisance::road {

namespace fs = std::filesystem;
using testing::DiagTestNetwork;
using namespace std::chrono_literals;

inline constexpr const char* kNetwork = "RoadCafe";

using Client = test::WBTestClient;

inline std::string daemonLog() { return test::brisancedLog(); }

// Waits for a pending call's answer.
inline Client::Answer await(const Client::Pending& pending, std::chrono::milliseconds limit) {
    std::unique_lock lock(pending->mu);
    pending->cv.wait_for(lock, limit, [&] { return pending->answer.has_value(); });
    return pending->answer.value_or(Client::Answer{prim::makeError("test", 0, "no answer"), {}});
}

class BrisancedRoadTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto why = DiagTestNetwork::unavailableReason(); !why.empty()) GTEST_SKIP() << why;
        std::string error;
        net_ = DiagTestNetwork::create(networkOptions(), &error);
        ASSERT_TRUE(net_) << error;
        const fs::path root = testing::testRoot();
        // The tools by their platform paths; the network's CA trusted by the
        // root's tools and URL loads.
        ASSERT_TRUE(systools::install(root));
        ASSERT_TRUE(net_->installTrust(root));

        writeRoot();
        if (HasFatalFailure()) return;
        // From here on this thread, and every process it starts (the
        // launcher first, then the daemons it launches and the driver), is in
        // the client network.
        scope_.emplace(net_->enterClient());
        ASSERT_TRUE(*scope_) << scope_->error();
        startDaemons();
    }

    void TearDown() override {
        // The processes end before the network does.
        client_.reset();
        store_.reset();
        prefs_.reset();
        skein_.reset();
        if (net_) EXPECT_TRUE(testing::stopLauncher());
        driver_.reset();
        scope_.reset();
        if (net_) EXPECT_EQ(net_->teardown(), "");
    }

    void writeRoot() { road::writeRoadRoot(); }
    // What the network holds besides the defaults (a fixture of a test that
    // needs more served).
    virtual DiagTestNetwork::Options networkOptions() const { return {}; }
    // The simulated driver's fixture: the crowded street.
    virtual fs::path driverFixture() const { return wifidriver::fixtureDirectory() / "crowded_channels.plist"; }
    // Called once the driver is up, before the join.
    virtual void driverStarted() {}
    // The crowded street changed by `edit` (its root and the interface en0),
    // written once under the root as `name`; the street itself when it has
    // no interface or networks.
    fs::path streetVariant(const char* name,
                           const std::function<void(prim::Dictionary& en0, prim::Array& networks)>& edit) const {
        const fs::path path = testing::testRoot() / name;
        if (fs::exists(path)) return path;
        const fs::path street = BrisancedRoadTest::driverFixture();
        auto fixture = prim::readPlistFile(street);
        auto root = fixture.ok() ? prim::cast<prim::Dictionary>(fixture.value()) : nullptr;
        auto interfaces = root ? root->getArray("Interfaces") : nullptr;
        auto en0 = interfaces && !interfaces->empty() ? interfaces->get<prim::Dictionary>(0) : nullptr;
        auto networks = root ? root->getArray("AccessPoints") : nullptr;
        EXPECT_TRUE(en0 && networks) << "the street has no interface or no networks";
        if (!en0 || !networks) return street;
        edit(*en0, *networks);
        EXPECT_TRUE(prim::writePlistFile(path, *root, prim::PlistFormat::XML).ok());
        return path;
    }

    void startDaemons() {
        // The launcher is started from this thread, so it runs in the client.
        ASSERT_EQ(warden::lookUp(kWBServiceName), warden::kSuccess);
        {
            std::ifstream in(paths::runDir() / "warden.pid");
            pid_t launcher = 0;
            ASSERT_TRUE(in >> launcher);
            EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(launcher) + "/ns/net"),
                      fs::read_symlink("/proc/thread-self/ns/net"))
                << "wardend runs outside the client network";
        }
        driver_ = std::make_unique<testing::HelperProcess>(
            "wifidriver", std::vector<std::string>{
                              "--fixture", driverFixture().string(),
                              "--publish-interfaces"});
        ASSERT_TRUE(driver_->waitForLine("wifidriver ready"));
        driverStarted();
        if (HasFatalFailure()) return;

        // The network preferences name service "WIFI" on en0, and the store
        // its address, router and DNS server, as the client's interface has
        // them.
        prefs_ = netstate::Preferences::create("brisanced-road-tests");
        ASSERT_TRUE(prefs_);
        auto service = prim::dict({{"UserDefinedName", "Wi-Fi"},
                                   {"Interface", prim::dict({{"DeviceName", net_->interfaceName()},
                                                             {"Type", "IEEE80211"},
                                                             {"HardwareAddress", "02:0d:0a:33:44:55"}})}});
        auto set = prim::dict(
            {{"Network", prim::dict({{"Service", prim::dict({{"WIFI", prim::Dictionary::make()}})},
                                     {"Global", prim::dict({{"IPv4", prim::dict({{"ServiceOrder",
                                                                                  prim::array({"WIFI"})}})}})}})}});
        ASSERT_TRUE(prefs_->setValue("NetworkServices", prim::dict({{"WIFI", service}})));
        ASSERT_TRUE(prefs_->setValue("Sets", prim::dict({{"S", set}})));
        ASSERT_TRUE(prefs_->setValue("CurrentSet", "/Sets/S"));
        ASSERT_TRUE(prefs_->commitChanges());
        // An order a daemon before this one changed and did not put back.
        if (leftOrder_)
            ASSERT_TRUE(prim::writePlistFile(orderFile(), *leftOrder_, prim::PlistFormat::XML).ok());
        store_ = netstate::Session::create("brisanced-road-tests");
        ASSERT_TRUE(store_);
        const auto serviceKey = [](const char* entity) {
            return netstate::networkServiceEntityKey(netstate::kDomainState, "WIFI", entity);
        };
        const auto globalKey = [](const char* entity) {
            return netstate::networkGlobalEntityKey(netstate::kDomainState, entity);
        };
        auto values = prim::dict({
            {serviceKey("IPv4"), prim::dict({{"Addresses", prim::array({net_->clientAddress()})},
                                             {"Router", net_->routerAddress()},
                                             {"SubnetMasks", prim::array({"255.255.255.0"})}})},
            {serviceKey("DNS"), prim::dict({{"ServerAddresses", prim::array({net_->dnsServerAddress()})}})},
            {globalKey("IPv4"), prim::dict({{"PrimaryInterface", net_->interfaceName()},
                                            {"PrimaryService", "WIFI"},
                                            {"Router", net_->routerAddress()}})},
            {globalKey("DNS"), prim::dict({{"ServerAddresses", prim::array({net_->dnsServerAddress()})}})},
        });
        ASSERT_TRUE(store_->setMultiple(*values));

        join();
        if (HasFatalFailure()) return;
        client_ = std::make_unique<Client>(kWBServiceName);
        // The daemon sees the joined network on the client's interface.
        ASSERT_TRUE(road::daemonSeesNetwork(*client_, kNetwork, net_->interfaceName())) << daemonLog();
    }

    // skeind associates en0 with the open network, found in the driver's scan.
    void join() { road::joinOpenNetwork(net_->interfaceName(), kNetwork, skein_); }

    // Request 8 for `tests` (none: the defaults), waiting for the answer.
    Client::Answer run(prim::Ref<prim::Array> tests, const prim::Ref<prim::UUID>& uuid,
                       std::chrono::milliseconds limit = 240s) {
        return await(client_->send(kWBRunDiagnostics, {tests, nullptr, uuid}), limit);
    }

    static fs::path orderFile() { return paths::runDir() / "wifibrisance-tmp"; }
    std::vector<std::string> serviceOrder() {
        (void)prefs_->synchronize();
        auto sets = prim::cast<prim::Dictionary>(prefs_->getValue("Sets"));
        auto set = sets ? sets->getDict("S") : nullptr;
        auto network = set ? set->getDict("Network") : nullptr;
        auto global = network ? network->getDict("Global") : nullptr;
        auto ipv4 = global ? global->getDict("IPv4") : nullptr;
        auto order = ipv4 ? ipv4->getArray("ServiceOrder") : nullptr;
        std::vector<std::string> out;
        if (order)
            for (const auto& item : *order)
                if (auto id = prim::cast<prim::String>(item)) out.push_back(id->value());
        return out;
    }

    // Written to the order file before the daemon starts, when set.
    prim::Ref<prim::Array> leftOrder_;
    std::unique_ptr<DiagTestNetwork> net_;
    std::optional<DiagTestNetwork::ClientScope> scope_;
    std::unique_ptr<testing::HelperProcess> driver_;
    std::unique_ptr<skein::Client> skein_;
    netstate::PreferencesPtr prefs_;
    netstate::SessionPtr store_;
    std::unique_ptr<Client> client_;
};

} // namespace tessel::brisance::road
