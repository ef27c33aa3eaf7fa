// MediaGround's audio session: the current route's outputs and the
// route-change notification. The route is a property list under
// TESSEL_ROOT that the media side (tests, tools) writes before it posts,
// so every process of one root sees the same route.
//
//   auto& session = mediaground::AudioSession::sharedInstance();
//   auto id = session.addRouteChangeObserver([] { ... session.currentRoute() ... });
//   session.removeRouteChangeObserver(id);
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tessel::mediaground {

// Posted after the route changes.
inline constexpr const char* kRouteChangeNotification = "com.corvex.mediaground.routeChange";

// Port types.
inline constexpr const char* kPortBuiltInReceiver = "Receiver";
inline constexpr const char* kPortBuiltInSpeaker = "Speaker";
inline constexpr const char* kPortHeadphones = "Headphones";
inline constexpr const char* kPortBluetoothA2DP = "BluetoothA2DPOutput";

struct PortDescription {
    std::string portType;
};
struct RouteDescription {
    std::vector<PortDescription> outputs;
};

class AudioSession {
public:
    static AudioSession& sharedInstance();
    // The recorded route; no outputs when none is recorded. Entries that
    // are not ports with a text type are left out.
    virtual RouteDescription currentRoute() = 0;
    // `handler` runs on the session's notification thread after each
    // change. 0 when the notification hub cannot be reached.
    virtual uint64_t addRouteChangeObserver(std::function<void()> handler) = 0;
    // When it returns no handler of `id` runs any more (unless called from
    // that handler itself).
    virtual void removeRouteChangeObserver(uint64_t id) = 0;
    virtual ~AudioSession() = default;
};

// The media side (tests, tools): records the outputs' port types and posts.
bool setCurrentRoute(const std::vector<std::string>& outputPortTypes);

// <runDir>/mediaground/route.plist.
std::filesystem::path routePath();

} // namespace tessel::mediaground
