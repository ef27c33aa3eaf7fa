#include "bluetooth/stack/sdp/zb_sdp_db.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bluetooth/stack/sdp/tests/sdp_test_support.h"
#include "bluetooth/stack/support/support.h"

using namespace sdp_test;

namespace {

// A registered service: ServiceClassIDList { class }, a protocol list
// naming L2CAP and RFCOMM, and one text attribute.
struct Service {
    ZB_DataElement classes[1];
    ZB_DataElement l2cap[1];
    ZB_DataElement protocols[1];
    std::string name = "Serial";
    ZB_SDPDB_ATTRIBUTE attributes[2];
    ZB_SDPDB_ATTRIBUTE texts[1];
    ZB_SDPDB_RECORD record;

    explicit Service(uint16_t serviceClass) {
        classes[0] = Uuid16(serviceClass);
        l2cap[0] = Uuid16(0x0100);
        protocols[0] = Seq(l2cap, 1);
        // Deliberately out of ID order: the walk must sort.
        attributes[0] = {0x0004, Seq(protocols, 1)};
        attributes[1] = {0x0001, Seq(classes, 1)};
        texts[0] = {0x0100, Text(name)};
        record = {attributes, 2, texts, 1};
    }
};

class SdpDb : public ::testing::Test {
protected:
    void SetUp() override {
        ZB_InitFlags_Clear();
        ZB_ConfigTable_Init();
        ASSERT_EQ(ZB_SDPDB_Init(), ZB_OK);
    }
    void TearDown() override { ZB_SDPDB_Shutdown(); }

    std::vector<uint32_t> search(std::vector<ZB_DataElement> pattern) {
        std::vector<uint32_t> handles;
        uint16_t position = 0;
        uint32_t handle = 0;
        while (ZB_SDPDB_ServiceSearch(pattern.data(), static_cast<uint16_t>(pattern.size()), &position, &handle) ==
               ZB_OK) {
            handles.push_back(handle);
        }
        return handles;
    }

