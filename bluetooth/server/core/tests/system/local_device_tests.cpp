// A client session drives the local device of kelpd (under its own wardend,
// with the bring-up service and a simulated controller): power off and on
// with events on the session's callback port, discoverability,
// connectability and the local name; then every other local-device routine,
// answered by the stack or the controller; and the general Hopwire service
// on a link to a peer controller.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "bluetooth/server/clients/testclient/le_client.h"
#include "bluetooth/server/core/local_device.h"
#include "bluetooth/server/core/session_client.h"
#include "bluetooth/server/core/tests/system/kelpd_system_support.h"
#include "platform/base/paths.h"
#include "platform/hopwire/hopwire.h"
#include "platform/btcontroller/tests/virtual_host.h"
#include "platform/deviceports/deviceports.h"
#include "platform/prefs/prefs.h"
#include "platform/primlib/plist.h"
#include "platform/primlib/values.h"
#include "platform/testing/helper_process.h"
#include "platform/testing/testing.h"

namespace kelp {
namespace {

namespace fs = std::filesystem;
namespace prim = tessel::prim;
using namespace std::chrono_literals;
using tessel::testing::readFile;
using tessel::testing::testRoot;
using tessel::testing::waitFor;

using testing::kelpdLog;
constexpr const char* kChip = testing::kSimulatedChip;
constexpr uint64_t kStatusCallback = 0x5100;
constexpr uint64_t kLeTestCallback = 0x5200;
constexpr uint64_t kAfhCallback = 0x5300;
constexpr uint64_t kContext = 0x77;
constexpr uint32_t kPowerOn = 0xFFFFFFFF;
constexpr uint32_t kPowerOff = 0;
// The "yes" of the interface's yes/no answers.
constexpr uint32_t kYes = 0xFFFFFFFF;

// The controller's status line, asked through its control client.
std::string controllerStatus() {
    tessel::testing::HelperProcess control("btcontroller", {"--control", kChip, "status"});
    std::string status, line;
    while (!(line = control.readLine()).empty()) status += line;
    control.wait();
    return status;
}

bool controllerPowered(bool on) {
    const std::string status = controllerStatus();
    std::string tail = on ? "power on" : "power off";
    return status.size() >= tail.size() && status.compare(status.size() - tail.size(), tail.size(), tail) == 0;
}

// Deep sleep, as the bring-up tool's deep-sleep script leaves the chip: it
// keeps its power, with its wake line released.
bool controllerInDeepSleep() {
    const std::string status = controllerStatus();
    return status.find(" wake:released") != std::string::npos && controllerPowered(true);
}

class LocalDeviceSystemTest : public testing::KelpdSystemTest {
protected:
    // The simulated controller plays the chipset of "Phone11,2" (9), so that
    // the vendor commands the daemon sends for that product are answered.
    void SetUp() override {
        controllerOptions_ = {"--chipset", "9"};
        testing::KelpdSystemTest::SetUp();
    }
    uint32_t modulePower() {
        SessionRequest r(0xfa307);
        r.u64(device_).u32(1);
        SessionReply reply;
        // Polled while the daemon starts; a failed call is just "not yet".
        if (client_->call(r, reply, 2000) != tessel::mach::kSuccess) return 0xBADu;
        return reply.returnCode() == 0 ? reply.u32(36) : 0xBADu;
    }
    int32_t setPower(bool on) {
        SessionRequest r(0xfa306);
        r.u64(device_).u32(1).u32(on ? 1 : 0);
        SessionReply reply;
        EXPECT_EQ(client_->call(r, reply), tessel::mach::kSuccess);
        return reply.returnCode();
    }
    int32_t call(tessel::mach::MsgId id, uint32_t value) {
        SessionRequest r(id);
        r.u64(device_).u32(value);
        SessionReply reply;
        EXPECT_EQ(client_->call(r, reply), tessel::mach::kSuccess);
        return reply.returnCode();
    }
    std::optional<uint32_t> flag(tessel::mach::MsgId id) {
        SessionRequest r(id);
        r.u64(device_);
        SessionReply reply;
        EXPECT_EQ(client_->call(r, reply), tessel::mach::kSuccess);
        if (reply.returnCode() != 0) return std::nullopt;
        return reply.u32(36);
    }
    // The next local-device status event on the callback port.
    std::optional<uint32_t> nextEvent(tessel::mach::MsgTimeout ms = 20000) {
        SessionCallback cb;
        if (client_->receiveCallback(cb, ms) != tessel::mach::kSuccess) return std::nullopt;
        EXPECT_EQ(cb.id, 0xfa301u);
        EXPECT_EQ(cb.callback(), kStatusCallback);
        EXPECT_EQ(cb.handle(), device_);
        EXPECT_EQ(cb.u64(cb.size - 8), kContext);
        return cb.u32(48);
    }

