// Classic pairing through kelpd (under its own wardend, on a simulated
// controller on the shared air) with the simulated remote device on a
// controller of its own: a session's pairing agent (routines 95 and 97)
// hears the attempt, is asked to confirm the number (0xfa30a) and answers
// it (101); the completion (0xfa307) follows and the device is paired, its
// key in the credential store; deleting the pairing (102) unpairs it. An
// unanswered request times out with 161; a PIN of 3 bytes is refused; two
// sessions' agents hear the same attempt; a restart before the first unlock
// keeps the key and the paired LE cache, the rest waiting for the unlock.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bluetooth/server/clients/bt_session_api.h"
#include "bluetooth/server/services/tests/system/remote_system_support.h"
#include "platform/lockvault/lockvault.h"

namespace kelp {
namespace {

using namespace std::chrono_literals;
using testing::kelpdLog;
using testing::kelpdLogTail;
using tessel::testing::waitFor;

constexpr const char* kRemoteAddress = "00:1B:DC:0F:00:62";
constexpr uint8_t kRemoteBytes[6] = {0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x62};
constexpr const char* kRemoteName = "TesselPairingHeadset";
constexpr unsigned kHandsfreeChannel = 3;
constexpr uint32_t kHandsfree = 0x1;
constexpr uint64_t kServiceCallback = 0x6100;
// The agent's five callbacks (slot 2 is never called) and its context.
constexpr uint64_t kStatusCallback = 0x8100, kPinCallback = 0x8200, kConfirmCallback = 0x8300,
                   kPasskeyCallback = 0x8400, kAgentContext = 0x88;
constexpr uint32_t kAgentStarted = 0, kAttemptStarted = 2, kAttemptComplete = 3;
// Callback messages: the status event, the PIN, the confirmation.
constexpr tessel::mach::MsgId kStatusEvent = 0xfa307, kPinRequest = 0xfa308, kConfirmRequest = 0xfa30a;

using testing::Callback;

class PairingSystemTest : public testing::RemoteSystemTest {
protected:
    // The remote on its own controller, connectable, pairing with `io`
    // (1 display yes/no: numeric comparison; 3: just works).
    void startRemote(const char* io = "1", const std::vector<std::string>& controllerOptions = {}) {
        ASSERT_NO_FATAL_FAILURE(
            startRemoteDevice(kRemoteAddress, kRemoteName, std::to_string(kHandsfreeChannel), controllerOptions));
        ASSERT_EQ(l2cap_test::replyStatus(remote_->command(std::string("sec-entity ") + io + " yes")), ZB_OK);
        ASSERT_EQ(l2cap_test::replyStatus(remote_->command("connectable")), ZB_OK);
        ASSERT_FALSE(remote_->events().take("connectable-done ").empty());
    }
    void attachClient() {
        ASSERT_NO_FATAL_FAILURE(attachRegisteredSession("com.corvex.pairing.tests", kServiceCallback, 0x66));
        ASSERT_NO_FATAL_FAILURE(takeRemoteHandle(kRemoteBytes));
    }

    // Routine 95 then 97: the agent handle, its start event seen.
    uint64_t createAndStartAgent() {
        const BTPairingAgentCallbacks table{{kStatusCallback, kPinCallback, 0, kConfirmCallback, kPasskeyCallback}};
        SessionRequest r(0xfa35f);
        r.ool(&table, sizeof table).u64(client_->session()).u64(kAgentContext);
        SessionReply reply;
        EXPECT_EQ(client_->call(r, reply), tessel::mach::kSuccess);
        EXPECT_EQ(reply.returnCode(), 0);
        const uint64_t agent = reply.returnCode() == 0 ? reply.u64(36) : 0;
        EXPECT_EQ(agentCall(0xfa361, agent), 0);
        auto started = nextStatus(kAgentStarted, 10s);
        EXPECT_TRUE(started);
        if (started) EXPECT_EQ(started->u64(40), agent);
        return agent;
    }
    int32_t agentCall(tessel::mach::MsgId id, uint64_t agent) {
        SessionRequest r(id);
        r.u64(agent);
        SessionReply reply;
        EXPECT_EQ(client_->call(r, reply), tessel::mach::kSuccess) << std::hex << id;
        return reply.returnCode();
    }
    // 101: the answer to a confirmation; 102: delete the pairing.
    int32_t acceptSsp(uint64_t agent, int32_t result) {
        SessionRequest r(0xfa365);
        r.u64(agent).u64(remoteHandle_).u32(uint32_t(result));
        SessionReply reply;
        EXPECT_EQ(client_->call(r, reply), tessel::mach::kSuccess);
        return reply.returnCode();
    }
    int32_t deletePairing(uint64_t agent) {
        SessionRequest r(0xfa366);
        r.u64(agent).u64(remoteHandle_);
        SessionReply reply;
        EXPECT_EQ(client_->call(r, reply), tessel::mach::kSuccess);
        return reply.returnCode();
    }
    // 100: a PIN for the device.
    int32_t setPin(uint64_t agent, const std::string& pin) {
        SessionRequest r(0xfa364);
        r.u64(agent).u64(remoteHandle_).text(pin);
        SessionReply reply;
        EXPECT_EQ(client_->call(r, reply), tessel::mach::kSuccess);
        return reply.returnCode();
    }
    std::optional<uint32_t> paired() {
        SessionRequest r(0xfa347);
        r.u64(remoteHandle_);
        SessionReply reply;
        EXPECT_EQ(client_->call(r, reply), tessel::mach::kSuccess);
        if (reply.returnCode() != 0) return std::nullopt;
        return reply.u32(36);
    }

