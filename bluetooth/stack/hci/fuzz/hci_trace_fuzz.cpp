// Packets as the transports hand them to the HCI trace: the sent and
// received paths cut ACL, SCO and HID data by looking into the bytes.
//
// Input: byte 0 selects the direction (bit 7), rawAudio (bit 6), HID
// (bit 5) and the packet type (bits 0-3); bytes 1-2 the handle or opcode,
// which is also used as the audio channel id; the rest is the packet.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "bluetooth/stack/hci/zb_hci_trace.h"
#include "platform/base/paths.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool started = [] {
        // The trace files go below a root of their own unless one is given.
        if (!std::getenv("TESSEL_ROOT")) {
            char dir[] = "/tmp/hci_trace_fuzz.XXXXXX";
            if (mkdtemp(dir)) tessel::paths::setRootForTesting(dir);
        }
        HciTrace_Init(nullptr);
        HciTrace_Configure(false, false, 1 << 16, 2);
        return HciTrace_Start();
    }();
    (void)started;
    if (size < 3) return 0;
    const uint8_t control = data[0];
    const uint16_t handle = static_cast<uint16_t>(data[1] | (data[2] << 8));
    // A copy of exactly the packet, so reading past it is caught.
    std::vector<uint8_t> packet(data + 3, data + size);
    const uint8_t* bytes = packet.empty() ? nullptr : packet.data();
    HciTrace_Configure(control & 0x40, control & 0x20, 1 << 16, 2);
    HciTrace_SetAudioCid(handle);
    if (control & 0x80)
        HciTrace_PacketReceived(bytes, packet.size(), control & 0x0F);
    else
        HciTrace_PacketSent(handle, bytes, packet.size(), control & 0x0F);
    return 0;
}
