// The dynamic-store library against a real netstated started by wardend,
// with netstate_test_helper where a second client process is needed.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/paths.h"
#include "platform/base/process.h"
#include "platform/dispatch/dispatch.h"
#include "platform/netstate/netstate.h"
#include "platform/netstate/reachability.h"
#include "platform/netstate/protocol.h"
#include "platform/netstate/transport.h"
#include "platform/primlib/plist.h"
#include "platform/runloop/runloop.h"
#include "platform/testing/testing.h"

namespace tessel::netstate {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kPatience = 30s;

// Runs `program args...` to its end; returns the exit status and output.
struct RunResult {
    int status = -1;
    std::string out;
};
RunResult runProgram(const fs::path& program, const std::vector<std::string>& args) {
    std::vector<std::string> store = {program.string()};
    store.insert(store.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : store) argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return {};
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], STDOUT_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    RunResult r;
    char chunk[256];
    ssize_t n;
    while ((n = ::read(fds[0], chunk, sizeof chunk)) > 0) r.out.append(chunk, static_cast<size_t>(n));
    ::close(fds[0]);
    int st = 0;
    ::waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

RunResult helper(const std::vector<std::string>& args) { return runProgram(paths::program("netstate_test_helper"), args); }

// What a session's callbacks saw.
struct Recorder {
    std::mutex m;
    std::vector<std::vector<std::string>> changes;
    int disconnects = 0;
    bool offTarget = false; // a callback ran elsewhere than asked

    size_t changeCount() {
        std::lock_guard<std::mutex> l(m);
        return changes.size();
    }
    int disconnectCount() {
        std::lock_guard<std::mutex> l(m);
        return disconnects;
    }
    std::vector<std::string> change(size_t i) {
        std::lock_guard<std::mutex> l(m);
        return i < changes.size() ? changes[i] : std::vector<std::string>{"<none>"};
    }
    // Hooks both callbacks; `onTarget` says whether the calling thread is
    // where callbacks belong.
    void attach(Session& s, std::function<bool()> onTarget) {
        s.setChangeCallback([this, onTarget](Session&, const std::vector<std::string>& keys) {
            std::lock_guard<std::mutex> l(m);
            if (!onTarget()) offTarget = true;
            changes.push_back(keys);
        });
        s.setDisconnectCallback([this, onTarget](Session&) {
            std::lock_guard<std::mutex> l(m);
            if (!onTarget()) offTarget = true;
            ++disconnects;
        });
    }
};

// Each test has its own TESSEL_ROOT, so its own wardend, which starts
// netstated on demand from the shipped launch description.
class NetstateTest : public ::testing::Test {
protected:
    void SetUp() override { ::unsetenv(transport::kSocketOverrideEnv); }

    // The running store's pid, from its lock file; 0 when none runs.
    static pid_t storePid() {
        std::string text = testing::readFile(paths::root() / "var/run/netstated.lock");
        pid_t pid = static_cast<pid_t>(std::atoi(text.c_str()));
        return pid > 0 && process::isAlive(pid) ? pid : 0;
    }
    // Kills the store the way a crash would.
    static void killStore() {
        pid_t pid = storePid();
        ASSERT_GT(pid, 0);
        ASSERT_EQ(::kill(pid, SIGKILL), 0);
        ASSERT_TRUE(testing::waitFor([&] { return !process::isAlive(pid); }, kPatience));
    }

    static prim::Ref<prim::Dictionary> textValue(std::string_view text) { return prim::dict({{"Text", text}}); }
};

TEST_F(NetstateTest, ValueSetInOneProcessIsReadInAnother) {
    ASSERT_EQ(helper({"set", "com.corvex.KelpClient", "from the helper"}).status, 0);
    auto s = Session::create("com.corvex.Kelpserv");
    auto v = s->copyValue("com.corvex.KelpClient");
    ASSERT_TRUE(v) << v.error()->description();
    EXPECT_TRUE(prim::equal(v.value(), textValue("from the helper")));

    ASSERT_TRUE(s->setValue("com.corvex.KelpClient", textValue("from the test")));
    RunResult got = helper({"get", "com.corvex.KelpClient"});
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.out, "from the test");

