#include "platform/nowplaying/nowplaying.h"

#include "platform/notify/notify.h"

namespace tessel::nowplaying {

namespace {
// The state rides on the notification name itself, so that every process
// reads the same value.
int stateToken() {
    static const int token = [] {
        int t = 0;
        return notify::registerCheck(kPlayingStateDidChangeNotification, &t) == notify::kOK ? t : 0;
    }();
    return token;
}
} // namespace

bool setPlaybackState(PlaybackState state) {
    const int token = stateToken();
    if (!token || notify::setState(token, static_cast<uint64_t>(state)) != notify::kOK) return false;
    return notify::post(kPlayingStateDidChangeNotification) == notify::kOK;
}

void getPlaybackState(dispatch::QueuePtr queue, std::function<void(PlaybackState)> reply) {
    if (!queue || !reply) return;
    queue->async([reply = std::move(reply)] {
        uint64_t value = 0;
        const int token = stateToken();
        if (!token || notify::getState(token, &value) != notify::kOK || value > 3) value = 0;
        reply(static_cast<PlaybackState>(value));
    });
}

int addPlayingStateObserver(dispatch::QueuePtr queue, std::function<void()> handler) {
    if (!queue || !handler) return 0;
    int token = 0;
    if (notify::registerDispatch(kPlayingStateDidChangeNotification, &token, std::move(queue),
                                 [handler = std::move(handler)](int) { handler(); }) != notify::kOK)
        return 0;
    return token;
}

void removeObserver(int token) {
    if (token) notify::cancel(token);
}

} // namespace tessel::nowplaying
