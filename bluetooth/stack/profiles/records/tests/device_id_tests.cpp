#include "bluetooth/stack/profiles/records/records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bluetooth/stack/profiles/records/tests/device_id_records.h"
#include "bluetooth/stack/sdp/sdp.h"
#include "bluetooth/stack/support/support.h"

namespace {

using device_id_test::lookup;
using device_id_test::pnpRecords;

// The record as the SDP database holds it, over a fresh database.
class DeviceIdentification : public ::testing::Test {
protected:
    void SetUp() override {
        ZB_InitFlags_Clear();
        ZB_ConfigTable_Init();
        ASSERT_EQ(ZB_SDPDB_Init(), ZB_OK);
        record_.vendorId = 0x004C;
        record_.productId = 0x1234;
        record_.version = 0x0120;
        record_.primaryRecord = 1;
        record_.vendorIdSource = 1;
        record_.secondVendorValue = 1;
        record_.firstVendorValue = 0x00A026C4;
    }
    void TearDown() override {
        for (ZB_DI_HANDLE h : registered_) ZB_DI_Deregister(h);
        ZB_SDPDB_Shutdown();
    }

    ZB_DI_HANDLE add() {
        ZB_DI_HANDLE h = 0;
        EXPECT_EQ(ZB_DI_Register(&record_, &h), ZB_OK);
        if (h != 0) registered_.push_back(h);
        return h;
    }

    // The record's attribute IDs in the order it was registered.
    static std::vector<uint16_t> registeredIds(ZB_DI_HANDLE h) {
        const ZB_SDPDB_ATTRIBUTE* attributes = nullptr;
        uint16_t count = 0;
        std::vector<uint16_t> ids;
        if (!ZB_DI_GetAttributesForTesting(h, &attributes, &count)) return ids;
        for (uint16_t i = 0; i < count; ++i) ids.push_back(attributes[i].id);
        return ids;
    }

    ZB_DI_RECORD record_{};
    std::vector<ZB_DI_HANDLE> registered_;
};

const std::vector<uint16_t> kFixedIds = {0x0001, 0x0200, 0x0201, 0x0202, 0x0203, 0x0204, 0x0205, 0xA000, 0xAFFF};

TEST_F(DeviceIdentification, RefusedRecordsAddNothing) {
    struct Case {
        const char* what;
        uint16_t vendorId;
        uint16_t source;
    };
    const Case cases[] = {{"source 0", 0x004C, 0}, {"source 3", 0x004C, 3}, {"source 0xFFFF", 0x004C, 0xFFFF},
                          {"vendor 0xFFFF", 0xFFFF, 1}, {"vendor 0xFFFF, USB", 0xFFFF, 2}};
    const uint32_t state = ZB_SDPDB_GetDatabaseState();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        record_.vendorId = c.vendorId;
        record_.vendorIdSource = c.source;
        ZB_DI_HANDLE handle = 0x77;
        EXPECT_EQ(ZB_DI_Register(&record_, &handle), ZB_STATUS_INVALID_PARAMETERS);
        EXPECT_EQ(handle, 0x77u) << "no handle is handed out";
    }
    EXPECT_EQ(ZB_DI_Register(nullptr, nullptr), ZB_STATUS_INVALID_PARAMETERS);
    EXPECT_EQ(ZB_SDPDB_GetDatabaseState(), state);
    EXPECT_TRUE(pnpRecords().empty());
}

TEST_F(DeviceIdentification, RecordHoldsTheNineFixedAttributesAndTheValues) {
    record_.vendorIdSource = 2; // the USB forum is accepted too
    const ZB_DI_HANDLE h = add();
    ASSERT_NE(h, 0u);
    EXPECT_EQ(pnpRecords(), std::vector<uint32_t>{h});
    EXPECT_EQ(registeredIds(h), kFixedIds) << "without texts, exactly nine";

    struct Expected {
        uint16_t id;
        uint8_t type;
        uint16_t size;
        uint32_t value;
    };
    const Expected expected[] = {{0x0200, ZB_DATAELEM_UINT, 2, 0x0102}, {0x0201, ZB_DATAELEM_UINT, 2, 0x004C},
                                 {0x0202, ZB_DATAELEM_UINT, 2, 0x1234}, {0x0203, ZB_DATAELEM_UINT, 2, 0x0120},
                                 {0x0204, ZB_DATAELEM_BOOL, 1, 1},      {0x0205, ZB_DATAELEM_UINT, 2, 2},
                                 {0xA000, ZB_DATAELEM_UINT, 4, 0x00A026C4}, {0xAFFF, ZB_DATAELEM_UINT, 2, 1}};
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.id);
        const ZB_SDPDB_ATTRIBUTE* a = lookup(h, e.id);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->value.type, e.type);
        EXPECT_EQ(a->value.size, e.size);
        EXPECT_EQ(a->value.value.u32, e.value);
    }
    const ZB_SDPDB_ATTRIBUTE* classes = lookup(h, 0x0001);
    ASSERT_NE(classes, nullptr);
    ASSERT_EQ(classes->value.type, ZB_DATAELEM_SEQ);
    ASSERT_EQ(classes->value.size, 1);
    EXPECT_EQ(ZB_DataElement_UuidToShort(&classes->value.value.elements[0]), 0x1200u);
    for (uint16_t absent : {0x000A, 0x000B, 0x0101}) EXPECT_EQ(lookup(h, absent), nullptr) << absent;
}

