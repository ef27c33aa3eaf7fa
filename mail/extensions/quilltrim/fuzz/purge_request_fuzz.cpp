// A purge request of PurgeBroker as property-list bytes: read or refused,
// and every request read gets a reply the broker reads back, with the
// request's own volume when it names one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "mail/extensions/quilltrim/mail_purge_broker_handler.h"
#include "platform/primlib/plist.h"
#include "platform/purgebroker/purgebroker.h"

using namespace tessel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto request = purgebroker::PurgeBrokerReadRequest(std::span(data, size));
    if (!request) return 0;
    // The application never answers a negative count.
    const int64_t target = quillon::MFPurgeBrokerRequestTarget(*request);
    const int64_t bytes = target < 0 ? 0 : target;
    auto reply = quillon::MFPurgeBrokerReply(*request, bytes);
    auto written = prim::writePlist(*reply, prim::PlistFormat::Binary);
    if (!written || !purgebroker::PurgeBrokerReadReply(*written)) std::abort();
    auto volume = (*request)->getString(purgebroker::kPurgeBrokerVolume);
    if (volume && reply->getString(purgebroker::kPurgeBrokerVolume) != volume) std::abort();
    if (reply->getInt(purgebroker::kPurgeBrokerAmount) != bytes) std::abort();
    return 0;
}
