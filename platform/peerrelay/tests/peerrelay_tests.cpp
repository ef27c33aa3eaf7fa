// Two paired devices of one service meet at a hub: sends are delivered and
// reported once, the hub can hold, drop or fail them, and the nearby list
// follows who is connected.
#include "platform/peerrelay/peerrelay.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "platform/base/paths.h"
#include "platform/peerrelay/hub.h"
#include "platform/testing/testing.h"

using namespace tessel;
using peerrelay::DeliveryMode;
using peerrelay::PeerRelayDevice;
using peerrelay::PeerRelayService;

namespace {

constexpr const char* kService = "com.corvex.test.relay";

struct Recorder : peerrelay::PeerRelayServiceDelegate {
    std::mutex mu;
    std::vector<std::string> received;
    std::vector<std::pair<std::string, bool>> results;
    std::vector<int64_t> errorCodes;
    std::atomic<size_t> nearby{0};
    std::atomic<int> devicesReports{0};

    void serviceAccountIncomingDataFromIDContext(PeerRelayService&, const std::string&, std::span<const uint8_t> data,
                                                 const std::string& from, const prim::Dictionary*) override {
        std::lock_guard lock(mu);
        received.push_back(from + ":" + std::string(data.begin(), data.end()));
    }
    void serviceNearbyDevicesChanged(PeerRelayService&, const std::vector<PeerRelayDevice>& d) override { nearby = d.size(); }
    void serviceDevicesChanged(PeerRelayService&, const std::vector<PeerRelayDevice>&) override { ++devicesReports; }
    void serviceAccountIdentifierDidSendWithSuccessError(PeerRelayService&, const std::string&, const std::string& id,
                                                         bool success, const prim::Error* error) override {
        std::lock_guard lock(mu);
        results.emplace_back(id, success);
        errorCodes.push_back(error ? error->code() : 0);
    }
    size_t resultCount() {
        std::lock_guard lock(mu);
        return results.size();
    }
    size_t receivedCount() {
        std::lock_guard lock(mu);
        return received.size();
    }
};

class PeerRelay : public ::testing::Test {
protected:
    void SetUp() override {
        hubPath = paths::runDir() / "peerrelay-test-hub.sock";
        hub = peerrelay::PeerRelayHub::create(hubPath);
        ASSERT_TRUE(hub);
        phone = PeerRelayService::initWithServiceForPairing(kService, bangleregistry::Pairing{"phone", "watch", hubPath});
        watch = PeerRelayService::initWithServiceForPairing(kService, bangleregistry::Pairing{"watch", "phone", hubPath});
        phone->addDelegateQueue(&phoneSide, queue);
        watch->addDelegateQueue(&watchSide, queue);
        ASSERT_TRUE(tessel::testing::waitFor([&] { return phoneSide.nearby == 1 && watchSide.nearby == 1; }));
    }
    void TearDown() override {
        phone.reset();
        watch.reset();
        hub.reset();
        queue->sync([] {});
    }
    bool send(const std::string& text, std::string* id) {
        prim::Ref<prim::Error> error;
        return phone->sendDataToDestinationsPriorityOptionsIdentifierError(
            std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), {"watch"}, 200, nullptr, id, &error);
    }

    std::filesystem::path hubPath;
    std::unique_ptr<peerrelay::PeerRelayHub> hub;
    dispatch::QueuePtr queue = dispatch::Queue::create("peerrelay.test");
    Recorder phoneSide, watchSide;
    std::shared_ptr<PeerRelayService> phone, watch;
};

TEST_F(PeerRelay, DeliveredAndReportedOnce) {
    EXPECT_EQ(phone->devices().size(), 1u);
    EXPECT_EQ(peerrelay::PeerRelayCopyIDForDevice(phone->devices()[0]), "watch");
    std::string id;
    ASSERT_TRUE(send("hello", &id));
    EXPECT_FALSE(id.empty());
    ASSERT_TRUE(tessel::testing::waitFor([&] { return phoneSide.resultCount() == 1 && watchSide.receivedCount() == 1; }));
    EXPECT_EQ(phoneSide.results[0], std::make_pair(id, true));
    EXPECT_EQ(watchSide.received[0], "phone:hello");
    EXPECT_EQ(hub->deliveries().size(), 1u);
}

