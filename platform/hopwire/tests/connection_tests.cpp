// Connections and listeners inside one process: over socket pairs, and
// through the service registry.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <future>
#include <thread>

#include "platform/hopwire/hopwire.h"
#include "platform/hopwire/tests/test_support.h"
#include "platform/hopwire/wire.h"
#include "platform/log/log.h"
#include "platform/testing/testing.h"

namespace tessel::hopwire {
namespace {

using namespace std::chrono_literals;
using test::EventLog;
using test::descriptorsReferring;
using test::fdTarget;

std::pair<UniqueFd, UniqueFd> seqpacketPair() {
    int sv[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv), 0);
    return {UniqueFd(sv[0]), UniqueFd(sv[1])};
}

// Requests marked "silent" that were kept unanswered.
struct Silent {
    std::mutex mu;
    std::vector<Ref<Dictionary>> requests;
    bool waitAny() {
        return testing::waitFor([this] {
            std::lock_guard lock(mu);
            return !requests.empty();
        });
    }
    Ref<Dictionary> first() {
        std::lock_guard lock(mu);
        return requests.at(0);
    }
};

// Answers every request with {"echo": <its "value">}, except "silent" ones.
void serveEcho(const ConnectionPtr& c, std::shared_ptr<Silent> silent = nullptr) {
    Connection* raw = c.get();
    c->setEventHandler([raw, silent](const Ref<Object>& e) {
        auto msg = prim::cast<Dictionary>(e);
        if (!msg) return;
        if (msg->getBool("silent")) {
            if (silent) {
                std::lock_guard lock(silent->mu);
                silent->requests.push_back(msg);
            }
            return;
        }
        if (auto reply = msg->createReply()) {
            reply->set("echo", msg->get("value"));
            raw->send(reply);
        }
    });
}

// Answers every request with `burst` one-way messages {"seq": 0...} and
// then its reply {"echo": <its "value">}; `sent` is set once all went.
void serveBurstThenReply(const ConnectionPtr& c, int burst, std::shared_ptr<std::atomic<bool>> sent = nullptr) {
    Connection* raw = c.get();
    c->setEventHandler([raw, burst, sent](const Ref<Object>& e) {
        auto msg = prim::cast<Dictionary>(e);
        if (!msg) return;
        for (int i = 0; i < burst; ++i) raw->send(dict({{"seq", i}}));
        if (auto reply = msg->createReply()) {
            reply->setInt64("echo", msg->getInt64("value"));
            raw->send(reply);
        }
        if (sent) *sent = true;
    });
}

// Sync calls of `calls` values on each of `threads` threads at once, to an
// echoing peer; returns how many replies were missing or another's.
int callEchoFromThreads(const ConnectionPtr& c, int threads, int calls) {
    std::atomic<int> wrong{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < threads; ++t)
        callers.emplace_back([&, t] {
            for (int i = 0; i < calls; ++i) {
                int64_t value = t * 1000 + i;
                auto reply = prim::cast<Dictionary>(c->sendWithReplySync(dict({{"value", value}}), 20s));
                if (!reply || reply->getInt64("echo") != value) ++wrong;
            }
        });
    for (auto& t : callers) t.join();
    return wrong.load();
}

class HopwirePair : public ::testing::Test {
protected:
    void SetUp() override {
        auto [x, y] = seqpacketPair();
        a = Connection::createWithSocket(std::move(x), dispatch::Queue::create("a"));
        b = Connection::createWithSocket(std::move(y), dispatch::Queue::create("b"));
        a->setEventHandler(aLog.handler());
    }
    void TearDown() override {
        a->cancel();
        b->cancel();
    }
    // Sends one request from a, its reply to `reply`; the request as b
    // received it (null when it did not come).
    Ref<Dictionary> requestAtB(EventLog& reply) {
        b->setEventHandler(atB.handler());
        a->resume();
        b->resume();
        a->sendWithReply(dict({{"value", 1}}), nullptr, reply.replyHandler());
        return atB.waitCount(1) ? atB.messages().at(0) : nullptr;
    }
    ConnectionPtr a, b;
    EventLog aLog, atB; // atB: what b received through requestAtB
};

TEST_F(HopwirePair, RequestAndReply) {
    serveEcho(b);
    a->resume();
    b->resume();
    EventLog replies;
    a->sendWithReply(dict({{"value", "async"}}), nullptr, replies.replyHandler());
    auto sync = prim::cast<Dictionary>(a->sendWithReplySync(dict({{"value", 42}}), 20s));
    ASSERT_TRUE(sync);
    EXPECT_EQ(sync->getInt64("echo"), 42);
    EXPECT_TRUE(sync->isReply() == false && sync->wantsReply() == false);
    ASSERT_TRUE(replies.waitCount(1));
    auto r = prim::cast<Dictionary>(replies.events()[0]);
    ASSERT_TRUE(r);
    EXPECT_STREQ(r->getString("echo"), "async");
    // Replies go to their handlers, never to the event handler.
    EXPECT_TRUE(aLog.messages().empty());
}

TEST_F(HopwirePair, MessagesLargerThanARecordArriveWhole) {
    serveEcho(b);
    a->resume();
    b->resume();
    std::vector<uint8_t> big(3u << 20);
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
    auto m = Dictionary::make();
    m->setData("value", big);
    auto reply = prim::cast<Dictionary>(a->sendWithReplySync(m, 30s));
    ASSERT_TRUE(reply);
    auto got = reply->getData("echo");
    EXPECT_TRUE(std::equal(got.begin(), got.end(), big.begin(), big.end()));
}

TEST_F(HopwirePair, MessagesArriveInOrderAndWaitWhileSuspended) {
    EventLog bLog;
    b->setEventHandler(bLog.handler());
    a->resume();
    b->resume();
    b->suspend();
    // Far more than the receiver queues before it stops reading, so the
    // sender's side fills up too.
    constexpr int kCount = 5000;
    for (int i = 0; i < kCount; ++i) ASSERT_TRUE(a->send(dict({{"seq", i}, {"pad", std::string(200, 'p')}})));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(bLog.count(), 0u);
    b->resume();
    ASSERT_TRUE(bLog.waitCount(kCount, 60s));
    auto msgs = bLog.messages();
    ASSERT_EQ(msgs.size(), size_t(kCount));
    for (int i = 0; i < kCount; ++i) ASSERT_EQ(msgs[i]->getInt64("seq"), i);
}

TEST_F(HopwirePair, SyncReplyTimesOutAndALateReplyIsDropped) {
    auto silent = std::make_shared<Silent>();
    serveEcho(b, silent);
    a->resume();
    b->resume();
    auto r = a->sendWithReplySync(dict({{"silent", true}}), 200ms);
    EXPECT_TRUE(isError(r, Error::kReplyTimedOut)) << r->description();
    // Answer the abandoned request now; the next sync call must get its own reply.
    ASSERT_TRUE(silent->waitAny());
    auto late = silent->first()->createReply();
    late->setString("echo", "late");
    ASSERT_TRUE(b->send(late));
    auto next = prim::cast<Dictionary>(a->sendWithReplySync(dict({{"value", "fresh"}}), 20s));
    ASSERT_TRUE(next);
    EXPECT_STREQ(next->getString("echo"), "fresh");
    EXPECT_TRUE(aLog.messages().empty());
}

// Time-outs of any length, one after another on one connection, each end
// no sooner than asked and not long after; the connection still answers.
TEST_F(HopwirePair, SyncTimeOutsOfEveryLengthEndOnTime) {
    auto silent = std::make_shared<Silent>();
    serveEcho(b, silent);
    a->resume();
    b->resume();
    using std::chrono::milliseconds;
    for (milliseconds timeout : {milliseconds(5), milliseconds(40), milliseconds(1300), milliseconds(2), milliseconds(250)}) {
        SCOPED_TRACE(timeout.count());
        auto started = std::chrono::steady_clock::now();
        auto r = a->sendWithReplySync(dict({{"silent", true}}), timeout);
        auto took = std::chrono::steady_clock::now() - started;
        EXPECT_TRUE(isError(r, Error::kReplyTimedOut)) << r->description();
        EXPECT_GE(took, timeout);
        EXPECT_LT(took, timeout + 3s);
        auto answered = prim::cast<Dictionary>(a->sendWithReplySync(dict({{"value", int64_t(timeout.count())}}), 20s));
        ASSERT_TRUE(answered);
        EXPECT_EQ(answered->getInt64("echo"), timeout.count());
    }
}

TEST_F(HopwirePair, ASyncCallerHandsOnWhatArrivesBeforeItsReply) {
    // The service sends a burst of messages, then answers: the caller,
    // which reads for its own reply, delivers the burst in order too.
    constexpr int kBurst = 300;
    serveBurstThenReply(b, kBurst);
    a->resume();
    b->resume();
    for (int round = 0; round < 3; ++round) {
        auto reply = prim::cast<Dictionary>(a->sendWithReplySync(dict({{"value", round}}), 20s));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->getInt64("echo"), round);
    }
    ASSERT_TRUE(aLog.waitCount(3 * kBurst));
    auto msgs = aLog.messages();
    ASSERT_EQ(msgs.size(), size_t(3 * kBurst));
    for (size_t i = 0; i < msgs.size(); ++i) ASSERT_EQ(msgs[i]->getInt64("seq"), int64_t(i % kBurst));
}

