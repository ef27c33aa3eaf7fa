// The OBEX client of the two-stack harness's peer: a phone-book and message
// client over RFCOMM whose packets are built, reassembled and parsed with
// the OBEX packet layer, and a notification server (the OBEX server with the
// MNS target and its record) that takes event reports.
//
//   obex-open ADDRESS CHANNEL      RFCOMM link: "> obex-open STATUS HANDLE", then
//                                  "obex-link HANDLE STATUS"
//   obex-connect HANDLE pbap|map|none [MAXPACKET [PASSWORD [CHALLENGE]]]  CONNECT (with the
//                                  PBAP or MAS target); each Unauthorized answer with a
//                                  challenge gets another CONNECT with the digest of PASSWORD
//                                  ("-" for none); with CHALLENGE the client challenges the
//                                  server, and a success whose Authentication Response is not
//                                  the digest of CHALLENGE is reported with code "unverified"
//   obex-setpath HANDLE FLAGS [NAME]  SETPATH (FLAGS 2: down into NAME, 3: up, 0: create)
//   obex-get HANDLE TYPE NAME [PARAMS-HEX]  GET; each continue answered by the next GET
//                                  ("-" for no Type or no Name)
//   obex-put HANDLE TYPE NAME PARAMS-HEX BODY-HEX  one final PUT ("-" for none)
//   obex-abort HANDLE | obex-disconnect HANDLE
//   obex-raw HANDLE HEX            bytes as they are, on the link
//   obex-close HANDLE              RFCOMM DISC
//   mns-listen                     the notification server and its record: "> mns-listen 0 CHANNEL"
//   events: obex-link HANDLE STATUS | obex-closed HANDLE REASON
//           obex-rsp HANDLE OP CODE PACKETS PARAMS-HEX BODY-HEX (OP connect, setpath, get, put,
//           abort, disconnect, raw; the final code; PACKETS answers in all; "-" for empty)
//           mns-connected | mns-put TYPE PARAMS-HEX BODY-HEX | mns-disconnected
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bluetooth/stack/l2cap/tests/system/two_stack_support.h"
#include "bluetooth/stack/profiles/obex/obex.h"
#include "bluetooth/stack/rfcomm/rfcomm.h"
#include "bluetooth/stack/sdp/sdp.h"
#include "bluetooth/stack/support/support.h"

