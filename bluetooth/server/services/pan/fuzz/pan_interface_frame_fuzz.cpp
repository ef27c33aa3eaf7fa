// Frames from remote devices, as BNEP hands them up, into the PAN network
// interface: any length (none, shorter than a header, longer than a slot),
// unicast or group destinations, with and without the destination rewrite.
// Where this process may make a TAP device, the frames go through the
// incoming queue and the writer thread into a real interface; elsewhere
// they meet an interface without one (3474) and the rewrite alone.
//
// Input: byte 0: bit 0 the destination rewrite on. Then records
// [length (2, big-endian), bytes].
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bluetooth/server/services/pan/pan_network_interface.h"
#include "platform/deviceports/ethernet.h"

namespace {

using kelp::PanNetworkInterface;

ZB_STATUS localAddress(uint8_t out[6]) {
    static const uint8_t kLocal[6] = {0x00, 0x1B, 0xDC, 0xF0, 0x22, 0x01};
    std::memcpy(out, kLocal, 6);
    return ZB_OK;
}
ZB_STATUS stackReceive(const uint8_t*, uint16_t) { return ZB_OK; }

PanNetworkInterface* startInterface() {
    PanNetworkInterface::setLocalAddressSourceForTesting(localAddress);
    ::setenv("TESSEL_ETHERNET_PREFIX", "fz", 1);
    auto* net = new PanNetworkInterface(kelp::kPanRoleDeviceToDevice, 1, nullptr);
    if (!tessel::deviceports::ethernetInterfacesAvailable(nullptr) || net->start(stackReceive) != 0) return net;
    (void)net->linkUp();
    return net;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static PanNetworkInterface* net = startInterface();
    if (size < 1) return 0;
    net->setDestinationRewrite((data[0] & 1) != 0);
    static const uint8_t kRewrite[6] = {0x02, 0x1B, 0xDC, 0, 0, 0x01};
    size_t at = 1;
    while (at + 2 <= size) {
        const size_t n = size_t(data[at]) << 8 | data[at + 1];
        at += 2;
        if (n > size - at) break;
        // A copy of exactly the frame, so reading past it is caught.
        std::vector<uint8_t> frame(data + at, data + at + n);
        (void)net->sendToNetwork(frame.empty() ? nullptr : frame.data(), uint16_t(n));
        PanNetworkInterface::rewriteDestination(frame.empty() ? nullptr : frame.data(), frame.size(), kRewrite);
        at += n;
    }
    return 0;
}