TEST_F(HopwirePair, WhatArrivesAfterASyncReplyReachesTheHandlerInOrder) {
    // The service answers, then sends more at once: the caller stops
    // reading at its reply, and what it left in the socket reaches the
    // event handler anyway, in order, with one large message among them.
    constexpr int kAfter = 50;
    Connection* raw = b.get();
    b->setEventHandler([raw](const Ref<Object>& e) {
        auto msg = prim::cast<Dictionary>(e);
        if (!msg) return;
        if (auto reply = msg->createReply()) {
            reply->setInt64("echo", msg->getInt64("value"));
            raw->send(reply);
        }
        for (int i = 0; i < kAfter; ++i) {
            auto m = dict({{"seq", i}});
            if (i == kAfter / 2) m->setString("bulk", std::string(200 * 1024, 'x'));
            raw->send(m);
        }
    });
    a->resume();
    b->resume();
    constexpr int kRounds = 20;
    for (int round = 0; round < kRounds; ++round) {
        auto reply = prim::cast<Dictionary>(a->sendWithReplySync(dict({{"value", round}}), 20s));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->getInt64("echo"), round);
    }
    ASSERT_TRUE(aLog.waitCount(kRounds * kAfter));
    auto msgs = aLog.messages();
    ASSERT_EQ(msgs.size(), size_t(kRounds * kAfter));
    for (size_t i = 0; i < msgs.size(); ++i) {
        ASSERT_EQ(msgs[i]->getInt64("seq"), int64_t(i % kAfter));
        const char* bulk = msgs[i]->getString("bulk");
        EXPECT_EQ(bulk ? std::strlen(bulk) : 0u, i % kAfter == kAfter / 2 ? 200u * 1024 : 0u);
    }
}

TEST_F(HopwirePair, SyncCallersOnManyThreadsEachGetTheirOwnReply) {
    serveEcho(b);
    a->resume();
    b->resume();
    EXPECT_EQ(callEchoFromThreads(a, 8, 100), 0);
    EXPECT_TRUE(aLog.messages().empty());
}

