// The save, send and attachment services as the application's Hopwire
// service server keeps them: each request's dictionary goes to the service
// as a property-list dictionary and its reply comes back the same way; an
// error is the server's to put in the reply.
#pragma once

#include "mail/app/services/server/mail_hopwire_services.h"

namespace tessel::quillon {

// Registers the five, in their order.
void MFRegisterDeliveryServices(MailHopwireServices& server);

} // namespace tessel::quillon
