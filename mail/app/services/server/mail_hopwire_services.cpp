/*
 * Accepts peer connections on a named listener and answers their request dictionaries through
 * registered service classes. A peer's event arrives in MFHopwireConnection::handleEvent(), which
 * hands a message to MailHopwireServices::_dispatchMessage(). That checks the service name, the
 * class and the entitlement, runs the handler on the connection's message queue, and ends in
 * replyStep() whether the request was accepted or refused. The service map is used only on the
 * server's concurrent queue, where registrations are barriers; the listener and the peer list have
 * locks of their own. Connection errors travel back through the error handler, by which the server
 * drops a peer.
 */
#include "mail/app/services/server/mail_hopwire_services.h"

#include "mail/app/services/server/mf_services_support.h"
#include <cctype>
#include <cstdio>

#include "mail/app/model/mf_programming_error.h"
#include "platform/hopwire/interface.h"
#include "platform/log/log.h"
#include "platform/postdesk/postdesk.h"
#include "platform/security/security.h"

namespace tessel::quillon {

namespace {

const log::Logger& logger() { return servicesLogger(); }

// These errors stay inside the process: the handler set in _registerConnection() acts on this
// domain alone. The errors of serviceError() are the ones replyStep() writes into a peer's reply.
prim::Ref<prim::Error> connectionError(int64_t code, std::string message = {},
                                       prim::Ref<prim::Dictionary> userInfo = nullptr) {
    return prim::Error::make(kHopwireConnectionErrorDomain, code, std::move(message), std::move(userInfo));
}

prim::Ref<prim::Error> serviceError(int64_t code) { return prim::Error::make(postdesk::PDMailServiceErrorDomain, code, {}); }

std::string describe(const hopwire::Ref<hopwire::Object>& o) { return o ? o->description() : std::string("(null)"); }

} // namespace

// ---- Service helpers -----------------------------------------------------------

hopwire::Ref<hopwire::Dictionary> mailServiceArguments(const hopwire::Ref<hopwire::Dictionary>& message) {
    // The result can be null, so a handler has to test it before reading arguments.
    return message ? message->get<hopwire::Dictionary>(postdesk::_PDMailServiceArguments) : nullptr;
}

// An empty result means the value cannot be read as a boolean at all, which is not the same as
// false: _connectionHasEntitlement() logs the first and quietly refuses on the second.
std::optional<bool> booleanReading(const hopwire::Ref<hopwire::Object>& value) {
    if (auto b = prim::cast<hopwire::Bool>(value)) return b->value();
    if (auto i = prim::cast<hopwire::Int64>(value)) return i->value() != 0;
    if (auto u = prim::cast<hopwire::UInt64>(value)) return u->value() != 0;
    if (auto d = prim::cast<hopwire::Double>(value)) return d->value() != 0.0;
    // A string is judged by its first character after blanks, one sign and leading zeros. " -007"
    // stops at '7' and is true, "0yes" stops at 'y' and is true, "no" stops at 'n' and is false.
    if (auto s = prim::cast<hopwire::String>(value)) {
        const std::string& t = s->value();
        size_t i = 0;
        while (i < t.size() && std::isspace(static_cast<unsigned char>(t[i]))) ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        while (i < t.size() && t[i] == '0') ++i;
        // Nothing is left to judge: "000", "+" and an empty string all read as false.
        if (i >= t.size()) return false;
        char c = t[i];
        return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
    }
    return std::nullopt;
}

// ---- HopwireTransaction --------------------------------------------------------

HopwireTransaction::HopwireTransaction() { hopwire::processTransactionBegin(); }
// Pairs with the begin call of the constructor, so the process transaction ends however the scope
// is left.
HopwireTransaction::~HopwireTransaction() { hopwire::processTransactionEnd(); }

// ---- MFHopwireConnection -------------------------------------------------------

std::shared_ptr<MFHopwireConnection> MFHopwireConnection::initWithConnection(hopwire::ConnectionPtr connection) {
    if (!connection) return nullptr;
    // The nothrow form gives null instead of throwing, so the branch below gets to cancel the peer
    // that was handed over.
    auto self = std::shared_ptr<MFHopwireConnection>(new (std::nothrow) MFHopwireConnection());
    if (!self) {
        connection->cancel();
        return nullptr;
    }
    // The object's address in the labels tells the queues of live connections apart.
    const std::string p = pointerText(self.get());
    self->connectionQueue_ = dispatch::Queue::create("com.corvex.quillon.services.connection." + p);
    self->messageQueue_ = dispatch::Queue::create("com.corvex.quillon.services.connection.message." + p);
    // Events arrive on connectionQueue_ while handlers run on messageQueue_, so a slow handler
    // does not hold up the delivery of connection errors.
    connection->setTargetQueue(self->connectionQueue_);
    // The peer outlives its handler's captures; hold ourselves weakly.
    std::weak_ptr<MFHopwireConnection> weak = self;
    connection->setEventHandler([weak](const hopwire::Ref<hopwire::Object>& event) {
        if (auto me = weak.lock()) me->handleEvent(event);
    });
    self->connection_ = std::move(connection);
    return self;
}

MFHopwireConnection::~MFHopwireConnection() {
    // stop() empties connection_, so a connection that was already stopped is not torn down a
    // second time.
    if (connection()) stop();
}

hopwire::ConnectionPtr MFHopwireConnection::connection() const {
    // The caller gets its own reference, which stays valid even if stop() clears the member right
    // afterwards.
    std::lock_guard lock(connectionLock_);
    return connection_;
}

std::string MFHopwireConnection::description() const {
    auto c = connection();
    return "<MFHopwireConnection: " + pointerText(this) + "> pid " + std::to_string(c ? c->peerPid() : -1);
}

void MFHopwireConnection::start() {
    auto c = connection();
    if (!c) return;
    logger().info("#PostDesk PID %d : starting peer connection <connection: %{public}s>", c->peerPid(), pointerText(c.get()));
    c->resume();
}

// May be called more than once: a later call finds no connection, logs pid -1 and has nothing to
// cancel.
void MFHopwireConnection::stop() {
    hopwire::ConnectionPtr c;
    {
        std::lock_guard lock(connectionLock_);
        c = std::move(connection_);
        connection_ = nullptr;
    }
    logger().info("#PostDesk PID %d : tearing down peer connection <connection: %{public}s>", c ? c->peerPid() : -1,
                  pointerText(c.get()));
    // Handlers already queued on messageQueue_ are not taken back by stop(). They still run, with
    // this object as their connection state.
    cancelFlag_.fetch_add(1);
    // From here on handleEvent() finds no server and drops any message that still comes in.
    serviceManager_.reset();
    setErrorHandler(nullptr);
    if (c) {
        // The empty handler goes in before the cancel, so whatever event the cancel brings no
        // longer reaches handleEvent().
        c->setEventHandler([](const hopwire::Ref<hopwire::Object>&) {});
        c->cancel();
    }
}

void MFHopwireConnection::handleError(const prim::Ref<prim::Error>& error) {
    // Calls a copy, outside errorHandlerLock_. The server's handler can lead through
    // removeConnection() to stop(), which takes that lock again to clear the handler; the copy
    // also keeps the running handler alive meanwhile.
    if (auto handler = errorHandler()) handler(error);
}

MFHopwireConnection::ErrorHandler MFHopwireConnection::errorHandler() const {
    std::lock_guard lock(errorHandlerLock_);
    return errorHandler_;
}

void MFHopwireConnection::setErrorHandler(ErrorHandler handler) {
    ErrorHandler old;
    {
        std::lock_guard lock(errorHandlerLock_);
        old = std::move(errorHandler_);
        errorHandler_ = std::move(handler);
    }
    // `old` is dropped outside the lock: it may hold the last reference to
    // what it captured.
}

void MFHopwireConnection::handleEvent(const hopwire::Ref<hopwire::Object>& event) {
    if (auto e = prim::cast<hopwire::Error>(event)) {
        switch (e->code()) {
        case hopwire::Error::kConnectionInvalid:
            handleError(connectionError(MFHopwireConnectionErrorInvalid, e->description()));
            break;
        case hopwire::Error::kConnectionInterrupted:
            handleError(connectionError(MFHopwireConnectionErrorInterrupted, e->description()));
            break;
        case hopwire::Error::kTerminationImminent:
            handleError(connectionError(MFHopwireConnectionErrorTerminationImminent, e->description()));
            break;
        // A code not listed becomes Other, which the server treats like an interruption: it logs
        // the error and drops the peer.
        default:
            handleError(connectionError(MFHopwireConnectionErrorOther, e->description()));
            break;
        }
        return;
    }
    auto message = prim::cast<hopwire::Dictionary>(event);
    if (!message) MFProgrammingError("unexpected type encountered " + describe(event));
    auto server = serviceManager();
    if (!server) return; // stopped: nobody answers any more
    // Captured by the completion, so the assertion lasts until the request has its answer and not
    // merely until this method returns.
    auto assertion = std::make_shared<MFTaskAssertion>("com.corvex.quillon.services.connection");
    std::weak_ptr<MFHopwireConnection> weak = shared_from_this();
    server->_dispatchMessage(message, messageQueue_, shared_from_this(),
                             [weak, assertion](bool handled, const prim::Ref<prim::Error>& error) mutable {
                                 // The peer already has its error reply from replyStep() at this
                                 // point. This reports the failure to the server, which logs a bad
                                 // message and keeps the connection open.
                                 if (!handled) {
                                     if (auto me = weak.lock()) {
                                         // The service error's own domain and code travel in the
                                         // user info, because the wrapping error carries those of
                                         // the connection.
                                         auto info = prim::Dictionary::make();
                                         if (error) {
                                             info->set("UnderlyingErrorDomain", error->domain());
                                             info->set("UnderlyingErrorCode", error->code());
                                         }
                                         me->handleError(connectionError(MFHopwireConnectionErrorBadMessage,
                                                                         error ? error->description() : std::string(),
                                                                         info));
                                     }
                                 }
                                 // Ends the assertion as soon as the outcome is reported, not when
                                 // the closure happens to be destroyed.
                                 assertion.reset();
                             });
}

// ---- MailHopwireServices -------------------------------------------------------

std::shared_ptr<MailHopwireServices> MailHopwireServices::sharedServer() {
    static std::shared_ptr<MailHopwireServices> server = createWithServiceName(kMailHopwireServicesMachServiceName);
    return server;
}

// Instances are handed out in a shared_ptr because registering, starting and dispatching all call
// shared_from_this().
std::shared_ptr<MailHopwireServices> MailHopwireServices::createWithServiceName(std::string machServiceName) {
    return std::shared_ptr<MailHopwireServices>(new MailHopwireServices(std::move(machServiceName)));
}

MailHopwireServices::MailHopwireServices(std::string machServiceName)
    : machServiceName_(std::move(machServiceName)),
      queue_(dispatch::Queue::create(kMailHopwireServicesQueueLabel, dispatch::QueueKind::Concurrent)) {}

MailHopwireServices::~MailHopwireServices() {
    if (isStarted()) stop();
}

void MailHopwireServices::registerServiceClass(MFMailServiceClass serviceClass) {
    auto self = shared_from_this();
    // Returns before the class is in the map. _serviceClassForName() waits on the same queue, so a
    // lookup made after this call sees the registration, and as a barrier the change never
    // overlaps a lookup.
    queue_->barrierAsync([self, serviceClass = std::move(serviceClass)]() mutable {
        // A copy, so the key does not depend on the object that is moved into the map below.
        const std::string name = serviceClass.serviceName;
        if (self->services_.count(name))
            MFProgrammingError("multiple services attempted to register for service name '" + name + "'");
        logger().info("#PostDesk registering class %{public}s for service name %{public}s", serviceClass.className, name);
        self->services_.emplace(name, std::move(serviceClass));
    });
}

bool MailHopwireServices::isStarted() const {
    std::lock_guard lock(listenerLock_);
    return listener_ != nullptr;
}

void MailHopwireServices::start() {
    // Held for the whole start, so two callers cannot both find listener_ empty and create a
    // listener each.
    std::lock_guard lock(listenerLock_);
    if (listener_) MFProgrammingError("attempt to start server mutliple times");
    logger().info("#PostDesk starting Mail hopwire services");
    int status = 0;
    listener_ = hopwire::Listener::create(machServiceName_, queue_, &status);
    // There is no return value to report this: listener_ stays null, and a caller learns of the
    // failure from isStarted().
    if (!listener_) {
        logger().error("#PostDesk start Mail hopwire services had error [cannot check in %{public}s: %d] ", machServiceName_,
                       status);
        return;
    }
    // The server owns the listener and the listener owns this handler, so a strong reference here
    // would be a cycle that keeps the server from ever being destroyed.
    std::weak_ptr<MailHopwireServices> weak = shared_from_this();
    listener_->setEventHandler([weak](const hopwire::ListenerEvent& event) {
        auto self = weak.lock();
        if (!self) return;
        if (event.connection) {
            self->_registerConnection(event.connection);
            return;
        }
        logger().error("#PostDesk start Mail hopwire services had error [%{public}s] ", describe(event.error));
    });
    // Comes last, when the handler is in place to receive the first connection.
    listener_->resume();
}

// Works from the outside in: first the listener, so that no new peers are announced, then the
// known peers, then the shutdown hooks of the services.
void MailHopwireServices::stop() {
    logger().info("#PostDesk stopping Mail hopwire services");
    hopwire::ListenerPtr listener;
    {
        std::lock_guard lock(listenerLock_);
        listener = std::move(listener_);
        listener_ = nullptr;
    }
    if (listener) {
        listener->setEventHandler([](const hopwire::ListenerEvent&) {});
        listener->cancel();
    }
    std::vector<MFHopwireConnectionRef> peers;
    {
        std::lock_guard lock(connectionsLock_);
        peers.swap(connections_);
        for (auto& c : peers) c->stop();
    }
    // The peers are cancelled by now, but a handler that was queued earlier may still be running
    // when its service's hook is called.
    _enumerateServiceClasses([](const MFMailServiceClass& c) {
        if (c.shutdown) c.shutdown();
    });
}

std::vector<MFHopwireConnectionRef> MailHopwireServices::connections() const {
    // Returns a copy, which can be walked without the lock while peers come and go.
    std::lock_guard lock(connectionsLock_);
    return connections_;
}

void MailHopwireServices::removeConnection(const MFHopwireConnectionRef& connection) {
    {
        std::lock_guard lock(connectionsLock_);
        // Does nothing for a connection that is no longer listed, for example when stop() has
        // already emptied the list.
        std::erase(connections_, connection);
    }
    connection->stop();
}

void MailHopwireServices::_registerConnection(const hopwire::ConnectionPtr& peer) {
    logger().info("#PostDesk PID %d : new connection %{public}s", peer->peerPid(),
                  "<connection: " + pointerText(peer.get()) + "> pid " + std::to_string(peer->peerPid()));
    auto connection = MFHopwireConnection::initWithConnection(peer);
    if (!connection) return;
    connection->setServiceManager(shared_from_this());
    // Both references are weak because the connection stores this handler: a strong one to itself
    // would keep it alive after the server had dropped it.
    std::weak_ptr<MailHopwireServices> weakServer = shared_from_this();
    std::weak_ptr<MFHopwireConnection> weakConnection = connection;
    connection->setErrorHandler([weakServer, weakConnection](const prim::Ref<prim::Error>& error) {
        auto server = weakServer.lock();
        auto c = weakConnection.lock();
        if (!server || !c || !error || error->domain() != kHopwireConnectionErrorDomain) return;
        switch (error->code()) {
        // Dropped without an error log, unlike the three codes that follow.
        case MFHopwireConnectionErrorInvalid:
            server->removeConnection(c);
            break;
        case MFHopwireConnectionErrorOther:
        case MFHopwireConnectionErrorInterrupted:
        case MFHopwireConnectionErrorTerminationImminent:
            logger().error("#PostDesk connection %{public}s had error %{public}s", c->description(), error->description());
            server->removeConnection(c);
            break;
        // Only logged: one refused or unhandled request does not cost the peer its connection.
        case MFHopwireConnectionErrorBadMessage:
            logger().error("#PostDesk connection %{public}s was sent bad message %{public}s", c->description(),
                           error->description());
            break;
        default:
            break;
        }
    });
    {
        std::lock_guard lock(connectionsLock_);
        // The list holds the lasting strong reference, since the event and error handlers hold the
        // connection weakly. It is added before start(), so an error that arrives at once finds it
        // here to remove.
        connections_.push_back(connection);
    }
    connection->start();
}

std::optional<MFMailServiceClass> MailHopwireServices::_serviceClassForName(const std::string& name) const {
    // A copy of the class, which the caller can go on using after the queue has moved on to a
    // registration.
    std::optional<MFMailServiceClass> found;
    queue_->sync([&] {
        auto it = services_.find(name);
        if (it != services_.end()) found = it->second;
    });
    return found;
}

void MailHopwireServices::_enumerateServiceClasses(const std::function<void(const MFMailServiceClass&)>& block) const {
    // The block runs inside the queue's turn, so a registration waits until every service has been
    // visited.
    queue_->sync([&] {
        for (const auto& [name, c] : services_) block(c);
    });
}

bool MailHopwireServices::_connectionHasEntitlement(const hopwire::ConnectionPtr& connection,
                                                    const std::optional<std::string>& entitlement) {
    // A service that names no entitlement is open to every request, even one whose sender is gone.
    if (!entitlement) return true;
    if (!connection) {
        logger().info("#PostDesk missing required connection to verify entitlement '%{public}s'", *entitlement);
        return false;
    }
    // The security task: the peer as the kernel named it, still alive.
    const AuditToken token = connection->peerAuditToken();
    // A peer without an executable path is refused before its entitlements are looked at.
    if (!security::executablePath(token)) return false;
    std::string failure;
    auto value = hopwire::fromPrim(security::copyEntitlementValue(token, *entitlement, failure));
    // A readable value decides by itself: true grants, while false, 0 or "no" refuses without a
    // log line. The cases below cover a failed lookup, a value of an unusable type and a missing
    // entitlement, and all of them refuse.
    if (auto reading = booleanReading(value)) return *reading;
    const std::string where = "<connection: " + pointerText(connection.get()) + "> pid " + std::to_string(connection->peerPid());
    if (!value && !failure.empty()) {
        logger().error("#PostDesk SecTaskCopyValueForEntitlement() failed: %{public}s (%{public}s)", failure, where);
    } else if (value) {
        logger().info("#PostDesk entitlement '%{public}s' on connection %{public}s had invalid value '%{public}s'",
                      *entitlement, where, value->description());
    } else {
        logger().info("#PostDesk entitlement '%{public}s' missing on connection %{public}s", *entitlement, where);
    }
    return false;
}

void MailHopwireServices::_dispatchMessage(const hopwire::Ref<hopwire::Dictionary>& message,
                                           const dispatch::QueuePtr& queue,
                                           const std::shared_ptr<MFServiceConnectionState>& state,
                                           Completion completion) {
    hopwire::ConnectionPtr remote = message->remoteConnection();
    const int pid = remote ? remote->peerPid() : -1;
    const int64_t index = message->getInt64(postdesk::_PDMailServiceMessageIndex);
    logger().info("#PostDesk PID %d (%lld) : <connection: %{public}s> handling message %{public}s", pid,
                  static_cast<long long>(index), pointerText(remote.get()), message->description());

    prim::Ref<prim::Error> refusal;
    std::optional<MFMailServiceClass> serviceClass;
    auto name = message->get<hopwire::String>(postdesk::_PDMailServiceName);
    // The order matters: the lookup needs a name, and the entitlement test needs the class that
    // the lookup assigns inside the condition. The first check to fail sets the code the peer
    // receives.
    if (!name) {
        refusal = serviceError(MFMailServiceErrorNoServiceName);
    } else if (!(serviceClass = _serviceClassForName(name->value()))) {
        refusal = serviceError(MFMailServiceErrorUnknownService);
    } else if (!_connectionHasEntitlement(remote, serviceClass->requiredEntitlement)) {
        refusal = serviceError(MFMailServiceErrorNotEntitled);
    }
    if (refusal) {
        // A refusal is answered on the calling thread: the completion has run before this method
        // returns, and no handler is queued.
        replyStep(message, remote, false, nullptr, refusal, completion);
        return;
    }
    auto self = shared_from_this();
    // Everything is captured by value because the block runs after this method has returned.
    // Holding state keeps the connection object alive while the handler uses the reference to it.
    queue->async([self, message, remote, state, serviceClass = std::move(*serviceClass),
                  completion = std::move(completion)] {
        hopwire::Ref<hopwire::Dictionary> reply;
        prim::Ref<prim::Error> error;
        // A class without a handler counts as unhandled, so replyStep() answers with the Unhandled
        // code.
        bool handled = serviceClass.handleMessage ? serviceClass.handleMessage(message, *state, &reply, &error) : false;
        self->replyStep(message, remote, handled, std::move(reply), std::move(error), completion);
    });
}

void MailHopwireServices::replyStep(const hopwire::Ref<hopwire::Dictionary>& message, const hopwire::ConnectionPtr& remote,
                                    bool handled, hopwire::Ref<hopwire::Dictionary> reply, prim::Ref<prim::Error> error,
                                    const Completion& completion) {
    // A handler may leave the reply empty; the peer then still gets one made from its own message.
    if (!reply) reply = message->createReply();
    if (!handled) {
        // Guarantees an error for every unhandled request, which the log line below relies on when
        // it calls error->description().
        if (!error) error = serviceError(MFMailServiceErrorUnhandled);
        if (reply) {
            // Only the domain and code go to the peer; the error's text stays in the log.
            reply->setString(postdesk::_PDMailServiceKeyErrorDomain, error->domain());
            reply->setInt64(postdesk::_PDMailServiceKeyErrorCode, error->code());
        }
    }
    const int pid = remote ? remote->peerPid() : -1;
    logger().info("#PostDesk PID %d (%lld) : <connection: %{public}s> handled message %{public}ssuccessfully sending %{public}s %{public}s",
                  pid, static_cast<long long>(message->getInt64(postdesk::_PDMailServiceMessageIndex)),
                  pointerText(remote.get()), handled ? "" : "un", handled ? "reply" : "error",
                  handled ? describe(reply) : error->description());
    // With no peer or no reply object nothing is sent, but the completion still runs.
    if (remote && reply) remote->send(reply);
    // An error that a handler set although it returned true is not passed on.
    if (completion) completion(handled, handled ? nullptr : error);
}

} // namespace tessel::quillon
