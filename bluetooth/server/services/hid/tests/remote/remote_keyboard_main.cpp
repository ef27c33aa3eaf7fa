// The simulated HID keyboard of the HID host's system tests: the two-stack
// peer program (its own stack on its own simulated controller, scripted
// line by line on standard input, two_stack_support.h) with a keyboard's
// name, class and records. The keyboard's side of HIDP is the peer's raw
// L2CAP channels, which the test scripts ("send CID HEX"; events
// "connect-ind PSM ADDRESS CID", "data CID HEX").
//
//   hid-keyboard-setup NAME [SOURCE VENDOR PRODUCT [BOOT]]
//       the local name, class of device (peripheral, keyboard), EIR data
//       (the complete name and the HID and Device ID UUIDs), SDP records:
//       a HID device on the control PSM 0x11 with its report descriptor
//       and HIDBootDevice (BOOT, default 1), and a Device ID (default
//       source 1, vendor 0x046D, product 0xB33A); the control and interrupt
//       PSMs accept every channel; pairing requests are answered as a
//       device without input or output that accepts. "> hid-keyboard-setup 0",
//       then "remote-name-set STATUS" and "remote-eir-set STATUS".
#include <cstdlib>
#include <string>
#include <vector>

#include "bluetooth/server/devices/tests/remote/remote_support.h"
#include "bluetooth/stack/devmgr/devmgr.h"
#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/l2cap/tests/system/two_stack_support.h"
#include "bluetooth/stack/sdp/sdp.h"
#include "bluetooth/stack/sdp/tests/sdp_test_support.h"

namespace {

using sdp_test::Seq;
using sdp_test::Text;
using sdp_test::Uint;
using sdp_test::Uuid16;

constexpr uint16_t kHidClass = 0x1124;
constexpr uint16_t kPnpInformation = 0x1200;
constexpr uint16_t kL2capUuid = 0x0100;
constexpr uint16_t kHidpUuid = 0x0011;

// A keyboard with report id 1: modifiers, reserved, six keys in; five LEDs out.
const std::string kDescriptor(
    "\x05\x01\x09\x06\xA1\x01\x85\x01\x05\x07\x19\xE0\x29\xE7\x15\x00\x25\x01\x75\x01\x95\x08\x81\x02"
    "\x95\x01\x75\x08\x81\x01\x95\x06\x75\x08\x15\x00\x25\x65\x05\x07\x19\x00\x29\x65\x81\x00"
    "\x95\x05\x75\x01\x05\x08\x19\x01\x29\x05\x91\x02\x95\x01\x75\x03\x91\x01\xC0",
    65);

// The SDP database keeps pointers into these for the program's life.
struct HidRecord {
    ZB_DataElement classes[1];
    ZB_DataElement l2cap[2];
    ZB_DataElement hidp[1];
    ZB_DataElement protocols[2];
    ZB_DataElement profile[2];
    ZB_DataElement profiles[1];
    ZB_DataElement descriptor[2];
    ZB_DataElement descriptors[1];
    ZB_SDPDB_ATTRIBUTE attributes[6];
} gHid;

ZB_STATUS addHidRecord(bool boot) {
    HidRecord& r = gHid;
    r.classes[0] = Uuid16(kHidClass);
    r.l2cap[0] = Uuid16(kL2capUuid);
    r.l2cap[1] = Uint(2, 0x0011);
    r.hidp[0] = Uuid16(kHidpUuid);
    r.protocols[0] = Seq(r.l2cap, 2);
    r.protocols[1] = Seq(r.hidp, 1);
    r.profile[0] = Uuid16(kHidClass);
    r.profile[1] = Uint(2, 0x0101);
    r.profiles[0] = Seq(r.profile, 2);
    r.descriptor[0] = Uint(1, 0x22);
    r.descriptor[1] = Text(kDescriptor);
    r.descriptors[0] = Seq(r.descriptor, 2);
    ZB_DataElement bootValue = Uint(1, boot ? 1 : 0);
    bootValue.type = ZB_DATAELEM_BOOL;
    r.attributes[0] = {0x0001, Seq(r.classes, 1)};
    r.attributes[1] = {0x0004, Seq(r.protocols, 2)};
    r.attributes[2] = {0x0009, Seq(r.profiles, 1)};
    r.attributes[3] = {0x0202, Uint(1, 0x40)}; // HIDDeviceSubclass: keyboard
    r.attributes[4] = {0x0206, Seq(r.descriptors, 1)};
    r.attributes[5] = {0x020E, bootValue};
    const ZB_SDPDB_RECORD record = {r.attributes, 6, nullptr, 0};
    uint32_t handle = 0;
    return ZB_SDPDB_AddServiceRecord(&record, &handle);
}

std::string gName;

std::string reply(const std::string& name, ZB_STATUS status) { return "> " + name + " " + std::to_string(status); }

std::string keyboardCommand(const std::vector<std::string>& w) {
    const std::string& name = w[0];
    if (name != "hid-keyboard-setup" || (w.size() != 2 && w.size() != 5 && w.size() != 6)) return {};
    if (w[1].empty() || w[1].size() > 200) return reply(name, ZB_STATUS_INVALID_PARAMETERS);
    uint16_t id[3] = {1, 0x046D, 0xB33A};
    for (size_t i = 2; i < w.size() && i < 5; ++i) id[i - 2] = uint16_t(std::strtoul(w[i].c_str(), nullptr, 0));
    const bool boot = w.size() != 6 || w[5] != "0";
    gName = w[1];
    ZB_STATUS status = ZB_HCI_WriteLocalName(EmitRemoteNameSet, gName.c_str());
    // Peripheral (major 5), keyboard (minor bit 0x40).
    if (status == ZB_OK) status = ZB_DEVMGR_SetDeviceClass(0x0500, 0x40);
    if (status == ZB_OK) status = WriteNameAndUuidsEir(EmitRemoteEirSet, gName, {kHidClass, kPnpInformation});
    if (status == ZB_OK) status = addHidRecord(boot);
    if (status == ZB_OK) status = AddDeviceIdRecord(id[0], id[1], id[2], 0x0111, 0);
    return FinishRemoteSetup(name, status, {"accept 0x11", "accept 0x13", "sec-entity 3 yes"});
}

} // namespace

int main(int argc, char** argv) {
    l2cap_test::addCommandExtension(keyboardCommand);
    return l2cap_test::peerMain(argc, argv);
}
