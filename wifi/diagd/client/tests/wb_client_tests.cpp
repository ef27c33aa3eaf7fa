// The client connection against a service of the same interfaces in this
// process: typed replies, events to the delegate, and a new connection
// after interruption and after invalidation.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <optional>

#include "platform/testing/testing.h"
#include "wifi/diagd/client/wb_client.h"

namespace tessel::brisance {
namespace {

using prim::Ref;
using namespace std::chrono_literals;

// Answers as the daemon's interface would, from fixed values. "close" as
// the text of log:timestamp:reply: closes the service's side unanswered.
class FakeService {
public:
    FakeService() {
        // The process id keeps test programs running side by side apart, and the counter keeps the
        // cases of one program apart: process 4242 gets names ending in .4242.1, then .4242.2.
        name = "com.corvex.brisanced.clienttest." + std::to_string(::getpid()) + "." + std::to_string(++counter);
        listener = hopwire::Listener::create(name, dispatch::Queue::create("listener"));
        // A failed create leaves listener null; the fixture's SetUp checks for that before a case
        // runs.
        if (!listener) return;
        listener->setEventHandler([this](const hopwire::ListenerEvent& e) {
            if (!e.connection) return;
            auto ic = hopwire::InterfaceConnection::make(e.connection);
            // The mirror image of the client: requests are what this side exports, and events are
            // what it calls on the other side.
            ic->setExportedInterface(WBHopwireRequestInterface());
            ic->setRemoteInterface(WBHopwireEventInterface());
            // The handler is stored in the connection itself, so a strong reference in it would
            // keep the connection alive through its own handler.
            std::weak_ptr<hopwire::InterfaceConnection> weak = ic;
            ic->setExportedObject(
                [this, weak](const std::string& sel, hopwire::Arguments args, hopwire::ReplyBlock reply) {
                    answer(weak.lock(), sel, std::move(args), std::move(reply));
                });
            // Entries are never removed, so the size counts the connections ever accepted, not
            // those still open. The connection is recorded before it is resumed, so a client that
            // has its first answer is already in the count.
            std::lock_guard lock(mu);
            accepted.push_back(ic);
            ic->resume();
        });
        // Resumed only once the event handler is in place, so no connection arrives without one.
        listener->resume();
    }
    ~FakeService() {
        if (listener) listener->cancel();
        std::lock_guard lock(mu);
        for (auto& ic : accepted) ic->invalidate();
    }
    size_t connections() {
        std::lock_guard lock(mu);
        return accepted.size();
    }

    std::string name;
    hopwire::ListenerPtr listener;

private:
    // Plays the daemon for one request, chosen by selector. The first reply argument is the error,
    // null for success, and typed results follow it. A selector with no branch of its own gets a
    // plain success.
    void answer(const hopwire::InterfaceConnectionPtr& ic, const std::string& sel, hopwire::Arguments args,
                hopwire::ReplyBlock reply) {
        // The connection may have gone between the message and this call; there is then nobody to
        // answer.
        if (!ic) return;
        if (sel == kWBStartMonitoringEvents) {
            // Each subscribed id comes back as an event before the reply.
            auto ids = prim::cast<prim::Array>(args[0]);
            // If the argument is not an array, ids is null: no event is sent and the request still
            // succeeds.
            for (size_t i = 0; ids && i < ids->size(); ++i) {
                auto event = WBEvent::make();
                event->setEventID(ids->get<prim::Number>(i)->int64Value());
                event->setInfo(prim::dict({{"InterfaceName", "en0"}}));
                ic->invoke(kWBReceivedEvent, {event});
            }
            return reply({nullptr});
        }
        if (sel == kWBQueryStatus) {
            auto wifi = WBWiFiStatus::make();
            wifi->setSsidString("Harbour");
            auto status = WBStatus::make();
            status->setWifi(wifi);
            return reply({nullptr, status});
        }
        if (sel == kWBQueryPeerCache) {
            auto a = WBPeer::make();
            a->setPeerID("A");
            auto b = WBPeer::make();
            b->setPeerID("B");
            return reply({nullptr, prim::array({a, b})});
        }
        if (sel == kWBCancelRequest)
            return reply({gnd::GndErrorValue::make(prim::makeError(kWBErrorDomain, 6, "no such request"))});
        if (sel == kWBLog) {
            auto text = prim::cast<prim::String>(args[0]);
            // Returns without calling reply, which leaves the client's request pending when the
            // connection ends. Any other text falls through to the plain success below.
            if (text && text->value() == "close") return ic->invalidate();
        }
        if (reply) reply({nullptr});
    }

