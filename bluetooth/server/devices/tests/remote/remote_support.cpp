/*
 * Builds the SDP records that simulated remote devices register, writes their EIR data and reports
 * how a setup went. Each record builder fills one file-level struct from the innermost elements
 * outwards and hands the record database pointers into it, so that storage has to outlive the
 * registration. The EIR write answers later through the callback it is given, while the setup's
 * own commands run in turn and end in one reply line.
 */
#include "bluetooth/server/devices/tests/remote/remote_support.h"

#include <algorithm>
#include <cstring>
#include <string>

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

// Each nesting level has its own array because a sequence element only points at its children.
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

struct DeviceIdRecord {
    ZB_DataElement classes[1];
    ZB_SDPDB_ATTRIBUTE attributes[8];
} gDeviceId;

} // namespace

ZB_STATUS AddAudioSinkRecord(uint16_t features) {
    SinkRecord& r = gSink;
    r.classes[0] = Uuid16(0x110B);
    r.l2cap[0] = Uuid16(0x0100);
    r.l2cap[1] = Uint(2, 0x0019);
    r.avdtp[0] = Uuid16(0x0019);
    r.avdtp[1] = Uint(2, 0x0103);
    r.protocols[0] = Seq(r.l2cap, 2);
    r.protocols[1] = Seq(r.avdtp, 2);
    r.profile[0] = Uuid16(0x110D);
    r.profile[1] = Uint(2, 0x0103);
    r.profiles[0] = Seq(r.profile, 2);
    r.attributes[0] = {0x0001, Seq(r.classes, 1)};
    r.attributes[1] = {0x0004, Seq(r.protocols, 2)};
    r.attributes[2] = {0x0009, Seq(r.profiles, 1)};
    r.attributes[3] = {0x0311, Uint(2, features)};
    r.texts[0] = {0x0100, Text(r.name)};
    const ZB_SDPDB_RECORD record = {r.attributes, 4, r.texts, 1};
    uint32_t handle = 0;
    return ZB_SDPDB_AddServiceRecord(&record, &handle);
}

ZB_STATUS WriteNameAndUuidsEir(void (*done)(ZB_STATUS), const std::string& name,
                               std::initializer_list<uint16_t> uuids) {
    // The zero fill ends the EIR data: a zero length byte after the last structure says nothing
    // follows.
    uint8_t eir[ZB_EIR_DATA_LENGTH] = {};
    size_t at = 0;
    const size_t nameLength = std::min<size_t>(name.size(), 200);
    // The length byte counts the type byte but not itself: a 10-byte name gives 11.
    eir[at++] = uint8_t(nameLength + 1);
    eir[at++] = 0x09;
    std::memcpy(eir + at, name.data(), nameLength);
    at += nameLength;
    // Two UUIDs give 5: the type byte and twice two bytes.
    eir[at++] = uint8_t(1 + 2 * uuids.size());
    eir[at++] = 0x03;
    for (uint16_t uuid : uuids) {
        // EIR numbers go low byte first, so 0x110B is written as 0B 11.
        eir[at++] = uint8_t(uuid & 0xFF);
        eir[at++] = uint8_t(uuid >> 8);
    }
    return ZB_HCI_WriteEIR(done, 1, eir);
}

void EmitRemoteNameSet(ZB_STATUS status) { l2cap_test::emitEvent("remote-name-set " + std::to_string(status)); }
void EmitRemoteEirSet(ZB_STATUS status) { l2cap_test::emitEvent("remote-eir-set " + std::to_string(status)); }

// The first status that is not 0 stops the commands and is the one reported.
std::string FinishRemoteSetup(const std::string& name, ZB_STATUS status, std::initializer_list<std::string> commands) {
    for (const std::string& line : commands) {
        if (status != ZB_OK) break;
        status = l2cap_test::replyStatus(l2cap_test::runCommand(line));
    }
    return "> " + name + " " + std::to_string(status);
}

ZB_STATUS AddDeviceIdRecord(uint16_t source, uint16_t vendor, uint16_t product, uint16_t version, uint32_t features) {
    DeviceIdRecord& r = gDeviceId;
    // Built as a one-byte number of value 1, then retyped, since the attribute has to be a
    // boolean.
    ZB_DataElement primary = Uint(1, 1);
    primary.type = ZB_DATAELEM_BOOL;
    r.classes[0] = Uuid16(0x1200);
    r.attributes[0] = {0x0001, Seq(r.classes, 1)};
    r.attributes[1] = {0x0200, Uint(2, 0x0103)};
    r.attributes[2] = {0x0201, Uint(2, vendor)};
    r.attributes[3] = {0x0202, Uint(2, product)};
    r.attributes[4] = {0x0203, Uint(2, version)};
    r.attributes[5] = {0x0204, primary};
    r.attributes[6] = {0x0205, Uint(2, source)};
    r.attributes[7] = {0xA000, Uint(4, features)};
    // A count of 7 leaves out the feature word, which therefore has to stay the last attribute.
    const ZB_SDPDB_RECORD record = {r.attributes, uint16_t(features != 0 ? 8 : 7), nullptr, 0};
    uint32_t handle = 0;
    return ZB_SDPDB_AddServiceRecord(&record, &handle);
}
