// The companion link's pipe service requests: registrations and removals of
// services with any name, type and priority, data sent on pipes, CREATE and
// ACCEPT between them, and data arriving for pipes, known or not. Each input
// starts from a fresh stack.
//
// Input: records [selector, length, bytes]. Selector bits 0-2:
// 0 register (bytes: type, priority, flags, name), 1 unregister (bytes:
// type, priority, name), 2 send on the pipe of channel entry bytes[0] of
// the master's peer, 3 a PDU to the master link, 4 a PDU to the slave link,
// 5 data for the pipe of entry bytes[0], 6 data for the CID in bytes 0-1,
// 7 drain the queues. Bit 3: the slave link's peer for 2 and 5.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "bluetooth/stack/companion/fuzz/cl_fuzz_support.h"

namespace {

uint16_t pipeOf(ZB_HCI_CONNECTION* link, uint8_t index) {
    const int32_t peer = BT_CL_FindPeer(link);
    const uint32_t count = BT_CL_ChannelCount(peer);
    if (count == 0) return 0;
    BT_CL_ChannelView view{};
    return BT_CL_GetChannel(peer, index % count, &view) ? view.pipeId : 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const cl_fuzz::Links links = cl_fuzz::setUp();
    // Data handed over without ownership must outlive the writes.
    std::vector<std::vector<uint8_t>> kept;
    if (links.master != nullptr) {
        cl_fuzz::forEachRecord(data, size, [&](uint8_t selector, const uint8_t* bytes, uint16_t length) {
            ZB_HCI_CONNECTION* peerLink = (selector & 8) != 0 ? links.slave : links.master;
            switch (selector & 7) {
            case 0:
                if (length >= 3)
                    (void)BT_CL_RegisterService(bytes + 3, static_cast<uint8_t>(length - 3), bytes[0] % 4,
                                                bytes[1] % 15, bytes[2] & 1, (bytes[2] >> 1) & 1, (bytes[2] >> 2) & 1,
                                                &cl_fuzz::kCallbacks);
                break;
            case 1:
                if (length >= 2)
                    (void)BT_CL_UnregisterService(bytes + 2, static_cast<uint8_t>(length - 2), bytes[0] % 4,
                                                  bytes[1] % 15);
                break;
            case 2:
                if (length >= 1) {
                    kept.emplace_back(bytes + 1, bytes + length);
                    std::vector<uint8_t>& copy = kept.back();
                    (void)BT_CL_SendData(nullptr, peerLink, pipeOf(peerLink, bytes[0]), copy.data(),
                                         static_cast<uint16_t>(copy.size()), 0);
                }
                break;
            case 3: BT_CL_ReceivePdu(links.master, bytes, static_cast<uint16_t>(length)); break;
            case 4: BT_CL_ReceivePdu(links.slave, bytes, static_cast<uint16_t>(length)); break;
            case 5:
                if (length >= 1) {
                    const uint16_t pipe = pipeOf(peerLink, bytes[0]);
                    if (pipe != 0) ZB_Sar_RouteFrame(peerLink, pipe, bytes + 1, static_cast<uint16_t>(length - 1));
                    BT_CL_LogPipeStatistics(pipe);
                    (void)BT_CL_PipesIdle(peerLink);
                }
                break;
            case 6:
                if (length >= 2)
                    ZB_Sar_RouteFrame(peerLink, static_cast<uint16_t>(bytes[0] | bytes[1] << 8), bytes + 2,
                                      static_cast<uint16_t>(length - 2));
                break;
            default: cl_fuzz::pass(); break;
            }
        });
        cl_fuzz::pass();
    }
    cl_fuzz::tearDown();
    return 0;
}
