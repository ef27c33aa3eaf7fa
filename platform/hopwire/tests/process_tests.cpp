// Hopwire between processes: the test against hopwire_test_peer, as its
// client and as its service.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>

#include "platform/base/paths.h"
#include "platform/base/process.h"
#include "platform/hopwire/hopwire.h"
#include "platform/hopwire/tests/test_support.h"
#include "platform/primlib/plist.h"
#include "platform/testing/testing.h"

namespace tessel::hopwire {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::EventLog;

// Gone, or a zombie its (detached) parent has not reaped yet.
bool ended(pid_t pid) {
    // Signal 0 delivers nothing and only tests whether the pid exists. A failure other than ESRCH,
    // such as EPERM, means the process is still there, so it counts as not ended.
    if (::kill(pid, 0) != 0) return errno == ESRCH;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The program name stands in parentheses and may itself hold spaces or parentheses, so the
    // search is for the last one. In "42 (a b) Z 1" it is found at index 7, and the state letter
    // sits two further on, at 9.
    const auto close = line.rfind(')');
    // A process that vanishes between the probe and the open leaves the line empty. No parenthesis
    // is found then, and that counts as ended.
    return close == std::string::npos || (close + 2 < line.size() && line[close + 2] == 'Z');
}

class HopwirePeers : public ::testing::Test {
protected:
    void SetUp() override {
        ::signal(SIGPIPE, SIG_IGN);
        // A name of its own per case: a service of an earlier case of this
        // program may still hold the last one while it ends.
        static int cases = 0;
        // The pid keeps apart test programs running at the same time, the counter the cases within
        // one program.
        name = "com.corvex.hopwire.peer." + std::to_string(::getpid()) + "." + std::to_string(++cases);
    }
    void TearDown() override {
        for (auto& c : connections) c->cancel();
        // The case's services end with it (they would only end by
        // themselves once the program's root is gone).
        for (pid_t pid : services) ::kill(pid, SIGTERM);
        // Waiting is a loop of its own so that every service has its signal before the first wait
        // begins. A service the case already killed passes at once.
        for (pid_t pid : services)
            EXPECT_TRUE(testing::waitFor([pid] { return ended(pid); }, 20s)) << pid;
    }

    // Starts the peer's service and waits until it listens; returns its pid.
    pid_t startService() {
        fs::path ready = paths::runDir() / (name + ".ready");
        // A case may start its service twice under one name. With the old file left in place, the
        // wait below would succeed at once with the first service's pid.
        fs::remove(ready);
        EXPECT_TRUE(process::spawnDetached(paths::program("hopwire_test_peer"), {"service", name}));
        pid_t pid = 0;
        // A missing or still empty file fails the extraction and leaves pid at 0, so polling goes
        // on until a positive number can be read.
        EXPECT_TRUE(testing::waitFor([&] {
            std::ifstream in(ready);
            return static_cast<bool>(in >> pid) && pid > 0;
        }, 20s));
        // A pid of 0 must stay out of the list: TearDown's kill would then signal the test's own
        // process group.
        if (pid > 0) services.push_back(pid);
        return pid;
    }

    // The log is passed by value while callers go on waiting on their own object, so this relies
    // on copies of an EventLog sharing what they record. The handler is set before resume so that
    // no event arrives without one.
    ConnectionPtr connect(EventLog log = EventLog()) {
        auto c = Connection::createForService(name, dispatch::Queue::create("client"));
        c->setEventHandler(log.handler());
        c->resume();
        connections.push_back(c);
        return c;
    }

    static Ref<Dictionary> request(const char* op, std::initializer_list<std::pair<std::string_view, Arg>> extra = {}) {
        auto d = dict(extra);
        d->setString("op", op);
        return d;
    }

