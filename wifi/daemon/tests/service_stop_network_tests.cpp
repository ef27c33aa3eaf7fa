// Stopping a started network through the client routine (and the trace
// marks of the other peer-link and ranging routines): the client record
// is held once for the request and given back exactly once, whether the
// device manager refuses at once, answers through the completion inside the
// call (the peer link does for every refusal) or answers later.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "platform/kdebug/kdebug.h"

#include "platform/dispatch/dispatch.h"
#include "wifi/client/skein_client.h"
#include "wifi/daemon/devicemanager/wifi_device_manager.h"
#include "wifi/daemon/manager/wifi_client_record.h"
#include "wifi/daemon/tests/service_support.h"
#include "wifi/daemon/wifi_device.h"
#include "wifi/daemon/wifi_network.h"

namespace prim = tessel::prim;
using prim::Ref;
using namespace std::chrono_literals;

namespace wsvc {
namespace {

class StopNetworkTest : public ServiceTest {
protected:
    void TearDown() override {
        if (client_) EXPECT_TRUE(runClient([&] { client_->close(); }));
        client_.reset();
        if (dm_) dm_->startedNetworks = nullptr;
        manager_->deviceManagers.clear();
        manager_->devices.clear();
        dm_ = nullptr;
        ServiceTest::TearDown();
    }

    // A session whose interface map sends "en0" to a device manager over a
    // device with no driver behind it.
    void openOnDeviceManager() {
        writeSelfPolicy(true);
        publish();
        ASSERT_TRUE(runClient([&] { client_ = skein::Client::open(0); }));
        ASSERT_TRUE(client_);
        client_->setCallbackQueue(tessel::dispatch::Queue::create("stop.network.tests"),
                                  [this](const skein::Callback& cb) {
                                      std::lock_guard lock(mutex_);
                                      if (cb.id == kWiFiCallbackStopNetworkResult) stopped_.push_back(cb.integers);
                                  });
        ASSERT_EQ(manager_->clients.count(), 1u);
        record_ = manager_->clients.snapshot()[0];
        auto device = prim::make<WiFiDevice>();
        device->bsdName = prim::str("en0");
        device->interfaces = prim::Dictionary::make();
        device->interfaces->set(device->bsdName, prim::null());
        dm_ = Ref<WiFiDeviceManager>::adopt(WiFiDeviceManagerCreate(nullptr, device.get()));
        ASSERT_TRUE(dm_);
        manager_->devices.add(device.get());
        manager_->deviceManagers.add(dm_.get());
        skein::Reply devices;
        ASSERT_TRUE(runClient([&] { devices = client_->copyDevices(); }));
        ASSERT_TRUE(WiFiClientGetDeviceManagerForInterface(record_.get(), prim::str("en0").get()));
    }

    size_t stoppedCount() {
        std::lock_guard lock(mutex_);
        return stopped_.size();
    }

    std::unique_ptr<skein::Client> client_;
    Ref<WiFiClient> record_;
    Ref<WiFiDeviceManager> dm_;
    std::mutex mutex_;
    std::vector<std::vector<int32_t>> stopped_;
};

TEST_F(StopNetworkTest, AStopGivesTheClientBackOnceWhateverTheDeviceManagerAnswers) {
    openOnDeviceManager();
    auto network = prim::dict({{"SSID_STR", "PeerLink"}});
    struct Case {
        const char* name;
        int32_t role;         // of the started record; 0: nothing started
        int32_t holders;      // the peer-link session's users
        int32_t result;
        bool completionRuns;  // inside the call
    } cases[] = {
        {"never started: refused without a completion", 0, 0, -3900, false},
        {"peer link nobody holds: refused through the completion", 4, 0, -3900, true},
        {"peer link held by another client too: done at once", 4, 2, 0, true},
        {"peer link's last user, no driver to tear down: the teardown's error", 4, 1, 82, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dm_->startedNetworks = prim::Array::make();
        if (c.role) {
            auto started = Ref<WiFiNetwork>::adopt(WiFiNetworkCreate(nullptr, network.get()));
            ASSERT_TRUE(started);
            WiFiNetworkSetIntProperty(started.get(), "networkRole", c.role);
            dm_->startedNetworks->append(started);
        }
        dm_->hostingPairlaneSession = c.holders;
        const size_t before = stoppedCount();
        const long refs = record_->retainCount();
        skein::Reply reply;
        ASSERT_TRUE(runClient([&] { reply = client_->deviceStopNetwork("en0", *network); }));
        EXPECT_EQ(reply.result(), c.result);
        EXPECT_EQ(record_->retainCount(), refs) << "the request's reference went back exactly once";
        if (c.completionRuns) {
            EXPECT_TRUE(serveUntil([&] { return stoppedCount() == before + 1; }));
            std::lock_guard lock(mutex_);
            ASSERT_EQ(stopped_.size(), before + 1);
            EXPECT_EQ(stopped_.back(), std::vector<int32_t>{c.result});
        }
    }
    // A later request is served as usual: the record is still whole.
    dm_->startedNetworks = prim::Array::make();
    skein::Reply reply;
    ASSERT_TRUE(runClient([&] { reply = client_->deviceCopyNetworks("en0"); }));
    EXPECT_EQ(reply.result(), 5);
}

// The peer-link start, the rangeability switch and a ranging request each
// leave their trace mark, whatever the device without a driver answers.
TEST_F(StopNetworkTest, PeerLinkStartRangeabilityAndRangingLeaveTheirTraceMarks) {
    openOnDeviceManager();
    tessel::kdebug::clearRecords();
    skein::Reply reply;
    ASSERT_TRUE(runClient([&] {
        reply = client_->deviceStartNetwork("en0", 4, nullptr);
        reply = client_->deviceSetRangeable("en0", 1, nullptr);
        reply = client_->deviceRangingStartAsync("en0", *prim::dict({{"RANGING_PEERS", prim::Array::make()}}));
    }));
    std::vector<uint32_t> codes;
    for (const auto& r : tessel::kdebug::copyRecords())
        if ((r.code & 0xFFFFFF00u) == 0x2B980000u) codes.push_back(r.code);
    EXPECT_NE(std::find(codes.begin(), codes.end(), 0x2B980018u), codes.end());
    EXPECT_NE(std::find(codes.begin(), codes.end(), 0x2B980024u), codes.end());
    EXPECT_NE(std::find(codes.begin(), codes.end(), 0x2B980028u), codes.end());
}

} // namespace
} // namespace wsvc
