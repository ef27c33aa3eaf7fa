// The accessory calls through kelpd: a client session takes the accessory
// manager (104), adds its callbacks (105), registers the earphones (107)
// and plugs them in (108); the registration and the plug state come back
// to the session as accessory events (0xfa30c); the daemon then pairs and
// connects the plugged-in earphones, which the peer stack plays on the
// shared air (product 0x2002 with the accessory control record); their
// battery report publishes the "Left", "Right" and "Case" power sources;
// in-ear
// detection set through 117 reaches them and reads back through 119; a
// custom message of theirs reaches the client of 122 as 0xfa30d and 121
// sends one back; 109 unplugs them, a second time 604.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "bluetooth/server/core/tests/system/kelpd_system_support.h"
#include "bluetooth/server/devices/device_settings.h"
#include "bluetooth/stack/l2cap/tests/system/two_stack_support.h"
#include "platform/deviceports/power_sources.h"
#include "platform/lockvault/lockvault.h"
#include "platform/testing/helper_process.h"
#include "platform/testing/testing.h"

namespace kelp::testing {
namespace {

using namespace std::chrono_literals;
using l2cap_test::replyStatus;
using tessel::testing::waitFor;

constexpr const char* kPeer = "00:1B:DC:00:00:8B";
const uint8_t kPeerAddress[6] = {0x00, 0x1B, 0xDC, 0x00, 0x00, 0x8B};
constexpr uint64_t kCallback = 0xCA11BAC4, kUserData = 0xDA7A;

constexpr uint32_t kEventPlugState = 0, kEventRegistered = 2;

class AccessoryClientSystemTest : public KelpdSystemTest {
protected:
    void SetUp() override {
        onAir_ = true;
        deviceClassNumber_ = 1;
        // Every case's earphones start without keys, and so does kelpd: the
        // test root outlives a case, and with the link key of an earlier
        // run the earphones would count as paired, so that plugging them
        // in would neither pair nor connect them.
        std::error_code ignored;
        std::filesystem::remove_all(tessel::testing::testRoot() / "Library/Credstore", ignored);
        // Nor does a setting of theirs outlive its case (in-ear detection
        // turned on would change the next set-up): every copy of the device
        // settings' domain goes, kelpd being stopped.
        const std::string settingsFile = std::string(kDeviceSettingsDomain) + ".plist";
        std::vector<std::filesystem::path> settings;
        for (auto it = std::filesystem::recursive_directory_iterator(tessel::testing::testRoot(), ignored);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ignored))
            if (it->path().filename() == settingsFile) settings.push_back(it->path());
        for (const auto& file : settings) std::filesystem::remove(file, ignored);
        ASSERT_NO_FATAL_FAILURE(KelpdSystemTest::SetUp());
        peerController_.emplace("btcontroller",
                                std::vector<std::string>{"--id", "b", "--address", kPeer, "--name", "b"});
        ASSERT_TRUE(peerController_->waitForLine("btcontroller ready"));
        peer_ = std::make_unique<l2cap_test::PeerProcess>("b");
        std::string address;
        ASSERT_TRUE(peer_->waitReady(&address));
        // Earphones: audio/video, headphones, with the accessory control
        // record (PSM 0x1001) and the maker's Device ID.
        ASSERT_EQ(replyStatus(peer_->command("class 4 6")), 0);
        ASSERT_EQ(replyStatus(peer_->command("acc-serve 0x1001")), 0);
        // Earphones pair without input or output (just works), and bond.
        ASSERT_EQ(replyStatus(peer_->command("sec-entity 3 yes")), 0);
        ASSERT_EQ(replyStatus(peer_->command("connectable")), 0);
    }
    void TearDown() override {
        client_.reset();
        peer_.reset();
        peerController_.reset();
        KelpdSystemTest::TearDown();
    }