    // Both startService and connect use this name, which is how an existing connection can find a
    // service started again later.
    std::string name;
    std::vector<ConnectionPtr> connections;
    // Every pid started, including those a case has killed itself; TearDown signals and awaits
    // them all.
    std::vector<pid_t> services;
};

// Owns both ends of a pipe. A closed end is set to -1, so a case can close one early and the
// destructor will not close a reused descriptor number.
struct Pipe {
    // Close-on-exec keeps spawned programs from inheriting a write end, which would hold back end
    // of file from the reader.
    Pipe() { EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0); }
    ~Pipe() {
        closeRead();
        closeWrite();
    }
    void closeRead() {
        if (fds[0] >= 0) ::close(fds[0]);
        fds[0] = -1;
    }
    void closeWrite() {
        if (fds[1] >= 0) ::close(fds[1]);
        fds[1] = -1;
    }
    int fds[2];
};

// Returns at end of file, which comes only once every copy of the write end is closed, in the peer
// as well. A caller still holding one would block here forever. A read error also ends the loop,
// with the text gathered so far.
std::string readAll(int fd) {
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
}

TEST_F(HopwirePeers, EveryValueTypeCrossesAndComesBack) {
    startService();
    auto c = connect();
    Pipe p;
    // The two integer limits do not fit one common 64-bit type, and a double could not hold either
    // neighbourhood exactly. With NaN among the values, the comparison below passes only if
    // isEqual treats NaN as equal to itself.
    auto args = dict({{"null", nullptr},
                      {"bool", true},
                      {"int64", std::numeric_limits<int64_t>::min()},
                      {"uint64", std::numeric_limits<uint64_t>::max()},
                      {"double", 6.02e23},
                      {"nan", std::nan("")},
                      {"string", "grüße"},
                      {"nested", dict({{"list", array({1, "two", array({3.5}), dict()})}})}});
    args->setDate("date", 7.5e8);
    args->setData("data", std::vector<uint8_t>{0, 255, 7});
    args->setUUID("uuid", UUID::Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
    ASSERT_TRUE(args->setFd("fd", p.fds[1]));

    auto reply = prim::cast<Dictionary>(c->sendWithReplySync(request("echo", {{"args", args}}), 30s));
    ASSERT_TRUE(reply);
    auto back = reply->getDictionary("args");
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->isEqual(*args)) << back->description();
    // The descriptor went to the peer and back: it still writes into our pipe.
    UniqueFd w = back->dupFd("fd");
    ASSERT_TRUE(w);
    // Each of these may hold a copy of the write end. All must go, together with the pipe's own,
    // so that w is the last one here and resetting it gives readAll its end of file.
    args.reset();
    back.reset();
    reply.reset();
    p.closeWrite();
    ASSERT_EQ(::write(w.get(), "ok", 2), 2);
    w.reset();
    EXPECT_EQ(readAll(p.fds[0]), "ok");
}

TEST_F(HopwirePeers, DescriptorsTravelBothWays) {
    startService();
    auto c = connect();
    Pipe p;
    // The 13 bytes fit into the pipe's buffer, so the write does not block although nobody reads
    // yet. Closing the write end afterwards lets the peer see where the text ends.
    ASSERT_EQ(::write(p.fds[1], "from the test", 13), 13);
    p.closeWrite();
    auto m = request("readFd");
    ASSERT_TRUE(m->setFd("fd", p.fds[0]));
    // The test's own end is closed before the message is sent, so the message must carry a
    // duplicate of the descriptor.
    p.closeRead();
    auto reply = prim::cast<Dictionary>(c->sendWithReplySync(m, 30s));
    ASSERT_TRUE(reply);
    EXPECT_STREQ(reply->getString("text"), "from the test");

    auto made = prim::cast<Dictionary>(c->sendWithReplySync(request("makeFd", {{"text", "from the peer"}}), 30s));
    ASSERT_TRUE(made);
    UniqueFd fd = made->dupFd("fd");
    ASSERT_TRUE(fd);
    // Dropping the message first shows that the descriptor from dupFd lives on without it.
    made.reset();
    EXPECT_EQ(readAll(fd.get()), "from the peer");
}

