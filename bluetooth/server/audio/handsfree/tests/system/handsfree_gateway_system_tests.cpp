// kelpd's hands-free audio gateway against a hands-free unit: the
// simulated remote device (kelp_remote_device, our stack on its own
// controller) whose RFCOMM server channel runs the unit's side of the
// service level connection (AT+BRSF, AT+BAC, AT+CIND, AT+CMER, AT+CHLD).
// A session connects the remote's hands-free service; the gateway's
// connection completes once the SLC has; a unit that never speaks is
// timed out by the stack three times, the gateway trying again twice.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include "bluetooth/server/services/tests/system/remote_system_support.h"

namespace kelp {
namespace {

using namespace std::chrono_literals;
using testing::countOf;
using testing::kelpdLogTail;
using tessel::testing::waitFor;

constexpr const char* kUnitAddress = "00:1B:DC:0F:00:31";
constexpr uint8_t kUnitBytes[6] = {0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x31};
constexpr const char* kUnitName = "TesselCarKit";
constexpr unsigned kUnitChannel = 5;
constexpr uint32_t kHandsfree = 0x1;
constexpr uint64_t kServiceCallback = 0x6300;
constexpr uint64_t kContext = 0x63;
constexpr uint32_t kConnectionResult = 11;
constexpr uint32_t kDisconnectionResult = 12;

class HandsfreeGatewaySystemTest : public testing::RemoteSystemTest {
protected:
    void startUnit() {
        ASSERT_NO_FATAL_FAILURE(startRemoteDevice(kUnitAddress, kUnitName, std::to_string(kUnitChannel)));
        ASSERT_EQ(l2cap_test::replyStatus(remote_->command("connectable")), ZB_OK);
        ASSERT_EQ(remote_->events().take("connectable-done "), "connectable-done 0 1");
        ASSERT_NO_FATAL_FAILURE(attachRegisteredSession("com.corvex.handsfree.tests", kServiceCallback, kContext));
        ASSERT_NO_FATAL_FAILURE(takeRemoteHandle(kUnitBytes));
    }

    // The service manager answers 202 until the power is on; on a loaded
    // machine that may take longer than the fixture's own wait.
    int32_t connectHandsfree() {
        int32_t result = 0;
        waitFor([&] { return (result = deviceCall(0xfa34f, kHandsfree)) != 202; }, 60s);
        return result;
    }

    // The result of the next service event with `code` for the hands-free service.
    std::optional<uint32_t> nextResult(uint32_t code, std::chrono::seconds limit) {
        auto cb = nextCallback(
            [&](const testing::Callback& c) {
                return c.id == 0xfa30eu && c.bytes.size() >= 64 && c.u32(56) == code && (c.u32(48) & kHandsfree) != 0;
            },
            limit);
        if (!cb) return std::nullopt;
        return cb->u32(60);
    }

    // The unit's handle of its link, from "hf-slc-done HANDLE".
    std::string slcHandle() {
        const std::string done = remote_->events().take("hf-slc-done ", 30s);
        return done.empty() ? std::string() : done.substr(std::string("hf-slc-done ").size());
    }

    // What the gateway answers the unit's next line.
    std::string answer(const std::string& handle, const std::string& command) {
        remote_->events().drop("hf-line " + handle + " ");
        EXPECT_EQ(l2cap_test::replyStatus(remote_->command("hf-send " + handle + " " + command)), ZB_OK);
        return remote_->events().take("hf-line " + handle + " ", 10s);
    }
};

TEST_F(HandsfreeGatewaySystemTest, UnitConnectsItsSlcCompletesAndCommandsAreDispatched) {
    ASSERT_NO_FATAL_FAILURE(startUnit());
    ASSERT_EQ(connectHandsfree(), 0) << kelpdLogTail();
    const std::string handle = slcHandle();
    ASSERT_FALSE(handle.empty()) << "the unit's SLC dialogue did not finish\n" << kelpdLogTail();
    const std::optional<uint32_t> connected = nextResult(kConnectionResult, 30s);
    ASSERT_TRUE(connected) << kelpdLogTail();
    EXPECT_EQ(*connected, 0u) << kelpdLogTail();
    EXPECT_TRUE(waitFor([this] { return countOf(kelpdLogOfCase(), "Received SLC connection complete event for device") == 1; }, 10s))
        << kelpdLogTail();
    EXPECT_EQ(countOf(kelpdLogOfCase(), "Remote BRSF has feature bits b6"), 1u) << kelpdLogTail();
    EXPECT_EQ(countOf(kelpdLogOfCase(), "Now tracking handle"), 1u);

    // After the SLC: the gateway's own handlers answer; what is not served
    // yet is "operation not supported" once the unit asks for extended errors.
    EXPECT_EQ(answer(handle, "AT+CCWA=1"), "hf-line " + handle + " OK") << kelpdLogTail();
    EXPECT_EQ(answer(handle, "AT+NREC=0"), "hf-line " + handle + " OK") << kelpdLogTail();
    EXPECT_EQ(answer(handle, "AT+CMEE=1"), "hf-line " + handle + " OK") << kelpdLogTail();
    EXPECT_EQ(answer(handle, "AT+BTRH?"), "hf-line " + handle + " +CME ERROR: 4") << kelpdLogTail();

    ASSERT_EQ(deviceCall(0xfa350, kHandsfree), 0);
    const std::optional<uint32_t> gone = nextResult(kDisconnectionResult, 30s);
    ASSERT_TRUE(gone) << kelpdLogTail();
    EXPECT_TRUE(waitFor([this] { return countOf(kelpdLogOfCase(), "Removing HFP device") == 1; }, 10s)) << kelpdLogTail();
    EXPECT_NE(remote_->events().take("rfcomm-closed ", 10s), "");
}

// The stack ends a link whose SLC has not completed in 60 s. The gateway
// tries again while the service's request is in progress, at most three
// attempts per request; the third time-out is the connection's failure.
TEST_F(HandsfreeGatewaySystemTest, SilentUnitHitsEachSlcTimeOutAndTheThirdEndsTheRequest) {
    ASSERT_NO_FATAL_FAILURE(startUnit());
    ASSERT_EQ(l2cap_test::replyStatus(remote_->command("hf-answer off")), ZB_OK);
    ASSERT_EQ(connectHandsfree(), 0) << kelpdLogTail();
    // Each attempt reaches the unit and ends at the stack's 60 s limit.
    for (size_t attempt = 1; attempt <= 3; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        ASSERT_NE(remote_->events().take("rfcomm-connect-ind ", 90s), "") << kelpdLogTail();
        EXPECT_TRUE(waitFor([&] { return countOf(kelpdLogOfCase(), "timed out - trying connection again") == attempt; }, 90s))
            << kelpdLogTail();
    }
    const std::optional<uint32_t> result = nextResult(kConnectionResult, 30s);
    ASSERT_TRUE(result) << kelpdLogTail();
    EXPECT_NE(*result, 0u);
    EXPECT_EQ(countOf(kelpdLogOfCase(), "timed out - trying connection again"), 3u) << kelpdLogTail();
    EXPECT_EQ(countOf(kelpdLogOfCase(), "as it would exceed the maximum number of retries (3)"), 1u) << kelpdLogTail();
    EXPECT_EQ(countOf(kelpdLogOfCase(), "Received SLC connection failure event for device"), 1u);
    EXPECT_EQ(countOf(kelpdLogOfCase(), "Now tracking handle"), 0u);
    // No fourth attempt reaches the unit.
    EXPECT_EQ(remote_->events().count("rfcomm-connect-ind "), 0u);
}

} // namespace
} // namespace kelp
