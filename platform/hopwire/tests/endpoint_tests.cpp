// Anonymous listeners: endpoints carried in messages, connections made from
// them (with the caller's kernel identity), object connections over them,
// and what a cancelled listener or a malformed request leaves behind.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "platform/hopwire/endpoint.h"
#include "platform/hopwire/interface.h"
#include "platform/hopwire/tests/test_support.h"
#include "platform/testing/testing.h"

namespace tessel::hopwire {
namespace {

using namespace std::chrono_literals;

// A listener that answers every message with {"echo": <its "text">} and
// keeps the connections it accepted.
class EndpointFixture : public ::testing::Test {
protected:
    // The handler copies the shared state pointer instead of capturing the fixture, so an event
    // that arrives late still finds a live log and mutex.
    void SetUp() override {
        listener = AnonymousListener::create(dispatch::Queue::create("endpoint.listener"));
        ASSERT_TRUE(listener);
        listener->setEventHandler([s = state](const ListenerEvent& e) {
            // An event without a connection is how the listener reports an error. It goes to the
            // log, where the cancel test waits for it.
            if (!e.connection) {
                s->listenerLog.add(e.error);
                return;
            }
            // The connection keeps this handler, so a strong pointer to itself in here would be a
            // cycle. The accepted list holds the owning reference instead.
            e.connection->setEventHandler([c = std::weak_ptr<Connection>(e.connection)](const Ref<Object>& ev) {
                auto msg = prim::cast<Dictionary>(ev);
                auto conn = c.lock();
                // Events that are not dictionaries get no answer, and neither does a message whose
                // connection has already gone.
                if (!msg || !conn) return;
                auto reply = msg->createReply();
                reply->setString("echo", msg->getString("text"));
                reply->setInt64("pid", conn->peerPid());
                conn->send(reply);
            });
            {
                // The handler fills this list while TearDown reads it from the test's thread,
                // hence the lock.
                std::lock_guard lock(s->mu);
                s->accepted.push_back(e.connection);
            }
            // Resuming comes last, once the handler is set and the reference stored, so the first
            // message already finds both in place.
            e.connection->resume();
        });
        listener->resume();
    }
    // The listener goes first, then the connections it accepted. In the test that cancels the
    // listener itself, this is a second cancel.
    void TearDown() override {
        listener->cancel();
        std::lock_guard lock(state->mu);
        for (auto& c : state->accepted) c->cancel();
    }

    // Blocks for up to 20 seconds. The result stays a plain Object because it may be an error
    // instead of a reply, so callers either cast it to a Dictionary or test it with isError.
    Ref<Object> ask(const ConnectionPtr& c, std::string text) {
        return c->sendWithReplySync(dict({{"text", std::move(text)}}), 20s);
    }

    struct State {
        std::mutex mu;
        std::vector<ConnectionPtr> accepted;
        test::EventLog listenerLog;
    };
    std::shared_ptr<State> state = std::make_shared<State>();
    AnonymousListenerPtr listener;
};

TEST_F(EndpointFixture, AnEndpointSentInAMessageReachesTheListener) {
    // The endpoint travels through a real message on a socket pair, as a
    // reply of the broker would carry it.
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv), 0);
    // Each UniqueFd takes over its end of the pair, so the test never closes sv itself.
    auto a = Connection::createWithSocket(UniqueFd(sv[0]), dispatch::Queue::create("a"));
    auto b = Connection::createWithSocket(UniqueFd(sv[1]), dispatch::Queue::create("b"));
    test::EventLog received;
    a->setEventHandler([](const Ref<Object>&) {});
    b->setEventHandler(received.handler());
    a->resume();
    b->resume();
    auto message = Dictionary::make();
    message->set("endpoint", listener->endpoint());
    ASSERT_TRUE(a->send(message));
    // Delivery happens on queue b, so wait for the message before reading the first entry.
    ASSERT_TRUE(received.waitCount(1));
    auto carried = received.messages().at(0)->get("endpoint");
    ASSERT_TRUE(isEndpoint(carried));