    // The next event that is not an advertising change: the stack's stop
    // ends the broadcaster's advertising and tells the local device so,
    // beside the power change.
    std::optional<uint32_t> nextNonAdvertisingEvent(tessel::mach::MsgTimeout ms = 20000) {
        for (;;) {
            auto event = nextEvent(ms);
            if (!event || *event != kLocalDeviceEventAdvertisingChanged) return event;
        }
    }

    void writePref(const char* domain, const char* key, tessel::prim::ValueArg value) {
        auto d = tessel::prefs::Domain::open(domain);
        ASSERT_TRUE(d);
        ASSERT_TRUE((*d)->setValue(key, value).ok());
        ASSERT_TRUE((*d)->synchronize().ok());
    }
    void attachAndRegister(uint64_t leTest = 0, uint64_t afh = 0) {
        client_ = SessionClient::connect();
        ASSERT_TRUE(client_);
        ASSERT_EQ(client_->attach("com.corvex.localdevice.tests"), 0);
        SessionRequest get(0xfa302);
        get.u64(client_->session());
        SessionReply got;
        ASSERT_EQ(client_->call(get, got), tessel::mach::kSuccess);
        ASSERT_EQ(got.returnCode(), 0);
        device_ = got.u64(36);
        ASSERT_NE(device_, 0u);
        uint64_t table[3] = {kStatusCallback, leTest, afh};
        SessionRequest add(0xfa303);
        add.ool(table, sizeof table).u64(device_).u64(kContext);
        SessionReply added;
        ASSERT_EQ(client_->call(add, added), tessel::mach::kSuccess);
        ASSERT_EQ(added.returnCode(), 0);
    }

    // The answer of a request that carries the local device and `more`.
    int32_t answer(tessel::mach::MsgId id, const std::function<void(SessionRequest&)>& more = {},
                   SessionReply* out = nullptr) {
        SessionRequest r(id);
        r.u64(device_);
        if (more) more(r);
        SessionReply reply;
        SessionReply& got = out ? *out : reply;
        EXPECT_EQ(client_->call(r, got), tessel::mach::kSuccess) << std::hex << id;
        return got.returnCode();
    }
    // The session's device handle of an address (most significant byte
    // first); 0 when refused.
    uint64_t deviceFor(const uint8_t address[6]) {
        SessionRequest r(0xfa33b);
        r.u64(client_->session()).bytes(address, 6, 8);
        SessionReply reply;
        EXPECT_EQ(client_->call(r, reply), tessel::mach::kSuccess);
        return reply.returnCode() == 0 ? reply.u64(36) : 0;
    }
    // The next callback message with `id`; status events met on the way
    // are passed over.
    std::optional<std::pair<uint32_t, uint32_t>> nextCallback(tessel::mach::MsgId id) {
        const auto until = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < until) {
            SessionCallback cb;
            if (client_->receiveCallback(cb, 1000) != tessel::mach::kSuccess) continue;
            if (cb.id != id) continue;
            EXPECT_EQ(cb.handle(), device_);
            return std::make_pair(cb.u32(48), cb.u32(52));
        }
        return std::nullopt;
    }

