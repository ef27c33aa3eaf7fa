// Received HCI ACL fragments into reassembly and routing, on a classic ACL,
// an LE link and an OTHER link, with open channels (one with an FCS) and
// fixed channels to route to.
//
// Input: a sequence of records, each [link selector, flags, length, bytes]:
// the selector's low 2 bits pick the link (3: resize the reassembly buffer
// of the ACL to a channel MTU taken from the next two bytes), flags bits 0-2
// the packet boundary flag (values above 3 included), bit 3 the broadcast
// flag; length is one byte.
#include <cstdint>
#include <vector>

#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/l2cap/tests/l2cap_bringup.h"
#include "bluetooth/stack/l2cap/zb_l2cap_chan.h"
#include "bluetooth/stack/l2cap/zb_l2cap_init.h"
#include "bluetooth/stack/l2cap/zb_l2cap_sar.h"
#include "bluetooth/stack/l2cap/zb_l2cap_sched.h"
#include "bluetooth/stack/support/support.h"

namespace {

void noTimer(uint32_t) {}
void sink(uint16_t, const uint8_t* data, uint16_t length) {
    // Touch every byte so that a read past the frame shows.
    volatile uint8_t x = 0;
    for (uint16_t i = 0; i < length; ++i) x = static_cast<uint8_t>(x ^ data[i]);
}
void fixedSink(ZB_HCI_CONNECTION*, const uint8_t* data, uint16_t length) { sink(0, data, length); }

ZB_HCI_CONNECTION* g_links[3];

// The open channels of the fixture. A peer may close one (a disconnection
// request, a failed configuration), so each input finds them open again.
struct OpenChannel {
    int link;
    uint16_t inMtu;
    uint8_t fcs;
    ZB_L2CAP_CHANNEL* channel;
};
OpenChannel g_open[] = {{0, 672, 0, nullptr}, {0, 100, 1, nullptr}, {1, 200, 0, nullptr}};
OpenChannel& g_resizable = g_open[0];

ZB_L2CAP_CHANNEL* open(ZB_HCI_CONNECTION* link, uint16_t inMtu, uint8_t fcs) {
    ZB_L2CAP_CHANNEL* ch = nullptr;
    if (ZB_ChanMan_AllocateChannel(ZB_L2CAP_CHANNEL_CO, &ch, false) != ZB_OK) return nullptr;
    ch->dynamicPart->connection = link;
    ch->dynamicPart->state = 4;
    ch->dynamicPart->inMtu = inMtu;
    ch->dynamicPart->fcs = fcs;
    ch->receiveCb = sink;
    return ch;
}

bool isOpen(const OpenChannel& c) {
    return c.channel != nullptr && c.channel->dynamicPart != nullptr &&
           c.channel->dynamicPart->connection == g_links[c.link];
}

bool reopenClosedChannels() {
    for (OpenChannel& c : g_open)
        if (!isOpen(c)) c.channel = open(g_links[c.link], c.inMtu, c.fcs);
    return isOpen(g_resizable);
}

bool setUp() {
    if (l2cap_test::bringUpL2capWithoutThread(noTimer) != ZB_OK) return false;
    const uint8_t a[6] = {0, 0x1B, 0xDC, 0, 0, 1};
    const uint8_t t[7] = {0, 0, 0x1B, 0xDC, 0, 0, 2};
    g_links[0] = ZB_HCI_AllocAclConnection(a, ZB_HCI_CONN_CONNECTED);
    g_links[1] = ZB_HCI_AllocLeConnection(t);
    g_links[2] = ZB_HCI_AllocOtherConnection(nullptr);
    if (!g_links[0] || !g_links[1] || !g_links[2]) return false;
    g_links[0]->acl.refCount = 1;
    ZB_L2CAP_CHANNEL* fixed = nullptr;
    ZB_ChanMan_AllocateFixedChannel(ZB_L2CAP_CID_ATT, ZB_L2CAP_LINK_MASK_ACL | ZB_L2CAP_LINK_MASK_LE, 4, 5, &fixed,
                                    fixedSink);
    ZB_ChanMan_AllocateFixedChannel(ZB_L2CAP_CID_LE_AUDIO, ZB_L2CAP_LINK_MASK_LE, 4, 5, &fixed, fixedSink);
    uint16_t count = 0;
    if (ZB_L2CAP_GROUP_ENTRY* groups = ZB_GroupMan_GetTable(&count); groups && count) groups[0] = {0x1001, sink};
    // CIDs 0x0100 (plain) and 0x0201 (FCS) on the ACL, 0x0302 on the LE link.
    return reopenClosedChannels();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = setUp();
    if (!ready || !reopenClosedChannels()) return 0;
    size_t at = 0;
    while (at + 3 <= size) {
        const uint8_t selector = data[at];
        const uint8_t flags = data[at + 1];
        if ((selector & 3) == 3) {
            if (!reopenClosedChannels()) return 0;
            g_resizable.channel->dynamicPart->inMtu = static_cast<uint16_t>(flags | (data[at + 2] << 8));
            ZB_Sar_SetMTU(g_links[0]);
            at += 3;
            continue;
        }
        const size_t length = data[at + 2];
        at += 3;
        const size_t n = length < size - at ? length : size - at;
        // An exact copy so that reading one byte too far is caught.
        std::vector<uint8_t> packet(data + at, data + at + n);
        at += n;
        HciEvent_AclDataPacketReceived(g_links[selector & 3], flags & 7, (flags >> 3) & 1, packet.data(),
                                       static_cast<uint16_t>(packet.size()));
    }
    // Each input starts from idle records.
    for (ZB_HCI_CONNECTION* link : g_links) {
        if (ZB_SAR_BUFFER* r = ZB_Sar_GetReassembly(link, false)) r->received = 0;
        if (ZB_SAR_BUFFER* r = ZB_Sar_GetReassembly(link, true)) r->received = 0;
    }
    ZB_Dispatch_Run();
    return 0;
}
