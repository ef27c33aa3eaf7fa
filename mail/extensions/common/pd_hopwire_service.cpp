#include "mail/extensions/common/pd_hopwire_service.h"

#include "platform/hopwire/endpoint.h"
#include "platform/log/log.h"
#include "platform/postdesk/postdesk.h"
#include "platform/warden/warden.h"

namespace tessel::postdesk {

namespace {

const log::Logger& logger() {
    static const log::Logger l("com.corvex.postdesk", "Client");
    return l;
}

std::atomic<int64_t>& requestIndex() {
    static std::atomic<int64_t> n{0};
    return n;
}

hopwire::Ref<hopwire::Dictionary> requestMessage(const std::string& service, hopwire::Ref<hopwire::Dictionary> arguments) {
    auto message = hopwire::Dictionary::make();
    message->setString(_PDMailServiceName, service);
    if (arguments) message->set(_PDMailServiceArguments, arguments);
    message->setInt64(_PDMailServiceMessageIndex, ++requestIndex());
    return message;
}

// The error a reply of the application carries, or none.
prim::Ref<prim::Error> errorOfReply(const hopwire::Ref<hopwire::Object>& reply) {
    if (auto e = prim::cast<hopwire::Error>(reply))
        return makePDClientError(e->code() == hopwire::Error::kConnectionInterrupted ? PDClientErrorConnectionInterrupted
                                                                                    : PDClientErrorConnectionInvalid,
                                 "the mail application did not answer: " + e->description());
    auto d = prim::cast<hopwire::Dictionary>(reply);
    if (!d) return makePDClientError(PDClientErrorConnectionInvalid, "the mail application's answer is not a dictionary");
    if (!d->contains(_PDMailServiceKeyErrorCode)) return nullptr;
    auto domain = d->get<hopwire::String>(_PDMailServiceKeyErrorDomain);
    return prim::makeError(domain ? domain->value() : std::string(PDMailServiceErrorDomain),
                           d->getInt64(_PDMailServiceKeyErrorCode), "the mail application refused the request");
}

} // namespace

prim::Ref<prim::Error> makePDClientError(PDClientError code, std::string message) {
    return prim::makeError(PDClientErrorDomain, code, std::move(message));
}

PDRemoteProxy::PDRemoteProxy(GndHopwireInterface interface, ErrorHandler handler)
    : interface_(std::move(interface)),
      queue_(dispatch::Queue::create("com.corvex.postdesk.proxy." + interface_.protocol)),
      handler_(std::move(handler)) {}

void PDRemoteProxy::start(bool shouldLaunch) {
    auto self = shared_from_this();
    queue_->async([self, shouldLaunch] {
        if (!shouldLaunch && warden::isRunning(PDMailServicesMachServiceName) != warden::kSuccess) {
            self->fail(makePDClientError(PDClientErrorNotRunning, "the mail application is not running"));
            return;
        }
        auto service = hopwire::Connection::createForService(PDMailServicesMachServiceName, self->queue_);
        service->setEventHandler([](const hopwire::Ref<hopwire::Object>&) {});
        service->resume();
        {
            std::lock_guard lock(self->mu_);
            if (self->state_ == State::Ended) {
                service->cancel();
                return;
            }
            self->service_ = service;
        }
        auto arguments = hopwire::Dictionary::make();
        arguments->setString("protocol", self->interface_.protocol);
        service->sendWithReply(requestMessage("hopwire-endpoint", arguments), self->queue_,
                               [self](const hopwire::Ref<hopwire::Object>& reply) {
                                   if (auto error = errorOfReply(reply)) return self->fail(error);
                                   auto endpoint = prim::cast<hopwire::Dictionary>(reply)->get("endpoint");
                                   if (!endpoint)
                                       return self->fail(makePDClientError(PDClientErrorNoEndpoint,
                                                                           "no endpoint for " + self->interface_.protocol));
                                   self->connectTo(endpoint);
                               });
    });
}

void PDRemoteProxy::connectTo(const hopwire::Ref<hopwire::Object>& endpoint) {
    auto object = hopwire::InterfaceConnection::make(hopwire::connectToEndpoint(endpoint, queue_));
    if (!object) return fail(makePDClientError(PDClientErrorNoEndpoint, "the endpoint is not one"));
    object->setRemoteInterface(interface_.remote);
    if (interface_.exported) object->setExportedInterface(interface_.exported);
    if (interface_.exportedObject) object->setExportedObject(interface_.exportedObject);
    std::weak_ptr<PDRemoteProxy> weak = shared_from_this();
    object->setInterruptionHandler([weak] {
        if (auto self = weak.lock())
            self->fail(makePDClientError(PDClientErrorConnectionInterrupted, "the mail application went away"));
    });
    object->setInvalidationHandler([weak] {
        if (auto self = weak.lock())
            self->fail(makePDClientError(PDClientErrorConnectionInvalid, "the connection to the mail application ended"));
    });
    std::vector<Call> calls;
    {
        std::lock_guard lock(mu_);
        if (state_ == State::Ended) return object->invalidate();
        state_ = State::Connected;
        object_ = object;
        calls.swap(pending_);
    }
    object->resume();
    for (auto& c : calls) invoke(std::move(c.selector), std::move(c.arguments), std::move(c.reply));
}

void PDRemoteProxy::invoke(std::string selector, hopwire::Arguments arguments, hopwire::ReplyBlock reply) {
    hopwire::InterfaceConnectionPtr object;
    {
        std::lock_guard lock(mu_);
        if (state_ == State::Ended) return;
        if (state_ == State::Connecting) {
            pending_.push_back({std::move(selector), std::move(arguments), std::move(reply)});
            return;
        }
        object = object_;
    }
    std::weak_ptr<PDRemoteProxy> weak = shared_from_this();
    object->invoke(selector, arguments, std::move(reply), [weak, selector](prim::Ref<prim::Error> error) {
        // A refused call is this caller's fault, not the connection's: it
        // is logged, and the connection stays.
        if (error && error->domain() == hopwire::kInterfaceErrorDomain &&
            (error->code() == hopwire::kInterfaceCallRefused || error->code() == hopwire::kInterfaceCannotEncode ||
             error->code() == hopwire::kInterfaceBadReply)) {
            logger().error("#PostDesk %{public}s was refused: %@", selector, error->message());
            return;
        }
        if (auto self = weak.lock()) self->fail(error);
    });
}

void PDRemoteProxy::fail(prim::Ref<prim::Error> error) {
    ErrorHandler handler;
    hopwire::InterfaceConnectionPtr object;
    hopwire::ConnectionPtr service;
    {
        std::lock_guard lock(mu_);
        if (state_ == State::Ended) return;
        state_ = State::Ended;
        pending_.clear();
        handler.swap(handler_);
        object.swap(object_);
        service.swap(service_);
    }
    logger().error("#PostDesk connection to %{public}s failed: %@", interface_.protocol, error ? error->message() : "");
    if (object) object->invalidate();
    if (service) service->cancel();
    if (handler) handler(error);
}

void PDRemoteProxy::invalidate() {
    hopwire::InterfaceConnectionPtr object;
    hopwire::ConnectionPtr service;
    {
        std::lock_guard lock(mu_);
        state_ = State::Ended;
        pending_.clear();
        handler_ = nullptr;
        object.swap(object_);
        service.swap(service_);
    }
    if (object) object->invalidate();
    if (service) service->cancel();
}

PDRemoteProxyRef PDHopwireService::remoteProxyForHopwireInterface(GndHopwireInterface interface,
                                                                  PDRemoteProxy::ErrorHandler connectionErrorHandler) {
    return remoteProxyForHopwireInterface(std::move(interface), true, std::move(connectionErrorHandler));
}

PDRemoteProxyRef PDHopwireService::remoteProxyForHopwireInterface(GndHopwireInterface interface, bool shouldLaunchQuillon,
                                                                  PDRemoteProxy::ErrorHandler connectionErrorHandler) {
    PDRemoteProxyRef proxy(new PDRemoteProxy(std::move(interface), std::move(connectionErrorHandler)));
    proxy->start(shouldLaunchQuillon);
    return proxy;
}

prim::Result<hopwire::Ref<hopwire::Dictionary>> PDHopwireService::sendRequest(const std::string& service,
                                                                             hopwire::Ref<hopwire::Dictionary> arguments,
                                                                             dispatch::Duration timeout) {
    auto connection = hopwire::Connection::createForService(PDMailServicesMachServiceName,
                                                            dispatch::Queue::create("com.corvex.postdesk.request"));
    connection->setEventHandler([](const hopwire::Ref<hopwire::Object>&) {});
    connection->resume();
    auto reply = connection->sendWithReplySync(requestMessage(service, std::move(arguments)), timeout);
    connection->cancel();
    if (auto error = errorOfReply(reply)) return error;
    return prim::cast<hopwire::Dictionary>(reply);
}

} // namespace tessel::postdesk