    // A peer controller on the same air pages the daemon's, made powered and
    // connectable by a session of this test (callbacks 0, `afh`).
    void attachAndLinkPeer(uint64_t afh = kAfhCallback) {
        namespace btc = tessel::btc;
        namespace op = btc::hci::opcode;
        namespace ev = btc::hci::event;
        controller_.reset();
        controller_.emplace("btcontroller", testing::simulatedChipArgs(true, controllerOptions_));
        ASSERT_TRUE(controller_->waitForLine("btcontroller ready"));
        peerProgram_.emplace("btcontroller", std::vector<std::string>{"--id", "peer", "--address", "00:00:00:00:00:0B"});
        ASSERT_TRUE(peerProgram_->waitForLine("btcontroller ready"));
        peer_ = btc::testing::openVirtual("peer");
        ASSERT_TRUE(peer_);
        peer_->command(op::kReset);
        peer_->command(op::kSetEventMask, btc::testing::hex("FF FF FF FF FF FF FF 3F"));
        for (int i = 0; i < 2; ++i) ASSERT_TRUE(peer_->event(ev::kCommandComplete));

        ASSERT_NO_FATAL_FAILURE(attachAndRegister(0, afh));
        ASSERT_TRUE(waitFor([&] { return modulePower() == kPowerOn; }, 12s)) << kelpdLog();
        EXPECT_EQ(call(0xfa30e, 1), 0) << "connectable";
        ASSERT_TRUE(waitFor([&] { return flag(0xfa30f) == std::optional<uint32_t>(kYes); }, 10s)) << kelpdLog();

        // The daemon's controller address, least significant byte first.
        const std::string status = controllerStatus();
        unsigned a[6];
        ASSERT_EQ(std::sscanf(status.c_str(), "address %x:%x:%x:%x:%x:%x", &a[0], &a[1], &a[2], &a[3], &a[4], &a[5]),
                  6)
            << status;
        btc::Bytes page;
        for (int i = 5; i >= 0; --i) page.push_back(uint8_t(a[i]));
        for (uint8_t b : btc::testing::hex("18 CC 01 00 00 00 01")) page.push_back(b);
        peer_->command(op::kCreateConnection, page);
        auto complete = peer_->event(ev::kConnectionComplete, 20s);
        ASSERT_TRUE(complete) << kelpdLog();
        ASSERT_EQ((*complete)[0], 0x00) << kelpdLog();
    }

