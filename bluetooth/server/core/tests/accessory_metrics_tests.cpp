/*
 * Feeds hand-built accessory and audio-link records to the metrics reporter and checks the
 * protobuf messages that come out. Each test fills a record, submits it through the reporter set
 * up by the fixture, and then parses the stored payloads. Accessory records come in two forms: raw
 * byte blocks whose fields are found by offset, and inline kinds whose values sit in the record
 * itself. The audio-link records are arrays of 32-bit words, from which averages, percentages and
 * ratios are derived. Since those divide by counts taken from the record, the tests pair zero
 * counts with ordinary ones and pin down the rounding of each result.
 */
#include "bluetooth/server/core/accessory_metrics.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>

#include "bluetooth/server/core/tests/metrics_reporter_test_support.h"

namespace kelp::testing {
namespace {

namespace pb = qrm::metrics;

class AccessoryMetricsTest : public MetricsFixture {
protected:
    // The base set-up has to run first, because the device list and the reporter used here belong
    // to the fixture underneath. The device exists before the reporter starts, so every test can
    // submit events for it at once.
    void SetUp() override {
        MetricsFixture::SetUp();
        buds = addDevice({0x00, 0x1A, 0x7D, 0xAA, 0xBB, 0xCC}, "Sync", true, 0x2012);
        reporter.start();
    }

    // The record only borrows the vector's bytes, so they must outlive the submit call. A
    // temporary vector passed as the argument is fine, as it lives until the whole call expression
    // ends.
    void submitRaw(uint32_t kind, const std::vector<uint8_t>& raw) {
        AccessoryMetricsRecord r;
        r.kind = kind;
        r.device = buds;
        r.raw = raw.data();
        r.rawLength = raw.size();
        reporter.submitAccessoryEvent(r);
    }

