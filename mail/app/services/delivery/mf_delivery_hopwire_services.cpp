#include "mail/app/services/delivery/mf_delivery_hopwire_services.h"

#include "platform/log/log.h"

namespace tessel::quillon {

void MFDeliveryHopwireService::handleRequestReply(const hopwire::Ref<hopwire::Dictionary>& request,
                                                  const hopwire::Ref<hopwire::Dictionary>& reply,
                                                  const hopwire::ConnectionPtr& connection) {
    auto fail = [&](const std::string& domain, int64_t code) {
        auto e = prim::dict({{"domain", domain}, {"code", code}});
        reply->set(kMFDeliveryServiceErrorKey, hopwire::fromPrim(e));
    };
    // Only clients holding the service's entitlement are served.
    auto entitled = connection ? prim::cast<hopwire::Bool>(connection->copyEntitlementValue(service_->requiredEntitlement()))
                               : nullptr;
    if (!entitled || !entitled->value()) {
        log::Logger("com.corvex.mail", "PostDesk").error("#PostDesk client lacks the entitlement of %@", serviceName());
        fail(kPDMailServiceErrorDomain, kPDErrorCancelledOrRestricted);
        return;
    }
    auto dictionary = prim::cast<prim::Dictionary>(hopwire::toPrim(request));
    MFServiceConnectionState state;
    prim::Ref<prim::Dictionary> answer;
    prim::Ref<prim::Error> error;
    if (!service_->handleMessageConnectionStateReplyObjectError(dictionary, state, &answer, &error)) {
        fail(error ? error->domain() : kPDMailServiceErrorDomain, error ? error->code() : kPDErrorNoMessageData);
        return;
    }
    if (answer)
        for (const auto& key : answer->keys())
            if (auto name = prim::cast<prim::String>(key)) reply->set(name->value(), hopwire::fromPrim(answer->get(name->value())));
}

void MFRegisterDeliveryServices(MailHopwireServices& server) {
    for (auto& service : MFDeliveryServices())
        server.registerServiceClass(MailHopwireServiceClass{
            service->serviceName(), [service] { return std::make_shared<MFDeliveryHopwireService>(service); }});
}

} // namespace tessel::quillon
