#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <utility>
#include <thread>

#include "platform/dispatch/dispatch.h"
#include "platform/notify/notify.h"
#include "platform/nowplaying/nowplaying.h"

namespace {

using namespace tessel;
using nowplaying::PlaybackState;

// Polls until `done` holds; a loaded machine gets ten seconds.
template <class F>
bool waitFor(F done) {
    for (int i = 0; i < 1000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

PlaybackState readState(const dispatch::QueuePtr& queue) {
    std::atomic<int> answer{-1};
    nowplaying::getPlaybackState(queue, [&](PlaybackState s) { answer = static_cast<int>(s); });
    EXPECT_TRUE(waitFor([&] { return answer >= 0; }));
    return static_cast<PlaybackState>(answer.load());
}

// The state lives in the notification hub as long as the root does: each
// case starts from it as a fresh root has it.
class NowPlaying : public ::testing::Test {
protected:
    void SetUp() override {
        int token = 0;
        ASSERT_EQ(notify::registerCheck(nowplaying::kPlayingStateDidChangeNotification, &token), notify::kOK);
        ASSERT_EQ(notify::setState(token, 0), notify::kOK);
        notify::cancel(token);
    }
};

TEST_F(NowPlaying, StateIsReadBackAndEachChangeReachesTheObserverUntilRemoved) {
    auto queue = dispatch::Queue::create("nowplaying-tests");
    EXPECT_EQ(readState(queue), PlaybackState::Unknown);
    std::atomic<int> changes{0};
    const int token = nowplaying::addPlayingStateObserver(queue, [&] { ++changes; });
    ASSERT_NE(token, 0);
    ASSERT_TRUE(nowplaying::setPlaybackState(PlaybackState::Playing));
    EXPECT_TRUE(waitFor([&] { return changes == 1; }));
    EXPECT_EQ(readState(queue), PlaybackState::Playing);
    ASSERT_TRUE(nowplaying::setPlaybackState(PlaybackState::Paused));
    EXPECT_TRUE(waitFor([&] { return changes == 2; }));
    EXPECT_EQ(readState(queue), PlaybackState::Paused);

    nowplaying::removeObserver(token);
    ASSERT_TRUE(nowplaying::setPlaybackState(PlaybackState::Playing));
    EXPECT_EQ(readState(queue), PlaybackState::Playing);
    EXPECT_EQ(changes, 2);
}

// Another process may set any number on the name: only the four states
// read as themselves.
TEST_F(NowPlaying, NumbersThatAreNoStateReadAsUnknown) {
    auto queue = dispatch::Queue::create("nowplaying-numbers");
    int token = 0;
    ASSERT_EQ(notify::registerCheck(nowplaying::kPlayingStateDidChangeNotification, &token), notify::kOK);
    const std::pair<uint64_t, PlaybackState> cases[] = {
        {3, PlaybackState::Stopped}, {4, PlaybackState::Unknown}, {UINT64_MAX, PlaybackState::Unknown},
        {2, PlaybackState::Paused},  {1ULL << 32 | 1, PlaybackState::Unknown},
    };
    for (const auto& [value, state] : cases) {
        ASSERT_EQ(notify::setState(token, value), notify::kOK);
        EXPECT_EQ(readState(queue), state) << value;
    }
    notify::cancel(token);
}

TEST_F(NowPlaying, MissingQueueOrHandlerRegistersNothing) {
    EXPECT_EQ(nowplaying::addPlayingStateObserver(nullptr, [] {}), 0);
    EXPECT_EQ(nowplaying::addPlayingStateObserver(dispatch::Queue::create("q"), nullptr), 0);
}

} // namespace
