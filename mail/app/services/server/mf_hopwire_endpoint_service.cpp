/*
 * Hands out endpoints for named protocols and runs the object connections that clients open to
 * them. A request goes from handleMessage to the shared broker, which looks up the protocol's
 * info, has it make its listener if there is none yet, and replies with that listener's endpoint.
 * A connection arriving there is judged by the info's accept rule, given a serving object and kept
 * in the listener's list until it ends. Serving classes must be registered before the first
 * sharedInstance call, because the table is built once, there. The table is constant afterwards;
 * the registry, each info, each listener and each client guard their changing state with their own
 * mutex.
 */
#include "mail/app/services/server/mf_hopwire_endpoint_service.h"

#include "mail/app/services/server/mf_services_support.h"
#include <cstdio>

#include "platform/log/log.h"
#include "platform/postdesk/postdesk.h"

namespace tessel::quillon {

namespace {

const log::Logger& logger() { return servicesLogger(); }

// Puts the separator between parts only: "a" and "b" with ", " give "a, b", a single part comes
// back unchanged and an empty list gives an empty string.
std::string join(const std::vector<std::string>& parts, const std::string& separator) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += separator;
        out += parts[i];
    }
    return out;
}

// Holds functions that make infos rather than infos, so nothing is built at registration; mu
// guards the map.
struct ServingClassRegistry {
    std::mutex mu;
    std::map<std::string, std::function<MFHopwireEndpointInfoRef()>> infos;
};
// Created on first use, so registering from a static initializer works whatever the order of
// initialization. It is never deleted, so it also stays usable while other statics are destroyed.
ServingClassRegistry& servingClasses() {
    static auto* registry = new ServingClassRegistry();
    return *registry;
}

// The serving class has not been written: the protocol is there (clients
// get an endpoint and are accepted by the usual rule) but answers nothing.
class MFUnservedProtocol final : public MFExportedObject {
public:
    void handleCall(const std::string&, hopwire::Arguments, hopwire::ReplyBlock) override {}
};

// The two nulls are the remote interface and the accept rule; the missing rule becomes the default
// one, so even an unserved protocol demands the entitlement.
MFHopwireEndpointInfoRef unservedInfo(const std::string& protocolName) {
    return MFHopwireEndpointInfo::endpointInfoWithExportedInterface(
        protocolName, std::make_shared<hopwire::Interface>(), nullptr, nullptr,
        [](const MFHopwireClientRef&) -> MFExportedObjectRef { return std::make_shared<MFUnservedProtocol>(); });
}

// Gives one info per exported name, in table order. A name without a registration, or whose
// function returns null, gets the unserved info, and a registration under a name outside the
// exported list is not used.
std::vector<MFHopwireEndpointInfoRef> tableInfos() {
    std::vector<MFHopwireEndpointInfoRef> infos;
    auto& registry = servingClasses();
    // Held while the registered functions run, so none of them may call registerServingClass: the
    // mutex is not recursive and the thread would block on itself.
    std::lock_guard lock(registry.mu);
    for (const auto& name : MFHopwireEndpointService::exportedProtocolNames()) {
        auto it = registry.infos.find(name);
        MFHopwireEndpointInfoRef info = it != registry.infos.end() ? it->second() : nullptr;
        infos.push_back(info ? info : unservedInfo(name));
    }
    return infos;
}

// Skips null infos, so lookups can use a found value without a check. If two infos carry the same
// protocol name, emplace keeps the first.
std::map<std::string, MFHopwireEndpointInfoRef> byProtocol(std::vector<MFHopwireEndpointInfoRef> infos) {
    std::map<std::string, MFHopwireEndpointInfoRef> map;
    for (auto& info : infos)
        if (info) map.emplace(info->protocolName(), std::move(info));
    return map;
}

} // namespace

// ---- MFHopwireClient -------------------------------------------------------------