    int32_t call(SessionRequest& request, SessionReply& reply) {
        EXPECT_EQ(client_->call(request, reply), tessel::mach::kSuccess);
        return reply.returnCode();
    }
    int32_t pairCall(tessel::mach::MsgId id, uint64_t manager, uint64_t device) {
        SessionRequest r(id);
        r.u64(manager).u64(device);
        SessionReply reply;
        return call(r, reply);
    }
    // The next accessory event for the callback, as (event, value); of the
    // case's client unless another is named.
    bool nextEvent(uint32_t event, uint32_t* value, uint64_t* device, SessionClient* client = nullptr,
                   uint64_t callback = kCallback, std::chrono::seconds wait = 30s) {
        if (!client) client = client_.get();
        const auto deadline = std::chrono::steady_clock::now() + wait;
        while (std::chrono::steady_clock::now() < deadline) {
            SessionCallback cb;
            if (client->receiveCallback(cb, 1000) != tessel::mach::kSuccess) continue;
            if (cb.id != 0xfa30c || cb.callback() != callback) continue;
            if (cb.u32(48) != event) continue;
            EXPECT_EQ(cb.u64(64), kUserData);
            if (device) *device = cb.u64(52);
            if (value) *value = cb.u32(60);
            return true;
        }
        return false;
    }

    // kelpd ends (SIGTERM) and the next connection starts it again; a new
    // session is attached.
    void restartKelpd() {
        const std::vector<pid_t> starts = kelpdStarts(wardenLogFrom_);
        ASSERT_FALSE(starts.empty());
        const size_t readies = countOf(kelpdLog(), "-> STACK_READY");
        client_.reset();
        ASSERT_EQ(::kill(starts.back(), SIGTERM), 0);
        const std::string exited = "com.corvex.server.bluetooth (pid " + std::to_string(starts.back()) + ") exited";
        ASSERT_TRUE(waitFor([&] { return wardenLog().find(exited) != std::string::npos; }, 20s)) << wardenLog();
        client_ = SessionClient::connect();
        ASSERT_TRUE(client_);
        ASSERT_TRUE(waitFor([&] { return countOf(kelpdLog(), "-> STACK_READY") > readies; }, 20s)) << kelpdLogTail();
        ASSERT_EQ(client_->attach("com.test.accessory.restarted"), 0);
    }
    // Asks kelpd to connect the accessory control service of `device`
    // (0xfa34f), again while it answers 202 (busy); the last status.
    int32_t connectAccessoryControl(uint64_t device) {
        int32_t connected = -1;
        waitFor(
            [&] {
                SessionRequest connect(0xfa34f);
                connect.u64(device).u32(0x80000);
                SessionReply connectReply;
                return (connected = call(connect, connectReply)) != 202;
            },
            15s);
        return connected;
    }
    // Starts kelpd and attaches the case's session `name`, which takes the
    // accessory manager with the callback and registers the earphones.
    void startAndRegister(const char* name, uint64_t* manager, uint64_t* device) {
        client_ = startUntilStackReady();
        ASSERT_TRUE(client_);
        ASSERT_EQ(client_->attach(name), 0);
        *manager = managerWithCallback(*client_, kCallback);
        *device = registerAccessory(*client_, *manager, kPeerAddress);
    }
    // Plugs the registered earphones in (108): being new they are paired
    // and connected. The accessory control channel's CID.
    std::string plugAndConnect(uint64_t manager, uint64_t device) {
        EXPECT_EQ(pairCall(0xfa36c, manager, device), 0) << kelpdLogTail();
        const std::vector<std::string> req = l2cap_test::splitWords(peer_->events().take("acc-connect-req ", 45s));
        EXPECT_EQ(req.size(), 4u) << kelpdLogTail();
        return req.size() == 4 ? req[1] : "";
    }
    // Whether kelpd allowed device settings to be read and written (after
    // the first-unlock delay) at least `times` times in this case.
    bool settingsGateOpened(size_t times) const {
        return countOf(kelpdLogOfCase(), "first unlock delay expired, allow read/write device settings") >= times;
    }
    // Whether the device counts as paired (0xfa347).
    bool isPaired(uint64_t device) {
        SessionRequest paired(0xfa347);
        paired.u64(device);
        SessionReply reply;
        return call(paired, reply) == 0 && reply.u32(36) == 0xFFFFFFFFu;
    }
    // A session's accessory manager (104) with the callback added (105).
    uint64_t managerWithCallback(SessionClient& client, uint64_t callback) {
        SessionRequest getDefault(0xfa368);
        getDefault.u64(client.session());
        SessionReply reply;
        EXPECT_EQ(client.call(getDefault, reply), tessel::mach::kSuccess);
        EXPECT_EQ(reply.returnCode(), 0);
        const uint64_t manager = reply.u64(36);
        SessionRequest add(0xfa369);
        add.ool(&callback, 8).u64(manager).u64(kUserData);
        SessionReply added;
        EXPECT_EQ(client.call(add, added), tessel::mach::kSuccess);
        EXPECT_EQ(added.returnCode(), 0);
        return manager;
    }
    // Registers (107) an accessory at `address`; its device handle.
    uint64_t registerAccessory(SessionClient& client, uint64_t manager, const uint8_t* address) {
        SessionRequest reg(0xfa36b);
        reg.u64(manager).bytes(address, 6, 8).text("TesselBuds").u32(0x240418).text("0000");
        SessionReply registered;
        EXPECT_EQ(client.call(reg, registered), tessel::mach::kSuccess);
        EXPECT_EQ(registered.returnCode(), 0) << kelpdLogTail();
        return registered.u64(36);
    }