TEST_F(HopwirePair, AReplyBehindAFullEventQueueComesOnceTheHandlerCatchesUp) {
    // The caller reads for its reply from the moment it sends, but more
    // events come first than may wait for a stalled handler: reading
    // pauses with the reply still in the socket, and once the handler
    // goes on, the rest is read and the reply handed to the caller, with
    // every event before it delivered in order.
    constexpr int kBurst = 1500;
    auto sentAll = std::make_shared<std::atomic<bool>>(false);
    serveBurstThenReply(b, kBurst, sentAll);
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    auto seen = std::make_shared<std::vector<int64_t>>();
    a->setEventHandler([opened, seen, log = aLog](const Ref<Object>& e) {
        if (seen->empty()) opened.wait();
        if (auto msg = prim::cast<Dictionary>(e)) seen->push_back(msg->getInt64("seq"));
        log.add(e);
    });
    a->resume();
    b->resume();
    std::atomic<bool> returned{false};
    Ref<Object> result;
    std::thread caller([&] {
        result = a->sendWithReplySync(dict({{"value", 7}}), 60s);
        returned = true;
    });
    ASSERT_TRUE(testing::waitFor([&] { return sentAll->load(); }));
    // The reply waits behind events the stalled handler holds back.
    EXPECT_FALSE(returned);
    gate.set_value();
    caller.join();
    auto reply = prim::cast<Dictionary>(result);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->getInt64("echo"), 7);
    ASSERT_TRUE(aLog.waitCount(kBurst));
    auto msgs = aLog.messages();
    ASSERT_EQ(msgs.size(), size_t(kBurst));
    for (size_t i = 0; i < msgs.size(); ++i) ASSERT_EQ(msgs[i]->getInt64("seq"), int64_t(i));
}

TEST_F(HopwirePair, SyncRepliesReachTheirCallersWhileTheLoopReadsAStream) {
    // The service streams one-way messages while callers on two threads
    // wait for replies: a reply read by the I/O thread, or by the other
    // caller, reaches its own caller, and the stream arrives whole and in
    // order whoever read each part of it.
    constexpr int kStream = 3000;
    serveEcho(b);
    a->resume();
    b->resume();
    std::thread stream([&] {
        for (int i = 0; i < kStream; ++i) b->send(dict({{"seq", i}}));
    });
    EXPECT_EQ(callEchoFromThreads(a, 2, 200), 0);
    stream.join();
    ASSERT_TRUE(aLog.waitCount(kStream));
    auto msgs = aLog.messages();
    ASSERT_EQ(msgs.size(), size_t(kStream));
    for (size_t i = 0; i < msgs.size(); ++i) ASSERT_EQ(msgs[i]->getInt64("seq"), int64_t(i));
}

TEST(HopwireConnection, AnEndedConnectionWakesItsSyncCallerAtOnce) {
    // Ended from the caller's side, and by the peer.
    for (bool byPeer : {false, true}) {
        auto [x, y] = seqpacketPair();
        auto a = Connection::createWithSocket(std::move(x), dispatch::Queue::create("a"));
        auto b = Connection::createWithSocket(std::move(y), dispatch::Queue::create("b"));
        a->setEventHandler([](const Ref<Object>&) {});
        auto silent = std::make_shared<Silent>();
        serveEcho(b, silent);
        a->resume();
        b->resume();
        Ref<Object> result;
        auto started = std::chrono::steady_clock::now();
        std::thread caller([&] { result = a->sendWithReplySync(dict({{"silent", true}}), 60s); });
        ASSERT_TRUE(silent->waitAny());
        (byPeer ? b : a)->cancel();
        caller.join();
        EXPECT_TRUE(isError(result, Error::kConnectionInvalid)) << byPeer << ": " << result->description();
        EXPECT_LT(std::chrono::steady_clock::now() - started, 30s) << byPeer;
        a->cancel();
        b->cancel();
    }
}

TEST_F(HopwirePair, CancelEndsEverything) {
    auto silent = std::make_shared<Silent>();
    serveEcho(b, silent);
    EventLog bLog;
    a->resume();
    b->resume();
    EventLog pendingReply;
    a->sendWithReply(dict({{"silent", true}}), nullptr, pendingReply.replyHandler());
    ASSERT_TRUE(silent->waitAny());
    b->setEventHandler(bLog.handler());
    a->cancel();

    ASSERT_TRUE(pendingReply.waitCount(1));
    EXPECT_TRUE(isError(pendingReply.events()[0], Error::kConnectionInvalid));
    ASSERT_TRUE(aLog.waitError(Error::kConnectionInvalid));
    EXPECT_FALSE(a->send(dict({{"value", 1}})));
    EventLog after;
    a->sendWithReply(dict({{"value", 1}}), nullptr, after.replyHandler());
    ASSERT_TRUE(after.waitCount(1));
    EXPECT_TRUE(isError(after.events()[0], Error::kConnectionInvalid));
    // The peer of a socket connection cannot come back: invalid, not interrupted.
    ASSERT_TRUE(bLog.waitError(Error::kConnectionInvalid));
    // Nothing follows the final event.
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(isError(aLog.events().back(), Error::kConnectionInvalid));
    EXPECT_EQ(aLog.count(), 1u);
}

TEST_F(HopwirePair, RepliesGoOnlyToTheirOwnConnection) {
    EventLog reply;
    auto request = requestAtB(reply);
    ASSERT_TRUE(request);
    EXPECT_TRUE(request->wantsReply());
    EXPECT_EQ(request->remoteConnection(), b);
    auto answer = request->createReply();
    ASSERT_TRUE(answer);
    EXPECT_FALSE(a->send(answer));
    EXPECT_TRUE(b->send(answer));
    ASSERT_TRUE(reply.waitCount(1));
    EXPECT_TRUE(prim::cast<Dictionary>(reply.events()[0]));
    // A one-way message has no reply to make.
    ASSERT_TRUE(a->send(dict({{"oneway", true}})));
    ASSERT_TRUE(atB.waitCount(2));
    EXPECT_FALSE(atB.messages().at(1)->createReply());
}

