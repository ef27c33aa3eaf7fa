// The idle watcher's retries, with a connect hook that fails: no server is
// needed to see how often and how soon it tries again, and that stopping
// does not wait out a pause.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <vector>

#include "platform/mailengine/mf_account.h"
#include "platform/mailengine/mf_imap_idle_watcher.h"
#include "platform/testing/testing.h"

namespace tessel::mail {
namespace {

using Clock = std::chrono::steady_clock;
using tessel::testing::waitFor;

// Refuses every connection, noting when each was asked for.
struct RefusingServer {
    std::mutex mutex;
    std::vector<Clock::time_point> attempts;
    std::vector<std::string> failures;
    size_t changes = 0;

    MFIMAPIdleWatcher::Hooks hooks() {
        MFIMAPIdleWatcher::Hooks h;
        h.connect = [this](int) -> prim::Result<std::unique_ptr<MFIMAPConnection>> {
            std::lock_guard lock(mutex);
            attempts.push_back(Clock::now());
            return prim::makeError(kMFAccountErrorDomain, kMFAccountErrorConnectionFailed, "refused");
        };
        h.changed = [this](const MFIMAPIdleEvents&) {
            std::lock_guard lock(mutex);
            ++changes;
        };
        h.failed = [this](const prim::Ref<prim::Error>& error) {
            std::lock_guard lock(mutex);
            failures.push_back(error ? error->message() : "");
        };
        return h;
    }
    size_t attemptCount() {
        std::lock_guard lock(mutex);
        return attempts.size();
    }
    size_t failureCount() {
        std::lock_guard lock(mutex);
        return failures.size();
    }
};

// A watcher of the inbox, started with the pauses given; stopped however
// the test ends, before what its hooks use goes.
struct Watching {
    Watching(MFIMAPIdleWatcher::Hooks hooks, std::chrono::milliseconds minBackoff, std::chrono::milliseconds maxBackoff) {
        MFIMAPIdleSettings settings;
        settings.minBackoff = minBackoff;
        settings.maxBackoff = maxBackoff;
        watcher = MFIMAPIdleWatcher::create("INBOX", settings, std::move(hooks));
        watcher->start();
    }
    ~Watching() { watcher->stop(); }
    std::shared_ptr<MFIMAPIdleWatcher> watcher;
};

TEST(ImapIdleWatcher, FailedConnectionsAreTriedAgainAfterPausesThatDouble) {
    RefusingServer server;
    Watching watching(server.hooks(), std::chrono::milliseconds(40), std::chrono::milliseconds(160));
    auto& watcher = watching.watcher;
    // The fifth failure told, not only attempted: an attempt is told as
    // failed just after it is made, and the stop would cut that short.
    ASSERT_TRUE(waitFor([&] { return server.failureCount() >= 5; }, std::chrono::seconds(20))) << "no fifth failure";
    watcher->stop();

    std::lock_guard lock(server.mutex);
    // Each pause is at least its length: 40, 80, then 160 ms twice (the most).
    const int least[] = {40, 80, 160, 160};
    for (size_t i = 0; i < 4; ++i) {
        const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(server.attempts[i + 1] - server.attempts[i]);
        EXPECT_GE(gap.count(), least[i] - 2) << "pause " << i;
    }
    const auto stats = watcher->statistics();
    EXPECT_EQ(stats.attempts, server.attempts.size());
    EXPECT_EQ(stats.failures, server.attempts.size());
    EXPECT_EQ(stats.sessions, 0u);
    EXPECT_FALSE(watcher->isIdling());
    // Each failure is told with its reason; nothing changed.
    ASSERT_EQ(server.failures.size(), server.attempts.size());
    for (const auto& reason : server.failures) EXPECT_EQ(reason, "refused");
    EXPECT_EQ(server.changes, 0u);
}

TEST(ImapIdleWatcher, StoppingDoesNotWaitOutAPause) {
    RefusingServer server;
    // Long enough to tell from a prompt stop, short enough that a stop that
    // waits it out still ends the test.
    Watching watching(server.hooks(), std::chrono::seconds(20), std::chrono::seconds(20));
    auto& watcher = watching.watcher;
    ASSERT_TRUE(waitFor([&] { return watcher->statistics().failures >= 1; }, std::chrono::seconds(20)));
    const auto stopping = Clock::now();
    watcher->stop();
    EXPECT_LT(Clock::now() - stopping, std::chrono::seconds(10));
    EXPECT_EQ(server.attemptCount(), 1u);
}

TEST(ImapIdleWatcher, WithoutAWayToConnectEachTryFails) {
    std::vector<std::string> failures;
    std::mutex mutex;
    MFIMAPIdleWatcher::Hooks hooks;
    hooks.failed = [&](const prim::Ref<prim::Error>& error) {
        std::lock_guard lock(mutex);
        failures.push_back(error ? error->message() : "");
    };
    Watching watching(hooks, std::chrono::milliseconds(10), std::chrono::milliseconds(40));
    auto& watcher = watching.watcher;
    ASSERT_TRUE(waitFor([&] { return watcher->statistics().failures >= 2; }, std::chrono::seconds(20)));
    watcher->stop();
    std::lock_guard lock(mutex);
    ASSERT_FALSE(failures.empty());
    EXPECT_EQ(failures.front(), "no way to connect");
}

} // namespace
} // namespace tessel::mail