TEST_F(DeviceIdentification, TextsFollowTheFixedAttributesInTheirOrder) {
    const std::string description = "PnP Information";
    const std::string executable = "http://example.invalid/client";
    const std::string documentation = "http://example.invalid/doc";
    struct Case {
        const char* what;
        const char* executable;
        const char* description;
        const char* documentation;
        std::vector<uint16_t> tail;
    };
    const Case cases[] = {
        {"only a description", nullptr, description.c_str(), nullptr, {0x0101}},
        {"all three", executable.c_str(), description.c_str(), documentation.c_str(), {0x000B, 0x0101, 0x000A}},
        {"the two URLs", executable.c_str(), nullptr, documentation.c_str(), {0x000B, 0x000A}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        record_.clientExecutableUrl = c.executable;
        record_.serviceDescription = c.description;
        record_.documentationUrl = c.documentation;
        const ZB_DI_HANDLE h = add();
        std::vector<uint16_t> ids = kFixedIds;
        ids.insert(ids.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(registeredIds(h), ids);
        if (c.description != nullptr) {
            const ZB_SDPDB_ATTRIBUTE* a = lookup(h, 0x0101);
            ASSERT_NE(a, nullptr);
            EXPECT_EQ(a->value.type, ZB_DATAELEM_TEXT);
            EXPECT_EQ(std::string(a->value.value.text, a->value.size), description);
        }
        if (c.documentation != nullptr) {
            const ZB_SDPDB_ATTRIBUTE* a = lookup(h, 0x000A);
            ASSERT_NE(a, nullptr);
            EXPECT_EQ(a->value.type, ZB_DATAELEM_URL);
            EXPECT_EQ(std::string(a->value.value.text, a->value.size), documentation);
        }
    }
}

TEST_F(DeviceIdentification, DeregisterRemovesTheRecordAndAnswersTheDatabaseForOthers) {
    ZB_DI_HANDLE h = 0;
    ASSERT_EQ(ZB_DI_Register(&record_, nullptr), ZB_OK) << "the handle is optional";
    const std::vector<uint32_t> first = pnpRecords();
    ASSERT_EQ(first.size(), 1u);
    registered_.push_back(first[0]);
    h = add();
    ASSERT_NE(h, first[0]) << "a second record gets its own handle";
    EXPECT_EQ(pnpRecords().size(), 2u);

    EXPECT_EQ(ZB_DI_Deregister(h), ZB_OK);
    EXPECT_EQ(pnpRecords(), first);
    EXPECT_TRUE(registeredIds(h).empty()) << "its entry is freed";
    EXPECT_EQ(ZB_DI_Deregister(h), ZB_SDP_INVALID_SERVICE_RECORD_HANDLE) << "already removed";
    EXPECT_EQ(ZB_DI_Deregister(0x5A42ABCD), ZB_SDP_INVALID_SERVICE_RECORD_HANDLE) << "never registered";
    EXPECT_EQ(ZB_DI_Deregister(ZB_SDPDB_SERVER_RECORD_HANDLE), ZB_STATUS_INVALID_PARAMETERS);
    EXPECT_EQ(pnpRecords(), first) << "failed removals change nothing";
    ASSERT_FALSE(registeredIds(first[0]).empty());
}

TEST_F(DeviceIdentification, FailedAddReturnsTheDatabaseStatusAndKeepsNothing) {
    ZB_SDPDB_Shutdown();
    ZB_DI_HANDLE h = 0;
    EXPECT_EQ(ZB_DI_Register(&record_, &h), ZB_STATUS_NOT_INITIALIZED);
    EXPECT_EQ(h, 0u);
    // The leak check of the sanitizer build sees whether both blocks were freed.
}


} // namespace
