// The fixture the services' system tests share: kelpd under its own
// wardend on the shared air, the simulated remote device
// (kelp_remote_device) on a controller of its own, and a session client
// registered for every service event that holds the remote's handle (by
// its address, or found by a scan of the session's discovery agent).
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bluetooth/server/clients/bt_session_api.h"
#include "bluetooth/server/core/session_client.h"
#include "bluetooth/server/core/tests/system/kelpd_system_support.h"
#include "bluetooth/stack/l2cap/tests/system/two_stack_support.h"
#include "platform/base/paths.h"
#include "platform/prefs/prefs.h"
#include "platform/testing/helper_process.h"
#include "platform/testing/testing.h"

namespace kelp::testing {

// A callback message a session client received.
struct Callback {
    tessel::mach::MsgId id = 0;
    std::vector<uint8_t> bytes;
    uint32_t u32(size_t at) const { return wire::get<uint32_t>(bytes.data(), at); }
    uint64_t u64(size_t at) const { return wire::get<uint64_t>(bytes.data(), at); }
};

class RemoteSystemTest : public KelpdSystemTest {
protected:
    // kelpd's Bluetooth system-group container under the root: device
    // settings and the LE caches.
    static constexpr const char* kBluetoothContainer =
        "private/var/containers/Shared/SystemGroup/systemgroup.com.corvex.bluetooth";
    // The discovery agent's callbacks and context, and its event kinds.
    static constexpr uint64_t kScanCallback = 0x7100;
    static constexpr uint64_t kDeviceCallback = 0x7200;
    static constexpr uint64_t kDiscoveryContext = 0x77;
    static constexpr uint32_t kScanStarted = 0, kScanStopped = 1;
    static constexpr uint32_t kDeviceFound = 0;
    static constexpr uint32_t kAllDevices = 0xFFFFFFFF;

    // A device's dictionary in kelpd's device settings ("address" keyed),
    // as on disk now; none before kelpd wrote one.
    static tessel::prim::Ref<tessel::prim::Dictionary> storedDeviceSettings(const char* address) {
        auto domain = tessel::prefs::Domain::openInContainer("com.corvex.KelpClient.devices",
                                                             tessel::paths::resolve(kBluetoothContainer));
        if (!domain.ok()) return nullptr;
        (void)(*domain)->synchronize();
        return (*domain)->getDictionary(address);
    }
    // Whether kelpd opened its device settings (2000 ms after the first
    // unlock) `times` times in this case: the root's log holds the earlier
    // cases'.
    bool settingsGateOpened(size_t times) const {
        return countOf(kelpdLogOfCase(), "first unlock delay expired, allow read/write device settings") >= times;
    }
    void SetUp() override {
        onAir_ = true;
        deviceClassNumber_ = 1;
        KelpdSystemTest::SetUp();
    }
    void TearDown() override {
        if (remote_) remote_->quit();
        remote_.reset();
        remoteController_.reset();
        KelpdSystemTest::TearDown();
        // Each case's remote starts without keys: kelpd's go with it, or
        // the next case's kelpd would authenticate with a key the new
        // remote never had.
        std::error_code ignored;
        std::filesystem::remove_all(tessel::testing::testRoot() / "Library/Credstore", ignored);
        // Nor settings, nor LE caches: a case locked since boot must find
        // nothing an earlier case wrote after its unlock.
        std::filesystem::remove_all(tessel::testing::testRoot() / kBluetoothContainer, ignored);
    }

    // The remote on its own controller at `address`, its stack up and
    // `remote-setup NAME CHANNEL` (with `setupTail` after) answered.
    // `controllerOptions`: more of its controller's (--legacy-pairing).
    // `program` and `setup`: another remote's program and its setup command;
    // `peerOptions`: the program's own (an HCI trace).
    void startRemoteDevice(const char* address, const char* name, const std::string& setupTail,
                           const std::vector<std::string>& controllerOptions = {},
                           const char* program = "kelp_remote_device", const char* setup = "remote-setup",
                           const std::vector<std::string>& peerOptions = {}) {
        std::vector<std::string> args{"--id", "remote", "--address", address, "--name", name};
        args.insert(args.end(), controllerOptions.begin(), controllerOptions.end());
        remoteController_.emplace("btcontroller", args);
        ASSERT_TRUE(remoteController_->waitForLine("btcontroller ready"));
        remote_ = std::make_unique<l2cap_test::PeerProcess>("remote", peerOptions, program);
        std::string ready;
        ASSERT_TRUE(remote_->waitReady(&ready)) << "the remote's stack did not come up; it " << remote_->fate();
        ASSERT_EQ(ready, address);
        std::string line = std::string(setup) + " " + name;
        if (!setupTail.empty()) line += " " + setupTail;
        ASSERT_EQ(l2cap_test::replyStatus(remote_->command(line)), ZB_OK);
    }

