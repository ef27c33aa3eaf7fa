// The hands-free commands of the two-stack harness, in this process and in
// the peer program alike: the audio gateway (hfag-*) and a car kit (hf-*)
// that speaks the Hands-Free Profile's AT dialogue over its own RFCOMM
// link.
//
// Gateway:
//   hfag-reset                     the gateway and RFCOMM dropped (between tests)
//   hfag-register FEATURES CODECS [autook]  registers (service name "Handsfree Gateway")
//   hfag-accept on|off             incoming links accepted (the start) or refused
//   hfag-slc-timeout TICKS         the SLC limit (0: the 60 s default; hfag-reset restores it)
//   hfag-channel                   "> hfag-channel 0 CHANNEL"
//   hfag-connect ADDRESS CHANNEL | hfag-disconnect HANDLE
//   hfag-ok HANDLE STATUS          the application's answer (ZB_HandsfreeAG_SendError)
//   hfag-result HANDLE STATUS NUMBER  a result code with its error number
//   hfag-ring HANDLE NUMBER|- TYPE NAME|- FORCE
//   hfag-ind service|call|setup|held|battery|signal|roam HANDLE VALUE
//   hfag-state CALL SETUP HELD | hfag-network SERVICE ROAM SIGNAL BATTERY
//   hfag-cmee                      "> hfag-cmee 0" (see hfag-result)
//   hfag-text HANDLE COUNT TEXT    COUNT application texts at once: "> hfag-text 0 S1,S2,..."
//   hfag-audio HANDLE connect|disconnect|accept|reject
//   hfag-codec HANDLE CODEC        codec selection (+BCS)
//   hfag-features HANDLE           "> hfag-features 0 FEATURES"
//   hfag-hold MASK                 the call-hold options
//   hfag-set-features FEATURES     the gateway's feature word
//   hfag-sco-claim ADDRESS         another voice application takes the link's SCO
//                                  callbacks first (the link must be up)
//   hfag-vendor FLAG               a vendor command callback ("hfag-vendor-command HANDLE
//                                  NAME FORM PARAM,..."), answering OK itself
//   hfag-fast ADDRESS CHANNEL      a link made from descriptors: "> hfag-fast STATUS HANDLE CID"
//   hfag-fast-set HANDLE FEATURES CODECS-HEX REPORTING ACTIVATION-HEX
//   hfag-fast-destroy ADDRESS CID HANDLE
//   hfag-fast-get                  "> hfag-fast-get 0 FEATURES VALUES-HEX RANGES-HEX HOLD FRAMESIZE"
//   events: hfag-connect-request HANDLE ADDRESS | hfag-connected HANDLE STATUS [ADDRESS]
//           hfag-disconnected HANDLE REASON | hfag-dial HANDLE NUMBER
//           hfag-event EVENT HANDLE FIRST SECOND (every other event)
//
// Car kit:
//   hf-connect ADDRESS CHANNEL     "> hf-connect STATUS HANDLE", then "hf-connected HANDLE STATUS"
//   hf-send HANDLE TEXT...         the words joined by blanks, then a carriage return
//   hf-raw HANDLE HEX              bytes as they are
//   hf-slc HANDLE FEATURES [CODEC,...]  the SLC dialogue, each command after the last
//                                  one's OK: "hf-slc-done HANDLE" or "hf-slc-failed HANDLE LINE"
//   hf-listen CHANNEL              a server channel that accepts every link (the gateway
//                                  connects): "rfcomm-connect-ind HANDLE CHANNEL",
//                                  "rfcomm-connected HANDLE STATUS", "rfcomm-closed HANDLE REASON"
//   hf-answer FEATURES [CODEC,...] | hf-answer off   each link accepted later runs the SLC
//                                  dialogue as hf-slc does (off: the unit says nothing)
//   hf-auto-bcs on|off             +BCS:n answered AT+BCS=n
//   hf-close HANDLE
//   hf-fast ADDRESS CHANNEL        the car kit's side of a link made without signalling
//                                  (the initiator): "> hf-fast STATUS HANDLE CID"
//   hf-fast-remote CID REMOTE      the peer's CID of a fast-connect L2CAP channel, as the
//                                  descriptor gives it (both sides)
//   hf-fast-params ADDRESS CID CHANNEL  the session's and link's frame size (127) and 7
//                                  credits each way (both sides)
//   hf-fast-destroy ADDRESS CID
//   hf-session-cid ADDRESS         "> hf-session-cid 0 CID": the L2CAP channel of the RFCOMM
//                                  session with ADDRESS (for raw-sink)
//   events: hf-line HANDLE LINE (each received line) | hf-closed HANDLE REASON
//           hf-write-failed HANDLE STATUS
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "bluetooth/stack/devmgr/devmgr.h"
#include "bluetooth/stack/l2cap/l2cap.h"
#include "bluetooth/stack/l2cap/tests/system/two_stack_support.h"
#include "bluetooth/stack/profiles/handsfree/handsfree.h"
#include "bluetooth/stack/rfcomm/rfcomm.h"
#include "bluetooth/stack/sdp/sdp.h"
#include "bluetooth/stack/support/support.h"

