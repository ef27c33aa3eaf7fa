// kelpd (under its own wardend, on a simulated controller on the shared
// air) and the simulated remote device (kelp_remote_device: our stack on a
// controller of its own, a hands-free headset with an audio sink and a
// Device ID) in range. A session client takes the remote's handle by its
// address, connects its hands-free service (SDP, paging, pairing, the
// RFCOMM channel its record names) and disconnects it, each step seen as
// the service events a client gets; and the remote going silent or off the
// air in the middle of the SDP query or of the connection.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "bluetooth/server/core/session_client.h"
#include "bluetooth/server/core/tests/system/kelpd_system_support.h"
#include "bluetooth/stack/l2cap/tests/system/two_stack_support.h"
#include "platform/testing/helper_process.h"
#include "platform/testing/testing.h"

namespace kelp {
namespace {

using namespace std::chrono_literals;
using testing::kelpdLog;
using testing::kelpdLogTail;
using tessel::testing::waitFor;

constexpr const char* kRemoteAddress = "00:1B:DC:0F:00:01";
constexpr uint8_t kRemoteBytes[6] = {0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x01};
constexpr const char* kRemoteName = "TesselHeadset";
constexpr unsigned kHandsfreeChannel = 3;
constexpr uint32_t kHandsfree = 0x1;
constexpr uint32_t kAudioSink = 0x10;
constexpr uint64_t kServiceCallback = 0x6100;
constexpr uint64_t kContext = 0x66;
// Service event codes: a connection's and a disconnection's result.
constexpr uint32_t kConnectionResult = 11;
constexpr uint32_t kDisconnectionResult = 12;
constexpr uint32_t kConnectionEnded = 305;

struct ServiceEvent {
    uint32_t mask, type, code, result;
};

class RemoteDeviceSystemTest : public testing::KelpdSystemTest {
protected:
    void SetUp() override {
        onAir_ = true;
        deviceClassNumber_ = 1;
        testing::KelpdSystemTest::SetUp();
    }
    void TearDown() override {
        if (remote_) remote_->quit();
        remote_.reset();
        remoteController_.reset();
        testing::KelpdSystemTest::TearDown();
    }

    // The remote on its own controller, set up, connectable and discoverable.
    void startRemote() {
        remoteController_.emplace("btcontroller", std::vector<std::string>{"--id", "remote", "--address",
                                                                            kRemoteAddress, "--name", kRemoteName});
        ASSERT_TRUE(remoteController_->waitForLine("btcontroller ready"));
        remote_ = std::make_unique<l2cap_test::PeerProcess>("remote", std::vector<std::string>{}, "kelp_remote_device");
        std::string address;
        ASSERT_TRUE(remote_->waitReady(&address)) << "the remote's stack did not come up";
        ASSERT_EQ(address, kRemoteAddress);
        ASSERT_EQ(l2cap_test::replyStatus(remote_->command("remote-setup " + std::string(kRemoteName) + " " +
                                                           std::to_string(kHandsfreeChannel))),
                  ZB_OK);
        ASSERT_EQ(remote_->events().take("remote-name-set "), "remote-name-set 0");
        ASSERT_EQ(remote_->events().take("remote-eir-set "), "remote-eir-set 0");
        ASSERT_EQ(l2cap_test::replyStatus(remote_->command("connectable")), ZB_OK);
        ASSERT_EQ(remote_->events().take("connectable-done "), "connectable-done 0 1");
        ASSERT_EQ(l2cap_test::replyStatus(remote_->command("discoverable 2")), ZB_OK);
        ASSERT_EQ(remote_->events().take("discoverable-done "), "discoverable-done 0");
    }
    // Off the air: its controller's process ends, and the air tells the
    // others that it has gone.
    void vanish() { remoteController_.reset(); }

