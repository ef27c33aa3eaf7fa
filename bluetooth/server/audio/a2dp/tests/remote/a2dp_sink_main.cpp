// The simulated A2DP sink of the A2DP system tests: the two-stack peer
// program (its own stack on its own simulated controller, scripted line by
// line on standard input, two_stack_support.h) with AVDTP's commands
// (avdtp_commands_support.cpp: registration, an SBC sink endpoint, the
// answers) and one of its own:
//
//   sink-setup NAME
//       the local name, class of device (audio/video headphones; audio and
//       rendering service bits), EIR data (the name and the Audio Sink
//       UUID), the Audio Sink SDP record (L2CAP PSM 25, AVDTP 1.3, A2DP
//       1.3); pairing requests are answered as a device without input or
//       output that accepts. "> sink-setup 0", then "sink-name-set STATUS"
//       and "sink-eir-set STATUS".
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "bluetooth/stack/devmgr/devmgr.h"
#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/l2cap/tests/system/two_stack_support.h"
#include "bluetooth/stack/sdp/sdp.h"
#include "bluetooth/stack/sdp/tests/sdp_test_support.h"

namespace {

using l2cap_test::emitEvent;
using sdp_test::Seq;
using sdp_test::Text;
using sdp_test::Uint;
using sdp_test::Uuid16;

constexpr uint16_t kAudioSink = 0x110B;
constexpr uint16_t kAdvancedAudio = 0x110D;
constexpr uint16_t kL2capUuid = 0x0100;
constexpr uint16_t kAvdtpUuid = 0x0019;
constexpr uint16_t kAvdtpPsm = 0x0019;

// The SDP database keeps pointers into it for the program's life.
struct SinkRecord {
    ZB_DataElement classes[1];
    ZB_DataElement l2cap[2];
    ZB_DataElement avdtp[2];
    ZB_DataElement protocols[2];
    ZB_DataElement profile[2];
    ZB_DataElement profiles[1];
    ZB_SDPDB_ATTRIBUTE attributes[4];
    ZB_SDPDB_ATTRIBUTE texts[1];
    std::string name = "Audio Sink";
} gSink;

ZB_STATUS addSinkRecord() {
    SinkRecord& r = gSink;
    r.classes[0] = Uuid16(kAudioSink);
    r.l2cap[0] = Uuid16(kL2capUuid);
    r.l2cap[1] = Uint(2, kAvdtpPsm);
    r.avdtp[0] = Uuid16(kAvdtpUuid);
    r.avdtp[1] = Uint(2, 0x0103);
    r.protocols[0] = Seq(r.l2cap, 2);
    r.protocols[1] = Seq(r.avdtp, 2);
    r.profile[0] = Uuid16(kAdvancedAudio);
    r.profile[1] = Uint(2, 0x0103);
    r.profiles[0] = Seq(r.profile, 2);
    r.attributes[0] = {0x0001, Seq(r.classes, 1)};
    r.attributes[1] = {0x0004, Seq(r.protocols, 2)};
    r.attributes[2] = {0x0009, Seq(r.profiles, 1)};
    r.attributes[3] = {0x0311, Uint(2, 0x0002)}; // headphone
    r.texts[0] = {0x0100, Text(r.name)};
    const ZB_SDPDB_RECORD record = {r.attributes, 4, r.texts, 1};
    uint32_t handle = 0;
    return ZB_SDPDB_AddServiceRecord(&record, &handle);
}

std::string gName;

void onNameSet(ZB_STATUS status) { emitEvent("sink-name-set " + std::to_string(status)); }
void onEirSet(ZB_STATUS status) { emitEvent("sink-eir-set " + std::to_string(status)); }

ZB_STATUS writeEir(const std::string& name) {
    uint8_t eir[ZB_EIR_DATA_LENGTH] = {};
    size_t at = 0;
    const size_t nameLength = std::min<size_t>(name.size(), 200);
    eir[at++] = uint8_t(nameLength + 1);
    eir[at++] = 0x09;
    std::memcpy(eir + at, name.data(), nameLength);
    at += nameLength;
    eir[at++] = 3;
    eir[at++] = 0x03;
    eir[at++] = uint8_t(kAudioSink & 0xFF);
    eir[at++] = uint8_t(kAudioSink >> 8);
    return ZB_HCI_WriteEIR(onEirSet, 1, eir);
}

std::string reply(const std::string& name, ZB_STATUS status) { return "> " + name + " " + std::to_string(status); }

std::string sinkCommand(const std::vector<std::string>& w) {
    if (w[0] != "sink-setup") return {};
    if (w.size() != 2 || w[1].empty() || w[1].size() > 200) return reply(w[0], ZB_STATUS_INVALID_PARAMETERS);
    gName = w[1];
    ZB_STATUS status = ZB_HCI_WriteLocalName(onNameSet, gName.c_str());
    // Audio/video (major 4), headphones (minor 6); audio and rendering.
    if (status == ZB_OK) status = ZB_DEVMGR_SetDeviceClass(0x0400, 0x18);
    if (status == ZB_OK) status = ZB_DEVMGR_AddServiceClass(0x240000);
    if (status == ZB_OK) status = writeEir(gName);
    if (status == ZB_OK) status = addSinkRecord();
    if (status == ZB_OK) status = l2cap_test::replyStatus(l2cap_test::runCommand("sec-entity 3 yes"));
    return reply(w[0], status);
}

} // namespace

int main(int argc, char** argv) {
    l2cap_test::addCommandExtension(sinkCommand);
    return l2cap_test::peerMain(argc, argv);
}
