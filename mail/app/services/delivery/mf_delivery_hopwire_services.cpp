/*
 * Makes each delivery service callable through the Hopwire service server. Registration wraps
 * every service in a class record whose handler converts the request, calls the service and copies
 * its answer into a reply created from the request.
 */
#include "mail/app/services/delivery/mf_delivery_hopwire_services.h"

#include "mail/app/services/delivery/mf_delivery_service.h"

namespace tessel::quillon {

namespace {

// The server class of one delivery service. The server has checked the
// entitlement before the handler runs.
MFMailServiceClass serverClassOf(const std::shared_ptr<MFMailService>& service) {
    MFMailServiceClass c;
    c.className = service->serviceName();
    c.serviceName = service->serviceName();
    c.requiredEntitlement = service->requiredEntitlement();
    // The handler owns a reference to the service, which therefore lives as long as the record.
    c.handleMessage = [service](const hopwire::Ref<hopwire::Dictionary>& message, MFServiceConnectionState& state,
                                hopwire::Ref<hopwire::Dictionary>* reply, prim::Ref<prim::Error>* error) {
        auto request = prim::cast<prim::Dictionary>(hopwire::toPrim(message));
        prim::Ref<prim::Dictionary> answer;
        // On failure *reply is left untouched and the error goes back to the server.
        if (!service->handleMessageConnectionStateReplyObjectError(request, state, &answer, error)) return false;
        // Without a reply object the answer is dropped and the call still succeeds. Keys that are
        // not strings are skipped.
        auto out = message->createReply();
        if (out && answer)
            for (const auto& key : answer->keys())
                if (auto name = prim::cast<prim::String>(key)) out->set(name->value(), hopwire::fromPrim(answer->get(name->value())));
        *reply = out;
        return true;
    };
    return c;
}

} // namespace

void MFRegisterDeliveryServices(MailHopwireServices& server) {
    for (auto& service : MFDeliveryServices()) server.registerServiceClass(serverClassOf(service));
}

} // namespace tessel::quillon
