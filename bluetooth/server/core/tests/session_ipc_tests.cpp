// The session server over ports: attach and detach, callback messages, and
// the clean-up when a client's callback port dies or its process is killed.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <cstring>
#include <sstream>
#include <thread>

#include "bluetooth/server/clients/session_manager.h"
#include "bluetooth/server/core/tests/session_test_util.h"
#include "platform/mach/bootstrap.h"
#include "platform/testing/helper_process.h"

namespace kelp {
namespace {

using namespace kelp::testing;
using namespace std::chrono_literals;
using tessel::testing::waitFor;

SessionManager* sm() { return SessionManager::instance(); }

// The session server is the process's: a case that starts it on its port
// stops it at the end, or the next case's start keeps the old port.
struct ServerStop {
    ~ServerStop() { SessionServer::instance()->stop(); }
};

class SessionIpcTest : public ::testing::Test {
protected:
    void SetUp() override {
        queue_ = tessel::dispatch::Queue::create("test.sessions");
        ASSERT_EQ(portAllocate(kRightReceive, &port_), kSuccess);
        ASSERT_TRUE(SessionServer::instance()->start(port_, queue_));
    }
    void TearDown() override {
        SessionServer::instance()->stop();
        portDestroy(port_);
    }
    std::unique_ptr<SessionClient> client() {
        EXPECT_EQ(portInsertRight(port_, port_, kMakeSend), kSuccess);
        return SessionClient::withServerPort(port_);
    }
    // Whether the server knows the session (asked on its queue).
    bool known(uint64_t session) {
        bool found = false;
        queue_->sync([&] { found = sm()->getSession(session) != nullptr; });
        return found;
    }
    tessel::dispatch::QueuePtr queue_;
    PortName port_ = 0;
};

TEST_F(SessionIpcTest, AttachGivesNamedSessionsAndDetachEndsThem) {
    auto a = client();
    auto b = client();
    ASSERT_EQ(a->attach("com.test.same", 77), 0);
    ASSERT_EQ(b->attach("com.test.same"), 0);
    EXPECT_NE(a->session(), b->session()) << "same client name, different callback ports";
    EXPECT_EQ(a->attachValue(), 77u);
    EXPECT_NE(a->livenessPort(), 0u);
    auto s = sm()->getSession(a->session());
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->isRemote());
    EXPECT_EQ(s->getName().rfind("com.test.same-", 0), 0u);
    EXPECT_TRUE(Session::getProperty(s, kSessionPropertyReplyQueue));
    EXPECT_TRUE(Session::getProperty(s, kSessionPropertyDeathSource));
    EXPECT_TRUE(Session::getProperty(s, kSessionPropertyCallbackPort));
    auto t = selfToken();
    EXPECT_TRUE(sm()->checkSessionOwner(a->session(), t.pid(), t.pidVersion()));

