// Advertisement records: AD structures of reports, RSSI, merge, equality,
// text form, and the hashed service UUID bitmap positions.
#include "bluetooth/server/le/le_advertisement_data.h"

#include <gtest/gtest.h>

#include <vector>

#include "bluetooth/stack/le/le_stack.h"
#include "bluetooth/server/core/filters/service_filter.h"

namespace kelp {
namespace {

RefPtr<ByteBuffer> bytes(std::vector<uint8_t> v) { return ByteBuffer::create(v.data(), v.size()); }

// The record of one report with the given AD data; null when the stack
// drops the report.
RefPtr<LeAdvertisementData> fromAd(const std::vector<uint8_t>& ad, uint8_t eventType = 0, int8_t rssi = -60,
                                   uint8_t channel = 0) {
    LE_AdvertisingReport report{};
    report.eventType = eventType;
    const uint8_t address[7] = {1, 0xC0, 0x11, 0x22, 0x33, 0x44, 0x55};
    std::copy(address, address + 7, report.address);
    report.dataLength = uint8_t(ad.size());
    report.data = ad.data();
    report.rssi = rssi;
    LE_GAP_DiscoveredDevice device;
    if (LE_GAP_ParseAdvertisingData(&report, &device) != 0) return {};
    return LeAdvertisementData::fromStackReport(device, channel);
}

// AD structures in the formats of the Core Specification Supplement, Part
// A: Length, AD type, then the data, multi-octet values little-endian.
TEST(LeAdvertisementDataTest, AdStructuresOfTheSupplementFormats) {
    struct Case {
        const char* what;
        std::vector<uint8_t> ad;
        std::function<void(const LeAdvertisementData&)> check;
    };
    const Case cases[] = {
        {"Flags, LE General Discoverable, BR/EDR not supported", {0x02, 0x01, 0x06},
         [](const LeAdvertisementData& r) { EXPECT_FALSE(r.dualMode); }},
        {"Flags with both simultaneous LE and BR/EDR bits", {0x02, 0x01, 0x1A},
         [](const LeAdvertisementData& r) { EXPECT_TRUE(r.dualMode); }},
        {"Incomplete list of 16-bit UUIDs 0x180D 0x180A", {0x05, 0x02, 0x0D, 0x18, 0x0A, 0x18},
         [](const LeAdvertisementData& r) {
             ASSERT_EQ(r.serviceUuids.size(), 2u);
             EXPECT_EQ(r.serviceUuids[0], UuidValue(uint16_t(0x180D)));
             EXPECT_EQ(r.serviceUuids[1], UuidValue(uint16_t(0x180A)));
         }},
        {"Complete list of 32-bit UUIDs", {0x05, 0x05, 0x78, 0x56, 0x34, 0x12},
         [](const LeAdvertisementData& r) {
             ASSERT_EQ(r.serviceUuids.size(), 1u);
             EXPECT_EQ(r.serviceUuids[0], UuidValue::from32(0x12345678));
         }},
        {"Complete list of one 128-bit UUID",
         {0x11, 0x07, 0xF3, 0x5B, 0x15, 0x9B, 0x8E, 0xE7, 0x23, 0x98, 0xB8, 0x45, 0x7E, 0x14, 0x9E, 0x0D, 0xF7, 0x67},
         [](const LeAdvertisementData& r) {
             ASSERT_EQ(r.serviceUuids.size(), 1u);
             EXPECT_EQ(r.serviceUuids[0].toString(), "67F70D9E-147E-45B8-9823-E78E9B155BF3");
         }},
        {"Complete local name", {0x06, 0x09, 'K', 'e', 'l', 'p', '1'},
         [](const LeAdvertisementData& r) { EXPECT_EQ(r.localName, "Kelp1"); }},
        {"Shortened local name", {0x03, 0x08, 'K', 'e'},
         [](const LeAdvertisementData& r) { EXPECT_EQ(r.localName, "Ke"); }},
        {"Tx power level -8 dBm", {0x02, 0x0A, 0xF8},
         [](const LeAdvertisementData& r) {
             EXPECT_TRUE(r.hasTxPower);
             EXPECT_EQ(r.txPower, -8);
         }},
        {"Manufacturer specific data, company 0x004C then data", {0x05, 0xFF, 0x4C, 0x00, 0x02, 0x15},
         [](const LeAdvertisementData& r) {
             EXPECT_TRUE(r.manufacturerData == bytes({0x4C, 0x00, 0x02, 0x15}));
         }},
        {"Service solicitation, 16-bit", {0x03, 0x14, 0x12, 0x18},
         [](const LeAdvertisementData& r) {
             ASSERT_EQ(r.solicitedServiceUuids.size(), 1u);
             EXPECT_EQ(r.solicitedServiceUuids[0], UuidValue(uint16_t(0x1812)));
         }},
        {"Service data, 16-bit UUID 0x180F and one byte", {0x04, 0x16, 0x0F, 0x18, 0x64},
         [](const LeAdvertisementData& r) {
             ASSERT_EQ(r.serviceData.size(), 1u);
             EXPECT_TRUE(r.serviceData.at(UuidValue(uint16_t(0x180F))) == bytes({0x64}));
         }},
        {"LE Bluetooth device address, random", {0x08, 0x1B, 0x66, 0x55, 0x44, 0x33, 0x22, 0xC1, 0x01},
         [](const LeAdvertisementData& r) {
             EXPECT_TRUE(r.leBluetoothAddress == bytes({0x01, 0xC1, 0x22, 0x33, 0x44, 0x55, 0x66}));
         }},
        {"Early termination by a zero length", {0x02, 0x0A, 0x04, 0x00, 0x09, 0x09},
         [](const LeAdvertisementData& r) {
             EXPECT_EQ(r.txPower, 4);
             EXPECT_TRUE(r.localName.empty());
         }},
        {"No AD data at all", {},
         [](const LeAdvertisementData& r) {
             EXPECT_FALSE(ByteBuffer::isNull(r.manufacturerData));
             EXPECT_EQ(ByteBuffer::length(r.manufacturerData), 0u);
             EXPECT_TRUE(r.serviceUuids.empty());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto record = fromAd(c.ad);
        ASSERT_TRUE(record);
        c.check(*record);
    }
}

// A structure whose length runs past the data is never read beyond it: the
// report is dropped.
TEST(LeAdvertisementDataTest, StructureLongerThanTheDataDropsTheReport) {
    const std::vector<std::vector<uint8_t>> bad = {
        {0x05, 0x09, 'a'},            // 5 announced, 2 there
        {0x02, 0x01, 0x06, 0x1F, 0xFF}, // runs past 31 bytes
        {0x03, 0x03, 0x0D},           // 16-bit list of odd length
    };
    for (const auto& ad : bad) EXPECT_FALSE(fromAd(ad)) << ad.size();
}

TEST(LeAdvertisementDataTest, ReportKindChannelAndRssi) {
    EXPECT_TRUE(fromAd({}, 0)->connectable);
    EXPECT_TRUE(fromAd({}, 1)->connectable);
    EXPECT_FALSE(fromAd({}, 2)->connectable);
    auto response = fromAd({}, 4);
    EXPECT_FALSE(response->connectable);
    auto merged = LeAdvertisementData::create();
    merged->merge(*fromAd({}, 0));
    merged->merge(*response);
    EXPECT_TRUE(merged->connectable);

    auto c39 = fromAd({}, 0, -60, 2), c40 = fromAd({}, 0, -60, 3);
    EXPECT_EQ(c39->channel, 39);
    EXPECT_FALSE(c39->wlanRssi);
    EXPECT_EQ(c40->channel, 40);
    EXPECT_TRUE(c40->wlanRssi);

    struct Rssi {
        int8_t raw, rssi;
        bool saturated;
    } table[] = {{-60, -60, false}, {19, 19, false}, {20, -106, true}, {27, 127, true}, {100, -26, true},
                 {127, 127, false}};
    for (const auto& t : table) {
        LeAdvertisementData r;
        r.setRssi(t.raw);
        EXPECT_EQ(r.rssi, t.rssi) << int(t.raw);
        EXPECT_EQ(r.saturated, t.saturated) << int(t.raw);
    }
}

TEST(LeAdvertisementDataTest, ManufacturerDataMergeLeavesOutARepeatedCompany) {
    const uint8_t c0 = 0x34, c1 = 0x12;
    struct Case {
        std::vector<uint8_t> ours, theirs, merged;
        bool oursNull;
    } cases[] = {
        {{c0, c1, 0x10, 0x05}, {c0, c1, 0x09, 0x06}, {c0, c1, 0x10, 0x05, 0x09, 0x06}, false},
        {{c0, c1}, {c0, c1, 0x09}, {c0, c1, c0, c1, 0x09}, false},
        {{0x01, 0x00, 0x07}, {c0, c1, 0x09}, {0x01, 0x00, 0x07, c0, c1, 0x09}, false},
        {{}, {c0, c1, 0x09}, {c0, c1, 0x09}, true},
        {{c0, c1, 0x01}, {}, {c0, c1, 0x01}, false},
    };
    for (const auto& c : cases) {
        LeAdvertisementData a, b;
        if (!c.oursNull) a.manufacturerData = bytes(c.ours);
        b.manufacturerData = bytes(c.theirs);
        a.merge(b);
        EXPECT_EQ(ByteBuffer::toHexString(a.manufacturerData), ByteBuffer::toHexString(bytes(c.merged)));
    }
}

TEST(LeAdvertisementDataTest, MergeTakesNamesPowerUuidsAndServiceData) {
    LeAdvertisementData a, b;
    a.localName = "A";
    a.serviceUuids = {UuidValue(uint16_t(0x180F))};
    a.serviceData[UuidValue(uint16_t(0x180F))] = bytes({1});
    a.rssi = -40;
    b.serviceUuids = {UuidValue(uint16_t(0x180F))};
    b.serviceData[UuidValue(uint16_t(0x180F))] = bytes({2});
    b.hasTxPower = true;
    b.txPower = 4;
    b.rssi = -90;
    b.dualMode = true;
    a.merge(b);
    EXPECT_EQ(a.localName, "A");
    EXPECT_EQ(a.serviceUuids.size(), 2u);
    EXPECT_TRUE(a.serviceData.at(UuidValue(uint16_t(0x180F))) == bytes({2}));
    EXPECT_TRUE(a.hasTxPower);
    EXPECT_EQ(a.txPower, 4);
    EXPECT_TRUE(a.dualMode);
    EXPECT_EQ(a.rssi, -40);
}

TEST(LeAdvertisementDataTest, EqualityLeavesOutMeasurements) {
    auto make = [] {
        auto r = LeAdvertisementData::create();
        r->localName = "N";
        r->serviceUuids = {UuidValue(uint16_t(0x180F))};
        r->manufacturerData = bytes({1, 2, 3});
        r->serviceData[UuidValue(uint16_t(0x1812))] = bytes({9});
        return r;
    };
    auto a = make(), b = make();
    b->rssi = -20;
    b->channel = 39;
    b->wlanRssi = true;
    b->peerAddress = 5;
    EXPECT_TRUE(*a == *b);
    // Short and expanded forms of one UUID are the same UUID.
    uint8_t full[16];
    UuidValue(uint16_t(0x180F)).to128(full);
    b->serviceUuids = {UuidValue(full, 16)};
    EXPECT_TRUE(*a == *b);
    const std::vector<std::function<void(LeAdvertisementData&)>> changes = {
        [](LeAdvertisementData& r) { r.connectable = true; },
        [](LeAdvertisementData& r) { r.localName = "M"; },
        [](LeAdvertisementData& r) { r.hasTxPower = true; },
        [&](LeAdvertisementData& r) { r.manufacturerData = bytes({1, 2}); },
        [](LeAdvertisementData& r) { r.serviceUuids.push_back(UuidValue(uint16_t(1))); },
        [](LeAdvertisementData& r) { r.solicitedServiceUuids.push_back(UuidValue(uint16_t(1))); },
        [&](LeAdvertisementData& r) { r.serviceData[UuidValue(uint16_t(0x1812))] = bytes({8}); },
        [&](LeAdvertisementData& r) { r.leBluetoothAddress = bytes({0}); },
    };
    for (size_t i = 0; i < changes.size(); ++i) {
        auto c = make();
        changes[i](*c);
        EXPECT_FALSE(*a == *c) << i;
    }
}

TEST(LeAdvertisementDataTest, DescriptionPieces) {
    LeAdvertisementData r;
    r.connectable = true;
    r.localName = "Pad";
    r.rssi = -60;
    r.serviceUuids = {UuidValue(uint16_t(0x180F)), UuidValue(uint16_t(0x1812))};
    EXPECT_EQ(r.description(), "\"Pad\", RSSI: -60 dB (non-saturated), Service UUIDs: 0x180F 0x1812, connectable, ");
    LeAdvertisementData s;
    s.saturated = true;
    s.hasTxPower = true;
    s.txPower = -4;
    s.manufacturerData = bytes({0x4C, 0});
    s.dualMode = true;
    s.channel = 40;
    s.wlanRssi = true;
    EXPECT_EQ(s.description(),
              "RSSI: 0 dB (saturated), Tx: -4 dB, MFR Data: 4C 00, non-connectable, dual-mode, channel: 40, RSSI_WLAN, ");
}

TEST(LeAdvertisementDataTest, UuidsOfOneLength) {
    LeAdvertisementData r;
    r.serviceUuids = {UuidValue(uint16_t(1)), UuidValue::from32(2), UuidValue(uint16_t(3))};
    EXPECT_EQ(r.serviceUuidsOfLength(2).size(), 2u);
    EXPECT_EQ(r.serviceUuidsOfLength(4).size(), 1u);
    EXPECT_TRUE(r.serviceUuidsOfLength(16).empty());
}

// Positions worked out from the CRC-8 definition (polynomial 0x09) over the
// 128-bit forms.
TEST(ServiceFilterUuidPositionTest, PositionsOfEachLength) {
    const uint8_t long128[16] = {0x67, 0xF7, 0x0D, 0x9E, 0x14, 0x7E, 0x45, 0xB8,
                                 0x98, 0x23, 0xE7, 0x8E, 0x9B, 0x15, 0x5B, 0xF3};
    struct Case {
        UuidValue uuid;
        uint8_t byte, bit;
    } cases[] = {
        {UuidValue(uint16_t(0x180F)), 14, 3},
        {UuidValue(uint16_t(0xFE2C)), 5, 5},
        {UuidValue::from32(0x12345678), 4, 2},
        {UuidValue(long128, 16), 4, 6},
    };
    for (const auto& c : cases) {
        const auto [byte, bit] = ServiceFilter::uuidPosition(c.uuid);
        EXPECT_EQ(byte, c.byte) << c.uuid.toString();
        EXPECT_EQ(bit, c.bit) << c.uuid.toString();
    }
    // An empty value is sixteen zero bytes.
    EXPECT_EQ(ServiceFilter::uuidPosition(UuidValue()), (ServiceFilterPosition{0, 0}));
}

} // namespace
} // namespace kelp
