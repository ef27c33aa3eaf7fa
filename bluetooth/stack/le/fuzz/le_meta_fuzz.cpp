// LE Meta events from the controller into the LE stack: every subevent it
// decodes (connection complete and enhanced, advertising reports, update
// complete, remote features, long-term key request, data length change, PHY
// update, channel selection) against a link that is up on handle 0x0040
// before each input. Each input is handed over twice, so a second link on a
// handle in use is tried too; the records go after each input. Advertising
// data is read whole by the report handler, so a report longer than its
// event shows.
//
// Input: the event's parameters, subevent code first (at most 255 bytes).
#include <cstdint>
#include <vector>

#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/le/le_stack.h"
#include "bluetooth/stack/support/support.h"

namespace {

void noTimer(uint32_t) {}

volatile uint32_t g_sum = 0;
void onReport(const LE_ADV_REPORT* report) {
    uint32_t sum = 0;
    for (uint8_t i = 0; i < report->dataLength; ++i) sum += report->data[i];
    g_sum = sum;
}

// A slave link from 00:1B:DC:00:00:2B on handle 0x0040.
void linkUp() {
    uint8_t event[] = {0x01, 0x00, 0x40, 0x00, 0x01, 0x00, 0x2B, 0x00, 0x00, 0xDC, 0x1B, 0x00,
                       0x18, 0x00, 0x00, 0x00, 0xF4, 0x01, 0x00};
    ZB_ByteStream bs;
    ByteStream_Init(bs, event, sizeof event);
    ByteStream_Open(bs, BYTESTREAM_READ);
    LE_HandleLeMetaEvent(&bs, nullptr, uint8_t(sizeof event));
}

bool setUp() {
    ZB_InitFlags_Clear();
    ZB_ConfigTable_Init();
    if (ZB_Dispatch_Init(nullptr, noTimer) != ZB_OK) return false;
    LE_SetAdvertisingReportHandler(onReport);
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
    linkUp();
    for (int round = 0; round < 2; ++round) {
        ZB_ByteStream bs;
        ByteStream_Init(bs, bytes.data(), uint16_t(bytes.size()));
        ByteStream_Open(bs, BYTESTREAM_READ);
        LE_HandleLeMetaEvent(&bs, nullptr, uint8_t(bytes.size()));
    }
    releaseLinks();
    LE_ResetConnectionAttempt();
    return 0;
}