std::shared_ptr<MFHopwireClient> MFHopwireClient::initWithConnection(const hopwire::InterfaceConnectionPtr& connection) {
    // The constructor is private, which rules out make_shared. The client keeps only a weak
    // reference to its connection; the listener's client info holds the strong one.
    auto client = std::shared_ptr<MFHopwireClient>(new MFHopwireClient());
    client->connection_ = connection;
    return client;
}

// Every doubtful case counts as not entitled: the connection is gone, there is no underlying
// connection, or the value has no boolean reading.
bool MFHopwireClient::hasEntitlement(const std::string& entitlement) const {
    auto c = connection();
    if (!c || !c->connection()) return false;
    auto reading = booleanReading(c->connection()->copyEntitlementValue(entitlement));
    return reading.value_or(false);
}

// Returns a copy taken under the lock, so the caller runs the handler with the lock released and
// the handler may itself set or clear handlers.
std::function<void()> MFHopwireClient::invalidationHandler() const {
    std::lock_guard lock(mu_);
    return invalidationHandler_;
}
void MFHopwireClient::setInvalidationHandler(std::function<void()> handler) {
    std::lock_guard lock(mu_);
    invalidationHandler_ = std::move(handler);
}
std::function<void()> MFHopwireClient::interruptionHandler() const {
    std::lock_guard lock(mu_);
    return interruptionHandler_;
}
void MFHopwireClient::setInterruptionHandler(std::function<void()> handler) {
    std::lock_guard lock(mu_);
    interruptionHandler_ = std::move(handler);
}

std::string MFHopwireClient::description() const {
    auto c = connection();
    // Pid 0 stands for a client whose connection is already gone, which keeps the description
    // usable in late log lines.
    const int pid = c && c->connection() ? c->connection()->peerPid() : 0;
    return "<MFHopwireClient: " + pointerText(this) + "> / <InterfaceConnection: " + pointerText(c.get()) +
           "> connection from pid " + std::to_string(pid);
}

// ---- MFHopwireEndpointInfo ---------------------------------------------------------

bool MFHopwireEndpointInfo::defaultAcceptRule(const MFHopwireClientRef& client) {
    return client && client->hasEntitlement(postdesk::PDMailServicesEntitlement);
}

MFHopwireEndpointInfoRef MFHopwireEndpointInfo::endpointInfoWithExportedInterface(
    std::string protocolName, hopwire::InterfacePtr exportedInterface, hopwire::InterfacePtr remoteObjectInterface,
    AcceptRule shouldAcceptClient, ExportedObjectFactory exportedObjectForClient) {
    auto info = std::shared_ptr<MFHopwireEndpointInfo>(new MFHopwireEndpointInfo());
    info->protocolName_ = std::move(protocolName);
    info->exportedInterface_ = std::move(exportedInterface);
    info->remoteObjectInterface_ = std::move(remoteObjectInterface);
    // After this the stored rule is never empty and can be called unchecked; calling an empty
    // std::function would throw. The object factory may stay empty and is tested where it is used.
    info->shouldAcceptClient_ = shouldAcceptClient ? std::move(shouldAcceptClient) : AcceptRule(&defaultAcceptRule);
    info->exportedObjectForClient_ = std::move(exportedObjectForClient);
    return info;
}

// The check and the creation share one lock, so two first requests at once get the same listener.
// With create false it only looks, which lets diagnostics run without opening listeners. If
// creation fails, listener_ stays null and the next creating call tries again.
MFHopwireEndpointListenerRef MFHopwireEndpointInfo::existingListener(bool create) {
    std::lock_guard lock(lock_);
    if (!listener_ && create) listener_ = MFHopwireEndpointListener::initWithEndpointInfo(shared_from_this());
    return listener_;
}

// ---- MFHopwireEndpointListener --------------------------------------------------------

