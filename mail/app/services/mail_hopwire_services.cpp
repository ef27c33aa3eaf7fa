/*
 * Listens on a Mach service and hands each message to the service object it names. Registration
 * stores a class under its name, start opens the listener, and each connection's messages go to
 * handleMessage, which makes a service at its first message and keeps it for later ones.
 * Registering and opening the listener are barriers on one queue, so classes registered before
 * start are in place before listening begins.
 */
#include "mail/app/services/mail_hopwire_services.h"

#include "mail/app/background/mf_programming_error.h"
#include "platform/log/log.h"

namespace tessel::quillon {

namespace {
const log::Logger& logger() {
    static const log::Logger kLog("com.corvex.mail", "CompositionServices");
    return kLog;
}
constexpr const char* kUnknownServiceError = "UnknownService";
} // namespace

std::shared_ptr<MailHopwireServices> MailHopwireServices::sharedServer() {
    static std::shared_ptr<MailHopwireServices> server = createWithServiceName(kMailHopwireServicesMachServiceName);
    return server;
}

std::shared_ptr<MailHopwireServices> MailHopwireServices::createWithServiceName(std::string machServiceName) {
    return std::shared_ptr<MailHopwireServices>(new MailHopwireServices(std::move(machServiceName)));
}

MailHopwireServices::MailHopwireServices(std::string machServiceName)
    : machServiceName_(std::move(machServiceName)),
      queue_(dispatch::Queue::create(kMailHopwireServicesQueueLabel, dispatch::QueueKind::Concurrent)) {}

MailHopwireServices::~MailHopwireServices() {
    if (listener_) listener_->cancel();
}

void MailHopwireServices::registerServiceClass(MailHopwireServiceClass serviceClass) {
    // An entry without a name or a factory is dropped silently.
    if (serviceClass.serviceName.empty() || !serviceClass.make) return;
    auto self = shared_from_this();
    queue_->barrierAsync([self, serviceClass = std::move(serviceClass)]() mutable {
        std::lock_guard lock(self->mutex_);
        auto name = serviceClass.serviceName;
        // A later class of the same name replaces the earlier one, but an instance already made
        // stays in use.
        self->classes_[name] = std::move(serviceClass);
    });
}

std::vector<std::string> MailHopwireServices::registeredServiceNames() const {
    // The empty barrier waits for registrations queued before this call, so their names are in the
    // result.
    queue_->barrierSync([] {});
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const auto& [name, cls] : classes_) names.push_back(name);
    return names;
}

void MailHopwireServices::start() {
    auto self = shared_from_this();
    {
        std::lock_guard lock(mutex_);
        if (started_) MFProgrammingError("MailHopwireServices started twice");
        // Set before the listener exists and kept if creating it fails, so isStarted tells that
        // start was called, not that anything is listening.
        started_ = true;
    }
    queue_->barrierAsync([self] {
        int status = 0;
        auto listener = hopwire::Listener::create(self->machServiceName_, self->queue_, &status);
        if (!listener) {
            logger().error("#CompositionServices cannot listen on %{public}s (status %d)", self->machServiceName_, status);
            return;
        }
        // The server owns the listener, and the listener its handler. A strong reference here
        // would close the circle and the destructor would never run.
        std::weak_ptr<MailHopwireServices> weak = self;
        listener->setEventHandler([weak](const hopwire::ListenerEvent& event) {
            auto server = weak.lock();
            if (!server || !event.connection) return;
            server->handleConnection(event.connection);
        });
        listener->resume();
        std::lock_guard lock(self->mutex_);
        self->listener_ = listener;
    });
}

bool MailHopwireServices::isStarted() const {
    std::lock_guard lock(mutex_);
    return started_;
}

void MailHopwireServices::handleConnection(const hopwire::ConnectionPtr& connection) {
    std::weak_ptr<MailHopwireServices> weak = shared_from_this();
    // Weak for the same reason: the connection holds this handler.
    std::weak_ptr<hopwire::Connection> weakConnection = connection;
    connection->setEventHandler([weak, weakConnection](const hopwire::Ref<hopwire::Object>& event) {
        auto message = prim::cast<hopwire::Dictionary>(event);
        auto server = weak.lock();
        auto c = weakConnection.lock();
        if (!message || !server || !c) return; // interrupted or invalid
        server->handleMessage(c, message);
    });
    connection->resume();
}

void MailHopwireServices::handleMessage(const hopwire::ConnectionPtr& connection,
                                        const hopwire::Ref<hopwire::Dictionary>& message) {
    auto reply = message->createReply();
    const char* name = message->getString(kMailHopwireServiceKey);
    std::shared_ptr<MailHopwireService> service;
    if (name) {
        // Held over both the lookup and the making, so two first messages at once share one
        // instance, and released before the service does its work.
        std::lock_guard lock(mutex_);
        auto it = instances_.find(name);
        if (it != instances_.end()) {
            service = it->second;
        } else if (auto cls = classes_.find(name); cls != classes_.end()) {
            service = cls->second.make();
            instances_[name] = service;
        }
    }
    if (!service) {
        if (reply) {
            reply->setString(kMailHopwireServiceErrorKey, kUnknownServiceError);
            connection->send(reply);
        }
        return;
    }
    // Without a reply to fill, the service still gets a dictionary to write to, which is then
    // discarded.
    auto filled = reply ? reply : hopwire::Dictionary::make();
    service->handleRequestReply(message, filled, connection);
    if (reply) connection->send(reply);
}

} // namespace tessel::quillon
