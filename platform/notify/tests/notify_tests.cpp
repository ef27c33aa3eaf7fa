// The notification library against a real notifyd, with a helper process
// where a second process is needed.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/paths.h"
#include "platform/base/process.h"
#include "platform/base/unix_socket.h"
#include "platform/dispatch/dispatch.h"
#include "platform/notify/location.h"
#include "platform/notify/notify.h"
#include "platform/notify/tests/raw_connection.h"
#include "platform/notify/wire.h"
#include "platform/testing/helper_process.h"
#include "platform/testing/testing.h"

namespace tessel::notify {
namespace {

using namespace std::chrono_literals;

// A run of notify_test_helper with its standard output on a pipe.
class Helper : public testing::HelperProcess {
public:
    explicit Helper(std::vector<std::string> args, std::optional<std::filesystem::path> root = std::nullopt)
        : HelperProcess("notify_test_helper", std::move(args), std::move(root)) {}
};

int runHelper(std::vector<std::string> args) {
    Helper h(std::move(args));
    std::string output = h.readLine();
    int rc = h.wait();
    EXPECT_EQ(rc, 0) << output;
    return rc;
}

// The process serving the hub socket of `root`, or 0 when none answers.
pid_t hubPid(const std::filesystem::path& socket = hubSocketPath()) {
    UniqueFd fd = net::connectUnix(socket);
    if (!fd) return 0;
    auto cred = net::peerCredentials(fd.get());
    return cred ? cred->pid : 0;
}

// Gone or a zombie: a killed hub is not our child, and whoever inherits it
// may be slow to reap.
bool processGone(pid_t pid) {
    std::string stat = testing::readFile("/proc/" + std::to_string(pid) + "/stat");
    auto close = stat.rfind(')');
    return stat.empty() || close == std::string::npos || stat.substr(close + 2, 1) == "Z";
}

// Counts deliveries to a dispatch registration and where they ran.
struct Counter {
    dispatch::QueuePtr queue = dispatch::Queue::create("notify.test");
    std::atomic<int> count = 0;
    std::atomic<bool> offQueue = false;
    std::mutex mu;
    std::vector<int> tokens;

