// The stand-in daemon's request handling against arbitrary frames: a
// frame that decodes is handled as a request of a connection that already
// has the client "client-1"; every request is answered with a response
// code and nothing crashes.
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/hopwire/wire.h"
#include "platform/tethershare/protocol.h"
#include "platform/tethershare/service.h"

using namespace tessel;
using namespace tessel::tethershare;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto frame = hopwire::wire::decode(std::span(data, size), {});
    if (!frame) return 0;
    static int connection;
    Service service;
    auto create = hopwire::dict({{kKeyCode, uint64_t(kCreateClient)},
                                 {kKeyClientCommunication, std::string(kEndpointPrefix) + "fuzz"}});
    if (service.handle(*create, &connection).reply->getUInt64(kKeyResponse) != kResponseSuccess) __builtin_trap();
    // Twice: the second sees the state the first left.
    for (int i = 0; i < 2; ++i) {
        auto outcome = service.handle(*frame->message, &connection);
        const uint64_t code = outcome.reply->getUInt64(kKeyResponse);
        if (code < kResponseSuccess || code > kResponseRefused) __builtin_trap();
    }
    service.connectionClosed(&connection);
    if (!service.clients().empty()) __builtin_trap();
    return 0;
}