// A reply ends its exchange: sent as if it wanted one, its sender hears
// at once that it cannot, instead of waiting for an answer none will send.
TEST_F(HopwirePair, AReplyCannotWantAReply) {
    EventLog reply;
    auto request = requestAtB(reply);
    ASSERT_TRUE(request);
    auto answer = request->createReply();
    ASSERT_TRUE(answer);
    EventLog refused;
    b->sendWithReply(answer, nullptr, refused.replyHandler());
    ASSERT_TRUE(refused.waitCount(1));
    EXPECT_TRUE(isError(refused.events()[0], Error::kInvalidMessage));
    EXPECT_TRUE(isError(b->sendWithReplySync(answer, 20s), Error::kInvalidMessage));
    // The reply is still the caller's to send.
    EXPECT_TRUE(b->send(answer));
    ASSERT_TRUE(reply.waitCount(1));
    EXPECT_TRUE(prim::cast<Dictionary>(reply.events()[0]));
}

TEST_F(HopwirePair, UnencodableMessagesAreRefused) {
    a->resume();
    b->resume();
    auto bad = dict({{"error", Error::make(Error::kConnectionInvalid)}});
    EXPECT_FALSE(a->send(bad));
    EXPECT_FALSE(a->send(nullptr));
    EventLog reply;
    a->sendWithReply(bad, nullptr, reply.replyHandler());
    ASSERT_TRUE(reply.waitCount(1));
    EXPECT_TRUE(isError(reply.events()[0], Error::kInvalidMessage));
    // The connection itself is fine.
    serveEcho(b);
    EXPECT_TRUE(prim::cast<Dictionary>(a->sendWithReplySync(dict({{"value", 1}}), 20s)));
}

TEST(HopwireConnection, HandlersOfConnectionsSharingASerialQueueNeverOverlap) {
    auto shared = dispatch::Queue::create("shared");
    constexpr int kConnections = 6, kMessages = 150;
    std::atomic<int> active{0}, delivered{0};
    std::atomic<bool> overlap{false}, outOfOrder{false};
    std::vector<ConnectionPtr> receivers, senders;
    std::vector<int64_t> last(kConnections, -1); // each touched by its own connection's handler only
    for (int i = 0; i < kConnections; ++i) {
        auto [x, y] = seqpacketPair();
        auto r = Connection::createWithSocket(std::move(x), shared);
        r->setEventHandler([&, i](const Ref<Object>& e) {
            auto m = prim::cast<Dictionary>(e);
            if (!m) return;
            if (active.fetch_add(1) != 0) overlap = true;
            std::this_thread::sleep_for(20us);
            if (m->getInt64("seq") != last[i] + 1) outOfOrder = true;
            last[i] = m->getInt64("seq");
            active.fetch_sub(1);
            ++delivered;
        });
        r->resume();
        receivers.push_back(r);
        auto s = Connection::createWithSocket(std::move(y), nullptr);
        s->resume();
        senders.push_back(s);
    }
    std::vector<std::thread> threads;
    for (auto& s : senders)
        threads.emplace_back([s] {
            for (int n = 0; n < kMessages; ++n) s->send(dict({{"seq", n}}));
        });
    for (auto& t : threads) t.join();
    ASSERT_TRUE(testing::waitFor([&] { return delivered == kConnections * kMessages; }, 60s));
    EXPECT_FALSE(overlap);
    EXPECT_FALSE(outOfOrder);
    for (auto& c : receivers) c->cancel();
    for (auto& c : senders) c->cancel();
}

TEST(HopwireConnection, OneConnectionIsSerialEvenOnAConcurrentQueue) {
    constexpr int kConnections = 4, kMessages = 200;
    struct State {
        std::atomic<int> active{0};
        std::atomic<bool> overlap{false};
        int64_t last = -1;
        bool outOfOrder = false;
    };
    std::vector<std::unique_ptr<State>> states;
    std::atomic<int> delivered{0};
    std::vector<ConnectionPtr> all;
    for (int i = 0; i < kConnections; ++i) {
        states.push_back(std::make_unique<State>());
        State* st = states.back().get();
        auto [x, y] = seqpacketPair();
        auto r = Connection::createWithSocket(std::move(x), dispatch::Queue::global());
        r->setEventHandler([st, &delivered](const Ref<Object>& e) {
            auto m = prim::cast<Dictionary>(e);
            if (!m) return;
            if (st->active.fetch_add(1) != 0) st->overlap = true;
            std::this_thread::sleep_for(10us);
            if (m->getInt64("seq") != st->last + 1) st->outOfOrder = true;
            st->last = m->getInt64("seq");
            st->active.fetch_sub(1);
            ++delivered;
        });
        r->resume();
        auto s = Connection::createWithSocket(std::move(y), nullptr);
        s->resume();
        for (int n = 0; n < kMessages; ++n) s->send(dict({{"seq", n}}));
        all.push_back(r);
        all.push_back(s);
    }
    ASSERT_TRUE(testing::waitFor([&] { return delivered == kConnections * kMessages; }, 60s));
    for (auto& st : states) {
        EXPECT_FALSE(st->overlap);
        EXPECT_FALSE(st->outOfOrder);
    }
    for (auto& c : all) c->cancel();
}

