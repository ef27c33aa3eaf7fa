// The save, send and attachment services on the application's Hopwire
// service server: each request's dictionary goes to the service as a
// property-list dictionary and its reply (or error) comes back the same way.
#pragma once

#include <memory>

#include "mail/app/services/delivery/mf_delivery_service.h"
#include "mail/app/services/mail_hopwire_services.h"

namespace tessel::quillon {

// The reply key of a service's error: {"domain", "code"}.
inline constexpr const char* kMFDeliveryServiceErrorKey = "error";

class MFDeliveryHopwireService : public MailHopwireService {
public:
    explicit MFDeliveryHopwireService(std::shared_ptr<MFMailService> service) : service_(std::move(service)) {}
    std::string serviceName() const override { return service_->serviceName(); }
    void handleRequestReply(const hopwire::Ref<hopwire::Dictionary>& request, const hopwire::Ref<hopwire::Dictionary>& reply,
                            const hopwire::ConnectionPtr& connection) override;

private:
    std::shared_ptr<MFMailService> service_;
};

// Registers the five, in their order.
void MFRegisterDeliveryServices(MailHopwireServices& server);

} // namespace tessel::quillon
