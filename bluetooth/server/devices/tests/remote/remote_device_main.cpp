// The simulated remote device of the server's system tests: the two-stack
// peer program (its own stack on its own simulated controller, scripted
// line by line on standard input, two_stack_support.h) with the commands of
// a hands-free headset on top:
//
//   remote-setup NAME CHANNEL [SOURCE VENDOR PRODUCT VERSION [FEATURES]]
//       the local name, class of device (audio/video, hands-free; audio and
//       rendering service bits), EIR data (the complete name and the
//       service UUIDs), SDP records: a hands-free unit on RFCOMM CHANNEL, an
//       audio sink on PSM 25 (AVDTP) and a Device ID (default source 1,
//       vendor 76, product 0x0100, version 1; FEATURES: the maker's
//       feature word, attribute 0xA000, which the accessory's echo answer
//       repeats); the RFCOMM server channel (a hands-free unit that runs
//       the SLC dialogue on each link, handsfree_commands_support.cpp)
//       and PSM 25 accept every channel; pairing requests are answered as
//       a device without input or output that accepts. "> remote-setup 0",
//       then "remote-name-set STATUS" and "remote-eir-set STATUS".
//   sdp-key KEY VALUE
//       a key/value record (PANU, 0x1115) holding the one pair, as the
//       client calls that ask a device's SDP keys read it. "> sdp-key 0".
//   accessory ...  the fast-connect accessory (remote_accessory.cpp)
//   pan-...  the stack's PAN commands (a PAN peer whose frames cross a TAP
//       interface, bluetooth/stack/profiles/pan/tests/system)
//
// The test makes it connectable and discoverable with the peer's own
// commands ("connectable", "discoverable 2"); "sdp-hold on" and
// "hold-psm 0x3 on" hold it silent in the middle of an SDP query or a
// connection, and ending its controller's process takes it off the air.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "bluetooth/server/devices/tests/remote/remote_support.h"
#include "bluetooth/stack/devmgr/devmgr.h"
#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/l2cap/tests/system/two_stack_support.h"
#include "bluetooth/stack/sdp/sdp.h"
#include "bluetooth/stack/sdp/tests/sdp_test_support.h"

namespace remote_accessory {
extern uint32_t gFeatures; // the maker's feature word (0: no attribute)
void install();
} // namespace remote_accessory

