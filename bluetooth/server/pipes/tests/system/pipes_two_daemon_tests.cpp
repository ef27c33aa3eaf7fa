// Two kelpd daemons on simulated controllers of one air: they connect over
// LE and pair, the master starts the companion link, a pipe client on each
// side adds an endpoint of one name and each gets the pipe's socket; the
// bytes of a fixed pattern cross both ways in order while the transport
// switch moves the pipe to classic and back.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "bluetooth/server/core/session_client.h"
#include "bluetooth/server/core/tests/system/kelpd_system_support.h"
#include "bluetooth/server/core/tests/system/two_daemon_support.h"
#include "platform/base/paths.h"
#include "platform/deviceports/power.h"
#include "platform/testing/testing.h"

namespace kelp {
namespace {

using namespace std::chrono_literals;
using testing::tshark;
using tessel::testing::waitFor;

constexpr const char* kEndpoint = "com.test.hopwire-pipe";

// The socket number of a pipe-connected event ("kSHLePipeMsgArgSocket: fd(N)"), or -1.
int socketOf(const std::string& line) {
    const std::string key = "kSHLePipeMsgArgSocket: fd(";
    const size_t at = line.find(key);
    return at == std::string::npos ? -1 : std::atoi(line.c_str() + at + key.size());
}

class PipesTwoDaemonSystemTest : public testing::TwoDaemonSystemTest {
protected:
    // The side's daemon's upgrade power assertions.
    size_t upgradeAssertions(const Side& side) {
        Side::Enter in(side);
        size_t n = 0;
        for (const auto& a : tessel::deviceports::listAssertions())
            n += a.name == "com.corvex.bluetooth.brindle.upgrade";
        return n;
    }
    using Client = std::unique_ptr<leclient::CommandedProgram>;

    // Both products get scalable pipes; A, the advertiser, plays the
    // companion device, whose companion link also runs as the LE slave.
    std::vector<DebugSetting> debugSettings(const Side& side) const override {
        std::vector<DebugSetting> settings{{"LE", "SupportsScalablePipes", 1}};
        if (side.name == "a") settings.push_back({"Brindle", "EnablePeripheralSupport", 1});
        return settings;
    }