MFHopwireEndpointListenerRef MFHopwireEndpointListener::initWithEndpointInfo(const MFHopwireEndpointInfoRef& info) {
    auto self = std::shared_ptr<MFHopwireEndpointListener>(new MFHopwireEndpointListener());
    // Held weakly because the info owns the listener; a strong reference back would keep both
    // alive for good.
    self->endpointHolder_ = info;
    self->protocolName_ = info->protocolName();
    self->listener_ = hopwire::AnonymousListener::create(
        dispatch::Queue::create("com.corvex.quillon.services.endpoint." + info->protocolName()));
    if (!self->listener_) return nullptr;
    // The handler is stored in listener_, which this object owns, so capturing a strong reference
    // would form a cycle and the destructor that cancels the listener would not run.
    std::weak_ptr<MFHopwireEndpointListener> weak = self;
    self->listener_->setEventHandler([weak](const hopwire::ListenerEvent& event) {
        auto me = weak.lock();
        if (!me || !event.connection) return;
        if (!me->listenerShouldAcceptNewConnection(event.connection)) event.connection->cancel();
    });
    self->listener_->resume();
    return self;
}

// listener_ is null when its creation failed and initWithEndpointInfo dropped the half-made
// object.
MFHopwireEndpointListener::~MFHopwireEndpointListener() {
    if (listener_) listener_->cancel();
}

// Decides on one new connection and, if it is accepted, sets it up completely before resuming it.
// On false the event handler cancels the connection.
bool MFHopwireEndpointListener::listenerShouldAcceptNewConnection(const hopwire::ConnectionPtr& connection) {
    auto info = endpointInfo();
    if (!info) return false;
    auto objectConnection = hopwire::InterfaceConnection::make(connection);
    auto client = MFHopwireClient::initWithConnection(objectConnection);
    // Runs before any serving object or list entry exists, so a rejected client leaves nothing to
    // undo.
    if (!info->shouldAcceptClient()(client)) return false;

    // This entry keeps the object connection alive for the listener, since the client refers to it
    // only weakly.
    auto clientInfo = std::make_shared<_MFHopwireClientInfo>();
    clientInfo->client = client;
    clientInfo->connection = objectConnection;

    objectConnection->setRemoteInterface(info->remoteObjectInterface());
    objectConnection->setExportedInterface(info->exportedInterface() ? info->exportedInterface()
                                                                     : std::make_shared<hopwire::Interface>());
    // Called once per accepted connection, so serving objects are not shared between clients
    // unless the factory itself returns a shared one.
    MFExportedObjectRef served = info->exportedObjectForClient() ? info->exportedObjectForClient()(client) : nullptr;
    // The connection owns the object that serves it: it goes with the
    // connection's client info.
    objectConnection->setExportedObject(
        [served](const std::string& selector, hopwire::Arguments arguments, hopwire::ReplyBlock reply) {
            if (served) served->handleCall(selector, std::move(arguments), std::move(reply));
        });
    // Weak, because the entry owns the connection and the connection owns these handlers. The
    // strong self keeps the listener alive while a connection can still report its end; that loop,
    // through the listener's list, is broken when clientEnded removes the entry.
    std::weak_ptr<_MFHopwireClientInfo> weakInfo = clientInfo;
    auto self = shared_from_this();
    objectConnection->setInvalidationHandler([self, weakInfo] { self->clientEnded(weakInfo, false); });
    objectConnection->setInterruptionHandler([self, weakInfo] { self->clientEnded(weakInfo, true); });
    // Must come before resume: if the connection ended first, clientEnded would find nothing to
    // remove and the entry added afterwards would stay in the list.
    addClientInfo(clientInfo);
    objectConnection->resume();
    return true;
}

// Common end for invalidation and interruption. An interrupted client is dropped just like an
// invalidated one, so an invalidation that follows usually finds the entry gone and returns at
// once.
void MFHopwireEndpointListener::clientEnded(const std::weak_ptr<_MFHopwireClientInfo>& weakInfo, bool interrupted) {
    auto info = weakInfo.lock();
    if (!info) return;
    const std::string connectionText = "<InterfaceConnection: " + pointerText(info->connection.get()) + ">";
    logger().info(interrupted ? "#PostDesk connection %{public}s for %{public}s was interrupted."
                              : "#PostDesk connection %{public}s for %{public}s was invalidated.",
                  connectionText, info->client->description());
    // The handler runs while the client is still listed, so it can find it in clients(), and with
    // no lock of this listener held.
    auto handler = interrupted ? info->client->interruptionHandler() : info->client->invalidationHandler();
    if (handler) handler();
    // Clearing both handlers releases whatever they captured, which may include the client itself
    // and would otherwise keep it alive.
    info->client->setInvalidationHandler(nullptr);
    info->client->setInterruptionHandler(nullptr);
    removeClientInfo(info);
}

