#include "diagmode/shell/gnt_server.h"

#include <algorithm>

#include "diagmode/shell/gnt_service_protocols.h"
#include "platform/dispatch/dispatch.h"
#include "platform/gantryservices/gantry_services.h"
#include "platform/gantryservices/gnts_ui_alert.h"
#include "platform/security/security.h"

namespace gantry {

namespace ts = tessel;
namespace gs = tessel::gantryservices;
namespace hw = tessel::hopwire;

namespace {
const ts::log::Logger& alertsLog() { return gs::GantryLogHandleForCategory(3); }

template <class T>
ts::prim::Ref<T> argumentAt(const hw::Arguments& args, size_t i) {
    return i < args.size() ? ts::prim::cast<T>(args[i]) : nullptr;
}

// A number argument as the protocol's unsigned or double value (a
// negative or missing one is 0).
double doubleArgument(const hw::Arguments& args, size_t i) {
    auto n = argumentAt<ts::prim::Number>(args, i);
    return n ? n->doubleValue() : 0;
}
uint64_t unsignedArgument(const hw::Arguments& args, size_t i) {
    auto n = argumentAt<ts::prim::Number>(args, i);
    if (!n) return 0;
    // Negative values saturate to 0.
    return n->uint64Value();
}
} // namespace

std::shared_ptr<GNTServer> GNTServer::sharedInstance() {
    static const std::shared_ptr<GNTServer> instance = std::make_shared<GNTServer>();
    return instance;
}

GNTServer::GNTServer(bool withListener)
    : listenerQueue_(ts::dispatch::Queue::create("com.corvex.Gantry.services.listener")) {
    if (!withListener) return;
    listener_ = hw::Listener::create(gs::kGantryRemoteServerMachName, listenerQueue_);
    if (!listener_) alertsLog().error("Cannot listen on %{public}s", gs::kGantryRemoteServerMachName);
}

GNTServer::~GNTServer() {
    if (listener_) listener_->cancel();
}

void GNTServer::start() {
    {
        std::lock_guard lock(mutex_);
        if (!listener_ || started_) return;
        started_ = true;
    }
    std::weak_ptr<GNTServer> weak = weak_from_this();
    listener_->setEventHandler([weak](const hw::ListenerEvent& e) {
        auto self = weak.lock();
        if (!self || !e.connection) return;
        // A connection left unresumed and unreferenced is dropped.
        self->listenerShouldAcceptNewConnection(e.connection);
    });
    listener_->resume();
}

std::shared_ptr<GNTRemoteAlertServerDelegate> GNTServer::remoteAlertsDelegate() const {
    std::lock_guard lock(mutex_);
    return remoteAlertsDelegate_.lock();
}

void GNTServer::setRemoteAlertsDelegate(std::weak_ptr<GNTRemoteAlertServerDelegate> delegate) {
    std::lock_guard lock(mutex_);
    remoteAlertsDelegate_ = std::move(delegate);
}

std::shared_ptr<GNTSystemServicesServerDelegate> GNTServer::systemServicesDelegate() const {
    std::lock_guard lock(mutex_);
    return systemServicesDelegate_.lock();
}

void GNTServer::setSystemServicesDelegate(std::weak_ptr<GNTSystemServicesServerDelegate> delegate) {
    std::lock_guard lock(mutex_);
    systemServicesDelegate_ = std::move(delegate);
}

size_t GNTServer::connectionCount() const {
    std::lock_guard lock(mutex_);
    return connections_.size();
}

bool GNTServer::_auditTokenHasEntitlement(const ts::AuditToken& token, const std::string& entitlement) {
    auto value = ts::prim::cast<ts::prim::Boolean>(ts::security::copyEntitlementValue(token, entitlement));
    return value && value->value();
}

int64_t GNTServer::_getEntitlementLevelForConnection(const hw::ConnectionPtr& connection) {
    ts::AuditToken token{};
    if (connection) token = connection->peerAuditToken();
    if (_auditTokenHasEntitlement(token, gs::kGantryServicesEntitlement)) return GNTServerEntitlementLevelServices;
    if (_auditTokenHasEntitlement(token, gs::kGantrySystemServicesEntitlement))
        return GNTServerEntitlementLevelSystemServices;
    if (_auditTokenHasEntitlement(token, gs::kGantryRemoteAlertsEntitlement))
        return GNTServerEntitlementLevelRemoteAlerts;
    return GNTServerEntitlementLevelNone;
}

void GNTServer::_setClassesForRemoteAlertsOnInterface(hw::Interface& interface) {
    interface.setClasses(kGNTSCreateAlertSelector, {&gs::GNTSUIAlert::secureCodingClass()}, 0, false);
}

std::shared_ptr<const hw::Interface> GNTServer::exportedInterfaceForLevel(int64_t level) {
    std::shared_ptr<hw::Interface> exported;
    switch (level) {
        case GNTServerEntitlementLevelSystemServices:
            return std::make_shared<hw::Interface>(GNTSSystemServicesProtocolInterface());
        case GNTServerEntitlementLevelServices:
            exported = std::make_shared<hw::Interface>(GNTSServerProtocolInterface());
            break;
        case GNTServerEntitlementLevelRemoteAlerts:
            exported = std::make_shared<hw::Interface>(GNTSRemoteAlertServerProtocolInterface());
            break;
        default: return nullptr;
    }
    _setClassesForRemoteAlertsOnInterface(*exported);
    return exported;
}

bool GNTServer::listenerShouldAcceptNewConnection(const hw::ConnectionPtr& connection) {
    if (!connection) return false;
    auto exported = exportedInterfaceForLevel(_getEntitlementLevelForConnection(connection));
    if (!exported) {
        alertsLog().error("Refusing connection from pid %d: no entitlement", static_cast<int>(connection->peerPid()));
        connection->cancel();
        return false;
    }
    // Each connection's calls run on a serial queue of its own: a wait for
    // an alert's answer blocks only that client.
    connection->setTargetQueue(ts::dispatch::Queue::create("com.corvex.Gantry.services.connection"));
    auto ic = hw::InterfaceConnection::make(connection);
    ic->setExportedInterface(std::move(exported));
    std::weak_ptr<GNTServer> weak = weak_from_this();
    ic->setExportedObject([weak](const std::string& selector, hw::Arguments args, hw::ReplyBlock reply) {
        if (auto self = weak.lock()) self->performCall(selector, std::move(args), std::move(reply));
    });
    std::weak_ptr<hw::InterfaceConnection> weakConnection = ic;
    ic->setInvalidationHandler([weak, weakConnection] {
        auto self = weak.lock();
        auto c = weakConnection.lock();
        if (self && c) self->forget_(c.get());
    });
    {
        std::lock_guard lock(mutex_);
        connections_.push_back(ic);
    }
    ic->resume();
    return true;
}

void GNTServer::forget_(const hw::InterfaceConnection* connection) {
    std::lock_guard lock(mutex_);
    std::erase_if(connections_, [connection](const auto& c) { return c.get() == connection; });
}

void GNTServer::performCall(const std::string& selector, hw::Arguments args, hw::ReplyBlock reply) {
    if (selector == kGNTSCreateAlertSelector) {
        auto alert = argumentAt<gs::GNTSUIAlert>(args, 0);
        if (!alert) {
            // The position admits null as well; there is nothing to show.
            alertsLog().error("Remote alert request without an alert");
            if (reply) reply({ts::prim::boolean(false)});
            return;
        }
        createAlertTimeoutCompletion(alert, unsignedArgument(args, 1), [reply](bool shown) {
            if (reply) reply({ts::prim::boolean(shown)});
        });
    } else if (selector == kGNTSReceiveResponseSelector) {
        auto identifier = argumentAt<ts::prim::String>(args, 0);
        receiveResponseFromAlertWithIdentifierTimeoutCompletion(
            identifier ? identifier->value() : std::string(), doubleArgument(args, 1), [reply](uint64_t response) {
                if (reply) reply({GNTSAlertResponseValue(response)});
            });
    } else if (selector == kGNTSExitGantrySelector) {
        exitGantry();
    }
}

void GNTServer::createAlertTimeoutCompletion(ts::prim::Ref<GNTSUIAlert> alert, uint64_t timeout,
                                             std::function<void(bool)> completion) {
    auto delegate = remoteAlertsDelegate();
    if (!delegate) return;
    delegate->serverCreateAlertTimeoutCompletion(*this, std::move(alert), static_cast<double>(timeout),
                                                 std::move(completion));
}

void GNTServer::receiveResponseFromAlertWithIdentifierTimeoutCompletion(const std::string& identifier, double timeout,
                                                                        std::function<void(uint64_t)> completion) {
    auto delegate = remoteAlertsDelegate();
    if (!delegate) return;
    delegate->serverReceiveResponseFromAlertWithIdentifierTimeoutCompletion(*this, identifier, timeout,
                                                                            std::move(completion));
}

void GNTServer::exitGantry() {
    // The check-out runs on the main queue, never on the caller's.
    std::weak_ptr<GNTServer> weak = weak_from_this();
    ts::dispatch::Queue::main()->async([weak] {
        auto self = weak.lock();
        if (!self) return;
        if (auto delegate = self->systemServicesDelegate()) delegate->exitRequestedWithServer(*self);
    });
}

} // namespace gantry
