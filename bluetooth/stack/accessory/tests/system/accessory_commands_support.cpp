// The accessory protocols' commands of the two-stack harness, in this
// process and in the peer program alike. The peer plays the accessory
// (earphones): the accessory control record in its SDP database and the
// accessory protocol's far end on its channel, answering connect and
// disconnect requests; this stack runs the accessory control client.
//
//   acc-serve PSM            the record (UUID 74EC2172-0BAD-4D01-8F77-997B2BE0722A,
//                            PSM in attribute 0x0004), the earphones' Device ID record
//                            (product 0x2002) and the PSM: "> acc-serve STATUS"
//   acc-listen PSM           the PSM only, no record
//   acc-send CID HEX         one accessory control message (opcode first) in a data
//                            packet of service 4: "> acc-send STATUS"
//   acc-raw CID HEX          one accessory protocol packet as it is
//   acc-reset                empties both modules and the accessory's send queue
//   glvm-connect ADDRESS PSM GLVM_CLIENT_Connect (PSM 0: by SDP): "> glvm-connect STATUS"
//   glvm-disconnect ADDRESS
//   glvm-info ADDRESS        "> glvm-info 0 STATE MTU VERSION" (122 without a slot)
//   glvm-setup ADDRESS | glvm-battery ADDRESS SELECTOR | glvm-control ADDRESS ID VALUE
//   glvm-custom ADDRESS TYPE HEX | glvm-session ADDRESS INDEX HEX | glvm-masks ADDRESS A B
//   glvm-name ADDRESS TEXT   the messages of those calls: "> glvm-… STATUS"
//   events: acc-channel CID STATUS | acc-connect-req CID SID MAJOR.MINOR |
//           acc-disconnect-req CID SID | acc-message CID SID HEX | acc-closed CID REASON
//           glvm-connected ADDRESS MTU STATUS | glvm-disconnected ADDRESS REASON |
//           glvm-written HEX STATUS | glvm-caps TYPE=VALUE… | glvm-battery COUNT HEX |
//           glvm-in-ear HEX | glvm-control ID VALUE | glvm-custom TYPE HEX |
//           glvm-version TYPE HEX | glvm-session INDEX HEX | glvm-key-status VALUE |
//           glvm-stream ADDRESS STATE | glvm-tap INTERVAL
#include <cstring>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "bluetooth/stack/accessory/accessory.h"
#include "bluetooth/stack/l2cap/l2cap.h"
#include "bluetooth/stack/l2cap/tests/system/two_stack_support.h"
#include "bluetooth/stack/profiles/records/records.h"
#include "bluetooth/stack/sdp/sdp.h"
#include "bluetooth/stack/support/support.h"

