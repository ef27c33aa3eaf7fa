// The hub run on a thread of the test, spoken to with raw frames.
#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "platform/base/unix_socket.h"
#include "platform/notify/hub.h"
#include "platform/notify/notify.h"
#include "platform/notify/tests/raw_connection.h"
#include "platform/notify/wire.h"
#include "platform/testing/testing.h"

namespace tessel::notify {
namespace {

using wire::Message;
using wire::Type;

Message reg(uint32_t token, std::string name) { return {Type::Register, 0, token, 0, 0, std::move(name)}; }
Message postOf(std::string name) { return {Type::Post, 0, 0, 0, 0, std::move(name)}; }
Message cancelOf(uint32_t token) { return {Type::Cancel, 0, token, 0, 0, ""}; }
Message setOf(uint32_t token, uint64_t state) { return {Type::SetState, 0, token, 0, state, ""}; }
Message getOf(uint32_t token) { return {Type::GetState, 0, token, 0, 0, ""}; }

class NotifyHub : public ::testing::Test {
protected:
    void SetUp() override {
        socket_ = testing::testRoot() / "hub.sock";
        hub_ = Hub::create({socket_, {}});
        ASSERT_TRUE(hub_);
        thread_ = std::thread([this] { hub_->run(); });
    }
    void TearDown() override {
        if (hub_) hub_->stop();
        if (thread_.joinable()) thread_.join();
    }
    RawConnection client() { return RawConnection(socket_); }

    std::filesystem::path socket_;
    std::unique_ptr<Hub> hub_;
    std::thread thread_;
};

TEST_F(NotifyHub, PostReachesEveryRegistrationAndThePostersOwnComesBeforeItsReply) {
    RawConnection a = client(), b = client();
    ASSERT_EQ(a.request(reg(1, "n")), kOK);
    ASSERT_EQ(b.request(reg(7, "n")), kOK);
    ASSERT_EQ(b.request(reg(8, "other")), kOK);

    a.send({Type::Post, 55, 0, 0, 0, "n"});
    auto first = a.next();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->type, Type::Notify);
    EXPECT_EQ(first->token, 1u);
    auto reply = a.next();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->type, Type::Reply);
    EXPECT_EQ(reply->requestId, 55u);
    EXPECT_EQ(reply->status, kOK);

    auto atB = b.next();
    ASSERT_TRUE(atB);
    EXPECT_EQ(atB->type, Type::Notify);
    EXPECT_EQ(atB->token, 7u); // not 8: another name
}

TEST_F(NotifyHub, StateIsPerNameSharedByConnectionsAndOutlivesItsRegistrations) {
    RawConnection a = client(), b = client();
    ASSERT_EQ(a.request(reg(1, "n")), kOK);
    ASSERT_EQ(a.request(reg(2, "m")), kOK);
    ASSERT_EQ(a.request(setOf(1, 0xdeadbeefcafef00dull)), kOK);
    ASSERT_EQ(b.request(reg(1, "n")), kOK);
    uint64_t state = 0;
    ASSERT_EQ(b.request(getOf(1), &state), kOK);
    EXPECT_EQ(state, 0xdeadbeefcafef00dull);
    ASSERT_EQ(a.request(getOf(2), &state), kOK);
    EXPECT_EQ(state, 0u);

    { RawConnection gone = std::move(a); } // a's registrations go with its connection
    RawConnection c = client();
    ASSERT_EQ(c.request(reg(3, "n")), kOK);
    ASSERT_EQ(c.request(getOf(3), &state), kOK);
    EXPECT_EQ(state, 0xdeadbeefcafef00dull);

    // With every registration of the name cancelled, its value still stays.
    ASSERT_EQ(b.request(cancelOf(1)), kOK);
    ASSERT_EQ(c.request(cancelOf(3)), kOK);
    RawConnection d = client();
    ASSERT_EQ(d.request(reg(9, "n")), kOK);
    ASSERT_EQ(d.request(getOf(9), &state), kOK);
    EXPECT_EQ(state, 0xdeadbeefcafef00dull);
}

// One connection holds at most its share of registrations: past it a new
// token fails, while a token it holds may still be registered again and
// another connection is not held back.
TEST_F(NotifyHub, RegistrationsOfAConnectionAreBounded) {
    RawConnection a = client();
    std::vector<uint8_t> frames;
    for (uint32_t token = 1; token <= Hub::kMaxRegistrationsPerClient; ++token)
        ASSERT_TRUE(wire::encode(reg(token, "n"), frames)); // request id 0: no replies
    a.sendBytes(frames);
    EXPECT_EQ(a.request(reg(Hub::kMaxRegistrationsPerClient + 1, "n")), kFailed);
    EXPECT_EQ(a.request(reg(1, "m")), kOK) << "a token held is replaced";
    RawConnection b = client();
    EXPECT_EQ(b.request(reg(1, "n")), kOK);
}

TEST_F(NotifyHub, RequestErrors) {
    RawConnection a = client();
    EXPECT_EQ(a.request(reg(1, "")), kInvalidName);
    EXPECT_EQ(a.request(postOf("")), kInvalidName);
    EXPECT_EQ(a.request(cancelOf(1)), kInvalidToken);
    EXPECT_EQ(a.request(setOf(1, 5)), kInvalidToken);
    EXPECT_EQ(a.request(getOf(1)), kInvalidToken);
    // Tokens belong to their connection.
    RawConnection b = client();
    ASSERT_EQ(b.request(reg(4, "n")), kOK);
    EXPECT_EQ(a.request(getOf(4)), kInvalidToken);
    EXPECT_EQ(a.request(cancelOf(4)), kInvalidToken);
}

