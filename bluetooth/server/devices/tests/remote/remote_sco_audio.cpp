// The simulated hands-free unit's voice audio: it answers the gateway's
// audio link, sends the test tone as SCO data and tells how much of what
// it heard was the gateway's tone.
//
//   unit-sco accept|reject     the unit's voice application: an incoming SCO/eSCO
//                            request is answered so ("unit-sco-request ADDRESS",
//                            "unit-sco-connected STATUS HANDLE LINKTYPE",
//                            "unit-sco-disconnected REASON")
//   unit-sco-connect ADDRESS   the unit asks for the audio link itself
//   unit-sco-tone PACKETS    PACKETS packets of 48 bytes of the tone, eight
//                            a dispatcher tick on the unit's voice link, each
//                            after the last one left:
//                            "unit-sco-toned SENT" at the end
//   unit-sco-heard             "> unit-sco-heard 0 PACKETS BYTES TONESAMPLES"
#include <cstring>
#include <string>
#include <vector>

#include "bluetooth/server/audio/handsfree/tests/system/sco_tone.h"
#include "bluetooth/stack/devmgr/devmgr.h"
#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/l2cap/tests/system/two_stack_support.h"
#include "bluetooth/stack/support/support.h"

namespace {

using l2cap_test::emitEvent;
using l2cap_test::formatAddress;
using l2cap_test::parseAddress;
using l2cap_test::parseNumber;
using l2cap_test::reply;

constexpr size_t kPacketSamples = 24; // three periods: every packet starts the tone afresh
constexpr unsigned kBurst = 8;

bool gAccepts = true;
size_t gHeardPackets = 0;
size_t gHeardBytes = 0;
size_t gHeardTone = 0;

struct ToneState {
    unsigned left = 0;
    unsigned sent = 0;
    unsigned inBurst = 0;
    bool running = false;
};
ToneState gTone;

void answerRequest(ZB_DispatchArg* arg) {
    uint8_t address[6];
    std::memcpy(address, arg->data, 6);
    const ZB_STATUS status = ZB_DEVMGR_ScoConnectAccept(address, gAccepts);
    if (status != ZB_OK) emitEvent("unit-sco-answer " + std::to_string(status));
}

ZB_STATUS onRequest(const uint8_t* address, uint32_t) {
    emitEvent("unit-sco-request " + formatAddress(address));
    uint8_t copy[6];
    std::memcpy(copy, address, 6);
    const ZB_DispatchArg arg = {6, copy};
    return ZB_Dispatch_RegisterFunc(answerRequest, &arg, nullptr);
}

void onComplete(ZB_STATUS status, ZB_HCI_CONNECTION* connection, const uint8_t*) {
    const bool sco = ZB_HCI_IsScoConnection(connection);
    emitEvent("unit-sco-connected " + std::to_string(status) + " " + std::to_string(sco ? connection->lmHandle : 0) + " " +
              std::to_string(sco ? connection->sco.linkType : 255));
}

void onDisconnected(ZB_STATUS, ZB_HCI_CONNECTION*, ZB_STATUS reason) {
    gTone.running = false;
    emitEvent("unit-sco-disconnected " + std::to_string(reason));
}

void onData(ZB_HCI_CONNECTION*, uint8_t, const uint8_t* data, uint16_t length, void*) {
    if (data == nullptr) return;
    ++gHeardPackets;
    gHeardBytes += length;
    gHeardTone += kelp::sco_test::toneSamplesIn(data, length);
}

// The unit has one voice link, to its gateway.
ZB_HCI_CONNECTION* voiceLink() {
    ZB_HCI_CONNECTION* cursor = nullptr;
    return ZB_HCI_NextScoConnection(&cursor) ? cursor : nullptr;
}

void finishTone() {
    gTone.running = false;
    emitEvent("unit-sco-toned " + std::to_string(gTone.sent));
}

// One packet of the tone, or the end of the burst.
void sendNext() {
    if (!gTone.running) return;
    if (gTone.left == 0) return finishTone();
    if (gTone.inBurst == kBurst) return;
    ZB_HCI_CONNECTION* sco = voiceLink();
    if (sco == nullptr) return finishTone();
    const std::vector<uint8_t> bytes = kelp::sco_test::toneBytes(kPacketSamples);
    if (ZB_DEVMGR_ScoWrite(sco, bytes.data(), uint8_t(bytes.size()), 0) != ZB_OK) return;
    --gTone.left;
    ++gTone.sent;
    ++gTone.inBurst;
}

void nextBurst(ZB_DispatchArg*) {
    if (!gTone.running) return;
    gTone.inBurst = 0;
    sendNext();
    if (gTone.running) ZB_Dispatch_RegisterTimedFunc(nextBurst, nullptr, 1, nullptr);
}

void onPacketsCompleted(ZB_HCI_CONNECTION*, uint16_t) { sendNext(); }

const ZB_SCO_APP_CALLBACKS kApp = {onComplete, onDisconnected, onRequest};
const ZB_SCO_DATA_CALLBACKS kData = {nullptr, onData, nullptr, onPacketsCompleted, nullptr};

std::string run(const std::vector<std::string>& w) {
    if (w.empty() || w[0].rfind("unit-sco", 0) != 0) return "";
    const std::string& name = w[0];
    uint8_t address[6];
    if (name == "unit-sco" && w.size() == 2 && (w[1] == "accept" || w[1] == "reject")) {
        gAccepts = w[1] == "accept";
        ZB_STATUS status = ZB_DEVMGR_RegisterScoApplication(&kApp, nullptr);
        if (status == ZB_OK || status == ZB_DEVMGR_SCO_ALREADY_REGISTERED)
            status = ZB_DEVMGR_RegisterScoDataApplication(&kData, nullptr, nullptr);
        return reply(name, status == ZB_DEVMGR_SCO_ALREADY_REGISTERED ? ZB_OK : status);
    }
    if (name == "unit-sco-connect" && w.size() == 2 && parseAddress(w[1], address))
        return reply(name, ZB_DEVMGR_ScoCreateConnection(address));
    if (name == "unit-sco-tone" && w.size() == 2) {
        if (voiceLink() == nullptr) return reply(name, ZB_DEVMGR_NO_CONNECTION);
        gTone.left = parseNumber(w[1]);
        gTone.sent = 0;
        gTone.running = true;
        nextBurst(nullptr);
        return reply(name, ZB_OK);
    }
    if (name == "unit-sco-heard")
        return reply(name, ZB_OK,
                     std::to_string(gHeardPackets) + " " + std::to_string(gHeardBytes) + " " + std::to_string(gHeardTone));
    return reply(name, ZB_STATUS_INVALID_PARAMETERS);
}

const ZB_StartupHook kInstall([] { l2cap_test::addCommandExtension(run); });

} // namespace