    ASSERT_EQ(helper({"remove", "com.corvex.KelpClient"}).status, 0);
    EXPECT_EQ(helper({"get", "com.corvex.KelpClient"}).status, 3); // no key
    auto gone = s->copyValue("com.corvex.KelpClient");
    ASSERT_FALSE(gone);
    EXPECT_TRUE(gone.error()->is(kErrorDomain, kNoKey));
    EXPECT_EQ(gone.error()->domain(), kErrorDomain);
}

TEST_F(NetstateTest, ValuesKeysAndListsComeBackAsStored) {
    auto s = Session::create("values");
    auto value = prim::dict({{"Powered", true},
                             {"Addresses", prim::array({"10.0.0.2", "169.254.1.1"})},
                             {"Router", prim::bytes(std::string_view("\x00\x11\x22", 3))},
                             {"Count", -7},
                             {"Ratio", 0.25},
                             {"When", prim::date(700000000.5)},
                             {"Id", prim::UUID::random()},
                             {"Nothing", prim::null()}});
    const std::vector<std::string> keys = {"State:/Network/Service/B/IPv4", "State:/Network/Service/A/IPv4",
                                           "State:/Network/Service/A/IPv6", "Setup:/Network/Service/A/IPv4"};
    // The process's store is shared by its cases: what an earlier one left
    // under these patterns goes first.
    for (const char* pattern : {"State:/Network/Service/[^/]+/IPv4", "State:/.*/IPv6"}) {
        auto left = s->copyKeyList(pattern);
        ASSERT_TRUE(left);
        for (const auto& k : left.value()) ASSERT_TRUE(s->removeValue(k));
    }
    for (const auto& k : keys) ASSERT_TRUE(s->setValue(k, value));
    auto back = s->copyValue(keys[0]);
    ASSERT_TRUE(back);
    EXPECT_TRUE(prim::equal(back.value(), value)) << back.value()->description();

    auto list = s->copyKeyList("State:/Network/Service/[^/]+/IPv4");
    ASSERT_TRUE(list);
    EXPECT_EQ(list.value(), (std::vector<std::string>{keys[1], keys[0]})); // sorted

    auto multi = s->copyMultiple({"Setup:/Network/Service/A/IPv4", "missing"}, {"State:/.*/IPv6"});
    ASSERT_TRUE(multi);
    EXPECT_EQ(multi.value()->size(), 2u);
    EXPECT_TRUE(multi.value()->contains("Setup:/Network/Service/A/IPv4"));
    EXPECT_TRUE(multi.value()->contains("State:/Network/Service/A/IPv6"));

    // One change that sets, removes and touches.
    ASSERT_TRUE(s->setMultiple(*prim::dict({{"k1", 1}, {"k2", 2}}), {keys[0], "never-there"}, {"touched"}));
    EXPECT_TRUE(prim::equal(s->copyValue("k2").value(), prim::num(2)));
    EXPECT_FALSE(s->copyValue(keys[0]));
    EXPECT_FALSE(s->copyValue("touched")); // a touch creates nothing

    auto missing = s->removeValue("never-there");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error()->code(), kNoKey);
}

TEST_F(NetstateTest, RepliesLongerThanARecordArriveWhole) {
    auto s = Session::create("bulk");
    auto big = prim::bytes(std::string(60000, 'x'));
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(s->setValue("bulk/" + std::to_string(i), big)); // ~1.2 MB in all
    auto all = s->copyMultiple({}, {"bulk/.*"});
    ASSERT_TRUE(all) << all.error()->description();
    ASSERT_EQ(all.value()->size(), 20u);
    EXPECT_TRUE(prim::equal(all.value()->get("bulk/19"), big));
}

