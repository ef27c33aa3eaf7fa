// The attribute layers' commands of the two-stack harness, in this process
// and in the peer program alike:
//
//   gatt-publish HEX               a battery service (0x180F) with one level
//                                  characteristic (0x2A19: read, write, notify) holding
//                                  HEX: "> gatt-publish 0 SERVICE VALUEHANDLE"
//   gatt-value                     "> gatt-value 0 HEX" the level as this side holds it
//   gatt-mtu ADDRESS MTU           MTU exchange on the LE link: "gatt-mtu STATUS MTU"
//   gatt-services ADDRESS          primary services: "gatt-services STATUS START-END-UUID …"
//   gatt-characteristics ADDRESS START END  "gatt-characteristics STATUS HANDLE-PROPS-VALUEHANDLE-UUID …"
//   gatt-read ADDRESS HANDLE       "gatt-read STATUS HEX"
//   gatt-write ADDRESS HANDLE HEX  Write Request: "gatt-written STATUS"
//   gatt-notify ADDRESS HEX        the level changes and is notified to the link's peer:
//                                  "> gatt-notify STATUS"; the peer shows "gatt-notified HANDLE HEX"
//   gatt-notify-burst ADDRESS COUNT SIZE  COUNT notifications of the level, SIZE bytes each,
//                                  as fast as the bearer takes them (resumed when its queue
//                                  drains): "gatt-notify-burst-done STATUS"
//   gatt-raw ADDRESS COUNT SIZE    COUNT whole frames of SIZE bytes to the ATT channel
//                                  (0x0004) straight to HCI, from a thread of their own:
//                                  "gatt-raw-done STATUS"
//   gatt-quiet BYTES               writes to the level are counted: "gatt-rx-done N" each
//                                  time BYTES have arrived
//   gatt-flood ADDRESS HANDLE COUNT SIZE  COUNT Write Commands of SIZE bytes through the
//                                  bearer's write pipeline, as fast as it takes them:
//                                  "gatt-flood-done STATUS"
//   gatt-classic-handles START END  the SDP record of ATT over classic links with that
//                                  handle range; channels the peer opens on PSM 0x001F are
//                                  accepted from now on ("gatt-classic-ind ADDRESS" each)
//   gatt-classic-find ADDRESS      the peer's handle range through SDP:
//                                  "gatt-classic-found STATUS START END"
//   gatt-classic-connect ADDRESS   an ATT channel on the classic link:
//                                  "gatt-classic-connected ADDRESS STATUS"
//   gatt-classic-drop ADDRESS      closes it: "gatt-classic-closed ADDRESS REASON" (both sides)
//
// The commands taking a peer ADDRESS use its LE link, or its classic link
// when it has no LE one.
//
// Handles and UUIDs are hexadecimal ("0x2a19"), statuses decimal.
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bluetooth/stack/gatt/att.h"
#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/l2cap/tests/system/two_stack_support.h"
#include "bluetooth/stack/sdp/sdp.h"
#include "bluetooth/stack/support/support.h"

