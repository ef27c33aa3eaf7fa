// The now-playing service: whether the now-playing application plays, and
// the notification that tells when that changes. The state is shared by
// every process of one TESSEL_ROOT (the media side sets it; tests do).
//
//   auto observer = nowplaying::addPlayingStateObserver(queue, [] { ... });
//   nowplaying::getPlaybackState(queue, [](nowplaying::PlaybackState s) { ... });
//   nowplaying::removeObserver(observer);
#pragma once

#include <cstdint>
#include <functional>

#include "platform/dispatch/dispatch.h"

namespace tessel::nowplaying {

// The notification posted whenever the playing state changes.
inline constexpr const char* kPlayingStateDidChangeNotification =
    "com.corvex.nowplaying.applicationIsPlayingDidChange";

enum class PlaybackState : uint32_t { Unknown = 0, Playing = 1, Paused = 2, Stopped = 3 };

// Sets the now-playing application's state and notifies the observers
// (the media side; tests). False when the notification hub cannot be reached.
bool setPlaybackState(PlaybackState state);

// Answers the current state on `queue`; Unknown when the hub cannot be
// reached or nothing was ever set.
void getPlaybackState(dispatch::QueuePtr queue, std::function<void(PlaybackState)> reply);

// `handler` runs on `queue` after each change. 0 when the registration
// failed; else a token for removeObserver.
int addPlayingStateObserver(dispatch::QueuePtr queue, std::function<void()> handler);
void removeObserver(int token);

} // namespace tessel::nowplaying
