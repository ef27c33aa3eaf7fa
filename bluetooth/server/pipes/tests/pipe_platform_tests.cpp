// The pipe platform between a client's socket and a scripted stack side.
#include "bluetooth/server/pipes/pipe_platform.h"

#include "bluetooth/server/pipes/tests/pipe_test_support.h"

#include "bluetooth/server/core/debug_settings.h"
#include "bluetooth/server/clients/signposts.h"
#include "platform/kdebug/kdebug.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kelp {
namespace {

using namespace std::chrono_literals;

using pipe_test::ScriptedStack;

// Runs the pipe platform with its stack side replaced: bytes a test writes to a client's socket
// end in a ScriptedStack, and bytes delivered as if from the stack come out of the socket. The
// writer's callbacks are plain functions, so they find the running test's script through this
// pointer. The script's answers decide whether the platform goes on reading a socket. The platform
// instance outlives a test, so pipes, writer and switches must be put back. Tests wait on byte
// totals and queue flushes instead of sleeping.
ScriptedStack* g_stack = nullptr;

ZB_STATUS scriptedSend(BT_CL_WRITE_COMPLETE_CB, ZB_HCI_CONNECTION*, uint16_t pipeId, uint8_t* data, uint16_t size,
                       uint8_t owned) {
    return g_stack->take(pipeId, data, size, owned);
}

// A channel write carries no ownership flag, so 0 is recorded, and the channel id takes the place
// of the pipe id.
ZB_STATUS scriptedChannel(ZB_L2CAP_WRITE_COMPLETE_CB, uint16_t cid, const uint8_t*, const uint8_t* data,
                          uint16_t size) {
    return g_stack->take(cid, data, size, 0);
}

class PipePlatformTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Set before the writer is installed, because both callbacks dereference it.
        g_stack = &stack_;
        PipeStackWriter writer;
        writer.sendPipeData = scriptedSend;
        writer.writeChannel = scriptedChannel;
        platform_->setStackWriterForTesting(&writer);
    }
    void TearDown() override {
        // Pipes go first, while the writer and g_stack still stand; a write after g_stack is
        // cleared would go through a null pointer.
        for (uint16_t id : added_) platform_->removePipe(id);
        platform_->setStackWriterForTesting(nullptr);
        g_stack = nullptr;
    }
    // Returns the client's end and notes the id for TearDown. A test that calls
    // addL2capChannelPipe itself must push the id to added_. The check is an EXPECT because a
    // fatal assertion cannot be used in a function that returns a value.
    int add(uint16_t id, uint32_t priority = 0) {
        int socket = -1;
        EXPECT_EQ(platform_->addPipe(connection(), id, &socket, priority, false), PipePlatform::kOk);
        added_.push_back(id);
        return socket;
    }
    // A made-up address that serves only as an identity; reading through it would fault.
    static ZB_HCI_CONNECTION* connection() { return reinterpret_cast<ZB_HCI_CONNECTION*>(0x1000); }
    static void writeAll(int fd, const std::string& bytes) {
        // A short write counts as a failure. The ASSERT leaves only this helper, so the calling
        // test runs on.
        ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }

    PipePlatform* platform_ = PipePlatform::instance();
    ScriptedStack stack_;
    std::vector<uint16_t> added_;
};

TEST_F(PipePlatformTest, ASecondAddOfOneIdAnswers103AndTheFirstPipeStillCarries) {
    const int socket = add(0x40);
    int second = -1;
    EXPECT_EQ(platform_->addPipe(connection(), 0x40, &second, 0, false), PipePlatform::kExists);
    // Both kinds of pipe share one id space: a channel pipe cannot take 0x40 either, and a refused
    // add leaves the caller's socket variable at -1.
    EXPECT_EQ(platform_->addL2capChannelPipe(connection(), 0x40, 1, 100, &second), PipePlatform::kExists);
    EXPECT_EQ(second, -1);
    writeAll(socket, "hello");
    ASSERT_TRUE(stack_.waitBytes(5));
    EXPECT_EQ(stack_.joined(), "hello");
    EXPECT_EQ(stack_.ids.front(), 0x40);
}