TEST_F(HopwirePeers, MessagesOfOnePeerArriveInOrder) {
    startService();
    EventLog log;
    auto c = connect(log);
    constexpr int kCount = 3000;
    // Service to client.
    ASSERT_TRUE(prim::cast<Dictionary>(c->sendWithReplySync(request("stream", {{"count", kCount}}), 60s)));
    // The reply may return before the handler has run for the last streamed messages, hence a wait
    // of its own.
    ASSERT_TRUE(log.waitCount(kCount, 60s));
    auto msgs = log.messages();
    ASSERT_EQ(msgs.size(), size_t(kCount));
    // ASSERT stops at the first message out of place instead of reporting up to 3000 failures.
    for (int i = 0; i < kCount; ++i) ASSERT_EQ(msgs[i]->getInt64("seq"), i);
    // Client to service.
    for (int i = 0; i < kCount; ++i) ASSERT_TRUE(c->send(request("note", {{"seq", i}})));
    // This request follows the notes on the same connection, so an ordered service has taken in
    // all of them before it answers.
    auto report = prim::cast<Dictionary>(c->sendWithReplySync(request("report"), 60s));
    ASSERT_TRUE(report);
    auto seqs = report->getArray("seqs");
    ASSERT_TRUE(seqs);
    ASSERT_EQ(seqs->count(), size_t(kCount));
    for (int i = 0; i < kCount; ++i) ASSERT_EQ(seqs->getInt64(i), i);
}

TEST_F(HopwirePeers, AClientSeesTheServicesKernelIdentity) {
    pid_t servicePid = startService();
    auto c = connect();
    // One completed exchange comes first, so the connection has a live peer when its identity is
    // read below.
    auto r = prim::cast<Dictionary>(c->sendWithReplySync(request("identify"), 30s));
    ASSERT_TRUE(r);
    EXPECT_EQ(c->peerPid(), servicePid);
    EXPECT_EQ(r->getInt64("pid"), servicePid);
    EXPECT_EQ(c->peerUid(), ::getuid());
    EXPECT_EQ(c->peerGid(), ::getgid());
    // The token is obtained a second way, from the pid alone, and must match what the connection
    // reports.
    auto token = auditTokenForPid(servicePid);
    ASSERT_TRUE(token);
    EXPECT_EQ(c->peerAuditToken(), *token);
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(c->peerPid()) + "/exe"),
              fs::canonical(paths::program("hopwire_test_peer")));
    // And the service saw us as we are.
    EXPECT_EQ(r->getInt64("peerPid"), ::getpid());
    EXPECT_EQ(r->getInt64("peerUid"), static_cast<int64_t>(::getuid()));
}

TEST_F(HopwirePeers, SyncRepliesTimeOutAcrossProcesses) {
    startService();
    auto c = connect();
    // The service answers after 1500 ms but the caller gives up after 100 ms, so the answer turns
    // up when nobody waits for it any more.
    auto r = c->sendWithReplySync(request("delayed", {{"ms", 1500}}), 100ms);
    EXPECT_TRUE(isError(r, Error::kReplyTimedOut)) << r->description();
    auto silent = c->sendWithReplySync(request("silent"), 100ms);
    EXPECT_TRUE(isError(silent, Error::kReplyTimedOut));
    auto ok = prim::cast<Dictionary>(c->sendWithReplySync(request("identify"), 30s));
    ASSERT_TRUE(ok);
    // A reply marked late would mean that the delayed answer was handed to this newer request.
    EXPECT_FALSE(ok->getBool("late"));
}

