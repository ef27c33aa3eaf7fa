// The message-based services of the application, registered in their
// fixed order.
#pragma once

#include "mail/app/services/server/mail_hopwire_services.h"

namespace tessel::quillon {

void MFRegisterMailServices(const MailHopwireServicesRef& server);

} // namespace tessel::quillon