    static inline int counter = 0;
    std::mutex mu;
    std::vector<hopwire::InterfaceConnectionPtr> accepted;
};

// One reply the test waits for.
template <typename T>
struct Awaited {
    // Guards value, which the reply sets while the test's thread waits for it.
    std::mutex mu;
    std::optional<T> value;
    void set(T v) {
        std::lock_guard lock(mu);
        value = std::move(v);
    }
    // Gives nullopt when no reply came within 20 seconds. The lock is taken inside the condition
    // and not around waitFor, because set needs the same mutex to deliver the value.
    std::optional<T> wait() {
        testing::waitFor(
            [&] {
                std::lock_guard lock(mu);
                return value.has_value();
            },
            20s);
        std::lock_guard lock(mu);
        return value;
    }
};

// Sends one request and returns the error of its reply, null for success. Silence becomes an error
// of the domain "test", so a case expecting success and one expecting a particular error both fail
// on it.
Ref<prim::Error> errorOf(WBClient& client, const std::function<void(WBClient&, WBClient::ErrorReply)>& call) {
    // Shared with the reply, which may still come after the wait has given up and this function
    // has returned.
    auto got = std::make_shared<Awaited<Ref<prim::Error>>>();
    call(client, [got](Ref<prim::Error> e) { got->set(std::move(e)); });
    auto v = got->wait();
    // Two levels: v is empty when nothing was answered, while *v is null when the answer was
    // success.
    return v ? *v : prim::makeError("test", 0, "no answer");
}

struct Counts {
    std::mutex mu;
    std::vector<int64_t> events;
    std::atomic<int> interrupted{0};
    std::atomic<int> invalidated{0};
};

WBClientDelegate countingDelegate(const std::shared_ptr<Counts>& counts) {
    WBClientDelegate d;
    d.receivedEvent = [counts](WBEventRef e) {
        std::lock_guard lock(counts->mu);
        // A missing event or id is recorded as -1, so it shows up in the comparison instead of
        // vanishing.
        counts->events.push_back(e ? e->eventID().value_or(-1) : -1);
    };
    d.interrupted = [counts] { ++counts->interrupted; };
    d.invalidated = [counts] { ++counts->invalidated; };
    return d;
}

// A fake service and a client of it that counts what reaches its delegate.
class WBClientTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(service.listener); }
    // The first answer: the client is connected.
    void connect() { ASSERT_FALSE(errorOf(client, [](WBClient& c, auto r) { c.cancelAllRequests(r); })); }

    // The order of these members matters: client is built last because its initializer reads
    // counts and service.name, and so it is destroyed first, while the service still exists.
    FakeService service;
    std::shared_ptr<Counts> counts = std::make_shared<Counts>();
    WBClient client{countingDelegate(counts), service.name};
};

