// Exported and remote interfaces over a socket pair: the classes each
// position admits, replies, refused calls, the connection's end, and the
// process transaction count.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "platform/foundation/gnd_keyed_archiver.h"
#include "platform/hopwire/interface.h"
#include "platform/testing/testing.h"

namespace tessel::hopwire {
namespace {

using gnd::GndArrayClass;
using gnd::GndErrorClass;
using gnd::GndNumberClass;
using gnd::GndStringClass;

InterfacePtr testInterface() {
    auto i = std::make_shared<Interface>();
    // name: text, count: number; reply (error, list of texts)
    i->addMethod("lookUp:count:reply:", {{&GndStringClass()}, {&GndNumberClass()}},
                 std::vector<gnd::GndClassList>{{&GndErrorClass()}, {&GndArrayClass(), &GndStringClass()}});
    i->addMethod("note:", {{&GndStringClass()}});
    return i;
}

struct Calls {
    std::mutex mu;
    std::vector<std::pair<std::string, Arguments>> seen;
    size_t count() {
        std::lock_guard lock(mu);
        return seen.size();
    }
};

class InterfacePair : public ::testing::Test {
protected:
    void SetUp() override {
        int sv[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv), 0);
        service = InterfaceConnection::make(Connection::createWithSocket(UniqueFd(sv[0]), dispatch::Queue::create("s")));
        client = InterfaceConnection::make(Connection::createWithSocket(UniqueFd(sv[1]), dispatch::Queue::create("c")));
        service->setExportedInterface(testInterface());
        service->setExportedObject([this](const std::string& sel, Arguments args, ReplyBlock reply) {
            {
                std::lock_guard lock(calls.mu);
                calls.seen.emplace_back(sel, args);
            }
            auto names = prim::Array::make();
            if (auto s = prim::cast<prim::String>(args[0])) names->append(s->value() + "!");
            reply({nullptr, names});
            reply({nullptr, nullptr}); // a second answer is ignored
        });
        service->setInvalidationHandler([this] { ++serviceInvalidated; });
        client->setRemoteInterface(testInterface());
        client->setInvalidationHandler([this] { ++clientInvalidated; });
        service->resume();
        client->resume();
    }
    void TearDown() override {
        client->invalidate();
        service->invalidate();
        // The handlers hold the fixture: their last event comes first.
        EXPECT_TRUE(testing::waitFor([this] { return serviceInvalidated.load() >= 1 && clientInvalidated.load() >= 1; }));
    }

    // The answer to one call: the reply or the error.
    struct Answer {
        std::mutex mu;
        bool done = false;
        Arguments reply;
        prim::Ref<prim::Error> error;
    };
    std::shared_ptr<Answer> call(const std::string& sel, Arguments args) {
        auto a = std::make_shared<Answer>();
        client->invoke(
            sel, args,
            [a](Arguments r) {
                std::lock_guard lock(a->mu);
                a->reply = std::move(r);
                a->done = true;
            },
            [a](prim::Ref<prim::Error> e) {
                std::lock_guard lock(a->mu);
                a->error = std::move(e);
                a->done = true;
            });
        EXPECT_TRUE(testing::waitFor([a] {
            std::lock_guard lock(a->mu);
            return a->done;
        }));
        return a;
    }

