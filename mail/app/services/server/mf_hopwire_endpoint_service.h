// The endpoint broker: the "hopwire-endpoint" service hands a client the
// endpoint of the anonymous listener of the protocol it names; the client
// then opens an object connection to it and calls the protocol's methods.
// Each protocol's listener is made on the first request for it and kept
// for the life of the process, so its endpoint never changes.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "mail/app/services/server/mf_mail_service.h"
#include "platform/hopwire/endpoint.h"
#include "platform/hopwire/interface.h"
#include "platform/mailengine/support/mf_diagnostics.h"

namespace tessel::quillon {

class MFHopwireEndpointInfo;
class MFHopwireEndpointListener;

// One connected client of an exported protocol.
class MFHopwireClient : public std::enable_shared_from_this<MFHopwireClient> {
public:
    static std::shared_ptr<MFHopwireClient> initWithConnection(const hopwire::InterfaceConnectionPtr& connection);

    // Null once the connection is gone.
    hopwire::InterfaceConnectionPtr connection() const { return connection_.lock(); }
    // True only when the peer's value of `entitlement` reads as true.
    bool hasEntitlement(const std::string& entitlement) const;

    std::function<void()> invalidationHandler() const;
    void setInvalidationHandler(std::function<void()> handler);
    std::function<void()> interruptionHandler() const;
    void setInterruptionHandler(std::function<void()> handler);

    std::string description() const;

private:
    MFHopwireClient() = default;
    std::weak_ptr<hopwire::InterfaceConnection> connection_;
    mutable std::mutex mu_;
    std::function<void()> invalidationHandler_;
    std::function<void()> interruptionHandler_;
};
using MFHopwireClientRef = std::shared_ptr<MFHopwireClient>;

// An object that serves one protocol: it gets every call that decoded.
class MFExportedObject {
public:
    virtual ~MFExportedObject() = default;
    virtual void handleCall(const std::string& selector, hopwire::Arguments arguments, hopwire::ReplyBlock reply) = 0;
};
using MFExportedObjectRef = std::shared_ptr<MFExportedObject>;

// The base of the classes that serve the exported protocols: it keeps the
// client it serves.
class MFHopwireServer : public MFExportedObject {
public:
    explicit MFHopwireServer(MFHopwireClientRef client) : client_(std::move(client)) {}
    const MFHopwireClientRef& client() const { return client_; }
    // The object never opens a connection of its own.
    static std::nullptr_t newConnectionForInterface(const hopwire::InterfacePtr&) { return nullptr; }
    // Calls that the PostDesk client side would send to a remote proxy reach
    // the serving object itself.
    MFHopwireServer* remoteObjectProxyWithErrorHandler(const hopwire::InterfaceErrorHandler&) { return this; }

    // The info of a serving class `S` with static protocolName() and
    // exportedInterface(): no remote interface, the default accept rule, a
    // new S(client) for every accepted client.
    template <class S>
    static std::shared_ptr<MFHopwireEndpointInfo> endpointInfo();

private:
    MFHopwireClientRef client_;
};

class MFHopwireEndpointInfo : public std::enable_shared_from_this<MFHopwireEndpointInfo> {
public:
    using AcceptRule = std::function<bool(const MFHopwireClientRef&)>;
    using ExportedObjectFactory = std::function<MFExportedObjectRef(const MFHopwireClientRef&)>;

    // A missing accept rule is the default one: the client must hold the
    // PostDesk entitlement.
    static std::shared_ptr<MFHopwireEndpointInfo> endpointInfoWithExportedInterface(
        std::string protocolName, hopwire::InterfacePtr exportedInterface, hopwire::InterfacePtr remoteObjectInterface,
        AcceptRule shouldAcceptClient, ExportedObjectFactory exportedObjectForClient);
    static bool defaultAcceptRule(const MFHopwireClientRef& client);

    std::shared_ptr<MFHopwireEndpointListener> listener() { return existingListener(true); }
    std::shared_ptr<MFHopwireEndpointListener> existingListener(bool create);