TEST_F(PipePlatformTest, AnOutstandingStackWriteStopsReadsUntilTheStackIsReady) {
    // ZB_OK means the write is still outstanding, ZB_STATUS_SEND_COMPLETE that it is done. Set
    // before the pipe exists, since take() reads the answers on another thread.
    stack_.answers = {ZB_OK, ZB_STATUS_SEND_COMPLETE};
    const int socket = add(0x41);
    writeAll(socket, "first");
    ASSERT_TRUE(stack_.waitBytes(5));
    // waitBytes wakes once the write is recorded, which is before the platform has acted on the
    // answer; the flush closes that gap.
    platform_->flushQueueForTesting();
    ASSERT_TRUE(platform_->readSuspendedForTesting(0x41));
    writeAll(socket, "second");
    // The read source is stopped: the bytes wait in the socket.
    platform_->flushQueueForTesting();
    EXPECT_EQ(stack_.count(), 1u);
    EXPECT_TRUE(platform_->readSuspendedForTesting(0x41));

    PipePlatform::stackReady(0x41, nullptr, 0, ZB_OK);
    // waitBytes counts from the start of the test: 5 for "first" plus 6 for "second" is 11, and
    // "third" makes 16.
    ASSERT_TRUE(stack_.waitBytes(11));
    platform_->flushQueueForTesting();
    EXPECT_EQ(stack_.joined(), "firstsecond");
    EXPECT_FALSE(platform_->readSuspendedForTesting(0x41));
    // A second ready event for a pipe that reads resumes nothing twice.
    PipePlatform::stackReady(0x41, nullptr, 0, ZB_OK);
    platform_->flushQueueForTesting();
    writeAll(socket, "third");
    ASSERT_TRUE(stack_.waitBytes(16));
    EXPECT_EQ(stack_.joined(), "firstsecondthird");
}

TEST_F(PipePlatformTest, SendCompleteKeepsReadingAndEveryByteGoesInOrder) {
    const int socket = add(0x42);
    std::string sent;
    // 40 runs of 1000 bytes, a to z and then a to n. Neighbouring runs differ, so a lost or
    // swapped run shows in the joined string.
    for (int i = 0; i < 40; ++i) sent += std::string(1000, char('a' + i % 26));
    std::thread writer([&] { writeAll(socket, sent); });
    ASSERT_TRUE(stack_.waitBytes(sent.size()));
    writer.join();
    EXPECT_EQ(stack_.joined(), sent);
    EXPECT_FALSE(platform_->readSuspendedForTesting(0x42));
    // Reads of a companion-link pipe never exceed the platform's buffer.
    std::lock_guard<std::mutex> lock(stack_.mu);
    // The mutex is held here, so joined() or count() would deadlock; the vectors are read
    // directly.
    for (auto& w : stack_.writes) EXPECT_LE(w.size(), PipePlatform::kBufferSize);
    for (uint8_t o : stack_.owned) EXPECT_EQ(o, 0);
}

TEST_F(PipePlatformTest, AStackErrorStopsReadingUntilTheStackIsReady) {
    stack_.answers = {ZB_STATUS_INVALID_PARAMETERS, ZB_STATUS_SEND_COMPLETE};
    const int socket = add(0x43);
    writeAll(socket, "lost?");
    // The script records the bytes even when it answers with an error, so this wait succeeds for a
    // refused write.
    ASSERT_TRUE(stack_.waitBytes(5));
    platform_->flushQueueForTesting();
    EXPECT_TRUE(platform_->readSuspendedForTesting(0x43));
    PipePlatform::stackReady(0x43, nullptr, 0, ZB_OK);
    platform_->flushQueueForTesting();
    EXPECT_FALSE(platform_->readSuspendedForTesting(0x43));
}

TEST_F(PipePlatformTest, AChannelPipeReadsAtMostItsOutgoingMtu) {
    int socket = -1;
    ASSERT_EQ(platform_->addL2capChannelPipe(connection(), 0x44, ::getpid(), 23, &socket), PipePlatform::kOk);
    added_.push_back(0x44);
    const std::string sent(100, 'x');
    writeAll(socket, sent);
    // With a limit of 23, 100 bytes need at least five writes, such as four of 23 and one of 8;
    // only the total is waited for.
    ASSERT_TRUE(stack_.waitBytes(sent.size()));
    std::lock_guard<std::mutex> lock(stack_.mu);
    for (auto& w : stack_.writes) EXPECT_LE(w.size(), 23u);
}

TEST_F(PipePlatformTest, AClientThatDoesNotReadGetsEveryPacketInOrderOnceItReads) {
    const int socket = add(0x45);
    // Far more than the socket buffers hold, so packets queue and the last
    // one written is cut part way.
    std::string expected;
    std::vector<uint8_t> packet(3001);
    for (int i = 0; i < 600; ++i) {
        // Each packet starts 7 higher than the one before (0, 7, 14), so swapped neighbours show.
        // The buffer is overwritten every round, so a queued packet that merely pointed at it
        // would arrive with later bytes.
        for (size_t j = 0; j < packet.size(); ++j) packet[j] = uint8_t(i * 7 + j);
        platform_->deliverPipeData(0x45, packet.data(), packet.size(), false);
        expected.append(reinterpret_cast<const char*>(packet.data()), packet.size());
    }
    platform_->flushQueueForTesting();
    const std::string got = pipe_test::readBytes(socket, expected.size());
    ASSERT_EQ(got.size(), expected.size());
    // Compared as a bool, since EXPECT_EQ would print both strings of 1,800,600 bytes on a
    // mismatch.
    EXPECT_TRUE(got == expected) << "bytes reordered or lost";
}

