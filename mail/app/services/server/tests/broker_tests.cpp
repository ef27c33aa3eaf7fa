// The endpoint broker in one process: one listener per protocol made on
// first demand, refused requests that make none, served objects per client
// or shared, the accept rule, and clients that go.
#include <gtest/gtest.h>

#include <atomic>

#include "mail/app/services/server/mf_hopwire_endpoint_service.h"
#include "mail/app/services/server/tests/server_test_support.h"
#include "platform/foundation/gnd_secure_coding.h"
#include "platform/testing/testing.h"

namespace tessel::quillon {
namespace {

using namespace test;

// One string in, one string back. The served side and the calling side both use this description,
// so the method name and the classes listed must fit what Pinger replies with.
hopwire::InterfacePtr pingInterface() {
    auto i = std::make_shared<hopwire::Interface>();
    i->addMethod("ping:reply:", {{&gnd::GndStringClass()}}, std::vector<gnd::GndClassList>{{&gnd::GndStringClass()}});
    return i;
}

// Answers each ping with its own number.
class Pinger : public MFExportedObject {
public:
    explicit Pinger(int id) : id_(id) {}
    void handleCall(const std::string&, hopwire::Arguments, hopwire::ReplyBlock reply) override {
        reply({prim::String::make("object " + std::to_string(id_))});
    }

private:
    int id_;
};

// Runs broker, server and client in one process. Every exported protocol gets the same ping
// interface, and the number in an answer tells which object served it.
class BrokerFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ::signal(SIGPIPE, SIG_IGN);
        // Captured by value as a shared pointer, so the counters stay alive for as long as a
        // factory or an invalidation handler may still use them.
        auto made = madeObjects;
        auto shared = std::make_shared<Pinger>(0);
        std::vector<MFHopwireEndpointInfoRef> infos;
        for (const auto& protocol : MFHopwireEndpointService::exportedProtocolNames()) {
            // Autosave is the one protocol here whose clients all receive the same object. Its
            // factory branch neither counts nor sets an invalidation handler.
            const bool isShared = protocol == postdesk::PDDAutosaveProtocol;
            infos.push_back(MFHopwireEndpointInfo::endpointInfoWithExportedInterface(
                protocol, pingInterface(), nullptr, nullptr,
                [made, shared, isShared](const MFHopwireClientRef& client) -> MFExportedObjectRef {
                    if (isShared) return shared;
                    client->setInvalidationHandler([made] { ++made->invalidations; });
                    // Incremented before use, so per-client objects are numbered from 1. "object
                    // 0" can then only come from the shared one.
                    return std::make_shared<Pinger>(++made->count);
                }));
        }
        broker = std::make_unique<MFHopwireEndpointService>(std::move(infos));
        // The server in front of this broker, as "hopwire-endpoint".
        name = uniqueServiceName();
        server = startServerForBroker(name, broker.get());
        client = connectClient(name);
        // The test program is its own client, so the policy must name this very program before a
        // connection to an endpoint can be accepted.
        entitle(true);
    }
    void TearDown() override {
        // Goes from the outside in: first the connections to served objects, then the client of
        // the server, then the server itself.
        for (auto& o : objects) o->invalidate();
        client->cancel();
        server->stop();
    }
    // Switching off writes an empty set of entitlements for this program and keeps its entry. The
    // policy can be changed in the middle of a test.
    void entitle(bool on) {
        auto entitlements = prim::Dictionary::make();
        if (on) entitlements->set(postdesk::PDMailServicesEntitlement, true);
        ASSERT_TRUE(writeEntitlementPolicy({{thisProgram(), entitlements}}));
    }
    hopwire::Ref<hopwire::Dictionary> askEndpoint(const char* protocol) {
        auto arguments = hopwire::Dictionary::make();
        // A null protocol leaves the argument out, which is a different request from naming an
        // unknown protocol.
        if (protocol) arguments->setString("protocol", protocol);
        return prim::cast<hopwire::Dictionary>(
            client->sendWithReplySync(mailRequest("hopwire-endpoint", arguments), 30s));
    }
    // Connects to the endpoint and pings: the served object's answer, or
    // "error <code>".
    std::string ping(const hopwire::Ref<hopwire::Dictionary>& reply) {
        // Each call opens a connection of its own, so two pings on one endpoint count as two
        // clients.
        auto object = hopwire::InterfaceConnection::make(
            hopwire::connectToEndpoint(reply->get("endpoint"), dispatch::Queue::create("test.object")));
        if (!object) return "no connection";
        // Kept beyond this call so that the connection stays open. The tests that count clients
        // after pinging depend on it.
        objects.push_back(object);
        object->setRemoteInterface(pingInterface());
        object->resume();
        // Shared with both callbacks, because one may still arrive after the wait below has given
        // up and this function has returned.
        auto answer = std::make_shared<std::pair<std::mutex, std::string>>();
        object->invoke(
            "ping:reply:", {prim::String::make("hi")},
            [answer](hopwire::Arguments args) {
                std::lock_guard lock(answer->first);
                auto s = prim::cast<prim::String>(args.at(0));
                // An empty text means "no answer yet" to the wait below, so a reply of another
                // type needs a text of its own.
                answer->second = s ? s->value() : "null";
            },
            [answer](prim::Ref<prim::Error> e) {
                std::lock_guard lock(answer->first);
                answer->second = "error " + std::to_string(e->code());
            });
        // The result is not checked: after a timeout the answer is still empty, and that matches
        // none of the texts the tests expect.
        testing::waitFor([&] {
            std::lock_guard lock(answer->first);
            return !answer->second.empty();
        });
        std::lock_guard lock(answer->first);
        return answer->second;
    }

