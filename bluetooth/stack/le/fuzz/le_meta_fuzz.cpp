// LE Meta events from the controller into the LE stack: LE Connection
// Complete and Enhanced Connection Complete make LE link records, anything
// else is ignored. Each input is handed over twice, so a second link on a
// handle in use is tried too; the records go after each input.
//
// Input: the event's parameters, subevent code first (at most 255 bytes).
#include <cstdint>
#include <vector>

#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/le/le_stack.h"
#include "bluetooth/stack/support/support.h"

namespace {

void noTimer(uint32_t) {}

bool setUp() {
    ZB_InitFlags_Clear();
    ZB_ConfigTable_Init();
    if (ZB_Dispatch_Init(nullptr, noTimer) != ZB_OK) return false;
    return ZB_HCI_InitConnections() == ZB_OK;
}

void releaseLinks() {
    std::vector<ZB_HCI_CONNECTION*> all;
    ZB_HCI_CONNECTION* c = nullptr;
    while (ZB_HCI_NextLeConnection(&c)) all.push_back(c);
    for (ZB_HCI_CONNECTION* link : all) ZB_HCI_ReleaseConnection(link);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = setUp();
    if (!ready || size == 0 || size > 255) return 0;
    // A copy of exactly the input's bytes, so a read past them shows.
    std::vector<uint8_t> bytes(data, data + size);
    for (int round = 0; round < 2; ++round) {
        ZB_ByteStream bs;
        ByteStream_Init(bs, bytes.data(), uint16_t(bytes.size()));
        ByteStream_Open(bs, BYTESTREAM_READ);
        LE_HandleLeMetaEvent(&bs, nullptr, uint8_t(bytes.size()));
    }
    releaseLinks();
    return 0;
}