// A handler may wait for as long as it likes, even for another
// connection's handler: whichever thread it runs on, the sockets are still
// read. Here each of three services waits for the next one's message, sent
// only once it has started, and every handler runs as its own queue.
TEST(HopwireConnection, HandlersWaitingForEachOtherNeverStallTheSockets) {
    constexpr int kLinks = 3;
    struct Link {
        dispatch::QueuePtr queue;
        ConnectionPtr service, client;
        dispatch::SemaphorePtr started = dispatch::Semaphore::create(0);
        dispatch::SemaphorePtr next = dispatch::Semaphore::create(0); // the next link's handler ran
        std::atomic<bool> onItsQueue{false}, waited{false};
    };
    std::vector<std::unique_ptr<Link>> links;
    for (int i = 0; i < kLinks; ++i) links.push_back(std::make_unique<Link>());
    std::atomic<int> done{0};
    for (int i = 0; i < kLinks; ++i) {
        Link& l = *links[i];
        auto [x, y] = seqpacketPair();
        l.queue = dispatch::Queue::create("link");
        l.service = Connection::createWithSocket(std::move(x), l.queue);
        Link* previous = i > 0 ? links[i - 1].get() : nullptr;
        const bool last = i == kLinks - 1;
        l.service->setEventHandler([&l, previous, last, &done](const Ref<Object>& e) {
            if (!prim::cast<Dictionary>(e)) return;
            l.onItsQueue = dispatch::Queue::current() == l.queue;
            l.started->signal();
            l.waited = last || l.next->wait(dispatch::Clock::now() + 20s);
            if (previous) previous->next->signal();
            ++done;
        });
        l.service->resume();
        l.client = Connection::createWithSocket(std::move(y), nullptr);
        l.client->resume();
    }
    for (auto& l : links) {
        ASSERT_TRUE(l->client->send(dict({{"go", true}})));
        ASSERT_TRUE(l->started->wait(dispatch::Clock::now() + 20s));
    }
    ASSERT_TRUE(testing::waitFor([&] { return done == kLinks; }, 30s));
    for (auto& l : links) {
        EXPECT_TRUE(l->onItsQueue);
        EXPECT_TRUE(l->waited);
        l->service->cancel();
        l->client->cancel();
    }
}

TEST(HopwireConnection, HandlersRunOnTheirQueueBehindWhatItHoldsAlready) {
    // Requests come faster than the service handles them. Each handler,
    // wherever it starts, runs as the service's queue, and a block the
    // handler puts on that queue runs before the next request's handler.
    auto [x, y] = seqpacketPair();
    auto queue = dispatch::Queue::create("service");
    auto client = Connection::createWithSocket(std::move(x), dispatch::Queue::create("client"));
    auto service = Connection::createWithSocket(std::move(y), queue);
    std::mutex mu;
    std::vector<std::string> order;
    std::atomic<int> offQueue{0};
    Connection* raw = service.get();
    service->setEventHandler([&, raw, queue](const Ref<Object>& e) {
        auto msg = prim::cast<Dictionary>(e);
        if (!msg) return;
        if (!queue->isCurrent()) ++offQueue;
        int64_t n = msg->getInt64("n");
        {
            std::lock_guard lock(mu);
            order.push_back("handler " + std::to_string(n));
        }
        queue->async([&, n] {
            std::lock_guard lock(mu);
            order.push_back("block " + std::to_string(n));
        });
        if (auto reply = msg->createReply()) raw->send(reply);
    });
    client->setEventHandler([](const Ref<Object>&) {});
    client->resume();
    service->resume();
    constexpr int kRequests = 400;
    for (int i = 0; i < kRequests - 1; ++i) ASSERT_TRUE(client->send(dict({{"n", int64_t(i)}})));
    ASSERT_TRUE(prim::cast<Dictionary>(client->sendWithReplySync(dict({{"n", int64_t(kRequests - 1)}}), 20s)));
    ASSERT_TRUE(testing::waitFor([&] {
        std::lock_guard lock(mu);
        return order.size() == size_t(2 * kRequests);
    }));
    EXPECT_EQ(offQueue.load(), 0);
    std::lock_guard lock(mu);
    for (int i = 0; i < kRequests; ++i) {
        ASSERT_EQ(order[size_t(2 * i)], "handler " + std::to_string(i));
        ASSERT_EQ(order[size_t(2 * i + 1)], "block " + std::to_string(i));
    }
    client->cancel();
    service->cancel();
}

TEST(HopwireConnection, FinalizerRunsOnceTheConnectionIsGone) {
    auto queue = dispatch::Queue::create("fin");
    std::atomic<bool> finalized{false}, onQueue{false};
    auto [x, y] = seqpacketPair();
    UniqueFd peer = std::move(y);
    {
        auto c = Connection::createWithSocket(std::move(x), queue);
        // The handler holding the connection must not keep it alive for ever.
        c->setEventHandler([c](const Ref<Object>&) { (void)c; });
        c->setFinalizer([&] {
            onQueue = queue->isCurrent();
            finalized = true;
        });
        c->resume();
    }
    // Nobody holds it any more, but it is active: it lives on.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(finalized);
    peer.reset(); // the peer goes: invalid, then finalized
    ASSERT_TRUE(testing::waitFor([&] { return finalized.load(); }, 20s));
    EXPECT_TRUE(onQueue);
}

TEST(HopwireConnection, NeverResumedConnectionsFinalizeWhenDropped) {
    std::atomic<bool> finalized{false};
    auto [x, y] = seqpacketPair();
    auto c = Connection::createWithSocket(std::move(x), nullptr);
    c->setFinalizer([&] { finalized = true; });
    EventLog reply;
    c->sendWithReply(dict({{"value", 1}}), dispatch::Queue::global(), reply.replyHandler());
    c.reset();
    ASSERT_TRUE(testing::waitFor([&] { return finalized.load(); }));
    ASSERT_TRUE(reply.waitCount(1));
    EXPECT_TRUE(isError(reply.events()[0], Error::kConnectionInvalid));
}

// ---- Malformed input ----------------------------------------------------------------

struct RawRecord {
    std::vector<uint8_t> bytes;
    int fds = 0; // descriptors attached (duplicates of a pipe's read end)
};

std::vector<uint8_t> encoded(const Ref<Dictionary>& m) {
    auto e = wire::encode(wire::Header{}, *m);
    EXPECT_TRUE(e);
    return e->bytes;
}

