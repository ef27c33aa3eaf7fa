// The AVDTP commands of the two-stack endpoints (this process's stack and
// the avdtp_test_peer program's): each side registers AVDTP with a callback
// table that prints every callback as an event line, and one SBC endpoint.
//
//   avdtp-register [auto]               AVDTP_Register (auto: the module answers
//                                       OPEN, START, SUSPEND, CLOSE and ABORT)
//   avdtp-endpoint source|sink [delay]  an SBC endpoint (delay: with delay
//                                       reporting): "> avdtp-endpoint 0 SEID"
//   avdtp-deregister-endpoint SEID | avdtp-deregister
//   avdtp-record [off]                  the A2DP Audio Source record (features 1), or
//                                       its removal
//   avdtp-pnp [off]                     the PnP Information record, or its removal
//   avdtp-connect ADDRESS | avdtp-accept H 0|1 | avdtp-disconnect H
//   avdtp-discover H | avdtp-getcaps H SEID | avdtp-getallcaps H SEID
//                                       "> NAME STATUS LABEL"
//   avdtp-setconfig H RSEID LSEID       SBC 44.1 kHz joint stereo:
//                                       "> avdtp-setconfig STATUS LABEL STREAM"
//   avdtp-setconfig-rsp S LABEL ERROR
//   avdtp-open S | avdtp-start S | avdtp-suspend S | avdtp-close S  "> NAME STATUS LABEL"
//   avdtp-open-rsp LABEL S ERROR | avdtp-start-rsp LABEL S ERROR |
//   avdtp-suspend-rsp LABEL S ERROR | avdtp-close-rsp LABEL S ERROR | avdtp-abort-rsp LABEL S
//   avdtp-media S SEQ LENGTH            one media packet (RTP sequence SEQ, one
//                                       SBC frame count byte, LENGTH payload bytes)
//   avdtp-sbc S SEQ FRAMES              one media packet of FRAMES SBC frames of a
//                                       tone (the tone goes on from packet to packet)
//   avdtp-cid H                         "> avdtp-cid 0 0xCID" the signalling CID
//   avdtp-state S                       "> avdtp-state 0 STATE" (255: no stream)
//   avdtp-heard                         "> avdtp-heard 0 SAMPLES HZ PEAK": the first channel of
//                                       the SBC media received, its frequency and peak
//   avdtp-fast-create ADDRESS           "> avdtp-fast-create STATUS 0xSCID 0xMCID"
//   avdtp-fast-remote CID 0xREMOTE      the remote CID of a fast-connect channel, as the
//                                       descriptor carries it (MTU 1004)
//   avdtp-fast-endpoints                "> avdtp-fast-endpoints 0 HEX"
//   avdtp-fast-config H RSEID LSEID 0xMCID  "> avdtp-fast-config STATUS STREAM"
//   avdtp-fast-clean ADDRESS 0xSCID 0xMCID LSEID
//
// Events: avdtp-connect-ind ADDRESS H | avdtp-connect-cfm ADDRESS H STATUS |
//   avdtp-disconnect-ind ADDRESS H REASON | avdtp-discover-cfm LABEL H ERROR SEID:INUSE:TYPE:TSEP,… |
//   avdtp-getcaps-cfm LABEL H SEID ERROR HEX | avdtp-getallcaps-cfm LABEL H SEID ERROR HEX |
//   avdtp-setconfig-ind LABEL H LSEID RSEID S HEX | avdtp-setconfig-cfm LABEL S CATEGORY ERROR |
//   avdtp-open-ind LABEL S | avdtp-open-cfm LABEL S MTU ERROR | avdtp-start-ind LABEL S… |
//   avdtp-start-cfm LABEL COUNT FAILED ERROR | avdtp-suspend-ind LABEL S… |
//   avdtp-suspend-cfm LABEL COUNT FAILED ERROR | avdtp-close-ind LABEL S |
//   avdtp-close-cfm LABEL S ERROR | avdtp-abort-ind LABEL S | avdtp-abort-cfm LABEL S ERROR |
//   avdtp-media-ind S SEQ LENGTH ERROR SBC (SBC: the frames that decode whole
//   with the configured codec, -1 when the payload is not whole frames or
//   disagrees with its frame count) | avdtp-delay-ind S LABEL DELAY | avdtp-flushed H
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bluetooth/stack/l2cap/l2cap.h"
#include "bluetooth/stack/l2cap/tests/system/two_stack_support.h"
#include "bluetooth/stack/profiles/avdtp/avdtp.h"
#include "bluetooth/stack/profiles/avdtp/tests/system/sbc_tone.h"
#include "bluetooth/stack/profiles/records/records.h"
#include "bluetooth/stack/sdp/sdp.h"
#include "bluetooth/stack/support/support.h"