    struct Made {
        std::atomic<int> count{0};
        std::atomic<int> invalidations{0};
    };
    std::shared_ptr<Made> madeObjects = std::make_shared<Made>();
    // The server holds a plain pointer to the broker. Members are destroyed in reverse order, so
    // declaring the broker first lets it outlive the server; keep that order.
    std::unique_ptr<MFHopwireEndpointService> broker;
    std::string name;
    MailHopwireServicesRef server;
    hopwire::ConnectionPtr client;
    std::vector<hopwire::InterfaceConnectionPtr> objects;
};

// An unknown protocol, no protocol and no arguments at all are each refused with 1500. None of
// them may leave a listener behind.
TEST_F(BrokerFixture, RefusedRequestsCreateNoListener) {
    EXPECT_EQ(errorCode(askEndpoint("PDDNoSuchProtocol")), 1500);
    EXPECT_EQ(errorCode(askEndpoint(nullptr)), 1500);
    auto noArguments = prim::cast<hopwire::Dictionary>(client->sendWithReplySync(mailRequest("hopwire-endpoint", nullptr), 30s));
    EXPECT_EQ(errorCode(noArguments), 1500);
    EXPECT_TRUE(broker->activeListeners().empty());
    const std::string description = broker->description();
    EXPECT_TRUE(description.ends_with("no active listeners")) << description;
    const std::string diagnostics = broker->copyDiagnosticInformation();
    EXPECT_TRUE(diagnostics.starts_with("\n==== Hopwire Endpoint Service ====\n")) << diagnostics;
    // The number of exported protocols is written out here, so adding or dropping one means
    // changing this text as well.
    EXPECT_NE(diagnostics.find("13 exported {"), std::string::npos) << diagnostics;
    for (const auto& protocol : MFHopwireEndpointService::exportedProtocolNames())
        EXPECT_NE(diagnostics.find(protocol + " - no active listener"), std::string::npos) << protocol;
}