    // kelpd up, a session attached and registered for every service event
    // with `callback` and `context`.
    void attachRegisteredSession(const char* name, uint64_t callback, uint64_t context) {
        client_ = startUntilStackReady();
        ASSERT_TRUE(client_);
        ASSERT_EQ(client_->attach(name), 0);
        ASSERT_NO_FATAL_FAILURE(registerServiceEvents(callback, context));
        ASSERT_NO_FATAL_FAILURE(startPairingAgent());
    }
    // The session hears every service event with `callback` and `context`.
    void registerServiceEvents(uint64_t callback, uint64_t context) {
        SessionRequest add(0xfa34d);
        add.u64(client_->session()).u64(callback).u32(0xFFFFFFFF).u64(context);
        SessionReply added;
        ASSERT_EQ(client_->call(add, added), tessel::mach::kSuccess);
        ASSERT_EQ(added.returnCode(), 0);
    }
    // The session's pairing agent, started without callbacks: pairings on
    // connections kelpd opens that need no one to compare numbers are then
    // accepted (without an agent every pairing is refused).
    void startPairingAgent() {
        const uint64_t none[5] = {};
        SessionRequest create(0xfa35f);
        create.ool(none, sizeof none).u64(client_->session()).u64(0);
        SessionReply created;
        ASSERT_EQ(client_->call(create, created), tessel::mach::kSuccess);
        ASSERT_EQ(created.returnCode(), 0);
        pairingAgent_ = created.u64(36);
        SessionRequest start(0xfa361);
        start.u64(pairingAgent_);
        SessionReply started;
        ASSERT_EQ(client_->call(start, started), tessel::mach::kSuccess);
        ASSERT_EQ(started.returnCode(), 0);
    }
    // kelpd's local device connectable and discoverable (so that a remote's
    // inquiry learns its address).
    void makeConnectableAndDiscoverable() {
        SessionRequest getDefault(0xfa302);
        getDefault.u64(client_->session());
        SessionReply local;
        ASSERT_EQ(client_->call(getDefault, local), tessel::mach::kSuccess);
        ASSERT_EQ(local.returnCode(), 0);
        for (tessel::mach::MsgId id : {0xfa30e, 0xfa30c}) {
            SessionRequest on(id);
            on.u64(local.u64(36)).u32(1);
            SessionReply done;
            ASSERT_EQ(client_->call(on, done), tessel::mach::kSuccess);
            ASSERT_EQ(done.returnCode(), 0) << std::hex << id;
        }
        ASSERT_TRUE(waitUntilConnectable(*client_, local.u64(36))) << kelpdLogTail();
    }
    // The remote's OBEX link to kelpd's RFCOMM `channel`, the user accepting
    // the pairing the remote starts (through the session's agent); the
    // link's handle, empty when it never came up.
    std::string openObexLinkAcceptingPairing(const std::string& kelpdAddress, const std::string& channel) {
        std::vector<std::string> up;
        size_t confirmed = 0;
        tessel::testing::waitFor(
            [&] {
                if (l2cap_test::replyStatus(remote_->command("obex-open " + kelpdAddress + " " + channel)) != ZB_OK)
                    return false;
                if (tessel::testing::waitFor(
                        [&] { return countOf(kelpdLogOfCase(), "Sending 'user confirmation request'") > confirmed; },
                        std::chrono::seconds(10))) {
                    ++confirmed;
                    SessionRequest accept(0xfa365);
                    accept.u64(pairingAgent_).u64(remoteHandle_).u32(0);
                    SessionReply accepted;
                    EXPECT_EQ(client_->call(accept, accepted), tessel::mach::kSuccess);
                }
                up = l2cap_test::splitWords(remote_->events().take("obex-link ", std::chrono::seconds(30)));
                return up.size() == 3 && up[2] == "0";
            },
            std::chrono::seconds(60));
        return up.size() == 3 && up[2] == "0" ? up[1] : std::string();
    }