namespace {

using l2cap_test::emitEvent;
using l2cap_test::fromHex;
using l2cap_test::hex16;
using l2cap_test::parseNumber;
using l2cap_test::reply;
using l2cap_test::toHex;

std::string n(unsigned v) { return std::to_string(v); }
std::string addr(const uint8_t* a) { return l2cap_test::formatAddress(a); }

// ---- The accessory's side ------------------------------------------------------------------------

const ZB_L2CAP_SECURITY_REQUIREMENT kNoSecurity = {{0, 0}};

struct Outgoing {
    uint16_t cid;
    std::vector<uint8_t> bytes;
};
std::deque<Outgoing> gOutgoing;
bool gWriting = false;

void sendNext();

void written(uint16_t, ZB_MBUF* chain, uint16_t, ZB_STATUS) {
    ZB_MBUF_Free(chain);
    gWriting = false;
    sendNext();
}

// One write at a time, in order, as the channel takes them.
void sendNext() {
    while (!gWriting && !gOutgoing.empty()) {
        Outgoing next = std::move(gOutgoing.front());
        gOutgoing.pop_front();
        ZB_MBUF* chain = ZB_MBUF_Alloc(1);
        if (chain == nullptr) continue;
        if (ZB_MBUF_Append(chain, next.bytes.data(), uint16_t(next.bytes.size()), ZB_MBUF_COPY) != ZB_OK) {
            ZB_MBUF_Free(chain);
            continue;
        }
        const ZB_STATUS s = ZB_L2CAP_WriteMBUF(written, next.cid, nullptr, chain, false);
        if (s == ZB_OK) {
            gWriting = true;
        } else {
            ZB_MBUF_Free(chain);
            emitEvent("acc-write-failed " + hex16(next.cid) + " " + n(s));
        }
    }
}

void queue(uint16_t cid, uint16_t type, uint16_t serviceId, const std::vector<uint8_t>& body) {
    std::vector<uint8_t> b = {uint8_t(type), uint8_t(type >> 8), uint8_t(serviceId), uint8_t(serviceId >> 8)};
    b.insert(b.end(), body.begin(), body.end());
    gOutgoing.push_back({cid, std::move(b)});
    sendNext();
}

void accConnected(uint16_t cid, uint16_t, uint16_t, ZB_STATUS status) {
    emitEvent("acc-channel " + hex16(cid) + " " + n(status));
}
void accDisconnected(uint16_t cid, ZB_STATUS reason) {
    std::deque<Outgoing> kept;
    for (Outgoing& o : gOutgoing)
        if (o.cid != cid) kept.push_back(std::move(o));
    gOutgoing.swap(kept);
    gWriting = false;
    emitEvent("acc-closed " + hex16(cid) + " " + n(reason));
}
void accData(uint16_t cid, const uint8_t* data, uint16_t length) {
    if (length < 4) {
        emitEvent("acc-short " + hex16(cid) + " " + toHex(data, length));
        return;
    }
    const uint16_t type = uint16_t(data[0] | data[1] << 8);
    const uint16_t sid = uint16_t(data[2] | data[3] << 8);
    if (type == GLV_PACKET_CONNECT_REQ) {
        const std::string version = length >= 8 ? n(uint16_t(data[4] | data[5] << 8)) + "." + n(uint16_t(data[6] | data[7] << 8)) : "-";
        emitEvent("acc-connect-req " + hex16(cid) + " " + n(sid) + " " + version);
        // Accepted: result 0, the accessory's version 1.2, eight parameter bytes.
        queue(cid, GLV_PACKET_CONNECT_RSP, sid, {0, 0, 1, 0, 2, 0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88});
    } else if (type == GLV_PACKET_DISCONNECT_REQ) {
        emitEvent("acc-disconnect-req " + hex16(cid) + " " + n(sid));
        queue(cid, GLV_PACKET_DISCONNECT_RSP, sid, {0, 0});
    } else if (type == GLV_PACKET_DATA) {
        emitEvent("acc-message " + hex16(cid) + " " + n(sid) + " " + toHex(data + 4, uint16_t(length - 4)));
    } else {
        emitEvent("acc-packet " + hex16(cid) + " " + toHex(data, length));
    }
}

void accConnectInd(uint16_t, const uint8_t*, uint16_t cid) {
    ZB_L2CAP_CONNECT_PARAMS params{};
    params.inMtu = GLV_L2CAP_IN_MTU;
    params.flushTimeout = 0xFFFF;
    const ZB_STATUS s = ZB_L2CAP_Accept(accConnected, accDisconnected, accData, cid, &params, 1, kNoSecurity.words);
    if (s != ZB_OK) emitEvent("acc-accept-failed " + hex16(cid) + " " + n(s));
}

// The accessory control record; kept while the database holds it.
struct Record {
    ZB_DataElement serviceClass[1];
    ZB_DataElement l2cap[2];
    ZB_DataElement protocols[1];
    ZB_SDPDB_ATTRIBUTE attributes[2];
    uint32_t handle = 0;
};
Record gRecord;

ZB_DI_HANDLE gDeviceId = 0;

ZB_STATUS addRecord(uint16_t psm) {
    if (gRecord.handle != 0) return ZB_OK;
    if (gDeviceId == 0) {
        ZB_DI_RECORD id{};
        id.vendorId = 0x0F0F;
        id.productId = 0x2002;
        id.version = 0x0100;
        id.primaryRecord = 1;
        id.vendorIdSource = 1;
        if (const ZB_STATUS s = ZB_DI_Register(&id, &gDeviceId); s != ZB_OK) return s;
    }
    static const uint8_t kUuid[16] = {0x72, 0x21, 0xEC, 0x74, 0x0B, 0xAD, 0x4D, 0x01,
                                      0x8F, 0x77, 0x99, 0x7B, 0x2B, 0xE0, 0x72, 0x2A};
    Record& r = gRecord;
    r.serviceClass[0] = ZB_DataElement{};
    r.serviceClass[0].type = ZB_DATAELEM_UUID;
    r.serviceClass[0].size = 16;
    r.serviceClass[0].value.bytes = kUuid;
    r.l2cap[0] = ZB_DataElement_Scalar(ZB_DATAELEM_UUID, 2, 0x0100);
    r.l2cap[1] = ZB_DataElement_Scalar(ZB_DATAELEM_UINT, 2, psm);
    r.protocols[0] = ZB_DataElement_List(ZB_DATAELEM_SEQ, r.l2cap, 2);
    r.attributes[0] = {0x0001, ZB_DataElement_List(ZB_DATAELEM_SEQ, r.serviceClass, 1)};
    r.attributes[1] = {0x0004, ZB_DataElement_List(ZB_DATAELEM_SEQ, r.protocols, 1)};
    const ZB_SDPDB_RECORD record = {r.attributes, 2, nullptr, 0};
    return ZB_SDPDB_AddServiceRecord(&record, &r.handle);
}

// ---- This stack's accessory control client ---------------------------------------------------------

const GLVM_CALLBACKS kCallbacks = [] {
    GLVM_CALLBACKS cb{};
    cb.connectResult = [](const uint8_t* a, uint16_t mtu, ZB_STATUS s) {
        emitEvent("glvm-connected " + addr(a) + " " + n(mtu) + " " + n(s));
    };
    cb.disconnected = [](const uint8_t* a, ZB_STATUS r) { emitEvent("glvm-disconnected " + addr(a) + " " + n(r)); };
    cb.writeComplete = [](const uint8_t*, const uint8_t* m, uint16_t l, ZB_STATUS s) {
        emitEvent("glvm-written " + toHex(m, l) + " " + n(s));
    };
    cb.capabilities = [](const uint8_t*, uint8_t count, const GLVM_CAPABILITY* caps) {
        std::string e = "glvm-caps";
        for (uint8_t i = 0; i < count; ++i) e += " " + n(caps[i].type) + "=" + n(caps[i].value);
        emitEvent(e);
    };
    cb.batteryInfo = [](const uint8_t*, uint8_t count, const uint8_t* entries) {
        emitEvent("glvm-battery " + n(count) + " " + toHex(entries, uint16_t(count * 5u)));
    };
    cb.inEarState = [](const uint8_t*, const uint8_t* s) { emitEvent("glvm-in-ear " + toHex(s, 2)); };
    cb.streamState = [](const uint8_t*, const uint8_t* d, uint8_t s) { emitEvent("glvm-stream " + addr(d) + " " + n(s)); };
    cb.custom = [](const uint8_t*, uint32_t t, uint16_t l, const uint8_t* d) {
        emitEvent("glvm-custom " + n(t) + " " + toHex(d, l));
    };
    cb.keyStatus = [](const uint8_t*, uint16_t v) { emitEvent("glvm-key-status " + n(v)); };
    cb.tapInterval = [](const uint8_t*, uint32_t i) { emitEvent("glvm-tap " + n(i)); };
    cb.controlCommand = [](const uint8_t*, uint8_t id, uint32_t v) { emitEvent("glvm-control " + n(id) + " " + n(v)); };
    cb.versionInfo = [](const uint8_t*, uint8_t t, uint16_t l, const uint8_t* d) {
        emitEvent("glvm-version " + n(t) + " " + toHex(d, l));
    };
    cb.sessionData = [](const uint8_t*, uint8_t s, uint16_t l, const uint8_t* d) {
        emitEvent("glvm-session " + n(s) + " " + toHex(d, l));
    };
    return cb;
}();

std::string run(const std::vector<std::string>& w) {
    if (w.empty() || (w[0].rfind("acc-", 0) != 0 && w[0].rfind("glvm-", 0) != 0)) return "";
    const std::string& name = w[0];
    uint8_t address[6] = {};
    const bool withAddress = w.size() >= 2 && l2cap_test::parseAddress(w[1], address);
    if ((name == "acc-serve" || name == "acc-listen") && w.size() == 2) {
        const auto psm = uint16_t(parseNumber(w[1]));
        ZB_STATUS s = ZB_L2CAP_Register(psm, accConnectInd);
        if (s == ZB_OK && name == "acc-serve") s = addRecord(psm);
        return reply(name, s);
    }
    if ((name == "acc-send" || name == "acc-raw") && w.size() == 3) {
        const auto cid = uint16_t(parseNumber(w[1]));
        const std::vector<uint8_t> bytes = fromHex(w[2]);
        if (name == "acc-send") {
            queue(cid, GLV_PACKET_DATA, GLVM_SERVICE_ID, bytes);
        } else {
            gOutgoing.push_back({cid, bytes});
            sendNext();
        }
        return reply(name, ZB_OK);
    }
    if (name == "acc-reset") {
        GLVM_CLIENT_Reset();
        BT_GLV_Client_Reset();
        gOutgoing.clear();
        gWriting = false;
        return reply(name, ZB_OK);
    }
    if (!withAddress) return reply(name, ZB_STATUS_INVALID_PARAMETERS);
    if (name == "glvm-connect" && w.size() == 3)
        return reply(name, GLVM_CLIENT_Connect(address, uint16_t(parseNumber(w[2])), &kCallbacks));
    if (name == "glvm-disconnect") return reply(name, GLVM_CLIENT_Disconnect(address));
    if (name == "glvm-info") {
        const GLVM_CONNECTION* c = GLVM_CLIENT_FindForTesting(address);
        if (c == nullptr) return reply(name, ZB_STATUS_NOT_CONNECTED);
        char version[16];
        std::snprintf(version, sizeof version, "0x%08x", c->peerVersion);
        return reply(name, ZB_OK, n(c->state) + " " + n(c->mtu) + " " + version);
    }
    if (name == "glvm-setup") return reply(name, GLVM_CLIENT_SendSetupRequest(address));
    if (name == "glvm-battery" && w.size() == 3)
        return reply(name, GLVM_CLIENT_GetBatteryInfo(address, uint8_t(parseNumber(w[2]))));
    if (name == "glvm-control" && w.size() == 4)
        return reply(name, GLVM_CLIENT_SendControlCommand(address, uint8_t(parseNumber(w[2])), parseNumber(w[3])));
    if (name == "glvm-masks" && w.size() == 4)
        return reply(name, GLVM_CLIENT_SetEventMasks(address, uint16_t(parseNumber(w[2])), uint16_t(parseNumber(w[3]))));
    if (name == "glvm-custom" && w.size() == 4) {
        const std::vector<uint8_t> data = fromHex(w[3]);
        return reply(name, GLVM_CLIENT_SendCustomMessage(address, parseNumber(w[2]), uint16_t(data.size()),
                                                         data.empty() ? nullptr : data.data()));
    }
    if (name == "glvm-session" && w.size() == 4) {
        const std::vector<uint8_t> data = fromHex(w[3]);
        return reply(name, GLVM_CLIENT_SendEASessionData(address, uint8_t(parseNumber(w[2])), uint16_t(data.size()),
                                                         data.data()));
    }
    if (name == "glvm-name" && w.size() == 3)
        return reply(name, GLVM_CLIENT_SetRemoteDeviceName(address, 1, uint16_t(w[2].size()),
                                                           reinterpret_cast<const uint8_t*>(w[2].data())));
    return reply(name, ZB_STATUS_INVALID_PARAMETERS);
}

const ZB_StartupHook kInstall([] { l2cap_test::addCommandExtension(run); });

} // namespace
