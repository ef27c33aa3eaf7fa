// User clients against a simulated driver in its own process
// (deviceports_test_helper driver).
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "platform/deviceports/internal.h"
#include "platform/deviceports/tests/helper_process.h"
#include "platform/deviceports/user_client.h"
#include "platform/deviceports/wire.h"
#include "platform/dispatch/dispatch.h"
#include "platform/testing/testing.h"

namespace tessel::deviceports {
namespace {

using namespace std::chrono_literals;
using testing::HelperProcess;

class UserClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto desc = prim::dict(
            {{"DeviceTree",
              prim::dict({{"children",
                           prim::array({prim::dict({{"name", "bluetooth"},
                                                    {"services", prim::array({prim::dict({{"name", "TestDriver"},
                                                                                          {"endpoint", "TestDriver"}}),
                                                                              prim::dict({{"name", "NoClient"}}),
                                                                              prim::dict({{"name", "NobodyHome"},
                                                                                          {"endpoint", "NobodyHome"}})})}})})}})}});
        ASSERT_TRUE(writeDescription(*desc).ok());
        driver_ = std::make_unique<HelperProcess>(std::vector<std::string>{"driver", "TestDriver"});
        ASSERT_TRUE(driver_->waitForLine("ready"));
        service_ = matchingService(Matching::byName("TestDriver"));
        ASSERT_TRUE(service_);
    }

    std::shared_ptr<UserClient> open() {
        std::shared_ptr<UserClient> uc;
        EXPECT_EQ(UserClient::open(service_, 0, &uc), kReturnSuccess);
        return uc;
    }

    std::unique_ptr<HelperProcess> driver_;
    Entry service_;
};

TEST_F(UserClientTest, ScalarAndStructureRoundTrip) {
    auto uc = open();
    ASSERT_TRUE(uc);
    EXPECT_TRUE(uc->isOpen());
    EXPECT_NE(uc->clientId(), 0u);

    uint64_t in[] = {40, 2};
    auto r = uc->call(0, in, {}, 2, 0);
    ASSERT_TRUE(r.ok()) << returnName(r.status);
    ASSERT_EQ(r.scalars.size(), 2u);
    EXPECT_EQ(r.scalars[0], 42u);
    EXPECT_EQ(r.scalars[1], static_cast<uint64_t>(::getpid())); // what the kernel told the driver

    std::vector<uint8_t> data(1024);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
    auto rev = uc->call(1, {}, data, 0, 1024);
    ASSERT_TRUE(rev.ok()) << returnName(rev.status);
    EXPECT_EQ(rev.structure, std::vector<uint8_t>(data.rbegin(), data.rend()));

    // The C-shaped call: capacities in, sizes out.
    uint64_t sums[4] = {};
    uint32_t count = 4;
    uint8_t out[16] = {};
    size_t outSize = sizeof out;
    EXPECT_EQ(uc->callMethod(0, in, 2, nullptr, 0, sums, &count, out, &outSize), kReturnSuccess);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(sums[0], 42u);
    EXPECT_EQ(outSize, 0u);
    const uint8_t abc[] = {'a', 'b', 'c'};
    outSize = sizeof out;
    count = 0;
    EXPECT_EQ(uc->callMethod(1, nullptr, 0, abc, 3, nullptr, &count, out, &outSize), kReturnSuccess);
    EXPECT_EQ(outSize, 3u);
    EXPECT_EQ(std::memcmp(out, "cba", 3), 0);
}