TEST_F(WBClientTest, RepliesArriveTypedAndEventsReachTheDelegate) {

    EXPECT_FALSE(errorOf(client, [](WBClient& c, auto r) { c.startMonitoringEvents({4, 18}, r); }));
    // The reply and the delegate's calls are awaited separately; having the reply is not taken as
    // proof that both events were delivered.
    ASSERT_TRUE(testing::waitFor([&] {
        std::lock_guard lock(counts->mu);
        return counts->events.size() == 2;
    }));
    {
        std::lock_guard lock(counts->mu);
        EXPECT_EQ(counts->events, (std::vector<int64_t>{4, 18}));
    }

    // Error and status are stored as one pair, so the waiting thread cannot see one without the
    // other.
    auto status = std::make_shared<Awaited<std::pair<Ref<prim::Error>, WBStatusRef>>>();
    client.queryStatus(nullptr, [status](Ref<prim::Error> e, WBStatusRef s) { status->set({e, s}); });
    auto s = status->wait();
    ASSERT_TRUE(s);
    EXPECT_FALSE(s->first);
    ASSERT_TRUE(s->second && s->second->wifi());
    EXPECT_EQ(s->second->wifi()->ssidString(), "Harbour");

    auto peers = std::make_shared<Awaited<std::vector<Ref<WBPeer>>>>();
    client.queryPeerCache([peers](Ref<prim::Error>, std::vector<Ref<WBPeer>> list) { peers->set(std::move(list)); });
    auto p = peers->wait();
    ASSERT_TRUE(p);
    ASSERT_EQ(p->size(), 2u);
    EXPECT_EQ((*p)[1]->peerID(), "B");

    // The reply's own error is the error the caller gets.
    auto e = errorOf(client, [](WBClient& c, auto r) { c.cancelRequest(prim::UUID::random(), r); });
    // Success would be a null error, so this comes before the call on it.
    ASSERT_TRUE(e);
    EXPECT_TRUE(e->is(kWBErrorDomain, 6));
    // An error inside a reply is an ordinary answer and must not be reported as a lost connection.
    EXPECT_EQ(counts->interrupted.load(), 0);
}

TEST_F(WBClientTest, AfterTheServiceGoesAwayTheNextRequestConnectsAgain) {
    connect();

    // The service closes its side on this text without replying, so the pending request has to be
    // ended by the client's own connection.
    auto lost = errorOf(client, [](WBClient& c, auto r) { c.log("close", false, r); });
    ASSERT_TRUE(lost);
    EXPECT_TRUE(lost->is(hopwire::kInterfaceErrorDomain, hopwire::kInterfaceConnectionInterrupted))
        << lost->description();
    EXPECT_TRUE(testing::waitFor([&] { return counts->interrupted.load() == 1; }));

    EXPECT_FALSE(errorOf(client, [](WBClient& c, auto r) { c.cancelAllRequests(r); }));
    // One connection from connect() and one made for the request after the interruption.
    EXPECT_EQ(service.connections(), 2u);
    // Losing the service counts as an interruption only; invalidated is kept for a connection that
    // is ended for good.
    EXPECT_EQ(counts->invalidated.load(), 0);
}

TEST_F(WBClientTest, AnInvalidatedConnectionIsReplacedOnNextUse) {
    connect();

    client.invalidate();
    EXPECT_TRUE(testing::waitFor([&] { return counts->invalidated.load() == 1; }));

    // The same client object is used again: invalidate ends its connection, not the client.
    EXPECT_FALSE(errorOf(client, [](WBClient& c, auto r) { c.stopBrowsing(r); }));
    EXPECT_EQ(service.connections(), 2u);
}

// A service that is not there: the reply gets the transport's error.
TEST(WBClient, AnUnknownServiceAnswersWithAnError) {
    // No FakeService takes this name, as theirs contain "clienttest". The empty delegate shows
    // that a client works without callbacks.
    WBClient client({}, "com.corvex.brisanced.nobody." + std::to_string(::getpid()));
    auto e = errorOf(client, [](WBClient& c, auto r) { c.startBrowsing(r); });
    ASSERT_TRUE(e);
    // Only the domain is checked, so the test does not depend on which transport error is
    // reported.
    EXPECT_EQ(e->domain(), hopwire::kInterfaceErrorDomain);
}

} // namespace
} // namespace tessel::brisance
