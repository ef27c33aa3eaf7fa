// Managed settings: follows the device-management settings of the
// platform's managed-configuration service (ProfilePolicy), tells the Wi-Fi
// manager whether network whitelisting is enforced, and answers the device
// managers whether a network comes from a management profile and whether a
// managed default forbids sharing EAP credentials with a nearby device.
#pragma once

#include <atomic>
#include <mutex>

#include "platform/foundation/gnd_notification_center.h"
#include "platform/primlib/object.h"
#include "platform/profilepolicy/profilepolicy.h"
#include "platform/runloop/runloop.h"

struct WiFiManager;
struct WiFiNetwork;

// The profiles a network's payload is looked for in.
inline constexpr uint32_t kProfilePolicyWrapperProfileFilterFlags = 5;
inline constexpr const char* kEAPCredentialShareDisableKey = "EAPCredentialShareDisable";

struct ProfilePolicyWrapper final : tessel::prim::Object {
    static tessel::prim::TypeID staticTypeID();
    tessel::prim::TypeID typeID() const override { return staticTypeID(); }

    static ProfilePolicyWrapper* create(); // a Create; initialise it next
    // The wrapper initialised last, or null (a Get).
    static ProfilePolicyWrapper* sharedInstance();

    void initializeWithHandler(WiFiManager* manager);
    // On the manager thread.
    void scheduleWithRunLoopInMode(tessel::runloop::RunLoop* runLoop, const tessel::runloop::Mode& mode);
    void unscheduleFromRunLoopInMode(tessel::runloop::RunLoop* runLoop, const tessel::runloop::Mode& mode);
    void startMonitoring();
    void stopMonitoring();
    // On the posting thread: reads the setting and hands it to the manager's run loop.
    void PPSettingsDidChange(const tessel::gnd::GndNotification* notification);

    // On the asking device manager's thread.
    bool isWiFiNetworkSubjectToMDM(const WiFiNetwork* network) const;
    bool isEAPShareBlockedByManagedDefault() const;

    WiFiManager* getManager() const { return manager; }
    void setManager(WiFiManager* m) { manager = m; }
    bool getMonitoring() const { return monitoring.load(); }
    void setMonitoring(bool on) { monitoring.store(on); }
    tessel::runloop::RunLoop* getRunLoop() const;
    void setRunLoop(tessel::runloop::RunLoop* loop);
    tessel::runloop::Mode getRunLoopMode() const;
    void setRunLoopMode(const tessel::runloop::Mode& mode);
    tessel::profilepolicy::PPProfileConnection* getPpConnection() const { return ppConnection; }
    void setPpConnection(tessel::profilepolicy::PPProfileConnection* c) { ppConnection = c; }

    ~ProfilePolicyWrapper() override;

private:
    std::atomic<bool> monitoring{false};
    WiFiManager* manager = nullptr; // not owned
    // Set on the manager thread, read on posting threads.
    mutable std::mutex lock;
    tessel::runloop::RunLoop* runLoop = nullptr; // not owned
    tessel::runloop::Mode runLoopMode;
    tessel::profilepolicy::PPProfileConnection* ppConnection = nullptr; // not owned
    tessel::gnd::GndObserverToken observer = 0;
};