    // Whether the earphones received that accessory control message (and
    // the ones before it) in time.
    bool earphonesWait(const std::string& cid, const std::string& hex, bool prefix = false) {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline) {
            const std::string got = earphonesGet(cid);
            if (prefix ? got.rfind(hex, 0) == 0 : got == hex) return true;
        }
        return false;
    }
    std::string earphonesGet(const std::string& cid) {
        const std::vector<std::string> w =
            l2cap_test::splitWords(peer_->events().take("acc-message " + cid + " 4 ", 5s));
        return w.size() == 4 ? w[3] : "";
    }
    // The accessory power sources published, by part, with their capacity.
    static std::map<std::string, int64_t> accessorySources() {
        std::map<std::string, int64_t> out;
        for (const auto& s : tessel::deviceports::copyPublishedPowerSources()) {
            if (s.details->getString("Type").value_or("") != "Accessory Source") continue;
            out[s.details->getString("Part Identifier").value_or("?")] =
                s.details->getInt("Current Capacity").value_or(-1);
        }
        return out;
    }
    // The next custom message for the callback: its bytes.
    bool nextCustom(uint64_t callback, std::vector<uint8_t>* data) {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline) {
            SessionCallback cb;
            if (client_->receiveCallback(cb, 1000) != tessel::mach::kSuccess) continue;
            // A complex message: its out-of-line descriptor comes first.
            if (cb.id != 0xfa30d || cb.u64(52) != callback) continue;
            EXPECT_EQ(cb.u32(76), 0x10u);
            EXPECT_EQ(cb.u64(84), kUserData);
            *data = cb.data;
            return true;
        }
        return false;
    }

    std::optional<tessel::testing::HelperProcess> peerController_;
    std::unique_ptr<l2cap_test::PeerProcess> peer_;
    std::unique_ptr<SessionClient> client_;
};

