// Peer bytes through the OBEX packet layer: reassembly of chunks into
// packets, the header list of each packet, and the authentication headers
// in it read as a challenge and as a response.
//
// Input: byte 0: chunk size (1 + value; 0 takes the rest whole), byte 1 bit
// 0: the packets carry CONNECT's fixed fields; then the bytes.
#include <cstdint>
#include <cstdlib>

#include "bluetooth/stack/profiles/obex/obex.h"
#include "bluetooth/stack/support/support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const size_t chunk = data[0] == 0 ? size : size_t(data[0]) + 1;
    const bool connectFields = (data[1] & 1) != 0;
    ZB_OBEX_COMMON common{};
    common.maxRecvPktLen = 4000;
    common.maxSendLen = 4000;
    common.rcvBuffer = static_cast<uint8_t*>(std::malloc(common.maxRecvPktLen));
    for (size_t at = 2; at < size;) {
        const size_t n = size - at < chunk ? size - at : chunk;
        const uint16_t length = uint16_t(n > 0xFFFF ? 0xFFFF : n);
        const ZB_STATUS status = ZB_OBEXCOMMON_ReassemblePacket(&common, data + at, length);
        at += length;
        if (status != ZB_OK || common.reassembly != ZB_OBEX_REASSEMBLY_COMPLETE) continue;
        ZB_ByteStream& in = common.rcvPacket;
        ByteStream_Skip(in, 3);
        if (connectFields && ByteStream_NumReadBytesAvail(in) >= 4) ByteStream_Skip(in, 4);
        ZB_OBEX_HEADER_LIST list{};
        if (ZB_OBEXCOMMON_ParseHeaderList(&list, &in) == ZB_OK) {
            for (uint8_t i = 0; i < list.count; ++i) {
                const ZB_OBEX_HEADER& h = list.headers[i];
                if (h.id == ZB_OBEX_HDR_AUTH_CHALLENGE) (void)ZB_OBEXAUTH_ParseChallenge(&common, &h);
                if (h.id == ZB_OBEX_HDR_AUTH_RESPONSE) (void)ZB_OBEXAUTH_ParseResponse(&common, &h);
                if ((h.id & 0xC0) == 0 && h.value.text.count > 0) {
                    volatile uint16_t last = h.value.text.chars[h.value.text.count - 1];
                    (void)last;
                }
            }
            if (common.auth != nullptr) (void)ZB_OBEXAUTH_VerifyResponse(&common);
        }
        ZB_OBEXCOMMON_FreeHeaderList(&list);
        common.reassembly = ZB_OBEX_REASSEMBLY_IDLE;
    }
    ZB_OBEXAUTH_Reset(&common);
    std::free(common.rcvBuffer);
    return 0;
}
