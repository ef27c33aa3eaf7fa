// A client session drives the local device of kelpd (under its own wardend,
// with the bring-up service and a simulated controller): power off and on
// with events on the session's callback port, discoverability,
// connectability and the local name.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "bluetooth/server/core/session_client.h"
#include "bluetooth/server/core/tests/system/kelpd_system_support.h"
#include "platform/base/paths.h"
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
constexpr uint64_t kContext = 0x77;
constexpr uint32_t kPowerOn = 0xFFFFFFFF;
constexpr uint32_t kPowerOff = 0;

// The controller's status line, asked through its control client.
bool controllerPowered(bool on) {
    tessel::testing::HelperProcess control("btcontroller", {"--control", kChip, "status"});
    std::string status, line;
    while (!(line = control.readLine()).empty()) status += line;
    control.wait();
    std::string tail = on ? "power on" : "power off";
    return status.size() >= tail.size() && status.compare(status.size() - tail.size(), tail.size(), tail) == 0;
}

class LocalDeviceSystemTest : public testing::KelpdSystemTest {
protected:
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

    void writePref(const char* domain, const char* key, tessel::prim::ValueArg value) {
        auto d = tessel::prefs::Domain::open(domain);
        ASSERT_TRUE(d);
        ASSERT_TRUE((*d)->setValue(key, value).ok());
        ASSERT_TRUE((*d)->synchronize().ok());
    }
    void attachAndRegister() {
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
        uint64_t table[3] = {kStatusCallback, 0, 0};
        SessionRequest add(0xfa303);
        add.ool(table, sizeof table).u64(device_).u64(kContext);
        SessionReply added;
        ASSERT_EQ(client_->call(add, added), tessel::mach::kSuccess);
        ASSERT_EQ(added.returnCode(), 0);
    }

    std::unique_ptr<SessionClient> client_;
    uint64_t device_ = 0;
};

TEST_F(LocalDeviceSystemTest, ClientPowersOffAndOnAndSetsTheDevice) {
    ASSERT_NO_FATAL_FAILURE(attachAndRegister());

    // The power manager boots the controller and starts the stack on its own.
    ASSERT_TRUE(waitFor([&] { return modulePower() == kPowerOn; }, 12s)) << kelpdLog();
    EXPECT_TRUE(controllerPowered(true));
    while (nextEvent(200)) {
    }  // the start-up's power event, if it came after the registration

    ASSERT_EQ(setPower(false), 0);
    ASSERT_EQ(nextEvent(), std::optional<uint32_t>(0u)) << kelpdLog();
    EXPECT_EQ(modulePower(), kPowerOff);
    EXPECT_TRUE(waitFor([] { return controllerPowered(false); }, 10s));

    ASSERT_EQ(setPower(true), 0);
    ASSERT_EQ(nextEvent(), std::optional<uint32_t>(0u)) << kelpdLog();
    EXPECT_EQ(modulePower(), kPowerOn);
    EXPECT_TRUE(controllerPowered(true));

    // Wishes go to the running stack.
    EXPECT_EQ(call(0xfa30c, 1), 0) << "discoverable";
    EXPECT_EQ(call(0xfa30e, 1), 0) << "connectable";
    EXPECT_TRUE(waitFor([&] { return flag(0xfa30f) == std::optional<uint32_t>(1u); }, 10s)) << kelpdLog();
    EXPECT_TRUE(waitFor([&] { return flag(0xfa30d) == std::optional<uint32_t>(1u); }, 10s)) << kelpdLog();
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
    EXPECT_TRUE(waitFor([] { return controllerPowered(false); }, 10s));
    EXPECT_NE(kelpdLog().find("Beginning asynchronous power init"), std::string::npos) << kelpdLog();
    EXPECT_EQ(kelpdLog().find("Beginning asynchronous power on"), std::string::npos) << kelpdLog();
    // The initialisation's own power event, when the registration came
    // before it. The state reads off before the initialisation has powered
    // the controller on and off again, which may take long under load: wait
    // until the event is on its way, then take it.
    ASSERT_TRUE(waitFor([] { return kelpdLog().find("Sending 'power state changed' event") != std::string::npos; },
                        20s))
        << kelpdLog();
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

} // namespace
} // namespace kelp
