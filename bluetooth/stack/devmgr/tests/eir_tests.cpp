// The EIR searches over blocks built the way devices send them: names,
// UUID lists of each width (complete and incomplete), manufacturer data,
// and structures that claim more bytes than remain.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "bluetooth/stack/devmgr/devmgr.h"
#include "bluetooth/stack/support/support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A 240-byte block of the structures given (type, data), zero-padded.
struct Eir {
    uint8_t bytes[ZB_EIR_DATA_LENGTH] = {};
    size_t used = 0;
    Eir& add(uint8_t type, const Bytes& data) {
        bytes[used++] = uint8_t(data.size() + 1);
        bytes[used++] = type;
        if (!data.empty()) std::memcpy(bytes + used, data.data(), data.size());
        used += data.size();
        return *this;
    }
};

Bytes le16(std::initializer_list<uint16_t> values) {
    Bytes b;
    for (uint16_t v : values) b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)});
    return b;
}
Bytes le32(std::initializer_list<uint32_t> values) {
    Bytes b;
    for (uint32_t v : values) b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
    return b;
}
// A 128-bit list entry on the Base UUID for a short value.
Bytes onBase(uint32_t value) {
    Bytes b = {0xFB, 0x34, 0x9B, 0x5F, 0x80, 0x00, 0x00, 0x80, 0x00, 0x10, 0x00, 0x00};
    const Bytes v = le32({value});
    b.insert(b.end(), v.begin(), v.end());
    return b;
}
// A vendor 128-bit UUID as the list carries it (little-endian) and in the stack's form.
const Bytes kVendorWire = {0x0F, 0x0E, 0x0D, 0x0C, 0x0B, 0x0A, 0x09, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0x00};
const ZB_UUID128 kVendor = {0x00010203, {0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F}};

constexpr uint32_t kHandsfree = 0x111E;
constexpr uint32_t kAudioSink = 0x110B;

struct UuidCase {
    const char* name;
    Eir eir;
    uint32_t uuid;
    ZB_STATUS status;
    uint32_t verdict;
};

TEST(EirSearch, ServiceUuidVerdicts) {
    const UuidCase cases[] = {
        {"found in a complete 16-bit list", Eir().add(0x03, le16({0x110A, kHandsfree})), kHandsfree, ZB_OK, 1},
        {"found in a 32-bit list", Eir().add(0x05, le32({0x0001111E})), 0x0001111E, ZB_OK, 1},
        {"found as a 128-bit Base UUID entry", Eir().add(0x07, onBase(kHandsfree)), kHandsfree, ZB_OK, 1},
        {"absent from a complete 16-bit list", Eir().add(0x03, le16({0x110A})), kHandsfree, ZB_STATUS_NOT_FOUND, 3},
        {"absent from complete lists of every width",
         Eir().add(0x03, le16({0x110A})).add(0x05, le32({0x2000})).add(0x07, kVendorWire), kHandsfree,
         ZB_STATUS_NOT_FOUND, 1},
        {"absent from an incomplete list", Eir().add(0x02, le16({0x110A})), kHandsfree, ZB_STATUS_NOT_FOUND, 2},
        {"an incomplete list keeps it open beside complete ones",
         Eir().add(0x03, le16({0x110A})).add(0x04, le32({0x2000})).add(0x05, le32({})).add(0x07, kVendorWire),
         kHandsfree, ZB_STATUS_NOT_FOUND, 2},
        {"odd 16-bit list", Eir().add(0x03, {0x1E, 0x11, 0x0A}), kHandsfree, ZB_STATUS_DATA_ERROR, 0},
        {"32-bit list of 6 bytes", Eir().add(0x05, {1, 2, 3, 4, 5, 6}), kHandsfree, ZB_STATUS_DATA_ERROR, 0},
        {"no lists at all", Eir().add(0x09, {'P', 'h', 'o', 'n', 'e'}), kHandsfree, ZB_STATUS_NOT_FOUND, 0},
        {"empty data", Eir(), kAudioSink, ZB_STATUS_NOT_FOUND, 0},
    };
    for (const UuidCase& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t verdict = 99;
        EXPECT_EQ(ZB_EIR_FindServiceUuid(c.eir.bytes, c.uuid, &verdict), c.status);
        EXPECT_EQ(verdict, c.verdict);
    }
    uint32_t verdict = 99;
    EXPECT_EQ(ZB_EIR_FindServiceUuid(nullptr, kHandsfree, &verdict), ZB_STATUS_NOT_FOUND);
    EXPECT_EQ(verdict, 0u);
    EXPECT_EQ(ZB_EIR_FindServiceUuid(nullptr, kHandsfree, nullptr), ZB_STATUS_INVALID_PARAMETERS);
}