    auto c = connectToEndpoint(carried, dispatch::Queue::create("client"));
    ASSERT_TRUE(c);
    c->setEventHandler([](const Ref<Object>&) {});
    c->resume();
    auto reply = prim::cast<Dictionary>(ask(c, "hello"));
    ASSERT_TRUE(reply);
    EXPECT_STREQ(reply->getString("echo"), "hello");
    // The listener sees who made the connection, as the kernel says.
    EXPECT_EQ(reply->getInt64("pid"), ::getpid());
    c->cancel();
    a->cancel();
    b->cancel();
}

TEST_F(EndpointFixture, TwoClientsOfOneEndpointGetConnectionsOfTheirOwn) {
    auto c1 = connectToEndpoint(listener->endpoint(), dispatch::Queue::create("c1"));
    auto c2 = connectToEndpoint(listener->endpoint(), dispatch::Queue::create("c2"));
    for (auto& c : {c1, c2}) {
        c->setEventHandler([](const Ref<Object>&) {});
        c->resume();
    }
    auto r1 = prim::cast<Dictionary>(ask(c1, "one"));
    auto r2 = prim::cast<Dictionary>(ask(c2, "two"));
    ASSERT_TRUE(r1 && r2);
    EXPECT_STREQ(r1->getString("echo"), "one");
    EXPECT_STREQ(r2->getString("echo"), "two");
    // Both replies have arrived by now, and a reply needs an accepted connection, so the count can
    // be read without waiting.
    EXPECT_EQ(listener->acceptedCount(), 2u);
    c1->cancel();
    c2->cancel();
}

TEST_F(EndpointFixture, ConnectingAfterCancelEndsTheConnectionAtOnce) {
    // Take the endpoint before cancelling, because a cancelled listener hands out none, as checked
    // below.
    auto endpoint = listener->endpoint();
    listener->cancel();
    EXPECT_TRUE(state->listenerLog.waitError(Error::kConnectionInvalid));
    EXPECT_FALSE(listener->endpoint());
    test::EventLog events;
    // Connecting still yields an object although nobody is listening. The failure shows only when
    // the connection is used, as the error that answers the request.
    auto c = connectToEndpoint(endpoint, dispatch::Queue::create("late"));
    ASSERT_TRUE(c);
    c->setEventHandler(events.handler());
    c->resume();
    EXPECT_TRUE(isError(ask(c, "anyone?"), Error::kConnectionInvalid));
}

TEST_F(EndpointFixture, MalformedRequestsAreDroppedAndTheListenerGoesOn) {
    auto endpoint = listener->endpoint();
    UniqueFd raw = endpoint->dup();
    // A byte without a descriptor, and a descriptor that is no socket.
    ASSERT_EQ(::send(raw.get(), "c", 1, MSG_NOSIGNAL), 1);
    int pipefd[2];
    ASSERT_EQ(::pipe(pipefd), 0);
    // The byte is the accepted 'c', so only the descriptor is wrong. A true result means the
    // request was sent, not that the listener took it.
    ASSERT_TRUE(detail::sendEndpointRequest(raw.get(), 'c', pipefd[0]));
    // A socket, but with the wrong byte.
    {
        int sv[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv), 0);
        ASSERT_TRUE(detail::sendEndpointRequest(raw.get(), 'x', sv[1]));
        ::close(sv[0]);
        ::close(sv[1]);
    }
    // Note what the descriptor refers to while it is still open; after the close its number says
    // nothing about the pipe.
    const auto pipeTarget = test::fdTarget(pipefd[0]);
    ::close(pipefd[0]);
    ::close(pipefd[1]);
    auto c = connectToEndpoint(endpoint, dispatch::Queue::create("after"));
    c->setEventHandler([](const Ref<Object>&) {});
    c->resume();
    auto reply = prim::cast<Dictionary>(ask(c, "still here"));
    ASSERT_TRUE(reply);
    // Three bad requests went ahead of this client, yet the count is 1, so none of them became a
    // connection.
    EXPECT_EQ(listener->acceptedCount(), 1u);
    // The refused descriptor was closed, not kept.
    EXPECT_EQ(test::descriptorsReferring(pipeTarget), 0);
    EXPECT_TRUE(isEndpoint(Fd::make(raw.get())));
    EXPECT_FALSE(isEndpoint(String::make("endpoint")));
    c->cancel();
}