    std::vector<uint16_t> attributeIds(uint32_t handle, std::vector<ZB_DataElement> ids,
                                       ZB_STATUS* firstStatus = nullptr) {
        std::vector<uint16_t> out;
        uint32_t position = 0;
        for (int i = 0; i < 1000; ++i) {
            const ZB_SDPDB_ATTRIBUTE* a = nullptr;
            ZB_STATUS s = ZB_SDPDB_AttributeSearch(handle, ids.data(), static_cast<uint16_t>(ids.size()), &position, &a);
            if (i == 0 && firstStatus) *firstStatus = s;
            if (s != ZB_OK) break;
            out.push_back(a->id);
        }
        return out;
    }
};

TEST_F(SdpDb, HandlesDeriveFromTheServiceClassAndStayUnique) {
    Service a(0x1101), b(0x1101);
    uint32_t ha = 0, hb = 0;
    uint32_t state = ZB_SDPDB_GetDatabaseState();
    ASSERT_EQ(ZB_SDPDB_AddServiceRecord(&a.record, &ha), ZB_OK);
    ASSERT_EQ(ZB_SDPDB_AddServiceRecord(&b.record, &hb), ZB_OK);
    EXPECT_EQ(ha, 0x5A421101u);
    EXPECT_EQ(hb, 0x5A431101u);
    EXPECT_EQ(ZB_SDPDB_SetServiceAvailability(ha, 0x80), ZB_OK);
    EXPECT_EQ(ZB_SDPDB_RemoveServiceRecord(hb), ZB_OK);
    EXPECT_EQ(ZB_SDPDB_GetDatabaseState(), state + 4);
}

TEST_F(SdpDb, RefusalsChangeNothing) {
    Service bad(0x1101);
    bad.attributes[1].value = Uuid16(0x1101); // a UUID where a SEQ belongs
    uint32_t state = ZB_SDPDB_GetDatabaseState();
    EXPECT_EQ(ZB_SDPDB_AddServiceRecord(&bad.record, nullptr), ZB_SDP_ATTRIBUTE_NOT_FOUND);
    ZB_SDPDB_RECORD none{bad.attributes, 1, nullptr, 0}; // no 0x0001 at all
    EXPECT_EQ(ZB_SDPDB_AddServiceRecord(&none, nullptr), ZB_SDP_ATTRIBUTE_NOT_FOUND);
    EXPECT_EQ(ZB_SDPDB_RemoveServiceRecord(0), ZB_STATUS_INVALID_PARAMETERS);
    EXPECT_EQ(ZB_SDPDB_RemoveServiceRecord(0x5A429999), ZB_SDP_INVALID_SERVICE_RECORD_HANDLE);
    EXPECT_EQ(ZB_SDPDB_SetServiceAvailability(0, 1), ZB_SDP_INVALID_SERVICE_RECORD_HANDLE);
    EXPECT_EQ(ZB_SDPDB_SetServiceAvailability(0x5A429999, 1), ZB_SDP_INVALID_SERVICE_RECORD_HANDLE);
    EXPECT_EQ(ZB_SDPDB_GetDatabaseState(), state);
    EXPECT_EQ(search({Uuid16(0x1101)}).size(), 0u);
}

TEST_F(SdpDb, SearchMatchesEveryPatternUuidAtAnyDepth) {
    Service a(0x1101), b(0x110A);
    uint32_t ha = 0, hb = 0;
    ZB_SDPDB_AddServiceRecord(&a.record, &ha);
    ZB_SDPDB_AddServiceRecord(&b.record, &hb);
    EXPECT_EQ(search({Uuid16(0x1002)}), (std::vector<uint32_t>{hb, ha})); // public browse root: registered only
    EXPECT_EQ(search({Uuid16(0x1101), Uuid16(0x0100)}), (std::vector<uint32_t>{ha}));
    EXPECT_EQ(search({Uuid32(0x110A)}), (std::vector<uint32_t>{hb}));
    EXPECT_EQ(search({Uuid16(0x1101), Uuid16(0x0003)}), (std::vector<uint32_t>{}));
    EXPECT_EQ(search({Uuid16(0x1000)}), (std::vector<uint32_t>{0u})); // the server's own record
}

TEST_F(SdpDb, AttributesComeOutInIdOrderWithSyntheticOnes) {
    Service a(0x1101);
    uint32_t h = 0;
    ZB_SDPDB_AddServiceRecord(&a.record, &h);
    EXPECT_EQ(attributeIds(h, {Uint(4, 0x0000FFFF)}),
              (std::vector<uint16_t>{0x0000, 0x0001, 0x0002, 0x0004, 0x0005, 0x0006, 0x0008, 0x0100}));
    EXPECT_EQ(attributeIds(h, {Uint(2, 0x0001), Uint(4, 0x00050006)}), (std::vector<uint16_t>{0x0001, 0x0005, 0x0006}));

    ZB_STATUS s = ZB_OK;
    EXPECT_TRUE(attributeIds(h, {Uint(1, 1)}, &s).empty());
    EXPECT_EQ(s, ZB_SDP_ILLEGAL_ARGUMENT);
    EXPECT_TRUE(attributeIds(0x5A420001, {Uint(2, 1)}, &s).empty());
    EXPECT_EQ(s, ZB_SDP_INVALID_SERVICE_RECORD_HANDLE);
    EXPECT_TRUE(attributeIds(h, {}, &s).empty());
    EXPECT_EQ(s, ZB_SDP_ATTRIBUTE_NOT_FOUND);

    // The server record's database state follows the database.
    const ZB_SDPDB_ATTRIBUTE* state = nullptr;
    uint32_t position = 0;
    ZB_DataElement id = Uint(2, 0x0201);
    ASSERT_EQ(ZB_SDPDB_AttributeSearch(0, &id, 1, &position, &state), ZB_OK);
    ASSERT_EQ(state->value.type, ZB_DATAELEM_REFERENCE);
    EXPECT_EQ(state->value.value.target->value.u32, ZB_SDPDB_GetDatabaseState());
}

TEST_F(SdpDb, IdentificationRecordListsTheStackComponents) {
    std::vector<uint16_t> ids = attributeIds(ZB_SDPDB_STACK_RECORD_HANDLE, {Uint(4, 0x0400FFFF)});
    ASSERT_EQ(ids.size(), 0x25u);
    EXPECT_EQ(ids.front(), 0x0400);
    EXPECT_EQ(ids.back(), 0x0424);
    const ZB_SDPDB_ATTRIBUTE* a = nullptr;
    uint32_t position = 0x041C; // L2CAP
    ZB_DataElement range = Uint(4, 0x0400FFFF);
    ASSERT_EQ(ZB_SDPDB_AttributeSearch(ZB_SDPDB_STACK_RECORD_HANDLE, &range, 1, &position, &a), ZB_OK);
    ASSERT_EQ(a->value.size, 2);
    EXPECT_EQ(std::string(a->value.value.elements[0].value.text, a->value.value.elements[0].size), "L2CAP");
    EXPECT_EQ(a->value.value.elements[1].value.u32, 7235u);
}

} // namespace