    // A client of the side's pipe service, checked in.
    Client pipeClient(Side& side, const std::string& name) {
        Side::Enter in(side);
        auto client = std::make_unique<leclient::CommandedProgram>(
            tessel::paths::program("kelp-leclient"), name,
            std::vector<std::string>{"--service", "pipe", "--name", name, "--timeout", "60"});
        EXPECT_TRUE(client->valid());
        client->command("check-in 2");
        EXPECT_NE(client->lineStartingWith("event 4"), "") << side.log();
        return client;
    }
    // Adds the endpoint of `name` (peer-to-peer, medium priority, encrypted):
    // the result the service answers.
    std::string addEndpoint(leclient::CommandedProgram& client, const std::string& name) {
        client.command("send 5 {kSHMsgArgName: \"" + name +
                       "\", kSHMsgArgType: 2, kSHLePipeMsgArgPriority: 1, kSHMsgArgOptions: 0, "
                       "kSHMsgArgRequiresEncryption: 1, kSHDisableBluetoothReliability: 0, kSHOptionStayConnectedWhenIdle: 0}");
        return client.lineStartingWith("event 9");
    }
    // A classic session on the side asks for its device to be connectable
    // (page scan), as the companion device is for its phone's classic
    // link; the session stays while the test runs.
    void makeConnectable(Side& side) {
        Side::Enter in(side);
        session_ = SessionClient::connect();
        ASSERT_TRUE(session_);
        ASSERT_EQ(session_->attach("com.test.connectable"), 0);
        SessionRequest get(0xfa302);
        get.u64(session_->session());
        SessionReply got;
        ASSERT_EQ(session_->call(get, got), tessel::mach::kSuccess);
        ASSERT_EQ(got.returnCode(), 0);
        const uint64_t device = got.u64(36);
        localDevice_ = device;
        SessionRequest connectable(0xfa30e);
        connectable.u64(device).u32(1);
        SessionReply answer;
        ASSERT_EQ(session_->call(connectable, answer), tessel::mach::kSuccess);
        ASSERT_EQ(answer.returnCode(), 0) << side.log();
        ASSERT_TRUE(kelp::testing::waitUntilConnectable(*session_, device))
            << side.log();
    }
    // Both sides unlocked, B connected to A and paired; a pipe client on
    // each side with the endpoint, and the pipe's socket on each side.
    void meetAndOpenPipe() {
        a_.unlock();
        b_.unlock();
        advertiser_ = checkedInClient(a_, "com.test.advertiser");
        scanner_ = checkedInClient(b_, "com.test.scanner");
        ASSERT_NO_FATAL_FAILURE(makeConnectable(a_));
        pipeA_ = pipeClient(a_, "com.test.pipe-a");
        pipeB_ = pipeClient(b_, "com.test.pipe-b");
        for (auto* client : {&pipeA_, &pipeB_}) {
            const std::string added = addEndpoint(**client, kEndpoint);
            ASSERT_NE(added.find("kSHMsgArgResult: 0"), std::string::npos) << added << a_.log();
        }
        device_ = discoverA(*advertiser_, *scanner_);
        ASSERT_NE(device_, "");
        scanner_->command("send 48 {kSHMsgArgDeviceUUID: uuid(" + device_ + "), kSHMsgArgOptions: {}}");
        const std::string connected = scanner_->lineStartingWith("event 52");
        ASSERT_NE(connected.find("kSHMsgArgResult: 0"), std::string::npos) << connected << b_.log();
        deviceOnA_ = pairByNumericComparison(*advertiser_, *scanner_, device_);
        ASSERT_NE(deviceOnA_, "");
        const std::string onA = pipeA_->lineStartingWith("event 11");
        const std::string onB = pipeB_->lineStartingWith("event 11");
        ASSERT_NE(onA.find(kEndpoint), std::string::npos) << onA << a_.log();
        ASSERT_NE(onB.find(kEndpoint), std::string::npos) << onB << b_.log();
        socketA_ = socketOf(onA);
        socketB_ = socketOf(onB);
        ASSERT_GE(socketA_, 0) << onA;
        ASSERT_GE(socketB_, 0) << onB;
    }
    // `count` bytes of the pattern from `from`, written on one side and read
    // back in order on the other.
    void cross(Client& writer, int writerSocket, Client& reader, int readerSocket, int64_t count, int64_t from) {
        const std::string range = std::to_string(count) + " " + std::to_string(from);
        writer->command("pipe-write " + std::to_string(writerSocket) + " " + range);
        reader->command("pipe-read " + std::to_string(readerSocket) + " " + range);
        EXPECT_EQ(writer->lineStartingWith("pipe-wrote"), "pipe-wrote " + std::to_string(writerSocket) + " " +
                                                             std::to_string(count));
        EXPECT_EQ(reader->lineStartingWith("pipe-read"),
                  "pipe-read " + std::to_string(readerSocket) + " " + std::to_string(count) + " ok")
            << a_.log() << b_.log();
    }

    // The stack's power through the classic session (0xfa306, module 1).
    int32_t setPower(bool on) {
        SessionRequest r(0xfa306);
        r.u64(localDevice_).u32(1).u32(on ? 1 : 0);
        SessionReply reply;
        EXPECT_EQ(session_->call(r, reply, 30000), tessel::mach::kSuccess);
        return reply.returnCode();
    }