// A watcher on a queue; another process and another session change keys.
TEST_F(NetstateTest, WatchesFireOncePerChangeOnTheQueue) {
    auto queue = dispatch::Queue::create("netstate.test.watch");
    auto watcher = Session::create("watcher");
    Recorder rec;
    rec.attach(*watcher, [queue] { return queue->isCurrent(); });
    ASSERT_TRUE(watcher->setDispatchQueue(queue));
    const std::string global = "State:/Network/Global/IPv4";
    // A value an earlier case of the process left would make the first set no change.
    auto writer = Session::create("writer");
    (void)writer->removeValue(global);
    ASSERT_TRUE(watcher->setNotificationKeys({global}, {"State:/Network/Service/[^/]+/IPv4"}));

    // Each step: what to do, and the one change the watcher must then see.
    // Changes the watcher must not see come right before a watched one, so
    // that the next callback would show them.
    size_t seen = 0;
    auto expectNext = [&](std::vector<std::string> keys) {
        ASSERT_TRUE(testing::waitFor([&] { return rec.changeCount() > seen; }, kPatience));
        EXPECT_EQ(rec.change(seen), keys);
        ++seen;
    };

    ASSERT_EQ(helper({"set", global, "en0"}).status, 0); // another process
    expectNext({global});

    ASSERT_TRUE(writer->setValue("State:/Network/Service/S1/IPv6", textValue("x")));      // not watched
    ASSERT_TRUE(writer->setValue("State:/Network/Service/S1/S2/IPv4", textValue("x")));   // not a match
    ASSERT_TRUE(writer->setValue("State:/Network/Service/S1/IPv4", textValue("10.0.0.2")));
    expectNext({"State:/Network/Service/S1/IPv4"});

    ASSERT_TRUE(writer->setValue("State:/Network/Service/S1/IPv4", textValue("10.0.0.2"))); // no change
    ASSERT_TRUE(writer->notifyValue(global));                                              // a touch
    expectNext({global});

    ASSERT_TRUE(writer->removeValue("State:/Network/Service/S1/IPv4"));
    expectNext({"State:/Network/Service/S1/IPv4"});

    // One change of three keys, two of them watched: one callback.
    ASSERT_TRUE(writer->setMultiple(*prim::dict({{"State:/Network/Service/S2/IPv4", 1},
                                                 {"unwatched", 2},
                                                 {"State:/Network/Service/S3/IPv4", 3}}),
                                    {global}));
    expectNext({"State:/Network/Service/S2/IPv4", "State:/Network/Service/S3/IPv4", global});

    // The watcher hears of its own changes too.
    ASSERT_TRUE(watcher->setValue(global, textValue("en1")));
    expectNext({global});

    // Replacing the watches: the old key no longer counts.
    ASSERT_TRUE(watcher->setNotificationKeys({"com.corvex.KelpClient"}, {}));
    ASSERT_TRUE(writer->setValue(global, textValue("en2")));
    ASSERT_TRUE(writer->setValue("com.corvex.KelpClient", prim::dict({{"Powered", true}})));
    expectNext({"com.corvex.KelpClient"});

    EXPECT_FALSE(rec.offTarget);
    EXPECT_EQ(rec.disconnectCount(), 0);
}

// A change's touches reach the watchers of the touched keys; removing a
// key that is not there changes nothing and tells no one.
TEST_F(NetstateTest, TouchesOfAChangeAreHeardAndRemovalsOfNothingAreNot) {
    auto queue = dispatch::Queue::create("netstate.test.touch");
    auto watcher = Session::create("touch watcher");
    Recorder rec;
    rec.attach(*watcher, [queue] { return queue->isCurrent(); });
    ASSERT_TRUE(watcher->setDispatchQueue(queue));
    const std::string touched = "State:/Network/Touch/Touched", absent = "State:/Network/Touch/Absent",
                      later = "State:/Network/Touch/Later";
    auto writer = Session::create("touch writer");
    for (const auto& k : {touched, absent, later}) (void)writer->removeValue(k);
    ASSERT_TRUE(watcher->setNotificationKeys({touched, absent, later}, {}));

    ASSERT_TRUE(writer->setMultiple(*prim::dict(), {absent}, {touched}));
    ASSERT_TRUE(testing::waitFor([&] { return rec.changeCount() >= 1; }, kPatience)) << "the touch was not heard";
    EXPECT_EQ(rec.change(0), std::vector<std::string>{touched});
    EXPECT_FALSE(writer->copyValue(touched)) << "a touch sets nothing";

    // Only a removal of nothing: no callback before the next real change.
    ASSERT_TRUE(writer->setMultiple(*prim::dict(), {absent}));
    ASSERT_TRUE(writer->setValue(later, textValue("x")));
    ASSERT_TRUE(testing::waitFor([&] { return rec.changeCount() >= 2; }, kPatience));
    EXPECT_EQ(rec.change(1), std::vector<std::string>{later});
    EXPECT_FALSE(rec.offTarget);
}

