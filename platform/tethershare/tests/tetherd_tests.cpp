// The sharing daemon as a process, over raw connections: what it does that
// its state alone does not (the notification endpoint it connects to, a
// closed connection's clients, its change lines) and its command line.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/hopwire/hopwire.h"
#include "platform/testing/helper_process.h"
#include "platform/tethershare/protocol.h"
#include "platform/tethershare/testing/tetherd_process.h"

namespace tessel::tethershare {
namespace {

using namespace std::chrono_literals;
using hopwire::Dictionary;
using hopwire::Ref;

// A peer of the daemon on a connection of its own.
class Peer {
public:
    Peer() : connection_(hopwire::Connection::createForService(kServiceName, dispatch::Queue::create("tetherd-peer"))) {
        connection_->setEventHandler([](const Ref<hopwire::Object>&) {});
        connection_->resume();
    }
    ~Peer() { connection_->cancel(); }
    Ref<Dictionary> ask(std::initializer_list<std::pair<std::string_view, hopwire::Arg>> values) {
        auto reply = prim::cast<Dictionary>(connection_->sendWithReplySync(hopwire::dict(values), 10s));
        EXPECT_TRUE(reply) << "no reply within 10 s";
        return reply ? reply : Dictionary::make();
    }
    std::string create(const std::string& endpoint) {
        auto reply = ask({{kKeyCode, hopwire::Arg(uint64_t(kCreateClient))}, {kKeyClientCommunication, endpoint}});
        EXPECT_EQ(reply->getUInt64(kKeyResponse), kResponseSuccess);
        const char* id = reply->getString(kKeyClientId);
        return id ? id : "";
    }
    void cancel() { connection_->cancel(); }

private:
    hopwire::ConnectionPtr connection_;
};

hopwire::Arg u(uint64_t v) { return hopwire::Arg(v); }

class Tetherd : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ::signal(SIGPIPE, SIG_IGN); }
    void SetUp() override { ASSERT_TRUE(daemon_.start()); }
    testing::TetherdProcess daemon_;
};

// The daemon tells a client library's endpoint the state as soon as it
// connects, and again at each change.
TEST_F(Tetherd, TheEndpointHearsTheStateAtOnceAndAtEachChange) {
    // A name of its own each run: a process checks a service name in once.
    static int run = 0;
    const std::string name = std::string(kEndpointPrefix) + "tests." + std::to_string(++run);
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<uint64_t> heard;
    std::vector<hopwire::ConnectionPtr> accepted;
    auto listener = hopwire::Listener::create(name, dispatch::Queue::create("endpoint"));
    ASSERT_TRUE(listener);
    listener->setEventHandler([&](const hopwire::ListenerEvent& e) {
        if (!e.connection) return;
        e.connection->setEventHandler([&](const Ref<hopwire::Object>& event) {
            auto message = prim::cast<Dictionary>(event);
            if (!message) return;
            std::lock_guard lock(mutex);
            heard.push_back(message->getUInt64(kKeyNotification));
            changed.notify_all();
        });
        e.connection->resume();
        std::lock_guard lock(mutex);
        accepted.push_back(e.connection);
    });
    listener->resume();
    const auto hears = [&](std::vector<uint64_t> expected) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 10s, [&] { return heard == expected; });
    };

    Peer peer;
    const std::string id = peer.create(name);
    EXPECT_TRUE(hears({kStateAvailable})) << "the state at once";
    EXPECT_EQ(peer.ask({{kKeyCode, u(kSetState)}, {kKeyClientId, id}, {kKeyState, u(kStateUnavailable)}})
                  ->getUInt64(kKeyResponse),
              kResponseSuccess);
    EXPECT_TRUE(hears({kStateAvailable, kStateUnavailable})) << "and at the change";
    // One connection per endpoint name, however many clients name it.
    peer.create(name);
    EXPECT_EQ(peer.ask({{kKeyCode, u(kSetState)}, {kKeyClientId, id}, {kKeyState, u(kStateAvailable)}})
                  ->getUInt64(kKeyResponse),
              kResponseSuccess);
    EXPECT_TRUE(hears({kStateAvailable, kStateUnavailable, kStateAvailable}));
    std::lock_guard lock(mutex);
    EXPECT_EQ(accepted.size(), 1u);
    for (auto& c : accepted) c->cancel();
    listener->cancel();
}