TEST_F(AccessoryClientSystemTest, RegisterPlugConnectAndUnplug) {
    client_ = startUntilStackReady();
    ASSERT_TRUE(client_);
    ASSERT_EQ(client_->attach("com.test.accessory.client"), 0);

    SessionRequest getDefault(0xfa368);
    getDefault.u64(client_->session());
    SessionReply reply;
    ASSERT_EQ(call(getDefault, reply), 0);
    const uint64_t manager = reply.u64(36);
    ASSERT_NE(manager, 0u);

    SessionRequest add(0xfa369);
    const uint64_t callback = kCallback;
    add.ool(&callback, 8).u64(manager).u64(kUserData);
    SessionReply added;
    ASSERT_EQ(call(add, added), 0);

    SessionRequest reg(0xfa36b);
    reg.u64(manager).bytes(kPeerAddress, 6, 8).text("TesselBuds").u32(0x240418).text("0000");
    SessionReply registered;
    ASSERT_EQ(call(reg, registered), 0) << kelpdLogTail();
    const uint64_t device = registered.u64(36);
    ASSERT_NE(device, 0u);
    uint64_t eventDevice = 0;
    ASSERT_TRUE(nextEvent(kEventRegistered, nullptr, &eventDevice)) << kelpdLogTail();
    EXPECT_EQ(eventDevice, device);

    // Registered again: the same handle.
    SessionRequest again(0xfa36b);
    again.u64(manager).bytes(kPeerAddress, 6, 8).text("TesselBuds").u32(0x240418).text("0000");
    SessionReply registeredAgain;
    ASSERT_EQ(call(again, registeredAgain), 0);
    EXPECT_EQ(registeredAgain.u64(36), device);

    ASSERT_EQ(pairCall(0xfa36c, manager, device), 0) << kelpdLogTail();
    uint32_t value = 9;
    ASSERT_TRUE(nextEvent(kEventPlugState, &value, nullptr)) << kelpdLogTail();
    EXPECT_EQ(value, 1u);
    SessionRequest state(0xfa36e);
    state.u64(manager).u64(device);
    SessionReply stateReply;
    ASSERT_EQ(call(state, stateReply), 0);
    EXPECT_EQ(stateReply.u32(36), 1u);

    // The plugged-in earphones are not paired: the daemon pairs and connects
    // all their services, the accessory control channel among them, whose
    // set-up begins with the event masks.
    const std::vector<std::string> req = l2cap_test::splitWords(peer_->events().take("acc-connect-req ", 45s));
    ASSERT_EQ(req.size(), 4u) << kelpdLogTail();
    const std::string cid = req[1];
    // A new device has in-ear detection off.
    ASSERT_EQ(earphonesGet(cid), "0f00fffffdff") << kelpdLogTail();

    // The earphones report their batteries (asked for whenever their name
    // is sent; here no name goes, Weave pairing being off): the left bud
    // (80 %, on battery), the right one (70 %, charging) and the case (full).
    // Three accessory power sources appear, one per part.
    ASSERT_EQ(replyStatus(peer_->command("acc-send " + cid + " 040003" "0400500200" "0200460100" "0800640000")), 0);
    const std::map<std::string, int64_t> parts = {{"Case", 100}, {"Left", 80}, {"Right", 70}};
    EXPECT_TRUE(waitFor([&] { return accessorySources() == parts; }, 20s)) << kelpdLogTail();
    // The parts replace the device's own source, which 112 reads: none now.
    SessionRequest level(0xfa370);
    level.u64(manager).u64(device);
    SessionReply levelReply;
    EXPECT_EQ(call(level, levelReply), 602);

    // In-ear detection on (117): control 10 reaches the earphones, and the
    // setting is stored (119).
    SessionRequest inEar(0xfa375);
    inEar.u64(manager).u64(device).u32(1);
    SessionReply inEarReply;
    ASSERT_EQ(call(inEar, inEarReply), 0) << kelpdLogTail();
    EXPECT_TRUE(earphonesWait(cid, "09000a", true)) << kelpdLogTail();
    SessionRequest getInEar(0xfa377);
    getInEar.u64(manager).u64(device);
    SessionReply getInEarReply;
    ASSERT_EQ(call(getInEar, getInEarReply), 0);
    EXPECT_EQ(getInEarReply.u32(36), 0xFFFFFFFFu);

    // Custom messages of type 0x10: the client of 122 gets the earphones'
    // one as 0xfa30d; 121 sends one back.
    SessionRequest custom(0xfa37a);
    const uint64_t customCallback = 0xC0DE;
    custom.ool(&customCallback, 8).u64(manager).u32(0x10).u64(kUserData);
    SessionReply customReply;
    ASSERT_EQ(call(custom, customReply), 0) << kelpdLogTail();
    ASSERT_EQ(replyStatus(peer_->command("acc-send " + cid + " 170010000000040001020304")), 0);
    std::vector<uint8_t> received;
    ASSERT_TRUE(nextCustom(customCallback, &received)) << kelpdLogTail();
    EXPECT_EQ(received, (std::vector<uint8_t>{1, 2, 3, 4}));
    const uint8_t back[3] = {0xAA, 0xBB, 0xCC};
    SessionRequest send(0xfa379);
    send.ool(back, sizeof back).u64(manager).u32(0x10).u64(device).u32(sizeof back);
    SessionReply sendReply;
    ASSERT_EQ(call(send, sendReply), 0) << kelpdLogTail();
    EXPECT_TRUE(earphonesWait(cid, "1700100000000300aabbcc")) << kelpdLogTail();

    ASSERT_EQ(pairCall(0xfa36d, manager, device), 0) << kelpdLogTail();
    ASSERT_TRUE(nextEvent(kEventPlugState, &value, nullptr));
    EXPECT_EQ(value, 2u);
    EXPECT_EQ(pairCall(0xfa36d, manager, device), 604);
    // A reserved device handle is an invalid argument.
    EXPECT_EQ(pairCall(0xfa36d, manager, 0xFFFF0001), 3);
}