    Status registerFor(std::string_view name, int* token) {
        return registerDispatch(name, token, queue, [this](int t) {
            if (!queue->isCurrent()) offQueue = true;
            std::lock_guard<std::mutex> l(mu);
            tokens.push_back(t);
            ++count;
        });
    }
    // Runs what the queue has been given so far.
    int drained() {
        queue->sync([] {});
        return count;
    }
};

std::vector<int> readTokens(int fd, size_t count) {
    std::vector<int> tokens;
    while (tokens.size() < count) {
        unsigned char b[4];
        if (!net::readAll(fd, b, 4)) break;
        tokens.push_back((b[0] << 24) | (b[1] << 16) | (b[2] << 8) | b[3]);
    }
    return tokens;
}

bool readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
}

TEST(NotifyCrossProcess, PostAndStateFromAnotherProcessArrive) {
    Counter counter;
    int token = 0;
    ASSERT_EQ(counter.registerFor("com.tessel.test.cross", &token), kOK);
    ASSERT_EQ(runHelper({"post", "com.tessel.test.cross", "42"}), 0);
    ASSERT_TRUE(testing::waitFor([&] { return counter.count >= 1; }, 30s));
    uint64_t state = 0;
    ASSERT_EQ(getState(token, &state), kOK);
    EXPECT_EQ(state, 42u);
    EXPECT_FALSE(counter.offQueue);
}

TEST(NotifyCrossProcess, PostFromHereReachesAnotherProcess) {
    Helper helper({"await", "com.tessel.test.other"});
    ASSERT_EQ(helper.readLine(), "ready"); // registered with the hub
    int token = 0;
    ASSERT_EQ(registerCheck("com.tessel.test.other", &token), kOK);
    ASSERT_EQ(setState(token, 77), kOK);
    ASSERT_EQ(post("com.tessel.test.other"), kOK);
    EXPECT_EQ(helper.readLine(), "state=77");
    EXPECT_EQ(helper.wait(), 0);
}

TEST(NotifyDelivery, DispatchHandlersRunOnTheirQueueWithTheirOwnToken) {
    Counter a, b;
    int ta = 0, tb = 0, other = 0;
    ASSERT_EQ(a.registerFor("com.tessel.test.d", &ta), kOK);
    ASSERT_EQ(b.registerFor("com.tessel.test.d", &tb), kOK);
    ASSERT_EQ(registerCheck("com.tessel.test.unrelated", &other), kOK);
    EXPECT_NE(ta, tb);
    ASSERT_EQ(post("com.tessel.test.d"), kOK);
    ASSERT_EQ(post("com.tessel.test.unrelated"), kOK);
    ASSERT_EQ(post("com.tessel.test.d"), kOK);
    // The poster's own registrations are served before post() returns.
    EXPECT_EQ(a.drained(), 2);
    EXPECT_EQ(b.drained(), 2);
    EXPECT_EQ(a.tokens, (std::vector<int>{ta, ta}));
    EXPECT_EQ(b.tokens, (std::vector<int>{tb, tb}));
    EXPECT_FALSE(a.offQueue || b.offQueue);

    ASSERT_EQ(cancel(ta), kOK);
    ASSERT_EQ(post("com.tessel.test.d"), kOK);
    EXPECT_EQ(a.drained(), 2);
    EXPECT_EQ(b.drained(), 3);
}

TEST(NotifyDelivery, CheckIsTrueFirstAndThenOncePerRunOfPosts) {
    int token = 0;
    ASSERT_EQ(registerCheck("com.tessel.test.check", &token), kOK);
    bool changed = false;
    const struct {
        int posts;
        bool expected;
    } steps[] = {{0, true}, {0, false}, {1, true}, {0, false}, {3, true}, {0, false}};
    for (const auto& step : steps) {
        for (int i = 0; i < step.posts; ++i) ASSERT_EQ(post("com.tessel.test.check"), kOK);
        ASSERT_EQ(check(token, &changed), kOK);
        EXPECT_EQ(changed, step.expected) << "after " << step.posts << " posts";
    }
}

TEST(NotifyDelivery, FileDescriptorGetsTheTokenBigEndianPerPost) {
    int fd1 = -1, fd2 = -1, t1 = 0, t2 = 0;
    ASSERT_EQ(registerFileDescriptor("com.tessel.test.fd", &fd1, &t1), kOK);
    ASSERT_EQ(registerFileDescriptor("com.tessel.test.fd", &fd2, &t2), kOK);
    UniqueFd own1(fd1), own2(fd2);
    EXPECT_NE(fd1, fd2);
    ASSERT_EQ(post("com.tessel.test.fd"), kOK);
    ASSERT_EQ(post("com.tessel.test.fd"), kOK);
    EXPECT_EQ(readTokens(fd1, 2), (std::vector<int>{t1, t1}));
    EXPECT_EQ(readTokens(fd2, 2), (std::vector<int>{t2, t2}));
    EXPECT_FALSE(readable(fd1));

    ASSERT_EQ(cancel(t1), kOK);
    char byte;
    EXPECT_EQ(::read(fd1, &byte, 1), 0); // end of file once cancelled
    ASSERT_EQ(post("com.tessel.test.fd"), kOK);
    EXPECT_EQ(readTokens(fd2, 1), (std::vector<int>{t2}));

    // A caller that closes its descriptor without cancelling loses its
    // deliveries, and nobody dies of SIGPIPE.
    own2.reset();
    int t3 = 0;
    ASSERT_EQ(registerCheck("com.tessel.test.fd", &t3), kOK);
    bool changed = false;
    ASSERT_EQ(check(t3, &changed), kOK);
    ASSERT_EQ(post("com.tessel.test.fd"), kOK);
    ASSERT_EQ(check(t3, &changed), kOK);
    EXPECT_TRUE(changed);
    EXPECT_TRUE(isValidToken(t2));
}

// A publisher without a registration of its own sets a state and posts it;
// a registered reader hears the post and reads the value.
TEST(NotifyDelivery, SetNameStateAndPostReachesRegistrationsWithTheValue) {
    const std::string name = "com.tessel.test.namestate." + std::to_string(::getpid());
    int token = 0;
    ASSERT_EQ(registerCheck(name, &token), kOK);
    bool changed = false;
    ASSERT_EQ(check(token, &changed), kOK); // the first check is always true
    ASSERT_EQ(setNameStateAndPost(name, 7), kOK);
    ASSERT_EQ(check(token, &changed), kOK);
    EXPECT_TRUE(changed);
    uint64_t state = 0;
    ASSERT_EQ(getNameState(name, &state), kOK);
    EXPECT_EQ(state, 7u);
    EXPECT_EQ(getNameState(name, nullptr), kInvalidRequest);
    EXPECT_EQ(setNameStateAndPost("", 1), kInvalidName);
    cancel(token);
}

TEST(NotifyErrors, NamesMustBeOneToMaxLengthBytes) {
    const std::string tooLong(kMaxNameLength + 1, 'n');
    const std::string longest(kMaxNameLength, 'n');
    auto queue = dispatch::Queue::create("notify.test");
    for (const std::string& name : {std::string(), tooLong}) {
        SCOPED_TRACE(name.size());
        int token = -7, fd = -7;
        EXPECT_EQ(post(name), kInvalidName);
        EXPECT_EQ(registerCheck(name, &token), kInvalidName);
        EXPECT_EQ(registerDispatch(name, &token, queue, [](int) {}), kInvalidName);
        EXPECT_EQ(registerFileDescriptor(name, &fd, &token), kInvalidName);
        EXPECT_EQ(token, -7);
        EXPECT_EQ(fd, -7);
    }
    int token = 0;
    bool changed = false;
    ASSERT_EQ(registerCheck(longest, &token), kOK);
    ASSERT_EQ(check(token, &changed), kOK);
    ASSERT_EQ(post(longest), kOK);
    ASSERT_EQ(check(token, &changed), kOK);
    EXPECT_TRUE(changed);
}

TEST(NotifyErrors, UnknownAndCancelledTokensAreInvalid) {
    int cancelled = 0;
    ASSERT_EQ(registerCheck("com.tessel.test.t", &cancelled), kOK);
    ASSERT_EQ(cancel(cancelled), kOK);
    for (int token : {0, -1, 123456, cancelled}) {
        SCOPED_TRACE(token);
        bool changed = false;
        uint64_t state = 0;
        EXPECT_FALSE(isValidToken(token));
        EXPECT_EQ(check(token, &changed), kInvalidToken);
        EXPECT_EQ(setState(token, 1), kInvalidToken);
        EXPECT_EQ(getState(token, &state), kInvalidToken);
        EXPECT_EQ(suspend(token), kInvalidToken);
        EXPECT_EQ(resume(token), kInvalidToken);
        EXPECT_EQ(cancel(token), kInvalidToken);
    }
}

TEST(NotifyErrors, MissingOutputsQueuesAndHandlersAreInvalidRequests) {
    int token = 0, fd = 0;
    auto queue = dispatch::Queue::create("notify.test");
    EXPECT_EQ(registerCheck("n", nullptr), kInvalidRequest);
    EXPECT_EQ(registerDispatch("n", &token, nullptr, [](int) {}), kInvalidRequest);
    EXPECT_EQ(registerDispatch("n", &token, queue, nullptr), kInvalidRequest);
    EXPECT_EQ(registerFileDescriptor("n", nullptr, &token), kInvalidRequest);
    EXPECT_EQ(registerFileDescriptor("n", &fd, nullptr), kInvalidRequest);
    ASSERT_EQ(registerCheck("n", &token), kOK);
    EXPECT_EQ(check(token, nullptr), kInvalidRequest);
    EXPECT_EQ(getState(token, nullptr), kInvalidRequest);
}

TEST(NotifyState, ValuesArePerNameAndSharedByItsTokens) {
    int a1 = 0, a2 = 0, b = 0;
    ASSERT_EQ(registerCheck("com.tessel.test.a", &a1), kOK);
    ASSERT_EQ(registerCheck("com.tessel.test.a", &a2), kOK);
    ASSERT_EQ(registerCheck("com.tessel.test.b", &b), kOK);
    uint64_t state = 1;
    ASSERT_EQ(getState(a1, &state), kOK);
    EXPECT_EQ(state, 0u); // never set
    ASSERT_EQ(setState(a1, ~0ull), kOK);
    ASSERT_EQ(getState(a2, &state), kOK);
    EXPECT_EQ(state, ~0ull);
    ASSERT_EQ(getState(b, &state), kOK);
    EXPECT_EQ(state, 0u);
    // Cancelling every token of a name keeps its value.
    ASSERT_EQ(cancel(a1), kOK);
    ASSERT_EQ(cancel(a2), kOK);
    ASSERT_EQ(registerCheck("com.tessel.test.a", &a1), kOK);
    ASSERT_EQ(getState(a1, &state), kOK);
    EXPECT_EQ(state, ~0ull);
}

TEST(NotifySuspend, PostsWhileSuspendedBecomeOneDeliveryOnTheLastResume) {
    const char* name = "com.tessel.test.suspend";
    Counter counter;
    int td = 0, tc = 0, tf = 0, fd = -1;
    ASSERT_EQ(counter.registerFor(name, &td), kOK);
    ASSERT_EQ(registerCheck(name, &tc), kOK);
    ASSERT_EQ(registerFileDescriptor(name, &fd, &tf), kOK);
    UniqueFd ownFd(fd);
    bool changed = false;
    ASSERT_EQ(check(tc, &changed), kOK); // the first check's change

    for (int t : {td, tc, tf}) {
        ASSERT_EQ(suspend(t), kOK);
        ASSERT_EQ(suspend(t), kOK); // nested
    }
    for (int i = 0; i < 3; ++i) ASSERT_EQ(post(name), kOK);
    for (int t : {td, tc, tf}) ASSERT_EQ(resume(t), kOK);
    // Still suspended once: nothing delivered yet.
    EXPECT_EQ(counter.drained(), 0);
    ASSERT_EQ(check(tc, &changed), kOK);
    EXPECT_FALSE(changed);
    EXPECT_FALSE(readable(fd));

    for (int t : {td, tc, tf}) ASSERT_EQ(resume(t), kOK);
    EXPECT_EQ(counter.drained(), 1);
    ASSERT_EQ(check(tc, &changed), kOK);
    EXPECT_TRUE(changed);
    EXPECT_EQ(readTokens(fd, 1), (std::vector<int>{tf}));
    EXPECT_FALSE(readable(fd));

    // Resumed for good: every post is delivered again, and an extra resume is harmless.
    ASSERT_EQ(resume(td), kOK);
    ASSERT_EQ(post(name), kOK);
    EXPECT_EQ(counter.drained(), 2);
}

TEST(NotifyRecovery, KilledHubIsReplacedAndRegistrationsLiveOn) {
    const char* name = "com.tessel.test.recover";
    Counter counter;
    int token = 0;
    ASSERT_EQ(counter.registerFor(name, &token), kOK);
    ASSERT_EQ(setState(token, 9), kOK);
    pid_t first = hubPid();
    ASSERT_GT(first, 0);
    ASSERT_EQ(::kill(first, SIGKILL), 0);
    ASSERT_TRUE(testing::waitFor([&] { return processGone(first); }, 30s));

    // Nobody calls the library here: it must bring up a new hub by itself,
    // for its registration's sake.
    pid_t second = 0;
    ASSERT_TRUE(testing::waitFor([&] { return (second = hubPid()) != 0 && second != first; }, 60s));

    // A request runs behind the re-registration on the new connection; the
    // dead hub's state value is gone.
    uint64_t state = 1;
    ASSERT_EQ(getState(token, &state), kOK);
    EXPECT_EQ(state, 0u);

    ASSERT_EQ(runHelper({"post", name}), 0);
    ASSERT_TRUE(testing::waitFor([&] { return counter.count >= 1; }, 30s));
    ASSERT_EQ(post(name), kOK);
    EXPECT_EQ(counter.drained(), 2);
    EXPECT_EQ(hubPid(), second);
}

TEST(NotifyRecovery, RequestsRightAfterAKillAreRetriedOnANewHub) {
    int token = 0;
    ASSERT_EQ(registerCheck("com.tessel.test.retry", &token), kOK);
    pid_t first = hubPid();
    ASSERT_GT(first, 0);
    ASSERT_EQ(::kill(first, SIGKILL), 0);
    bool changed = false;
    ASSERT_EQ(check(token, &changed), kOK);
    ASSERT_EQ(post("com.tessel.test.retry"), kOK);
    ASSERT_EQ(check(token, &changed), kOK);
    EXPECT_TRUE(changed);
    EXPECT_NE(hubPid(), first);
}

TEST(NotifyHubRobustness, GarbageOnTheSocketLeavesTheHubServing) {
    int token = 0;
    bool changed = false;
    ASSERT_EQ(registerCheck("com.tessel.test.garbage", &token), kOK);
    ASSERT_EQ(check(token, &changed), kOK);
    pid_t hub = hubPid();
    ASSERT_GT(hub, 0);

    for (const std::vector<uint8_t>& garbage :
         {std::vector<uint8_t>{0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0}, std::vector<uint8_t>(64, 0x41),
          std::vector<uint8_t>{0, 0, 0, 6, wire::kVersion, 65, 0, 0, 0, 1}}) {
        UniqueFd raw = net::connectUnix(hubSocketPath());
        ASSERT_TRUE(raw);
        ASSERT_TRUE(net::writeAll(raw.get(), garbage.data(), garbage.size()));
        pollfd p{raw.get(), POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 30000), 1);
        char byte;
        EXPECT_EQ(::read(raw.get(), &byte, 1), 0); // closed, without an answer
    }

