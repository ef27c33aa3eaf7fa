// A client's connect request, as the connection decodes it: the device
// and the connect options of its argument dictionary.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "bluetooth/server/clients/hopwire_args.h"
#include "bluetooth/server/clients/le_hopwire_session.h"
#include "platform/hopwire/wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    using namespace kelp;
    auto frame = tessel::hopwire::wire::decode(std::span<const uint8_t>(bytes, size), {});
    if (!frame) return 0;
    LeConnectRequest request;
    const int status = ParseLeConnectRequest(frame->message->getDictionary(kSHMsgArgs), request);
    if (status != 0 && status != kHopwireBadArgument) std::abort();
    if (request.startDelay < 0) std::abort();
    return 0;
}
