// The cloud pairing service's blobs as the client reads them, and the
// device information blob it builds.
#include <gtest/gtest.h>

#include <cstring>

#include "bluetooth/server/accessory/cloud_pairing_client.h"

namespace kelp {
namespace {

// Feeds hand-built byte vectors to the two blob parsers and compares status, count and fields,
// then builds device information blobs and parses one back. A master key blob is exactly 33 bytes:
// a count that must be 2, sixteen key bytes and sixteen hint bytes. A device information blob is a
// two-byte count followed by 152-byte records, and may be longer than its count needs.
std::vector<uint8_t> bytes(size_t n, uint8_t fill) { return std::vector<uint8_t>(n, fill); }

TEST(CloudBlobTest, MasterKeyBlobs) {
    struct Case {
        const char* what;
        std::vector<uint8_t> blob;
        bool missing;
        CloudBlobStatus status;
        uint8_t count;
    };
    // Length and count are checked apart: these three blobs have the right 33 bytes and differ
    // only in the first, while the 32- and 34-byte cases are filled with 2, so their count would
    // pass and the length alone rejects them.
    auto two = bytes(33, 0xAB);
    two[0] = 2;
    auto one = two;
    one[0] = 1;
    auto three = two;
    three[0] = 3;
    const Case cases[] = {
        {"two keys", two, false, CloudBlobStatus::kOk, 2},
        {"a count of 1", one, false, CloudBlobStatus::kWrongKeyCount, 1},
        {"a count of 3", three, false, CloudBlobStatus::kWrongKeyCount, 3},
        {"32 bytes", bytes(32, 2), false, CloudBlobStatus::kMissing, 0},
        {"34 bytes", bytes(34, 2), false, CloudBlobStatus::kMissing, 0},
        {"empty", {}, false, CloudBlobStatus::kMissing, 0},
        {"none", two, true, CloudBlobStatus::kMissing, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CloudMasterKeys keys;
        // The "none" case passes a null pointer with the length still 33, so the pointer alone
        // must give kMissing.
        EXPECT_EQ(ParseCloudMasterKeyBlob(c.missing ? nullptr : c.blob.data(), c.blob.size(), &keys), c.status);
        EXPECT_EQ(keys.count, c.count);
    }
    std::vector<uint8_t> blob(33);
    blob[0] = 2;
    // Each byte holds its own offset, which shows where the fields lie: the key at 1 to 16, the
    // hint at 17 to 32.
    for (int i = 1; i < 33; ++i) blob[i] = static_cast<uint8_t>(i);
    CloudMasterKeys keys;
    ASSERT_EQ(ParseCloudMasterKeyBlob(blob.data(), blob.size(), &keys), CloudBlobStatus::kOk);
    EXPECT_EQ(keys.key[0], 1);
    EXPECT_EQ(keys.key[15], 16);
    EXPECT_EQ(keys.hint[0], 17);
    EXPECT_EQ(keys.hint[15], 32);
}

TEST(CloudBlobTest, DeviceInfoBlobs) {
    struct Case {
        const char* what;
        std::vector<uint8_t> blob;
        CloudBlobStatus status;
        size_t count;
        size_t expected;
    };
    auto withCount = [](uint8_t high, uint8_t low, size_t size) {
        // The size must be at least 2, as both count bytes are overwritten.
        auto b = bytes(size, 0x5C);
        b[0] = high, b[1] = low;
        return b;
    };
    const Case cases[] = {
        {"count 0", withCount(0, 0, 2), CloudBlobStatus::kOk, 0, 2},
        {"count 2, 300 bytes (300 - 2 < 304)", withCount(0, 2, 300), CloudBlobStatus::kShort, 2, 306},
        {"count 2, 306 bytes", withCount(0, 2, 306), CloudBlobStatus::kOk, 2, 306},
        {"count 1, trailing bytes", withCount(0, 1, 200), CloudBlobStatus::kOk, 1, 154},
        {"the high byte is not read", withCount(1, 0, 2), CloudBlobStatus::kOk, 0, 2},
        {"count 255, short", withCount(0, 255, 2 + 152 * 254), CloudBlobStatus::kShort, 255, 2 + 152 * 255},
        {"one byte", bytes(1, 1), CloudBlobStatus::kMissing, 0, 0},
        {"empty", {}, CloudBlobStatus::kMissing, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CloudDeviceInfo info;
        EXPECT_EQ(ParseCloudDeviceInfoBlob(c.blob.data(), c.blob.size(), &info), c.status);
        EXPECT_EQ(info.count, c.count);
        EXPECT_EQ(info.expectedLength, c.expected);
        // A short blob yields no records, not even those that fit: count 255 with room for 254
        // leaves the list empty.
        EXPECT_EQ(info.records.size(), c.status == CloudBlobStatus::kOk ? c.count : 0u);
    }
    CloudDeviceInfo none;
    EXPECT_EQ(ParseCloudDeviceInfoBlob(nullptr, 10, &none), CloudBlobStatus::kMissing);
}

TEST(CloudBlobTest, RecordsRoundTripThroughTheBlob) {
    WeaveDeviceInfoRecord a, b;
    // The second record is the complement of the first, so they differ in every byte and a swap
    // would show.
    for (size_t i = 0; i < a.bytes.size(); ++i) a.bytes[i] = static_cast<uint8_t>(i), b.bytes[i] = static_cast<uint8_t>(~i);
    const auto blob = CloudPairingClient::deviceInfoBlob({a, b});
    ASSERT_EQ(blob.size(), 2u + 2 * 152);
    EXPECT_EQ(blob[0], 0);
    EXPECT_EQ(blob[1], 2);
    CloudDeviceInfo info;
    ASSERT_EQ(ParseCloudDeviceInfoBlob(blob.data(), blob.size(), &info), CloudBlobStatus::kOk);
    EXPECT_EQ(info.records[0].bytes, a.bytes);
    EXPECT_EQ(info.records[1].bytes, b.bytes);
    EXPECT_EQ(CloudPairingClient::deviceInfoBlob({}), (std::vector<uint8_t>{0, 0}));
    std::vector<WeaveDeviceInfoRecord> many(300);
    const auto big = CloudPairingClient::deviceInfoBlob(many);
    // 300 is 1 * 256 + 44.
    EXPECT_EQ(big[0], 1);
    EXPECT_EQ(big[1], 44) << "the count is big-endian";
}

TEST(CloudBlobTest, RecordFields) {
    WeaveDeviceInfoRecord r;
    r.bytes[38] = 0x78, r.bytes[39] = 0x56, r.bytes[40] = 0x34, r.bytes[41] = 0x12;
    r.bytes[138] = 0x80, r.bytes[139] = 0x00, r.bytes[140] = 0x01, r.bytes[141] = 0x00;
    std::memcpy(r.bytes.data() + 74, "Buds", 4);
    // Both numbers are stored low byte first: 78 56 34 12 reads as 0x12345678.
    EXPECT_EQ(r.ratchet(), 0x12345678u);
    EXPECT_EQ(r.supportedServices(), 0x10080u);
    EXPECT_EQ(r.name(), "Buds");
    // A name without its NUL stops at the field's end.
    std::memset(r.bytes.data() + 74, 'n', 56);
    EXPECT_EQ(r.name(), std::string(56, 'n'));
    WeaveDeviceInfoRecord same = r, other = r;
    // Byte 100 lies in the name field (74 to 129) and does not affect the comparison; byte 5 does.
    same.bytes[100] ^= 1;
    other.bytes[5] ^= 1;
    EXPECT_TRUE(r.sameAddress(same));
    EXPECT_FALSE(r.sameAddress(other));
}

} // namespace
} // namespace kelp