    ASSERT_EQ(runHelper({"post", "com.tessel.test.garbage"}), 0);
    ASSERT_TRUE(testing::waitFor([&] { return check(token, &changed) == kOK && changed; }, 30s));
    EXPECT_EQ(hubPid(), hub);
}

TEST(NotifyHubLifetime, HubEndsWhenItsRootIsRemoved) {
    auto other = testing::testRoot() / "other-root";
    std::filesystem::create_directories(other);
    Helper poster({"post", "com.tessel.test.elsewhere"}, other);
    ASSERT_EQ(poster.wait(), 0);
    auto socket = other / "var/run/notifyd.sock";
    pid_t hub = hubPid(socket);
    ASSERT_GT(hub, 0);
    EXPECT_NE(hub, hubPid()); // not this root's hub (if any)
    std::filesystem::remove_all(other);
    EXPECT_TRUE(testing::waitFor([&] { return processGone(hub); }, 30s));
}

// The next connection on `listener` within half a minute.
UniqueFd acceptWithin(int listener) {
    pollfd p{listener, POLLIN, 0};
    if (::poll(&p, 1, 30000) != 1) return {};
    return net::acceptUnix(listener);
}

wire::Message replyTo(const wire::Message& request) { return {wire::Type::Reply, request.requestId, 0, kOK, 0, ""}; }

