// kelpd (under its own wardend, on a simulated controller on the shared
// air) and the simulated remote device (kelp_remote_device: our stack on a
// controller of its own, a hands-free headset with an audio sink and a
// Device ID) in range. A session client takes the remote's handle by its
// address, connects its hands-free service (SDP, paging, pairing, the
// RFCOMM channel its record names) and disconnects it, each step seen as
// the service events a client gets; and the remote going silent or off the
// air in the middle of the SDP query or of the connection.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bluetooth/server/clients/bt_session_api.h"
#include "bluetooth/server/services/tests/system/remote_system_support.h"
#include "platform/base/paths.h"
#include "platform/lockvault/lockvault.h"
#include "platform/prefs/prefs.h"
#include "platform/primlib/values.h"

namespace kelp {
namespace {

using namespace std::chrono_literals;
using testing::kelpdLog;
using testing::countOf;
using testing::kelpdLogTail;
using tessel::testing::waitFor;

constexpr const char* kRemoteAddress = "00:1B:DC:0F:00:01";
constexpr uint8_t kRemoteBytes[6] = {0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x01};
constexpr const char* kRemoteName = "TesselHeadset";
constexpr unsigned kHandsfreeChannel = 3;
// Audio and rendering services, audio/video, hands-free; the device type
// the device manager gives that class.
constexpr uint32_t kRemoteClassOfDevice = 0x240408;
constexpr uint32_t kHandsfreeDeviceType = 17;
constexpr uint32_t kHandsfree = 0x1;
constexpr uint32_t kAudioSink = 0x10;
constexpr uint64_t kServiceCallback = 0x6100;
constexpr uint64_t kContext = 0x66;
// Service event codes: a connection's and a disconnection's result.
constexpr uint32_t kConnectionResult = 11;
constexpr uint32_t kDisconnectionResult = 12;
constexpr uint32_t kConnectionTimedOut = 307;

struct ServiceEvent {
    uint32_t mask, type, code, result;
};

// A callback message as received (its bytes kept, its rights released).
using testing::Callback;

class RemoteDeviceSystemTest : public testing::RemoteSystemTest {
protected:
    void TearDown() override {
        second_.reset();
        testing::RemoteSystemTest::TearDown();
    }

