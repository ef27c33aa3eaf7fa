// Vendor-specific events of the first controller family as the controller
// sends them, from the event code on, through the layer's vendor event
// callback and the family's parser. Every callback member is set and reads
// the bytes it is given, so a read past the event shows.
//
// Input: the whole event (0xFF, parameter length, sub-event code, ...).
#include <cstdint>

#include "bluetooth/stack/vsc/fuzz/vendor_event_fuzz.h"

namespace {

using vsc_fuzz::gSink;
using vsc_fuzz::touch;

ZB_VSC_EVENT_CALLBACKS readers() {
    ZB_VSC_EVENT_CALLBACKS c = {};
    c.remoteSleepStateCb = [](ZB_HCI_CONNECTION* link, uint8_t awake) { gSink = gSink + link->lmHandle + awake; };
    c.linkStatusByteCb = [](uint16_t h, uint8_t v) { gSink = gSink + h + v; };
    c.lostDevicesCb = [](const uint8_t* a, uint8_t an, const uint8_t* b, uint8_t bn) {
        touch(a, an);
        touch(b, bn);
    };
    c.rssiProximityAlertCb = [](ZB_HCI_CONNECTION* link, uint8_t v, int8_t r) { gSink = gSink + link->lmHandle + v + r; };
    c.piconetClockCb = [](uint32_t a, uint32_t b) { gSink = gSink + a + b; };
    c.transportSwitchResultCb = [](uint16_t h, uint8_t e) { gSink = gSink + h + e; };
    c.linkQuadValueCb = [](uint16_t a, uint16_t b, uint16_t cc, uint16_t d) { gSink = gSink + a + b + cc + d; };
    c.linkTwoByteCb = [](uint16_t h, uint8_t a, uint8_t b) { gSink = gSink + h + a + b; };
    c.linkRecordCb = [](const uint8_t* r) { touch(r, 175); };
    c.pipeStatsReportCb = [](const uint8_t* r) { touch(r, ZB_VSC_PIPE_STATS_LENGTH); };
    c.tripleByteDataCb = [](uint8_t a, uint8_t b, uint8_t cc, const uint8_t* d, uint8_t n) {
        gSink = gSink + a + b + cc;
        touch(d, n);
    };
    c.hdrPacketTypePreferenceCb = [](uint16_t h, uint8_t v) { gSink = gSink + h + v; };
    c.hdrConnPacketTypeCb = [](uint16_t h, uint32_t v) { gSink = gSink + h + v; };
    c.rawReportCb = [](const uint8_t* r, uint8_t n) { touch(r, n); };
    return c;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const ZB_VSC_EVENT_CALLBACKS callbacks = readers();
    static const ZB_VSC_AUDIO_SYNC_CALLBACKS sync = {
        [](uint64_t domain, uint32_t value) { gSink = gSink + domain + value; },
        [](uint8_t count, uint8_t flags, const uint8_t* records, uint16_t length) {
            gSink = gSink + count + flags;
            touch(records, length);
        }};
    ZB_VSC_SetAudioSyncCallbacks(&sync);
    return vsc_fuzz::runEvent(7, 0x000B, callbacks, data, size);
}