    // The hands-free service's events (0xfa30e): 11 a connection's result,
    // 12 a disconnection's.
    std::optional<Callback> nextConnectionEvent(uint32_t code) {
        return nextCallback(
            [code](const Callback& c) { return c.id == 0xfa30eu && c.bytes.size() >= 64 && c.u32(56) == code; }, 40s);
    }
    // Connected again to the paired remote: no pairing, no attempt for the agent.
    void reconnectWithoutPairing() {
        remote_->events().drop("pairing-started");
        ASSERT_EQ(connect(kHandsfree), 0) << kelpdLogTail();
        auto reconnected = nextConnectionEvent(11);
        ASSERT_TRUE(reconnected) << kelpdLogTail();
        EXPECT_EQ(reconnected->u32(60), 0u) << kelpdLogTail();
        EXPECT_EQ(remote_->events().count("pairing-started"), 0u) << "no pairing the second time";
        EXPECT_FALSE(nextStatus(kAttemptStarted, 1s)) << "no attempt reached the agent";
    }

    // A status event: function at 32, agent at 40, then the event, the
    // device handle and the result.
    std::optional<Callback> nextStatus(uint32_t event, std::chrono::seconds limit = 40s) {
        return nextCallback(
            [&](const Callback& c) { return c.id == kStatusEvent && c.bytes.size() >= 64 && c.u32(48) == event; },
            limit);
    }
};

// The main road: numeric comparison asked of the agent and accepted.
TEST_F(PairingSystemTest, AConfirmationAnsweredByTheAgentPairsAndDeletingUnpairs) {
    ASSERT_NO_FATAL_FAILURE(startRemote("1"));
    ASSERT_NO_FATAL_FAILURE(attachClient());
    const uint64_t agent = createAndStartAgent();
    ASSERT_NE(agent, 0u);
    EXPECT_EQ(paired(), std::optional<uint32_t>(0u));

    ASSERT_EQ(connect(kHandsfree), 0) << kelpdLogTail();
    auto attempt = nextStatus(kAttemptStarted);
    ASSERT_TRUE(attempt) << kelpdLogTail();
    EXPECT_EQ(attempt->u64(52), remoteHandle_);
    auto confirm = nextCallback([](const Callback& c) { return c.id == kConfirmRequest; }, 40s);
    ASSERT_TRUE(confirm) << kelpdLogTail();
    // Function, agent, device, the number, the numeric comparison flag, the context.
    EXPECT_EQ(confirm->u64(32), kConfirmCallback);
    EXPECT_EQ(confirm->u64(40), agent);
    EXPECT_EQ(confirm->u64(48), remoteHandle_);
    EXPECT_EQ(confirm->u32(60), 0xFFFFFFFFu);
    EXPECT_EQ(confirm->u64(64), kAgentContext);
    const std::string shown = remote_->events().take("confirm ", 10s);
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(l2cap_test::splitWords(shown).at(2), std::to_string(confirm->u32(56))) << "one number on both sides";
    EXPECT_EQ(acceptSsp(agent, 0), 0);

    auto complete = nextStatus(kAttemptComplete);
    ASSERT_TRUE(complete) << kelpdLogTail();
    EXPECT_EQ(complete->u32(60), 0u) << "paired";
    EXPECT_TRUE(waitFor([&] { return paired() == std::optional<uint32_t>(0xFFFFFFFF); }, 10s)) << kelpdLogTail();
    // The agent hears of the end before the pairing manager tells its
    // listeners (and logs that it does), so the line may come a little later.
    EXPECT_TRUE(waitFor([&] { return kelpdLog().find("Sending 'pairing complete' event") != std::string::npos; }, 10s))
        << kelpdLogTail();

    // The key is a "KelpClient" item: after a restart it loads at the stack's
    // start and the remote reconnects without pairing.
    auto connected = nextConnectionEvent(11);
    ASSERT_TRUE(connected) << kelpdLogTail();
    EXPECT_EQ(connected->u32(60), 0u);
    ASSERT_EQ(deviceCall(0xfa350, kHandsfree), 0);
    ASSERT_TRUE(nextConnectionEvent(12)) << kelpdLogTail();
    ASSERT_NO_FATAL_FAILURE(restartKelpdAndAttach("com.corvex.pairing.restarted", kRemoteBytes, kServiceCallback, 0x66));
    const uint64_t again = createAndStartAgent();
    EXPECT_EQ(paired(), std::optional<uint32_t>(0xFFFFFFFF)) << "loaded at the stack's start";
    ASSERT_NO_FATAL_FAILURE(reconnectWithoutPairing());

    EXPECT_EQ(deletePairing(again), 0);
    EXPECT_TRUE(waitFor([&] { return paired() == std::optional<uint32_t>(0u); }, 10s)) << kelpdLogTail();
}

// Locked since boot, twice: the key is a credential item, readable from
// boot, so after a restart before the first unlock it loads at the stack's
// start and the remote reconnects without pairing. The paired LE cache is
// open from boot; the other one and the device settings wait for the first
// unlock (and its 2000 ms), and the settings saved then come back after the
// restart's own unlock.
TEST_F(PairingSystemTest, ARestartBeforeTheFirstUnlockKeepsTheKeyAndTheRestWaitsForTheUnlock) {
    namespace fs = std::filesystem;
    const fs::path caches = tessel::paths::resolve(kBluetoothContainer) / "Library/Database";
    const fs::path pairedCache = caches / "com.corvex.KelpClient.ledevices.paired.db";
    const fs::path otherCache = caches / "com.corvex.KelpClient.ledevices.other.db";
    ASSERT_TRUE(tessel::lockvault::simulateBoot());
    ASSERT_NO_FATAL_FAILURE(startRemote("1"));
    ASSERT_NO_FATAL_FAILURE(attachClient());
    EXPECT_TRUE(waitFor([&] { return fs::exists(pairedCache); }, 20s)) << "the paired LE cache is open from boot";
    EXPECT_FALSE(fs::exists(otherCache)) << "the other LE cache waits for the first unlock";

    // Paired before the first unlock: the key is stored, nothing else is.
    const uint64_t agent = createAndStartAgent();
    ASSERT_NE(agent, 0u);
    ASSERT_EQ(connect(kHandsfree), 0) << kelpdLogTail();
    auto confirm = nextCallback([](const Callback& c) { return c.id == kConfirmRequest; }, 40s);
    ASSERT_TRUE(confirm) << kelpdLogTail();
    EXPECT_EQ(acceptSsp(agent, 0), 0);
    auto complete = nextStatus(kAttemptComplete);
    ASSERT_TRUE(complete) << kelpdLogTail();
    EXPECT_EQ(complete->u32(60), 0u) << "paired";
    ASSERT_TRUE(nextConnectionEvent(11)) << kelpdLogTail();
    EXPECT_FALSE(storedDeviceSettings(kRemoteAddress)) << "no settings written before the first unlock";
    EXPECT_FALSE(settingsGateOpened(1));
    EXPECT_FALSE(fs::exists(otherCache));

    // The first unlock: the other cache loads, and 2000 ms later the
    // settings open and what kelpd learnt is written.
    ASSERT_TRUE(tessel::lockvault::setLockState(tessel::lockvault::kLockStateUnlocked));
    EXPECT_TRUE(waitFor([&] { return fs::exists(otherCache); }, 20s)) << kelpdLogTail();
    ASSERT_TRUE(waitFor([this] { return settingsGateOpened(1); }, 20s)) << kelpdLogTail();
    const auto named = [](const tessel::prim::Ref<tessel::prim::Dictionary>& d) {
        return d && d->getString("Name") == std::optional<std::string>(kRemoteName);
    };
    ASSERT_TRUE(waitFor([&] { return named(storedDeviceSettings(kRemoteAddress)); }, 20s)) << kelpdLogTail();
    ASSERT_EQ(deviceCall(0xfa350, kHandsfree), 0);
    ASSERT_TRUE(nextConnectionEvent(12)) << kelpdLogTail();

    // A new boot, and kelpd again, locked: the key loads, the remote
    // reconnects without pairing, the settings on disk are kept unread.
    ASSERT_TRUE(tessel::lockvault::simulateBoot());
    ASSERT_NO_FATAL_FAILURE(restartKelpdAndAttach("com.corvex.pairing.restarted", kRemoteBytes, kServiceCallback, 0x66));
    const uint64_t again = createAndStartAgent();
    ASSERT_NE(again, 0u);
    EXPECT_EQ(paired(), std::optional<uint32_t>(0xFFFFFFFF)) << "loaded at the stack's start, before the unlock";
    ASSERT_NO_FATAL_FAILURE(reconnectWithoutPairing());
    EXPECT_FALSE(settingsGateOpened(2)) << "the settings stay closed until the unlock";
    EXPECT_TRUE(named(storedDeviceSettings(kRemoteAddress))) << "nothing lost before the unlock";

    // The unlock: the settings open again and still name the remote.
    ASSERT_TRUE(tessel::lockvault::setLockState(tessel::lockvault::kLockStateUnlocked));
    ASSERT_TRUE(waitFor([this] { return settingsGateOpened(2); }, 20s)) << kelpdLogTail();
    EXPECT_TRUE(waitFor([&] { return deviceText(0xfa341, remoteHandle_) == std::optional<std::string>(kRemoteName); }, 10s))
        << kelpdLogTail();
    EXPECT_TRUE(named(storedDeviceSettings(kRemoteAddress))) << kelpdLogTail();
    EXPECT_TRUE(fs::exists(otherCache));
    EXPECT_EQ(deletePairing(again), 0);
}

// No answer: the request is refused after 30 s and the attempt completes
// with 161.
TEST_F(PairingSystemTest, AnUnansweredConfirmationTimesOutWith161) {
    ASSERT_NO_FATAL_FAILURE(startRemote("1"));
    ASSERT_NO_FATAL_FAILURE(attachClient());
    const uint64_t agent = createAndStartAgent();
    ASSERT_NE(agent, 0u);
    ASSERT_EQ(connect(kHandsfree), 0) << kelpdLogTail();
    ASSERT_TRUE(nextCallback([](const Callback& c) { return c.id == kConfirmRequest; }, 40s)) << kelpdLogTail();
    auto complete = nextStatus(kAttemptComplete, 60s);
    ASSERT_TRUE(complete) << kelpdLogTail();
    EXPECT_EQ(complete->u32(60), 161u);
    EXPECT_EQ(paired(), std::optional<uint32_t>(0u));
}

// Legacy pairing: the agent is asked for a PIN (0xfa308, value 4); one of 3
// bytes is refused (159) and the failed pairing completes with 158; the
// next attempt with the remote's PIN pairs.
TEST_F(PairingSystemTest, AThreeBytePinIsRefusedAndTheRightOnePairs) {
    ASSERT_NO_FATAL_FAILURE(startRemote("1", {"--legacy-pairing"}));
    ASSERT_EQ(l2cap_test::replyStatus(remote_->command("sec-pin zq9pin")), ZB_OK);
    ASSERT_NO_FATAL_FAILURE(attachClient());
    const uint64_t agent = createAndStartAgent();
    ASSERT_NE(agent, 0u);

    ASSERT_EQ(connect(kHandsfree), 0) << kelpdLogTail();
    auto request = nextCallback([](const Callback& c) { return c.id == kPinRequest; }, 40s);
    ASSERT_TRUE(request) << kelpdLogTail();
    EXPECT_EQ(request->u64(32), kPinCallback);
    EXPECT_EQ(request->u64(40), agent);
    EXPECT_EQ(request->u64(48), remoteHandle_);
    EXPECT_EQ(request->bytes.at(56), 4) << "the value asked for";
    EXPECT_EQ(setPin(agent, "123"), 159);
    auto failed = nextStatus(kAttemptComplete);
    ASSERT_TRUE(failed) << kelpdLogTail();
    EXPECT_EQ(failed->u32(60), 158u) << kelpdLogTail();
    EXPECT_EQ(paired(), std::optional<uint32_t>(0u));
    EXPECT_EQ(kelpdLog().find("zq9pin"), std::string::npos) << "PINs are never logged";

    // The hands-free connection failed with the pairing; the next one pairs.
    backlog_.clear();
    ASSERT_TRUE(waitFor([&] { return connect(kHandsfree) == 0; }, 30s)) << kelpdLogTail();
    ASSERT_TRUE(nextCallback([](const Callback& c) { return c.id == kPinRequest; }, 40s)) << kelpdLogTail();
    EXPECT_EQ(setPin(agent, "zq9pin"), 0);
    auto complete = nextStatus(kAttemptComplete);
    ASSERT_TRUE(complete) << kelpdLogTail();
    EXPECT_EQ(complete->u32(60), 0u) << kelpdLogTail();
    EXPECT_TRUE(waitFor([&] { return paired() == std::optional<uint32_t>(0xFFFFFFFF); }, 10s));
    EXPECT_EQ(kelpdLog().find("zq9pin"), std::string::npos) << "PINs are never logged";
}

// Two sessions with agents: the attempt reaches both, and either may answer.
TEST_F(PairingSystemTest, TwoSessionsAgentsHearTheSameAttempt) {
    ASSERT_NO_FATAL_FAILURE(startRemote("1"));
    ASSERT_NO_FATAL_FAILURE(attachClient());
    const uint64_t first = createAndStartAgent();
    const uint64_t firstDevice = remoteHandle_;
    std::unique_ptr<SessionClient> other = SessionClient::connect();
    ASSERT_TRUE(other);
    ASSERT_EQ(other->attach("com.corvex.pairing.second"), 0);
    std::swap(client_, other);
    std::vector<Callback> firstBacklog;
    std::swap(backlog_, firstBacklog);
    ASSERT_NO_FATAL_FAILURE(takeRemoteHandle(kRemoteBytes));
    const uint64_t second = createAndStartAgent();
    const uint64_t secondDevice = remoteHandle_;
    ASSERT_NE(second, first);
    std::swap(client_, other);
    std::swap(backlog_, firstBacklog);
    remoteHandle_ = firstDevice;

    ASSERT_EQ(connect(kHandsfree), 0) << kelpdLogTail();
    auto attempt = nextStatus(kAttemptStarted);
    ASSERT_TRUE(attempt) << kelpdLogTail();
    EXPECT_EQ(attempt->u64(40), first);
    EXPECT_EQ(attempt->u64(52), firstDevice);
    ASSERT_TRUE(nextCallback([](const Callback& c) { return c.id == kConfirmRequest; }, 40s));

    // The second session heard its own start and the same attempt, with its
    // own device handle, and answers it.
    std::swap(client_, other);
    std::swap(backlog_, firstBacklog);
    remoteHandle_ = secondDevice;
    auto seen = nextStatus(kAttemptStarted);
    ASSERT_TRUE(seen) << kelpdLogTail();
    EXPECT_EQ(seen->u64(40), second);
    EXPECT_EQ(seen->u64(52), secondDevice);
    auto confirm = nextCallback([](const Callback& c) { return c.id == kConfirmRequest; }, 40s);
    ASSERT_TRUE(confirm);
    EXPECT_EQ(confirm->u64(40), second);
    EXPECT_EQ(acceptSsp(second, 0), 0);
    auto complete = nextStatus(kAttemptComplete);
    ASSERT_TRUE(complete) << kelpdLogTail();
    EXPECT_EQ(complete->u32(60), 0u);
    std::swap(client_, other);
    std::swap(backlog_, firstBacklog);
    remoteHandle_ = firstDevice;
    auto firstComplete = nextStatus(kAttemptComplete);
    ASSERT_TRUE(firstComplete);
    EXPECT_EQ(firstComplete->u32(60), 0u);
    EXPECT_EQ(nextStatus(kAgentStarted, 1s), std::nullopt) << "the second start reached the second session only";
}

} // namespace
} // namespace kelp