// A closed connection takes its clients and their hosts along; a client
// destroyed while sharing is told as stopped.
TEST_F(Tetherd, AClosedConnectionTakesItsClientsAndHosts) {
    const std::string endpoint = std::string(kEndpointPrefix) + "nobody";
    Peer leaving, staying;
    const std::string a = leaving.create(endpoint);
    EXPECT_EQ(leaving.ask({{kKeyCode, u(kSetHostCount)}, {kKeyClientId, a}, {kKeyHostType, u(2)}, {kKeyHosts, u(3)}})
                  ->getUInt64(kKeyResponse),
              kResponseSuccess);
    EXPECT_EQ(daemon_.line("hosts "), "hosts 3");
    const std::string b = staying.create(endpoint);
    EXPECT_EQ(staying.ask({{kKeyCode, u(kGetHostCount)}, {kKeyClientId, b}})->getUInt64(kKeyCurrentHosts), 3u);
    leaving.cancel();
    EXPECT_EQ(daemon_.line("hosts "), "hosts 0");
    EXPECT_EQ(staying.ask({{kKeyCode, u(kGetHostCount)}, {kKeyClientId, b}})->getUInt64(kKeyCurrentHosts), 0u);

    auto started = staying.ask({{kKeyCode, u(kStartService)},
                                {kKeyClientId, b},
                                {kKeyOpMode, u(201)},
                                {kKeyBridgeType, u(301)},
                                {kKeyInterfaceParam, hopwire::dict({{kKeyDeviceType, u(1)}, {kKeyNatType, u(500)}})}});
    EXPECT_EQ(started->getUInt64(kKeyResponse), kResponseSuccess);
    EXPECT_EQ(daemon_.line("started "), "started " + b + " - 201 301 500");
    EXPECT_EQ(staying.ask({{kKeyCode, u(kDestroyClient)}, {kKeyClientId, b}})->getUInt64(kKeyResponse),
              kResponseSuccess);
    EXPECT_EQ(daemon_.line("stopped "), "stopped " + b);
}

TEST(TetherdCommandLine, OptionsSetTheStartingState) {
    testing::TetherdProcess daemon;
    ASSERT_TRUE(daemon.start({"--max-hosts", "2", "--state", "1022", "--ext-name", "uplink7"}));
    Peer peer;
    const std::string id = peer.create(std::string(kEndpointPrefix) + "nobody");
    EXPECT_EQ(peer.ask({{kKeyCode, u(kGetState)}, {kKeyClientId, id}})->getUInt64(kKeyState), 1022u);
    EXPECT_EQ(peer.ask({{kKeyCode, u(kGetHostCount)}, {kKeyClientId, id}})->getUInt64(kKeyMaxHosts), 2u);
    EXPECT_STREQ(peer.ask({{kKeyCode, u(kGetExtName)}, {kKeyClientId, id}})->getString(kKeyExtName), "uplink7");
}

TEST(TetherdCommandLine, BadOptionsAreUsageErrors) {
    const std::vector<std::vector<std::string>> cases = {
        {"--max-hosts", "4294967296"}, {"--max-hosts", "-1"}, {"--max-hosts", "two"}, {"--state", "1019"},
        {"--state", "1024"},           {"--state"},           {"--colour", "blue"},
    };
    for (const auto& args : cases) {
        auto run = tessel::testing::HelperProcess::run("tetherd", args, 30s);
        EXPECT_EQ(run.status, 2) << ::testing::PrintToString(args) << run.output;
        EXPECT_EQ(run.output.find("tetherd ready"), std::string::npos) << ::testing::PrintToString(args);
    }
}

} // namespace
} // namespace tessel::tethershare