    Device* buds = nullptr;
};

TEST_F(AccessoryMetricsTest, CaseChargingSignedAndUnsigned16) {
    std::vector<uint8_t> raw(kAccessoryCaseChargingRecordSize, 0);
    // The same two bytes, FF FF, go to an unsigned and a signed field: 65535 at offset 11, but -1
    // at offset 19.
    raw[11] = raw[12] = 0xFF;
    raw[19] = raw[20] = 0xFF;
    // Lowest byte first: 78 56 34 12 reads as 0x12345678. In the same way 00 80 at offset 43 is
    // 0x8000, the smallest signed 16-bit value.
    raw[23] = 0x78; raw[24] = 0x56; raw[25] = 0x34; raw[26] = 0x12;
    raw[43] = 0x00; raw[44] = 0x80;
    submitRaw(kAccessoryMetricsCaseCharging, raw);
    auto m = only<pb::BluetoothAccessoryCaseCharging>(0xB0040);
    EXPECT_EQ(m.u16_at_11(), 65535u);
    EXPECT_EQ(m.s16_at_19(), -1);
    EXPECT_EQ(m.u32_at_23(), 0x12345678u);
    EXPECT_EQ(m.s16_at_43(), -32768);
}

TEST_F(AccessoryMetricsTest, CrashLoggingSkipsThirdByte) {
    std::vector<uint8_t> raw(kAccessoryCrashLoggingRecordSize);
    // Each byte holds its offset plus one, so a wrong offset shows up as a wrong value. The 16-bit
    // field at 3, for instance, takes bytes 4 and 5, which gives 0x0504.
    for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<uint8_t>(i + 1);
    submitRaw(kAccessoryMetricsCrashLogging, raw);
    auto m = only<pb::BluetoothAccessoryCrashLogging>(0xB003F);
    // Byte 2 does hold a value here, 3, yet the message must leave the field unset rather than
    // report it.
    EXPECT_FALSE(m.has_u8_at_2());
    EXPECT_EQ(m.u8_at_1(), 2u);
    EXPECT_EQ(m.u16_at_3(), 0x0504u);
    ASSERT_EQ(m.u32x5_at_29_size(), 5);
    // Element 4 starts at 29 + 4 * 4 = 45, where the bytes are 2E 2F 30 31.
    EXPECT_EQ(m.u32x5_at_29(4), 0x31302F2Eu); // bytes 45..48
}

TEST_F(AccessoryMetricsTest, LinkInfoUnalignedAndSignedBytes) {
    std::vector<uint8_t> raw(kAccessoryLinkInfoRecordSize, 0);
    // 498 is not a multiple of four, so this 32-bit value lies unaligned in the record, as do the
    // 16-bit values that start at the odd offset 51.
    raw[498] = 0x01; raw[499] = 0x02; raw[500] = 0x03; raw[501] = 0x04;
    raw[502] = 0x34; raw[503] = 0x12;
    // 0x80 and 0x7F are the two ends of a signed byte, -128 and 127. The byte at 535 is unsigned,
    // so 0xEE must stay 238 and not turn negative.
    raw[522] = 0x80;
    raw[523] = 0x7F;
    raw[535] = 0xEE;
    submitRaw(kAccessoryMetricsLinkInfo, raw);
    auto m = only<pb::BluetoothGLVMLinkInfo>(0xB0039);
    EXPECT_EQ(m.u32_at_498(), 0x04030201u);
    ASSERT_EQ(m.u16x5_at_502_size(), 5);
    EXPECT_EQ(m.u16x5_at_502(0), 0x1234u);
    EXPECT_EQ(m.u16x32_at_51_size(), 32);
    EXPECT_EQ(m.s8_at_522(), -128);
    EXPECT_EQ(m.s8_at_523(), 127);
    EXPECT_EQ(m.u8_at_535(), 0xEEu);
}

TEST_F(AccessoryMetricsTest, ShortRecordsAndUnknownKindsAreDropped) {
    const struct {
        uint32_t kind;
        size_t size;
    } kinds[] = {{5, kAccessoryLinkInfoRecordSize}, {6, kAccessoryDailyUsageRecordSize},
                 {7, kAccessoryEventRecordSize}, {8, kAccessoryCrashLoggingRecordSize},
                 {9, kAccessoryCaseChargingRecordSize}};
    for (const auto& k : kinds) {
        // One byte less than the full size is already too short; no partly filled message may come
        // out.
        submitRaw(k.kind, std::vector<uint8_t>(k.size - 1, 0xFF));
        // Claims the full length but is given no data, so a check of the length alone would not be
        // enough.
        AccessoryMetricsRecord null;
        null.kind = k.kind;
        null.rawLength = k.size; // no bytes at all
        reporter.submitAccessoryEvent(null);
    }
    submitRaw(10, std::vector<uint8_t>(600, 0));
    // Checked before the full-size records go in, since afterwards a short record that got through
    // would be mixed up with theirs.
    EXPECT_TRUE(records().empty());

    // At their full size every raw kind gives its metric.
    for (const auto& k : kinds) submitRaw(k.kind, std::vector<uint8_t>(k.size, 0));
    // The identifiers follow the order of submission. Kind 5 gives 0xB0039 but kind 6 gives
    // 0xB003D, so an identifier can't be worked out by adding a fixed base to the kind.
    std::vector<uint32_t> ids;
    for (const auto& r : records()) ids.push_back(r.identifier);
    EXPECT_EQ(ids, (std::vector<uint32_t>{0xB0039, 0xB003D, 0xB003E, 0xB003F, 0xB0040}));
}

TEST_F(AccessoryMetricsTest, InlineKinds) {
    AccessoryMetricsRecord r;
    r.device = buds;
    r.kind = kAccessoryMetricsStatistics;
    r.p = {1, 2, 3};
    r.q = {4, 5, 6};
    r.value1 = 10;
    r.value2 = 20;
    reporter.submitAccessoryEvent(r);
    // Only the kind changes between the submissions; the values set above stay in the record, and
    // each message picks the ones it carries.
    r.kind = kAccessoryMetricsBattery;
    reporter.submitAccessoryEvent(r);
    r.kind = kAccessoryMetricsCrash;
    reporter.submitAccessoryEvent(r);
    auto all = records();
    ASSERT_EQ(all.size(), 3u);
    pb::BluetoothGLVMStatistics stats;
    pb::BluetoothGLVMBattery battery;
    pb::BluetoothGLVMCrash crash;
    ASSERT_TRUE(stats.ParseFromString(all[0].payload));
    ASSERT_TRUE(battery.ParseFromString(all[1].payload));
    ASSERT_TRUE(crash.ParseFromString(all[2].payload));
    EXPECT_EQ(stats.p(), bytes({1, 2, 3}));
    EXPECT_EQ(stats.q(), bytes({4, 5, 6}));
    // Comes from the device added in SetUp, not from the record.
    EXPECT_EQ(stats.accessory_product_id(), 0x2012u);
    EXPECT_EQ(battery.value1(), 10u);
    EXPECT_EQ(crash.address(), bytes({0x00, 0x1A, 0x7D, 0xAA, 0xBB, 0xCC}));
    EXPECT_EQ(crash.name(), "Sync");
}

// Words of the common part: S0, V1, S2, V3, S4, V5, C, S7, V8, E, F, L, M, T13, T14.
void setCommon(uint32_t* w, uint32_t c, uint32_t e, uint32_t f, uint32_t l, uint32_t m, uint32_t t13,
               uint32_t t14) {
    // Stored as its two's complement bits; the reporter has to read the word as signed again for
    // the average to come out negative.
    w[0] = static_cast<uint32_t>(-100);
    w[2] = 50;
    w[4] = 7;
    w[6] = c;
    // Above the largest signed 32-bit value, 2147483647, so reading it as signed would spoil the
    // average.
    w[7] = 4000000000u;
    w[9] = e;
    w[10] = f;
    w[11] = l;
    w[12] = m;
    w[13] = t13;
    w[14] = t14;
}

TEST_F(AccessoryMetricsTest, A2dpAveragesNeedSamples) {
    A2dpLinkStatsRecord r;
    // C, the sample count, is 0 here and 8 in the second record. With no samples the averages have
    // to be left out, not divided by zero or sent as 0.
    setCommon(r.words, 0, 0, 0, 0, 0, 5, 6);
    diversity = true;
    reporter.submitA2dpLinkInfo(r);
    setCommon(r.words, 8, 0, 0, 0, 0, 5, 6);
    reporter.submitA2dpLinkInfo(r);
    auto all = records();
    ASSERT_EQ(all.size(), 2u);
    pb::BluetoothA2DPAudioLinkInfo none, some;
    ASSERT_TRUE(none.ParseFromString(all[0].payload));
    ASSERT_TRUE(some.ParseFromString(all[1].payload));
    EXPECT_FALSE(none.has_average_s0());
    EXPECT_FALSE(none.has_average_s7());
    EXPECT_EQ(none.e_percent(), 0u); // E = F = 0
    EXPECT_EQ(none.f_percent(), 0u);
    EXPECT_EQ(none.m_per_l(), 0u);
    // M = 0: the totals unchanged.
    EXPECT_EQ(none.events_per_m(), 0u);
    EXPECT_EQ(none.t13_per_m(), 5u);
    EXPECT_EQ(none.t14_per_m(), 6u);
    EXPECT_FALSE(none.has_vendor_id()); // no device
    EXPECT_EQ(some.average_s0(), -12); // -100 / 8, toward zero
    EXPECT_EQ(some.average_s2(), 6);
    // 4000000000 / 8, and 50 / 8 = 6.25 is cut to 6 above.
    EXPECT_EQ(some.average_s7(), 500000000u);
}

TEST_F(AccessoryMetricsTest, A2dpDiversityAndRecordTail) {
    A2dpLinkStatsRecord r;
    setCommon(r.words, 1, 1, 2, 2, 3, 10, 11);
    r.words[41] = 0x100; // first byte 0: inactive
    r.words[40] = 0xAAC;
    r.words[42] = 42;
    r.words[26] = 1;
    r.words[27] = 3;
    const double d1 = 12345.9, d2 = -1.0;
    // Each double fills two neighbouring words, 32 and 33, then 34 and 35. Copying the bytes
    // avoids reaching into the word array through a pointer of another type.
    std::memcpy(&r.words[32], &d1, sizeof d1);
    std::memcpy(&r.words[34], &d2, sizeof d2);
    r.entries = {{1, 2, 3}, {4, 5, 6}};
    r.values = {9, 8};
    r.device = buds;

    // The same record goes in twice and only the capability differs, so any difference between the
    // two messages is due to it.
    reporter.submitA2dpLinkInfo(r); // without the capability
    diversity = true;
    reporter.submitA2dpLinkInfo(r);
    auto all = records();
    ASSERT_EQ(all.size(), 2u);
    pb::BluetoothA2DPAudioLinkInfo plain, div;
    ASSERT_TRUE(plain.ParseFromString(all[0].payload));
    ASSERT_TRUE(div.ParseFromString(all[1].payload));
    EXPECT_FALSE(plain.has_e_percent());
    EXPECT_FALSE(plain.has_t13_per_m());
    EXPECT_FALSE(plain.active());
    EXPECT_EQ(plain.word40(), 0xAACu);
    // The entries are split by column: index 1 is {4, 5, 6}, whose first and third numbers land in
    // separate repeated fields.
    EXPECT_EQ(plain.entry_third(1), 6u);
    EXPECT_EQ(plain.entry_first(1), 4u);
    // The device was added as "Sync"; the name is reported in lower case.
    EXPECT_EQ(plain.car_kit_name(), "sync");
    EXPECT_EQ(plain.ratio_26_27(), 33u);  // 1/3 * 100, truncated
    EXPECT_EQ(plain.double_32(), 12345u);
    EXPECT_EQ(plain.double_34(), 0u);     // negative clamps to 0
    EXPECT_EQ(div.e_percent(), 33u);      // 1/3, rounded
    EXPECT_EQ(div.f_percent(), 67u);
    EXPECT_EQ(div.m_per_l(), 2u);         // 3/2 rounded up
    EXPECT_EQ(div.events_per_m(), 1u);
    // 10/3 is 3.33, so the 4 proves rounding up; 11/3 = 3.67 below would give 4 with rounding to
    // nearest as well.
    EXPECT_EQ(div.t13_per_m(), 4u);       // 10/3 rounded up
    EXPECT_EQ(div.t14_per_m(), 4u);
}

TEST_F(AccessoryMetricsTest, HfpRatios) {
    HfpLinkStatsRecord r;
    setCommon(r.words, 2, 0, 0, 0, 0, 0, 0);
    // Word 1 carries the bits of a float, not a number to convert. setCommon leaves it alone.
    r.words[1] = std::bit_cast<uint32_t>(1.5f);
    // Byte 0 is 1, which marks the link active, and byte 1 is 2, which is reported on its own.
    r.words[34] = 0x0201;
    r.words[35] = 77;
    r.words[26] = 4;
    r.words[24] = 1;
    r.words[32] = 3;
    // With word 27 at zero, the ratios that involve it must be missing, while 1/4 and 3/4 over
    // word 26 still come out as 25 and 75.
    r.words[27] = 0;
    r.words[33] = 2;
    reporter.submitHfpLinkInfo(r);
    r.words[27] = 6;
    r.words[29] = 5;
    reporter.submitHfpLinkInfo(r);
    auto all = records();
    ASSERT_EQ(all.size(), 2u);
    pb::BluetoothHFPAudioLinkInfo a, b;
    ASSERT_TRUE(a.ParseFromString(all[0].payload));
    ASSERT_TRUE(b.ParseFromString(all[1].payload));
    EXPECT_TRUE(a.active());
    EXPECT_EQ(a.byte34_1(), 2u);
    EXPECT_EQ(a.word35(0), 77u);
    EXPECT_FLOAT_EQ(a.v1(), 1.5f);
    EXPECT_EQ(a.ratio_24_26(), 25u);
    EXPECT_EQ(a.ratio_32_26(), 75u);
    EXPECT_FALSE(a.has_ratio_29_27());
    EXPECT_FALSE(a.has_ratio_32_33());
    EXPECT_FALSE(a.has_e_percent());
    EXPECT_EQ(b.ratio_29_27(), 83u);  // 5/6, truncated
    EXPECT_EQ(b.ratio_32_33(), 50u);  // (3 + 2) / (4 + 6)
}

} // namespace
} // namespace kelp::testing