namespace {

using l2cap_test::reply;
using l2cap_test::parseNumber;
using l2cap_test::hex16;

using l2cap_test::emitEvent;


ZB_HCI_CONNECTION* peerLink(const std::string& text) {
    uint8_t typed[7] = {0};
    if (!l2cap_test::parseAddress(text, typed + 1)) return nullptr;
    ZB_HCI_CONNECTION* c = ZB_HCI_LeConnectionFromAddr(typed);
    if (ZB_HCI_IsLeConnection(c)) return c;
    c = ZB_HCI_AclConnectionFromAddr(typed + 1);
    return ZB_HCI_IsAclConnection(c) ? c : nullptr;
}

// ---- ATT over classic links ------------------------------------------------------------------

std::string addressText(uint64_t value) {
    uint8_t bytes[6];
    BT_ATT_AddressBytes(value, bytes);
    return l2cap_test::formatAddress(bytes);
}
void onClassicInd(uint64_t address) {
    emitEvent("gatt-classic-ind " + addressText(address));
    const ZB_STATUS s = ATT_ClassicAccept(address, 1);
    if (s != ZB_OK) emitEvent("gatt-classic-connected " + addressText(address) + " " + std::to_string(s));
}
void onClassicCfm(uint64_t address, ZB_STATUS result) {
    emitEvent("gatt-classic-connected " + addressText(address) + " " + std::to_string(result));
}
void onClassicGone(uint64_t address, ZB_STATUS reason) {
    emitEvent("gatt-classic-closed " + addressText(address) + " " + std::to_string(reason));
}
const BT_ATT_CLASSIC_CALLBACKS kClassicProfile = {onClassicInd, onClassicCfm, onClassicGone};
void classicProfile() {
    static bool registered = false;
    if (!registered) BT_ATT_ClassicRegisterCallbacks(&kClassicProfile);
    registered = true;
}

// The handle range of the ATT protocol element of the peer's record.
unsigned gFoundStart = 0, gFoundEnd = 0;
bool isList(const ZB_DataElement* e) { return e != nullptr && e->type == ZB_DATAELEM_SEQ; }
void examineProtocols(const ZB_DataElement* protocols) {
    for (uint16_t j = 0; isList(protocols) && j < protocols->size; ++j) {
        const ZB_DataElement* p = &protocols->value.elements[j];
        if (!isList(p) || p->size < 3) continue;
        const ZB_DataElement* e = p->value.elements;
        if (e[0].type == ZB_DATAELEM_UUID && ZB_DataElement_UuidToShort(&e[0]) == 0x0007 &&
            e[1].type == ZB_DATAELEM_UINT && e[2].type == ZB_DATAELEM_UINT) {
            gFoundStart = e[1].value.u32 & 0xFFFF;
            gFoundEnd = e[2].value.u32 & 0xFFFF;
        }
    }
}
void onClassicRecords(const void* result, uint16_t more, ZB_STATUS status) {
    const auto* records = static_cast<const ZB_DataElement*>(result);
    for (uint16_t i = 0; status == ZB_OK && isList(records) && i < records->size; ++i) {
        const ZB_DataElement* r = &records->value.elements[i];
        for (uint16_t k = 0; isList(r) && k + 1 < r->size; k += 2)
            if (r->value.elements[k].type == ZB_DATAELEM_UINT && r->value.elements[k].value.u32 == 0x0004)
                examineProtocols(&r->value.elements[k + 1]);
    }
    if (status == ZB_OK && more != 0 && ZB_SDP_ContinueCurrentReq() == ZB_OK) return;
    emitEvent("gatt-classic-found " + std::to_string(status) + " " + hex16(gFoundStart) + " " + hex16(gFoundEnd));
    (void)ZB_SDPClient_Disconnect();
}
void onClassicSdpConnected(ZB_STATUS status) {
    ZB_DataElement uuid{};
    uuid.type = ZB_DATAELEM_UUID;
    uuid.size = 2;
    uuid.value.u32 = BT_ATT_GATT_SERVICE_CLASS;
    ZB_DataElement pattern{};
    pattern.type = ZB_DATAELEM_SEQ;
    pattern.size = 1;
    pattern.value.elements = &uuid;
    ZB_DataElement id{};
    id.type = ZB_DATAELEM_UINT;
    id.size = 2;
    id.value.u32 = 0x0004;
    ZB_DataElement ids{};
    ids.type = ZB_DATAELEM_SEQ;
    ids.size = 1;
    ids.value.elements = &id;
    if (status == ZB_OK) status = ZB_SDPClient_ServiceSearchAttributeRequest(onClassicRecords, &pattern, &ids);
    if (status != ZB_OK) emitEvent("gatt-classic-found " + std::to_string(status) + " 0x0 0x0");
}
void onClassicSdpClosed(ZB_STATUS) {}

std::string runClassic(const std::vector<std::string>& w) {
    const std::string& name = w[0];
    classicProfile();
    if (name == "gatt-classic-handles" && w.size() == 3)
        return reply(name, BT_ATT_ClassicRegisterHandles(uint16_t(parseNumber(w[1])), uint16_t(parseNumber(w[2]))));
    uint8_t address[6];
    if (w.size() != 2 || !l2cap_test::parseAddress(w[1], address)) return reply(name, ZB_STATUS_INVALID_PARAMETERS);
    if (name == "gatt-classic-find") {
        gFoundStart = gFoundEnd = 0;
        return reply(name, ZB_SDPClient_Connect(onClassicSdpConnected, onClassicSdpClosed, address));
    }
    if (name == "gatt-classic-connect") return reply(name, BT_ATT_ClassicConnect(BT_ATT_AddressValue(address)));
    if (name == "gatt-classic-drop") return reply(name, BT_ATT_ClassicDisconnect(BT_ATT_AddressValue(address)));
    return reply(name, ZB_STATUS_INVALID_PARAMETERS);
}

// ---- The published database -------------------------------------------------------------

LE_ATT_ATTRIBUTE gService, gDeclaration, gLevel, gConfiguration;
std::vector<uint8_t> gValue;
uint8_t gConfigurationValue[2] = {0, 0};

uint8_t copyOut(const uint8_t* v, size_t n, uint16_t offset, uint8_t* buffer, uint16_t size, uint16_t* length) {
    if (offset > n) return ATT_ERR_INVALID_OFFSET;
    size_t count = n - offset;
    if (count > size) count = size;
    for (size_t i = 0; i < count; ++i) buffer[i] = v[offset + i];
    *length = uint16_t(count);
    return 0;
}
uint8_t readLevel(LE_ATT_ATTRIBUTE*, uint16_t offset, uint8_t* buffer, uint16_t size, uint16_t* length, uint32_t,
                  LE_ATT_DB_LINK*, LE_ATT_READ_COMPLETE) {
    return copyOut(gValue.data(), gValue.size(), offset, buffer, size, length);
}
uint64_t gQuietTarget = 0;
uint64_t gQuietBytes = 0;
uint8_t writeLevel(LE_ATT_ATTRIBUTE*, uint8_t, uint16_t, const uint8_t* value, uint16_t length, uint32_t,
                   LE_ATT_DB_LINK*, LE_ATT_WRITE_COMPLETE) {
    if (gQuietTarget != 0) {
        gQuietBytes += length;
        if (gQuietBytes >= gQuietTarget) {
            emitEvent("gatt-rx-done " + std::to_string(gQuietBytes));
            gQuietBytes = 0;
        }
        return 0;
    }
    gValue.assign(value, value + length);
    return 0;
}

// ---- Paced series: the write flood and the notification burst -------------------------------

// COUNT sends of one value, as many as the bearer takes now and the rest
// once it drained; `full` is the status of a full bearer.
struct Series {
    bool active = false;
    bool pumping = false;
    size_t left = 0;
    std::vector<uint8_t> value;
    ZB_STATUS full = ZB_OK;
    const char* doneEvent = "";
    std::function<ZB_STATUS(const std::vector<uint8_t>&)> send;