namespace {

using l2cap_test::reply;
using l2cap_test::parseNumber;

using l2cap_test::emitEvent;
using l2cap_test::toHex;

const uint8_t kPbapTarget[16] = {0x79, 0x61, 0x35, 0xf0, 0xf0, 0xc5, 0x11, 0xd8, 0x09, 0x66, 0x08, 0x00, 0x20, 0x0c, 0x9a, 0x66};
const uint8_t kMasTarget[16] = {0xbb, 0x58, 0x2b, 0x40, 0x42, 0x0c, 0x11, 0xdb, 0xb0, 0xde, 0x08, 0x00, 0x20, 0x0c, 0x9a, 0x66};
const uint8_t kMnsTarget[16] = {0xbb, 0x58, 0x2b, 0x41, 0x42, 0x0c, 0x11, 0xdb, 0xb0, 0xde, 0x08, 0x00, 0x20, 0x0c, 0x9a, 0x66};
const ZB_RFCOMM_POLICY kNoSecurity = {{0, 0}};
constexpr uint16_t kMaxPacket = 4000;

std::string hexOr(const std::vector<uint8_t>& b) { return b.empty() ? "-" : toHex(b.data(), b.size()); }

// ---- The client ---------------------------------------------------------------------------------

struct Client {
    Client() = default;
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    ~Client() { ZB_OBEXCOMMON_Release(&common); }
    ZB_OBEX_COMMON common{};
    bool haveId = false;
    uint32_t connectionId = 0;
    std::string op;
    unsigned packets = 0;
    std::vector<uint8_t> params, body;
    // Storage the packet in transit refers to.
    std::vector<uint16_t> name;
    std::vector<uint8_t> type, appParams, putBody, raw;
    bool nextGetWaiting = false; // a continue came before our last write completed
    std::string password;        // answers the server's challenges when set
    std::string challenge;       // the password the server must prove, when set
    ZB_OBEX_HEADER challengeHeader{};
    std::vector<ZB_OBEX_HEADER> connectHeaders;
    uint16_t announced = kMaxPacket; // the maximum packet length CONNECT gives
};
std::map<uint16_t, Client> gClients;

ZB_STATUS send(uint16_t handle, struct Client& c, uint8_t code, const std::vector<uint8_t>& fixed,
               std::vector<ZB_OBEX_HEADER> headers);

void written(uint16_t handle, ZB_MBUF* mbuf, ZB_STATUS) {
    auto it = gClients.find(handle);
    const bool ours = it != gClients.end() && it->second.common.packetInTransit == mbuf;
    if (ours) it->second.common.packetInTransit = nullptr;
    ZB_MBUF_Free(mbuf);
    if (ours && it->second.nextGetWaiting) {
        it->second.nextGetWaiting = false;
        send(handle, it->second, ZB_OBEX_OP_GET | ZB_OBEX_FINAL, {}, {});
    }
}

ZB_STATUS send(uint16_t handle, Client& c, uint8_t code, const std::vector<uint8_t>& fixed, std::vector<ZB_OBEX_HEADER> headers) {
    if (c.common.packetInTransit != nullptr) return ZB_OBEX_OPERATION_IN_PROGRESS;
    if (c.haveId) headers.insert(headers.begin(), ZB_OBEX_FourHeader(ZB_OBEX_HDR_CONNECTION_ID, c.connectionId));
    ZB_ByteStream stream;
    ZB_OBEXCOMMON_InitPacketHeader(&c.common, code, &stream);
    for (uint8_t b : fixed) ByteStream_PutUINT8(stream, b);
    ZB_STATUS s = ZB_OBEXCOMMON_MarshalPacket(&c.common, &stream, headers.data(), uint8_t(headers.size()), nullptr);
    if (s != ZB_OK) return s;
    ZB_MBUF* packet = c.common.packetInTransit;
    s = ZB_RFCOMM_WriteMBUF(written, handle, packet, true);
    if (s != ZB_OK) {
        ZB_MBUF_Free(packet);
        c.common.packetInTransit = nullptr;
    }
    return s;
}

// A client that challenged the server accepts only the digest of its
// password in the success answer.
bool proven(Client& c, const ZB_OBEX_HEADER_LIST& list) {
    if (c.challenge.empty()) return true;
    const ZB_OBEX_HEADER* response = ZB_OBEXCOMMON_FindHeader(&list, ZB_OBEX_HDR_AUTH_RESPONSE);
    return response != nullptr && ZB_OBEXAUTH_ParseResponse(&c.common, response) == ZB_OK &&
           ZB_OBEXAUTH_SetCredentials(c.common.auth, nullptr, 0, c.challenge.c_str()) == ZB_OK &&
           ZB_OBEXAUTH_VerifyResponse(&c.common) == ZB_OK;
}

void responded(uint16_t handle, Client& c) {
    ZB_ByteStream& in = c.common.rcvPacket;
    const uint8_t code = ByteStream_GetUINT8(in);
    ByteStream_Skip(in, 2);
    c.common.reassembly = ZB_OBEX_REASSEMBLY_IDLE;
    c.packets++;
    if (c.op == "connect" && ByteStream_NumReadBytesAvail(in) >= 4) {
        ByteStream_Skip(in, 2);
        c.common.maxSendLen = ByteStream_GetUINT16_BE(in);
    }
    ZB_OBEX_HEADER_LIST list{};
    if (ZB_OBEXCOMMON_ParseHeaderList(&list, &in) != ZB_OK) {
        emitEvent("obex-rsp " + std::to_string(handle) + " " + c.op + " malformed");
        return;
    }
    for (uint8_t i = 0; i < list.count; ++i) {
        const ZB_OBEX_HEADER& h = list.headers[i];
        if (h.id == ZB_OBEX_HDR_CONNECTION_ID && c.op == "connect") {
            c.haveId = true;
            c.connectionId = h.value.four;
        } else if (h.id == ZB_OBEX_HDR_APP_PARAMS && h.value.bytes.len > 0) {
            c.params.insert(c.params.end(), h.value.bytes.data, h.value.bytes.data + h.value.bytes.len);
        } else if ((h.id == ZB_OBEX_HDR_BODY || h.id == ZB_OBEX_HDR_END_OF_BODY) && h.value.bytes.len > 0) {
            c.body.insert(c.body.end(), h.value.bytes.data, h.value.bytes.data + h.value.bytes.len);
        }
    }
    // A challenge to CONNECT is answered with the digest of the password.
    const ZB_OBEX_HEADER* challenge = ZB_OBEXCOMMON_FindHeader(&list, ZB_OBEX_HDR_AUTH_CHALLENGE);
    if (c.op == "connect" && code == ZB_OBEX_RSP_UNAUTHORIZED && challenge != nullptr && !c.password.empty() &&
        ZB_OBEXAUTH_ParseChallenge(&c.common, challenge) == ZB_OK &&
        ZB_OBEXAUTH_SetCredentials(c.common.auth, nullptr, 0, c.password.c_str()) == ZB_OK) {
        ZB_OBEX_HEADER response{};
        ZB_OBEXCOMMON_FreeHeaderList(&list);
        if (ZB_OBEXAUTH_BuildResponse(&c.common, &response) == ZB_OK) {
            std::vector<ZB_OBEX_HEADER> headers = c.connectHeaders;
            headers.push_back(response);
            const uint16_t max = c.announced;
            if (send(handle, c, ZB_OBEX_OP_CONNECT, {0x10, 0x00, uint8_t(max >> 8), uint8_t(max)}, headers) == ZB_OK) return;
        }
    }
    const std::string shown = c.op == "connect" && code == ZB_OBEX_RSP_SUCCESS && !proven(c, list) ? "unverified"
                                                                                                   : std::to_string(code);
    ZB_OBEXCOMMON_FreeHeaderList(&list);
    // A continue of a GET asks for the next packet of the object.
    if (code == ZB_OBEX_RSP_CONTINUE && c.op == "get") {
        if (c.common.packetInTransit != nullptr) {
            c.nextGetWaiting = true;
            return;
        }
        if (send(handle, c, ZB_OBEX_OP_GET | ZB_OBEX_FINAL, {}, {}) == ZB_OK) return;
    }
    emitEvent("obex-rsp " + std::to_string(handle) + " " + c.op + " " + shown + " " +
              std::to_string(c.packets) + " " + hexOr(c.params) + " " + hexOr(c.body));
}

void linkUp(uint16_t handle, uint16_t frameSize, ZB_STATUS status) {
    auto it = gClients.find(handle);
    if (it != gClients.end() && status == ZB_OK) it->second.common.frameSize = frameSize;
    else if (it != gClients.end()) gClients.erase(it); // a link that never came up has no end either
    emitEvent("obex-link " + std::to_string(handle) + " " + std::to_string(status));
}
void linkGone(uint16_t handle, ZB_STATUS reason) {
    auto it = gClients.find(handle);
    if (it == gClients.end()) return;
    ZB_OBEXCOMMON_Release(&it->second.common);
    gClients.erase(it);
    emitEvent("obex-closed " + std::to_string(handle) + " " + std::to_string(reason));
}
void linkData(uint16_t handle, const uint8_t* data, uint16_t length) {
    auto it = gClients.find(handle);
    if (it == gClients.end()) return;
    Client& c = it->second;
    if (ZB_OBEXCOMMON_ReassemblePacket(&c.common, data, length) != ZB_OK) {
        emitEvent("obex-rsp " + std::to_string(handle) + " " + c.op + " reassembly");
        return;
    }
    if (c.common.reassembly == ZB_OBEX_REASSEMBLY_COMPLETE) responded(handle, c);
}
const ZB_RFCOMM_INDICATIONS kIndications = {linkGone, linkData, nullptr, nullptr, nullptr};

std::vector<uint16_t> text16(const std::string& ascii) {
    std::vector<uint16_t> t(ascii.begin(), ascii.end());
    t.push_back(0);
    return t;
}

// Starts an operation: what its answers collect is emptied.
void begin(Client& c, const std::string& op) {
    c.op = op;
    c.packets = 0;
    c.params.clear();
    c.body.clear();
}

std::string runClient(const std::vector<std::string>& w) {
    const std::string& name = w[0];
    if (name == "obex-open" && w.size() == 3) {
        uint8_t address[6];
        if (!l2cap_test::parseAddress(w[1], address)) return reply(name, ZB_STATUS_INVALID_PARAMETERS);
        uint16_t handle = 0;
        const ZB_STATUS s = ZB_RFCOMM_Connect(linkUp, &kIndications, address, uint8_t(parseNumber(w[2])), kMaxPacket,
                                              uint32_t(kMaxPacket) * 2, &handle, &kNoSecurity);
        if (s != ZB_OK) return reply(name, s);
        gClients.erase(handle);
        Client& c = gClients[handle];
        c.common.linkHandle = handle;
        c.common.maxRecvPktLen = kMaxPacket;
        c.common.maxSendLen = ZB_OBEX_MIN_PACKET;
        c.common.rcvBuffer = static_cast<uint8_t*>(ZB_Malloc(kMaxPacket));
        return reply(name, ZB_OK, std::to_string(handle));
    }
    if (w.size() < 2) return reply(name, ZB_STATUS_INVALID_PARAMETERS);
    const auto handle = uint16_t(parseNumber(w[1]));
    auto it = gClients.find(handle);
    if (it == gClients.end()) return reply(name, ZB_STATUS_NOT_FOUND);
    Client& c = it->second;
    if (name == "obex-connect" && w.size() >= 3) {
        begin(c, "connect");
        const uint16_t max = uint16_t(w.size() >= 4 ? parseNumber(w[3]) : kMaxPacket);
        std::vector<ZB_OBEX_HEADER> headers;
        if (w[2] == "pbap") headers.push_back(ZB_OBEX_BytesHeader(ZB_OBEX_HDR_TARGET, kPbapTarget, 16));
        if (w[2] == "map") headers.push_back(ZB_OBEX_BytesHeader(ZB_OBEX_HDR_TARGET, kMasTarget, 16));
        c.haveId = false;
        c.password = w.size() >= 5 && w[4] != "-" ? w[4] : "";
        c.challenge = w.size() >= 6 ? w[5] : "";
        ZB_OBEXAUTH_Reset(&c.common);
        if (!c.challenge.empty()) {
            const ZB_STATUS s = ZB_OBEXAUTH_Get(&c.common) != nullptr
                                    ? ZB_OBEXAUTH_BuildChallenge("car kit", &c.common, &c.challengeHeader)
                                    : ZB_STATUS_OUT_OF_MEMORY;
            if (s != ZB_OK) return reply(name, s);
            headers.push_back(c.challengeHeader);
        }
        c.connectHeaders = headers;
        c.announced = max;
        return reply(name, send(handle, c, ZB_OBEX_OP_CONNECT, {0x10, 0x00, uint8_t(max >> 8), uint8_t(max)}, headers));
    }
    if (name == "obex-setpath" && w.size() >= 3) {
        begin(c, "setpath");
        std::vector<ZB_OBEX_HEADER> headers;
        if (w.size() >= 4) {
            c.name = text16(w[3]);
            headers.push_back(ZB_OBEX_TextHeader(ZB_OBEX_HDR_NAME, c.name.data(), uint16_t(c.name.size())));
        }
        return reply(name, send(handle, c, ZB_OBEX_OP_SETPATH, {uint8_t(parseNumber(w[2])), 0x00}, headers));
    }
    if ((name == "obex-get" && w.size() >= 4) || (name == "obex-put" && w.size() == 6)) {
        begin(c, name == "obex-get" ? "get" : "put");
        std::vector<ZB_OBEX_HEADER> headers;
        if (w[3] != "-") {
            c.name = text16(w[3]);
            headers.push_back(ZB_OBEX_TextHeader(ZB_OBEX_HDR_NAME, c.name.data(), uint16_t(c.name.size())));
        }
        if (w[2] != "-") {
            c.type.assign(w[2].begin(), w[2].end());
            c.type.push_back(0);
            headers.push_back(ZB_OBEX_BytesHeader(ZB_OBEX_HDR_TYPE, c.type.data(), uint16_t(c.type.size())));
        }
        if (w.size() >= 5 && w[4] != "-") {
            c.appParams = l2cap_test::fromHex(w[4]);
            headers.push_back(ZB_OBEX_BytesHeader(ZB_OBEX_HDR_APP_PARAMS, c.appParams.data(), uint16_t(c.appParams.size())));
        }
        if (name == "obex-put") {
            c.putBody = w[5] == "-" ? std::vector<uint8_t>{} : l2cap_test::fromHex(w[5]);
            headers.push_back(ZB_OBEX_BytesHeader(ZB_OBEX_HDR_END_OF_BODY, c.putBody.data(), uint16_t(c.putBody.size())));
        }
        const uint8_t op = name == "obex-get" ? ZB_OBEX_OP_GET : ZB_OBEX_OP_PUT;
        return reply(name, send(handle, c, uint8_t(op | ZB_OBEX_FINAL), {}, headers));
    }
    if (name == "obex-abort" || name == "obex-disconnect") {
        begin(c, name == "obex-abort" ? "abort" : "disconnect");
        return reply(name, send(handle, c, name == "obex-abort" ? ZB_OBEX_OP_ABORT : ZB_OBEX_OP_DISCONNECT, {}, {}));
    }
    if (name == "obex-raw" && w.size() == 3) {
        begin(c, "raw");
        c.raw = l2cap_test::fromHex(w[2]);
        ZB_MBUF* chain = ZB_MBUF_Wrap(c.raw.data(), uint16_t(c.raw.size()), ZB_MBUF_REF);
        const ZB_STATUS s = chain != nullptr ? ZB_RFCOMM_WriteMBUF(written, handle, chain, true) : ZB_STATUS_OUT_OF_MEMORY;
        if (s != ZB_OK && chain != nullptr) ZB_MBUF_Free(chain);
        return reply(name, s);
    }
    if (name == "obex-close") return reply(name, ZB_RFCOMM_Disconnect(handle));
    return reply(name, ZB_STATUS_INVALID_PARAMETERS);
}

// ---- The notification server --------------------------------------------------------------------

void mnsConnect(uint16_t handle, bool, const uint8_t*, uint8_t) {
    emitEvent("mns-connected");
    ZB_OBEXSRV_AcceptConnect(handle, true, ZB_OK);
}
void mnsDisconnect(uint16_t) { emitEvent("mns-disconnected"); }
std::vector<uint8_t> gMnsType, gMnsParams, gMnsBody;
ZB_STATUS mnsPut(uint16_t handle, ZB_OBEX_HEADER_LIST* list, ZB_STATUS status) {
    if (list == nullptr) return ZB_OK;
    for (uint8_t i = 0; i < list->count; ++i) {
        const ZB_OBEX_HEADER& h = list->headers[i];
        std::vector<uint8_t>* into = h.id == ZB_OBEX_HDR_TYPE         ? &gMnsType
                                     : h.id == ZB_OBEX_HDR_APP_PARAMS ? &gMnsParams
                                     : (h.id == ZB_OBEX_HDR_BODY || h.id == ZB_OBEX_HDR_END_OF_BODY) ? &gMnsBody
                                                                                                      : nullptr;
        if (into != nullptr && h.value.bytes.len > 0)
            into->insert(into->end(), h.value.bytes.data, h.value.bytes.data + h.value.bytes.len);
    }
    const ZB_STATUS answer = ZB_OBEXSRV_PutResponse(handle, nullptr, status == ZB_OK ? ZB_OK : ZB_OBEX_CONTINUE);
    if (status == ZB_OK) {
        std::string type(gMnsType.begin(), gMnsType.end());
        type = type.c_str();
        emitEvent("mns-put " + type + " " + hexOr(gMnsParams) + " " + hexOr(gMnsBody));
        gMnsType.clear();
        gMnsParams.clear();
        gMnsBody.clear();
    }
    return answer;
}
const ZB_OBEXSRV_CALLBACKS kMnsCallbacks = {mnsConnect, mnsDisconnect, nullptr, mnsPut, nullptr};

// The MNS record: class 0x1133 on the server's RFCOMM channel.
ZB_OBEX_SERVICE_RECORD gMnsRecord;

std::string runMns(const std::vector<std::string>& w) {
    uint8_t channel = 17;
    ZB_STATUS s = ZB_OBEXSRV_RegisterServer(kMnsTarget, 16, &kMnsCallbacks, 0, &channel, &kNoSecurity);
    if (s != ZB_OK) return reply(w[0], s);
    ZB_OBEX_InitServiceRecord(&gMnsRecord, 0x1133, channel, 0x1134, 0x0100);
    const ZB_SDPDB_RECORD record = {gMnsRecord.attributes, gMnsRecord.count, nullptr, 0};
    s = ZB_SDPDB_AddServiceRecord(&record, nullptr);
    return reply(w[0], s, std::to_string(channel));
}

std::string run(const std::vector<std::string>& w) {
    if (w.empty()) return "";
    if (w[0] == "mns-listen") return runMns(w);
    if (w[0].rfind("obex-", 0) == 0) return runClient(w);
    return "";
}

const ZB_StartupHook kInstall([] { l2cap_test::addCommandExtension(run); });

} // namespace