// A daemon that calls std::exit while one of its queues still posts: the
// post whose connection completes after the library's exit handler stopped
// the reader, and one made after that, fail at once, instead of waiting the
// reply timeout for answers that nothing reads any more.
TEST(NotifyExit, PostsAfterTheReaderStoppedFailAtOnce) {
    auto root = testing::testRoot() / "exit-root";
    auto runDir = root / "var/run";
    std::filesystem::create_directories(runDir);
    // The test plays the hub; its lock keeps a real one from starting.
    UniqueFd lock = process::tryLockFile(runDir / "notifyd.lock");
    ASSERT_TRUE(lock);
    // Backlog 0: with one connection left unaccepted the next connect waits
    // in the kernel, which holds the helper's post between connecting and
    // connected while its exit begins.
    UniqueFd listener = net::listenUnix(runDir / "notifyd.sock", 0);
    ASSERT_TRUE(listener);

    Helper helper({"post-through-exit", "com.tessel.test.exit"}, root);
    UniqueFd filler;
    {
        RawConnection first(acceptWithin(listener.get()));
        ASSERT_TRUE(first.connected());
        auto post = first.next();
        ASSERT_TRUE(post);
        ASSERT_EQ(post->type, wire::Type::Post);
        first.send(replyTo(*post));
        ASSERT_EQ(helper.readLine(), "posted");
        filler = net::connectUnix(runDir / "notifyd.sock");
        ASSERT_TRUE(filler);
    } // closed: the helper's next post must connect again

    ASSERT_EQ(helper.readLine(), "stopped");
    UniqueFd fillerEnd = acceptWithin(listener.get()); // lets the waiting connect through
    ASSERT_TRUE(fillerEnd);
    RawConnection late(acceptWithin(listener.get()));
    ASSERT_TRUE(late.connected());
    // Answered as a hub would; the helper must not be waiting for it.
    if (auto post = late.next()) late.send(replyTo(*post));

    EXPECT_EQ(helper.readLine(), "post=" + std::to_string(kFailed));
    EXPECT_EQ(helper.readLine(), "late=" + std::to_string(kFailed));
    EXPECT_EQ(helper.wait(), 0);
}

} // namespace
} // namespace tessel::notify