TEST_F(UserClientTest, BadCallsGetTheirErrors) {
    auto uc = open();
    ASSERT_TRUE(uc);
    std::vector<uint64_t> one = {1}, two = {1, 2}, many(kMaxScalarCount + 1, 1);
    std::vector<uint8_t> small(8), overMethod(1025), overProtocol(kMaxStructureSize + 1);
    struct Case {
        const char* what;
        uint32_t selector;
        std::vector<uint64_t> scalars;
        std::vector<uint8_t> structure;
        uint32_t scalarCap, structCap;
        Return expected;
    };
    const Case cases[] = {
        {"unknown selector", 1000, {}, {}, 0, 0, kReturnUnsupported},
        {"too few scalars", 0, one, {}, 2, 0, kReturnBadArgument},
        {"structure to a scalar method", 0, two, small, 2, 0, kReturnBadArgument},
        {"structure over the method's limit", 1, {}, overMethod, 0, 2048, kReturnBadArgument},
        {"structure over the protocol's limit", 1, {}, overProtocol, 0, 0, kReturnMessageTooLarge},
        {"scalars over the protocol's limit", 0, many, {}, 0, 0, kReturnMessageTooLarge},
        {"capacity over the protocol's limit", 1, {}, small, 0, kMaxStructureSize + 1, kReturnMessageTooLarge},
        {"output larger than the caller's room", 0, two, {}, 1, 0, kReturnOverrun},
        {"structure output with no room", 1, {}, small, 0, 4, kReturnOverrun},
        {"never completed", 5, {}, {}, 0, 0, kReturnNoCompletion},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = uc->call(c.selector, c.scalars, c.structure, c.scalarCap, c.structCap);
        EXPECT_EQ(r.status, c.expected) << returnName(r.status);
        EXPECT_TRUE(r.scalars.empty());
        EXPECT_TRUE(r.structure.empty());
    }
    // None of them broke the connection.
    EXPECT_TRUE(uc->call(0, two, {}, 2, 0).ok());
}

TEST_F(UserClientTest, OpenFailures) {
    std::shared_ptr<UserClient> uc;
    EXPECT_EQ(UserClient::open(service_, 99, &uc), kReturnNotPermitted); // the driver's own answer
    EXPECT_FALSE(uc);
    EXPECT_EQ(UserClient::open(service_, kInterestConnectionType, &uc), kReturnBadArgument);
    EXPECT_EQ(UserClient::open(Entry(), 0, &uc), kReturnBadArgument);
    EXPECT_EQ(UserClient::open(matchingService(Matching::byName("NoClient")), 0, &uc), kReturnUnsupported);
    EXPECT_EQ(UserClient::open(matchingService(Matching::byName("NobodyHome")), 0, &uc), kReturnNotResponding);
}