    uint64_t first = a->session();
    EXPECT_EQ(a->detach(), 0);
    EXPECT_FALSE(known(first));
    EXPECT_FALSE(sm()->checkSessionOwner(first, t.pid(), t.pidVersion()));
    EXPECT_TRUE(known(b->session()));
    // A second detach of the same handle finds nothing and still answers 0.
    SessionRequest again(wire::kDetach);
    again.u64(first);
    SessionReply reply;
    ASSERT_EQ(a->call(again, reply), kSuccess);
    EXPECT_EQ(reply.returnCode(), 0);
}

TEST_F(SessionIpcTest, MalformedRequestsOverPortsAreAnsweredAndTheServerGoesOn) {
    auto c = client();
    SessionRequest unknown(0xfa38a);
    SessionReply reply;
    ASSERT_EQ(c->call(unknown, reply), kSuccess);
    EXPECT_EQ(reply.returnCode(), kMigBadId);
    EXPECT_EQ(reply.id(), 0xfa38a + 100);
    // An attach without its port.
    SessionRequest noPort(wire::kAttach);
    noPort.text("x").u64(0).u64(0);
    ASSERT_EQ(c->call(noPort, reply), kSuccess);
    EXPECT_EQ(reply.returnCode(), kMigBadArguments);
    ASSERT_EQ(c->attach("com.test.after"), 0);
}

TEST_F(SessionIpcTest, CallbackMessagesCarryTheirLayout) {
    auto c = client();
    ASSERT_EQ(c->attach("com.test.callbacks"), 0);
    const BTSession s = c->session();
    InvokeLocalDeviceFirstCallback(s, 0x1111, 0x2222, 3, 4, 0x5555);
    InvokeLocalDeviceThirdCallback(s, 0x1111, 0x2222, 9, 0xa, 0xb, 0xc, 0x5555);
    InvokePairingAgentSecondCallback(s, 0x1111, 0x3333, 0x4444, 1, 0x5555);
    const uint8_t bytes[5] = {1, 2, 3, 4, 5};
    InvokeBTAccessoryCustomMessageCallback(s, 0x1111, 0x6666, 0x7777, 42, bytes, sizeof bytes, 0x5555);
    InvokeServiceCallback(s, 0x1111, 0x8888, 1, 2, 3, 4, 0x5555);

    struct Want {
        MsgId id;
        uint32_t size;
    } wants[] = {{0xfa301, 64}, {0xfa303, 80}, {0xfa308, 68}, {0xfa30d, 92}, {0xfa30e, 72}};
    for (const Want& w : wants) {
        SessionCallback cb;
        ASSERT_EQ(c->receiveCallback(cb, 5000), kSuccess) << std::hex << w.id;
        EXPECT_EQ(cb.id, w.id);
        EXPECT_EQ(cb.size, w.size);
        if (w.id == 0xfa30d) {
            EXPECT_EQ(cb.u64(52), 0x1111u);
            EXPECT_EQ(cb.u64(60), 0x6666u);
            EXPECT_EQ(cb.u64(68), 0x7777u);
            EXPECT_EQ(cb.u32(76), 42u);
            EXPECT_EQ(cb.u32(80), 5u);
            EXPECT_EQ(cb.u64(84), 0x5555u);
            EXPECT_EQ(cb.data, std::vector<uint8_t>(bytes, bytes + 5));
            continue;
        }
        EXPECT_EQ(cb.callback(), 0x1111u);
        EXPECT_EQ(cb.u64(w.size - 8), 0x5555u) << "the context comes last";
        if (w.id == 0xfa301) {
            EXPECT_EQ(cb.handle(), 0x2222u);
            EXPECT_EQ(cb.u32(48), 3u);
            EXPECT_EQ(cb.u32(52), 4u);
        }
        if (w.id == 0xfa303) {
            EXPECT_EQ(cb.u32(48), 9u);
            EXPECT_EQ(cb.u64(52), 0xau);
            EXPECT_EQ(cb.u64(60), 0xbu);
            EXPECT_EQ(cb.u32(68), 0xcu);
        }
        if (w.id == 0xfa308) EXPECT_EQ(cb.u64(48), 0x4444u);
    }
}

std::atomic<int> g_directCalls{0};
void directCallback(BTLocalDevice device, uint32_t event, uint32_t result, void* context) {
    if (device == 7 && event == 1 && result == 2 && context == reinterpret_cast<void*>(9)) ++g_directCalls;
}

TEST_F(SessionIpcTest, TheDaemonsOwnSessionIsCalledDirectly) {
    g_directCalls = 0;
    BTSession local = 0;
    ASSERT_EQ(BTSessionAttach("com.corvex.kelpd", &local), 0);
    InvokeLocalDeviceFirstCallback(local, BTClientAddress(uintptr_t(&directCallback)), 7, 1, 2, 9);
    EXPECT_EQ(g_directCalls.load(), 1);
    // An unknown session drops the event.
    InvokeLocalDeviceFirstCallback(local + 99, BTClientAddress(uintptr_t(&directCallback)), 7, 1, 2, 9);
    EXPECT_EQ(g_directCalls.load(), 1);
    // The daemon's own session goes with the case, so that the next one
    // attaches it again.
    EXPECT_EQ(BTSessionDetach(&local), 0);
}

// A server that answers each call only after its caller gave up: the late
// answer is never taken as a later call's reply, whether that call is
// answered or times out in its turn.
TEST(SessionClientTest, ALateReplyNeverAnswersALaterCall) {
    struct Taken {
        alignas(8) uint8_t bytes[512] = {};
        MessageHeader* header() { return reinterpret_cast<MessageHeader*>(bytes); }
    };
    auto take = [](PortName port, Taken& t) {
        return msg(t.header(), kRcvMsg | kRcvTimeout, 0, sizeof t.bytes, port, 5000);
    };
    // Answers with the request's number as the return code.
    auto answer = [](Taken& t) {
        struct {
            MessageHeader header;
            NDRRecord ndr;
            int32_t code;
        } m{};
        m.header.bits = msgBits(kMoveSendOnce, 0);
        m.header.size = sizeof m;
        m.header.remotePort = t.header()->remotePort;
        m.header.id = t.header()->id + 100;
        m.ndr = kNDRRecord;
        std::memcpy(&m.code, t.bytes + wire::kHeaderSize + sizeof(NDRRecord), sizeof m.code);
        return msg(&m.header, kSendMsg, sizeof m, 0, kPortNull);
    };
    auto request = [](uint32_t n) {
        SessionRequest r(0xfa3f0);
        r.u32(n);
        return r;
    };
    for (uint32_t late : {1u, 2u}) {
        SCOPED_TRACE(::testing::Message() << late << " calls answered late");
        PortName port = 0;
        ASSERT_EQ(portAllocate(kRightReceive, &port), kSuccess);
        ASSERT_EQ(portInsertRight(port, port, kMakeSend), kSuccess);
        auto client = SessionClient::withServerPort(port);
        ASSERT_TRUE(client);
        SessionReply reply;
        for (uint32_t n = 1; n <= late; ++n) {
            EXPECT_EQ(client->call(request(n), reply, 50), kRcvTimedOut)
                << "call " << n << " took the reply " << reply.returnCode();
            Taken t;
            ASSERT_EQ(take(port, t), kSuccess);
            // The reply port forgot the right: the answer is dropped, or
            // cannot be sent at all when the right had a socket of its own.
            if (KernReturn kr = answer(t); kr != kSuccess) {
                EXPECT_EQ(kr, kSendInvalidDest);
                portDeallocate(t.header()->remotePort);
            }
        }
        std::thread server([&] {
            Taken t;
            ASSERT_EQ(take(port, t), kSuccess);
            EXPECT_EQ(answer(t), kSuccess);
        });
        EXPECT_EQ(client->call(request(late + 1), reply, 5000), kSuccess);
        server.join();
        EXPECT_EQ(reply.returnCode(), int32_t(late + 1)) << "a call took the late reply of an earlier one";
        client.reset();
        portDestroy(port);
    }
}

TEST(SessionProcessTest, AKilledClientProcessIsCleanedUpLikeADetach) {
    // Client and server in one process share port names, so a client's
    // death is only real in a process of its own.
    std::atomic<int> detached{0};
    struct Listener : SessionEventListener {
        std::atomic<int>* n;
        void sessionDetached(const SessionPtr&) override { ++*n; }
    } listener;
    listener.n = &detached;
    sm()->addListener(&listener);
    // The listener lives on this frame: it goes however the case ends.
    struct ListenerRemoval {
        SessionEventListener* l;
        ~ListenerRemoval() { sm()->removeListener(l); }
    } removal{&listener};
    // A name is checked in once a process: each run of the case has its own.
    static int runs = 0;
    const std::string serviceName = "com.test.kelp.sessions." + std::to_string(++runs);
    const char* service = serviceName.c_str();
    PortName port = 0;
    ASSERT_EQ(bootstrapCheckIn(service, &port), kSuccess);
    auto queue = tessel::dispatch::Queue::create("test.sessions");
    const ServerStop stop;
    ASSERT_TRUE(SessionServer::instance()->start(port, queue));
    tessel::testing::HelperProcess helper("kelp_session_test_client", {service, "com.test.helper"});
    std::string line = helper.readLine();
    std::istringstream in(line);
    std::string word;
    uint64_t session = 0, device = 0;
    in >> word >> session >> device;
    ASSERT_EQ(word, "attached") << line;
    auto known = [&] {
        bool found = false;
        queue->sync([&] { found = sm()->getSession(session) != nullptr; });
        return found;
    };
    ASSERT_TRUE(known());
    // The helper's handle is its own: another process (this one) cannot use it.
    auto me = selfToken();
    EXPECT_FALSE(sm()->checkHandleOwner(device, me.pid(), me.pidVersion()));
    EXPECT_FALSE(sm()->checkSessionOwner(session, me.pid(), me.pidVersion()));
    EXPECT_TRUE(sm()->checkSessionOwner(session, helper.pid(), tessel::auditTokenForPid(helper.pid())->pidVersion()));

    helper.kill();
    EXPECT_TRUE(waitFor([&] { return !known(); }, 2s));
    // The device handle no longer resolves; its manager releases it.
    EXPECT_EQ(sm()->getSession(device), nullptr);
    EXPECT_EQ(sm()->getOwnerSessionHandle(device), 0u);
    EXPECT_FALSE(sm()->checkSessionOwner(session, helper.pid(), 0));
    // Events for the dead session are dropped; the clean-up ran once.
    InvokeLocalDeviceFirstCallback(session, 1, device, 3, 4, 5);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(detached.load(), 1);
}

} // namespace
} // namespace kelp
