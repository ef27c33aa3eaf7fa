// The remote-control layers' commands of the two-stack harness, in this
// process and in the peer program alike. AVCTP directly:
//
//   avctp-register PID [accept]   a profile; with accept its incoming connections are
//                                 accepted (browsing too)
//   avctp-connect ADDRESS PID [MTU] [browse]  "> avctp-connect STATUS"; MTU: the
//                                 signalling channel's incoming MTU
//   avctp-send ADDRESS PID LABEL TYPE HEX  one message: "> avctp-send STATUS"
//   avctp-send-fill ADDRESS PID LABEL TYPE LENGTH  LENGTH bytes 0, 1, 2, ... (mod 256)
//   avctp-browse-send ADDRESS PID LABEL TYPE HEX  on the browsing channel
//   avctp-disconnect ADDRESS      "> avctp-disconnect STATUS"
//   events: avctp-connect-ind ADDRESS | avctp-connected ADDRESS INMTU OUTMTU STATUS
//           avctp-disconnected ADDRESS REASON | avctp-recv ADDRESS LABEL TYPE IPID HEX
//           avctp-sent ADDRESS LABEL TYPE LENGTH STATUS | avctp-browse-connected ADDRESS MTU STATUS
//           avctp-browse-recv ADDRESS LABEL TYPE IPID HEX
//
// AVRCP:
//   avrcp-reset                   AVRCP and AVCTP dropped (between tests)
//   avrcp-config MAXTRANSACTIONS MAXCONNECTIONS RESPONSESIZE  the module's record
//   avrcp-init                    the core; incoming connections are accepted
//   avrcp-target [TITLE]          the target: answers PASS THROUGH ACCEPTED, capabilities
//                                 (events 1, 2 and 13), 200 attribute ids (0x11), GetElementAttributes with a title of
//                                 TITLE bytes (default 600) 'a'..'z' repeated, the
//                                 continuation, play status, notifications INTERIM (volume
//                                 and playback status), absolute volume
//   avrcp-controller              the controller
//   avrcp-connect ADDRESS [browse]  "> avrcp-connect STATUS"
//   avrcp-disconnect ADDRESS
//   avrcp-pass ADDRESS OP         "> avrcp-pass STATUS LABEL"
//   avrcp-caps ADDRESS | avrcp-elements ADDRESS | avrcp-continue ADDRESS PDU |
//   avrcp-notify ADDRESS EVENT | avrcp-volume ADDRESS VOLUME | avrcp-play-status ADDRESS
//   avrcp-raw ADDRESS CTYPE SUBUNIT ID OPCODE [HEX]  any frame: "> avrcp-raw STATUS LABEL"
//   avrcp-changed ADDRESS EVENT VALUE  the target's CHANGED answer to the registered
//                                 notification of EVENT
//   avrcp-browse ADDRESS HEX      a browsing command as the controller would send it
//   events: avrcp-connect-ind ADDRESS | avrcp-connected ADDRESS STATUS
//           avrcp-disconnected ADDRESS REASON | avrcp-browse-connected ADDRESS STATUS MTU
//           avrcp-passthrough ADDRESS LABEL OP (target)
//           avrcp-response ADDRESS LABEL STATUS CODE HEX (controller; CODE -1 and no HEX
//           without a frame) | avrcp-meta ADDRESS LABEL PDU TYPE STATUS CODE PARAMS-HEX
//           avrcp-element ADDRESS COUNT TITLE-LENGTH (a decoded single GetElementAttributes)
//           avrcp-volume-set ADDRESS VOLUME | avrcp-browse-rsp ADDRESS LABEL PDU HEX
//           avrcp-browse-cmd ADDRESS LABEL PDU ... (target)
//
// Numbers are decimal except PIDs, PDUs and opcodes, which may be given as "0x..".
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bluetooth/stack/l2cap/tests/system/two_stack_support.h"
#include "bluetooth/stack/profiles/avctp/avctp.h"
#include "bluetooth/stack/profiles/avrcp/avrcp.h"
#include "bluetooth/stack/support/support.h"

