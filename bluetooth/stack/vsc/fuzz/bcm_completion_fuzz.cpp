// Return parameters of vendor Command Completes as the controller sends
// them, fed to each of the first family's completion parsers and to those
// of the second family that are its own.
// Every callback reads what it is given, so a read past the parameters shows.
//
// Input: byte 0 picks the parser, byte 1 is the HCI status, the rest are the
// return parameters after the status.
#include <cstdint>
#include <vector>

#include "bluetooth/stack/vsc/bcm/zb_vsc_bcm.h"
#include "bluetooth/stack/vsc/qmx/zb_vsc_qmx.h"

namespace {

volatile uint32_t gSink = 0;

void statusCb(ZB_STATUS s) { gSink = gSink + s; }
void byteCb(ZB_STATUS s, uint8_t v) { gSink = gSink + s + v; }
void handleByteCb(ZB_STATUS s, uint16_t h, uint8_t v) { gSink = gSink + s + h + v; }
void profilingCb(ZB_STATUS s, uint16_t a, uint16_t b, uint16_t c, uint16_t d) { gSink = gSink + s + a + b + c + d; }
void enhancedCb(ZB_STATUS s, const ZB_VSC_ENHANCED_PROFILING_STATS* st) {
    for (uint32_t w : st->words) gSink = gSink + s + w;
}
void paCb(ZB_STATUS s, uint32_t a, uint32_t b) { gSink = gSink + s + a + b; }
void wordCb(ZB_STATUS s, uint32_t v) { gSink = gSink + s + v; }
void handleWordCb(ZB_STATUS s, uint16_t h, uint32_t v) { gSink = gSink + s + h + v; }
void threeCb(ZB_STATUS s, uint8_t a, uint8_t b, uint8_t c) { gSink = gSink + s + a + b + c; }
void countersCb(ZB_STATUS s, const uint32_t* c, uint8_t n) {
    gSink = gSink + s;
    for (uint8_t i = 0; i < n; ++i) gSink = gSink + c[i];
}
void dataCb(ZB_STATUS s, const uint8_t* p, uint8_t n) {
    gSink = gSink + s;
    for (uint8_t i = 0; i < n; ++i) gSink = gSink + p[i];
}

struct Parser {
    ZB_HCI_CmdCompleteDecoder parse;
    ZB_HCI_Callback callback;
};

const Parser kParsers[] = {
    {ZB_VSC_BcmStatusComplete, ZB_HCI_CB(statusCb)},
    {ZB_VSC_BcmByteComplete, ZB_HCI_CB(byteCb)},
    {ZB_VSC_BcmHandleByteComplete, ZB_HCI_CB(handleByteCb)},
    {ZB_VSC_BcmProfilingStatsComplete, ZB_HCI_CB(profilingCb)},
    {ZB_VSC_BcmEnhancedProfilingStatsComplete, ZB_HCI_CB(enhancedCb)},
    {ZB_VSC_BcmPaCountersComplete, ZB_HCI_CB(paCb)},
    {ZB_VSC_BcmWordComplete, ZB_HCI_CB(wordCb)},
    {ZB_VSC_BcmHandleWordComplete, ZB_HCI_CB(handleWordCb)},
    {ZB_VSC_BcmThreeBytesComplete, ZB_HCI_CB(threeCb)},
    {ZB_VSC_BcmDataComplete, ZB_HCI_CB(dataCb)},
    {ZB_VSC_BcmByteAlwaysComplete, ZB_HCI_CB(byteCb)},
    {ZB_VSC_BcmPowerConsumptionComplete, ZB_HCI_CB(wordCb)},
    {ZB_VSC_QmxRawRssiComplete, ZB_HCI_CB(handleByteCb)},
    {ZB_VSC_QmxTransportSwitchStatsComplete, ZB_HCI_CB(countersCb)},
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > 257) return 0;
    const Parser& p = kParsers[data[0] % (sizeof kParsers / sizeof kParsers[0])];
    // The status byte stays in front, as in the event; the stream starts after it.
    std::vector<uint8_t> params(data + 1, data + size);
    ZB_ByteStream bs;
    ByteStream_Init(bs, params.data(), static_cast<uint16_t>(params.size()));
    ByteStream_Open(bs, BYTESTREAM_READ);
    ByteStream_SetPos(bs, 1);
    p.parse(ZB_HCI_ErrorToStatus(params[0]), p.callback, &bs);
    return 0;
}