TEST_F(NetstateTest, WatchesFireOnTheRunLoopInItsMode) {
    auto& loop = runloop::RunLoop::current();
    const runloop::Mode mode = "com.corvex.test.mode";
    auto watcher = Session::create("loop-watcher");
    Recorder rec;
    auto thread = std::this_thread::get_id();
    rec.attach(*watcher, [thread] { return std::this_thread::get_id() == thread; });
    // Values an earlier run of the case left would make its sets no change.
    auto writer = Session::create("loop-writer");
    for (const char* key : {"Setup:/Network/Service/A/Interface", "Setup:/x"}) (void)writer->removeValue(key);
    watcher->scheduleWithRunLoop(loop, mode);
    ASSERT_TRUE(watcher->setNotificationKeys({}, {"Setup:/.*"}));

    // A run loop session cannot also take a queue.
    auto q = watcher->setDispatchQueue(dispatch::Queue::create("other"));
    ASSERT_FALSE(q);
    EXPECT_EQ(q.error()->code(), kInvalidArgument);

    ASSERT_TRUE(writer->setValue("Setup:/Network/Service/A/Interface", prim::dict({{"DeviceName", "en0"}})));
    auto deadline = runloop::Clock::now() + kPatience;
    while (rec.changeCount() == 0 && runloop::Clock::now() < deadline) loop.runInMode(mode, 100ms, true);
    ASSERT_EQ(rec.changeCount(), 1u);
    EXPECT_EQ(rec.change(0), std::vector<std::string>{"Setup:/Network/Service/A/Interface"});

    // Unscheduled, changes wait; scheduled again, they come.
    watcher->unscheduleFromRunLoop(loop, mode);
    ASSERT_TRUE(writer->setValue("Setup:/x", 1));
    ASSERT_TRUE(watcher->copyValue("Setup:/x")); // reads the notice on the way
    watcher->scheduleWithRunLoop(loop, runloop::kDefaultMode);
    EXPECT_TRUE(loop.runUntil([&] { return rec.changeCount() == 2; }, kPatience));
    EXPECT_EQ(rec.change(1), std::vector<std::string>{"Setup:/x"});
    EXPECT_FALSE(rec.offTarget);
    watcher->unscheduleFromRunLoop(loop, runloop::kDefaultMode);
}

TEST_F(NetstateTest, StoreRestartIsReportedAndWatchesComeBack) {
    auto queue = dispatch::Queue::create("netstate.test.restart");
    auto watcher = Session::create("restart-watcher");
    Recorder rec;
    rec.attach(*watcher, [queue] { return queue->isCurrent(); });
    ASSERT_TRUE(watcher->setDispatchQueue(queue));
    ASSERT_TRUE(watcher->setNotificationKeys({"com.corvex.KelpClient"}, {}));
    ASSERT_TRUE(watcher->setValue("old", 1));
    pid_t first = storePid();

    killStore();
    ASSERT_TRUE(testing::waitFor([&] { return rec.disconnectCount() == 1; }, kPatience));

    // The next call reaches a new store (started on demand); the old
    // store's values went with it.
    auto fresh = watcher->copyValue("old");
    ASSERT_FALSE(fresh);
    EXPECT_EQ(fresh.error()->code(), kNoKey) << fresh.error()->description();
    EXPECT_NE(storePid(), first);

    // The watch was registered again on the way.
    auto writer = Session::create("restart-writer");
    ASSERT_TRUE(writer->setValue("com.corvex.KelpClient", prim::dict({{"Powered", false}})));
    ASSERT_TRUE(testing::waitFor([&] { return rec.changeCount() == 1; }, kPatience));
    EXPECT_EQ(rec.change(0), std::vector<std::string>{"com.corvex.KelpClient"});
    EXPECT_EQ(rec.disconnectCount(), 1);
    EXPECT_FALSE(rec.offTarget);
}

TEST_F(NetstateTest, UnscheduledSessionNoticesALostStoreOnItsNextCall) {
    auto s = Session::create("lazy");
    ASSERT_TRUE(s->setValue("k", 1));
    killStore();
    // The dead connection is found when used, and the call goes through on
    // a new one.
    ASSERT_TRUE(s->setValue("k", 2));
    EXPECT_TRUE(prim::equal(s->copyValue("k").value(), prim::num(2)));
}

