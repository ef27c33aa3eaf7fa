// Networks of interest: which known networks are the user's home networks,
// as the Network framework ranks the networks attached at home, and the
// daily home-network transition check (first at the next 05:00 local
// time). Tracking and home marking work on device classes 1 and 3 only,
// the transition timer on device class 7 only.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "platform/networkkit/networkkit.h"
#include "platform/primlib/values.h"
#include "platform/runloop/runloop.h"

struct WiFiDeviceManager;
struct WiFiNetwork;

// The home-network transition the timer asks for is the device manager's,
// a part above this one: it installs the hook when it starts. Without one
// the timer's firing is only logged.
using WiFiNOIHomeNetworkTransitionHook = void (*)(WiFiDeviceManager* deviceManager);
void WiFiNOIManagerSetHomeNetworkTransitionHook(WiFiNOIHomeNetworkTransitionHook hook);

// Home state a network is given (WiFiNetworkSetNetworkOfInterestType).
enum WiFiNOIHomeState : int32_t { kWiFiNOIUnknown = 0, kWiFiNOIHome = 1, kWiFiNOINotHome = 2 };

class WiFiNOIManager final : public tessel::networkkit::NWNetworkOfInterestManagerDelegate {
public:
    // Made on first use; null if that failed (the next call tries again).
    static WiFiNOIManager* sharedWiFiNOIManager();
    // A manager of its own (the device class is read now); null on failure.
    static std::unique_ptr<WiFiNOIManager> create();
    ~WiFiNOIManager() override;

    void asyncTrackNetworksOfInterest(bool track);
    // Marks the network Home, NotHome or Unknown from the last attachment
    // ranking; true for Home and NotHome. Always stops tracking. Waits for
    // the NOI queue: never call it from there.
    bool setHomeNetwork(WiFiNetwork* network);
    void asyncScopeHomeNetworks();

    // On the thread whose run loop is to fire the timer.
    void armHomeNetworkTransitionTimer(WiFiDeviceManager* deviceManager);
    void disarmHomeNetworkTransitionTimer();
    void attemptHomeNetworkTransition();
    // The next 05:00:00 local time after now (a Create), or null.
    tessel::prim::Date* copyHomeNetworkTransitionDate() const;
    // The same time one calendar day later (a Create).
    static tessel::prim::Date* getHomeNetworkNextTransitionDate(const tessel::prim::Date* date);

    // The framework's reports, on the NOI queue.
    void didStartTrackingNOI(const tessel::networkkit::NOIPtr& noi) override;
    void didStopTrackingNOI(const tessel::networkkit::NOIPtr& noi) override;
    void didStopTrackingAllNOIs(const std::string& reason) override;

    bool isTracking() const { return isTracking_; }
    int32_t deviceClass() const { return deviceClass_; }
    // Copies taken on the NOI queue.
    std::vector<std::string> sortedTopHomeNetworks() const;
    size_t trackedNetworkCount() const;
    const tessel::runloop::TimerPtr& homeTransitionTimer() const { return homeTransitionTimer_; }
    WiFiDeviceManager* timerDeviceManager() const { return deviceManager_; }
    const tessel::dispatch::QueuePtr& dispatchQueue() const { return dispatchQueue_; }
    // Tests: "now" in seconds since the reference date (0: the clock).
    double nowForTesting = 0;

private:
    WiFiNOIManager() = default;
    double now() const;

    std::shared_ptr<tessel::networkkit::NWNetworkOfInterestManager> noiManager_;
    std::vector<tessel::networkkit::NOIPtr> trackedNetworks_; // on the NOI queue
    tessel::dispatch::QueuePtr dispatchQueue_;
    // Cleared on the NOI queue when the manager goes: blocks and replies
    // still queued there find it false and touch nothing.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    // Set on the caller's thread and on the NOI queue.
    std::atomic<bool> isTracking_{false};
    int32_t deviceClass_ = 0;
    tessel::runloop::TimerPtr homeTransitionTimer_;
    WiFiDeviceManager* deviceManager_ = nullptr; // not owned
    std::vector<std::string> sortedTopHomeNetworks_; // on the NOI queue
};
