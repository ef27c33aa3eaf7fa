#include "mail/app/services/mf_key_value_store_service.h"

namespace tessel::quillon {

void MFUnavailableMailService::handleRequestReply(const hopwire::Ref<hopwire::Dictionary>&,
                                                  const hopwire::Ref<hopwire::Dictionary>& reply,
                                                  const hopwire::ConnectionPtr&) {
    reply->setString(kMailHopwireServiceErrorKey, kMailServiceUnavailableError);
}

} // namespace tessel::quillon