TEST_F(PeerRelay, HeldDroppedAndFailedSends) {
    std::string held, dropped, failed;
    hub->setDeliveryMode(DeliveryMode::Hold);
    ASSERT_TRUE(send("held", &held));
    ASSERT_TRUE(tessel::testing::waitFor([&] { return hub->heldCount() == 1; }));
    hub->setDeliveryMode(DeliveryMode::Drop);
    ASSERT_TRUE(send("dropped", &dropped));
    // The mode applies when the hub reads the send.
    ASSERT_TRUE(tessel::testing::waitFor([&] { return hub->sendCount() == 2; }));
    hub->setDeliveryMode(DeliveryMode::Fail, 27);
    ASSERT_TRUE(send("failed", &failed));
    ASSERT_TRUE(tessel::testing::waitFor([&] { return phoneSide.resultCount() == 1; }));
    EXPECT_EQ(phoneSide.results[0], std::make_pair(failed, false));
    EXPECT_EQ(phoneSide.errorCodes[0], 27);
    EXPECT_EQ(watchSide.receivedCount(), 0u);
    hub->releaseHeld();
    ASSERT_TRUE(tessel::testing::waitFor([&] { return phoneSide.resultCount() == 2 && watchSide.receivedCount() == 1; }));
    EXPECT_EQ(phoneSide.results[1], std::make_pair(held, true));
    EXPECT_EQ(hub->sendCount(), 3u);
}

TEST_F(PeerRelay, RefusedSendsAndAPeerThatLeaves) {
    std::string id = "x";
    prim::Ref<prim::Error> error;
    const uint8_t byte = 1;
    EXPECT_FALSE(phone->sendDataToDestinationsPriorityOptionsIdentifierError(std::span(&byte, 1), {"stranger"}, 200,
                                                                              nullptr, &id, &error));
    EXPECT_TRUE(id.empty());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), peerrelay::kPeerRelayInvalidDestination);
    watch.reset();
    ASSERT_TRUE(tessel::testing::waitFor([&] { return phoneSide.nearby == 0; }));
    ASSERT_TRUE(send("nobody", &id));
    ASSERT_TRUE(tessel::testing::waitFor([&] { return phoneSide.resultCount() == 1; }));
    EXPECT_FALSE(phoneSide.results[0].second);
    EXPECT_EQ(phoneSide.errorCodes[0], peerrelay::kPeerRelayDestinationUnreachable);
}

// The service connects as soon as it is made, so a delegate can only be
// added after the reports of the connection may have gone out: it hears
// the current state then, and later changes as they come.
TEST_F(PeerRelay, ADelegateAddedAfterTheConnectionHearsItsState) {
    // Not connected when added: only the connection's own reports.
    hub.reset();
    ASSERT_TRUE(tessel::testing::waitFor([&] { return phoneSide.nearby == 0; }));
    Recorder early;
    phone->addDelegateQueue(&early, queue);
    queue->sync([] {});
    EXPECT_EQ(early.devicesReports, 0);
    hub = peerrelay::PeerRelayHub::create(hubPath);
    ASSERT_TRUE(hub);
    ASSERT_TRUE(tessel::testing::waitFor([&] { return early.devicesReports == 1 && phoneSide.nearby == 1; }));
    phone->removeDelegate(&early);

    Recorder late;
    phone->addDelegateQueue(&late, queue);
    ASSERT_TRUE(tessel::testing::waitFor([&] { return late.nearby == 1 && late.devicesReports == 1; }));
    watch.reset();
    ASSERT_TRUE(tessel::testing::waitFor([&] { return late.nearby == 0; }));
    phone->removeDelegate(&late);
    queue->sync([] {});
}

TEST_F(PeerRelay, ReconnectsWhenTheHubComesBack) {
    hub.reset();
    ASSERT_TRUE(tessel::testing::waitFor([&] { return phoneSide.nearby == 0; }));
    std::string id;
    EXPECT_FALSE(send("no hub", &id));
    const int before = phoneSide.devicesReports;
    hub = peerrelay::PeerRelayHub::create(hubPath);
    ASSERT_TRUE(hub);
    ASSERT_TRUE(tessel::testing::waitFor([&] { return phoneSide.nearby == 1 && phoneSide.devicesReports > before; }));
    EXPECT_TRUE(send("again", &id));
}

} // namespace
