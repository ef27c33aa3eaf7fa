/*
 * Answers requests to the unwritten save, send and attachment services by returning false and
 * touching no argument.
 */
#include "mail/app/services/server/mf_delivery_services.h"

namespace tessel::quillon {

bool MFUnwrittenServiceHandleMessage(const hopwire::Ref<hopwire::Dictionary>&, MFServiceConnectionState&,
                                     hopwire::Ref<hopwire::Dictionary>*, prim::Ref<prim::Error>*) {
    return false;
}

} // namespace tessel::quillon
