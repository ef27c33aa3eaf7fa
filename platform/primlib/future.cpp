#include "platform/primlib/future.h"

namespace tessel::prim {

Ref<Error> cancelledError() { return Error::make(kFutureErrorDomain, kFutureCancelled, "cancelled"); }

bool isCancellation(const Ref<Error>& error) { return error && error->is(kFutureErrorDomain, kFutureCancelled); }

namespace detail {
Ref<Error> abandonedError() {
    return Error::make(kFutureErrorDomain, kFutureAbandoned, "the promise was dropped without finishing");
}
Ref<Error> invalidFutureError() {
    return Error::make(kFutureErrorDomain, kFutureInvalid, "a chained step returned an empty future");
}
} // namespace detail

} // namespace tessel::prim