TEST_F(HopwirePeers, TheServiceDyingInterruptsAndItsReturnReconnects) {
    pid_t first = startService();
    EventLog log;
    auto c = connect(log);
    ASSERT_TRUE(prim::cast<Dictionary>(c->sendWithReplySync(request("identify"), 30s)));
    EventLog pending;
    // The reply handler has a log of its own, so the failure of this request can be told from the
    // event on the connection itself.
    c->sendWithReply(request("silent"), nullptr, pending.replyHandler());
    // The silent request has reached the service once a later one is answered.
    ASSERT_TRUE(prim::cast<Dictionary>(c->sendWithReplySync(request("identify"), 30s)));
    // SIGKILL cannot be caught, so the service gets no chance to close its connections or answer.
    ASSERT_EQ(::kill(first, SIGKILL), 0);

    ASSERT_TRUE(log.waitError(Error::kConnectionInterrupted));
    ASSERT_TRUE(pending.waitCount(1));
    EXPECT_TRUE(isError(pending.events()[0], Error::kConnectionInterrupted));

    pid_t second = startService();
    ASSERT_NE(second, first);
    // The same connection object is used without connecting anew; the request alone has to reach
    // the second service.
    auto r = prim::cast<Dictionary>(c->sendWithReplySync(request("identify"), 30s));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->getInt64("pid"), second);
    EXPECT_EQ(c->peerPid(), second);
    // With a wait of zero this looks only at what is already recorded: the interruption must not
    // have ended the connection for good.
    EXPECT_FALSE(log.waitError(Error::kConnectionInvalid, 0s));
}

// ---- The test as the service ---------------------------------------------------------

struct Seen {
    // Only this pid comes from the connection. The next two are read from the client's message and
    // are just what it says about itself.
    pid_t peerPid = 0;
    int64_t claimedPid = 0;
    int64_t reportedPid = 0;
    AuditToken token;
    std::optional<AuditToken> tokenFromProc;
    std::string exe;
    // Null where the peer has no such entitlement.
    Ref<Object> flag, level, label;
    std::optional<std::string> bundle;
    EventLog afterwards; // the connection's later events
};

// Turns the roles round: the fixture listens under the case's name and the peer programs are
// started as its clients. Each accepted connection fills one Seen record, which the case reads
// through the shared state.
class HopwireAsService : public HopwirePeers {
protected:
    void SetUp() override {
        HopwirePeers::SetUp();
        listener = Listener::create(name, dispatch::Queue::create("service"));
        ASSERT_TRUE(listener);
        // The handler captures the shared state rather than the fixture, so an event that comes
        // late does not touch a destroyed object.
        listener->setEventHandler([s = state](const ListenerEvent& e) {
            if (!e.connection) return;
            // A plain pointer, because an owning one inside the connection's own handler would
            // form a cycle and keep the connection alive.
            Connection* c = e.connection.get();
            auto seen = std::make_shared<Seen>();
            c->setEventHandler([s, c, seen, first = true](const Ref<Object>& event) mutable {
                auto msg = prim::cast<Dictionary>(event);
                // Only the first dictionary fills the record. Errors and later messages go to the
                // afterwards log, where a case can wait for the connection's end.
                if (!msg || !first) {
                    seen->afterwards.add(event);
                    return;
                }
                first = false;
                // Everything is read while the client waits for its reply,
                // so it is still alive.
                seen->peerPid = c->peerPid();
                seen->claimedPid = msg->getInt64("claimedPid");
                seen->reportedPid = msg->getInt64("pid");
                seen->token = c->peerAuditToken();
                seen->tokenFromProc = auditTokenForPid(seen->peerPid);
                std::error_code ec;
                // With the error code passed in, a link that cannot be read gives an empty path
                // instead of an exception in the handler.
                seen->exe = fs::read_symlink("/proc/" + std::to_string(seen->peerPid) + "/exe", ec).string();
                seen->flag = c->copyEntitlementValue("com.corvex.hopwire.test.flag");
                seen->level = c->copyEntitlementValue("com.corvex.hopwire.test.level");
                seen->label = c->copyEntitlementValue("com.corvex.hopwire.test.label");
                seen->bundle = c->peerBundleIdentifier();
                {
                    // The record is published only when complete, so whoever sees the count grow
                    // can read its fields without holding the lock.
                    std::lock_guard lock(s->mu);
                    s->seen.push_back(seen);
                }
                c->send(msg->createReply());
            });
            c->resume();
        });
        listener->resume();
    }
    void TearDown() override {
        listener->cancel();
        HopwirePeers::TearDown();
    }

