// The application's message-based service server: it publishes
// "com.corvex.quillon.services.hopwire", and answers every request of a
// peer with exactly one reply. A request names its service; the server
// checks the sender's entitlement for it and runs the service's handler on
// the peer's own serial queue, so one peer's requests are handled in order
// while peers are served in parallel.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "mail/app/services/server/mf_mail_service.h"
#include "platform/dispatch/dispatch.h"
#include "platform/hopwire/hopwire.h"
#include "platform/postdesk/postdesk_protocols.h"

namespace tessel::quillon {

inline constexpr const char* kMailHopwireServicesMachServiceName = postdesk::PDMailServicesMachServiceName;
inline constexpr const char* kMailHopwireServicesQueueLabel = "com.corvex.quillon.services";
inline constexpr const char* kHopwireConnectionErrorDomain = "HopwireConnectionErrorDomain";

enum MFMailServiceError : int64_t {
    MFMailServiceErrorUnhandled = 1500,
    MFMailServiceErrorNoServiceName = 1502,
    MFMailServiceErrorUnknownService = 1503,
    MFMailServiceErrorNotEntitled = 1504,
};

enum MFHopwireConnectionError : int64_t {
    MFHopwireConnectionErrorOther = 1000,
    MFHopwireConnectionErrorInvalid = 1001,
    MFHopwireConnectionErrorInterrupted = 1002,
    MFHopwireConnectionErrorTerminationImminent = 1003,
    MFHopwireConnectionErrorBadMessage = 1004,
};

// Keeps the process counted as busy while it lives, so it is not ended as
// idle in the middle of work that must not be cut short.
class HopwireTransaction {
public:
    HopwireTransaction();
    ~HopwireTransaction();
    HopwireTransaction(const HopwireTransaction&) = delete;
    HopwireTransaction& operator=(const HopwireTransaction&) = delete;
};

// Keeps the application running in the background while a request is being
// answered. Background running is the process being busy here, so it is
// held as a process transaction.
class MFTaskAssertion {
public:
    explicit MFTaskAssertion(std::string name) : name_(std::move(name)) {}
    const std::string& name() const { return name_; }

private:
    std::string name_;
    HopwireTransaction transaction_;
};

class MailHopwireServices;

// One peer of the server.
class MFHopwireConnection : public MFServiceConnectionState,
                            public std::enable_shared_from_this<MFHopwireConnection> {
public:
    using ErrorHandler = std::function<void(const prim::Ref<prim::Error>&)>;

    // Null (and the peer cancelled) when the object cannot be made.
    static std::shared_ptr<MFHopwireConnection> initWithConnection(hopwire::ConnectionPtr connection);
    ~MFHopwireConnection() override;

    void start();
    void stop();
    void handleError(const prim::Ref<prim::Error>& error);

    ErrorHandler errorHandler() const;
    void setErrorHandler(ErrorHandler handler);
    std::shared_ptr<MailHopwireServices> serviceManager() const { return serviceManager_.lock(); }
    void setServiceManager(const std::shared_ptr<MailHopwireServices>& server) { serviceManager_ = server; }

    bool shouldCancel() const override { return cancelFlag_.load() > 0; }

    const dispatch::QueuePtr& connectionQueue() const { return connectionQueue_; }
    const dispatch::QueuePtr& messageQueue() const { return messageQueue_; }
    hopwire::ConnectionPtr connection() const;
    std::string description() const;

private:
    MFHopwireConnection() = default;
    void handleEvent(const hopwire::Ref<hopwire::Object>& event);

    mutable std::mutex connectionLock_;
    hopwire::ConnectionPtr connection_;
    dispatch::QueuePtr connectionQueue_;
    dispatch::QueuePtr messageQueue_;
    std::atomic<int32_t> cancelFlag_{0};
    mutable std::mutex errorHandlerLock_; // "Hopwire ErrorHandler"
    ErrorHandler errorHandler_;
    std::weak_ptr<MailHopwireServices> serviceManager_;
};
using MFHopwireConnectionRef = std::shared_ptr<MFHopwireConnection>;

class MailHopwireServices : public std::enable_shared_from_this<MailHopwireServices> {
public:
    static std::shared_ptr<MailHopwireServices> sharedServer();
    // A server of its own on another name (tests).
    static std::shared_ptr<MailHopwireServices> createWithServiceName(std::string machServiceName);
    ~MailHopwireServices();

    // Recorded asynchronously (an exclusive block on the server's queue).
    // A second class under a name that is taken is a programming error.
    void registerServiceClass(MFMailServiceClass serviceClass);
    template <class Service>
    void registerServiceClass() {
        registerServiceClass(mailServiceClass<Service>());
    }
    // Opens the listener; starting twice is a programming error.
    void start();
    // Closes the listener and every peer, and lets the classes shut down.
    void stop();
    bool isStarted() const;

    using Completion = std::function<void(bool handled, const prim::Ref<prim::Error>& error)>;
    // The request path of one request (on the peer's connection queue).
    void _dispatchMessage(const hopwire::Ref<hopwire::Dictionary>& message, const dispatch::QueuePtr& queue,
                          const std::shared_ptr<MFServiceConnectionState>& state, Completion completion);
    std::optional<MFMailServiceClass> _serviceClassForName(const std::string& name) const;
    static bool _connectionHasEntitlement(const hopwire::ConnectionPtr& connection,
                                          const std::optional<std::string>& entitlement);
    void _enumerateServiceClasses(const std::function<void(const MFMailServiceClass&)>& block) const;
    void _registerConnection(const hopwire::ConnectionPtr& connection);

    std::vector<MFHopwireConnectionRef> connections() const;
    const dispatch::QueuePtr& queue() const { return queue_; }
    const std::string& machServiceName() const { return machServiceName_; }

private:
    explicit MailHopwireServices(std::string machServiceName);
    void removeConnection(const MFHopwireConnectionRef& connection);
    void replyStep(const hopwire::Ref<hopwire::Dictionary>& message, const hopwire::ConnectionPtr& remote,
                   bool handled, hopwire::Ref<hopwire::Dictionary> reply, prim::Ref<prim::Error> error,
                   const Completion& completion);

    const std::string machServiceName_;
    dispatch::QueuePtr queue_;
    mutable std::mutex listenerLock_;
    hopwire::ListenerPtr listener_;
    std::map<std::string, MFMailServiceClass> services_; // guarded by queue_
    mutable std::mutex connectionsLock_;
    std::vector<MFHopwireConnectionRef> connections_;
};
using MailHopwireServicesRef = std::shared_ptr<MailHopwireServices>;

} // namespace tessel::quillon
