// ATT PDUs from a peer into both sides of the attribute protocol: the
// server's answers over a small database (one value answered later), the
// client's matching of responses to a request it has outstanding and the
// GATT procedures that go on from them. Each input starts from a fresh
// stack.
//
// Input: records [selector, length, bytes]. Selector bit 0 picks the slave
// link; bits 1-4, when not zero, first start client request kind 1-15 on
// that link's bearer (12-15 a GATT procedure); 0xFF moves the clock 31 s on (time-outs) instead of
// delivering anything. The bytes are one ATT PDU.
#include <cstdint>
#include <vector>

#include "bluetooth/stack/gatt/att.h"
#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/l2cap/l2cap.h"
#include "bluetooth/stack/l2cap/tests/l2cap_bringup.h"
#include "bluetooth/stack/le/le_stack.h"
#include "bluetooth/stack/support/support.h"

namespace {

void noTimer(uint32_t) {}
ZB_Time g_now = {1000, 0};
void clock(ZB_Time* out) { *out = g_now; }

ZB_HCI_CONNECTION* linkUp(uint16_t handle, uint8_t role, uint8_t last) {
    uint8_t event[] = {0x01, 0x00, uint8_t(handle), uint8_t(handle >> 8), role, 0x00, last, 0x00, 0x00, 0xDC, 0x1B,
                       0x00, 0x18, 0x00, 0x00, 0x00, 0xF4, 0x01, 0x00};
    ZB_ByteStream bs;
    ByteStream_Init(bs, event, sizeof event);
    ByteStream_Open(bs, BYTESTREAM_READ);
    LE_HandleLeMetaEvent(&bs, nullptr, uint8_t(sizeof event));
    return ZB_HCI_ConnectionFromHandle(handle);
}

// Values: {bytes, answer later}.
struct Value {
    std::vector<uint8_t> bytes;
    bool later;
};
Value g_values[6];
LE_ATT_ATTRIBUTE g_attributes[6];

uint8_t readValue(LE_ATT_ATTRIBUTE* a, uint16_t offset, uint8_t* buffer, uint16_t size, uint16_t* length, uint32_t id,
                  LE_ATT_DB_LINK*, LE_ATT_READ_COMPLETE completion) {
    const Value* v = static_cast<const Value*>(a->valueData);
    if (v->later) {
        // Half of the later answers come back at once, the rest never.
        if (id % 2 == 0) completion(id, 0, v->bytes.data(), uint16_t(v->bytes.size()));
        return ATT_RESULT_PENDING;
    }
    if (offset > v->bytes.size()) return ATT_ERR_INVALID_OFFSET;
    uint16_t n = uint16_t(v->bytes.size() - offset);
    if (n > size) n = size;
    for (uint16_t i = 0; i < n; ++i) buffer[i] = v->bytes[offset + i];
    *length = n;
    return 0;
}

uint8_t writeValue(LE_ATT_ATTRIBUTE* a, uint8_t, uint16_t, const uint8_t* value, uint16_t length, uint32_t,
                   LE_ATT_DB_LINK*, LE_ATT_WRITE_COMPLETE) {
    static_cast<Value*>(a->valueData)->bytes.assign(value, value + (length > 64 ? 64 : length));
    return 0;
}

bool grouping(const ZB_UUID* t) { return t->size == 2 && t->value.uuid16 == 0x2800; }
void ignoreId(uint32_t) {}
void ignoreLink(LE_ATT_DB_LINK*) {}
void executeWrite(uint32_t id, LE_ATT_DB_LINK*, uint8_t, LE_ATT_EXECUTE_COMPLETE completion) {
    if (completion != nullptr && id % 3 != 0) completion(id, id % 3 == 1 ? 0 : ATT_ERR_INVALID_OFFSET, nullptr);
}

void buildDatabase() {
    const struct {
        uint16_t parent, type, extra;
        uint8_t permissions;
        std::vector<uint8_t> value;
        bool later;
    } rows[6] = {
        {0, 0x2800, 5, 0x01, {0x0F, 0x18}, false},
        {1, 0x2803, 0, 0x01, {0x1A, 0x03, 0x00, 0x19, 0x2A}, false},
        {1, 0x2A19, 0, 0x03, {0x64}, false},
        {1, 0x2902, 0, 0x23, {0x00, 0x00}, false},
        {1, 0x2A00, 0, 0x13, std::vector<uint8_t>(300, 0x41), false},
        {1, 0x2A01, 0, 0x03, {0x01, 0x02}, true},
    };
    for (int i = 0; i < 6; ++i) {
        g_values[i] = {rows[i].value, rows[i].later};
        LE_ATT_ATTRIBUTE& a = g_attributes[i];
        a = {};
        a.type.size = 2;
        a.type.value.uuid16 = rows[i].type;
        a.permissions = rows[i].permissions;
        a.read = readValue;
        a.write = writeValue;
        a.valueData = &g_values[i];
        (void)LE_ATT_DB_RegisterAttribute(rows[i].parent, &a, rows[i].extra);
    }
}

bool setUp() {
    g_now = {1000, 0};
    if (l2cap_test::bringUpL2capWithoutThread(noTimer) != ZB_OK) return false;
    ZB_Dispatch_SetClockForTesting(clock);
    if (LE_GAP_Init() != ZB_OK || GATT_Init() != ZB_OK || LE_ATT_DB_Init() != ZB_OK) return false;
    const LE_ATT_DB_CALLBACKS cb = {grouping, ignoreId, ignoreLink, ignoreLink, executeWrite, nullptr, nullptr};
    if (LE_ATT_DB_SetCallbacks(&cb) != ZB_OK) return false;
    buildDatabase();
    return true;
}

void tearDown() {
    LE_GAP_ResetAttributeLayers();
    LE_ATT_DB_Reset();
    ZB_HCI_CONNECTION* c = nullptr;
    while (ZB_HCI_NextLeConnection(&c)) {
        ZB_HCI_ReleaseConnection(c);
        c = nullptr;
    }
    (void)LE_GAP_Terminate();
    LE_Events_Reset();
    LE_SMP_Reset();
    BT_L2CAP_Queue_Terminate();
    ZB_L2CAP_Shutdown();
    ZB_Dispatch_SetClockForTesting(nullptr);
}

// The frames the links sent go, and their writes complete.
void drain() {
    for (int round = 0; round < 8; ++round) {
        if (ZB_L2CAP_TX_QUEUE* q = BT_L2CAP_Queue_Find(LE_ATT_CID))
            while (ZB_L2CAP_TX_FRAME* f = BT_L2CAP_Queue_Dequeue(q)) BT_L2CAP_Queue_FreeFrame(f);
        ZB_Dispatch_RunPending();
        if (!LE_ATT_WriteInFlight()) break;
    }
}

void mtuDone(LE_ATT_BEARER*, uint8_t, uint16_t, void*) {}
void infoDone(LE_ATT_BEARER*, uint8_t, const LE_ATT_HANDLE_UUID* e, uint16_t n, void*) {
    volatile uint16_t sum = 0;
    for (uint16_t i = 0; i < n; ++i) sum = uint16_t(sum + e[i].handle);
}
void byTypeValueDone(LE_ATT_BEARER*, uint8_t, const uint8_t* p, uint16_t n, void*) {
    volatile uint8_t sum = 0;
    for (uint16_t i = 0; i < 4 * n; ++i) sum = uint8_t(sum + p[i]);
}
void byTypeDone(LE_ATT_BEARER*, uint8_t, const LE_ATT_HANDLE_VALUE* e, uint16_t n, uint8_t len, void*) {
    volatile uint8_t sum = 0;
    for (uint16_t i = 0; i < n; ++i)
        for (uint8_t j = 0; j + 2 < len; ++j) sum = uint8_t(sum + e[i].value[j]);
}
void groupDone(LE_ATT_BEARER*, uint8_t, const LE_ATT_GROUP_VALUE* e, uint16_t n, uint8_t len, void*) {
    volatile uint8_t sum = 0;
    for (uint16_t i = 0; i < n; ++i)
        for (uint8_t j = 0; j + 4 < len; ++j) sum = uint8_t(sum + e[i].value[j]);
}
void readDone(LE_ATT_BEARER*, uint8_t, const uint8_t* v, uint16_t n, void*) {
    volatile uint8_t sum = 0;
    for (uint16_t i = 0; i < n; ++i) sum = uint8_t(sum + v[i]);
}
void writeDone(LE_ATT_BEARER*, uint8_t, void*) {}
void prepareDone(LE_ATT_BEARER*, uint8_t, uint16_t, uint16_t, const uint8_t* v, uint16_t n, void*) {
    readDone(nullptr, 0, v, n, nullptr);
}

void servicesDone(ZB_STATUS, const GATT_SERVICE_ENTRY*, uint16_t, void*) {}
void characteristicsDone(ZB_STATUS, const GATT_CHARACTERISTIC_ENTRY*, uint16_t, void*) {}
void gattReadDone(ZB_STATUS, const uint8_t* v, uint16_t n, void*) { readDone(nullptr, 0, v, n, nullptr); }
void gattWriteDone(ZB_STATUS, void*) {}

void startRequest(ZB_HCI_CONNECTION* c, uint8_t kind) {
    LE_ATT_BEARER* b = LE_ATT_FindBearerByConnection(c);
    const uint16_t gatt = GATT_GetHandle(c);
    static const uint8_t longValue[40] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    ZB_UUID type{};
    type.size = 2;
    type.value.uuid16 = kind % 2 ? 0x2800 : 0x2803;
    const uint8_t value[] = {0x0F, 0x18};
    switch (kind) {
    case 1: (void)LE_ATT_SendExchangeMtuReq(b, mtuDone, 517, nullptr); break;
    case 2: (void)LE_ATT_SendFindInfoReq(b, infoDone, 1, 0xFFFF, nullptr); break;
    case 3: (void)LE_ATT_SendFindByTypeValueReq(b, byTypeValueDone, 1, 0xFFFF, 0x2800, value, 2, nullptr); break;
    case 4: (void)LE_ATT_SendReadByTypeReq(b, byTypeDone, 0x08, 1, 0xFFFF, &type, nullptr); break;
    case 5: (void)LE_ATT_SendReadByGroupTypeReq(b, groupDone, 0x10, 1, 0xFFFF, &type, nullptr); break;
    case 6: (void)LE_ATT_SendReadReq(b, readDone, 3, nullptr); break;
    case 7: (void)LE_ATT_SendReadBlobReq(b, readDone, 3, 22, nullptr); break;
    case 8: (void)LE_ATT_SendWriteReq(b, writeDone, 0x12, 3, value, 2, nullptr); break;
    case 9: (void)LE_ATT_SendWriteReq(b, nullptr, 0x52, 3, value, 2, nullptr); break;
    case 10: (void)LE_ATT_SendPrepareWriteReq(b, prepareDone, 3, 0, value, 2, nullptr); break;
    case 11: (void)LE_ATT_SendExecuteWriteReq(b, writeDone, 1, nullptr); break;
    case 12: (void)GATT_DiscoverAllPrimaryServices(gatt, servicesDone, nullptr); break;
    case 13: (void)GATT_DiscoverAllCharacteristics(gatt, characteristicsDone, 1, 0xFFFF, nullptr); break;
    case 14: (void)GATT_ReadCharacteristicValue(gatt, gattReadDone, 3, nullptr); break;
    case 15: (void)GATT_WriteLongCharacteristicValue(gatt, gattWriteDone, 3, 0, longValue, 40, nullptr); break;
    default: break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (setUp()) {
        ZB_HCI_CONNECTION* links[2] = {linkUp(0x0040, 0, 0x2A), linkUp(0x0041, 1, 0x2B)};
        drain();
        size_t at = 0;
        while (links[0] != nullptr && links[1] != nullptr && at + 2 <= size) {
            const uint8_t selector = data[at];
            const size_t length = data[at + 1];
            at += 2;
            if (length > size - at) break;
            if (selector == 0xFF) {
                g_now.seconds += 31;
                ZB_Dispatch_Run();
            } else {
                ZB_HCI_CONNECTION* c = links[selector & 1];
                const uint8_t kind = uint8_t((selector >> 1) & 0x0F);
                if (kind != 0) startRequest(c, kind);
                drain();
                LE_ATT_ReceiveData(c, data + at, uint16_t(length));
            }
            drain();
            at += length;
        }
    }
    tearDown();
    return 0;
}