TEST_F(NotifyHub, CancelledAndReplacedRegistrationsAreNotNotified) {
    RawConnection a = client(), poster = client();
    ASSERT_EQ(a.request(reg(1, "n")), kOK);
    ASSERT_EQ(a.request(reg(2, "n")), kOK);
    ASSERT_EQ(a.request(cancelOf(1)), kOK);
    ASSERT_EQ(a.request(reg(2, "n")), kOK); // again: replaces, does not add
    ASSERT_EQ(a.request(reg(3, "other")), kOK);
    ASSERT_EQ(a.request(reg(3, "n")), kOK); // moved to "n"
    ASSERT_EQ(poster.request(postOf("other")), kOK);
    ASSERT_EQ(poster.request(postOf("n")), kOK);
    a.send({Type::Post, 99, 0, 0, 0, "end"});
    std::vector<uint32_t> tokens;
    for (auto m = a.next(); m && m->type == Type::Notify; m = a.next()) tokens.push_back(m->token);
    // Exactly one each for 2 and 3, in either order, then the reply to 99.
    std::sort(tokens.begin(), tokens.end());
    EXPECT_EQ(tokens, (std::vector<uint32_t>{2, 3}));
}

TEST_F(NotifyHub, RequestIdZeroGetsNoReply) {
    RawConnection a = client();
    a.send(reg(1, "n")); // id 0
    a.send({Type::Post, 9, 0, 0, 0, "n"});
    auto m = a.next();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->type, Type::Notify); // the registration happened, unanswered
    m = a.next();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->requestId, 9u);
}

TEST_F(NotifyHub, MalformedFrameClosesOnlyThatConnection) {
    const std::vector<std::vector<uint8_t>> garbage = {
        {0xff, 0xff, 0xff, 0xff, 1, 3},                 // absurd length
        {0, 0, 0, 6, 9, 65, 0, 0, 0, 1},                 // wrong version
        {0, 0, 0, 6, wire::kVersion, 200, 0, 0, 0, 1},   // unknown type
        {0, 0, 0, 6, wire::kVersion, 65, 0, 0, 0, 1},    // a Notify: only the hub sends those
        {0, 0, 0, 4, wire::kVersion, 3, 0, 0},           // Post cut short
    };
    RawConnection bystander = client();
    ASSERT_EQ(bystander.request(reg(1, "n")), kOK);
    for (const auto& bytes : garbage) {
        RawConnection bad = client();
        ASSERT_TRUE(bad.connected());
        ASSERT_EQ(bad.request(reg(1, "n")), kOK);
        bad.sendBytes(bytes);
        EXPECT_TRUE(bad.closedByPeer());

        RawConnection poster = client();
        ASSERT_EQ(poster.request(postOf("n")), kOK);
        auto m = bystander.next();
        ASSERT_TRUE(m);
        EXPECT_EQ(m->type, Type::Notify);
        EXPECT_EQ(m->token, 1u);
    }
}

TEST_F(NotifyHub, ClientThatNeverReadsIsDisconnectedAndOthersGoOn) {
    RawConnection bystander = client(), poster = client();
    ASSERT_EQ(bystander.request(reg(1, "n")), kOK);
    // Requests whose replies are never read: twice the reply bytes the hub
    // keeps for one client (the kernel's socket buffers hold some too).
    UniqueFd greedy = net::connectUnix(socket_);
    ASSERT_TRUE(greedy);
    std::vector<uint8_t> frames;
    const size_t replySize = 4 + 2 + 4 + 4 + 8;
    for (size_t i = 0; i < 2 * Hub::kMaxPendingOutput / replySize; ++i)
        wire::encode({Type::GetState, static_cast<uint32_t>(i + 1), 1, 0, 0, ""}, frames);
    net::writeAll(greedy.get(), frames.data(), frames.size()); // may fail once the hub hangs up
    // Whatever was already sent drains, then the stream ends.
    bool ended = false;
    uint8_t chunk[65536];
    for (;;) {
        pollfd p{greedy.get(), POLLIN, 0};
        if (::poll(&p, 1, 30000) != 1) break;
        ssize_t n = ::read(greedy.get(), chunk, sizeof chunk);
        if (n <= 0) {
            ended = true;
            break;
        }
    }
    EXPECT_TRUE(ended);
    ASSERT_EQ(poster.request(postOf("n")), kOK);
    auto m = bystander.next();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->token, 1u);
}

TEST(NotifyHubLifetime, RunEndsWhenTheWatchedDirectoryDisappears) {
    auto dir = testing::testRoot() / "watched";
    std::filesystem::create_directories(dir);
    auto hub = Hub::create({testing::testRoot() / "w.sock", dir});
    ASSERT_TRUE(hub);
    std::atomic<bool> done = false;
    std::thread t([&] {
        hub->run();
        done = true;
    });
    std::filesystem::remove_all(dir);
    bool ended = testing::waitFor([&] { return done.load(); }, std::chrono::seconds(30));
    if (!ended) hub->stop();
    t.join();
    EXPECT_TRUE(ended);
}

} // namespace
} // namespace tessel::notify