TEST_F(NetstateTest, BadKeysPatternsAndValuesGiveErrors) {
    auto s = Session::create("errors");
    const std::string longest(kMaxKeyLength, 'k'), tooLong(kMaxKeyLength + 1, 'k');
    const std::string nul("a\0b", 3);
    ASSERT_TRUE(s->setValue(longest, 1));
    EXPECT_TRUE(s->copyValue(longest));

    struct Case {
        const char* what;
        std::function<prim::Ref<prim::Error>()> call;
        int64_t code;
    };
    auto err = [](auto r) { return r.error(); };
    const Case cases[] = {
        {"set over-long key", [&] { return err(s->setValue(tooLong, 1)); }, kInvalidKey},
        {"copy over-long key", [&] { return err(s->copyValue(tooLong)); }, kInvalidKey},
        {"empty key", [&] { return err(s->setValue("", 1)); }, kInvalidKey},
        {"NUL in key", [&] { return err(s->notifyValue(nul)); }, kInvalidKey},
        {"watch over-long key", [&] { return err(s->setNotificationKeys({tooLong}, {})); }, kInvalidKey},
        {"remove over-long key", [&] { return err(s->setMultiple(*prim::dict(), {tooLong})); }, kInvalidKey},
        {"pattern does not compile", [&] { return err(s->setNotificationKeys({}, {"("})); }, kInvalidPattern},
        {"pattern over 1 KiB", [&] { return err(s->setNotificationKeys({}, {std::string(1025, 'a')})); },
         kInvalidPattern},
        {"costly pattern", [&] { return err(s->copyKeyList("((a{99}){99}){99}")); }, kInvalidPattern},
        {"bad list pattern", [&] { return err(s->copyMultiple({}, {"[z-a]"})); }, kInvalidPattern},
        {"value too large", [&] { return err(s->setValue("big", prim::bytes(std::string(200000, 'x')))); },
         kTooLarge},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto e = c.call();
        ASSERT_TRUE(e);
        EXPECT_EQ(e->domain(), kErrorDomain);
        EXPECT_EQ(e->code(), c.code) << e->description();
        EXPECT_FALSE(e->message().empty());
    }
    // A refused watch list leaves the old one in place.
    Recorder rec;
    auto queue = dispatch::Queue::create("errors");
    rec.attach(*s, [] { return true; });
    ASSERT_TRUE(s->setDispatchQueue(queue));
    ASSERT_TRUE(s->setNotificationKeys({"watched"}, {}));
    ASSERT_FALSE(s->setNotificationKeys({"other"}, {"("}));
    ASSERT_TRUE(s->setValue("watched", 1));
    ASSERT_TRUE(testing::waitFor([&] { return rec.changeCount() == 1; }, kPatience));

    EXPECT_STREQ(statusText(kNoKey), "no key");
    EXPECT_STREQ(statusText(kStoreUnavailable), "store unavailable");
}

TEST_F(NetstateTest, NoStoreMeansStoreUnavailable) {
    ::setenv(transport::kSocketOverrideEnv, (paths::runDir() / "nobody-here.sock").c_str(), 1);
    auto s = Session::create("alone");
    auto r = s->setValue("k", 1);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error()->code(), kStoreUnavailable);
    EXPECT_FALSE(s->setNotificationKeys({"k"}, {}));
}