void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

bool sendRaw(int fd, const RawRecord& r, int pipeRead) {
    std::vector<int> fds;
    for (int i = 0; i < r.fds; ++i) fds.push_back(::fcntl(pipeRead, F_DUPFD_CLOEXEC, 0));
    iovec iov{const_cast<uint8_t*>(r.bytes.data()), r.bytes.size()};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    std::vector<char> control(CMSG_SPACE(sizeof(int) * std::max<size_t>(fds.size(), 1)));
    if (!fds.empty()) {
        msg.msg_control = control.data();
        msg.msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
        cmsghdr* cm = CMSG_FIRSTHDR(&msg);
        cm->cmsg_level = SOL_SOCKET;
        cm->cmsg_type = SCM_RIGHTS;
        cm->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
        std::memcpy(CMSG_DATA(cm), fds.data(), sizeof(int) * fds.size());
    }
    bool ok = ::sendmsg(fd, &msg, MSG_NOSIGNAL) == static_cast<ssize_t>(r.bytes.size());
    for (int f : fds) ::close(f);
    return ok;
}

TEST(HopwireConnection, ARepliesHandlerRunsOnItsQueueBetweenTheMessagesAroundIt) {
    // A message, the reply to the client's request and another message wait
    // in the socket before the client reads, so one read takes all three.
    // Their handlers run as the client's queue, in the order they came.
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        auto [x, y] = seqpacketPair();
        auto queue = dispatch::Queue::create("client");
        auto client = Connection::createWithSocket(std::move(x), queue);
        auto order = std::make_shared<std::vector<std::string>>(); // the queue's
        auto offQueue = std::make_shared<std::atomic<int>>(0);
        auto note = [queue, order, offQueue](std::string what) {
            if (!queue->isCurrent()) ++*offQueue;
            order->push_back(std::move(what));
        };
        client->setEventHandler([note](const Ref<Object>& e) {
            if (auto msg = prim::cast<Dictionary>(e)) note(msg->getString("text"));
        });
        client->sendWithReply(dict({{"text", "request"}}), nullptr, [note](const Ref<Object>& r) {
            note(prim::cast<Dictionary>(r) ? "reply" : "error");
        });
        uint8_t request[4096];
        ssize_t n = ::recv(y.get(), request, sizeof request, MSG_DONTWAIT);
        ASSERT_GT(n, 0);
        auto header = wire::decodeHeader(std::span<const uint8_t>(request, size_t(n)));
        ASSERT_TRUE(header);
        wire::Header replyHeader;
        replyHeader.flags = wire::kIsReply;
        replyHeader.replyTo = header->serial;
        auto reply = wire::encode(replyHeader, *dict({{"text", "ignored"}}));
        ASSERT_TRUE(reply);
        ASSERT_TRUE(sendRaw(y.get(), {encoded(dict({{"text", "before"}}))}, -1));
        ASSERT_TRUE(sendRaw(y.get(), {reply->bytes}, -1));
        ASSERT_TRUE(sendRaw(y.get(), {encoded(dict({{"text", "after"}}))}, -1));
        client->resume();
        std::vector<std::string> seen;
        ASSERT_TRUE(testing::waitFor([&] {
            queue->sync([&] { seen = *order; });
            return seen.size() >= 3;
        }));
        EXPECT_EQ(seen, (std::vector<std::string>{"before", "reply", "after"}));
        EXPECT_EQ(offQueue->load(), 0);
        client->cancel();
    }
}