    InterfaceConnectionPtr service, client;
    Calls calls;
    std::atomic<int> serviceInvalidated{0}, clientInvalidated{0};
};

TEST_F(InterfacePair, CallDecodesUnderEachPositionsClassesAndGetsItsReply) {
    auto a = call("lookUp:count:reply:", {prim::String::make("probe"), prim::Number::fromInt(3)});
    ASSERT_FALSE(a->error) << a->error->description();
    ASSERT_EQ(a->reply.size(), 2u);
    EXPECT_EQ(a->reply[0], nullptr);
    auto list = prim::cast<prim::Array>(a->reply[1]);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ(list->get<prim::String>(0)->value(), "probe!");
    ASSERT_EQ(calls.count(), 1u);
    EXPECT_EQ(calls.seen[0].first, "lookUp:count:reply:");
    EXPECT_EQ(prim::cast<prim::Number>(calls.seen[0].second[1])->int64Value(), 3);
}

TEST_F(InterfacePair, NullTravelsAtEveryPosition) {
    auto a = call("lookUp:count:reply:", {nullptr, nullptr});
    ASSERT_FALSE(a->error);
    ASSERT_EQ(calls.count(), 1u);
    EXPECT_EQ(calls.seen[0].second[0], nullptr);
}

// A value of another class at any position, or a damaged archive, never
// reaches the exported object; the caller hears why and the connection
// goes on serving.
TEST_F(InterfacePair, RefusedArgumentsNeverReachTheObjectAndTheConnectionStaysUsable) {
    struct Case {
        const char* what;
        Arguments args;
    };
    const Case cases[] = {
        {"number at a text position", {prim::Number::fromInt(1), prim::Number::fromInt(1)}},
        {"text at a number position", {prim::String::make("x"), prim::String::make("y")}},
        {"array at a text position", {prim::Array::make(), nullptr}},
        {"too few arguments", {prim::String::make("x")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The client's own interface would refuse a wrong count, so the
        // service is tested with a client that declares the method loosely.
        auto loose = std::make_shared<Interface>();
        gnd::GndClassList any = {&GndStringClass(), &GndNumberClass(), &GndArrayClass()};
        loose->addMethod("lookUp:count:reply:", std::vector<gnd::GndClassList>(c.args.size(), any),
                         std::vector<gnd::GndClassList>{{&GndErrorClass()}, {&GndArrayClass(), &GndStringClass()}});
        client->setRemoteInterface(loose);
        auto a = call("lookUp:count:reply:", c.args);
        ASSERT_TRUE(a->error);
        EXPECT_TRUE(a->error->is(kInterfaceErrorDomain, kInterfaceCallRefused)) << a->error->description();
    }
    EXPECT_EQ(calls.count(), 0u);
    EXPECT_EQ(service->refusedCalls(), std::size(cases));

    // A damaged archive at a position, sent as a raw call.
    auto raw = Dictionary::make();
    raw->setString("sel", "lookUp:count:reply:");
    auto args = Array::make();
    const uint8_t junk[] = {'b', 'p', 'l', 'i', 's', 't', '0', '0', 1, 2, 3};
    args->append(Data::make(std::span<const uint8_t>(junk)));
    args->append(Null::get());
    raw->set("args", args);
    auto reply = client->connection()->sendWithReplySync(raw, std::chrono::seconds(10));
    auto dict = prim::cast<Dictionary>(reply);
    ASSERT_TRUE(dict);
    EXPECT_TRUE(dict->getString("refused"));
    EXPECT_EQ(calls.count(), 0u);

    client->setRemoteInterface(testInterface());
    auto ok = call("lookUp:count:reply:", {prim::String::make("again"), nullptr});
    EXPECT_FALSE(ok->error);
    EXPECT_EQ(calls.count(), 1u);
    EXPECT_EQ(serviceInvalidated.load(), 0);
}

TEST_F(InterfacePair, UnknownSelectorIsRefused) {
    auto loose = std::make_shared<Interface>();
    loose->addMethod("other:", {}, std::vector<gnd::GndClassList>{{&GndErrorClass()}});
    client->setRemoteInterface(loose);
    auto a = call("other:", {});
    ASSERT_TRUE(a->error);
    EXPECT_TRUE(a->error->is(kInterfaceErrorDomain, kInterfaceCallRefused));
    // A selector the caller's own interface lacks never leaves.
    auto b = call("missing:", {});
    ASSERT_TRUE(b->error);
    EXPECT_TRUE(b->error->is(kInterfaceErrorDomain, kInterfaceCannotEncode));
}

TEST_F(InterfacePair, ReplyOfAnotherClassIsABadReply) {
    service->setExportedObject([](const std::string&, Arguments, ReplyBlock reply) {
        reply({prim::String::make("not an error"), nullptr});
    });
    auto a = call("lookUp:count:reply:", {nullptr, nullptr});
    ASSERT_TRUE(a->error);
    EXPECT_TRUE(a->error->is(kInterfaceErrorDomain, kInterfaceBadReply));
}

TEST_F(InterfacePair, OneWayCallAndInvalidationOnce) {
    client->invoke("note:", {prim::String::make("hello")});
    ASSERT_TRUE(testing::waitFor([this] { return calls.count() == 1; }));
    client->invalidate();
    ASSERT_TRUE(testing::waitFor([this] { return serviceInvalidated.load() == 1 && clientInvalidated.load() == 1; }));
    // A call after the end fails instead of hanging.
    auto a = call("lookUp:count:reply:", {nullptr, nullptr});
    ASSERT_TRUE(a->error);
    EXPECT_EQ(serviceInvalidated.load(), 1);
}

// Through the registry: a service-side close interrupts a client (its
// waiting call fails, the next one connects again), and the client's end
// invalidates it once.
TEST(InterfaceService, AServiceSideCloseInterruptsAndTheNextCallReconnects) {
    // A name checked in stays this process's until it ends: each run of the
    // case checks in one of its own.
    static int run = 0;
    const std::string name =
        "com.corvex.hopwire.interface.test." + std::to_string(::getpid()) + "." + std::to_string(++run);
    auto listener = Listener::create(name, dispatch::Queue::create("listener"));
    ASSERT_TRUE(listener);
    std::mutex mu;
    std::vector<InterfaceConnectionPtr> accepted;
    listener->setEventHandler([&](const ListenerEvent& e) {
        if (!e.connection) return;
        auto ic = InterfaceConnection::make(e.connection);
        ic->setExportedInterface(testInterface());
        ic->setExportedObject([](const std::string&, Arguments args, ReplyBlock reply) {
            // "wait" is never answered, so the caller is still waiting when
            // the service closes.
            auto s = prim::cast<prim::String>(args[0]);
            if (s && s->value() == "wait") return;
            reply({nullptr, nullptr});
        });
        std::lock_guard lock(mu);
        accepted.push_back(ic);
        ic->resume();
    });
    listener->resume();

    auto client = InterfaceConnection::make(Connection::createForService(name, dispatch::Queue::create("client")));
    client->setRemoteInterface(testInterface());
    auto interrupted = std::make_shared<std::atomic<int>>(0);
    auto invalidated = std::make_shared<std::atomic<int>>(0);
    client->setInterruptionHandler([interrupted] { ++*interrupted; });
    client->setInvalidationHandler([invalidated] { ++*invalidated; });
    client->resume();

    auto ask = [&](const char* what) {
        auto out = std::make_shared<std::pair<std::atomic<bool>, prim::Ref<prim::Error>>>();
        out->first = false;
        client->invoke(
            "lookUp:count:reply:", {prim::String::make(what), nullptr}, [out](Arguments) { out->first = true; },
            [out](prim::Ref<prim::Error> e) {
                out->second = e;
                out->first = true;
            });
        return out;
    };
    auto first = ask("hello");
    ASSERT_TRUE(testing::waitFor([&] { return first->first.load(); }, std::chrono::seconds(20)));
    EXPECT_FALSE(first->second);
    auto waiting = ask("wait");
    ASSERT_TRUE(testing::waitFor([&] {
        std::lock_guard lock(mu);
        return accepted.size() == 1;
    }));
    // Give the call time to reach the service before it closes: a later
    // call on the same connection is answered only after it.
    auto marker = ask("marker");
    ASSERT_TRUE(testing::waitFor([&] { return marker->first.load(); }, std::chrono::seconds(20)));
    {
        std::lock_guard lock(mu);
        accepted[0]->invalidate();
    }
    ASSERT_TRUE(testing::waitFor([&] { return waiting->first.load() && interrupted->load() == 1; }));
    ASSERT_TRUE(waiting->second);
    EXPECT_TRUE(waiting->second->is(kInterfaceErrorDomain, kInterfaceConnectionInterrupted));
    EXPECT_EQ(invalidated->load(), 0);

    auto again = ask("again");
    ASSERT_TRUE(testing::waitFor([&] { return again->first.load(); }, std::chrono::seconds(20)));
    EXPECT_FALSE(again->second);
    client->invalidate();
    ASSERT_TRUE(testing::waitFor([&] { return invalidated->load() == 1; }));
    listener->cancel();
    std::lock_guard lock(mu);
    for (auto& ic : accepted) ic->invalidate();
}

// An argument archived ahead of time is sent as its archive, and the
// receiver decodes the value under the position's classes as usual.
TEST(ArchivedArguments, TravelAsTheValueTheyWereMadeFrom) {
    auto names = prim::array({"a", "b"});
    auto archived = ArchivedArgument::make(*names);
    ASSERT_TRUE(archived);
    auto encoded = encodeArguments({archived.value(), names});
    ASSERT_TRUE(encoded);
    auto bytes = [&](size_t i) { return prim::cast<Data>(encoded.value()->get(i))->bytes(); };
    EXPECT_TRUE(std::ranges::equal(bytes(0), bytes(1)));
    const gnd::GndClassList texts{&GndArrayClass(), &GndStringClass()};
    auto decoded = decodeArguments(*encoded.value(), {texts, texts});
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(decoded.value()[0]->isEqual(*names));
    // A value the archive cannot hold is refused when it is made.
    EXPECT_FALSE(ArchivedArgument::make(*prim::Number::fromUInt(UINT64_MAX)));
}

TEST(ProcessTransactions, CountBeginsAndEnds) {
    const size_t before = processTransactionCount();
    processTransactionBegin();
    processTransactionBegin();
    EXPECT_EQ(processTransactionCount(), before + 2);
    processTransactionEnd();
    processTransactionEnd();
    EXPECT_EQ(processTransactionCount(), before);
}

} // namespace
} // namespace tessel::hopwire
