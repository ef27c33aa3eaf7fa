// The service classes the application registers at start-up. Until each
// service's requests are defined, a request is answered with the error
// "ServiceUnavailable".
#pragma once

#include "mail/app/services/mail_hopwire_services.h"

namespace tessel::quillon {

inline constexpr const char* kMailServiceUnavailableError = "ServiceUnavailable";

class MFUnavailableMailService : public MailHopwireService {
public:
    void handleRequestReply(const hopwire::Ref<hopwire::Dictionary>& request,
                            const hopwire::Ref<hopwire::Dictionary>& reply,
                            const hopwire::ConnectionPtr& connection) override;
};

#define QUILLON_MAIL_SERVICE(ClassName)                                           \
    class ClassName : public MFUnavailableMailService {                           \
    public:                                                                       \
        static constexpr const char* kServiceName = #ClassName;                   \
        std::string serviceName() const override { return kServiceName; }         \
    };

QUILLON_MAIL_SERVICE(MFKeyValueStoreService)
QUILLON_MAIL_SERVICE(MFPushRegistrationService)
QUILLON_MAIL_SERVICE(MFHopwireEndpointService)
QUILLON_MAIL_SERVICE(MFAccountsListService)
QUILLON_MAIL_SERVICE(MFAccountsRemovalService)
QUILLON_MAIL_SERVICE(MFCustomSignatureService)
QUILLON_MAIL_SERVICE(MFMailboxListingService)
QUILLON_MAIL_SERVICE(MFMailboxPushStateService)
QUILLON_MAIL_SERVICE(MFAttachmentCapabilitiesService)

// The save, send and attachment services live in services/delivery.

#undef QUILLON_MAIL_SERVICE

} // namespace tessel::quillon
