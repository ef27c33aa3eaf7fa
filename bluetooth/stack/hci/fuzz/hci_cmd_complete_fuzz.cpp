// Return parameters of Command Complete as the controller sends them, fed
// to the decoder of each command the stack sends.
//
// Input: byte 0 picks the command id (modulo the table), byte 1 is the HCI
// status, the rest are the return parameters after the status.
#include <cstdint>
#include <vector>

#include "bluetooth/stack/hci/zb_hci_conn.h"
#include "bluetooth/stack/hci/zb_hci_send.h"
#include "bluetooth/stack/support/support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = [] {
        ZB_InitFlags_Clear();
        ZB_ConfigTable_Init();
        return ZB_HCI_InitConnections() == ZB_OK;
    }();
    if (!ready || size < 2) return 0;
    const uint32_t id = data[0] % ZB_HCI_CMD_DESC_COUNT;
    ZB_HCI_CmdCompleteDecoder decoder = ZB_HCI_DecoderForCommand(id);
    if (decoder == nullptr) return 0;
    // Exactly the parameters (the decoders may write a terminator into them),
    // plus one byte that the stream never exposes.
    std::vector<uint8_t> params(data + 2, data + size);
    const uint16_t length = static_cast<uint16_t>(params.size() > 255 ? 255 : params.size());
    params.resize(length + 1u);
    ZB_ByteStream bs;
    ByteStream_Init(bs, params.data(), static_cast<uint16_t>(params.size()));
    ByteStream_Open(bs, BYTESTREAM_READ);
    ByteStream_SetSize(bs, length);
    decoder(ZB_HCI_ErrorToStatus(data[1]), ZB_HCI_NoCallback, &bs);
    return 0;
}
