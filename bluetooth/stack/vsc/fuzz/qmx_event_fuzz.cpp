// Vendor-specific events of the second controller family as the controller
// sends them, from the event code on, through the layer's vendor event
// callback and the family's parser. Every callback member is set and reads
// the record it is handed, so a read past the event shows.
//
// Input: the whole event (0xFF, parameter length, 16-bit sub-event code, ...).
#include <cstdint>

#include "bluetooth/stack/vsc/fuzz/vendor_event_fuzz.h"

namespace {

using vsc_fuzz::gSink;
using vsc_fuzz::touch;
void report(const uint8_t* r, uint8_t n) { touch(r, n); }

ZB_VSC_EVENT_CALLBACKS readers() {
    ZB_VSC_EVENT_CALLBACKS c = {};
    c.remoteSleepStateCb = [](ZB_HCI_CONNECTION* link, uint8_t awake) { gSink = gSink + link->lmHandle + awake; };
    c.lostDevicesCb = [](const uint8_t* a, uint8_t an, const uint8_t* b, uint8_t bn) {
        touch(a, an);
        touch(b, bn);
    };
    c.transportSwitchResultCb = [](uint16_t h, uint8_t e) { gSink = gSink + h + e; };
    c.reportCb8 = c.reportCb9 = c.reportCb10 = c.reportCb11 = c.reportCb12 = c.reportCb13 = report;
    c.pipeStatsReportCb = [](const uint8_t* r) { touch(r, ZB_VSC_PIPE_STATS_LENGTH); };
    c.hdrPacketTypePreferenceCb = [](uint16_t h, uint8_t v) { gSink = gSink + h + v; };
    c.hdrConnPacketTypeCb = [](uint16_t h, uint32_t v) { gSink = gSink + h + v; };
    c.statisticsCb19 = c.statisticsCb20 = report;
    return c;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const ZB_VSC_EVENT_CALLBACKS callbacks = readers();
    return vsc_fuzz::runEvent(2000, 0x0042, callbacks, data, size);
}