    // kelpd up, a session attached and registered for every service event;
    // the remote's handle taken by its address (discovery is not needed
    // to name a device the client knows).
    void attachClient() {
        client_ = startUntilStackReady();
        ASSERT_TRUE(client_);
        ASSERT_EQ(client_->attach("com.corvex.remotedevice.tests"), 0);
        SessionRequest add(0xfa34d);
        add.u64(client_->session()).u64(kServiceCallback).u32(0xFFFFFFFF).u64(kContext);
        SessionReply added;
        ASSERT_EQ(client_->call(add, added), tessel::mach::kSuccess);
        ASSERT_EQ(added.returnCode(), 0);
        SessionRequest r(0xfa33b);
        r.u64(client_->session()).bytes(kRemoteBytes, 6, 8);
        SessionReply reply;
        ASSERT_EQ(client_->call(r, reply), tessel::mach::kSuccess);
        ASSERT_EQ(reply.returnCode(), 0);
        remoteHandle_ = reply.u64(36);
        ASSERT_NE(remoteHandle_, 0u);
    }

    int32_t deviceCall(tessel::mach::MsgId id, uint32_t value) {
        SessionRequest r(id);
        r.u64(remoteHandle_).u32(value);
        SessionReply reply;
        EXPECT_EQ(client_->call(r, reply), tessel::mach::kSuccess) << std::hex << id;
        return reply.returnCode();
    }
    std::optional<uint32_t> deviceValue(tessel::mach::MsgId id) {
        SessionRequest r(id);
        r.u64(remoteHandle_);
        SessionReply reply;
        EXPECT_EQ(client_->call(r, reply), tessel::mach::kSuccess) << std::hex << id;
        if (reply.returnCode() != 0) return std::nullopt;
        return reply.u32(36);
    }
    // The service manager answers 202 until the power is on, which comes
    // a moment after the stack is ready.
    int32_t connect(uint32_t services) {
        int32_t result = 0;
        waitFor([&] { return (result = deviceCall(0xfa34f, services)) != 202; }, 15s);
        return result;
    }
    int32_t disconnect(uint32_t services) { return deviceCall(0xfa350, services); }

    // The next service event with `code` for a service of `mask`; the
    // others on the way are passed over.
    std::optional<ServiceEvent> nextServiceEvent(uint32_t code, uint32_t mask, std::chrono::seconds limit = 40s) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            SessionCallback cb;
            if (client_->receiveCallback(cb, 1000) != tessel::mach::kSuccess) continue;
            if (cb.id != 0xfa30eu || cb.size < 64) continue;
            EXPECT_EQ(cb.callback(), kServiceCallback);
            EXPECT_EQ(cb.handle(), remoteHandle_);
            const ServiceEvent e{cb.u32(48), cb.u32(52), cb.u32(56), cb.u32(60)};
            if (e.code == code && (e.mask & mask) != 0) return e;
        }
        return std::nullopt;
    }

    std::optional<tessel::testing::HelperProcess> remoteController_;
    std::unique_ptr<l2cap_test::PeerProcess> remote_;
    std::unique_ptr<SessionClient> client_;
    uint64_t remoteHandle_ = 0;
};