namespace {

using l2cap_test::reply;
using l2cap_test::parseNumber;

using l2cap_test::emitEvent;
using l2cap_test::formatAddress;
using l2cap_test::fromHex;
using l2cap_test::parseAddress;
using l2cap_test::toHex;

std::string num(unsigned v) { return std::to_string(v); }

// ---- Gateway -----------------------------------------------------------------------------------

bool gAccept = true;
const char kServiceName[] = "Handsfree Gateway";
ZB_SDPDB_ATTRIBUTE gNameAttribute[1];

void onEvent(const ZB_HANDSFREE_EVENT* e) {
    const std::string h = num(e->handle);
    switch (e->event) {
    case ZB_HFAG_EVENT_CONNECT_REQUEST: {
        emitEvent("hfag-connect-request " + h + " " + formatAddress(e->arg1.address));
        const ZB_STATUS s = ZB_HandsfreeAG_AcceptConnection(e->handle, gAccept ? 1 : 0);
        if (s != ZB_OK) emitEvent("hfag-accept-failed " + h + " " + num(s));
        return;
    }
    case ZB_HFAG_EVENT_CONNECTED:
        emitEvent("hfag-connected " + h + " " + num(e->arg2.status) +
                  (e->arg1.address != nullptr ? " " + formatAddress(e->arg1.address) : ""));
        return;
    case ZB_HFAG_EVENT_DISCONNECTED:
        emitEvent("hfag-disconnected " + h + " " + num(e->arg1.values.first));
        return;
    case ZB_HFAG_EVENT_DIAL:
        emitEvent("hfag-dial " + h + " " + e->arg1.text);
        return;
    default:
        emitEvent("hfag-event " + num(e->event) + " " + h + " " + num(e->arg1.values.first) + " " +
                  num(e->arg1.values.second));
        return;
    }
}

const char* optional(const std::string& w) { return w == "-" ? nullptr : w.c_str(); }

void otherScoComplete(ZB_STATUS, ZB_HCI_CONNECTION*, const uint8_t*) {}
void otherScoGone(ZB_STATUS, ZB_HCI_CONNECTION*, ZB_STATUS) {}
ZB_STATUS otherScoRequest(const uint8_t*, uint32_t) { return ZB_OK; }
const ZB_SCO_APP_CALLBACKS kOtherScoApp = {otherScoComplete, otherScoGone, otherScoRequest};

ZB_STATUS onVendorCommand(uint16_t handle, ZB_AT_Command* c) {
    std::string params;
    while (const char* p = ZB_AT_GetNextParam(c, &c->cursor, nullptr)) params += (params.empty() ? "" : ",") + std::string(p);
    emitEvent("hfag-vendor-command " + num(handle) + " " + c->name + " " + num(c->form) + (params.empty() ? "" : " " + params));
    const ZB_STATUS s = ZB_HandsfreeAG_SendError(handle, ZB_OK);
    return s == ZB_OK ? ZB_STATUS_SEND_COMPLETE : s;
}

std::string runGateway(const std::vector<std::string>& w) {
    const std::string& name = w[0];
    uint8_t address[6];
    if (name == "hfag-reset") {
        ZB_HandsfreeAG_Shutdown();
        // A link left open would keep RFCOMM's session past the stack's
        // restart, and the next stack would never see PSM 3 registered.
        ZB_RFCOMM_ResetForTesting();
        ZB_HandsfreeAG_SetSlcTimeout(0);
        gAccept = true;
        return reply(name, ZB_OK);
    }
    if (name == "hfag-register" && (w.size() == 3 || w.size() == 4)) {
        gNameAttribute[0] = {0x0100, ZB_DataElement_Text(ZB_DATAELEM_TEXT, kServiceName)};
        const ZB_HANDSFREE_SDP_ATTRIBUTES attributes = {gNameAttribute, 1};
        uint32_t record = 0;
        const ZB_STATUS s = ZB_HandsfreeAG_Register(&attributes, &record, uint16_t(parseNumber(w[1])), parseNumber(w[2]), onEvent,
                                                    w.size() == 4 && w[3] == "autook" ? 1 : 0);
        return reply(name, s, num(record));
    }
    if (name == "hfag-slc-timeout" && w.size() == 2) {
        ZB_HandsfreeAG_SetSlcTimeout(uint16_t(parseNumber(w[1])));
        return reply(name, ZB_OK);
    }
    if (name == "hfag-accept" && w.size() == 2) {
        gAccept = w[1] == "on";
        return reply(name, ZB_OK);
    }
    if (name == "hfag-channel") return reply(name, ZB_OK, num(ZB_HandsfreeRaw_GetServerChannel()));
    if (name == "hfag-connect" && w.size() == 3 && parseAddress(w[1], address))
        return reply(name, ZB_HandsfreeAG_Connect(address, uint8_t(parseNumber(w[2]))));
    if (name == "hfag-disconnect" && w.size() == 2) return reply(name, ZB_HandsfreeAG_Disconnect(uint16_t(parseNumber(w[1]))));
    if (name == "hfag-ok" && w.size() == 3)
        return reply(name, ZB_HandsfreeAG_SendError(uint16_t(parseNumber(w[1])), ZB_STATUS(parseNumber(w[2]))));
    if (name == "hfag-result" && w.size() == 4)
        return reply(name, ZB_HandsfreeAG_SendResultCode(uint16_t(parseNumber(w[1])), ZB_STATUS(parseNumber(w[2])), parseNumber(w[3])));
    if (name == "hfag-ring" && w.size() == 6)
        return reply(name, ZB_HandsfreeAG_SendRingWithName(uint16_t(parseNumber(w[1])), optional(w[2]), uint8_t(parseNumber(w[3])),
                                                           optional(w[4]), uint8_t(parseNumber(w[5]))));
    if (name == "hfag-ind" && w.size() == 4) {
        using Setter = ZB_STATUS (*)(uint16_t, uint8_t);
        const std::map<std::string, Setter> setters = {
            {"service", ZB_HandsfreeAG_SetServiceIndicator}, {"call", ZB_HandsfreeAG_SetCallIndicator},
            {"setup", ZB_HandsfreeAG_SetCallSetupIndicator}, {"held", ZB_HandsfreeAG_SetCallHeldIndicator},
            {"battery", ZB_HandsfreeAG_SetBatteryIndicator}, {"signal", ZB_HandsfreeAG_SetSignalIndicator},
            {"roam", ZB_HandsfreeAG_SetRoamIndicator}};
        const auto it = setters.find(w[1]);
        if (it == setters.end()) return reply(name, ZB_STATUS_INVALID_PARAMETERS);
        return reply(name, it->second(uint16_t(parseNumber(w[2])), uint8_t(parseNumber(w[3]))));
    }
    if (name == "hfag-state" && w.size() == 4)
        return reply(name, ZB_HandsfreeAG_SetCallState(uint8_t(parseNumber(w[1])), uint8_t(parseNumber(w[2])), uint8_t(parseNumber(w[3]))));
    if (name == "hfag-network" && w.size() == 5)
        return reply(name, ZB_HandsfreeAG_SetNetworkIndicators(uint8_t(parseNumber(w[1])), uint8_t(parseNumber(w[2])),
                                                               uint8_t(parseNumber(w[3])), uint8_t(parseNumber(w[4]))));
    if (name == "hfag-text" && w.size() >= 4) {
        std::string text = "\r\n" + w[3];
        for (size_t i = 4; i < w.size(); ++i) text += " " + w[i];
        text += "\r\n";
        std::string statuses;
        for (unsigned i = 0; i < parseNumber(w[2]); ++i)
            statuses += (i ? "," : "") +
                        num(ZB_HandsfreeAG_SendText(uint16_t(parseNumber(w[1])), text.c_str(), uint16_t(text.size())));
        return reply(name, ZB_OK, statuses);
    }
    if (name == "hfag-audio" && w.size() == 3) {
        const uint16_t h = uint16_t(parseNumber(w[1]));
        if (w[2] == "connect") return reply(name, ZB_HandsfreeAG_ConnectAudio(h));
        if (w[2] == "disconnect") return reply(name, ZB_HandsfreeAG_DisconnectAudio(h));
        if (w[2] == "accept" || w[2] == "reject") return reply(name, ZB_HandsfreeAG_AcceptAudio(h, w[2] == "accept"));
        if (w[2] == "state") return reply(name, ZB_OK, ZB_HandsfreeAG_IsAudioConnected(h) ? "1" : "0");
    }
    if (name == "hfag-codec" && w.size() == 3)
        return reply(name, ZB_HandsfreeAG_SelectCodec(uint16_t(parseNumber(w[1])), parseNumber(w[2])));
    if (name == "hfag-features" && w.size() == 2)
        return reply(name, ZB_OK, num(ZB_HandsfreeAG_GetRemoteFeatures(uint16_t(parseNumber(w[1])))));
    if (name == "hfag-sco-claim" && w.size() == 2 && parseAddress(w[1], address))
        return reply(name, ZB_DEVMGR_RegisterScoApplication(&kOtherScoApp, address));
    if (name == "hfag-set-features" && w.size() == 2) return reply(name, ZB_HandsfreeAG_SetFeatures(uint16_t(parseNumber(w[1]))));
    if (name == "hfag-vendor" && w.size() == 2)
        return reply(name, ZB_HandsfreeAG_RegisterVendorCommandCallback(onVendorCommand, uint8_t(parseNumber(w[1]))));
    if (name == "hfag-hold" && w.size() == 2) return reply(name, ZB_HandsfreeAG_SetCallHoldOptions(uint8_t(parseNumber(w[1]))));
    if (name == "hfag-fast" && w.size() == 3 && parseAddress(w[1], address)) {
        uint16_t cid = 0, handle = 0;
        const ZB_STATUS s = ZB_HandsfreeRaw_FastConnect_CreateChannel(address, uint8_t(parseNumber(w[2])), &cid, &handle, 0);
        return reply(name, s, num(handle) + " " + num(cid));
    }
    if (name == "hfag-fast-set" && w.size() == 6) {
        const uint16_t h = uint16_t(parseNumber(w[1]));
        ZB_STATUS s = ZB_HandsfreeAG_FastConnect_SetRemoteFeatures(h, uint16_t(parseNumber(w[2])));
        const std::vector<uint8_t> codecs = fromHex(w[3]);
        const std::vector<uint8_t> activation = fromHex(w[5]);
        if (s == ZB_OK && !codecs.empty()) s = ZB_HandsfreeAG_FastConnect_SetCodecs(h, codecs.data(), uint32_t(codecs.size()));
        if (s == ZB_OK) s = ZB_HandsfreeAG_FastConnect_SetEventReporting(h, uint8_t(parseNumber(w[4])));
        if (s == ZB_OK)
            s = ZB_HandsfreeAG_FastConnect_SetIndicatorActivation(h, activation.data(), uint32_t(activation.size()));
        return reply(name, s);
    }
    if (name == "hfag-fast-destroy" && w.size() == 4 && parseAddress(w[1], address))
        return reply(name, ZB_HandsfreeAG_FastConnect_DestroyChannel(address, uint16_t(parseNumber(w[2])),
                                                                     uint16_t(parseNumber(w[3]))));
    if (name == "hfag-fast-get") {
        uint16_t features = 0, hold = 0;
        uint8_t values[7] = {}, ranges[7] = {};
        ZB_STATUS s = ZB_HandsfreeAG_GetFeatures(&features);
        if (s == ZB_OK) s = ZB_HandsfreeAG_GetIndicatorValues(values, sizeof values);
        if (s == ZB_OK) s = ZB_HandsfreeAG_GetIndicatorRanges(ranges, sizeof ranges);
        if (s == ZB_OK) s = ZB_HandsfreeAG_GetCallHoldFeatures(0, &hold);
        return reply(name, s,
                     num(features) + " " + toHex(values, 7) + " " + toHex(ranges, 7) + " " + num(hold) + " " +
                         num(ZB_HandsfreeRaw_GetMaxFrameSize()));
    }
    return reply(name, ZB_STATUS_INVALID_PARAMETERS);
}

// ---- Car kit ---------------------------------------------------------------------------------

constexpr uint16_t kFrameSize = 127;
const ZB_RFCOMM_POLICY kNoSecurity = {{0, 0}};

struct CarLink {
    std::string received;               // bytes after the last complete line
    std::deque<std::string> outgoing;   // waiting behind the write in flight
    std::string inFlight;
    bool writing = false;
    std::deque<std::string> script;     // the SLC commands still to send
    bool scripted = false;
};
std::map<uint16_t, CarLink> gCars;
bool gAutoBcs = false;

void carWriteDone(uint16_t handle, const uint8_t*, uint16_t, ZB_STATUS status);

void carPump(uint16_t handle) {
    CarLink& car = gCars[handle];
    if (car.writing || car.outgoing.empty()) return;
    car.inFlight = car.outgoing.front();
    car.outgoing.pop_front();
    const ZB_STATUS s = ZB_RFCOMM_Write(carWriteDone, handle, reinterpret_cast<const uint8_t*>(car.inFlight.data()),
                                        uint16_t(car.inFlight.size()));
    if (s != ZB_OK) {
        emitEvent("hf-write-failed " + num(handle) + " " + num(s));
        return;
    }
    car.writing = true;
}

void carWrite(uint16_t handle, const std::string& bytes) {
    gCars[handle].outgoing.push_back(bytes);
    carPump(handle);
}

void carWriteDone(uint16_t handle, const uint8_t*, uint16_t, ZB_STATUS status) {
    auto it = gCars.find(handle);
    if (it == gCars.end()) return;
    it->second.writing = false;
    if (status != ZB_OK) emitEvent("hf-write-failed " + num(handle) + " " + num(status));
    carPump(handle);
}

void carNextScripted(uint16_t handle) {
    CarLink& car = gCars[handle];
    if (car.script.empty()) {
        car.scripted = false;
        emitEvent("hf-slc-done " + num(handle));
        return;
    }
    const std::string next = car.script.front();
    car.script.pop_front();
    carWrite(handle, next + "\r");
}

void carLine(uint16_t handle, const std::string& line) {
    emitEvent("hf-line " + num(handle) + " " + line);
    CarLink& car = gCars[handle];
    if (car.scripted) {
        if (line == "OK") carNextScripted(handle);
        else if (line == "ERROR" || line.rfind("+CME ERROR", 0) == 0) {
            car.scripted = false;
            emitEvent("hf-slc-failed " + num(handle) + " " + line);
        }
    }
    if (gAutoBcs && line.rfind("+BCS:", 0) == 0) carWrite(handle, "AT+BCS=" + line.substr(5) + "\r");
}

void carData(uint16_t handle, const uint8_t* data, uint16_t length) {
    CarLink& car = gCars[handle];
    car.received.append(reinterpret_cast<const char*>(data), length);
    for (;;) {
        const size_t end = car.received.find("\r\n");
        if (end == std::string::npos) break;
        const std::string line = car.received.substr(0, end);
        car.received.erase(0, end + 2);
        if (!line.empty()) carLine(handle, line);
    }
}

void carClosed(uint16_t handle, ZB_STATUS reason) {
    gCars.erase(handle);
    emitEvent("hf-closed " + num(handle) + " " + num(reason));
}

void carConnected(uint16_t handle, uint16_t, ZB_STATUS status) {
    emitEvent("hf-connected " + num(handle) + " " + num(status));
    if (status != ZB_OK) gCars.erase(handle);
}

const ZB_RFCOMM_INDICATIONS kCarIndications = {carClosed, carData, nullptr, nullptr, nullptr};

// The SLC dialogue of a unit with `features` (and its codecs, when given).
void startSlc(uint16_t handle, unsigned features, const std::string& codecs) {
    CarLink& car = gCars[handle];
    car.script = {"AT+BRSF=" + num(features)};
    if (!codecs.empty()) car.script.push_back("AT+BAC=" + codecs);
    car.script.insert(car.script.end(), {"AT+CIND=?", "AT+CIND?", "AT+CMER=3,0,0,1"});
    if (features & ZB_HF_FEATURE_THREE_WAY) car.script.push_back("AT+CHLD=?");
    car.scripted = true;
    carNextScripted(handle);
}

// ---- The car kit's server channel: the gateway connects to it ----
bool gAnswer = false;
unsigned gAnswerFeatures = 0;
std::string gAnswerCodecs;

void listenerClosed(uint16_t handle, ZB_STATUS reason) {
    emitEvent("rfcomm-closed " + num(handle) + " " + num(reason));
    carClosed(handle, reason);
}

void listenerAccepted(uint16_t handle, uint16_t, ZB_STATUS status) {
    emitEvent("rfcomm-connected " + num(handle) + " " + num(status));
    if (status != ZB_OK) {
        gCars.erase(handle);
        return;
    }
    if (gAnswer) startSlc(handle, gAnswerFeatures, gAnswerCodecs);
}

const ZB_RFCOMM_INDICATIONS kListenerIndications = {listenerClosed, carData, nullptr, nullptr, nullptr};

void listenerConnectInd(const uint8_t*, uint8_t serverChannel, uint16_t, uint16_t handle) {
    emitEvent("rfcomm-connect-ind " + num(handle) + " " + num(serverChannel));
    gCars[handle] = CarLink{};
    const ZB_STATUS s = ZB_RFCOMM_Accept(listenerAccepted, handle, true);
    if (s != ZB_OK) emitEvent("rfcomm-accept-failed " + num(handle) + " " + num(s));
}

std::string runCar(const std::vector<std::string>& w) {
    const std::string& name = w[0];
    uint8_t address[6];
    if (name == "hf-connect" && w.size() == 3 && parseAddress(w[1], address)) {
        uint16_t handle = 0;
        const ZB_STATUS s = ZB_RFCOMM_Connect(carConnected, &kCarIndications, address, uint8_t(parseNumber(w[2])), kFrameSize,
                                              kFrameSize * 8, &handle, &kNoSecurity);
        if (s == ZB_OK) gCars[handle] = CarLink{};
        return reply(name, s, num(handle));
    }
    if (name == "hf-send" && w.size() >= 3) {
        std::string text = w[2];
        for (size_t i = 3; i < w.size(); ++i) text += " " + w[i];
        carWrite(uint16_t(parseNumber(w[1])), text + "\r");
        return reply(name, ZB_OK);
    }
    if (name == "hf-raw" && w.size() == 3) {
        const std::vector<uint8_t> bytes = fromHex(w[2]);
        carWrite(uint16_t(parseNumber(w[1])), std::string(bytes.begin(), bytes.end()));
        return reply(name, ZB_OK);
    }
    if (name == "hf-slc" && (w.size() == 3 || w.size() == 4)) {
        startSlc(uint16_t(parseNumber(w[1])), parseNumber(w[2]), w.size() == 4 ? w[3] : std::string());
        return reply(name, ZB_OK);
    }
    if (name == "hf-listen" && w.size() == 2) {
        uint8_t channel = uint8_t(parseNumber(w[1]));
        const ZB_STATUS s = ZB_RFCOMM_RegisterServer(listenerConnectInd, &kListenerIndications, kFrameSize,
                                                     kFrameSize * 8, &channel, &kNoSecurity);
        return reply(name, s, num(channel));
    }
    if (name == "hf-answer" && w.size() == 2 && w[1] == "off") {
        gAnswer = false;
        return reply(name, ZB_OK);
    }
    if (name == "hf-answer" && (w.size() == 2 || w.size() == 3)) {
        gAnswer = true;
        gAnswerFeatures = parseNumber(w[1]);
        gAnswerCodecs = w.size() == 3 ? w[2] : std::string();
        return reply(name, ZB_OK);
    }
    if (name == "hf-auto-bcs" && w.size() == 2) {
        gAutoBcs = w[1] == "on";
        return reply(name, ZB_OK);
    }
    if (name == "hf-close" && w.size() == 2) return reply(name, ZB_RFCOMM_Disconnect(uint16_t(parseNumber(w[1]))));
    if (name == "hf-fast" && w.size() == 3 && parseAddress(w[1], address)) {
        uint16_t handle = 0, cid = 0;
        const ZB_STATUS s = ZB_RFCOMM_createChannelForFastConnect(carConnected, &kCarIndications, address,
                                                                  uint8_t(parseNumber(w[2])), kFrameSize, kFrameSize * 8,
                                                                  &handle, &cid, &kNoSecurity, true);
        if (s == ZB_OK) gCars[handle] = CarLink{};
        return reply(name, s, num(handle) + " " + num(cid));
    }
    if (name == "hf-fast-remote" && w.size() == 3) {
        ZB_L2CAP_CHANNEL* channel = nullptr;
        const ZB_STATUS s = ZB_ChanMan_GetChannel(uint16_t(parseNumber(w[1])), &channel);
        ZB_L2CAP_DYNAMIC_INFO* d = s == ZB_OK && channel != nullptr ? ZB_ChanMan_GetDynamicInfo(channel) : nullptr;
        if (d == nullptr) return reply(name, s == ZB_OK ? ZB_STATUS_NOT_FOUND : s);
        d->remoteCid = uint16_t(parseNumber(w[2]));
        d->outMtu = 1004;
        return reply(name, ZB_OK);
    }
    if (name == "hf-fast-params" && w.size() == 4 && parseAddress(w[1], address)) {
        const uint16_t cid = uint16_t(parseNumber(w[2]));
        ZB_STATUS s = ZB_RFCOMM_FastConnectSetSessionMaxFrameSize(address, cid);
        if (s == ZB_OK) s = ZB_RFCOMM_FastConnectSetLinkParams(cid, uint8_t(parseNumber(w[3])), kFrameSize, 7, true);
        return reply(name, s);
    }
    if (name == "hf-session-cid" && w.size() == 2 && parseAddress(w[1], address)) {
        const ZB_RFCOMM_SESSION* session = ZB_RFCOMM_FindSessionByAddress(address);
        return reply(name, session != nullptr ? ZB_OK : ZB_STATUS_NOT_FOUND, num(session != nullptr ? session->cid : 0));
    }
    if (name == "hf-fast-destroy" && w.size() == 3 && parseAddress(w[1], address))
        return reply(name, ZB_RFCOMM_destroyChannelForFastConnect(address, uint16_t(parseNumber(w[2]))));
    return reply(name, ZB_STATUS_INVALID_PARAMETERS);
}

std::string run(const std::vector<std::string>& w) {
    if (w.empty()) return "";
    if (w[0].rfind("hfag-", 0) == 0) return runGateway(w);
    if (w[0].rfind("hf-", 0) == 0) return runCar(w);
    return "";
}

const ZB_StartupHook kInstall([] { l2cap_test::addCommandExtension(run); });

} // namespace