    std::unique_ptr<SessionClient> session_;
    uint64_t localDevice_ = 0;
    Client advertiser_, scanner_, pipeA_, pipeB_;
    std::string device_, deviceOnA_;
    int socketA_ = -1, socketB_ = -1;
};

TEST_F(PipesTwoDaemonSystemTest, BytesCrossThePipeBothWaysInOrderOnLeAndOverTheSwitch) {
    ASSERT_NO_FATAL_FAILURE(meetAndOpenPipe());
    // The companion link ran on LE fixed channel 0x3A in both traces.
    for (const auto* side : {&a_, &b_}) {
        SCOPED_TRACE(side->name);
        EXPECT_NE(tshark(side->trace(), "-Y 'btl2cap.cid == 0x003a' -T fields -e frame.number"), "");
    }
    int64_t toA = 0, toB = 0;
    const auto exchange = [&] {
        cross(pipeB_, socketB_, pipeA_, socketA_, 3000, toA);
        toA += 3000;
        cross(pipeA_, socketA_, pipeB_, socketB_, 3000, toB);
        toB += 3000;
    };
    for (int round = 0; round < 3; ++round) exchange();

    // The phone's client asks for more than LE carries: the switch moves the
    // pipe to a classic link while the bytes keep crossing.
    const auto requirements = [&](int pps, int input, int output) {
        pipeB_->command("send 7 {kSHMsgArgDeviceUUID: uuid(" + device_ + "), kSHMsgArgPacketsPerSecond: " +
                        std::to_string(pps) + ", kSHMsgArgInputBytesPerSecond: " + std::to_string(input) +
                        ", kSHMsgArgOutputBytesPerSecond: " + std::to_string(output) +
                        ", kSHMsgArgClientName: \"com.test.pipe-b\"}");
    };
    const auto exchangeUntil = [&](const std::string& text, const Side& side) {
        return waitFor(
            [&] {
                exchange();
                return side.log().find(text) != std::string::npos || ::testing::Test::HasFailure();
            },
            60s);
    };
    requirements(200, 1000000, 500000);
    const std::string upgraded = "Scalable pipe transport has been upgraded to Bluetooth Classic";
    ASSERT_TRUE(exchangeUntil(upgraded, b_)) << b_.log();
    ASSERT_FALSE(HasFailure());
    EXPECT_TRUE(waitFor([&] { return a_.log().find(upgraded) != std::string::npos; }, 30s)) << a_.log();
    for (int round = 0; round < 3; ++round) exchange();
    for (const auto* side : {&a_, &b_}) {
        SCOPED_TRACE(side->name);
        // One assertion keeps each device awake while it is upgraded.
        EXPECT_TRUE(waitFor([&] { return upgradeAssertions(*side) == 1; }, 10s));
        // A classic link came up beside the LE one and was encrypted: an
        // encryption change for it after the LE link's.
        EXPECT_NE(tshark(side->trace(), "-Y 'bthci_evt.code == 0x03' -T fields -e frame.number"), "");
        EXPECT_GE(testing::countOf(tshark(side->trace(), "-Y 'bthci_evt.code == 0x08 && bthci_evt.status == 0' "
                                                         "-T fields -e frame.number"),
                                   "\n"),
                  2u);
    }

    // Lowered, and the traffic pauses (the bytes above measure more than LE
    // carries): once the switch's idle timer finds the link quiet (3 s) the
    // declared requirements alone decide, and the pipe goes back to LE.
    requirements(0, 0, 0);
    const std::string downgraded = "Scalable pipe transport has been downgraded to Bluetooth LE";
    ASSERT_TRUE(waitFor([&] { return b_.log().find(downgraded) != std::string::npos; }, 60s)) << b_.log();
    EXPECT_TRUE(waitFor([&] { return a_.log().find(downgraded) != std::string::npos; }, 30s)) << a_.log();
    for (const auto* side : {&a_, &b_})
        EXPECT_TRUE(waitFor([&] { return upgradeAssertions(*side) == 0; }, 10s)) << side->name;
    for (int round = 0; round < 3; ++round) exchange();
    expectTracesDecode();
}

TEST_F(PipesTwoDaemonSystemTest, AClientThatStopsReadingLosesNothingAndANameHasOneOwner) {
    ASSERT_NO_FATAL_FAILURE(meetAndOpenPipe());
    // Another session of the phone cannot take the name.
    Client other = pipeClient(b_, "com.test.pipe-b2");
    EXPECT_NE(addEndpoint(*other, kEndpoint).find("kSHMsgArgResult: 103"), std::string::npos);
    EXPECT_NE(addEndpoint(*other, "com.test.other-pipe").find("kSHMsgArgResult: 0"), std::string::npos);

    // A's client reads nothing while B sends more than both sides' sockets
    // hold: B's write ends only once its daemon took the bytes, so A's
    // daemon holds what A's socket cannot, in order, until A reads.
    constexpr int64_t kBytes = 600000;
    pipeB_->command("pipe-write " + std::to_string(socketB_) + " " + std::to_string(kBytes));
    EXPECT_EQ(pipeB_->lineStartingWith("pipe-wrote"), "pipe-wrote " + std::to_string(socketB_) + " " +
                                                         std::to_string(kBytes))
        << b_.log();
    pipeA_->command("pipe-read " + std::to_string(socketA_) + " " + std::to_string(kBytes));
    EXPECT_EQ(pipeA_->lineStartingWith("pipe-read"), "pipe-read " + std::to_string(socketA_) + " " +
                                                        std::to_string(kBytes) + " ok")
        << a_.log();
    // And the pipe still carries both ways.
    cross(pipeA_, socketA_, pipeB_, socketB_, 3000, 0);
    cross(pipeB_, socketB_, pipeA_, socketA_, 3000, kBytes);
    expectTracesDecode();
}

TEST_F(PipesTwoDaemonSystemTest, AStackPowerCycleBringsTheEndpointsBack) {
    ASSERT_NO_FATAL_FAILURE(meetAndOpenPipe());
    cross(pipeB_, socketB_, pipeA_, socketA_, 3000, 0);
    // A's stack goes off: B's client hears its pipe is gone; A's finds its
    // socket closed (the stop removes the pipes without a word); both keep
    // their endpoints.
    ASSERT_EQ(setPower(false), 0) << a_.log();
    EXPECT_NE(pipeB_->lineStartingWith("event 12").find(kEndpoint), std::string::npos) << b_.log();
    pipeA_->command("pipe-read " + std::to_string(socketA_) + " 1");
    EXPECT_EQ(pipeA_->lineStartingWith("pipe-read"), "pipe-read " + std::to_string(socketA_) + " short 0");
    ASSERT_EQ(setPower(true), 0) << a_.log();
    // B connects again; the keys of the pairing encrypt the link, the
    // companion link starts again and the endpoints kept their names.
    ASSERT_TRUE(waitFor(
        [&] {
            const std::string log = a_.log();
            return log.find("Initialized ScalablePipe") != log.rfind("Initialized ScalablePipe");
        },
        60s))
        << a_.log();
    scanner_->command("send 48 {kSHMsgArgDeviceUUID: uuid(" + device_ + "), kSHMsgArgOptions: {}}");
    const std::string onA = pipeA_->lineStartingWith("event 11");
    const std::string onB = pipeB_->lineStartingWith("event 11");
    ASSERT_NE(onA.find(kEndpoint), std::string::npos) << onA << a_.log();
    ASSERT_NE(onB.find(kEndpoint), std::string::npos) << onB << b_.log();
    const int socketA = socketOf(onA), socketB = socketOf(onB);
    cross(pipeB_, socketB, pipeA_, socketA, 3000, 0);
    cross(pipeA_, socketA, pipeB_, socketB, 3000, 0);
    EXPECT_EQ(a_.log().find("Failed to re-register endpoint"), std::string::npos);
    expectTracesDecode();
}

TEST_F(PipesTwoDaemonSystemTest, TheCompanionVanishingMidUpgradeLeavesThePhoneOnItsFeet) {
    ASSERT_NO_FATAL_FAILURE(meetAndOpenPipe());
    cross(pipeB_, socketB_, pipeA_, socketA_, 3000, 0);
    pipeB_->command("send 7 {kSHMsgArgDeviceUUID: uuid(" + device_ +
                    "), kSHMsgArgPacketsPerSecond: 200, kSHMsgArgInputBytesPerSecond: 1000000, "
                    "kSHMsgArgOutputBytesPerSecond: 500000, kSHMsgArgClientName: \"com.test.pipe-b\"}");
    ASSERT_TRUE(waitFor([&] { return b_.log().find("Sending UPGRADE for lmhandle") != std::string::npos; }, 30s))
        << b_.log();
    // The companion's radio goes away at once.
    a_.controller.reset();
    // The phone loses the link, tells its client, and its switch forgets the peer.
    EXPECT_NE(pipeB_->lineStartingWith("event 12").find(kEndpoint), std::string::npos) << b_.log();
    EXPECT_TRUE(waitFor([&] { return b_.log().find("Done with connection") != std::string::npos; }, 30s))
        << b_.log();
    // The phone's daemon still serves its clients.
    EXPECT_NE(addEndpoint(*pipeB_, "com.test.after-loss").find("kSHMsgArgResult: 0"), std::string::npos) << b_.log();
    for (const auto* side : {&b_}) {
        EXPECT_EQ(tshark(side->trace(), "-Y _ws.malformed -T fields -e frame.number"), "")
            << tshark(side->trace(), "-Y _ws.malformed");
    }
}

} // namespace
} // namespace kelp