// Raw records, to reach the store's own checks past the library's.
class RawClient {
public:
    RawClient() {
        EXPECT_EQ(transport::connectToStore(&fd_), kOK);
        timeval tv{30, 0};
        ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    bool send(const wire::Bytes& record) { return transport::sendRecord(fd_.get(), record, true); }
    bool send(wire::Request r) {
        r.serial = ++serial_;
        return send(*wire::encodeRequest(r));
    }
    // The reply to the last request; nullopt when the store closed the connection.
    std::optional<wire::Message> reply(wire::MessageType to) {
        wire::Assembler a;
        std::vector<uint8_t> buf;
        for (;;) {
            if (transport::recvRecord(fd_.get(), buf, true) != transport::RecvResult::Record) return std::nullopt;
            auto step = a.add(buf, to);
            if (step == wire::Assembler::Step::Complete) return a.take();
            if (step == wire::Assembler::Step::Malformed) return std::nullopt;
        }
    }
    bool closedByPeer() {
        std::vector<uint8_t> buf;
        return transport::recvRecord(fd_.get(), buf, true) == transport::RecvResult::Closed;
    }
    bool hello() {
        wire::Request r;
        r.type = wire::MessageType::Hello;
        r.key = "raw";
        return send(r) && reply(r.type).has_value();
    }

private:
    UniqueFd fd_;
    uint32_t serial_ = 0;
};

TEST_F(NetstateTest, MalformedRecordsCloseOnlyThatConnection) {
    auto s = Session::create("bystander");
    ASSERT_TRUE(s->setValue("k", 1));

    wire::Request copy;
    copy.type = wire::MessageType::CopyValue;
    copy.key = "k";
    wire::Bytes good = *wire::encodeRequest(copy);
    struct Case {
        const char* what;
        bool greet;
        std::function<wire::Bytes()> record;
    };
    const Case cases[] = {
        {"garbage", true, [] { return wire::Bytes{'h', 'e', 'l', 'l', 'o', ' ', 't', 'h', 'e', 'r', 'e', '!',
                                                  '!', '!', '!', '!', '!'}; }},
        {"other version", true, [&] {
             auto b = good;
             b[2] = 99;
             return b;
         }},
        {"length mismatch", true, [&] {
             auto b = good;
             b.push_back(0);
             return b;
         }},
        {"truncated", true, [&] { return wire::Bytes(good.begin(), good.begin() + 10); }},
        {"reply sent as request", true, [&] {
             auto b = good;
             b[3] = static_cast<uint8_t>(wire::MessageType::Reply);
             return b;
         }},
        {"larger than a record", true, [] { return wire::Bytes(wire::kMaxRecordBytes + 100, 0); }},
        {"request before hello", false, [&] { return good; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RawClient raw;
        if (c.greet) ASSERT_TRUE(raw.hello());
        ASSERT_TRUE(raw.send(c.record()));
        EXPECT_TRUE(raw.closedByPeer());
        // Everyone else is served as before.
        EXPECT_TRUE(prim::equal(s->copyValue("k").value(), prim::num(1)));
    }

    // Well-formed requests the store cannot carry out are answered, and the
    // connection stays.
    RawClient raw;
    ASSERT_TRUE(raw.hello());
    struct Refused {
        const char* what;
        wire::Request request;
        int64_t code;
    };
    auto req = [](wire::MessageType t, std::string key = {}, wire::Bytes value = {}) {
        wire::Request r;
        r.type = t;
        r.key = std::move(key);
        r.value = std::move(value);
        return r;
    };
    wire::Request badWatch = req(wire::MessageType::SetNotificationKeys);
    badWatch.patterns = {"(unclosed"};
    wire::Request tooManyWatches = req(wire::MessageType::SetNotificationKeys);
    tooManyWatches.patterns.assign(600, "x");
    const Refused refused[] = {
        {"over-long key", req(wire::MessageType::CopyValue, std::string(kMaxKeyLength + 1, 'k')), kInvalidKey},
        {"bad pattern", badWatch, kInvalidPattern},
        {"too many patterns", tooManyWatches, kStoreFull},
        {"value not a property list", req(wire::MessageType::SetValue, "v", {'n', 'o', 'p', 'e'}), kInvalidValue},
        {"no such key", req(wire::MessageType::RemoveValue, "absent"), kNoKey},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.what);
        ASSERT_TRUE(raw.send(r.request));
        auto m = raw.reply(r.request.type);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->status, static_cast<uint32_t>(r.code));
        EXPECT_FALSE(m->text.empty());
    }
    ASSERT_TRUE(raw.send(copy));
    auto m = raw.reply(copy.type);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->status, 0u);
    EXPECT_GT(storePid(), 0);
}

TEST_F(NetstateTest, StoreEndsWhenItsRootIsGone) {
    // A store of its own root, which the test then removes.
    fs::path root = testing::testRoot() / "short-lived";
    ASSERT_TRUE(paths::ensureDirectory(root));
    fs::path sock = testing::testRoot() / "short-lived.sock";
    std::string program = paths::program("netstated").string();
    std::vector<std::string> args = {program, "--root", root.string(), "--socket", sock.string()};
    pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ASSERT_TRUE(testing::waitFor([&] { return static_cast<bool>(transport::connectSeqpacket(sock)); }, kPatience));
    fs::remove_all(root);
    int status = -1;
    ASSERT_TRUE(testing::waitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, kPatience));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(fs::exists(root));
}

} // namespace
// What a reachability target reports, from its queue.
struct ReachabilityReports {
    explicit ReachabilityReports(Reachability& r) : reachability(r) {
        r.setCallback([this](uint32_t f) {
            std::lock_guard lock(mu);
            flags.push_back(f);
        });
    }
    // A callback may still be on the queue when the case ends (also when
    // an assertion ends it early): none may reach this object after it.
    ~ReachabilityReports() {
        reachability.unschedule();
        queue->sync([] {});
    }
    Reachability& reachability;
    std::optional<uint32_t> last() {
        std::lock_guard lock(mu);
        if (flags.empty()) return std::nullopt;
        return flags.back();
    }
    std::mutex mu;
    std::vector<uint32_t> flags;
    dispatch::QueuePtr queue = dispatch::Queue::create("netstate.test.reachability");
};