TEST_F(RemoteDeviceSystemTest, HandsfreeConnectsWithPairingAndDisconnects) {
    ASSERT_NO_FATAL_FAILURE(startRemote());
    ASSERT_NO_FATAL_FAILURE(attachClient());
    EXPECT_EQ(deviceValue(0xfa347), std::optional<uint32_t>(0u)) << "not paired yet";

    ASSERT_EQ(connect(kHandsfree), 0) << kelpdLogTail();
    auto connected = nextServiceEvent(kConnectionResult, kHandsfree);
    ASSERT_TRUE(connected) << kelpdLogTail();
    EXPECT_EQ(connected->result, 0u) << kelpdLogTail();
    // The remote saw the channel its record names come up, after pairing.
    const std::string paired = remote_->events().take("paired ");
    EXPECT_EQ(paired.substr(paired.size() < 2 ? 0 : paired.size() - 2), " 0") << paired << kelpdLogTail();
    EXPECT_EQ(remote_->events().take("rfcomm-connect-ind ").substr(0, 19), "rfcomm-connect-ind ");

    // The SDP read answers what the remote offers; the stored key makes it paired.
    EXPECT_TRUE(waitFor([&] { return deviceValue(0xfa352).value_or(0) & (kHandsfree | kAudioSink); }, 10s));
    EXPECT_EQ(deviceValue(0xfa352).value_or(0) & (kHandsfree | kAudioSink), kHandsfree | kAudioSink);
    EXPECT_EQ(deviceValue(0xfa351), std::optional<uint32_t>(kHandsfree));
    EXPECT_TRUE(waitFor([&] { return deviceValue(0xfa347) == std::optional<uint32_t>(0xFFFFFFFF); }, 10s))
        << "the pairing reached the device model";

    ASSERT_EQ(disconnect(kHandsfree), 0);
    auto gone = nextServiceEvent(kDisconnectionResult, kHandsfree);
    ASSERT_TRUE(gone) << kelpdLogTail();
    EXPECT_EQ(gone->result, 0u);
    EXPECT_NE(remote_->events().take("rfcomm-closed "), "");
    EXPECT_TRUE(waitFor([&] { return deviceValue(0xfa351) == std::optional<uint32_t>(0u); }, 10s));
}

// The remote answers no SDP request: the query times out and the
// connection request ends without a connection.
TEST_F(RemoteDeviceSystemTest, SdpTimeOutEndsTheRequest) {
    ASSERT_NO_FATAL_FAILURE(startRemote());
    ASSERT_EQ(l2cap_test::replyStatus(remote_->command("sdp-hold on")), ZB_OK);
    ASSERT_NO_FATAL_FAILURE(attachClient());
    ASSERT_EQ(connect(kHandsfree), 0);
    EXPECT_NE(remote_->events().take("sdp-request-held ", 20s), "") << kelpdLogTail();
    auto result = nextServiceEvent(kConnectionResult, kHandsfree, 90s);
    ASSERT_TRUE(result) << kelpdLogTail();
    EXPECT_NE(result->result, 0u);
    EXPECT_EQ(remote_->events().count("rfcomm-connect-ind "), 0u);
}

// The remote leaves the air while kelpd waits for its SDP answer.
TEST_F(RemoteDeviceSystemTest, RemoteVanishingDuringSdpEndsTheRequest) {
    ASSERT_NO_FATAL_FAILURE(startRemote());
    ASSERT_EQ(l2cap_test::replyStatus(remote_->command("sdp-hold on")), ZB_OK);
    ASSERT_NO_FATAL_FAILURE(attachClient());
    ASSERT_EQ(connect(kHandsfree), 0);
    ASSERT_NE(remote_->events().take("sdp-request-held ", 20s), "") << kelpdLogTail();
    vanish();
    auto result = nextServiceEvent(kConnectionResult, kHandsfree);
    ASSERT_TRUE(result) << kelpdLogTail();
    EXPECT_NE(result->result, 0u);
}

// The remote leaves the air while the hands-free channel is being opened
// (its RFCOMM session's request unanswered): the connection ended before
// it completed.
TEST_F(RemoteDeviceSystemTest, RemoteVanishingDuringConnectGives305) {
    ASSERT_NO_FATAL_FAILURE(startRemote());
    ASSERT_EQ(l2cap_test::replyStatus(remote_->command("hold-psm 0x3 on")), ZB_OK);
    ASSERT_NO_FATAL_FAILURE(attachClient());
    ASSERT_EQ(connect(kHandsfree), 0);
    ASSERT_NE(remote_->events().take("conn-req-held 0x3", 30s), "") << kelpdLogTail();
    vanish();
    auto result = nextServiceEvent(kConnectionResult, kHandsfree);
    ASSERT_TRUE(result) << kelpdLogTail();
    EXPECT_EQ(result->result, kConnectionEnded) << kelpdLogTail();
}

} // namespace
} // namespace kelp