void MFHopwireEndpointListener::addClientInfo(const std::shared_ptr<_MFHopwireClientInfo>& info) {
    std::lock_guard lock(lock_);
    clientInfos_.push_back(info);
}

void MFHopwireEndpointListener::removeClientInfo(const std::shared_ptr<_MFHopwireClientInfo>& info) {
    // Declared outside the locked block so that the reference taken from the list is released
    // after unlocking. Were it the last one, destroying the connection and its serving object
    // under the lock could block if they called back into the listener.
    std::shared_ptr<_MFHopwireClientInfo> removed;
    {
        std::lock_guard lock(lock_);
        for (auto it = clientInfos_.begin(); it != clientInfos_.end(); ++it) {
            if (*it == info) {
                removed = std::move(*it);
                clientInfos_.erase(it);
                break;
            }
        }
    }
}

// Returns a snapshot, so callers can go through it without the lock while clients come and go.
std::vector<MFHopwireClientRef> MFHopwireEndpointListener::clients() const {
    std::lock_guard lock(lock_);
    std::vector<MFHopwireClientRef> out;
    for (const auto& i : clientInfos_) out.push_back(i->client);
    return out;
}

size_t MFHopwireEndpointListener::clientCount() const {
    std::lock_guard lock(lock_);
    return clientInfos_.size();
}

// clientCount takes the lock itself, so this must not be called with lock_ held.
std::string MFHopwireEndpointListener::description() const {
    return "<MFHopwireEndpointListener: " + pointerText(this) + "> " + protocolName_ + " - " +
           std::to_string(clientCount()) + " clients";
}

// ---- MFHopwireEndpointService -----------------------------------------------------------

const std::vector<std::string>& MFHopwireEndpointService::exportedProtocolNames() {
    // The shared broker offers exactly these names; a new protocol needs an entry here as well as
    // a registration.
    static const std::vector<std::string> names = {
        postdesk::PDDDebugGathererProtocol,     postdesk::PDDSearchProtocol,
        postdesk::PDDAutosaveProtocol,          postdesk::PDDFetchProtocol,
        postdesk::PDDSuggestMailboxesProtocol,  postdesk::PDDUserEventAgentProtocol,
        postdesk::PDDVIPServicesProtocol,       postdesk::PDDResetListUnsubscribeProtocol,
        postdesk::PDDMessageBodyLoaderProtocol, postdesk::PDDFocusedMessagesProtocol,
        postdesk::PDDIndexFeedProtocol,         postdesk::PDDMessageSnapshotProtocol,
        postdesk::PDDStorageProtocol,
    };
    return names;
}

// A second registration for the same name replaces the first. One made after the shared broker
// exists is stored but does not change its table.
void MFHopwireEndpointService::registerServingClass(const std::string& protocolName,
                                                    std::function<MFHopwireEndpointInfoRef()> info) {
    auto& registry = servingClasses();
    std::lock_guard lock(registry.mu);
    registry.infos[protocolName] = std::move(info);
}

MFHopwireEndpointService& MFHopwireEndpointService::sharedInstance() {
    // Lives for the rest of the process, with every protocol's listener.
    static auto* instance = new MFHopwireEndpointService(tableInfos());
    return *instance;
}

// The table is complete before this object is added to the diagnostics controller, which is given
// a plain pointer; the destructor therefore has to take it out again.
MFHopwireEndpointService::MFHopwireEndpointService(std::vector<MFHopwireEndpointInfoRef> infos)
    : endpointInfoByProtocol_(byProtocol(std::move(infos))) {
    mail::MFDiagnostics::sharedController().addDiagnosticsGenerator(this);
}

