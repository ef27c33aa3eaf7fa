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

#include "bluetooth/server/devices/tests/remote/remote_support.h"
#include "bluetooth/stack/devmgr/devmgr.h"
#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/l2cap/tests/system/two_stack_support.h"

namespace {

using l2cap_test::emitEvent;

constexpr uint16_t kAudioSink = 0x110B;

std::string gName;

void onNameSet(ZB_STATUS status) { emitEvent("sink-name-set " + std::to_string(status)); }
void onEirSet(ZB_STATUS status) { emitEvent("sink-eir-set " + std::to_string(status)); }

std::string reply(const std::string& name, ZB_STATUS status) { return "> " + name + " " + std::to_string(status); }

std::string sinkCommand(const std::vector<std::string>& w) {
    if (w[0] != "sink-setup") return {};
    if (w.size() != 2 || w[1].empty() || w[1].size() > 200) return reply(w[0], ZB_STATUS_INVALID_PARAMETERS);
    gName = w[1];
    ZB_STATUS status = ZB_HCI_WriteLocalName(onNameSet, gName.c_str());
    // Audio/video (major 4), headphones (minor 6); audio and rendering.
    if (status == ZB_OK) status = ZB_DEVMGR_SetDeviceClass(0x0400, 0x18);
    if (status == ZB_OK) status = ZB_DEVMGR_AddServiceClass(0x240000);
    if (status == ZB_OK) status = WriteNameAndUuidsEir(onEirSet, gName, {kAudioSink});
    if (status == ZB_OK) status = AddAudioSinkRecord(0x0001); // headphone
    if (status == ZB_OK) status = l2cap_test::replyStatus(l2cap_test::runCommand("sec-entity 3 yes"));
    return reply(w[0], status);
}

} // namespace

int main(int argc, char** argv) {
    l2cap_test::addCommandExtension(sinkCommand);
    return l2cap_test::peerMain(argc, argv);
}