TEST(HopwireConnection, MalformedInputInvalidatesTheConnectionAndLeaksNothing) {
    ::signal(SIGPIPE, SIG_IGN);
    log::Logger("com.corvex.hopwire.test", "Setup").error("open the log file before counting descriptors");

    auto valid = encoded(dict({{"n", 1}}));
    auto withFd = [] {
        int p[2];
        EXPECT_EQ(::pipe(p), 0);
        auto m = Dictionary::make();
        m->setFd("fd", p[0]);
        ::close(p[0]);
        ::close(p[1]);
        return encoded(m);
    }();
    auto badMagic = valid;
    badMagic[0] = 'X';
    auto hugePayload = valid;
    put32(hugePayload, 24, wire::kMaxPayloadSize + 1);
    // {"n": null} ends in the null's tag.
    auto badTag = encoded(dict({{"n", nullptr}}));
    badTag.back() = 0x77;
    std::vector<uint8_t> bigRecord(wire::kMaxRecordSize + 100, 0);
    // A 100-byte payload announced, 50 sent, then 100 more.
    auto announced = encoded(dict({{"d", std::string(80, 'x')}}));
    std::vector<uint8_t> firstHalf(announced.begin(), announced.begin() + 50);
    std::vector<uint8_t> tooMuch(100, 0);
    auto twoFrames = valid;
    twoFrames.insert(twoFrames.end(), valid.begin(), valid.end());
    auto splitFd = encoded(dict({{"d", std::string(wire::kMaxRecordSize, 'x')}}));
    std::vector<uint8_t> splitHead(splitFd.begin(), splitFd.begin() + wire::kMaxRecordSize);
    std::vector<uint8_t> splitTail(splitFd.begin() + wire::kMaxRecordSize, splitFd.end());

    struct Case {
        const char* name;
        std::vector<RawRecord> records;
    } cases[] = {
        {"header cut short", {{std::vector<uint8_t>(valid.begin(), valid.begin() + 10)}}},
        {"bad magic", {{badMagic, 1}}},
        {"payload over the limit", {{hugePayload}}},
        {"unknown type tag", {{badTag, 2}}},
        {"record over the record limit", {{bigRecord, 1}}},
        {"header names a descriptor that did not come", {{withFd, 0}}},
        {"descriptor the header does not name", {{valid, 1}}},
        {"more descriptors than a message may carry", {{withFd, int(wire::kMaxFds) + 6}}},
        {"record running past its frame", {{firstHalf}, {tooMuch}}},
        {"two frames in one record", {{twoFrames}}},
        {"descriptor after the first record", {{splitHead}, {splitTail, 1}}},
    };
    // Sent while the connection reads, and all waiting before it starts
    // (so that a read takes the valid record and the bad one together).
    for (bool queuedFirst : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(queuedFirst ? "queued before reading starts" : "sent while reading");
            int p[2];
            ASSERT_EQ(::pipe2(p, O_CLOEXEC | O_NONBLOCK), 0);
            auto [x, y] = seqpacketPair();
            UniqueFd raw = std::move(y);
            const auto socket = fdTarget(x.get());
            const auto pipe = fdTarget(p[1]); // both ends of a pipe are one inode
            EventLog log;
            auto conn = Connection::createWithSocket(std::move(x), dispatch::Queue::create("victim"));
            conn->setEventHandler(log.handler());
            if (!queuedFirst) conn->resume();
            ASSERT_TRUE(sendRaw(raw.get(), {valid}, p[0])); // comes first, arrives first
            for (const auto& r : c.records) ASSERT_TRUE(sendRaw(raw.get(), r, p[0]));
            ::close(p[0]);
            if (queuedFirst) conn->resume();

            ASSERT_TRUE(log.waitError(Error::kConnectionInvalid));
            auto events = log.events();
            ASSERT_EQ(events.size(), 2u);
            EXPECT_EQ(prim::cast<Dictionary>(events[0])->getInt64("n"), 1);
            auto error = prim::cast<Error>(events[1]);
            EXPECT_NE(error->reason().find("malformed"), std::string::npos) << error->description();
            // Every descriptor that came in is closed again, and so is the socket.
            // (closing may finish just after the error event is handed out).
            EXPECT_TRUE(testing::waitFor([&] {
                errno = 0;
                return ::write(p[1], "x", 1) == -1 && errno == EPIPE;
            }));
            EXPECT_TRUE(testing::waitFor([&] { return descriptorsReferring(socket) == 0; }))
                << descriptorsReferring(socket) << " descriptors still hold the connection's socket";
            EXPECT_TRUE(testing::waitFor([&] { return descriptorsReferring(pipe) == 1; }))
                << descriptorsReferring(pipe) << " descriptors hold the pipe; only its write end should";
            ::close(p[1]);
            conn.reset();
        }
    }
}

TEST(HopwireConnection, AnEmptyRecordEndsTheConnection) {
    auto [x, y] = seqpacketPair();
    EventLog log;
    auto conn = Connection::createWithSocket(std::move(x), nullptr);
    conn->setEventHandler(log.handler());
    conn->resume();
    ASSERT_EQ(::send(y.get(), "", 0, MSG_NOSIGNAL), 0);
    ASSERT_TRUE(log.waitError(Error::kConnectionInvalid));
}

// ---- Through the registry --------------------------------------------------------

class HopwireService : public ::testing::Test {
protected:
    void SetUp() override {
        // A name checked in on the fly stays this process's while it lives:
        // each case checks in one of its own.
        static int cases = 0;
        name = "com.corvex.hopwire.test." + std::to_string(::getpid()) + "." + std::to_string(++cases);
        listener = Listener::create(name, dispatch::Queue::create("listener"));
        ASSERT_TRUE(listener);
        listener->setEventHandler([this](const ListenerEvent& e) {
            if (!e.connection) {
                listenerLog.add(e.error);
                return;
            }
            serveEcho(e.connection, silent);
            std::lock_guard lock(mu);
            accepted.push_back(e.connection);
            e.connection->resume();
        });
    }
    void TearDown() override {
        // The listener's handler uses the fixture: wait for its last event.
        // (A listener never resumed delivers nothing, its last event included.)
        if (listener) {
            listener->cancel();
            if (listening) EXPECT_TRUE(listenerLog.waitError(Error::kConnectionInvalid));
        }
        std::lock_guard lock(mu);
        for (auto& c : accepted) c->cancel();
    }
    void startListening() {
        listening = true;
        listener->resume();
    }
    size_t acceptedCount() {
        std::lock_guard lock(mu);
        return accepted.size();
    }

    std::string name;
    ListenerPtr listener;
    bool listening = false;
    EventLog listenerLog;
    std::mutex mu;
    std::vector<ConnectionPtr> accepted;
    std::shared_ptr<Silent> silent = std::make_shared<Silent>();
};

TEST_F(HopwireService, ClientAndServiceExchangeMessages) {
    startListening();
    auto c = Connection::createForService(name, dispatch::Queue::create("client"));
    EventLog log;
    c->setEventHandler(log.handler());
    c->resume();
    EXPECT_EQ(c->serviceName(), name);
    auto r = prim::cast<Dictionary>(c->sendWithReplySync(dict({{"value", "hi"}}), 20s));
    ASSERT_TRUE(r);
    EXPECT_STREQ(r->getString("echo"), "hi");
    EXPECT_EQ(c->peerPid(), ::getpid());
    EXPECT_EQ(c->peerUid(), ::getuid());
    ASSERT_EQ(acceptedCount(), 1u);
    EXPECT_EQ(accepted[0]->serviceName(), name);
    EXPECT_EQ(accepted[0]->peerPid(), ::getpid());
    EXPECT_EQ(accepted[0]->peerAuditToken(), *auditTokenForPid(::getpid()));
    c->cancel();
}