// An exported protocol over an endpoint: calls with reply blocks, a remote
// interface the service calls back, and the invalidation handler.
TEST(EndpointObjects, CallsRepliesCallbacksAndInvalidation) {
    // Both sides share these two descriptions with the roles swapped: the service exports iface
    // and calls callback, the client exports callback and calls iface.
    auto iface = std::make_shared<Interface>();
    // The first list gives the classes allowed for each argument, the second those for each reply
    // value. The reply block is not counted as an argument, so the name is argument 0.
    iface->addMethod("greet:reply:", {{&gnd::GndStringClass()}}, std::vector<gnd::GndClassList>{{&gnd::GndStringClass()}});
    auto callback = std::make_shared<Interface>();
    callback->addMethod("notify:", {{&gnd::GndStringClass()}});

    auto listener = AnonymousListener::create(dispatch::Queue::create("objects"));
    std::mutex mu;
    std::vector<InterfaceConnectionPtr> served;
    std::atomic<int> invalidated{0};
    listener->setEventHandler([&](const ListenerEvent& e) {
        if (!e.connection) return;
        auto ic = InterfaceConnection::make(e.connection);
        ic->setExportedInterface(iface);
        ic->setRemoteInterface(callback);
        // The exported object is stored in the connection, so it holds only a weak pointer back to
        // it.
        std::weak_ptr<InterfaceConnection> weak = ic;
        ic->setExportedObject([weak](const std::string&, Arguments args, ReplyBlock reply) {
            auto name = prim::cast<prim::String>(args.at(0));
            // The callback goes out on the same connection before the reply, while the client's
            // own call is still pending.
            if (auto self = weak.lock()) self->invoke("notify:", {prim::String::make("called back")});
            // An argument that is not a string counts as empty and gives "hello "; "Ada" gives
            // "hello Ada".
            reply({prim::String::make("hello " + (name ? name->value() : std::string()))});
        });
        ic->setInvalidationHandler([&] { ++invalidated; });
        {
            std::lock_guard lock(mu);
            // Without this reference the service's side would have no owner in the test once the
            // handler returns.
            served.push_back(ic);
        }
        ic->resume();
    });
    listener->resume();

    auto client = InterfaceConnection::make(connectToEndpoint(listener->endpoint(), dispatch::Queue::create("oc")));
    client->setRemoteInterface(iface);
    client->setExportedInterface(callback);
    std::atomic<bool> calledBack{false};
    client->setExportedObject([&](const std::string& sel, Arguments, ReplyBlock) {
        if (sel == "notify:") calledBack = true;
    });
    client->resume();
    std::mutex amu;
    std::string answer;
    // The call returns without waiting. The reply block runs later and writes answer under amu,
    // which is why the checks below poll.
    client->invoke("greet:reply:", {prim::String::make("Ada")}, [&](Arguments reply) {
        std::lock_guard lock(amu);
        if (auto s = prim::cast<prim::String>(reply.at(0))) answer = s->value();
    });
    EXPECT_TRUE(testing::waitFor([&] {
        std::lock_guard lock(amu);
        return answer == "hello Ada";
    }));
    EXPECT_TRUE(testing::waitFor([&] { return calledBack.load(); }));
    // Only the client's end is invalidated here; the counter belongs to the service's end, so
    // reaching 1 shows that the loss was noticed across the connection.
    client->invalidate();
    EXPECT_TRUE(testing::waitFor([&] { return invalidated.load() == 1; }));
    listener->cancel();
    std::lock_guard lock(mu);
    served.clear();
}

} // namespace
} // namespace tessel::hopwire
