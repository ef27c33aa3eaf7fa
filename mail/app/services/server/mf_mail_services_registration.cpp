/*
 * Registers the mail services by two routes that meet in one call. Some classes go straight to the
 * given server, and the delivery group receives that same server by reference. The autosave,
 * satellite, index feed, message and search registrations take no server, since they announce
 * themselves to the endpoint broker instead. The order of the calls is fixed.
 */
#include "mail/app/services/server/mf_mail_services_registration.h"

#include "mail/app/services/delivery/mf_delivery_hopwire_services.h"
#include "mail/app/services/exported/mf_autosave_debug_services.h"
#include "mail/app/services/exported/mf_index_feed_service.h"
#include "mail/app/services/exported/mf_message_services.h"
#include "mail/app/services/exported/mfd_agent_services.h"
#include "mail/app/services/exported/mfd_search.h"
#include "mail/app/services/server/mf_account_services.h"
#include "mail/app/services/server/mf_hopwire_endpoint_service.h"

namespace tessel::quillon {

// The handle is dereferenced at once, so it must not be null. The system test calls this before it
// starts the server.
void MFRegisterMailServices(const MailHopwireServicesRef& server) {
    server->registerServiceClass<MFKeyValueStoreService>();
    server->registerServiceClass<MFPushRegistrationService>();
    // The broker serves these protocols from its first use on.
    MFRegisterAutosaveAndDebugServingClasses();
    MFRegisterSatelliteServingClasses();
    MFRegisterIndexFeedServingClass();
    MFRegisterMessageServingClasses();
    server->registerServiceClass<MFHopwireEndpointService>();
    server->registerServiceClass<MFAccountsListService>();
    server->registerServiceClass<MFAccountsRemovalService>();
    server->registerServiceClass<MFCustomSignatureService>();
    server->registerServiceClass<MFMailboxListingService>();
    server->registerServiceClass<MFMailboxPushStateService>();
    server->registerServiceClass<MFAttachmentCapabilitiesService>();
    MFRegisterDeliveryServices(*server);
    MFDSearch::registerWithBroker();
}

} // namespace tessel::quillon
