#include "bluetooth/server/gatt/bt_uuid.h"

#include <gtest/gtest.h>

#include "platform/primlib/plist.h"

namespace kelp {
namespace {
namespace prim = tessel::prim;
using Bytes = std::vector<uint8_t>;

const Bytes kHeartRate128 = {0x00, 0x00, 0x18, 0x0D, 0x00, 0x00, 0x10, 0x00,
                             0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};

TEST(BTUUIDTest, MadeOnlyOfTwoOrSixteenBytes) {
    const uint8_t bytes[16] = {1, 2, 3, 4};
    for (size_t length : {0, 1, 3, 4, 15, 17}) EXPECT_EQ(BTUUID::UUIDWithBytesLength(bytes, length), nullptr) << length;
    EXPECT_EQ(BTUUID::UUIDWithBytesLength(nullptr, 2), nullptr);
    EXPECT_EQ(BTUUID::UUIDWithLittleEndianBytesLength(bytes, 4), nullptr);
    EXPECT_NE(BTUUID::UUIDWithBytesLength(bytes, 2), nullptr);
    EXPECT_NE(BTUUID::UUIDWithBytesLength(bytes, 16), nullptr);
}

TEST(BTUUIDTest, SixteenBitFormsAndTheirByteOrders) {
    auto u = BTUUID::UUID16(0x180D);
    EXPECT_EQ(u->data(), (Bytes{0x18, 0x0D}));
    EXPECT_EQ(u->description(), "0x180D");
    EXPECT_EQ(u->swappedData(), (Bytes{0x0D, 0x18}));
    const uint8_t air[2] = {0x0D, 0x18};
    EXPECT_TRUE(BTUUID::UUIDWithLittleEndianBytesLength(air, 2)->isEqual(*u));
    EXPECT_TRUE(u->isEqualToUUID16(0x180D));
    EXPECT_FALSE(u->isEqualToUUID16(0x0D18));
    EXPECT_EQ(u->expandedUUID128()->data(), kHeartRate128);
}

TEST(BTUUIDTest, ShortAndFullFormsCompareThroughTheBaseUuid) {
    auto shortForm = BTUUID::UUID16(0x180D);
    auto full = BTUUID::UUIDWithData(kHeartRate128);
    EXPECT_TRUE(shortForm->isEqual(*full));
    EXPECT_TRUE(full->isEqual(*shortForm));
    EXPECT_EQ(shortForm->hash(), shortForm->copy()->hash());
    EXPECT_NE(shortForm->hash(), full->hash()) << "the hash is the data's";
    EXPECT_FALSE(full->isEqualToUUID16(0x180D));
    EXPECT_FALSE(BTUUID::UUID16(0x180F)->isEqual(*full));
}

TEST(BTUUIDTest, TextFormsBothWays) {
    auto u = BTUUID::UUID128WithString("7905f431-b5ce-4e99-a40f-4b1e122d00d0");
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->description(), "7905F431-B5CE-4E99-A40F-4B1E122D00D0");
    for (const char* bad : {"7905f431b5ce4e99a40f4b1e122d00d0", "7905f431-b5ce-4e99-a40f-4b1e122d00d", "",
                            "7905f431-b5ce-4e99-a40f-4b1e122d00dg"})
        EXPECT_EQ(BTUUID::UUID128WithString(bad), nullptr) << bad;
    auto a = BTUUID::randomUUID(), b = BTUUID::randomUUID();
    EXPECT_EQ(a->data().size(), 16u);
    EXPECT_FALSE(a->isEqual(*b));
}

TEST(BTUUIDTest, ArchivedFormBothWays) {
    const std::vector<std::unique_ptr<BTUUID>> cases = [] {
        std::vector<std::unique_ptr<BTUUID>> v;
        v.push_back(BTUUID::UUID16(0x2A00));
        v.push_back(BTUUID::UUIDWithData(kHeartRate128));
        return v;
    }();
    for (const auto& u : cases) {
        auto archive = u->encode();
        ASSERT_EQ(archive->size(), 1u);
        auto stored = archive->get<prim::Data>("uuidBytes");
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->vector(), u->data());
        // Through a property list too, as a file would keep it.
        auto bytes = prim::writePlist(*archive, prim::PlistFormat::Binary);
        ASSERT_TRUE(bytes);
        auto read = prim::readPlist(std::span<const uint8_t>(bytes.value()));
        ASSERT_TRUE(read);
        auto decoded = BTUUID::decode(read.value());
        ASSERT_NE(decoded, nullptr);
        EXPECT_EQ(decoded->data(), u->data());
        EXPECT_TRUE(decoded->isEqual(*u));
    }
}

TEST(BTUUIDTest, DecodingTakesAnyLengthAndReadsNothingPastIt) {
    auto archive = prim::Dictionary::make();
    archive->set("uuidBytes", prim::bytes(Bytes{1, 2, 3}));
    auto odd = BTUUID::decode(archive);
    ASSERT_NE(odd, nullptr);
    EXPECT_EQ(odd->description(), "<>");
    EXPECT_FALSE(odd->isEqual(*BTUUID::UUID16(0x0102)));
    EXPECT_FALSE(odd->isEqual(*BTUUID::UUIDWithData(kHeartRate128)));
    EXPECT_EQ(odd->expandedUUID128()->data(), (Bytes{1, 2, 3}));
    EXPECT_EQ(BTUUID::decode(prim::Dictionary::make()), nullptr);
    archive->set("uuidBytes", prim::str("180D"));
    EXPECT_EQ(BTUUID::decode(archive), nullptr);
    EXPECT_EQ(BTUUID::decode(prim::str("x")), nullptr);
}

} // namespace
} // namespace kelp
