// Feeds arbitrary packets to wardend's control-request decoder; a request
// that decodes must encode back to the same packet.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/warden/protocol.h"

using namespace tessel::warden::detail;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Request r;
    auto result = decodeRequest(data, size, &r);
    if (result == DecodeResult::kMalformed) return 0;
    if (result == DecodeResult::kOk && !isValidName(r.name)) std::abort();
    std::string again = encodeRequest(r.op, r.name);
    if (again.size() != size || std::memcmp(again.data(), data, size) != 0) std::abort();
    return 0;
}