TEST_F(BrokerFixture, OneListenerPerProtocolOnFirstDemand) {
    auto first = askEndpoint(postdesk::PDDFetchProtocol);
    ASSERT_TRUE(first && first->get("endpoint")) << (first ? first->description() : "");
    EXPECT_FALSE(first->contains(postdesk::_PDMailServiceKeyErrorCode));
    auto again = askEndpoint(postdesk::PDDFetchProtocol);
    ASSERT_TRUE(again && again->get("endpoint"));
    // The same listener: the endpoints are the same socket.
    EXPECT_TRUE(first->get("endpoint")->isEqual(*again->get("endpoint")));
    ASSERT_EQ(broker->activeListeners().size(), 1u);
    auto listener = broker->activeListeners().front();

    auto other = askEndpoint(postdesk::PDDStorageProtocol);
    ASSERT_TRUE(other && other->get("endpoint"));
    EXPECT_FALSE(first->get("endpoint")->isEqual(*other->get("endpoint")));
    EXPECT_EQ(broker->activeListeners().size(), 2u);
    // The demand for a second protocol must leave the first listener in place, not replace it.
    EXPECT_EQ(broker->listenerForProtocolNamed(postdesk::PDDFetchProtocol), listener);
    EXPECT_NE(broker->description().find("2 active listeners"), std::string::npos);
}

TEST_F(BrokerFixture, PerClientObjectsAndOneSharedObject) {
    auto fetch = askEndpoint(postdesk::PDDFetchProtocol);
    // The two pings come from separate connections, so the factory runs twice and the numbers
    // differ, for instance 1 and 2.
    const std::string a = ping(fetch), b = ping(fetch);
    EXPECT_TRUE(a.starts_with("object ")) << a;
    EXPECT_TRUE(b.starts_with("object ")) << b;
    EXPECT_NE(a, b);
    EXPECT_EQ(broker->listenerForProtocolNamed(postdesk::PDDFetchProtocol)->clients().size(), 2u);

    auto autosave = askEndpoint(postdesk::PDDAutosaveProtocol);
    EXPECT_EQ(ping(autosave), "object 0");
    EXPECT_EQ(ping(autosave), "object 0");
}

// The entitlement is checked when a client connects to the endpoint, not when it asks for one. The
// request succeeds, the connection then fails as invalid, and the factory never runs: no object is
// counted and no client listed.
TEST_F(BrokerFixture, AClientWithoutTheEntitlementGetsAnEndpointButIsRejected) {
    entitle(false);
    auto fetch = askEndpoint(postdesk::PDDFetchProtocol);
    ASSERT_TRUE(fetch && fetch->get("endpoint"));
    EXPECT_EQ(ping(fetch), "error " + std::to_string(hopwire::kInterfaceConnectionInvalid));
    EXPECT_EQ(madeObjects->count.load(), 0);
    EXPECT_TRUE(broker->listenerForProtocolNamed(postdesk::PDDFetchProtocol)->clients().empty());
}

TEST_F(BrokerFixture, AnInvalidatedClientIsForgottenAfterItsHandlerRanOnce) {
    auto fetch = askEndpoint(postdesk::PDDFetchProtocol);
    ASSERT_TRUE(ping(fetch).starts_with("object "));
    ASSERT_TRUE(ping(fetch).starts_with("object "));
    auto listener = broker->listenerForProtocolNamed(postdesk::PDDFetchProtocol);
    ASSERT_EQ(listener->clients().size(), 2u);
    EXPECT_NE(broker->copyDiagnosticInformation().find("2 clients"), std::string::npos);
    // Closes the first ping's connection only; the second stays open, so the count must fall from
    // two to one and not to zero.
    objects.front()->invalidate();
    EXPECT_TRUE(testing::waitFor([&] { return listener->clients().size() == 1; }));
    // Read without a further wait, once the client has left the list. This holds only if the
    // handler runs before the client is forgotten, so that order must be kept.
    EXPECT_EQ(madeObjects->invalidations.load(), 1);
    EXPECT_NE(broker->copyDiagnosticInformation().find("1 clients"), std::string::npos);
}

} // namespace
} // namespace tessel::quillon
