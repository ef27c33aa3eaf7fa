// Call state inputs. The call agent is a network agent (domain
// "WiFiManager", type "CallInProgress") on the Wi-Fi interface: each assert
// by a client of the agent service is a call start, each unassert a call
// end, both told to the Wi-Fi manager on its run loop. The call service
// reduces the platform's call list to one state for the device managers.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dialerhook/dialerhook.h"
#include "platform/dispatch/dispatch.h"
#include "platform/networkkit/networkkit.h"
#include "platform/primlib/object.h"
#include "platform/runloop/runloop.h"

struct WiFiManager;

inline constexpr const char* kWiFiCallAgentDomain = "WiFiManager";
inline constexpr const char* kWiFiCallAgentType = "CallInProgress";
inline constexpr const char* kWiFiCallAgentUUID = "CB06911C-82BE-44A9-8359-F8C02AAF82DB";

struct WiFiVistacallCallNotifications final : tessel::prim::Object, tessel::networkkit::NWNetworkAgent {
    static tessel::prim::TypeID staticTypeID();
    tessel::prim::TypeID typeID() const override { return staticTypeID(); }

    void initializeWithHandler(WiFiManager* manager);
    void collectRunLoopContextInMode(tessel::runloop::RunLoop* runLoop, const tessel::runloop::Mode& mode);
    void releaseRunLoopContextInMode(tessel::runloop::RunLoop* runLoop, const tessel::runloop::Mode& mode);

    std::string agentUUID() const override { return uuid; }
    std::string agentDescription() const override { return description; }
    bool isActive() const override { return active; }
    bool isKernelActivated() const override { return kernelActivated; }
    bool isUserActivated() const override { return userActivated; }
    bool isVoluntary() const override { return voluntary; }
    bool isSpecificUseOnly() const override { return specificUseOnly; }
    bool isNetworkProvider() const override { return networkProvider; }
    // On the agent service's thread.
    bool assertAgentWithOptions(const tessel::prim::Dictionary* options) override;
    void unassertAgentWithOptions(const tessel::prim::Dictionary* options) override;

    // Written on the agent service's thread, read anywhere.
    std::atomic<bool> active{false};
    bool kernelActivated = false;
    bool userActivated = false;
    bool voluntary = false;
    bool specificUseOnly = false;
    bool networkProvider = false;
    std::atomic<uint32_t> assertCount{0};
    std::string uuid;
    std::string description;
    WiFiManager* manager = nullptr; // not owned
    tessel::runloop::RunLoop* runLoop = nullptr;
    tessel::runloop::Mode runLoopMode;
    std::string ifName; // "" none
};

// The agent of the manager (a Create; null on failure), its scheduling
// with the manager's run loop, and its release with the agent
// registration.
WiFiVistacallCallNotifications* WiFiVistacallCallHandlerCreate(WiFiManager* manager);
void WiFiVistacallCallHandlerScheduleWithRunLoop(WiFiVistacallCallNotifications* handler,
                                                 tessel::runloop::RunLoop* runLoop, const tessel::runloop::Mode& mode);
void WiFiVistacallCallHandlerUnscheduleFromRunLoop(WiFiVistacallCallNotifications* handler,
                                                   tessel::runloop::RunLoop* runLoop,
                                                   const tessel::runloop::Mode& mode);
void WiFiVistacallCallHandlerRelease(WiFiVistacallCallNotifications* handler);

// Call states.
enum WiFiCallState : int32_t { kWiFiCallStateUnknown = 0, kWiFiCallStateNone = 1, kWiFiCallStateActive = 2 };

class WiFiCallService final : public tessel::dialerhook::DHCallObserverDelegate {
public:
    using StateChange = std::function<void(int32_t state, void* context)>;
    // Made on first use, from any thread; never destroyed.
    static WiFiCallService* sharedInstance();
    // Callbacks run on the service's serial queue at each real change.
    void registerStateChangeCallbackWithCallbackContext(StateChange callback, void* context);
    // Drops every client of the context (a device manager that goes).
    void unregisterStateChangeCallbackContext(void* context);
    int32_t getCurrentCallState() const { return state_; }
    int32_t getNewCallState();
    void callObserverCallChanged(tessel::dialerhook::DHCallObserver& observer,
                                 const tessel::dialerhook::DHCall& call) override;
    const tessel::dispatch::QueuePtr& serialCallServiceActivityDispatchQ() const { return queue_; }

    // A service of its own (tests: another platform); a Create.
    static std::unique_ptr<WiFiCallService> create();
    ~WiFiCallService() override;

private:
    WiFiCallService() = default;
    struct Client {
        void* context;
        StateChange callback;
    };
    std::atomic<int32_t> state_{kWiFiCallStateUnknown};
    std::mutex lock_; // the clients and the observer
    std::vector<Client> clients_;
    tessel::dispatch::QueuePtr queue_;
    std::shared_ptr<tessel::dialerhook::DHCallObserver> callObserver_;
};