    // Runs a client program and waits for what the service saw of it.
    std::shared_ptr<Seen> runClient(const char* program) {
        // Taken before the client starts, since a fast client could be recorded before a later
        // count. On a second run it is 1, and the wait ends at 2.
        size_t before = seenCount();
        EXPECT_TRUE(process::spawnDetached(paths::program(program), {"client", name, "hello"}));
        EXPECT_TRUE(testing::waitFor([&] { return seenCount() > before; }, 30s));
        std::lock_guard lock(state->mu);
        // If nothing was recorded, a blank record lets the caller's checks fail normally, where
        // back() on an empty vector would be undefined.
        return state->seen.empty() ? std::make_shared<Seen>() : state->seen.back();
    }
    size_t seenCount() {
        std::lock_guard lock(state->mu);
        return state->seen.size();
    }

    struct State {
        std::mutex mu;
        std::vector<std::shared_ptr<Seen>> seen;
    };
    std::shared_ptr<State> state = std::make_shared<State>();
    ListenerPtr listener;
};

TEST_F(HopwireAsService, TheClientIsWhoTheKernelSaysNotWhoItClaims) {
    auto seen = runClient("hopwire_test_peer");
    // The client's message claims pid 1, while the connection must report the pid the process
    // really has.
    EXPECT_EQ(seen->claimedPid, 1);
    EXPECT_NE(seen->peerPid, 1);
    EXPECT_EQ(seen->peerPid, seen->reportedPid);
    ASSERT_TRUE(seen->tokenFromProc);
    EXPECT_EQ(seen->token, *seen->tokenFromProc);
    EXPECT_EQ(seen->token.euid(), ::geteuid());
    EXPECT_EQ(seen->exe, fs::canonical(paths::program("hopwire_test_peer")).string());
    // The client exits after its reply: the service side ends as invalid.
    EXPECT_TRUE(seen->afterwards.waitError(Error::kConnectionInvalid, 30s));
}

TEST_F(HopwireAsService, EntitlementsComeFromThePolicyOfThePeersExecutable) {
    fs::path policy = paths::resolve("System/Library/Security/entitlements.plist");
    ASSERT_TRUE(paths::ensureDirectory(policy.parent_path()));
    auto entry = prim::dict({{"BundleIdentifier", "com.corvex.hopwire.testpeer"},
                             {"Entitlements", prim::dict({{"com.corvex.hopwire.test.flag", true},
                                                          {"com.corvex.hopwire.test.level", 3},
                                                          {"com.corvex.hopwire.test.label", "gold"}})}});
    // The policy is keyed by the executable's resolved path, so the entry covers this one program.
    // It is written before the client starts.
    auto file = prim::dict({{fs::canonical(paths::program("hopwire_test_peer")).string(), entry}});
    ASSERT_TRUE(prim::writePlistFile(policy, *file, prim::PlistFormat::XML, 0644).ok());

    auto entitled = runClient("hopwire_test_peer");
    ASSERT_TRUE(entitled->flag);
    EXPECT_TRUE(entitled->flag->isEqual(*Bool::get(true)));
    ASSERT_TRUE(entitled->level);
    EXPECT_TRUE(entitled->level->isEqual(*Int64::make(3)));
    ASSERT_TRUE(entitled->label);
    EXPECT_TRUE(entitled->label->isEqual(*String::make("gold")));
    EXPECT_EQ(entitled->bundle, "com.corvex.hopwire.testpeer");

    // This program has no entry in the policy. It runs with the same arguments, so only the
    // executable accounts for the missing values.
    auto plain = runClient("hopwire_test_peer_plain");
    // Different pids show that this is a new record and not the first client's again.
    EXPECT_NE(plain->peerPid, entitled->peerPid);
    EXPECT_FALSE(plain->flag);
    EXPECT_FALSE(plain->level);
    EXPECT_FALSE(plain->bundle);
}

} // namespace
} // namespace tessel::hopwire