TEST_F(PipePlatformTest, ChannelDataReachesItsClient) {
    int socket = -1;
    ASSERT_EQ(platform_->addL2capChannelPipe(connection(), 0x46, ::getpid(), 100, &socket), PipePlatform::kOk);
    added_.push_back(0x46);
    const uint8_t bytes[] = {1, 2, 3, 4};
    platform_->deliverChannelData(0x46, bytes, sizeof bytes);
    EXPECT_EQ(pipe_test::readBytes(socket, 4), std::string("\x01\x02\x03\x04", 4));
}

TEST_F(PipePlatformTest, ChannelDataAndEachSocketWriteLeaveTheirSignposts) {
    DebugSettings::instance()->setBool("Signposts", "Enabled", true);
    SignpostsResetForTesting();
    // Records left by earlier work would spoil the exact count of one below.
    tessel::kdebug::clearRecords();
    int socket = -1;
    ASSERT_EQ(platform_->addL2capChannelPipe(connection(), 0x47, ::getpid(), 100, &socket), PipePlatform::kOk);
    added_.push_back(0x47);
    const uint8_t bytes[] = {9, 8, 7};
    platform_->deliverChannelData(0x47, bytes, sizeof bytes);
    const std::string got = pipe_test::readBytes(socket, 3);
    // Switched off ahead of the ASSERT on the bytes, which would otherwise leave signposts on for
    // later tests.
    DebugSettings::instance()->setBool("Signposts", "Enabled", false);
    SignpostsResetForTesting();
    ASSERT_EQ(got, std::string("\x09\x08\x07", 3));
    size_t received = 0, written = 0;
    for (const auto& r : tessel::kdebug::copyRecords()) {
        if (r.code == kSignpostCodeBase + 4 * kSignpostPipeDataReceived) ++received;
        if (r.code == kSignpostCodeBase + 4 * kSignpostPipeDataWritten) ++written;
    }
    EXPECT_EQ(received, 1u) << "data toward the client";
    // A socket may take the three bytes in more than one write, so only a lower bound holds here,
    // while one delivery gives exactly one received record.
    EXPECT_GE(written, 1u) << "the write to the client's socket";
}

TEST_F(PipePlatformTest, RemovalAndUnknownIds) {
    // The platform is shared, so counts are compared with this baseline and not with zero.
    const size_t before = platform_->pipeCount();
    // Unknown ids: data dropped, removal and ready events ignored.
    const uint8_t byte = 7;
    platform_->deliverPipeData(0x7777, &byte, 1, false);
    platform_->removePipe(0x7777);
    PipePlatform::stackReady(0x7777, nullptr, 0, ZB_OK);
    platform_->flushQueueForTesting();
    EXPECT_EQ(platform_->pipeCount(), before);

    // A pipe with reads suspended and its write source stopped goes cleanly;
    // the client then sees the end of the stream.
    stack_.answers = {ZB_OK};
    const int socket = add(0x47);
    writeAll(socket, "x");
    ASSERT_TRUE(stack_.waitBytes(1));
    platform_->flushQueueForTesting();
    // The only answer is ZB_OK and no ready event follows, so the pipe is still suspended when it
    // is removed.
    ASSERT_TRUE(platform_->readSuspendedForTesting(0x47));
    EXPECT_EQ(platform_->pipeCount(), before + 1);
    platform_->removePipe(0x47);
    // The pipe is already gone, so TearDown has nothing left to remove.
    added_.clear();
    EXPECT_EQ(platform_->pipeCount(), before);
    EXPECT_FALSE(platform_->hasIsoPipe(connection()));
}

TEST_F(PipePlatformTest, IsoPipesAreKnownPerConnectionAndDuctwayPipesNeedANexus) {
    add(0x48, PipePlatform::kPriorityIso);
    EXPECT_TRUE(platform_->hasIsoPipe(connection()));
    EXPECT_FALSE(platform_->hasIsoPipe(reinterpret_cast<ZB_HCI_CONNECTION*>(0x2000)));
    // As when the nexus controller could not be made.
    platform_->setDuctwayAvailableForTesting(false);
    uint8_t instance[16] = {};
    // A value other than 0, to show that a refused add leaves the caller's mtu untouched.
    uint16_t mtu = 1;
    EXPECT_EQ(platform_->addDuctwayPipe(connection(), 0x49, ::getpid(), instance, 0, &mtu, false, 0),
              PipePlatform::kNoNexus);
    EXPECT_EQ(mtu, 1);
    // Restored for later tests, as the switch belongs to the shared instance; the EXPECT above
    // lets a failing case get here too.
    platform_->setDuctwayAvailableForTesting(true);
    // Nothing is compared: the dump only has to get through while an iso pipe is live.
    platform_->stateDump();
}

} // namespace
} // namespace kelp
