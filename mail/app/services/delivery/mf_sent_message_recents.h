// The recipients of a message the user sends become contact events of the
// application's recents (LatelyUsed), so that they rank in address
// completion. The store is bound by path on first use; without it nothing
// is recorded.
#pragma once

#include "platform/mailengine/mf_library.h"

namespace tessel::quillon {

// Records the message's To and Cc addresses under the application's bundle
// identifier, with the message's sender as the sending address.
void MFRecordRecipientsAsRecents(const mail::MFMailMessage& message);

} // namespace tessel::quillon