    const std::string& protocolName() const { return protocolName_; }
    const hopwire::InterfacePtr& exportedInterface() const { return exportedInterface_; }
    const hopwire::InterfacePtr& remoteObjectInterface() const { return remoteObjectInterface_; }
    const AcceptRule& shouldAcceptClient() const { return shouldAcceptClient_; }
    const ExportedObjectFactory& exportedObjectForClient() const { return exportedObjectForClient_; }

private:
    MFHopwireEndpointInfo() = default;
    std::mutex lock_;
    std::shared_ptr<MFHopwireEndpointListener> listener_;
    std::string protocolName_;
    hopwire::InterfacePtr exportedInterface_;
    hopwire::InterfacePtr remoteObjectInterface_;
    AcceptRule shouldAcceptClient_;
    ExportedObjectFactory exportedObjectForClient_;
};
using MFHopwireEndpointInfoRef = std::shared_ptr<MFHopwireEndpointInfo>;

struct _MFHopwireClientInfo {
    MFHopwireClientRef client;
    hopwire::InterfaceConnectionPtr connection;
    std::string description() const { return client ? client->description() : std::string(); }
};

// The listener of one protocol and its live clients.
class MFHopwireEndpointListener : public std::enable_shared_from_this<MFHopwireEndpointListener> {
public:
    static std::shared_ptr<MFHopwireEndpointListener> initWithEndpointInfo(const MFHopwireEndpointInfoRef& info);
    ~MFHopwireEndpointListener();

    MFHopwireEndpointInfoRef endpointInfo() const { return endpointHolder_.lock(); }
    // The accept step; false rejects the connection.
    bool listenerShouldAcceptNewConnection(const hopwire::ConnectionPtr& connection);
    void addClientInfo(const std::shared_ptr<_MFHopwireClientInfo>& info);
    void removeClientInfo(const std::shared_ptr<_MFHopwireClientInfo>& info);
    std::vector<MFHopwireClientRef> clients() const;
    size_t clientCount() const;
    // The endpoint clients connect to (an Fd value).
    hopwire::Ref<hopwire::Fd> endpoint() const { return listener_ ? listener_->endpoint() : nullptr; }
    std::string description() const;

private:
    MFHopwireEndpointListener() = default;
    void clientEnded(const std::weak_ptr<_MFHopwireClientInfo>& weakInfo, bool interrupted);

    mutable std::mutex lock_;
    std::vector<std::shared_ptr<_MFHopwireClientInfo>> clientInfos_;
    std::weak_ptr<MFHopwireEndpointInfo> endpointHolder_;
    std::string protocolName_;
    hopwire::AnonymousListenerPtr listener_;
};
using MFHopwireEndpointListenerRef = std::shared_ptr<MFHopwireEndpointListener>;

class MFHopwireEndpointService : public mail::MFDiagnosticsGenerator {
public:
    static constexpr const char* kClassName = "MFHopwireEndpointService";
    static std::string serviceName() { return "hopwire-endpoint"; }
    static std::optional<std::string> requiredEntitlement() { return std::nullopt; }
    static bool handleMessage(const hopwire::Ref<hopwire::Dictionary>& message, MFServiceConnectionState& state,
                              hopwire::Ref<hopwire::Dictionary>* reply, prim::Ref<prim::Error>* error);

    // The exported protocols, in the order the table is built.
    static const std::vector<std::string>& exportedProtocolNames();
    // The serving class of a protocol gives its info here before the
    // broker is first used; a protocol whose class has not done so is
    // exported with no methods, so every call of it is refused.
    static void registerServingClass(const std::string& protocolName, std::function<MFHopwireEndpointInfoRef()> info);
    template <class S>
    static void registerServingClass() {
        registerServingClass(S::protocolName(), [] { return MFHopwireServer::endpointInfo<S>(); });
    }

    static MFHopwireEndpointService& sharedInstance();
    // A broker of its own (tests); `infos` in table order.
    explicit MFHopwireEndpointService(std::vector<MFHopwireEndpointInfoRef> infos);
    ~MFHopwireEndpointService() override;

    MFHopwireEndpointListenerRef listenerForProtocolNamed(const std::string& name) const;
    std::vector<MFHopwireEndpointListenerRef> activeListeners() const;
    const std::map<std::string, MFHopwireEndpointInfoRef>& endpointInfoByProtocol() const { return endpointInfoByProtocol_; }
    std::string description() const;
    std::string copyDiagnosticInformation() override;

    // The reply of one "hopwire-endpoint" request against this broker.
    bool handleRequest(const hopwire::Ref<hopwire::Dictionary>& message, hopwire::Ref<hopwire::Dictionary>* reply) const;

private:
    const std::map<std::string, MFHopwireEndpointInfoRef> endpointInfoByProtocol_;
};

template <class S>
std::shared_ptr<MFHopwireEndpointInfo> MFHopwireServer::endpointInfo() {
    return MFHopwireEndpointInfo::endpointInfoWithExportedInterface(
        S::protocolName(), S::exportedInterface(), nullptr, nullptr,
        [](const MFHopwireClientRef& client) -> MFExportedObjectRef { return std::make_shared<S>(client); });
}

} // namespace tessel::quillon
