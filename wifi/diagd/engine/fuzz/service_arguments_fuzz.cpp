// The client service's argument decoder, one position at a time: the first
// byte picks a position of either interface (requests, their replies, the
// callbacks), the rest is that argument's archive. Any bytes decode to an
// object of an allowed class or to an error, never a crash; what decodes
// encodes again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/hopwire/interface.h"
#include "wifi/diagd/engine/fuzz/service_positions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tessel;
    static const auto positions = brisance::WBServicePositions();
    if (size < 1 || positions.empty()) return 0;
    const auto& p = positions[data[0] % positions.size()];
    auto encoded = hopwire::Array::make();
    encoded->append(hopwire::Data::make(std::span<const uint8_t>(data + 1, size - 1)));
    auto decoded = hopwire::decodeArguments(*encoded, {*p.classes});
    if (!decoded) return 0;
    if (decoded.value().size() != 1) std::abort();
    if (decoded.value()[0] && !hopwire::encodeArguments(decoded.value())) std::abort();
    return 0;
}