namespace {

using l2cap_test::emitEvent;

constexpr uint16_t kHandsfreeUnit = 0x111E;
constexpr uint16_t kGenericAudio = 0x1203;
constexpr uint16_t kAudioSink = 0x110B;
constexpr uint16_t kPnpInformation = 0x1200;
constexpr uint16_t kPanu = 0x1115;
constexpr uint16_t kL2capUuid = 0x0100;
constexpr uint16_t kRfcommUuid = 0x0003;
constexpr uint16_t kBnepPsm = 0x000F;

using sdp_test::Seq;
using sdp_test::Text;
using sdp_test::Uint;
using sdp_test::Uuid16;

ZB_DataElement boolean(bool value) {
    ZB_DataElement e = Uint(1, value ? 1 : 0);
    e.type = ZB_DATAELEM_BOOL;
    return e;
}

// The SDP database keeps pointers into these for the records' lives (the
// program's).
struct HandsfreeRecord {
    ZB_DataElement classes[2];
    ZB_DataElement l2cap[1];
    ZB_DataElement rfcomm[2];
    ZB_DataElement protocols[2];
    ZB_DataElement profile[2];
    ZB_DataElement profiles[1];
    ZB_SDPDB_ATTRIBUTE attributes[4];
    ZB_SDPDB_ATTRIBUTE texts[1];
    std::string name = "Hands-Free unit";
} gHandsfree;

struct KeyValueRecord {
    ZB_DataElement classes[1];
    ZB_DataElement l2cap[2];
    ZB_DataElement protocols[1];
    ZB_SDPDB_ATTRIBUTE attributes[5];
    std::string key, value;
    bool added = false;
} gKeyValue;

struct DeviceIdRecord {
    ZB_DataElement classes[1];
    ZB_SDPDB_ATTRIBUTE attributes[8];
} gDeviceId;

ZB_STATUS addHandsfreeRecord(uint8_t channel) {
    HandsfreeRecord& r = gHandsfree;
    r.classes[0] = Uuid16(kHandsfreeUnit);
    r.classes[1] = Uuid16(kGenericAudio);
    r.l2cap[0] = Uuid16(kL2capUuid);
    r.rfcomm[0] = Uuid16(kRfcommUuid);
    r.rfcomm[1] = Uint(1, channel);
    r.protocols[0] = Seq(r.l2cap, 1);
    r.protocols[1] = Seq(r.rfcomm, 2);
    r.profile[0] = Uuid16(kHandsfreeUnit);
    r.profile[1] = Uint(2, 0x0108);
    r.profiles[0] = Seq(r.profile, 2);
    r.attributes[0] = {0x0001, Seq(r.classes, 2)};
    r.attributes[1] = {0x0004, Seq(r.protocols, 2)};
    r.attributes[2] = {0x0009, Seq(r.profiles, 1)};
    r.attributes[3] = {0x0311, Uint(2, 0x0011)}; // EC/NR, volume control
    r.texts[0] = {0x0100, Text(r.name)};
    const ZB_SDPDB_RECORD record = {r.attributes, 4, r.texts, 1};
    uint32_t handle = 0;
    return ZB_SDPDB_AddServiceRecord(&record, &handle);
}

ZB_STATUS addDeviceIdRecord(uint16_t source, uint16_t vendor, uint16_t product, uint16_t version) {
    DeviceIdRecord& r = gDeviceId;
    r.classes[0] = Uuid16(kPnpInformation);
    r.attributes[0] = {0x0001, Seq(r.classes, 1)};
    r.attributes[1] = {0x0200, Uint(2, 0x0103)};
    r.attributes[2] = {0x0201, Uint(2, vendor)};
    r.attributes[3] = {0x0202, Uint(2, product)};
    r.attributes[4] = {0x0203, Uint(2, version)};
    r.attributes[5] = {0x0204, boolean(true)};
    r.attributes[6] = {0x0205, Uint(2, source)};
    r.attributes[7] = {0xA000, Uint(4, remote_accessory::gFeatures)};
    const ZB_SDPDB_RECORD record = {r.attributes, uint16_t(remote_accessory::gFeatures ? 8 : 7), nullptr, 0};
    uint32_t handle = 0;
    return ZB_SDPDB_AddServiceRecord(&record, &handle);
}

// One pair: the count (0x0200), then the key and its value. Its protocol
// list names L2CAP (BNEP's PSM), which the reader's record search asks for.
ZB_STATUS addKeyValueRecord(const std::string& key, const std::string& value) {
    KeyValueRecord& r = gKeyValue;
    if (r.added) return ZB_STATUS_INVALID_STATE; // the database points into it
    r.key = key;
    r.value = value;
    r.classes[0] = Uuid16(kPanu);
    r.l2cap[0] = Uuid16(kL2capUuid);
    r.l2cap[1] = Uint(2, kBnepPsm);
    r.protocols[0] = Seq(r.l2cap, 2);
    r.attributes[0] = {0x0001, Seq(r.classes, 1)};
    r.attributes[1] = {0x0004, Seq(r.protocols, 1)};
    r.attributes[2] = {0x0200, Uint(2, 1)};
    r.attributes[3] = {0x0201, Text(r.key)};
    r.attributes[4] = {0x0202, Text(r.value)};
    const ZB_SDPDB_RECORD record = {r.attributes, 5, nullptr, 0};
    uint32_t handle = 0;
    const ZB_STATUS status = ZB_SDPDB_AddServiceRecord(&record, &handle);
    r.added = status == ZB_OK;
    return status;
}

std::string gName;

void onNameSet(ZB_STATUS status) { emitEvent("remote-name-set " + std::to_string(status)); }
void onEirSet(ZB_STATUS status) { emitEvent("remote-eir-set " + std::to_string(status)); }

std::string reply(const std::string& name, ZB_STATUS status) { return "> " + name + " " + std::to_string(status); }

std::string remoteCommand(const std::vector<std::string>& w) {
    const std::string& name = w[0];
    if (name == "sdp-key") {
        if (w.size() != 3 || w[1].size() > 100 || w[2].size() > 100) return reply(name, ZB_STATUS_INVALID_PARAMETERS);
        return reply(name, addKeyValueRecord(w[1], w[2]));
    }
    if (name != "remote-setup" || (w.size() != 3 && w.size() != 7 && w.size() != 8)) return {};
    const unsigned channel = unsigned(std::strtoul(w[2].c_str(), nullptr, 0));
    if (w[1].empty() || w[1].size() > 200 || channel < 1 || channel > 30) return reply(name, ZB_STATUS_INVALID_PARAMETERS);
    uint16_t id[4] = {1, 76, 0x0100, 1};
    for (size_t i = 3; i < w.size() && i < 7; ++i) id[i - 3] = uint16_t(std::strtoul(w[i].c_str(), nullptr, 0));
    if (w.size() == 8) remote_accessory::gFeatures = uint32_t(std::strtoul(w[7].c_str(), nullptr, 0));
    gName = w[1];
    ZB_STATUS status = ZB_HCI_WriteLocalName(onNameSet, gName.c_str());
    // Audio/video (major 4), hands-free (minor 2); audio and rendering.
    if (status == ZB_OK) status = ZB_DEVMGR_SetDeviceClass(0x0400, 0x08);
    if (status == ZB_OK) status = ZB_DEVMGR_AddServiceClass(0x240000);
    if (status == ZB_OK)
        status = WriteNameAndUuidsEir(onEirSet, gName, {kHandsfreeUnit, kGenericAudio, kAudioSink, kPnpInformation});
    if (status == ZB_OK) status = addHandsfreeRecord(uint8_t(channel));
    if (status == ZB_OK) status = AddAudioSinkRecord(0x0001); // headphone
    if (status == ZB_OK) status = addDeviceIdRecord(id[0], id[1], id[2], id[3]);
    // Channels and pairing through the peer's own commands.
    // The unit answers the gateway's link with the SLC dialogue: three-way
    // calling, caller id, remote volume, enhanced call status and codec
    // negotiation, CVSD and mSBC ("hf-answer off" keeps it silent).
    for (const std::string& line : {"hf-listen " + std::to_string(channel), std::string("hf-answer 0xB6 1,2"),
                                    std::string("accept 0x19"),
                                    std::string("sec-entity 3 yes")}) {
        if (status != ZB_OK) break;
        status = l2cap_test::replyStatus(l2cap_test::runCommand(line));
    }
    return reply(name, status);
}

} // namespace

int main(int argc, char** argv) {
    l2cap_test::addCommandExtension(remoteCommand);
    remote_accessory::install();
    return l2cap_test::peerMain(argc, argv);
}