TEST_F(NetstateTest, AHostIsReachableWhileThereIsAPrimaryInterface) {
    EXPECT_FALSE(Reachability::createWithName(""));
    // A primary interface an earlier case of the process left would make
    // the host reachable from the start.
    auto writer = Session::create("writer");
    const std::string global = "State:/Network/Global/IPv4";
    (void)writer->removeValue(global);
    auto reachability = Reachability::createWithName("cloud.example");
    ASSERT_TRUE(reachability);
    ReachabilityReports reports(*reachability);
    auto& queue = reports.queue;
    auto& mu = reports.mu;
    auto last = [&] { return reports.last(); };
    ASSERT_TRUE(reachability->scheduleWithQueue(queue));
    // Scheduled: the state now, nothing reachable yet.
    ASSERT_TRUE(testing::waitFor([&] { return last() == std::optional<uint32_t>(0); }, kPatience));
    ASSERT_TRUE(writer->setValue(global, prim::dict({{"PrimaryInterface", "en0"}})));
    ASSERT_TRUE(testing::waitFor([&] { return last() == std::optional<uint32_t>(kReachabilityReachable); }, kPatience));
    EXPECT_EQ(reachability->flags(), uint32_t(kReachabilityReachable));
    ASSERT_TRUE(writer->removeValue(global));
    ASSERT_TRUE(testing::waitFor([&] { return last() == std::optional<uint32_t>(0); }, kPatience));
    // Unscheduled: no more reports.
    reachability->unschedule();
    queue->sync([] {});
    size_t before;
    {
        std::lock_guard lock(mu);
        before = reports.flags.size();
    }
    ASSERT_TRUE(writer->setValue(global, prim::dict({{"PrimaryInterface", "en1"}})));
    EXPECT_EQ(reachability->flags(), uint32_t(kReachabilityReachable));
    queue->sync([] {});
    ASSERT_TRUE(writer->removeValue(global));
    std::lock_guard lock(mu);
    EXPECT_EQ(reports.flags.size(), before);
}

TEST_F(NetstateTest, AHostIsReachableThroughTheResolverAndTheRoutes) {
    auto reachability = Reachability::createWithName("printer.home", ReachabilityMode::ResolverAndRoutes);
    ASSERT_TRUE(reachability);
    ReachabilityReports reports(*reachability);
    auto last = [&] { return reports.last(); };
    ASSERT_TRUE(reachability->scheduleWithQueue(reports.queue));
    ASSERT_TRUE(testing::waitFor([&] { return last() == std::optional<uint32_t>(0); }, kPatience));
    // Named in the hosts file, on the primary interface's link.
    std::filesystem::create_directories(paths::resolve("etc"));
    { std::ofstream(paths::resolve("etc/hosts")) << "192.168.1.7 printer.home\n"; }
    auto writer = Session::create("writer");
    ASSERT_TRUE(writer->setValue("State:/Network/Interface/en0/IPv4",
                                 prim::dict({{"Addresses", prim::array({"192.168.1.20"})},
                                             {"SubnetMasks", prim::array({"255.255.255.0"})}})));
    ASSERT_TRUE(writer->setValue("State:/Network/Global/IPv4", prim::dict({{"PrimaryInterface", "en0"}})));
    const uint32_t direct = kReachabilityReachable | kReachabilityIsDirect;
    ASSERT_TRUE(testing::waitFor([&] { return last() == std::optional<uint32_t>(direct); }, kPatience));
    // The interface moves to another subnet, without a router: no route.
    ASSERT_TRUE(writer->setValue("State:/Network/Interface/en0/IPv4",
                                 prim::dict({{"Addresses", prim::array({"10.0.0.20"})},
                                             {"SubnetMasks", prim::array({"255.255.255.0"})}})));
    ASSERT_TRUE(testing::waitFor([&] { return last() == std::optional<uint32_t>(0); }, kPatience));
    reachability->unschedule();
    std::filesystem::remove(paths::resolve("etc/hosts"));
}

} // namespace tessel::netstate