// Two sessions take the accessory manager and add their callbacks: an
// accessory registered by one is announced to both. Once the second has
// detached, the next registration reaches the first alone, and the daemon
// goes on answering.
TEST_F(AccessoryClientSystemTest, TwoSessionsHearEventsUntilOneDetaches) {
    client_ = startUntilStackReady();
    ASSERT_TRUE(client_);
    ASSERT_EQ(client_->attach("com.test.accessory.first"), 0);
    std::unique_ptr<SessionClient> second = SessionClient::connect();
    ASSERT_TRUE(second);
    ASSERT_EQ(second->attach("com.test.accessory.second"), 0);
    constexpr uint64_t kSecondCallback = 0x5EC0DCA1;
    const uint64_t manager = managerWithCallback(*client_, kCallback);
    const uint64_t secondManager = managerWithCallback(*second, kSecondCallback);
    ASSERT_NE(manager, 0u);
    ASSERT_NE(secondManager, 0u);

    const uint8_t firstAddress[6] = {0x00, 0x1B, 0xDC, 0x00, 0x01, 0x01};
    const uint64_t device = registerAccessory(*client_, manager, firstAddress);
    uint64_t heard = 0;
    ASSERT_TRUE(nextEvent(kEventRegistered, nullptr, &heard)) << kelpdLogTail();
    EXPECT_EQ(heard, device);
    heard = 0;
    ASSERT_TRUE(nextEvent(kEventRegistered, nullptr, &heard, second.get(), kSecondCallback)) << kelpdLogTail();
    EXPECT_NE(heard, 0u) << "the second session's own handle of the device";

    ASSERT_EQ(second->detach(), 0);
    const uint8_t otherAddress[6] = {0x00, 0x1B, 0xDC, 0x00, 0x01, 0x02};
    const uint64_t other = registerAccessory(*client_, manager, otherAddress);
    heard = 0;
    ASSERT_TRUE(nextEvent(kEventRegistered, nullptr, &heard)) << kelpdLogTail();
    EXPECT_EQ(heard, other);
    // The fan-out had reached the first session: nothing more is coming to
    // the detached one.
    EXPECT_FALSE(nextEvent(kEventRegistered, nullptr, nullptr, second.get(), kSecondCallback, 2s));
    // The gone session's manager handle is no longer known.
    SessionRequest state(0xfa36e);
    state.u64(secondManager).u64(device);
    SessionReply stateReply;
    EXPECT_EQ(second->call(state, stateReply), tessel::mach::kSuccess);
    EXPECT_NE(stateReply.returnCode(), 0);
    EXPECT_EQ(pairCall(0xfa36e, manager, other), 0);
}


// Unlocked since boot: the earphones pair and connect, in-ear detection is
// turned on (117). kelpd restarts; the registered earphones are still
// paired (their link key kept) and, plugged in and connected again, get the
// setting in their set-up without pairing; 119 reads it back.
TEST_F(AccessoryClientSystemTest, ARestartKeepsTheSettingsAndTheKeys) {
    ASSERT_TRUE(tessel::lockvault::setLockState(tessel::lockvault::kLockStateUnlocked));
    uint64_t manager = 0, device = 0;
    ASSERT_NO_FATAL_FAILURE(startAndRegister("com.test.accessory.restart", &manager, &device));
    // Device settings are written once the first-unlock delay is over.
    ASSERT_TRUE(waitFor([this] { return settingsGateOpened(1); }, 15s)) << kelpdLogTail();
    std::string cid = plugAndConnect(manager, device);
    ASSERT_FALSE(cid.empty());
    ASSERT_EQ(earphonesGet(cid), "0f00fffffdff") << "a new device has in-ear detection off";
    // The accessory control channel may open before the pairing completes;
    // a device's settings are stored once it is paired.
    ASSERT_TRUE(waitFor([&] { return isPaired(device); }, 20s)) << kelpdLogTail();
    SessionRequest inEar(0xfa375);
    inEar.u64(manager).u64(device).u32(1);
    SessionReply inEarReply;
    ASSERT_EQ(call(inEar, inEarReply), 0) << kelpdLogTail();
    ASSERT_TRUE(earphonesWait(cid, "09000a", true)) << kelpdLogTail();

    ASSERT_NO_FATAL_FAILURE(restartKelpd());
    // The restarted daemon reads the settings once its own delay is over:
    // a device looked at before would show its defaults until then.
    ASSERT_TRUE(waitFor([this] { return settingsGateOpened(2); }, 15s)) << kelpdLogTail();

    manager = managerWithCallback(*client_, kCallback);
    device = registerAccessory(*client_, manager, kPeerAddress);
    EXPECT_TRUE(isPaired(device)) << "the link key outlived the restart";

    // Plugged in again; being paired they are not connected by the plug but
    // by a client (0xfa34f, the accessory control service). Their set-up
    // says in-ear detection is on: every event, and control 10 = 2; 119
    // reads it back.
    ASSERT_EQ(pairCall(0xfa36c, manager, device), 0) << kelpdLogTail();
    ASSERT_EQ(connectAccessoryControl(device), 0) << kelpdLogTail();
    const std::vector<std::string> req = l2cap_test::splitWords(peer_->events().take("acc-connect-req ", 45s));
    ASSERT_EQ(req.size(), 4u) << kelpdLogTail();
    cid = req[1];
    EXPECT_EQ(earphonesGet(cid), "0f00ffffffff") << kelpdLogTail();
    EXPECT_TRUE(earphonesWait(cid, "09000a02000000")) << kelpdLogTail();
    SessionRequest getInEar(0xfa377);
    getInEar.u64(manager).u64(device);
    SessionReply getInEarReply;
    ASSERT_EQ(call(getInEar, getInEarReply), 0) << kelpdLogTail();
    EXPECT_EQ(getInEarReply.u32(36), 0xFFFFFFFFu) << "in-ear detection stays on";
}