TEST_F(UserClientTest, NotificationFromTheDriverArrives) {
    auto uc = open();
    ASSERT_TRUE(uc);
    auto queue = dispatch::Queue::create("test.notifications");
    std::mutex m;
    std::vector<DriverNotification> got;
    uc->setNotificationHandler(Target::queue(queue), [&](const DriverNotification& n) {
        std::lock_guard<std::mutex> lock(m);
        got.push_back(n);
    });
    uint64_t type[] = {0x1234};
    ASSERT_TRUE(uc->call(2, type).ok());
    ASSERT_TRUE(tessel::testing::waitFor([&] {
        std::lock_guard<std::mutex> lock(m);
        return !got.empty();
    }, 30s));
    std::lock_guard<std::mutex> lock(m);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].type, 0x1234u);
    EXPECT_EQ(got[0].data, (std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o'}));
    EXPECT_EQ(got[0].scalars, std::vector<uint64_t>{uc->clientId()});
}

TEST_F(UserClientTest, CallsRunConcurrentlyAndCloseEndsABlockedOne) {
    auto uc = open();
    ASSERT_TRUE(uc);
    std::atomic<Return> waited{kReturnSuccess};
    std::atomic<bool> returned{false};
    std::thread blocked([&] {
        waited = uc->call(3).status;
        returned = true;
    });
    ASSERT_TRUE(driver_->waitForLine("waiting"));
    // Another call goes through while the first one waits.
    uint64_t in[] = {1, 2};
    EXPECT_TRUE(uc->call(0, in, {}, 2, 0).ok());
    EXPECT_FALSE(returned);
    uint64_t id = uc->clientId();
    uc->close();
    blocked.join();
    EXPECT_EQ(waited.load(), kReturnNotOpen);
    EXPECT_EQ(uc->call(0, in, {}, 2, 0).status, kReturnNotOpen);
    EXPECT_FALSE(uc->isOpen());
    EXPECT_TRUE(driver_->waitForLine("closed " + std::to_string(id)));
}

TEST_F(UserClientTest, NotificationsAndRepliesKeepTheirOrderWhoeverReads) {
    // One call waits (and may hold the socket meanwhile) while callers on
    // three threads each send notifications before their replies: every
    // reply reaches its own caller, and each thread's notifications arrive
    // in the order sent, whichever thread read them.
    auto uc = open();
    ASSERT_TRUE(uc);
    auto queue = dispatch::Queue::create("test.order");
    std::mutex m;
    std::vector<uint64_t> got;
    uc->setNotificationHandler(Target::queue(queue), [&](const DriverNotification& n) {
        std::lock_guard<std::mutex> lock(m);
        got.push_back(n.type);
    });
    CallResult waited;
    std::thread blocked([&] { waited = uc->call(3, {}, {}, 1, 0); });
    ASSERT_TRUE(driver_->waitForLine("waiting"));
    constexpr int kThreads = 3, kCalls = 50;
    std::atomic<int> failed{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < kThreads; ++t)
        callers.emplace_back([&, t] {
            for (int i = 0; i < kCalls; ++i) {
                uint64_t type[] = {uint64_t(t * 1000 + i)};
                if (!uc->call(2, type).ok()) ++failed;
            }
        });
    for (auto& c : callers) c.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_TRUE(uc->call(4).ok());
    blocked.join();
    EXPECT_TRUE(waited.ok()) << returnName(waited.status);
    EXPECT_EQ(waited.scalars, std::vector<uint64_t>{7});
    ASSERT_TRUE(tessel::testing::waitFor([&] {
        std::lock_guard<std::mutex> lock(m);
        return got.size() >= size_t(kThreads * kCalls);
    }, 30s));
    std::lock_guard<std::mutex> lock(m);
    ASSERT_EQ(got.size(), size_t(kThreads * kCalls));
    int next[kThreads] = {};
    for (uint64_t type : got) {
        int t = int(type / 1000);
        ASSERT_LT(t, kThreads);
        EXPECT_EQ(type % 1000, uint64_t(next[t]++)) << "thread " << t;
    }
}

TEST_F(UserClientTest, AsynchronousMethodCompletesFromAnotherCall) {
    auto a = open();
    auto b = open();
    ASSERT_TRUE(a && b);
    CallResult result;
    std::thread blocked([&] { result = a->call(3, {}, {}, 1, 0); });
    ASSERT_TRUE(driver_->waitForLine("waiting"));
    EXPECT_TRUE(b->call(4).ok());
    blocked.join();
    EXPECT_TRUE(result.ok()) << returnName(result.status);
    EXPECT_EQ(result.scalars, std::vector<uint64_t>{7});
}

TEST_F(UserClientTest, DriverThatDiesEndsCalls) {
    auto uc = open();
    ASSERT_TRUE(uc);
    Return status = kReturnSuccess;
    std::thread blocked([&] { status = uc->call(3).status; });
    ASSERT_TRUE(driver_->waitForLine("waiting"));
    driver_->kill();
    blocked.join();
    EXPECT_EQ(status, kReturnNotResponding);
    EXPECT_EQ(uc->call(0).status, kReturnNotResponding);
}

TEST_F(UserClientTest, SharedMemoryIsSeenByBothSides) {
    auto uc = open();
    ASSERT_TRUE(uc);
    MemoryMapping m;
    ASSERT_EQ(uc->mapMemory(1, &m), kReturnSuccess);
    ASSERT_TRUE(m.valid());
    ASSERT_EQ(m.size(), 4096u);
    EXPECT_EQ(std::memcmp(m.address(), "driver", 6), 0);
    std::memcpy(m.address(), "client was here!", 16);
    auto peek = uc->call(6, {}, {}, 0, 16);
    ASSERT_TRUE(peek.ok());
    EXPECT_EQ(std::string(peek.structure.begin(), peek.structure.end()), "client was here!");
    MemoryMapping none;
    EXPECT_EQ(uc->mapMemory(2, &none), kReturnBadArgument);
    EXPECT_FALSE(none.valid());
}

// Whatever arrives on the socket, the driver drops that connection alone
// and keeps serving.
TEST_F(UserClientTest, MalformedFramesDoNotHurtTheDriver) {
    auto good = open();
    ASSERT_TRUE(good);
    auto validOpen = wire::encode({1, wire::Open{0, "TestDriver"}});
    auto badMagic = validOpen;
    badMagic[0] ^= 0xff;
    auto shortLength = validOpen;
    shortLength[8] = 3;
    auto callReply = wire::encode({1, wire::CallReply{0, {}, {}}});
    auto huge = std::vector<uint8_t>(wire::kMaxFrameSize + 100, 0x41);
    std::memcpy(huge.data(), validOpen.data(), wire::kHeaderSize);
    auto truncatedCall = wire::encode({2, wire::Call{0, {1, 2}, {}, 2, 0}});
    truncatedCall.resize(truncatedCall.size() - 3);
    const std::vector<std::pair<const char*, std::vector<uint8_t>>> frames = {
        {"one byte", {0x00}},
        {"random text", std::vector<uint8_t>(200, 'z')},
        {"bad magic", badMagic},
        {"wrong length", shortLength},
        {"a frame only drivers send", callReply},
        {"larger than any frame", huge},
        {"truncated call", truncatedCall},
    };
    for (const auto& [what, bytes] : frames) {
        SCOPED_TRACE(what);
        UniqueFd raw = detail::connectSeqpacket(detail::endpointSocketPath("TestDriver"));
        ASSERT_TRUE(raw);
        detail::sizeBuffers(raw.get());
        // An open first, so later frames reach a client the driver knows.
        ASSERT_TRUE(detail::sendMessage(raw.get(), validOpen));
        ASSERT_TRUE(detail::sendMessage(raw.get(), bytes)) << std::strerror(errno);
        // The reply to the open, then the end of the connection.
        std::vector<uint8_t> buf;
        bool truncated = false;
        ASSERT_GT(detail::receiveMessage(raw.get(), buf, wire::kMaxFrameSize, truncated), 0);
        auto reply = wire::decode(buf);
        ASSERT_TRUE(reply);
        EXPECT_TRUE(std::holds_alternative<wire::OpenReply>(reply->body));
        EXPECT_EQ(detail::receiveMessage(raw.get(), buf, wire::kMaxFrameSize, truncated), 0);
    }
    uint64_t in[] = {2, 3};
    auto r = good->call(0, in, {}, 2, 0);
    EXPECT_TRUE(r.ok());
    auto fresh = open();
    ASSERT_TRUE(fresh);
    EXPECT_TRUE(fresh->call(0, in, {}, 2, 0).ok());
}

TEST_F(UserClientTest, CallBeforeOpenIsRefused) {
    UniqueFd raw = detail::connectSeqpacket(detail::endpointSocketPath("TestDriver"));
    ASSERT_TRUE(raw);
    ASSERT_TRUE(detail::sendMessage(raw.get(), wire::encode({5, wire::Call{0, {1, 2}, {}, 2, 0}})));
    std::vector<uint8_t> buf;
    bool truncated = false;
    ASSERT_GT(detail::receiveMessage(raw.get(), buf, wire::kMaxFrameSize, truncated), 0);
    auto reply = wire::decode(buf);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->requestId, 5u);
    auto* r = std::get_if<wire::CallReply>(&reply->body);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, kReturnNotOpen);
}

} // namespace
} // namespace tessel::deviceports