MFHopwireEndpointService::~MFHopwireEndpointService() {
    mail::MFDiagnostics::sharedController().removeDiagnosticsGenerator(this);
}

// Looking up a known name creates its listener if needed, so this is not a mere query. Null means
// an unknown name or a listener that could not be made.
MFHopwireEndpointListenerRef MFHopwireEndpointService::listenerForProtocolNamed(const std::string& name) const {
    auto it = endpointInfoByProtocol_.find(name);
    return it == endpointInfoByProtocol_.end() ? nullptr : it->second->listener();
}

// Asks with create false, so listing the listeners does not start new ones. The order is by
// protocol name, as in the map.
std::vector<MFHopwireEndpointListenerRef> MFHopwireEndpointService::activeListeners() const {
    std::vector<MFHopwireEndpointListenerRef> out;
    for (const auto& [name, info] : endpointInfoByProtocol_)
        if (auto l = info->existingListener(false)) out.push_back(l);
    return out;
}

std::string MFHopwireEndpointService::description() const {
    std::string text = "<MFHopwireEndpointService: " + pointerText(this) + "> ";
    auto listeners = activeListeners();
    if (listeners.empty()) return text + "no active listeners";
    std::vector<std::string> lines;
    for (const auto& l : listeners) lines.push_back(l->description());
    return text + std::to_string(listeners.size()) + " active listeners: {\n\t" + join(lines, ",\n\t") + "\n}";
}

// Reports every protocol in the table, including those without a listener, whereas description
// covers only active ones.
std::string MFHopwireEndpointService::copyDiagnosticInformation() {
    std::string text = "\n==== Hopwire Endpoint Service ====\n";
    text += "  self: " + pointerText(this) + "\n";
    text += "  endpoints: ";
    if (endpointInfoByProtocol_.empty()) return text + "none";
    std::vector<std::string> lines;
    for (const auto& [name, info] : endpointInfoByProtocol_) {
        auto listener = info->existingListener(false);
        if (!listener) {
            lines.push_back(name + " - no active listener");
            continue;
        }
        std::vector<std::string> clients;
        for (const auto& c : listener->clients()) clients.push_back(c->description());
        // Counts the snapshot instead of asking clientCount again, so the number matches the
        // clients printed after it even if one connects or leaves meanwhile.
        std::string line = name + " - <MFHopwireEndpointListener: " + pointerText(listener.get()) + "> " +
                           std::to_string(clients.size()) + " clients ";
        if (!clients.empty()) line += "{\n\t\t" + join(clients, ",\n\t\t") + "\n\t}";
        lines.push_back(line);
    }
    return text + std::to_string(lines.size()) + " exported {\n\t" + join(lines, ",\n\t") + "\n  }";
}

// Returns false at the first thing missing: the arguments, a string under "protocol", a known
// protocol with an endpoint, or the reply object. The caller's reply is assigned only on success,
// so a failed request leaves it as it was.
bool MFHopwireEndpointService::handleRequest(const hopwire::Ref<hopwire::Dictionary>& message,
                                             hopwire::Ref<hopwire::Dictionary>* reply) const {
    auto arguments = mailServiceArguments(message);
    if (!arguments) return false;
    auto protocol = arguments->get<hopwire::String>("protocol");
    if (!protocol) return false;
    auto listener = listenerForProtocolNamed(protocol->value());
    auto endpoint = listener ? listener->endpoint() : nullptr;
    if (!endpoint) return false;
    auto r = message->createReply();
    if (!r) return false;
    r->set("endpoint", endpoint);
    *reply = r;
    return true;
}

// The service itself requires no entitlement, so a client without it can still obtain an endpoint;
// it is the accept rule that turns it away when it connects. State and error are not used.
bool MFHopwireEndpointService::handleMessage(const hopwire::Ref<hopwire::Dictionary>& message, MFServiceConnectionState&,
                                             hopwire::Ref<hopwire::Dictionary>* reply, prim::Ref<prim::Error>*) {
    return sharedInstance().handleRequest(message, reply);
}

} // namespace tessel::quillon