// The earphones leave the air while their set-up is under way (its first
// message, the event masks, received, and their batteries reported): the
// daemon takes the accessory control connection down with its power
// sources and goes on answering; the accessory stays plugged in.
TEST_F(AccessoryClientSystemTest, TheAccessoryVanishingMidSetUpEndsItsConnection) {
    uint64_t manager = 0, device = 0;
    ASSERT_NO_FATAL_FAILURE(startAndRegister("com.test.accessory.vanishing", &manager, &device));
    const std::string cid = plugAndConnect(manager, device);
    ASSERT_FALSE(cid.empty());
    ASSERT_EQ(earphonesGet(cid), "0f00fffffdff") << kelpdLogTail();
    // Their batteries, reported meanwhile, are published.
    ASSERT_EQ(replyStatus(peer_->command("acc-send " + cid + " 040002" "0400500200" "0200460100")), 0);
    ASSERT_TRUE(waitFor([&] { return accessorySources().size() == 2; }, 20s)) << kelpdLogTail();

    peer_.reset();
    peerController_.reset();
    EXPECT_TRUE(waitFor([this] { return kelpdLogOfCase().find("destroyConnection: taking down") != std::string::npos; },
                        60s))
        << kelpdLogTail();
    EXPECT_TRUE(waitFor([&] { return accessorySources().empty(); }, 10s)) << "the batteries go with the connection";
    SessionRequest state(0xfa36e);
    state.u64(manager).u64(device);
    SessionReply stateReply;
    ASSERT_EQ(call(state, stateReply), 0) << kelpdLogTail();
    EXPECT_EQ(stateReply.u32(36), 1u) << "still plugged in";
    EXPECT_EQ(pairCall(0xfa36d, manager, device), 0);
}


// The earphones pair and connect; kelpd restarts. They are still paired
// (their link key kept) and connect again without a new pairing.
TEST_F(AccessoryClientSystemTest, ARestartKeepsTheKeys) {
    uint64_t manager = 0, device = 0;
    ASSERT_NO_FATAL_FAILURE(startAndRegister("com.test.accessory.keys", &manager, &device));
    ASSERT_FALSE(plugAndConnect(manager, device).empty());
    ASSERT_TRUE(waitFor([&] { return isPaired(device); }, 20s)) << kelpdLogTail();

    ASSERT_NO_FATAL_FAILURE(restartKelpd());
    manager = managerWithCallback(*client_, kCallback);
    device = registerAccessory(*client_, manager, kPeerAddress);
    EXPECT_TRUE(isPaired(device)) << "the link key outlived the restart";
    const size_t pairingsBefore = countOf(kelpdLogOfCase(), "Secure-Simple-Pairing has started");
    ASSERT_EQ(connectAccessoryControl(device), 0) << kelpdLogTail();
    ASSERT_EQ(l2cap_test::splitWords(peer_->events().take("acc-connect-req ", 45s)).size(), 4u) << kelpdLogTail();
    EXPECT_EQ(countOf(kelpdLogOfCase(), "Secure-Simple-Pairing has started"), pairingsBefore)
        << "the stored key served, no new pairing";
}

} // namespace
} // namespace kelp::testing