TEST(EirSearch, Uuid128Verdicts) {
    struct Case {
        const char* name;
        Eir eir;
        ZB_UUID128 uuid;
        ZB_STATUS status;
        uint32_t verdict;
    } cases[] = {
        {"vendor UUID in the complete list", Eir().add(0x07, kVendorWire), kVendor, ZB_OK, 1},
        {"vendor UUID in the incomplete list", Eir().add(0x06, kVendorWire), kVendor, ZB_OK, 1},
        {"absent from a complete list", Eir().add(0x07, onBase(kHandsfree)), kVendor, ZB_STATUS_NOT_FOUND, 1},
        {"absent from an incomplete list", Eir().add(0x06, onBase(kHandsfree)), kVendor, ZB_STATUS_NOT_FOUND, 2},
        {"a list of 17 bytes", Eir().add(0x07, Bytes(17, 1)), kVendor, ZB_STATUS_DATA_ERROR, 0},
        // A Base UUID asks the short search: the 16-bit list answers.
        {"Base UUID searched as its short value", Eir().add(0x03, le16({uint16_t(kHandsfree)})),
         ZB_UUID128{kHandsfree, {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB}}, ZB_OK, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t verdict = 99;
        EXPECT_EQ(ZB_EIR_FindServiceUuid128(c.eir.bytes, &c.uuid, &verdict), c.status);
        EXPECT_EQ(verdict, c.verdict);
    }
    uint32_t verdict = 0;
    EXPECT_EQ(ZB_EIR_FindServiceUuid128(Eir().bytes, nullptr, &verdict), ZB_STATUS_INVALID_PARAMETERS);
}

TEST(EirSearch, NamesPreferTheCompleteOne) {
    struct Case {
        const char* name;
        Eir eir;
        ZB_STATUS status;
        std::string found;
        uint8_t complete;
    } cases[] = {
        {"both", Eir().add(0x08, {'P', 'h'}).add(0x09, {'P', 'h', 'o', 'n', 'e'}), ZB_OK, "Phone", 1},
        {"short only", Eir().add(0x08, {'P', 'h'}), ZB_OK, "Ph", 0},
        {"none", Eir().add(0x03, le16({0x110A})), ZB_STATUS_NOT_FOUND, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint8_t* name = nullptr;
        uint8_t length = 0;
        uint8_t complete = 9;
        ASSERT_EQ(ZB_EIR_GetLocalName(c.eir.bytes, &name, &length, &complete), c.status);
        if (c.status != ZB_OK) continue;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(name), length), c.found);
        EXPECT_EQ(complete, c.complete);
    }
}

TEST(EirSearch, AStructureLongerThanWhatRemainsEndsTheSearchForItsType) {
    Eir eir;
    eir.add(0x09, {'N'});
    // Manufacturer data claiming 250 bytes, then (never reached) a good one.
    eir.bytes[eir.used] = 250;
    eir.bytes[eir.used + 1] = 0xFF;
    uint8_t length = 0;
    const uint8_t* data = reinterpret_cast<const uint8_t*>(1);
    EXPECT_EQ(ZB_EIR_FindField(eir.bytes, 0xFF, &length, &data), ZB_STATUS_NOT_FOUND);
    EXPECT_EQ(data, nullptr);
    // The last structure exactly filling the block is found.
    Eir full;
    full.add(0xFF, Bytes(238, 0x4C));
    ASSERT_EQ(ZB_EIR_FindField(full.bytes, 0xFF, &length, &data), ZB_OK);
    EXPECT_EQ(length, 238);
    EXPECT_EQ(data, full.bytes + 2);
    // One byte more than fits is not.
    full.bytes[0] = 240;
    EXPECT_EQ(ZB_EIR_FindField(full.bytes, 0xFF, &length, &data), ZB_STATUS_NOT_FOUND);
    EXPECT_EQ(ZB_EIR_FindField(full.bytes, 0xFF, nullptr, &data), ZB_STATUS_INVALID_PARAMETERS);
    EXPECT_EQ(ZB_EIR_FindField(nullptr, 0xFF, &length, &data), ZB_STATUS_NOT_FOUND);
}

} // namespace
