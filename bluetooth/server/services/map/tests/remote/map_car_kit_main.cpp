// The simulated car kit of the message access system tests: the two-stack
// peer program (its own stack on its own simulated controller, scripted
// line by line on standard input, two_stack_support.h) with the OBEX
// message client and notification server of the OBEX tests
// (obex_commands_support.cpp: obex-open, obex-connect map, obex-setpath,
// obex-get, obex-put, mns-listen) and one command of its own:
//
//   carkit-setup NAME
//       the local name, class of device (audio/video, car audio; audio
//       and rendering service bits), EIR data (the name and the Message
//       Notification Server UUID); pairing requests are answered as a
//       device without input or output that accepts. "> carkit-setup 0",
//       then "carkit-name-set STATUS" and "carkit-eir-set STATUS".
#include <string>
#include <vector>

#include "bluetooth/server/devices/tests/remote/remote_support.h"
#include "bluetooth/stack/devmgr/devmgr.h"
#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/l2cap/tests/system/two_stack_support.h"

namespace {

using l2cap_test::emitEvent;

constexpr uint16_t kMessageNotificationServer = 0x1133;

std::string gName;

void onNameSet(ZB_STATUS status) { emitEvent("carkit-name-set " + std::to_string(status)); }
void onEirSet(ZB_STATUS status) { emitEvent("carkit-eir-set " + std::to_string(status)); }

std::string reply(const std::string& name, ZB_STATUS status) { return "> " + name + " " + std::to_string(status); }

std::string carKitCommand(const std::vector<std::string>& w) {
    if (w.empty() || w[0] != "carkit-setup") return {};
    if (w.size() != 2 || w[1].empty() || w[1].size() > 200) return reply(w[0], ZB_STATUS_INVALID_PARAMETERS);
    gName = w[1];
    ZB_STATUS status = ZB_HCI_WriteLocalName(onNameSet, gName.c_str());
    // Audio/video (major 4), car audio (minor 8); audio and rendering.
    if (status == ZB_OK) status = ZB_DEVMGR_SetDeviceClass(0x0400, 0x20);
    if (status == ZB_OK) status = ZB_DEVMGR_AddServiceClass(0x240000);
    if (status == ZB_OK) status = WriteNameAndUuidsEir(onEirSet, gName, {kMessageNotificationServer});
    if (status == ZB_OK) status = l2cap_test::replyStatus(l2cap_test::runCommand("sec-entity 3 yes"));
    return reply(w[0], status);
}

} // namespace

int main(int argc, char** argv) {
    l2cap_test::addCommandExtension(carKitCommand);
    return l2cap_test::peerMain(argc, argv);
}