    // The remote's handle taken by its address (0xFA33B).
    void takeRemoteHandle(const uint8_t address[6]) {
        SessionRequest r(0xfa33b);
        r.u64(client_->session()).bytes(address, 6, 8);
        SessionReply reply;
        ASSERT_EQ(client_->call(r, reply), tessel::mach::kSuccess);
        ASSERT_EQ(reply.returnCode(), 0);
        remoteHandle_ = reply.u64(36);
        ASSERT_NE(remoteHandle_, 0u);
    }

    // A device text routine (0xfa341 its name): the text, none on a failure.
    std::optional<std::string> deviceText(tessel::mach::MsgId id, uint64_t device) {
        SessionRequest r(id);
        r.u64(device).u32(256);
        SessionReply reply;
        EXPECT_EQ(client_->call(r, reply), tessel::mach::kSuccess) << std::hex << id;
        if (reply.returnCode() != 0) return std::nullopt;
        return reply.text(36);
    }
    // A device call with one value; its result.
    int32_t deviceCall(tessel::mach::MsgId id, uint32_t value) {
        SessionRequest r(id);
        r.u64(remoteHandle_).u32(value);
        SessionReply reply;
        EXPECT_EQ(client_->call(r, reply), tessel::mach::kSuccess) << std::hex << id;
        return reply.returnCode();
    }
    // A device call's one value, none when it fails.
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
        using namespace std::chrono_literals;
        int32_t result = 0;
        tessel::testing::waitFor([&] { return (result = deviceCall(0xfa34f, services)) != 202; }, 15s);
        return result;
    }

    // ---- Discovery through the session's agent
    uint64_t createAgent() {
        const BTDiscoveryAgentCallbacks table{{kScanCallback, kDeviceCallback}};
        SessionRequest r(0xfa331);
        r.ool(&table, sizeof table).u64(client_->session()).u64(kDiscoveryContext);
        SessionReply reply;
        EXPECT_EQ(client_->call(r, reply), tessel::mach::kSuccess);
        EXPECT_EQ(reply.returnCode(), 0);
        return reply.returnCode() == 0 ? reply.u64(36) : 0;
    }
    int32_t discoveryCall(tessel::mach::MsgId id, uint64_t agent, std::vector<uint32_t> values = {}) {
        SessionRequest r(id);
        r.u64(agent);
        for (uint32_t v : values) r.u32(v);
        SessionReply reply;
        EXPECT_EQ(client_->call(r, reply), tessel::mach::kSuccess) << std::hex << id;
        return reply.returnCode();
    }
    std::vector<uint64_t> foundDevices(uint64_t agent) {
        SessionRequest r(0xfa336);
        r.u64(agent).u32(16);
        SessionReply reply;
        EXPECT_EQ(client_->call(r, reply), tessel::mach::kSuccess);
        if (reply.returnCode() != 0) return {};
        const std::vector<uint8_t> region = reply.region();
        std::vector<uint64_t> handles(std::min<size_t>(reply.u32(52), region.size() / 8));
        if (!handles.empty()) std::memcpy(handles.data(), region.data(), handles.size() * 8);
        return handles;
    }
    // The next scan event (0xFA305) of `kind` for `agent`.
    bool nextScanEvent(uint64_t agent, uint32_t kind, std::chrono::seconds limit = std::chrono::seconds(30)) {
        return nextCallback(
                   [&](const Callback& c) {
                       return c.id == 0xfa305u && c.bytes.size() >= 72 && c.u64(40) == agent && c.u32(48) == kind;
                   },
                   limit)
            .has_value();
    }
    // The device handle of the next device event (0xFA306) of `kind` for `agent`.
    std::optional<uint64_t> nextDeviceEvent(uint64_t agent, uint32_t kind,
                                            std::chrono::seconds limit = std::chrono::seconds(30)) {
        auto cb = nextCallback(
            [&](const Callback& c) {
                return c.id == 0xfa306u && c.bytes.size() >= 72 && c.u64(40) == agent && c.u32(48) == kind;
            },
            limit);
        if (!cb) return std::nullopt;
        EXPECT_EQ(cb->u64(32), kDeviceCallback);
        EXPECT_EQ(cb->u64(64), kDiscoveryContext);
        return cb->u64(52);
    }
    // Starts an all-devices scan (answered 111 until the power is on, a
    // moment after the stack is ready) and takes the remote's handle from
    // its device event.
    void scanForRemote(uint64_t agent) {
        int32_t started = 0;
        tessel::testing::waitFor([&] { return (started = discoveryCall(0xfa333, agent, {0, kAllDevices})) != 111; },
                                 std::chrono::seconds(15));
        ASSERT_EQ(started, 0) << kelpdLogTail();
        ASSERT_TRUE(nextScanEvent(agent, kScanStarted)) << kelpdLogTail();
        auto found = nextDeviceEvent(agent, kDeviceFound);
        ASSERT_TRUE(found) << kelpdLogTail();
        remoteHandle_ = *found;
    }
    // The remote found by a scan of an agent made for it (which then goes).
    void discoverRemote() {
        const uint64_t agent = createAgent();
        ASSERT_NE(agent, 0u);
        ASSERT_NO_FATAL_FAILURE(scanForRemote(agent));
        ASSERT_TRUE(nextScanEvent(agent, kScanStopped)) << kelpdLogTail();
        EXPECT_EQ(destroyAgent(agent), 0);
    }
    int32_t destroyAgent(uint64_t agent) {
        SessionRequest r(0xfa332);
        r.u64(agent);
        SessionReply reply;
        EXPECT_EQ(client_->call(r, reply), tessel::mach::kSuccess);
        if (reply.returnCode() == 0) EXPECT_EQ(reply.u64(36), 0u) << "the handle is cleared";
        return reply.returnCode();
    }