    // The remote on its own controller, set up, connectable and discoverable.
    void startRemote() {
        ASSERT_NO_FATAL_FAILURE(startRemoteDevice(kRemoteAddress, kRemoteName, std::to_string(kHandsfreeChannel)));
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

    // kelpd up, a session attached and registered for every service event.
    void attachSession(const char* name = "com.corvex.remotedevice.tests") {
        ASSERT_NO_FATAL_FAILURE(attachRegisteredSession(name, kServiceCallback, kContext));
    }
    // The same, and the remote's handle taken by its address (discovery is
    // not needed to name a device the client knows).
    void attachClient() {
        ASSERT_NO_FATAL_FAILURE(attachSession());
        ASSERT_NO_FATAL_FAILURE(takeRemoteHandle(kRemoteBytes));
    }
    int32_t disconnect(uint32_t services) { return deviceCall(0xfa350, services); }

    // The next service event with `code` for a service of `mask`.
    std::optional<ServiceEvent> nextServiceEvent(uint32_t code, uint32_t mask, std::chrono::seconds limit = 40s) {
        auto cb = nextCallback(
            [&](const Callback& c) {
                return c.id == 0xfa30eu && c.bytes.size() >= 64 && c.u32(56) == code && (c.u32(48) & mask) != 0;
            },
            limit);
        if (!cb) return std::nullopt;
        EXPECT_EQ(cb->u64(32), kServiceCallback);
        EXPECT_EQ(cb->u64(40), remoteHandle_);
        return ServiceEvent{cb->u32(48), cb->u32(52), cb->u32(56), cb->u32(60)};
    }

    // ---- Restarts and the stored settings
    // The remote's dictionary in kelpd's device settings, as on disk now.
    static tessel::prim::Ref<tessel::prim::Dictionary> storedRemote() { return storedDeviceSettings(kRemoteAddress); }
    static bool holdsWholeSdpCache(const tessel::prim::Ref<tessel::prim::Dictionary>& d) {
        if (!d) return false;
        auto cache = d->getData("SdpCache");
        return d->getInt("SdpCacheVersion") == std::optional<int64_t>(1) && cache && !cache->bytes().empty();
    }
    bool gateOpened(size_t times) const { return settingsGateOpened(times); }
    // Ends kelpd (its exit seen by wardend), then attaches again to the
    // next one, which wardend starts on demand, once its stack is ready.
    void restartKelpd() { ASSERT_NO_FATAL_FAILURE(restartKelpdAndAttach("com.corvex.restart.tests", kRemoteBytes)); }
    // Pairs with the remote through a hands-free connection, then
    // disconnects it.
    void connectAndDisconnect() {
        ASSERT_EQ(connect(kHandsfree), 0) << kelpdLogTail();
        auto connected = nextServiceEvent(kConnectionResult, kHandsfree);
        ASSERT_TRUE(connected) << kelpdLogTail();
        ASSERT_EQ(connected->result, 0u) << kelpdLogTail();
        ASSERT_EQ(disconnect(kHandsfree), 0);
        ASSERT_TRUE(nextServiceEvent(kDisconnectionResult, kHandsfree)) << kelpdLogTail();
    }
    // What a client reads of the remote: its name, pairing and the
    // services its SDP records name.
    void expectRemoteKnown(const char* when) {
        SCOPED_TRACE(when);
        EXPECT_TRUE(waitFor([&] { return deviceText(0xfa341, remoteHandle_) == std::optional<std::string>(kRemoteName); },
                            10s))
            << kelpdLogTail();
        EXPECT_EQ(deviceValue(0xfa347), std::optional<uint32_t>(0xFFFFFFFF)) << "paired";
        EXPECT_EQ(deviceValue(0xfa352).value_or(0) & (kHandsfree | kAudioSink), kHandsfree | kAudioSink);
    }

    // The remote's Device ID record as the client reads it (0xFA35B).
    std::optional<std::vector<uint32_t>> deviceId() {
        SessionRequest r(0xfa35b);
        r.u64(remoteHandle_);
        SessionReply reply;
        EXPECT_EQ(client_->call(r, reply), tessel::mach::kSuccess);
        if (reply.returnCode() != 0) return std::nullopt;
        return std::vector<uint32_t>{reply.u32(36), reply.u32(40), reply.u32(44), reply.u32(48)};
    }
    // Whether the remote's key/value SDP record holds `key` (0xFA359).
    std::optional<uint32_t> hasSdpKey(const std::string& key) {
        SessionRequest r(0xfa359);
        r.ool(key.data(), uint32_t(key.size())).u64(remoteHandle_).u32(uint32_t(key.size()));
        SessionReply reply;
        EXPECT_EQ(client_->call(r, reply), tessel::mach::kSuccess);
        if (reply.returnCode() != 0) return std::nullopt;
        return reply.u32(36);
    }
    // The values of `key`, each a 2-byte length and its bytes (0xFA35A).
    std::optional<std::vector<uint8_t>> sdpValues(const std::string& key, uint32_t capacity) {
        SessionRequest r(0xfa35a);
        r.ool(key.data(), uint32_t(key.size())).u64(remoteHandle_).u32(uint32_t(key.size())).u32(capacity);
        SessionReply reply;
        EXPECT_EQ(client_->call(r, reply), tessel::mach::kSuccess);
        if (reply.returnCode() != 0) return std::nullopt;
        return reply.region();
    }

    // Runs `steps` as a second session: its client and waiting callbacks
    // stand in for the first's meanwhile (the helpers above use those).
    void asSecond(const std::function<void()>& steps) {
        std::swap(client_, second_);
        std::swap(backlog_, secondBacklog_);
        steps();
        std::swap(client_, second_);
        std::swap(backlog_, secondBacklog_);
    }
    std::unique_ptr<SessionClient> second_;
    std::vector<Callback> secondBacklog_;
};

TEST_F(RemoteDeviceSystemTest, HandsfreeConnectsWithPairingAndDisconnects) {
    ASSERT_NO_FATAL_FAILURE(startRemote());
    ASSERT_EQ(l2cap_test::replyStatus(remote_->command("sdp-key model TesselHeadset-2")), ZB_OK);
    ASSERT_NO_FATAL_FAILURE(attachClient());
    EXPECT_EQ(deviceValue(0xfa347), std::optional<uint32_t>(0u)) << "not paired yet";
    EXPECT_EQ(deviceId(), std::nullopt) << "no Device ID before the SDP read";
    EXPECT_EQ(hasSdpKey("model"), std::optional<uint32_t>(0u)) << "no records before the SDP read";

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

    // Its Device ID and key/value record from SDP.
    EXPECT_EQ(deviceId(), (std::optional<std::vector<uint32_t>>({1, 76, 0x0100, 1})));
    EXPECT_EQ(hasSdpKey("model"), std::optional<uint32_t>(0xFFFFFFFF));
    EXPECT_EQ(hasSdpKey("mode"), std::optional<uint32_t>(0u));
    const std::string value = "TesselHeadset-2";
    std::vector<uint8_t> expected = {uint8_t(value.size()), 0};
    expected.insert(expected.end(), value.begin(), value.end());
    auto values = sdpValues("model", 32);
    ASSERT_TRUE(values);
    EXPECT_EQ(std::vector<uint8_t>(values->begin(), values->begin() + std::ptrdiff_t(std::min(values->size(), expected.size()))),
              expected);
    EXPECT_EQ(sdpValues("serial", 32), std::nullopt) << "a key the record does not hold";

    ASSERT_EQ(disconnect(kHandsfree), 0);
    auto gone = nextServiceEvent(kDisconnectionResult, kHandsfree);
    ASSERT_TRUE(gone) << kelpdLogTail();
    EXPECT_EQ(gone->result, 0u);
    EXPECT_NE(remote_->events().take("rfcomm-closed "), "");
    EXPECT_TRUE(waitFor([&] { return deviceValue(0xfa351) == std::optional<uint32_t>(0u); }, 10s));
}

// The main road: a session finds the remote with a discovery agent's scan,
// reads its name and services, connects and disconnects its hands-free
// service, then stops the scan and destroys the agent.
TEST_F(RemoteDeviceSystemTest, DiscoveredRemoteConnectsAndDisconnects) {
    ASSERT_NO_FATAL_FAILURE(startRemote());
    ASSERT_NO_FATAL_FAILURE(attachSession("com.corvex.mainroad.tests"));
    const uint64_t agent = createAgent();
    ASSERT_NE(agent, 0u);
    ASSERT_NO_FATAL_FAILURE(scanForRemote(agent));
    EXPECT_EQ(deviceText(0xfa341, remoteHandle_), std::optional<std::string>(kRemoteName)) << kelpdLogTail();
    // The inquiry result gave its class.
    EXPECT_EQ(deviceValue(0xfa33f), std::optional<uint32_t>(kRemoteClassOfDevice));
    EXPECT_EQ(deviceValue(0xfa33e), std::optional<uint32_t>(kHandsfreeDeviceType));
    const std::vector<uint64_t> devices = foundDevices(agent);
    EXPECT_NE(std::find(devices.begin(), devices.end(), remoteHandle_), devices.end());
    ASSERT_TRUE(nextScanEvent(agent, kScanStopped)) << kelpdLogTail();

    ASSERT_EQ(connect(kHandsfree), 0) << kelpdLogTail();
    auto connected = nextServiceEvent(kConnectionResult, kHandsfree);
    ASSERT_TRUE(connected) << kelpdLogTail();
    EXPECT_EQ(connected->result, 0u) << kelpdLogTail();
    // The connection's SDP read names the services the remote offers (an
    // all-devices scan asks for no SDP records).
    EXPECT_TRUE(waitFor([&] { return deviceValue(0xfa352).value_or(0) & (kHandsfree | kAudioSink); }, 10s));
    EXPECT_EQ(deviceValue(0xfa352).value_or(0) & (kHandsfree | kAudioSink), kHandsfree | kAudioSink);
    EXPECT_EQ(deviceValue(0xfa351), std::optional<uint32_t>(kHandsfree));
    EXPECT_TRUE(waitFor([&] { return deviceValue(0xfa347) == std::optional<uint32_t>(0xFFFFFFFF); }, 10s));
    ASSERT_EQ(disconnect(kHandsfree), 0);
    auto gone = nextServiceEvent(kDisconnectionResult, kHandsfree);
    ASSERT_TRUE(gone) << kelpdLogTail();
    EXPECT_EQ(gone->result, 0u);

    EXPECT_EQ(discoveryCall(0xfa335, agent), 0);
    EXPECT_EQ(destroyAgent(agent), 0);
    EXPECT_EQ(discoveryCall(0xfa335, agent), 7) << "a destroyed agent's handle is unknown";
}

// Unlocked since boot: once the gate opens (2000 ms after kelpd's start),
// pairing writes the remote's settings and SDP cache; a restarted kelpd,
// the remote off the air, knows its name and services from them.
TEST_F(RemoteDeviceSystemTest, AfterFirstUnlockSettingsAndSdpCacheSurviveARestart) {
    ASSERT_TRUE(tessel::lockvault::setLockState(tessel::lockvault::kLockStateUnlocked));
    ASSERT_NO_FATAL_FAILURE(startRemote());
    ASSERT_NO_FATAL_FAILURE(attachSession());
    ASSERT_TRUE(waitFor([this] { return gateOpened(1); }, 15s)) << kelpdLogTail();
    ASSERT_NO_FATAL_FAILURE(discoverRemote());
    ASSERT_NO_FATAL_FAILURE(connectAndDisconnect());
    EXPECT_TRUE(waitFor([&] { return holdsWholeSdpCache(storedRemote()); }, 10s)) << kelpdLogTail();
    auto stored = storedRemote();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->getString("Name"), std::optional<std::string>(kRemoteName)) << stored->description();

