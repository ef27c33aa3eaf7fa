// The shell's service "com.corvex.Gantry.services": the diagnostics
// application asks it for alerts and for the end of the diagnostics mode.
// Each connection gets the protocol its entitlements allow; one without
// any of them is refused.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/audit_token.h"
#include "platform/hopwire/hopwire.h"
#include "platform/hopwire/interface.h"
#include "platform/primlib/values.h"

namespace tessel::gantryservices {
class GNTSUIAlert;
}

namespace gantry {

using tessel::gantryservices::GNTSUIAlert;

class GNTServer;

// Alerts that other processes request (the remote-alerts manager).
class GNTRemoteAlertServerDelegate {
public:
    virtual ~GNTRemoteAlertServerDelegate() = default;
    // `completion` (may be empty) hears YES once the alert is on screen.
    virtual void serverCreateAlertTimeoutCompletion(GNTServer& server, tessel::prim::Ref<GNTSUIAlert> alert,
                                                    double timeout, std::function<void(bool)> completion) = 0;
    // `completion` (may be empty) hears the index of the chosen action.
    virtual void serverReceiveResponseFromAlertWithIdentifierTimeoutCompletion(
        GNTServer& server, const std::string& identifier, double timeout,
        std::function<void(uint64_t)> completion) = 0;
};

// The end of the diagnostics mode (the system object).
class GNTSystemServicesServerDelegate {
public:
    virtual ~GNTSystemServicesServerDelegate() = default;
    // Called on the main queue.
    virtual void exitRequestedWithServer(GNTServer& server) = 0;
};

// Entitlement levels of a connection: what it may call.
enum GNTServerEntitlementLevel : int64_t {
    GNTServerEntitlementLevelNone = 0,          // refused
    GNTServerEntitlementLevelServices = 1,      // everything (GNTSServerProtocol)
    GNTServerEntitlementLevelRemoteAlerts = 2,  // alerts only
    GNTServerEntitlementLevelSystemServices = 3 // exitGantry only
};

class GNTServer : public std::enable_shared_from_this<GNTServer> {
public:
    // Made once, with its listener; it accepts nothing before start().
    static std::shared_ptr<GNTServer> sharedInstance();

    // Makes the server the listener's delegate and resumes the listener;
    // later calls do nothing.
    void start();

    std::shared_ptr<GNTRemoteAlertServerDelegate> remoteAlertsDelegate() const;
    void setRemoteAlertsDelegate(std::weak_ptr<GNTRemoteAlertServerDelegate> delegate);
    std::shared_ptr<GNTSystemServicesServerDelegate> systemServicesDelegate() const;
    void setSystemServicesDelegate(std::weak_ptr<GNTSystemServicesServerDelegate> delegate);

    const tessel::hopwire::ListenerPtr& listener() const { return listener_; }

    // The listener's delegate: answers whether the connection is kept.
    bool listenerShouldAcceptNewConnection(const tessel::hopwire::ConnectionPtr& connection);

    // GNTSServerProtocol, as the connections call it (each on its own queue).
    void createAlertTimeoutCompletion(tessel::prim::Ref<GNTSUIAlert> alert, uint64_t timeout,
                                      std::function<void(bool)> completion);
    void receiveResponseFromAlertWithIdentifierTimeoutCompletion(const std::string& identifier, double timeout,
                                                                 std::function<void(uint64_t)> completion);
    void exitGantry();

    // The level of a connection (null: no peer, all-zero token).
    static int64_t _getEntitlementLevelForConnection(const tessel::hopwire::ConnectionPtr& connection);
    // YES only for an entitlement whose value is the boolean true.
    static bool _auditTokenHasEntitlement(const tessel::AuditToken& token, const std::string& entitlement);
    // The protocol a level exports (the alert class set where it has the
    // alert methods); null for a refused level.
    static std::shared_ptr<const tessel::hopwire::Interface> exportedInterfaceForLevel(int64_t level);
    // Allows exactly GNTSUIAlert for the alert of createAlert:timeout:completion:.
    static void _setClassesForRemoteAlertsOnInterface(tessel::hopwire::Interface& interface);

    // Connections accepted and not yet ended (for tests and the state dump).
    size_t connectionCount() const;

    // Runs one decoded call of an accepted connection: the arguments as the
    // exported interface admitted them, `reply` for the method's reply.
    void performCall(const std::string& selector, tessel::hopwire::Arguments arguments,
                     tessel::hopwire::ReplyBlock reply);

    // `withListener` false: a server that only performs calls (for fuzzing).
    explicit GNTServer(bool withListener = true);
    ~GNTServer();

private:
    void forget_(const tessel::hopwire::InterfaceConnection* connection);

    tessel::dispatch::QueuePtr listenerQueue_;
    tessel::hopwire::ListenerPtr listener_;
    bool started_ = false;
    mutable std::mutex mutex_;
    std::weak_ptr<GNTRemoteAlertServerDelegate> remoteAlertsDelegate_;
    std::weak_ptr<GNTSystemServicesServerDelegate> systemServicesDelegate_;
    std::vector<tessel::hopwire::InterfaceConnectionPtr> connections_;
};

} // namespace gantry
