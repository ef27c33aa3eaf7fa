// Property lists received out of line in client messages: what reads must
// serialise for a reply and read back equal; arrays also go through the
// scan-record conversion.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "wifi/daemon/wifi_message_plists.h"
#include "wifi/daemon/wifi_network_lists.h"

namespace prim = tessel::prim;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto value = prim::Ref<prim::Value>::adopt(_WiFiCopyUnserialized(data, size));
    if (!value) return 0;
    uint64_t address = 0;
    uint32_t length = 0;
    WiFiCopyToOutOfLineMemory(value.get(), &address, &length);
    if (address) {
        auto back = prim::Ref<prim::Value>::adopt(_WiFiCopyUnserialized(reinterpret_cast<const void*>(address), length));
        WiFiDeallocateOutOfLineMemory(address, length);
        if (!back || !back->isEqual(*value)) {
            std::fprintf(stderr, "reply bytes did not read back equal\n");
            std::abort();
        }
    }
    if (auto array = prim::cast<prim::Array>(value)) {
        auto networks = prim::Ref<prim::Array>::adopt(WiFiNetworkCreateArrayFromRecordsWithScaling(array.get(), 0, 1));
        auto records = prim::Ref<prim::Array>::adopt(WiFiCopyRecordsFromNetworks(networks.get(), 1));
        (void)records;
    }
    return 0;
}