    vanish();
    ASSERT_NO_FATAL_FAILURE(restartKelpd());
    EXPECT_TRUE(waitFor([this] { return gateOpened(2); }, 15s)) << kelpdLogTail();
    expectRemoteKnown("after the restart");
    // The reload's flush may be writing it (version 0 meanwhile); a wiped
    // cache never becomes whole again, the remote being off the air.
    EXPECT_TRUE(waitFor([&] { return holdsWholeSdpCache(storedRemote()); }, 10s))
        << "the cache read back whole, not wiped: "
        << [&] {
               auto stored = storedRemote();
               return stored ? stored->description() : std::string("no dictionary");
           }()
        << kelpdLogTail();
}

// Locked since boot: pairing writes nothing; the unlock's reload keeps
// what kelpd learnt before it and writes it, so a restart loses nothing.
TEST_F(RemoteDeviceSystemTest, BeforeFirstUnlockNothingIsWrittenAndNothingLostOnceItComes) {
    ASSERT_TRUE(tessel::lockvault::simulateBoot());
    ASSERT_NO_FATAL_FAILURE(startRemote());
    ASSERT_NO_FATAL_FAILURE(attachSession());
    ASSERT_NO_FATAL_FAILURE(discoverRemote());
    ASSERT_NO_FATAL_FAILURE(connectAndDisconnect());
    expectRemoteKnown("before the unlock");
    EXPECT_FALSE(storedRemote()) << "nothing written before the first unlock";
    EXPECT_FALSE(gateOpened(1));

    ASSERT_TRUE(tessel::lockvault::setLockState(tessel::lockvault::kLockStateUnlocked));
    ASSERT_TRUE(waitFor([this] { return gateOpened(1); }, 15s)) << kelpdLogTail();
    expectRemoteKnown("after the unlock's reload");
    EXPECT_TRUE(waitFor([&] { return holdsWholeSdpCache(storedRemote()); }, 10s)) << kelpdLogTail();

    vanish();
    ASSERT_NO_FATAL_FAILURE(restartKelpd());
    EXPECT_TRUE(waitFor([this] { return gateOpened(2); }, 15s)) << kelpdLogTail();
    expectRemoteKnown("after the restart");
}

// Two sessions scan at once, one scan running while the other waits: both
// find the remote, and destroying the first's agent during its scan lets the
// second's scan run to its end.
TEST_F(RemoteDeviceSystemTest, TwoSessionsScanAndDestroyingOneAgentKeepsTheOthersScan) {
    ASSERT_NO_FATAL_FAILURE(startRemote());
    ASSERT_NO_FATAL_FAILURE(attachSession("com.corvex.first.tests"));
    const uint64_t first = createAgent();
    ASSERT_NE(first, 0u);
    uint64_t second = 0;
    asSecond([&] {
        client_ = SessionClient::connect();
        ASSERT_TRUE(client_);
        ASSERT_EQ(client_->attach("com.corvex.second.tests"), 0);
        second = createAgent();
    });
    ASSERT_NE(second, 0u);

    ASSERT_NO_FATAL_FAILURE(scanForRemote(first));
    const uint64_t firstHandle = remoteHandle_;
    asSecond([&] { EXPECT_EQ(discoveryCall(0xfa333, second, {0, kAllDevices}), 0) << "queued behind the first"; });
    EXPECT_EQ(destroyAgent(first), 0);
    EXPECT_EQ(discoveryCall(0xfa335, first), 7) << "the destroyed agent is unknown";

    asSecond([&] {
        ASSERT_TRUE(nextScanEvent(second, kScanStarted)) << kelpdLogTail();
        auto found = nextDeviceEvent(second, kDeviceFound);
        ASSERT_TRUE(found) << kelpdLogTail();
        EXPECT_NE(*found, firstHandle) << "each session has its own handle of the remote";
        EXPECT_EQ(deviceText(0xfa341, *found), std::optional<std::string>(kRemoteName));
        const std::vector<uint64_t> devices = foundDevices(second);
        EXPECT_NE(std::find(devices.begin(), devices.end(), *found), devices.end());
        ASSERT_TRUE(nextScanEvent(second, kScanStopped)) << kelpdLogTail();
        EXPECT_EQ(countOf(kelpdLog(), "scan on behalf of com.corvex.second.tests"), 0u) << "cut short";
        EXPECT_EQ(discoveryCall(0xfa335, second), 0);
        EXPECT_EQ(destroyAgent(second), 0);
    });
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
// (its RFCOMM session's request unanswered): the hands-free gateway takes
// the page time-outs that follow as time-outs, tries twice more, and the
// connection fails with the time-out class.
TEST_F(RemoteDeviceSystemTest, RemoteVanishingDuringConnectTimesOut) {
    ASSERT_NO_FATAL_FAILURE(startRemote());
    ASSERT_EQ(l2cap_test::replyStatus(remote_->command("hold-psm 0x3 on")), ZB_OK);
    ASSERT_NO_FATAL_FAILURE(attachClient());
    ASSERT_EQ(connect(kHandsfree), 0);
    ASSERT_NE(remote_->events().take("conn-req-held 0x3", 30s), "") << kelpdLogTail();
    vanish();
    auto result = nextServiceEvent(kConnectionResult, kHandsfree, 90s);
    ASSERT_TRUE(result) << kelpdLogTail();
    EXPECT_EQ(result->result, kConnectionTimedOut) << kelpdLogTail();
    EXPECT_EQ(countOf(kelpdLog(), "as it would exceed the maximum number of retries (3)"), 1u) << kelpdLogTail();
}

} // namespace
} // namespace kelp