namespace {

using l2cap_test::reply;
using l2cap_test::parseNumber;

using l2cap_test::emitEvent;
using l2cap_test::formatAddress;
using l2cap_test::toHex;

std::string num(unsigned v) { return std::to_string(v); }

// ---- AVCTP -----------------------------------------------------------------------------------

bool gAvctpAccept = false;
// Every profile of this process hears each indication in turn; the first
// answers it.
unsigned gAvctpProfiles = 0;
unsigned gAvctpIndications = 0;

void aConnectInd(const uint8_t* a) {
    if (gAvctpIndications++ % gAvctpProfiles != 0) return;
    emitEvent("avctp-connect-ind " + formatAddress(a));
    if (gAvctpAccept) {
        const ZB_STATUS s = ZB_AVCTP_Accept(a, 1, 1);
        if (s != ZB_OK) emitEvent("avctp-connected " + formatAddress(a) + " 0 0 " + num(s));
    }
}
void aConnectCfm(const uint8_t* a, uint16_t in, uint16_t out, ZB_STATUS s) {
    emitEvent("avctp-connected " + formatAddress(a) + " " + num(in) + " " + num(out) + " " + num(s));
}
void aDisconnectInd(const uint8_t* a, ZB_STATUS r) { emitEvent("avctp-disconnected " + formatAddress(a) + " " + num(r)); }
void aRecvInd(const uint8_t* a, uint8_t label, uint8_t type, uint8_t ipid, const uint8_t* p, uint16_t n) {
    emitEvent("avctp-recv " + formatAddress(a) + " " + num(label) + " " + num(type) + " " + num(ipid) + " " +
              toHex(p, n));
}
void aSendCfm(const uint8_t* a, uint16_t, uint8_t label, uint8_t type, uint8_t* p, uint16_t n, ZB_STATUS s) {
    ZB_Free(p);
    emitEvent("avctp-sent " + formatAddress(a) + " " + num(label) + " " + num(type) + " " + num(n) + " " + num(s));
}
void aBrowseCfm(const uint8_t* a, uint16_t, uint16_t out, ZB_STATUS s) {
    emitEvent("avctp-browse-connected " + formatAddress(a) + " " + num(out) + " " + num(s));
}
void aBrowseGone(const uint8_t* a, ZB_STATUS r) { emitEvent("avctp-browse-closed " + formatAddress(a) + " " + num(r)); }
void aBrowseRecv(const uint8_t* a, uint8_t label, uint8_t type, uint8_t ipid, const uint8_t* p, uint16_t n) {
    emitEvent("avctp-browse-recv " + formatAddress(a) + " " + num(label) + " " + num(type) + " " + num(ipid) + " " +
              toHex(p, n));
}
// Unlike aSendCfm, no free: AVCTP keeps a browsing payload and frees it
// after this confirmation returns.
void aBrowseSent(const uint8_t* a, uint16_t, uint8_t label, uint8_t, uint8_t*, uint16_t n, ZB_STATUS s) {
    emitEvent("avctp-browse-sent " + formatAddress(a) + " " + num(label) + " " + num(n) + " " + num(s));
}
const ZB_AVCTP_CALLBACKS kAvctp = {aConnectInd, aConnectCfm, aDisconnectInd, aRecvInd,  aSendCfm,
                                   aBrowseCfm,  aBrowseGone, aBrowseRecv,    aBrowseSent};

uint8_t* copyOf(const std::vector<uint8_t>& bytes) {
    auto* p = static_cast<uint8_t*>(ZB_Malloc(bytes.size() + 1));
    if (p != nullptr && !bytes.empty()) std::memcpy(p, bytes.data(), bytes.size());
    return p;
}

ZB_L2CAP_CONNECT_PARAMS gParams{};

std::string runAvctp(const std::vector<std::string>& w) {
    const std::string& name = w[0];
    uint8_t address[6];
    if (name == "avctp-register" && w.size() >= 2) {
        gAvctpAccept = w.size() >= 3 && w[2] == "accept";
        const ZB_STATUS s = ZB_AVCTP_Register(uint16_t(parseNumber(w[1])), &kAvctp);
        if (s == ZB_OK) {
            gAvctpProfiles++;
            gAvctpIndications = 0;
        }
        return reply(name, s);
    }
    if (w.size() < 2 || !l2cap_test::parseAddress(w[1], address)) return reply(name, ZB_STATUS_INVALID_PARAMETERS);
    if (name == "avctp-connect" && w.size() >= 3) {
        gParams = {};
        gParams.inMtu = uint16_t(w.size() >= 4 ? parseNumber(w[3]) : 672);
        gParams.flushTimeout = 0xFFFF;
        const uint8_t browse = w.size() >= 5 && w[4] == "browse";
        return reply(name, ZB_AVCTP_Connect(address, uint16_t(parseNumber(w[2])), &gParams, browse));
    }
    if ((name == "avctp-send" || name == "avctp-browse-send" || name == "avctp-send-fill") && w.size() == 6) {
        std::vector<uint8_t> bytes;
        if (name == "avctp-send-fill") {
            for (unsigned i = 0; i < parseNumber(w[5]); ++i) bytes.push_back(uint8_t(i));
        } else {
            bytes = l2cap_test::fromHex(w[5]);
        }
        uint8_t* p = copyOf(bytes);
        const auto pid = uint16_t(parseNumber(w[2]));
        const auto label = uint8_t(parseNumber(w[3]));
        const auto type = uint8_t(parseNumber(w[4]));
        const ZB_STATUS s = name == "avctp-browse-send"
                                ? ZB_AVCTP_SendBrowsingMessage(address, pid, label, type, p, uint16_t(bytes.size()))
                                : ZB_AVCTP_SendMessage(address, pid, label, type, p, uint16_t(bytes.size()));
        if (s != ZB_OK) ZB_Free(p);
        return reply(name, s);
    }
    if (name == "avctp-disconnect") return reply(name, ZB_AVCTP_Disconnect(address));
    return reply(name, ZB_STATUS_INVALID_PARAMETERS);
}

// ---- AVRCP --------------------------------------------------------------------------------------

void rConnectInd(const uint8_t* a) {
    emitEvent("avrcp-connect-ind " + formatAddress(a));
    const ZB_STATUS s = ZB_AVRCP_Accept(a, 1, 1);
    if (s != ZB_OK) emitEvent("avrcp-connected " + formatAddress(a) + " " + num(s));
}
void rDisconnectInd(const uint8_t* a, ZB_STATUS r) { emitEvent("avrcp-disconnected " + formatAddress(a) + " " + num(r)); }
void rConnectCfm(const uint8_t* a, ZB_STATUS s) { emitEvent("avrcp-connected " + formatAddress(a) + " " + num(s)); }
void rBrowseCfm(const uint8_t* a, ZB_STATUS s, uint16_t mtu) {
    emitEvent("avrcp-browse-connected " + formatAddress(a) + " " + num(s) + " " + num(mtu));
}
const ZB_AVRCP_CALLBACKS kApp = {rConnectInd, rDisconnectInd, rConnectCfm, rBrowseCfm};

// Target side. The answers' data lives here while a continuation may point
// into it.
std::vector<uint8_t> gTitle;
ZB_AVRCP_ELEMENT_ATTRIBUTE gTitleAttribute;
int gNotifyLabel[16];

ZB_STATUS tPassThrough(ZB_ADDR a, uint8_t label, uint8_t op) {
    emitEvent("avrcp-passthrough " + formatAddress(a) + " " + num(label) + " " + num(op));
    return ZB_AVRCP_SendPassThroughResponse(a, label, op, ZB_AVRCP_RSP_ACCEPTED);
}
ZB_STATUS tCaps(ZB_ADDR a, uint8_t label, uint8_t capability) {
    static const uint8_t kEvents[] = {1, 2, 13};
    static const uint32_t kCompanies[] = {0x001958};
    if (capability == 2) return ZB_AVRCP_SendCompanyIDsResponse(a, label, 1, kCompanies);
    if (capability == 3) return ZB_AVRCP_SendEventsSupportedResponse(a, label, 3, kEvents);
    return ZB_AVRCP_RESPONSE_INVALID_PARAMETER;
}
ZB_STATUS tElements(ZB_ADDR a, uint8_t label, const uint8_t*, uint8_t, const uint32_t*) {
    gTitleAttribute = {1, 0x006A, gTitle.data(), uint16_t(gTitle.size())};
    ZB_STATUS s = ZB_AVRCP_SendElementAttributesResponse(a, label, 1, &gTitleAttribute);
    return s == ZB_AVRCP_RESPONSE_PACKET_OVERFLOW ? ZB_OK : s;
}
ZB_STATUS tContinue(ZB_ADDR a, uint8_t label, uint8_t pdu, uint16_t, uint16_t) {
    ZB_STATUS s = ZB_AVRCP_SendContinuingResponse(a, label, pdu, nullptr);
    return s == ZB_AVRCP_RESPONSE_PACKET_OVERFLOW ? ZB_OK : s;
}
ZB_STATUS tAbort(ZB_ADDR a, uint8_t label, uint8_t pdu) {
    ZB_AVRCP_META_RESPONSE r{};
    r.pdu = 0x41;
    (void)pdu;
    return ZB_AVRCP_BuildMetaResponse(a, label, ZB_AVRCP_RSP_ACCEPTED, &r);
}
// 0x11: 200 attribute ids, more than one frame holds at small sizes.
uint8_t gAttributeIds[200];
ZB_STATUS tListAttributes(ZB_ADDR a, uint8_t label) {
    for (unsigned i = 0; i < sizeof gAttributeIds; ++i) gAttributeIds[i] = uint8_t(i + 1);
    ZB_STATUS s = ZB_AVRCP_SendListAttributesResponse(a, label, sizeof gAttributeIds, gAttributeIds);
    return s == ZB_AVRCP_RESPONSE_PACKET_OVERFLOW ? ZB_OK : s;
}
ZB_STATUS tPlayStatus(ZB_ADDR a, uint8_t label) { return ZB_AVRCP_SendPlayStatusResponse(a, label, 200000, 1500, 1); }
ZB_STATUS tNotify(ZB_ADDR a, uint8_t label, uint8_t event, uint32_t) {
    ZB_AVRCP_EVENT e{};
    e.id = event;
    if (event == 13) e.value.byte = 0x40;
    else if (event == 1) e.value.byte = 1;
    else if (event == 2) std::memset(e.value.track, 0, 8);
    else return ZB_AVRCP_RESPONSE_INVALID_PARAMETER;
    gNotifyLabel[event & 15] = label;
    return ZB_AVRCP_SendNotificationResponse(a, label, &e, 0);
}
ZB_STATUS tVolume(ZB_ADDR a, uint8_t label, uint8_t volume) {
    emitEvent("avrcp-volume-set " + formatAddress(a) + " " + num(volume));
    ZB_AVRCP_META_RESPONSE r{};
    r.pdu = 0x50;
    r.u.volume = volume & 0x7F;
    return ZB_AVRCP_BuildMetaResponse(a, label, ZB_AVRCP_RSP_ACCEPTED, &r);
}
ZB_STATUS tFolderItems(ZB_ADDR a, uint8_t label, uint8_t scope, uint32_t start, uint32_t end, uint8_t count,
                       const uint8_t*) {
    emitEvent("avrcp-browse-cmd " + formatAddress(a) + " " + num(label) + " 0x71 " + num(scope) + " " + num(start) +
              " " + num(end) + " " + num(count));
    // Status "range out of bounds" with no items.
    const uint8_t answer[] = {0x71, 0x00, 0x01, 0x0B};
    return ZB_AVRCP_SendBrowsingResponse(a, label, answer, sizeof answer);
}

ZB_AVRCP_TARGET_HANDLERS gHandlers = [] {
    ZB_AVRCP_TARGET_HANDLERS h{};
    h.getCapabilities = tCaps;
    h.getElementAttributes = tElements;
    h.getPlayStatus = tPlayStatus;
    h.listAttributes = tListAttributes;
    h.registerNotification = tNotify;
    h.requestContinuing = tContinue;
    h.abortContinuing = tAbort;
    h.setAbsoluteVolume = tVolume;
    h.getFolderItems = tFolderItems;
    return h;
}();
const ZB_AVRCP_TARGET_CALLBACKS kTarget = {tPassThrough, nullptr, &gHandlers, nullptr};

ZB_DataElement gProvider{ZB_DATAELEM_TEXT, 12, {}};
ZB_DataElement gService{ZB_DATAELEM_TEXT, 21, {}};
ZB_SDPDB_ATTRIBUTE gExtra[2];
ZB_AVRCP_ATTRIBUTES extraAttributes() {
    gProvider.value.text = "AVRCP Device";
    gService.value.text = "Remote Control Device";
    gExtra[0] = {0x0100, gProvider};
    gExtra[1] = {0x0101, gService};
    return {gExtra, 2};
}

// Controller side.
void cResponse(ZB_ADDR a, uint8_t label, const ZB_AVRCP_FRAME* f, ZB_STATUS s) {
    if (f == nullptr) {
        emitEvent("avrcp-response " + formatAddress(a) + " " + num(label) + " " + num(s) + " -1");
        return;
    }
    emitEvent("avrcp-response " + formatAddress(a) + " " + num(label) + " " + num(s) + " " + num(f->ctype) + " " +
              num(f->subunitType) + " " + num(f->subunitId) + " " + num(f->opcode) + " " +
              toHex(f->operands, f->operandCount));
}
void cMeta(ZB_ADDR a, uint8_t label, const ZB_AVRCP_FRAME* f, uint8_t pdu, uint8_t type, ZB_STATUS s) {
    const std::string params = f->operandCount > 7 ? toHex(f->operands + 7, uint16_t(f->operandCount - 7)) : "-";
    emitEvent("avrcp-meta " + formatAddress(a) + " " + num(label) + " " + num(pdu) + " " + num(type) + " " + num(s) +
              " " + num(f->ctype) + " " + params);
    if (pdu == 0x20 && type == 0 && s == ZB_OK) {
        alignas(8) uint8_t area[513];
        uint8_t decoded;
        ZB_AVRCP_META_RESPONSE r{};
        if (ZB_AVRCP_UnmarshalMetaResponse(f, &decoded, &r, area) == ZB_OK && r.u.attributes.count > 0)
            emitEvent("avrcp-element " + formatAddress(a) + " " + num(r.u.attributes.count) + " " +
                      num(r.u.attributes.entries[0].length));
    }
}
void cBrowse(ZB_ADDR a, uint8_t label, uint8_t pdu, uint16_t n, const uint8_t* p) {
    emitEvent("avrcp-browse-rsp " + formatAddress(a) + " " + num(label) + " " + num(pdu) + " " + toHex(p, n));
}
const ZB_AVRCP_CONTROLLER_CALLBACKS kController = {cResponse, cMeta, cBrowse};

std::string labelReply(const std::string& name, ZB_STATUS s, uint8_t label) {
    return reply(name, s, s == ZB_OK ? num(label) : "-");
}

std::string runAvrcp(const std::vector<std::string>& w) {
    const std::string& name = w[0];
    if (name == "avrcp-init") return reply(name, ZB_AVRCP_Init(&kApp));
    if (name == "avrcp-config" && w.size() == 4) {
        // Replaces the module's record until the stack starts again.
        static ZB_AVRCP_CONFIG config;
        config = *static_cast<const ZB_AVRCP_CONFIG*>(ZB_ConfigTable_GetConfig(ZB_CONFIG_AVRCP));
        config.maxTransactions = uint8_t(parseNumber(w[1]));
        config.maxConnections = uint8_t(parseNumber(w[2]));
        config.maxResponseFrame = uint16_t(parseNumber(w[3]));
        ZB_ConfigTable_SetConfig(&config, ZB_CONFIG_AVRCP);
        return reply(name, ZB_OK);
    }
    if (name == "avrcp-target") {
        gTitle.clear();
        const unsigned length = w.size() >= 2 ? parseNumber(w[1]) : 600;
        for (unsigned i = 0; i < length; ++i) gTitle.push_back(uint8_t('a' + i % 26));
        const ZB_AVRCP_ATTRIBUTES extra = extraAttributes();
        return reply(name, ZB_AVRCP_RegisterTarget(&kTarget, 0x00D1, nullptr, &extra),
                     num(ZB_AVRCP_TargetRecordHandle()));
    }
    if (name == "avrcp-controller") {
        const ZB_AVRCP_ATTRIBUTES extra = extraAttributes();
        return reply(name, ZB_AVRCP_RegisterController(&kController, 0x0002, &extra),
                     num(ZB_AVRCP_ControllerRecordHandle()));
    }
    uint8_t a[6];
    if (w.size() < 2 || !l2cap_test::parseAddress(w[1], a)) return reply(name, ZB_STATUS_INVALID_PARAMETERS);
    uint8_t label = 0;
    if (name == "avrcp-connect") {
        gParams = {};
        gParams.inMtu = 672;
        gParams.flushTimeout = 0xFFFF;
        return reply(name, ZB_AVRCP_Connect(a, &gParams, w.size() >= 3 && w[2] == "browse"));
    }
    if (name == "avrcp-disconnect") return reply(name, ZB_AVRCP_Disconnect(a));
    if (name == "avrcp-pass" && w.size() == 3)
        return labelReply(name, ZB_AVRCPController_SendPassThrough(a, &label, uint8_t(parseNumber(w[2]))), label);
    if (name == "avrcp-caps") return labelReply(name, ZB_AVRCPController_GetCapabilities(a, &label), label);
    if (name == "avrcp-notify" && w.size() == 3)
        return labelReply(name, ZB_AVRCPController_RegisterNotification(a, &label, uint8_t(parseNumber(w[2]))), label);
    if (name == "avrcp-volume" && w.size() == 3)
        return reply(name, ZB_AVRCPController_SetAbsoluteVolume(a, uint8_t(parseNumber(w[2]))));
    if (name == "avrcp-elements" || name == "avrcp-continue" || name == "avrcp-play-status" ||
        name == "avrcp-abort") {
        static const uint32_t kTitle[] = {1};
        ZB_AVRCP_META_COMMAND c{};
        c.ctype = ZB_AVRCP_CTYPE_STATUS;
        if (name == "avrcp-elements") {
            c.pdu = 0x20;
            c.count = 1;
            c.attributes = kTitle;
        } else if (name == "avrcp-play-status") {
            c.pdu = 0x30;
        } else {
            c.pdu = name == "avrcp-continue" ? 0x40 : 0x41;
            c.ctype = ZB_AVRCP_CTYPE_CONTROL;
            c.byte = uint8_t(w.size() >= 3 ? parseNumber(w[2]) : 0x20);
        }
        return labelReply(name, ZB_AVRCPController_SendMetaCommand(a, &label, &c), label);
    }
    if (name == "avrcp-raw" && w.size() >= 6) {
        const std::vector<uint8_t> operands = w.size() >= 7 ? l2cap_test::fromHex(w[6]) : std::vector<uint8_t>{};
        ZB_AVRCP_FRAME f{uint8_t(parseNumber(w[2])), uint8_t(parseNumber(w[3])), uint8_t(parseNumber(w[4])), uint8_t(parseNumber(w[5])),
                         operands.data(), uint16_t(operands.size())};
        return labelReply(name, ZB_AVRCPController_SendCommand(a, &label, &f), label);
    }
    if (name == "avrcp-changed" && w.size() == 4) {
        const unsigned event = parseNumber(w[2]);
        ZB_AVRCP_EVENT e{};
        e.id = uint8_t(event);
        e.value.byte = uint8_t(parseNumber(w[3]));
        return reply(name, ZB_AVRCP_SendNotificationResponse(a, uint8_t(gNotifyLabel[event & 15]), &e, 1));
    }
    if (name == "avrcp-browse" && w.size() == 3) {
        const std::vector<uint8_t> bytes = l2cap_test::fromHex(w[2]);
        uint8_t* p = copyOf(bytes);
        const ZB_STATUS s =
            ZB_AVCTP_SendBrowsingMessage(a, ZB_AVCTP_PID_AVRCP, 3, ZB_AVCTP_COMMAND, p, uint16_t(bytes.size()));
        if (s != ZB_OK) ZB_Free(p);
        return reply(name, s);
    }
    return reply(name, ZB_STATUS_INVALID_PARAMETERS);
}

std::string run(const std::vector<std::string>& w) {
    if (w.empty()) return "";
    if (w[0] == "avrcp-reset") {
        gAvctpProfiles = 0;
        gAvctpIndications = 0;
        ZB_AVRCP_Shutdown();
        ZB_AVCTP_Shutdown();
        return reply(w[0], ZB_OK);
    }
    if (w[0].rfind("avctp-", 0) == 0) return runAvctp(w);
    if (w[0].rfind("avrcp-", 0) == 0) return runAvrcp(w);
    return "";
}

const ZB_StartupHook kInstall([] { l2cap_test::addCommandExtension(run); });

} // namespace
