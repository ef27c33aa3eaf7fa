// Internet sharing end to end: skeind (started by its own wardend) on the
// simulated driver, whose en0 can host, and the sharing daemon tetherd. The
// hosted network's access point interface "ap1" comes and goes with the
// hosted network; it is shared, never opened as a second station device.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/netstate/netstate.h"
#include "platform/primlib/values.h"
#include "platform/testing/helper_process.h"
#include "platform/testing/testing.h"
#include "platform/wifidriver/test_driver.h"
#include "platform/wifidriver/wifidriver.h"
#include "wifi/client/skein_client.h"
#include "wifi/daemon/tests/system/skeind_root_support.h"

namespace prim = tessel::prim;
namespace netstate = tessel::netstate;
using namespace std::chrono_literals;
using namespace skeind_test;

namespace {

// The key the sharing client library names for the sharing state.
constexpr const char* kSharingKey = "com.corvex.TetherShare";

std::vector<std::string> names(const prim::Value* value) {
    std::vector<std::string> out;
    if (auto* list = dynamic_cast<const prim::Array*>(value))
        for (const auto& item : *list)
            if (auto s = prim::cast<prim::String>(item)) out.push_back(s->value());
    return out;
}

class InternetSharingSystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        writeSkeindRoot({}, {});
        // The hosted network is named after the device's user-assigned name.
        const auto traits = prim::dict({{"UserAssignedDeviceName", "Kitchen Phone"}});
        wifi_ = startSimulatedWiFi("devicemanager.plist", traits.get());
        ASSERT_TRUE(wifi_);
        // Before skeind starts: its device manager reads the sharing key
        // from the sharing client when it is created.
        tetherd_ = std::make_unique<tessel::testing::HelperProcess>("tetherd", std::vector<std::string>{});
        ASSERT_TRUE(tetherd_->waitForLine("tetherd ready"));
        store_ = netstate::Session::create("internet-sharing-system-tests");
        ASSERT_TRUE(store_);
    }
    void TearDown() override {
        client_.reset();
        stopWarden();
        tetherd_.reset();
    }

    // A session once skeind has its device.
    bool open() {
        client_ = skein::Client::open(0, nullptr, 30000);
        if (!client_) return false;
        return tessel::testing::waitFor([&] { return !devices().empty(); }, 20s);
    }
    // The interfaces of skeind's devices, as its clients see them.
    std::vector<std::string> devices() {
        std::vector<std::string> out;
        if (auto list = client_->copyDevices().as<prim::Array>())
            for (const auto& item : *list)
                if (auto d = prim::cast<prim::Dictionary>(item))
                    if (auto name = d->getString("VIRT_IF_NAME")) out.push_back(*name);
        return out;
    }
    std::vector<std::string> publishedInterfaces() {
        auto value = store_->copyValue(netstate::networkInterfaceKey(netstate::kDomainState));
        auto dict = value ? prim::cast<prim::Dictionary>(*value) : nullptr;
        return dict ? names(dict->get("Interfaces").get()) : std::vector<std::string>{};
    }
    void setSharing(int64_t state) {
        ASSERT_TRUE(store_->setValue(kSharingKey, prim::dict({{"State", state}})).ok());
    }
    // tetherd's next output line that begins with `prefix` ("" when none came).
    std::string sharingLine(const std::string& prefix) {
        for (std::string line = tetherd_->readLine(); !line.empty(); line = tetherd_->readLine())
            if (line.rfind(prefix, 0) == 0) return line;
        return {};
    }

    std::unique_ptr<SimulatedWiFi> wifi_;
    std::unique_ptr<tessel::testing::HelperProcess> tetherd_;
    netstate::SessionPtr store_;
    std::unique_ptr<skein::Client> client_;
};

TEST_F(InternetSharingSystemTest, SharingHostsOnApOneWithoutASecondDevice) {
    ASSERT_TRUE(open()) << skeindOutput() << skeindLog().substr(0, 6000);
    const auto before = devices();
    ASSERT_EQ(before.size(), 1u);
    ASSERT_EQ(publishedInterfaces(), std::vector<std::string>{"en0"});

    ASSERT_EQ(client_->thqSetPassword("shared-secret-42").result(), 0);
    ASSERT_TRUE(client_->setTHQDiscoveryState(1, 0).ok());
    setSharing(1023);

    // The daemon is asked for DHCP on the hosted network's interface.
    const std::string started = sharingLine("started ");
    EXPECT_NE(started.find(" ap1 201 302 500"), std::string::npos) << started << skeindLog().substr(0, 8000);
    EXPECT_TRUE(tessel::testing::waitFor([&] { return client_->getTHQState().result() == 1; }, 10s));
    EXPECT_TRUE(tessel::wifidriver::interfaceListed("ap1"));
    // ap1 is no station device: the published list and skeind's devices
    // stay as they were.
    EXPECT_EQ(publishedInterfaces(), std::vector<std::string>{"en0"});
    EXPECT_EQ(devices(), before);
    EXPECT_EQ(countInLog("BSDName ap1"), 0u);

    // A station joins: the daemon hears the count.
    ASSERT_EQ(tessel::wifidriver::control("event en0 12 00112233445501"), 0);
    EXPECT_EQ(sharingLine("hosts "), "hosts 1");

    // Sharing off: the service stops, the count is reset, the hosted
    // network and its interface go.
    setSharing(1022);
    EXPECT_NE(sharingLine("stopped "), "");
    EXPECT_EQ(sharingLine("hosts "), "hosts 0");
    EXPECT_TRUE(tessel::testing::waitFor([&] { return client_->getTHQState().result() == 0; }, 10s));
    EXPECT_TRUE(tessel::testing::waitFor([] { return !tessel::wifidriver::interfaceListed("ap1"); }, 10s));
    EXPECT_EQ(devices(), before);
}

} // namespace