    std::unique_ptr<SessionClient> client_;
    uint64_t device_ = 0;
    std::optional<tessel::testing::HelperProcess> peerProgram_;
    std::unique_ptr<tessel::btc::testing::Host> peer_;
};

TEST_F(LocalDeviceSystemTest, ClientPowersOffAndOnAndSetsTheDevice) {
    ASSERT_NO_FATAL_FAILURE(attachAndRegister());

    // The power manager boots the controller and starts the stack on its own.
    ASSERT_TRUE(waitFor([&] { return modulePower() == kPowerOn; }, 12s)) << kelpdLog();
    EXPECT_TRUE(controllerPowered(true));
    while (nextEvent(200)) {
    }  // the start-up's power event, if it came after the registration

    ASSERT_EQ(setPower(false), 0);
    ASSERT_EQ(nextNonAdvertisingEvent(), std::optional<uint32_t>(0u)) << kelpdLog();
    EXPECT_EQ(modulePower(), kPowerOff);
    EXPECT_TRUE(waitFor([] { return controllerInDeepSleep(); }, 10s)) << controllerStatus();

    ASSERT_EQ(setPower(true), 0);
    ASSERT_EQ(nextNonAdvertisingEvent(), std::optional<uint32_t>(0u)) << kelpdLog();
    EXPECT_EQ(modulePower(), kPowerOn);
    EXPECT_TRUE(controllerPowered(true));

    // Wishes go to the running stack.
    EXPECT_EQ(call(0xfa30c, 1), 0) << "discoverable";
    EXPECT_EQ(call(0xfa30e, 1), 0) << "connectable";
    EXPECT_TRUE(waitFor([&] { return flag(0xfa30f) == std::optional<uint32_t>(kYes); }, 10s)) << kelpdLog();
    EXPECT_TRUE(waitFor([&] { return flag(0xfa30d) == std::optional<uint32_t>(kYes); }, 10s)) << kelpdLog();
    EXPECT_NE(kelpdLog().find("wants discoverability on"), std::string::npos);

    SessionRequest name(0xfa30b);
    name.u64(device_).u32(256);
    SessionReply named;
    ASSERT_EQ(client_->call(name, named), tessel::mach::kSuccess);
    EXPECT_EQ(named.returnCode(), 0) << kelpdLog();

    EXPECT_EQ(client_->detach(), 0);
}

// Remembered "off": the controller is booted, then left in deep sleep, and
// the stack is never started. Device management forbids changes here.
TEST_F(LocalDeviceSystemTest, DefaultOffLeavesTheControllerAsleepAndPolicyRefusesChanges) {
    writePref("com.corvex.Kelpserv", "MajorOSVersion", prim::str("12"));
    writePref("com.corvex.Kelpserv", "defaultPoweredState", prim::str("off"));
    writePref("com.corvex.ProfilePolicy", "allowBluetoothModification", prim::boolean(false));
    ASSERT_NO_FATAL_FAILURE(attachAndRegister());

    ASSERT_TRUE(waitFor([&] { return modulePower() == kPowerOff; }, 20s)) << kelpdLog();
    EXPECT_TRUE(waitFor([] { return controllerInDeepSleep(); }, 10s)) << controllerStatus();
    // This case's daemon only: the process's log keeps those of earlier cases.
    EXPECT_NE(kelpdLogOfCase().find("Beginning asynchronous power init"), std::string::npos) << kelpdLogOfCase();
    EXPECT_EQ(kelpdLogOfCase().find("Beginning asynchronous power on"), std::string::npos) << kelpdLogOfCase();
    // The initialisation's own power event, when the registration came
    // before it. The state reads off before the initialisation has powered
    // the controller on and off again, which may take long under load: wait
    // until the event is on its way, then take it.
    ASSERT_TRUE(waitFor([&] {
        return kelpdLogOfCase().find("Sending 'power state changed' event") != std::string::npos;
    }, 20s)) << kelpdLogOfCase();
    while (nextEvent(1000)) {
    }

    EXPECT_EQ(setPower(true), 200);
    EXPECT_FALSE(nextEvent(500));
    EXPECT_EQ(modulePower(), kPowerOff);

    // The stack is not running: the name is not known.
    SessionRequest name(0xfa30b);
    name.u64(device_).u32(256);
    SessionReply named;
    ASSERT_EQ(client_->call(name, named), tessel::mach::kSuccess);
    EXPECT_EQ(named.returnCode(), 111);
    EXPECT_EQ(client_->detach(), 0);
}

// How many times `needle` stands in the bytes of `file`.
size_t occurrences(const fs::path& file, const std::vector<uint8_t>& needle) {
    const std::string bytes = readFile(file);
    const std::string text(needle.begin(), needle.end());
    return testing::countOf(bytes, text);
}

TEST_F(LocalDeviceSystemTest, EveryOtherRoutineReachesTheStackOrTheController) {
    // A known product, so that the daemon has a controller object.
    ASSERT_NO_FATAL_FAILURE(writeDescription(false, "Phone11,2"));
    ASSERT_NO_FATAL_FAILURE(attachAndRegister(kLeTestCallback, kAfhCallback));
    ASSERT_TRUE(waitFor([&] { return modulePower() == kPowerOn; }, 12s)) << kelpdLog();
    while (nextEvent(200)) {
    }

    // An HCI trace holds the AFH classification the controller was sent.
    ASSERT_EQ(answer(0xfa328), 0) << kelpdLog();
    const uint8_t map[10] = {0xFF, 0xFF, 0x0F, 0x00, 0xF0, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F};
    EXPECT_EQ(answer(0xfa32b, [&](SessionRequest& r) { r.bytes(map, 10, 12); }), 0) << kelpdLog();
    // The read needs a link: a device without one is refused.
    const uint8_t stranger[6] = {0x00, 0x1A, 0x7D, 0xDA, 0x71, 0x13};
    const uint64_t remote = deviceFor(stranger);
    ASSERT_NE(remote, 0u);
    EXPECT_EQ(answer(0xfa32c, [&](SessionRequest& r) { r.u64(remote); }), 312) << kelpdLog();
    SessionReply stopped;
    ASSERT_EQ(answer(0xfa329, [](SessionRequest& r) { r.text("").text("").u32(0); }, &stopped), 0) << kelpdLog();
    const fs::path trace = stopped.text(36);
    EXPECT_NE(trace.filename().string().find("kelpd-hci-"), std::string::npos) << trace;
    ASSERT_TRUE(fs::exists(trace)) << trace;
    std::vector<uint8_t> command = {0x3F, 0x0C, 10};
    command.insert(command.end(), map, map + 10);
    EXPECT_EQ(occurrences(trace, command), 1u);
    EXPECT_EQ(answer(0xfa329, [](SessionRequest& r) { r.text("").text("").u32(0); }), 1) << "no trace running";

    // Power statistics: one registration; the simulated chipset has none of
    // the vendor commands, so the controller's answer is "unsupported" (2).
    const uint64_t statsCallback = 0x5400;
    auto registration = [&](SessionRequest& r) { r.ool(&statsCallback, 8).u64(device_).u64(kContext); };
    SessionRequest reg(0xfa31f);
    registration(reg);
    SessionReply regd;
    ASSERT_EQ(client_->call(reg, regd), tessel::mach::kSuccess);
    EXPECT_EQ(regd.returnCode(), 0) << kelpdLog();
    SessionRequest again(0xfa322);
    registration(again);
    SessionReply twice;
    ASSERT_EQ(client_->call(again, twice), tessel::mach::kSuccess);
    EXPECT_EQ(twice.returnCode(), 101);
    struct Read {
        tessel::mach::MsgId id;
        std::function<void(SessionRequest&)> more;
    };
    const uint8_t record[156] = {};
    // The power profile statistics come from the controller: the chip has
    // the command and the client gets the controller's counters.
    SessionReply profile;
    EXPECT_EQ(answer(0xfa324, [](SessionRequest& r) { r.u16(0); }, &profile), 0) << kelpdLog();
    for (size_t at = 36; at <= 48; at += 4) EXPECT_EQ(profile.u32(at), 25u) << at;
    // The chip lacks the others: nothing is sent and the answer is 2.
    const Read reads[] = {
        {0xfa321, {}},
        {0xfa325, [&](SessionRequest& r) { r.u16(0).bytes(record, sizeof record, sizeof record); }},
        {0xfa326, [](SessionRequest& r) { r.u32(0); }},
        {0xfa327, [](SessionRequest& r) { r.u32(0); }},
    };
    for (const Read& read : reads) EXPECT_EQ(answer(read.id, read.more), 2) << std::hex << read.id << kelpdLog();
    EXPECT_EQ(answer(0xfa320), 0);
    EXPECT_EQ(answer(0xfa323), 7) << "nothing registered";
    EXPECT_EQ(answer(0xfa326, [](SessionRequest& r) { r.u32(0); }), 7);

    // The other managers: nothing pairs, connects or is paired here, and the
    // prompt is only for a device that is off.
    SessionReply pairing;
    ASSERT_EQ(answer(0xfa310, {}, &pairing), 0);
    EXPECT_EQ(pairing.u32(36), 0u);
    for (tessel::mach::MsgId id : {0xfa311, 0xfa313, 0xfa330}) {
        SessionReply list;
        ASSERT_EQ(answer(id, [](SessionRequest& r) { r.u32(16); }, &list), 0) << std::hex << id;
        EXPECT_EQ(list.u32(52), 0u) << std::hex << id;
    }
    EXPECT_EQ(answer(0xfa32a, [](SessionRequest& r) { r.text("Maps"); }), 201);

    // Registered services: an equal one is refused until it is removed.
    const uint8_t key[4] = {1, 2, 3, 4}, value[6] = {5, 6, 7, 8, 9, 10};
    auto service = [&](tessel::mach::MsgId id) {
        SessionRequest r(id);
        r.ool(key, 4).ool(value, 6).u64(device_).u32(4).u32(6);
        SessionReply reply;
        EXPECT_EQ(client_->call(r, reply), tessel::mach::kSuccess);
        return reply.returnCode();
    };
    EXPECT_EQ(service(0xfa31d), 0) << kelpdLog();
    EXPECT_EQ(service(0xfa31d), 1) << "already registered";
    EXPECT_EQ(service(0xfa31e), 0);
    EXPECT_EQ(service(0xfa31d), 0);

    // LE tests: each end reaches the LE-test callback with the packet count.
    // A start is answered once its command is sent; until the controller
    // has started the test, an end is refused as not ready (111).
    auto endTest = [&] {
        int32_t rc = 0;
        tessel::testing::waitFor([&] { return (rc = answer(0xfa31b)) != 111; }, 10s);
        return rc;
    };
    EXPECT_EQ(answer(0xfa31b), 1) << "no test running";
    ASSERT_EQ(answer(0xfa31a, [](SessionRequest& r) { r.u16(2402); }), 0) << kelpdLog();
    EXPECT_EQ(answer(0xfa319, [](SessionRequest& r) { r.u16(2480).u8(37).u8(0); }), 1) << "already running";
    ASSERT_EQ(endTest(), 0) << kelpdLog();
    EXPECT_EQ(nextCallback(wire::kCbLocalDeviceSecond), std::make_optional(std::make_pair(0u, 0u)))
        << kelpdLog();
    ASSERT_EQ(answer(0xfa319, [](SessionRequest& r) { r.u16(2480).u8(37).u8(0); }), 0) << kelpdLog();
    ASSERT_EQ(endTest(), 0) << kelpdLog();
    EXPECT_EQ(nextCallback(wire::kCbLocalDeviceSecond), std::make_optional(std::make_pair(0u, 0u)))
        << kelpdLog();

    // Device-under-test mode, last: it lasts until the stack stops.
    SessionReply mode;
    ASSERT_EQ(answer(0xfa318, {}, &mode), 0);
    EXPECT_EQ(mode.u32(36), 0u);
    ASSERT_EQ(answer(0xfa317), 0) << kelpdLog();
    ASSERT_EQ(answer(0xfa318, {}, &mode), 0);
    EXPECT_EQ(mode.u32(36), kYes);

    EXPECT_EQ(client_->detach(), 0);
}

// The AFH map a client sets is the one it reads back over a link: a peer
// controller on the same air pages the daemon's, and the answer comes to
// the AFH callback with the session's handle of the peer.
TEST_F(LocalDeviceSystemTest, TheAfhMapSetIsTheOneReadBackOverALink) {
    ASSERT_NO_FATAL_FAILURE(attachAndLinkPeer());

    const uint8_t map[10] = {0xFF, 0xFF, 0x0F, 0x00, 0xF0, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F};
    ASSERT_EQ(answer(0xfa32b, [&](SessionRequest& r) { r.bytes(map, 10, 12); }), 0) << kelpdLog();
    const uint8_t peerAddress[6] = {0, 0, 0, 0, 0, 0x0B};
    const uint64_t remote = deviceFor(peerAddress);
    ASSERT_NE(remote, 0u);
    // The link may still be settling in the daemon: a read refused for want
    // of it is asked again.
    ASSERT_TRUE(waitFor([&] { return answer(0xfa32c, [&](SessionRequest& r) { r.u64(remote); }) == 0; }, 10s))
        << kelpdLog();

    bool heard = false;
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (!heard && std::chrono::steady_clock::now() < until) {
        SessionCallback cb;
        if (client_->receiveCallback(cb, 1000) != tessel::mach::kSuccess || cb.id != wire::kCbLocalDeviceThird)
            continue;
        heard = true;
        EXPECT_EQ(cb.callback(), kAfhCallback);
        EXPECT_EQ(cb.u32(48), 0u) << "status";
        EXPECT_EQ(cb.u64(52), remote);
        uint64_t low = 0;
        for (int i = 7; i >= 0; --i) low = (low << 8) | map[i];
        EXPECT_EQ(cb.u64(60), low);
        EXPECT_EQ(cb.u32(68) & 0xFFFF, uint32_t(map[8] | (map[9] << 8)));
    }
    EXPECT_TRUE(heard) << kelpdLog();
    EXPECT_EQ(client_->detach(), 0);
}

// The remote-device calls over the daemon's routines: the unavailable
// values, the phonebook bits, the identity record, the reserved handles of
// the service calls and the identifiers without a public address.
TEST_F(LocalDeviceSystemTest, RemoteDeviceCallsAnswerThroughTheDaemon) {
    ASSERT_NO_FATAL_FAILURE(attachAndRegister());
    const uint8_t address[6] = {0x00, 0x1A, 0x7D, 0xDA, 0x71, 0x13};
    const uint64_t remote = deviceFor(address);
    ASSERT_NE(remote, 0u);
    auto code = [&](tessel::mach::MsgId id, const std::function<void(SessionRequest&)>& fill, SessionReply* out = nullptr) {
        SessionRequest r(id);
        fill(r);
        SessionReply reply;
        SessionReply& got = out ? *out : reply;
        EXPECT_EQ(client_->call(r, got), tessel::mach::kSuccess) << std::hex << id;
        return got.returnCode();
    };
    EXPECT_EQ(code(0xfa33a, [](SessionRequest& r) { r.text("00:1A:7D"); }), 8) << "an address text that does not parse";
    const uint8_t identifier[16] = {0xD1, 0x02};
    EXPECT_EQ(code(0xfa33c, [&](SessionRequest& r) { r.u64(client_->session()).bytes(identifier, 16, 16); }), 8)
        << "no public address for the identifier";
    EXPECT_EQ(code(0xfa33f, [&](SessionRequest& r) { r.u64(remote); }), 408) << "no cached class";
    EXPECT_EQ(code(0xfa340, [&](SessionRequest& r) { r.u64(remote).u32(64); }), 408) << "no default name";
    EXPECT_EQ(code(0xfa344, [&](SessionRequest& r) { r.u64(remote).u32(0x1F); }), 0);
    SessionReply bits;
    ASSERT_EQ(code(0xfa343, [&](SessionRequest& r) { r.u64(remote); }, &bits), 0);
    EXPECT_EQ(bits.u32(36), 0x1Eu);
    EXPECT_EQ(code(0xfa35b, [&](SessionRequest& r) { r.u64(remote); }), 1) << "no identity record";
    EXPECT_EQ(code(0xfa353, [](SessionRequest& r) { r.u64(0xFFFF0001).u32(1).text("key").text("value"); }), 0);
    EXPECT_EQ(code(0xfa353, [&](SessionRequest& r) { r.u64(remote + 0x300).u32(1).text("key").text("value"); }), 7);
    EXPECT_EQ(client_->detach(), 0);
}

// The general service over real Hopwire, on a link to a peer controller:
// an internal client reads the raw RSSI and the transmit power level of the
// link, sets an antenna preference, selects a country code and sets the
// cellular transmit state and antenna; the commands stand in the HCI trace
// and the replies carry the controller's answers. A client without the
// entitlements gets no answer.
class GeneralServiceClient : public leclient::ServiceClient {
public:
    GeneralServiceClient() : ServiceClient(leclient::kGeneralService) {}
    // The reply, or none within `timeout`.
    tessel::hopwire::Ref<tessel::hopwire::Dictionary> request(int64_t id,
                                                              tessel::hopwire::Ref<tessel::hopwire::Dictionary> args,
                                                              std::chrono::seconds timeout = 30s) {
        return requestSync(id, args, timeout);
    }
};

void writeEntitlements(std::initializer_list<const char*> entitlements) {
    auto granted = prim::Dictionary::make();
    for (const char* e : entitlements) granted->set(e, prim::boolean(true));
    auto policy = prim::Dictionary::make();
    policy->set(fs::canonical("/proc/self/exe").string(),
                prim::dict({{"SigningIdentifier", "com.corvex.kelpd.system.tests"}, {"Entitlements", granted}}));
    ASSERT_TRUE(prim::writePlistFile(testRoot() / "System/Library/Security/entitlements.plist", *policy,
                                     prim::PlistFormat::XML)
                    .ok());
}

TEST_F(LocalDeviceSystemTest, TheGeneralServiceReadsTheLinkAndSetsTheRadio) {
    namespace hw = tessel::hopwire;
    ASSERT_NO_FATAL_FAILURE(writeDescription(true, "Phone11,2"));
    ASSERT_NO_FATAL_FAILURE(writeEntitlements({"com.corvex.bluetooth.internal"}));
    ASSERT_NO_FATAL_FAILURE(attachAndLinkPeer());
    ASSERT_EQ(answer(0xfa328), 0) << "HCI trace started" << kelpdLog();

    GeneralServiceClient general;
    const uint8_t peerAddress[6] = {0, 0, 0, 0, 0, 0x0B};
    auto address = hw::Dictionary::make();
    address->setData("kSHMsgArgBTAddr", std::span<const uint8_t>(peerAddress, 6));
    // The link may still be settling in the daemon: a read without an
    // answer for want of it is asked again.
    hw::Ref<hw::Dictionary> rssi;
    ASSERT_TRUE(waitFor([&] { return (rssi = general.request(6, address, 5s)) != nullptr; }, 20s)) << kelpdLog();
    EXPECT_EQ(rssi->getInt64("kSHMsgArgRawRSSI"), -60) << "the simulated controller's raw RSSI";

    auto power = hw::Dictionary::make();
    power->setData("kSHMsgArgBTAddr", std::span<const uint8_t>(peerAddress, 6));
    power->setInt64("kSHMsgArgTransmitPowerLevelType", 1);
    auto level = general.request(10, power);
    ASSERT_TRUE(level) << kelpdLog();
    EXPECT_EQ(level->getInt64("kSHMsgArgStatus"), 0);
    const int64_t handle = level->getInt64("kSHMsgArgConnHandle");
    EXPECT_NE(handle, 0);

    // Neither request needs a reply here: the antenna preference has none,
    // and the controller object hands back a country code answer only when
    // it holds at least 4 bytes, which the simulated chip's 2 do not. The
    // read after them, answered in turn on the client's queue, fences them.
    auto antenna = hw::Dictionary::make();
    antenna->setInt64("kSHMsgArgConnHandle", handle);
    antenna->setInt64("kSHMsgArgCurrProposedAntenna", 1);
    general.request(28, antenna, 0s);
    auto country = hw::Dictionary::make();
    country->setInt64("kSHMsgArgAction", 1);
    country->setInt64("kSHMsgArgCountryCode", 0x21);
    country->setInt64("kSHMsgArgLeFlag", 1);
    general.request(12, country, 0s);
    auto cellular = hw::Dictionary::make();
    cellular->setBool("kSHMsgArgCellularTransmitState", true);
    general.request(13, cellular, 0s);
    auto cellularAntenna = hw::Dictionary::make();
    cellularAntenna->setInt64("kSHMsgArgCellularTransmitAntenna", 2);
    general.request(27, cellularAntenna, 0s);
    ASSERT_TRUE(general.request(6, address)) << kelpdLog();

    SessionReply stopped;
    ASSERT_EQ(answer(0xfa329, [](SessionRequest& r) { r.text("").text("").u32(0); }, &stopped), 0) << kelpdLog();
    const fs::path trace = stopped.text(36);
    ASSERT_TRUE(fs::exists(trace)) << trace;
    const uint8_t h0 = uint8_t(handle), h1 = uint8_t(handle >> 8);
    // Read Transmit Power Level (0x0C2D): the handle, then the type.
    EXPECT_EQ(occurrences(trace, {0x2D, 0x0C, 3, h0, h1, 1}), 1u);
    // The vendor raw RSSI (0xFC48) of the handle.
    EXPECT_GE(occurrences(trace, {0x48, 0xFC, 2, h0, h1}), 1u);
    // Controller settings (0xFCE2) 21: the antenna block; 19: the country code.
    EXPECT_EQ(occurrences(trace, {0xE2, 0xFC, 10, 21, 0, 0, 0, h0, h1, 1, 1, 0, 0}), 1u);
    EXPECT_EQ(occurrences(trace, {0xE2, 0xFC, 7, 19, 0, 0, 0, 1, 0x21, 1}), 1u);
    // The coexistence command (0xFD7F): the cellular transmit state; then
    // selector 2, value 1 and the cellular antenna less one.
    EXPECT_EQ(occurrences(trace, {0x7F, 0xFD, 5, 0, 0, 0, 0, 1}), 1u);
    EXPECT_EQ(occurrences(trace, {0x7F, 0xFD, 6, 2, 0, 0, 0, 1, 1}), 1u);

    // Without the entitlements a client's requests are dropped.
    ASSERT_NO_FATAL_FAILURE(writeEntitlements({}));
    GeneralServiceClient stranger;
    EXPECT_FALSE(stranger.request(6, address, 2s));
    EXPECT_EQ(client_->detach(), 0);
}

} // namespace
} // namespace kelp