// A client's requirement sees the service's process before anything is
// sent: refused, the request gets no answer and the connection ends.
TEST_F(HopwireService, AServiceFailingThePeerRequirementIsSentNothing) {
    startListening();
    for (bool trusted : {false, true}) {
        SCOPED_TRACE(trusted ? "trusted" : "refused");
        auto c = Connection::createForService(name, dispatch::Queue::create("client"));
        std::atomic<pid_t> seen{0};
        c->setPeerRequirement([&](const AuditToken& peer) {
            seen = peer.pid();
            return trusted;
        });
        EventLog log;
        c->setEventHandler(log.handler());
        c->resume();
        const Ref<Object> r = c->sendWithReplySync(dict({{"value", "hi"}}), 20s);
        EXPECT_EQ(seen.load(), ::getpid());
        if (trusted) {
            auto reply = prim::cast<Dictionary>(r);
            ASSERT_TRUE(reply);
            EXPECT_STREQ(reply->getString("echo"), "hi");
        } else {
            EXPECT_TRUE(isError(r, Error::kConnectionInvalid)) << r->description();
            EXPECT_TRUE(log.waitError(Error::kConnectionInvalid));
            EXPECT_FALSE(c->send(dict({{"value", "again"}}))) << "the connection is over";
        }
        c->cancel();
    }
}

TEST_F(HopwireService, ConnectionsWaitUntilTheListenerResumes) {
    auto c = Connection::createForService(name, nullptr);
    c->setEventHandler([](const Ref<Object>&) {});
    c->resume();
    EventLog reply;
    c->sendWithReply(dict({{"value", 7}}), nullptr, reply.replyHandler());
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(reply.count(), 0u);
    startListening();
    ASSERT_TRUE(reply.waitCount(1));
    auto r = prim::cast<Dictionary>(reply.events()[0]);
    ASSERT_TRUE(r) << reply.events()[0]->description();
    EXPECT_EQ(r->getInt64("echo"), 7);
    c->cancel();
}

TEST_F(HopwireService, AServiceSideCloseInterruptsAndTheNextSendReconnects) {
    startListening();
    auto c = Connection::createForService(name, nullptr);
    EventLog log;
    c->setEventHandler(log.handler());
    c->resume();
    ASSERT_TRUE(prim::cast<Dictionary>(c->sendWithReplySync(dict({{"value", 1}}), 20s)));
    EventLog pending;
    c->sendWithReply(dict({{"silent", true}}), nullptr, pending.replyHandler());
    ASSERT_TRUE(silent->waitAny());
    {
        std::lock_guard lock(mu);
        accepted[0]->cancel();
    }
    ASSERT_TRUE(log.waitError(Error::kConnectionInterrupted));
    ASSERT_TRUE(pending.waitCount(1));
    EXPECT_TRUE(isError(pending.events()[0], Error::kConnectionInterrupted));
    auto r = prim::cast<Dictionary>(c->sendWithReplySync(dict({{"value", 2}}), 20s));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->getInt64("echo"), 2);
    EXPECT_EQ(acceptedCount(), 2u);
    c->cancel();
    ASSERT_TRUE(log.waitError(Error::kConnectionInvalid));
}

// The process's end is announced to the peers it serves, not to its own
// client connections, and what is announced to keeps working meanwhile.
TEST_F(HopwireService, TheProcessEndIsAnnouncedToTheConnectionsItServes) {
    startListening();
    auto c = Connection::createForService(name, dispatch::Queue::create("client"));
    EventLog clientLog;
    c->setEventHandler(clientLog.handler());
    c->resume();
    ASSERT_TRUE(prim::cast<Dictionary>(c->sendWithReplySync(dict({{"value", 1}}), 20s)));
    ASSERT_EQ(acceptedCount(), 1u);
    EventLog serviceLog;
    ConnectionPtr served;
    {
        std::lock_guard lock(mu);
        served = accepted[0];
    }
    served->setEventHandler(serviceLog.handler());

    EXPECT_GE(announceTermination(20s), 1u);
    ASSERT_TRUE(serviceLog.waitError(Error::kTerminationImminent));
    ASSERT_EQ(serviceLog.count(), 1u);
    EXPECT_TRUE(isError(serviceLog.events()[0], Error::kTerminationImminent)) << serviceLog.events()[0]->description();
    EXPECT_EQ(serviceLog.events()[0]->description(), "Termination imminent: the process is about to end");

    ASSERT_TRUE(served->send(dict({{"after", "announced"}})));
    ASSERT_TRUE(clientLog.waitCount(1));
    auto m = prim::cast<Dictionary>(clientLog.events()[0]);
    ASSERT_TRUE(m) << clientLog.events()[0]->description();
    EXPECT_STREQ(m->getString("after"), "announced");
    c->cancel();
    ASSERT_TRUE(serviceLog.waitError(Error::kConnectionInvalid));
    announceTermination(20s);
    size_t told = 0;
    for (const auto& e : serviceLog.events()) told += isError(e, Error::kTerminationImminent);
    EXPECT_EQ(told, 1u) << "an ended connection is not told";
}

TEST_F(HopwireService, UnknownNamesAreInvalid) {
    auto c = Connection::createForService("com.corvex.hopwire.nobody", nullptr);
    EventLog log;
    c->setEventHandler(log.handler());
    c->resume();
    auto r = c->sendWithReplySync(dict({{"value", 1}}), 20s);
    EXPECT_TRUE(isError(r, Error::kConnectionInvalid)) << r->description();
    ASSERT_TRUE(log.waitError(Error::kConnectionInvalid));
    EXPECT_FALSE(c->send(dict()));
}

TEST_F(HopwireService, CancellingTheListenerEndsItsEvents) {
    startListening();
    listener->cancel();
    ASSERT_TRUE(listenerLog.waitError(Error::kConnectionInvalid));
    listener.reset();
}

TEST(HopwireListener, RefusedNamesGiveNoListener) {
    int status = 0;
    EXPECT_FALSE(Listener::create("bad/name", nullptr, &status));
    EXPECT_NE(status, 0);
}

} // namespace
} // namespace tessel::hopwire
