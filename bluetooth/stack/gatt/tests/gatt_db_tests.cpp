// The local GATT database: what each add fills in and refuses, the built-in
// readers' values, the property check of updates; and the GATT client of
// one link discovering, reading and writing the database through the ATT
// server of another, each PDU handed across as the air would.
#include <gtest/gtest.h>

#include <vector>

#include "bluetooth/stack/gatt/tests/att_fixture.h"

namespace {

using namespace att_test;

ZB_UUID uuid16(uint16_t v) {
    ZB_UUID u{};
    u.size = 2;
    u.value.uuid16 = v;
    return u;
}
ZB_UUID uuid128(uint8_t last) {
    ZB_UUID u{};
    u.size = 16;
    for (uint8_t i = 0; i < 16; ++i) u.value.uuid128[i] = uint8_t(0xA0 + i);
    u.value.uuid128[15] = last;
    return u;
}

Bytes g_value = {0x64};
uint8_t readLevel(LE_ATT_ATTRIBUTE*, uint16_t offset, uint8_t* buffer, uint16_t size, uint16_t* length, uint32_t,
                  LE_ATT_DB_LINK*, LE_ATT_READ_COMPLETE) {
    if (offset > g_value.size()) return ATT_ERR_INVALID_OFFSET;
    const size_t n = std::min<size_t>(g_value.size() - offset, size);
    std::memcpy(buffer, g_value.data() + offset, n);
    *length = uint16_t(n);
    return 0;
}
uint8_t writeLevel(LE_ATT_ATTRIBUTE*, uint8_t, uint16_t, const uint8_t* value, uint16_t length, uint32_t,
                   LE_ATT_DB_LINK*, LE_ATT_WRITE_COMPLETE) {
    g_value.assign(value, value + length);
    return 0;
}

class GattDb : public AttFixture {
protected:
    void SetUp() override {
        AttFixture::SetUp();
        g_value = {0x64};
        attributes.clear();
    }
    LE_ATT_ATTRIBUTE* record() {
        attributes.push_back(std::make_unique<LE_ATT_ATTRIBUTE>());
        return attributes.back().get();
    }
    static Bytes readOf(LE_ATT_ATTRIBUTE* a, uint16_t offset = 0, uint16_t size = 512) {
        uint8_t buffer[512];
        uint16_t length = 0;
        const uint8_t code = a->read(a, offset, buffer, size, &length, 0, nullptr, nullptr);
        if (code != 0) return Bytes{code, 0xEE};
        return Bytes(buffer, buffer + length);
    }
    std::vector<std::unique_ptr<LE_ATT_ATTRIBUTE>> attributes;
};

TEST_F(GattDb, AddsCheckUuidsAndCallbacks) {
    ZB_UUID odd{};
    odd.size = 4;
    odd.value.uuid32 = 0x12345678;
    EXPECT_EQ(GATT_DB_AddService(record(), true, &odd, 3), ZB_STATUS_SPEC_VIOLATION);
    LE_ATT_ATTRIBUTE* service = record();
    const ZB_UUID battery = uuid16(0x180F);
    ASSERT_EQ(GATT_DB_AddService(service, true, &battery, 4), ZB_OK);
    const ZB_UUID level = uuid16(0x2A19);
    EXPECT_EQ(GATT_DB_AddCharacteristic(service->handle, record(), GATT_PROP_READ, 1, record(), &level, nullptr,
                                        writeLevel),
              LE_GATT_ADD_CHAR_CB_ERROR);
    EXPECT_EQ(GATT_DB_AddCharacteristic(service->handle, record(), GATT_PROP_WRITE, 1, record(), &level, readLevel,
                                        nullptr),
              LE_GATT_ADD_CHAR_PROPERTIES_ERROR);
    EXPECT_EQ(LE_ATT_DB_GetAttribute(2), nullptr) << "nothing registered";
    // A declaration that fits but whose value does not: its entries go.
    LE_ATT_ATTRIBUTE* declaration = record();
    EXPECT_EQ(GATT_DB_AddCharacteristic(service->handle, declaration, GATT_PROP_READ, 0, record(), &level, readLevel,
                                        nullptr),
              LE_GATT_DB_REGISTER_ATTRB_ERROR);
    EXPECT_EQ(LE_ATT_DB_GetAttribute(declaration->handle), nullptr);
    // Handles 3..5 are left: a characteristic of 3 handles fits, then nothing.
    LE_ATT_ATTRIBUTE* value = record();
    value->permissions = LE_ATT_PERM_READ;
    ASSERT_EQ(GATT_DB_AddCharacteristic(service->handle, record(), GATT_PROP_READ, 2, value, &level, readLevel,
                                        nullptr),
              ZB_OK);
    EXPECT_EQ(GATT_DB_AddCharacteristic(service->handle, record(), GATT_PROP_READ, 1, record(), &level, readLevel,
                                        nullptr),
              LE_GATT_DB_REGISTERATION_ERROR);
    // A configuration descriptor is always readable and writable.
    LE_ATT_ATTRIBUTE* ccc = record();
    const ZB_UUID cccType = uuid16(0x2902);
    ASSERT_EQ(GATT_DB_AddDescriptor(ccc, value->handle - 1, 0x10, &cccType, readLevel, writeLevel), ZB_OK);
    EXPECT_EQ(ccc->permissions, 0x13);
}

TEST_F(GattDb, BuiltInReadersAnswerInTheAttributeProtocolsLayout) {
    LE_ATT_ATTRIBUTE* service = record();
    const ZB_UUID custom = uuid128(0x01);
    ASSERT_EQ(GATT_DB_AddService(service, false, &custom, 10), ZB_OK);
    EXPECT_EQ(service->type.value.uuid16, 0x2801);
    EXPECT_EQ(readOf(service).size(), 16u);
    LE_ATT_ATTRIBUTE* include = record();
    ASSERT_EQ(GATT_DB_AddInclude(include, service->handle, service), ZB_OK);
    EXPECT_EQ(readOf(include), (Bytes{0x01, 0x00, 0x0B, 0x00})) << "no UUID for a 128-bit service";
    LE_ATT_ATTRIBUTE* declaration = record();
    LE_ATT_ATTRIBUTE* value = record();
    const ZB_UUID chr = uuid128(0x02);
    ASSERT_EQ(GATT_DB_AddCharacteristic(service->handle, declaration, GATT_PROP_INDICATE, 2, value, &chr, readLevel,
                                        nullptr),
              ZB_OK);
    const Bytes decl = readOf(declaration);
    ASSERT_EQ(decl.size(), 19u);
    EXPECT_EQ(decl[0], GATT_PROP_INDICATE);
    EXPECT_EQ(get16(decl, 1), value->handle);
    EXPECT_EQ(decl[3], 0x02) << "little-endian: the last byte first";
    EXPECT_EQ(readOf(declaration, 20), (Bytes{ATT_ERR_INVALID_OFFSET, 0xEE}));
    EXPECT_EQ(readOf(declaration, 19), Bytes{});
    LE_ATT_ATTRIBUTE* format = record();
    format->builtIn.presentation = {0x04, 0xFE, 0x27AD, 0x01, 0x0000};
    const ZB_UUID formatType = uuid16(0x2904);
    ASSERT_EQ(GATT_DB_AddDescriptor(format, declaration->handle, 0x02, &formatType, nullptr, nullptr), ZB_OK);
    EXPECT_EQ(readOf(format), (Bytes{0x04, 0xFE, 0xAD, 0x27, 0x01, 0x00, 0x00}));
    EXPECT_EQ(format->permissions, LE_ATT_PERM_READ);
    // Updates follow the properties: indicate only.
    LE_ATT_DB_LINK* link = LE_ATT_DB_FindLink(linkUp(0x0040, 1));
    ASSERT_NE(link, nullptr);
    const uint8_t v = 1;
    EXPECT_EQ(GATT_DB_SendUpdate(link, declaration, true, &v, 1), LE_GATT_SENDCHAR_NOTIFY_ERROR);
    EXPECT_EQ(GATT_DB_SendUpdate(link, value, false, &v, 1), LE_GATT_SENDCHAR_UPDATE_UUID_ERROR);
    EXPECT_EQ(GATT_DB_SendUpdate(link, declaration, false, &v, 1), ZB_OK);
    EXPECT_EQ(onlySent(), (Bytes{0x1D, uint8_t(value->handle), 0x00, 0x01}));
}

// ---- One link's client against another link's server -----------------------------------

struct Found {
    std::vector<GATT_SERVICE_ENTRY> services;
    std::vector<GATT_CHARACTERISTIC_ENTRY> characteristics;
    std::vector<uint16_t> descriptors;
    Bytes read;
    ZB_STATUS code = 0xFFFF;
    int calls = 0;
};
Found g_found;
void servicesFound(ZB_STATUS code, const GATT_SERVICE_ENTRY* e, uint16_t n, void*) {
    g_found.services.assign(e, e + n);
    g_found.code = code;
    ++g_found.calls;
}
void characteristicsFound(ZB_STATUS code, const GATT_CHARACTERISTIC_ENTRY* e, uint16_t n, void*) {
    g_found.characteristics.assign(e, e + n);
    g_found.code = code;
    ++g_found.calls;
}
void descriptorsFound(ZB_STATUS code, const GATT_DESCRIPTOR_ENTRY* e, uint16_t n, void*) {
    for (uint16_t i = 0; i < n; ++i) g_found.descriptors.push_back(e[i].type.value.uuid16);
    g_found.code = code;
    ++g_found.calls;
}
void valueRead(ZB_STATUS code, const uint8_t* v, uint16_t n, void*) {
    g_found.read.assign(v, v + n);
    g_found.code = code;
    ++g_found.calls;
}
void written(ZB_STATUS code, void*) {
    g_found.code = code;
    ++g_found.calls;
}

TEST_F(GattDb, AClientFindsReadsAndWritesTheDatabaseThroughTheServer) {
    g_found = Found{};
    ZB_HCI_CONNECTION* client = linkUp(0x0040, 0);
    ZB_HCI_CONNECTION* server = linkUp(0x0041, 1, 0x2B);
    ASSERT_NE(client, nullptr);
    ASSERT_NE(server, nullptr);
    takeSent();
    const LE_ATT_DB_CALLBACKS cb = {
        [](const ZB_UUID* t) { return t->size == 2 && (t->value.uuid16 == 0x2800 || t->value.uuid16 == 0x2801); },
        [](uint32_t) {}, [](LE_ATT_DB_LINK*) {}, [](LE_ATT_DB_LINK*) {},
        [](uint32_t, LE_ATT_DB_LINK*, uint8_t, LE_ATT_EXECUTE_COMPLETE) {}, nullptr, nullptr};
    ASSERT_EQ(LE_ATT_DB_SetCallbacks(&cb), ZB_OK);
    LE_ATT_ATTRIBUTE* gap = record();
    const ZB_UUID gapUuid = uuid16(0x1800);
    ASSERT_EQ(GATT_DB_AddService(gap, true, &gapUuid, 2), ZB_OK);
    LE_ATT_ATTRIBUTE* battery = record();
    const ZB_UUID batteryUuid = uuid16(0x180F);
    ASSERT_EQ(GATT_DB_AddService(battery, true, &batteryUuid, 4), ZB_OK);
    LE_ATT_ATTRIBUTE* value = record();
    value->permissions = LE_ATT_PERM_READ | LE_ATT_PERM_WRITE;
    const ZB_UUID level = uuid16(0x2A19);
    ASSERT_EQ(GATT_DB_AddCharacteristic(battery->handle, record(), GATT_PROP_READ | GATT_PROP_WRITE, 3, value, &level,
                                        readLevel, writeLevel),
              ZB_OK);
    LE_ATT_ATTRIBUTE* description = record();
    static const uint8_t text[] = "Level";
    description->builtIn.fixed = {text, 5};
    const ZB_UUID descriptionType = uuid16(0x2901);
    ASSERT_EQ(GATT_DB_AddDescriptor(description, uint16_t(value->handle - 1), LE_ATT_PERM_READ, &descriptionType,
                                    nullptr, nullptr),
              ZB_OK);

    // The air: what one link sends, the other receives.
    auto air = [&] {
        for (int round = 0; round < 100 && g_found.calls == 0; ++round) {
            const auto sent = takeSent();
            if (sent.empty()) break;
            for (const Sent& s : sent) receive(s.connection == client ? server : client, s.pdu);
        }
    };
    const uint16_t h = GATT_GetHandle(client);
    ASSERT_EQ(GATT_DiscoverAllPrimaryServices(h, servicesFound, nullptr), ZB_OK);
    air();
    ASSERT_EQ(g_found.code, 0);
    ASSERT_EQ(g_found.services.size(), 2u);
    EXPECT_EQ(g_found.services[1].startHandle, battery->handle);
    EXPECT_EQ(g_found.services[1].endHandle, battery->groupEndHandle);
    EXPECT_EQ(g_found.services[1].uuid.value.uuid16, 0x180F);

    g_found.calls = 0;
    ASSERT_EQ(GATT_DiscoverAllCharacteristics(h, characteristicsFound, battery->handle, battery->groupEndHandle,
                                              nullptr),
              ZB_OK);
    air();
    ASSERT_EQ(g_found.characteristics.size(), 1u);
    EXPECT_EQ(g_found.characteristics[0].valueHandle, value->handle);
    EXPECT_EQ(g_found.characteristics[0].properties, GATT_PROP_READ | GATT_PROP_WRITE);

    g_found.calls = 0;
    ASSERT_EQ(GATT_DiscoverAllDescriptors(h, descriptorsFound, uint16_t(value->handle + 1), battery->groupEndHandle,
                                          nullptr),
              ZB_OK);
    air();
    EXPECT_EQ(g_found.descriptors, (std::vector<uint16_t>{0x2901}));

    g_found.calls = 0;
    const uint8_t newLevel[] = {0x32};
    ASSERT_EQ(GATT_WriteCharacteristicValue(h, written, value->handle, newLevel, 1, nullptr), ZB_OK);
    air();
    EXPECT_EQ(g_found.code, 0);
    g_found.calls = 0;
    ASSERT_EQ(GATT_ReadCharacteristicValue(h, valueRead, value->handle, nullptr), ZB_OK);
    air();
    EXPECT_EQ(g_found.read, (Bytes{0x32}));
    g_found.calls = 0;
    ASSERT_EQ(GATT_ReadDescriptorValue(h, valueRead, description->handle, nullptr), ZB_OK);
    air();
    EXPECT_EQ(g_found.read, (Bytes{'L', 'e', 'v', 'e', 'l'}));
    // The description is read only.
    g_found.calls = 0;
    ASSERT_EQ(GATT_WriteDescriptorValue(h, written, description->handle, newLevel, 1, nullptr), ZB_OK);
    air();
    EXPECT_EQ(g_found.code, ATT_ERR_WRITE_NOT_PERMITTED);
}

} // namespace