    void start(size_t count, size_t size) {
        left = count;
        value.assign(size, 0x5A);
        active = true;
        pump();
    }
    void pump() {
        if (!active || pumping) return;
        pumping = true;
        while (left > 0) {
            const ZB_STATUS s = send(value);
            if (s == full) break;
            if (s != ZB_OK) {
                active = false;
                emitEvent(std::string(doneEvent) + " " + std::to_string(s));
                break;
            }
            --left;
        }
        pumping = false;
        if (active && left == 0) {
            active = false;
            emitEvent(std::string(doneEvent) + " 0");
        }
    }
};
Series gFlood;  // Write Commands; the flow callback goes on once the pipeline drained
Series gBurst;  // notifications; the database's resumption goes on

void pumpFlood() { gFlood.pump(); }
uint8_t readConfiguration(LE_ATT_ATTRIBUTE*, uint16_t offset, uint8_t* buffer, uint16_t size, uint16_t* length,
                          uint32_t, LE_ATT_DB_LINK*, LE_ATT_READ_COMPLETE) {
    return copyOut(gConfigurationValue, 2, offset, buffer, size, length);
}
uint8_t writeConfiguration(LE_ATT_ATTRIBUTE*, uint8_t, uint16_t, const uint8_t* value, uint16_t length, uint32_t,
                           LE_ATT_DB_LINK*, LE_ATT_WRITE_COMPLETE) {
    if (length != 2) return ATT_ERR_INVALID_VALUE_LENGTH;
    gConfigurationValue[0] = value[0];
    gConfigurationValue[1] = value[1];
    return 0;
}

void updatesResumed(LE_ATT_DB_LINK*) { gBurst.pump(); }

bool grouping(const ZB_UUID* t) { return t->size == 2 && (t->value.uuid16 == 0x2800 || t->value.uuid16 == 0x2801); }
void ignoreId(uint32_t) {}
void ignoreLink(LE_ATT_DB_LINK*) {}

ZB_STATUS publish(const std::vector<uint8_t>& value) {
    if (ZB_STATUS s = GATT_DB_Init(); s != ZB_OK) return s;
    const LE_ATT_DB_CALLBACKS callbacks = {grouping, ignoreId, ignoreLink, updatesResumed, nullptr, nullptr, nullptr};
    if (ZB_STATUS s = LE_ATT_DB_SetCallbacks(&callbacks); s != ZB_OK) return s;
    gValue = value;
    ZB_UUID u{};
    u.size = 2;
    u.value.uuid16 = 0x180F;
    gService = {};
    if (ZB_STATUS s = GATT_DB_AddService(&gService, true, &u, 4); s != ZB_OK) return s;
    u.value.uuid16 = 0x2A19;
    gDeclaration = {};
    gLevel = {};
    gLevel.permissions = LE_ATT_PERM_READ | LE_ATT_PERM_WRITE;
    if (ZB_STATUS s = GATT_DB_AddCharacteristic(gService.handle, &gDeclaration,
                                                GATT_PROP_READ | GATT_PROP_WRITE | GATT_PROP_NOTIFY, 2, &gLevel, &u,
                                                readLevel, writeLevel);
        s != ZB_OK)
        return s;
    u.value.uuid16 = 0x2902;
    gConfiguration = {};
    return GATT_DB_AddDescriptor(&gConfiguration, gDeclaration.handle, 0, &u, readConfiguration, writeConfiguration);
}

// ---- Client completions --------------------------------------------------------------------

void onMtu(ZB_STATUS code, uint16_t mtu, void*) { emitEvent("gatt-mtu " + std::to_string(code) + " " + std::to_string(mtu)); }
void onServices(ZB_STATUS code, const GATT_SERVICE_ENTRY* e, uint16_t n, void*) {
    std::string line = "gatt-services " + std::to_string(code);
    for (uint16_t i = 0; i < n; ++i)
        line += " " + hex16(e[i].startHandle) + "-" + hex16(e[i].endHandle) + "-" +
                hex16(e[i].uuid.size == 2 ? e[i].uuid.value.uuid16 : 0);
    emitEvent(line);
}
void onCharacteristics(ZB_STATUS code, const GATT_CHARACTERISTIC_ENTRY* e, uint16_t n, void*) {
    std::string line = "gatt-characteristics " + std::to_string(code);
    for (uint16_t i = 0; i < n; ++i)
        line += " " + hex16(e[i].handle) + "-" + hex16(e[i].properties) + "-" + hex16(e[i].valueHandle) + "-" +
                hex16(e[i].uuid.size == 2 ? e[i].uuid.value.uuid16 : 0);
    emitEvent(line);
}
void onRead(ZB_STATUS code, const uint8_t* v, uint16_t n, void*) {
    emitEvent("gatt-read " + std::to_string(code) + " " + l2cap_test::toHex(v, n));
}
void onWritten(ZB_STATUS code, void*) { emitEvent("gatt-written " + std::to_string(code)); }
void onNotified(ZB_HCI_CONNECTION*, uint16_t handle, const uint8_t* value, uint16_t length, void*) {
    emitEvent("gatt-notified " + hex16(handle) + " " + l2cap_test::toHex(value, length));
}

std::string run(const std::vector<std::string>& w) {
    const std::string& name = w[0];
    if (name.rfind("gatt-", 0) != 0) return "";
    if (name == "gatt-publish" && w.size() == 2) {
        const ZB_STATUS status = publish(l2cap_test::fromHex(w[1]));
        (void)LE_ATT_RegisterNotificationHandler(onNotified, nullptr);
        return reply(name, status, hex16(gService.handle) + " " + hex16(gLevel.handle));
    }
    if (name == "gatt-value") return reply(name, ZB_OK, l2cap_test::toHex(gValue.data(), gValue.size()));
    if (name == "gatt-quiet" && w.size() == 2) {
        gQuietTarget = parseNumber(w[1]);
        gQuietBytes = 0;
        return reply(name, ZB_OK);
    }
    if (name.rfind("gatt-classic-", 0) == 0) return runClassic(w);
    if (name == "gatt-raw" && w.size() == 4) {
        // sendRawLe takes the stack lock per frame; the caller holds it now.
        std::thread([address = w[1], count = parseNumber(w[2]), size = uint16_t(parseNumber(w[3]))] {
            const ZB_STATUS s = l2cap_test::sendRawLe(address, 0x0004, count, size);
            emitEvent("gatt-raw-done " + std::to_string(s));
        }).detach();
        return reply(name, ZB_OK);
    }
    if (w.size() < 2) return reply(name, ZB_STATUS_INVALID_PARAMETERS);
    ZB_HCI_CONNECTION* link = peerLink(w[1]);
    const uint16_t handle = GATT_GetHandle(link);
    if (handle == 0) return reply(name, ZB_STATUS_NOT_CONNECTED);
    // A client that publishes nothing still hears notifications.
    (void)LE_ATT_RegisterNotificationHandler(onNotified, nullptr);
    if (name == "gatt-mtu" && w.size() == 3)
        return reply(name, GATT_ExchangeMtu(handle, onMtu, uint16_t(parseNumber(w[2])), nullptr));
    if (name == "gatt-services") return reply(name, GATT_DiscoverAllPrimaryServices(handle, onServices, nullptr));
    if (name == "gatt-characteristics" && w.size() == 4)
        return reply(name, GATT_DiscoverAllCharacteristics(handle, onCharacteristics, uint16_t(parseNumber(w[2])),
                                                           uint16_t(parseNumber(w[3])), nullptr));
    if (name == "gatt-read" && w.size() == 3)
        return reply(name, GATT_ReadCharacteristicValue(handle, onRead, uint16_t(parseNumber(w[2])), nullptr));
    if (name == "gatt-write" && w.size() == 4) {
        const std::vector<uint8_t> v = l2cap_test::fromHex(w[3]);
        return reply(name, GATT_WriteCharacteristicValue(handle, onWritten, uint16_t(parseNumber(w[2])), v.data(),
                                                         uint16_t(v.size()), nullptr));
    }
    if (name == "gatt-flood" && w.size() == 5) {
        if (gFlood.active) return reply(name, ZB_BUSY_FAIL);
        static bool flowRegistered = false;
        if (!flowRegistered) flowRegistered = LE_ATT_RegisterFlowCallback(pumpFlood) == ZB_OK;
        gFlood.full = LE_ATT_WRITE_DATA_DROP_ERROR;
        gFlood.doneEvent = "gatt-flood-done";
        gFlood.send = [handle, attribute = uint16_t(parseNumber(w[2]))](const std::vector<uint8_t>& v) {
            return GATT_WriteCharacteristicValue(handle, nullptr, attribute, v.data(), uint16_t(v.size()), nullptr);
        };
        gFlood.start(parseNumber(w[3]), parseNumber(w[4]));
        return reply(name, ZB_OK);
    }
    if (name == "gatt-notify-burst" && w.size() == 4) {
        if (gBurst.active) return reply(name, ZB_BUSY_FAIL);
        gBurst.full = ZB_STATUS_WRITE_IN_PROGRESS;
        gBurst.doneEvent = "gatt-notify-burst-done";
        gBurst.send = [dbLink = LE_ATT_DB_FindLink(link)](const std::vector<uint8_t>& v) {
            return GATT_DB_SendUpdate(dbLink, &gDeclaration, true, v.data(), uint16_t(v.size()));
        };
        gBurst.start(parseNumber(w[2]), parseNumber(w[3]));
        return reply(name, ZB_OK);
    }
    if (name == "gatt-notify" && w.size() == 3) {
        gValue = l2cap_test::fromHex(w[2]);
        return reply(name, GATT_DB_SendUpdate(LE_ATT_DB_FindLink(link), &gDeclaration, true, gValue.data(),
                                              uint16_t(gValue.size())));
    }
    return reply(name, ZB_STATUS_INVALID_PARAMETERS);
}

const ZB_StartupHook kInstall([] { l2cap_test::setCommandExtension(run); });

} // namespace
