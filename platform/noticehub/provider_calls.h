// A call of the hub as the provider's library answers it: the arguments
// are decoded (they came from another process) and the provider is asked
// only when they are well formed; a call that is not gets an empty reply.
#pragma once

#include "platform/hopwire/values.h"
#include "platform/noticehub/noticehub.h"

namespace tessel::noticehub {

// Fills `reply` with the answer of `provider` to the call `message`.
// `clearedInfoHandler` is the handler whose turn it is, for that call.
void answerCall(NHRemoteDataProvider& provider, const hopwire::Dictionary& message,
                const NHClearedInfoHandler& clearedInfoHandler, hopwire::Dictionary& reply);

} // namespace tessel::noticehub
