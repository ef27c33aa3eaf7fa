// Vendor commands from a host into a controller that runs as a chipset of
// either vendor family: the vendor decoders over parameters of any length.
//
// Input: two bytes of OCF (low first); bit 15 set makes the controller a
// second-family chipset, clear a first-family one; the other top bits are
// ignored. Then the command's parameters.
#include <cstddef>
#include <cstdint>

#include "platform/btcontroller/core.h"
#include "platform/btcontroller/hci.h"

using namespace tessel::btc;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > 2 + 255) return 0;
    size_t sink = 0;
    ControllerConfig cfg;
    cfg.chipset = (data[1] & 0x80) ? 2000 : 7;
    Core core(cfg, [&](uint8_t, std::span<const uint8_t> p) { sink += p.size(); }, [](std::span<const uint8_t>) {});
    const uint16_t opcode = uint16_t(0xFC00 | ((data[0] | (data[1] << 8)) & 0x3FF));
    Bytes packet{uint8_t(opcode), uint8_t(opcode >> 8), uint8_t(size - 2)};
    packet.insert(packet.end(), data + 2, data + size);
    core.fromHost(hci::kCommand, packet);
    return 0;
}