namespace {

using l2cap_test::reply;
using l2cap_test::parseNumber;
using l2cap_test::hex16;

using l2cap_test::emitEvent;

std::string n(unsigned v) { return std::to_string(v); }

std::string capsHex(const ZB_AVDTP_CAP* caps, uint8_t count) {
    uint8_t bytes[512];
    ZB_AVDTP_WRITER w = ZB_AVDTP_Writer(bytes, sizeof bytes);
    ZB_AVDTP_EncodeCaps(&w, caps, count, true);
    return w.pos == 0 ? "-" : l2cap_test::toHex(bytes, w.pos);
}

// The SBC media received so far, decoded as one stream (a minute kept).
avdtp_test::SbcListener& heard() {
    static avdtp_test::SbcListener listener(avdtp_test::kSbcConfig, sizeof avdtp_test::kSbcConfig, 60 * 44100);
    return listener;
}

// The SBC frames of a media payload (its first byte the frame count).
int sbcFrames(const uint8_t* payload, uint16_t length) {
    if (payload == nullptr || length < 1) return -1;
    const int frames = heard().decode(payload + 1, length - 1u);
    return frames == (payload[0] & 0x0F) ? frames : -1;
}

std::string handles(const uint16_t* list, uint8_t count) {
    std::string out;
    for (uint8_t i = 0; i < count; ++i) out += " " + n(list[i]);
    return out;
}

// The endpoints' capabilities stay alive while registered (the module
// adapts the codec bytes in place).
struct EndpointCaps {
    uint8_t codec[4] = {0x3F, 0xFF, 0x02, 0x35};
    ZB_AVDTP_CAP caps[3] = {};
};
EndpointCaps gEndpoints[6];
int gEndpointCount = 0;

uint8_t gConfigCodec[4] = {avdtp_test::kSbcConfig[0], avdtp_test::kSbcConfig[1], avdtp_test::kSbcConfig[2],
                           avdtp_test::kSbcConfig[3]};
ZB_AVDTP_CAP gConfig[2] = {{ZB_AVDTP_CAT_MEDIA_TRANSPORT, 0, 0, 0, nullptr},
                           {ZB_AVDTP_CAT_MEDIA_CODEC, 0x00, 0x00, 4, gConfigCodec}};

const ZB_L2CAP_CONNECT_PARAMS kSignalling = {672, 0xFFFF, 0, 0, 0, 0, 0, 0, nullptr, 0};
const ZB_L2CAP_CONNECT_PARAMS kMedia = {895, 0xFFFF, 0, 0, 0, 0, 0, 0, nullptr, 0};

ZB_DataElement gName{};
ZB_DI_HANDLE gPnpHandle = 0;
ZB_SDPDB_ATTRIBUTE gLanguage[1];

const ZB_AVDTP_CALLBACKS kCallbacks = {
    [](const uint8_t* a, uint16_t h) { emitEvent("avdtp-connect-ind " + l2cap_test::formatAddress(a) + " " + n(h)); },
    [](const uint8_t* a, uint16_t h, ZB_STATUS s) {
        emitEvent("avdtp-connect-cfm " + l2cap_test::formatAddress(a) + " " + n(h) + " " + n(s));
    },
    [](const uint8_t* a, uint16_t h, ZB_STATUS r) {
        emitEvent("avdtp-disconnect-ind " + l2cap_test::formatAddress(a) + " " + n(h) + " " + n(r));
    },
    [](uint8_t l, uint16_t h, const ZB_AVDTP_DISCOVER_ENTRY* e, uint8_t count, uint8_t error) {
        std::string list;
        for (uint8_t i = 0; i < count; ++i) {
            if (i) list += ",";
            list += n(e[i].seid) + ":" + n(e[i].inUse) + ":" + n(e[i].mediaType) + ":" + n(e[i].tsep);
        }
        emitEvent("avdtp-discover-cfm " + n(l) + " " + n(h) + " " + n(error) + " " + (list.empty() ? "-" : list));
    },
    [](uint8_t l, uint16_t h, uint8_t seid, const ZB_AVDTP_CAP* c, uint8_t count, uint8_t error) {
        emitEvent("avdtp-getcaps-cfm " + n(l) + " " + n(h) + " " + n(seid) + " " + n(error) + " " + capsHex(c, count));
    },
    [](uint8_t l, uint16_t h, uint8_t local, uint8_t remote, uint16_t s, const ZB_AVDTP_CAP* c, uint8_t count) {
        emitEvent("avdtp-setconfig-ind " + n(l) + " " + n(h) + " " + n(local) + " " + n(remote) + " " + n(s) + " " +
                  capsHex(c, count));
    },
    [](uint8_t l, uint16_t s, uint8_t category, uint8_t error) {
        emitEvent("avdtp-setconfig-cfm " + n(l) + " " + n(s) + " " + n(category) + " " + n(error));
    },
    [](uint8_t l, uint16_t s, const ZB_AVDTP_CAP*, uint8_t, uint8_t error) {
        emitEvent("avdtp-getconfig-cfm " + n(l) + " " + n(s) + " " + n(error));
    },
    [](uint8_t l, uint16_t s, uint16_t mtu, uint8_t error) {
        emitEvent("avdtp-open-cfm " + n(l) + " " + n(s) + " " + n(mtu) + " " + n(error));
    },
    [](uint8_t l, uint16_t s) { emitEvent("avdtp-open-ind " + n(l) + " " + n(s)); },
    [](uint8_t l, uint16_t s) { emitEvent("avdtp-close-ind " + n(l) + " " + n(s)); },
    [](uint8_t l, uint16_t s, uint8_t error) { emitEvent("avdtp-close-cfm " + n(l) + " " + n(s) + " " + n(error)); },
    [](uint8_t l, const uint16_t* h, uint8_t count) { emitEvent("avdtp-start-ind " + n(l) + handles(h, count)); },
    [](uint8_t l, const uint16_t*, uint8_t count, uint16_t failed, uint8_t error) {
        emitEvent("avdtp-start-cfm " + n(l) + " " + n(count) + " " + n(failed) + " " + n(error));
    },
    [](uint8_t l, const uint16_t* h, uint8_t count) { emitEvent("avdtp-suspend-ind " + n(l) + handles(h, count)); },
    [](uint8_t l, const uint16_t*, uint8_t count, uint16_t failed, uint8_t error) {
        emitEvent("avdtp-suspend-cfm " + n(l) + " " + n(count) + " " + n(failed) + " " + n(error));
    },
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    [](uint8_t l, uint16_t s) { emitEvent("avdtp-abort-ind " + n(l) + " " + n(s)); },
    [](uint8_t l, uint16_t s, uint8_t error) { emitEvent("avdtp-abort-cfm " + n(l) + " " + n(s) + " " + n(error)); },
    [](uint16_t s, uint16_t seq, uint32_t, const uint8_t* payload, uint16_t length, uint8_t, uint8_t, uint8_t error) {
        emitEvent("avdtp-media-ind " + n(s) + " " + n(seq) + " " + n(length) + " " + n(error) + " " +
                  std::to_string(sbcFrames(payload, length)));
    },
    [] {},
    [](uint8_t l, uint16_t h, uint8_t seid, const ZB_AVDTP_CAP* c, uint8_t count, uint8_t error) {
        emitEvent("avdtp-getallcaps-cfm " + n(l) + " " + n(h) + " " + n(seid) + " " + n(error) + " " + capsHex(c, count));
    },
    [](uint16_t s, uint8_t l, uint16_t delay) { emitEvent("avdtp-delay-ind " + n(s) + " " + n(l) + " " + n(delay)); },
    [](uint16_t h) { emitEvent("avdtp-flushed " + n(h)); },
};

std::string labelled(const std::string& name, ZB_STATUS status, uint8_t label) {
    return reply(name, status, n(label));
}

std::string run(const std::vector<std::string>& w) {
    if (w.empty() || w[0].rfind("avdtp-", 0) != 0) return {};
    const std::string& name = w[0];
    uint8_t label = 0;
    if (name == "avdtp-register") {
        const bool autoRespond = w.size() > 1 && w[1] == "auto";
        return reply(name, AVDTP_Register(&kCallbacks, autoRespond, &kSignalling, &kMedia));
    }
    if (name == "avdtp-endpoint" && w.size() >= 2 && gEndpointCount < 6) {
        EndpointCaps& e = gEndpoints[gEndpointCount];
        e.caps[0] = {ZB_AVDTP_CAT_MEDIA_TRANSPORT, 0, 0, 0, nullptr};
        e.caps[1] = {ZB_AVDTP_CAT_MEDIA_CODEC, 0x00, 0x00, 4, e.codec};
        e.caps[2] = {ZB_AVDTP_CAT_DELAY_REPORTING, 0, 0, 0, nullptr};
        const uint8_t count = w.size() > 2 && w[2] == "delay" ? 3 : 2;
        uint8_t seid = 0;
        const ZB_STATUS s = AVDTP_RegisterMultipoint(0x00, w[1] == "sink" ? 1 : 0, e.caps, count, 1, &seid);
        if (s == ZB_OK) ++gEndpointCount;
        return reply(name, s, n(seid));
    }
    if (name == "avdtp-deregister-endpoint" && w.size() == 2) return reply(name, AVDTP_DeregisterEndpoint(uint8_t(parseNumber(w[1]))));
    if (name == "avdtp-deregister") {
        const ZB_STATUS s = AVDTP_Deregister();
        // Nothing refers to the endpoints' capabilities any more.
        if (s == ZB_OK || s == ZB_STATUS_INVALID_STATE) gEndpointCount = 0;
        return reply(name, s);
    }
    if (name == "avdtp-record" && w.size() == 2 && w[1] == "off") return reply(name, ZB_A2DP_DeregisterSource());
    if (name == "avdtp-pnp" && w.size() == 2 && w[1] == "off") {
        const ZB_STATUS s = ZB_DI_Deregister(gPnpHandle);
        if (s == ZB_OK) gPnpHandle = 0;
        return reply(name, s);
    }
    if (name == "avdtp-pnp") {
        ZB_DI_RECORD record{};
        record.vendorId = 0x004C;
        record.productId = 0x1234;
        record.version = 0x0120;
        record.primaryRecord = 1;
        record.vendorIdSource = 1;
        return reply(name, ZB_DI_Register(&record, &gPnpHandle));
    }
    if (name == "avdtp-record") {
        gName.type = ZB_DATAELEM_TEXT;
        gName.size = 12;
        gName.value.text = "Audio Source";
        gLanguage[0] = {0x0100, gName};
        return reply(name, ZB_A2DP_RegisterSource(0x0001, gLanguage, 1));
    }
    if (name == "avdtp-connect" && w.size() == 2) {
        uint8_t address[6];
        if (!l2cap_test::parseAddress(w[1], address)) return reply(name, ZB_STATUS_INVALID_PARAMETERS);
        return reply(name, AVDTP_Connect(address));
    }
    if (name == "avdtp-accept" && w.size() == 3) return reply(name, AVDTP_Accept(uint16_t(parseNumber(w[1])), parseNumber(w[2]) != 0));
    if (name == "avdtp-disconnect" && w.size() == 2) return reply(name, AVDTP_Disconnect(uint16_t(parseNumber(w[1]))));
    if (name == "avdtp-discover" && w.size() == 2) return labelled(name, AVDTP_Discover(uint16_t(parseNumber(w[1])), &label), label);
    if (name == "avdtp-getcaps" && w.size() == 3)
        return labelled(name, AVDTP_GetCap(uint16_t(parseNumber(w[1])), uint8_t(parseNumber(w[2])), &label), label);
    if (name == "avdtp-getallcaps" && w.size() == 3)
        return labelled(name, AVDTP_GetAllCaps(uint16_t(parseNumber(w[1])), uint8_t(parseNumber(w[2])), &label), label);
    if (name == "avdtp-setconfig" && w.size() == 4) {
        uint16_t stream = 0;
        const ZB_STATUS s = AVDTP_SetConfig(uint16_t(parseNumber(w[1])), uint8_t(parseNumber(w[2])), uint8_t(parseNumber(w[3])), gConfig,
                                            2, &label, &stream);
        return reply(name, s, n(label) + " " + n(stream));
    }
    if (name == "avdtp-setconfig-rsp" && w.size() == 4)
        return reply(name, AVDTP_SetConfigRsp(uint16_t(parseNumber(w[1])), uint8_t(parseNumber(w[2])), 0, uint8_t(parseNumber(w[3]))));
    auto one = [&](auto call) {
        const uint16_t stream = uint16_t(parseNumber(w[1]));
        return labelled(name, call(&stream), label);
    };
    if (name == "avdtp-open" && w.size() == 2) return one([&](const uint16_t* s) { return AVDTP_Open(*s, &label); });
    if (name == "avdtp-start" && w.size() == 2) return one([&](const uint16_t* s) { return AVDTP_Start(s, 1, &label); });
    if (name == "avdtp-suspend" && w.size() == 2)
        return one([&](const uint16_t* s) { return AVDTP_Suspend(s, 1, &label); });
    if (name == "avdtp-close" && w.size() == 2) return one([&](const uint16_t* s) { return AVDTP_Close(*s, &label); });
    if (w.size() == 4 || (name == "avdtp-abort-rsp" && w.size() == 3)) {
        const uint8_t l = uint8_t(parseNumber(w[1]));
        const uint16_t stream = uint16_t(parseNumber(w[2]));
        const uint8_t error = w.size() == 4 ? uint8_t(parseNumber(w[3])) : 0;
        if (name == "avdtp-open-rsp") return reply(name, AVDTP_OpenRsp(l, stream, error));
        if (name == "avdtp-start-rsp") return reply(name, AVDTP_StartRsp(l, &stream, 1, error ? stream : 0, error));
        if (name == "avdtp-suspend-rsp") return reply(name, AVDTP_SuspendRsp(l, &stream, 1, error ? stream : 0, error));
        if (name == "avdtp-close-rsp") return reply(name, AVDTP_CloseRsp(l, stream, error));
        if (name == "avdtp-abort-rsp") return reply(name, AVDTP_AbortRsp(l, stream));
    }
    if ((name == "avdtp-media" || name == "avdtp-sbc") && w.size() == 4) {
        static uint8_t payload[1024];
        const uint16_t seq = uint16_t(parseNumber(w[2]));
        ZB_AVDTP_MEDIA_PACKET packet{};
        uint32_t timestamp = uint32_t(seq) * 128;
        if (name == "avdtp-sbc") {
            static avdtp_test::SbcTone tone(gConfigCodec, sizeof gConfigCodec);
            const unsigned frames = parseNumber(w[3]);
            if (frames == 0 || frames > 15 || tone.frameLength() * frames > sizeof payload)
                return reply(name, ZB_STATUS_INVALID_PARAMETERS);
            timestamp = uint32_t(seq - 1u) * frames * tone.samplesPerFrame();
            const std::vector<uint8_t> bytes = tone.frames(frames);
            if (bytes.empty()) return reply(name, ZB_FAIL);
            std::copy(bytes.begin(), bytes.end(), payload);
            packet.payloadHeader = uint8_t(frames);
            packet.length = uint16_t(bytes.size());
        } else {
            packet.payloadHeader = 1;
            packet.length = uint16_t(parseNumber(w[3]) > sizeof payload ? sizeof payload : parseNumber(w[3]));
            for (uint16_t i = 0; i < packet.length; ++i) payload[i] = uint8_t(seq + i);
            if (packet.length > 0) payload[0] = 0x9C; // an SBC frame's sync word
        }
        packet.rtpHeader[0] = 0x80;
        packet.rtpHeader[1] = 0x60; // dynamic payload type 96
        packet.rtpHeader[2] = uint8_t(seq >> 8);
        packet.rtpHeader[3] = uint8_t(seq);
        packet.rtpHeader[4] = uint8_t(timestamp >> 24);
        packet.rtpHeader[5] = uint8_t(timestamp >> 16);
        packet.rtpHeader[6] = uint8_t(timestamp >> 8);
        packet.rtpHeader[7] = uint8_t(timestamp);
        packet.payload = payload;
        return reply(name, AVDTP_SendMediaPacket(uint16_t(parseNumber(w[1])), &packet));
    }
    if (name == "avdtp-cid" && w.size() == 2) {
        const uint16_t cid = ZB_AVDTP_SignallingCidForTesting(uint16_t(parseNumber(w[1])));
        return reply(name, cid != 0 ? ZB_OK : ZB_STATUS_NOT_FOUND, hex16(cid));
    }
    if (name == "avdtp-heard" && w.size() == 1) {
        const avdtp_test::HeardTone tone = avdtp_test::measureTone(heard().left(), 44100);
        return reply(name, ZB_OK, n(unsigned(heard().left().size())) + " " + n(unsigned(std::lround(tone.hertz))) +
                                      " " + n(unsigned(tone.peak)));
    }
    if (name == "avdtp-state" && w.size() == 2)
        return reply(name, ZB_OK, n(ZB_AVDTP_StreamStateForTesting(uint16_t(parseNumber(w[1])))));
    if (name == "avdtp-fast-create" && w.size() == 2) {
        uint8_t address[6];
        if (!l2cap_test::parseAddress(w[1], address)) return reply(name, ZB_STATUS_INVALID_PARAMETERS);
        uint16_t scid = 0, mcid = 0;
        const ZB_STATUS s = ZB_AVDTP_createA2DPChannels(address, &kSignalling, &kMedia, &scid, &mcid);
        return reply(name, s, hex16(scid) + " " + hex16(mcid));
    }
    if (name == "avdtp-fast-remote" && w.size() == 3) {
        ZB_L2CAP_CHANNEL* channel = nullptr;
        ZB_STATUS s = ZB_ChanMan_GetChannel(uint16_t(parseNumber(w[1])), &channel);
        ZB_L2CAP_DYNAMIC_INFO* d = s == ZB_OK && channel != nullptr ? ZB_ChanMan_GetDynamicInfo(channel) : nullptr;
        if (d == nullptr) return reply(name, s == ZB_OK ? ZB_STATUS_NOT_FOUND : s);
        d->remoteCid = uint16_t(parseNumber(w[2]));
        d->outMtu = 1004;
        return reply(name, ZB_OK);
    }
    if (name == "avdtp-fast-endpoints") {
        uint8_t bytes[256];
        ZB_AVDTP_WRITER writer = ZB_AVDTP_Writer(bytes, sizeof bytes);
        const ZB_STATUS s = ZB_AVDTP_WriteEndpoints(&writer);
        return reply(name, writer.bad ? ZB_STATUS_OUT_OF_MEMORY : s, l2cap_test::toHex(bytes, writer.pos));
    }
    if (name == "avdtp-fast-config" && w.size() == 5) {
        uint16_t stream = 0;
        const ZB_STATUS s = ZB_AVDTP_FastConnectSetConfig(uint16_t(parseNumber(w[1])), uint8_t(parseNumber(w[2])),
                                                          uint8_t(parseNumber(w[3])), gConfig, 2, &stream,
                                                          uint16_t(parseNumber(w[4])));
        return reply(name, s, n(stream));
    }
    if (name == "avdtp-fast-clean" && w.size() == 5) {
        uint8_t address[6];
        if (!l2cap_test::parseAddress(w[1], address)) return reply(name, ZB_STATUS_INVALID_PARAMETERS);
        return reply(name, ZB_AVDTP_cleanFastConnectA2DP(address, uint16_t(parseNumber(w[2])), uint16_t(parseNumber(w[3])),
                                                         uint8_t(parseNumber(w[4]))));
    }
    return reply(name, ZB_STATUS_INVALID_PARAMETERS);
}

const ZB_StartupHook kInstall([] { l2cap_test::addCommandExtension(run); });

} // namespace
