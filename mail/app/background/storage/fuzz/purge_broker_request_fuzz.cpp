// A purge request of the broker as property-list bytes: read or refused,
// and a request read carries an identifier and survives its own dictionary.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "platform/purgebroker/purgebroker.h"

using namespace tessel;
using namespace tessel::purgebroker;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto request = PurgeBrokerParseRequest(std::span(data, size));
    if (!request) return 0;
    if (request->service.empty()) std::abort();
    auto dictionary = prim::dict({{kPurgeBrokerID, request->service},
                                  {kPurgeBrokerCutoffDate, request->cutoffDate},
                                  {kPurgeBrokerTarget, request->target},
                                  {kPurgeBrokerPeriodic, request->periodic}});
    auto again = PurgeBrokerRequestFromDictionary(*dictionary);
    if (!again || again->service != request->service || again->cutoffDate != request->cutoffDate ||
        again->target != request->target || again->periodic != request->periodic)
        std::abort();
    return 0;
}