    // kelpd ended (SIGTERM) and started again by the next connection: a new
    // session `name` with its pairing agent (and, with a `serviceCallback`,
    // registered for every service event), the remote's handle taken anew.
    void restartKelpdAndAttach(const char* name, const uint8_t remote[6], uint64_t serviceCallback = 0,
                               uint64_t context = 0) {
        using namespace std::chrono_literals;
        const std::vector<pid_t> starts = kelpdStarts();
        ASSERT_FALSE(starts.empty());
        const size_t readies = countOf(kelpdLog(), "-> STACK_READY");
        client_.reset();
        ASSERT_EQ(::kill(starts.back(), SIGTERM), 0);
        const std::string exited = "com.corvex.server.bluetooth (pid " + std::to_string(starts.back()) + ") exited";
        ASSERT_TRUE(tessel::testing::waitFor([&] { return wardenLog().find(exited) != std::string::npos; }, 20s))
            << wardenLog();
        client_ = SessionClient::connect();
        ASSERT_TRUE(client_);
        ASSERT_TRUE(tessel::testing::waitFor([&] { return countOf(kelpdLog(), "-> STACK_READY") > readies; }, 20s))
            << kelpdLogTail();
        ASSERT_EQ(client_->attach(name), 0);
        if (serviceCallback) ASSERT_NO_FATAL_FAILURE(registerServiceEvents(serviceCallback, context));
        ASSERT_NO_FATAL_FAILURE(startPairingAgent());
        backlog_.clear();
        ASSERT_NO_FATAL_FAILURE(takeRemoteHandle(remote));
    }

    // The first callback message, of those waiting and those still to
    // come within `limit`, that `match` takes; the others stay waiting for
    // later questions (events of several kinds interleave).
    std::optional<Callback> nextCallback(const std::function<bool(const Callback&)>& match,
                                         std::chrono::seconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        for (size_t seen = 0;;) {
            for (; seen < backlog_.size(); ++seen) {
                if (!match(backlog_[seen])) continue;
                Callback found = std::move(backlog_[seen]);
                backlog_.erase(backlog_.begin() + std::ptrdiff_t(seen));
                return found;
            }
            if (std::chrono::steady_clock::now() >= until) return std::nullopt;
            SessionCallback cb;
            if (client_->receiveCallback(cb, 1000) == tessel::mach::kSuccess) backlog_.push_back({cb.id, cb.bytes});
        }
    }
    std::vector<Callback> backlog_;

    std::optional<tessel::testing::HelperProcess> remoteController_;
    std::unique_ptr<l2cap_test::PeerProcess> remote_;
    std::unique_ptr<SessionClient> client_;
    uint64_t remoteHandle_ = 0;
    // The session's pairing agent (0xFA365 answers a pairing it was asked about).
    uint64_t pairingAgent_ = 0;
};

} // namespace kelp::testing
