// A device's SDP record cache and EIR data, and the EIR service bitmap.
#include <gtest/gtest.h>

#include <cstring>

#include "bluetooth/server/devices/tests/device_fixture.h"
#include "bluetooth/server/devices/tests/element_builders.h"
#include "bluetooth/server/core/filters/service_filter.h"

namespace kelp {
namespace {

using namespace kelp::testing;

// An attribute map that owns its elements.
struct Attributes {
    // Ownership sits with the copies in this map; the elements in the caller's initializer list
    // are never freed separately.
    SdpAttributeMap map;
    // emplace keeps the first of two items with the same id and drops the second, which the
    // destructor would then not free. Give each id once per list.
    Attributes(std::initializer_list<std::pair<uint16_t, ZB_DataElement>> items) {
        for (const auto& [id, e] : items) map.emplace(id, e);
    }
    // Freeing at the end of the scope means that whatever a device is to keep must be its own by
    // the time setSdpAttributes returns.
    ~Attributes() {
        for (auto& [id, e] : map) BT_DataElement_Free(&e);
    }
};

// ProtocolDescriptorList ((L2CAP), (RFCOMM, channel)).
ZB_DataElement rfcommList(uint32_t channel) {
    // The channel is a one-byte integer placed directly after the 0x0003 UUID in the second inner
    // sequence. The tests that read or rewrite a channel depend on that position.
    return Seq({Seq({Uuid(0x0100)}), Seq({Uuid(0x0003), UInt(channel, 1)})});
}

// The tests store records through put and then question the device, so each answer comes from the
// cache and not from the elements that were passed in.
class DeviceSdpCacheTest : public DeviceTest {
protected:
    // The attributes die when put returns, so every later read in a test also checks that the
    // device did not hold on to the caller's elements. The class is always built from a 16-bit
    // value; a test that needs a wider UUID has to call setSdpAttributes itself.
    void put(Device& device, uint16_t serviceClass, std::initializer_list<std::pair<uint16_t, ZB_DataElement>> items) {
        Attributes attributes(items);
        device.setSdpAttributes(Uuid(serviceClass), attributes.map);
    }
    uint32_t channelOf(Device& device, uint16_t serviceClass) { return RfcommChannelOf(device, serviceClass); }
};

// Three stores under 0x111E and one under 0x110B must leave two records, with the channel going 3,
// 4, 6 as each new record takes the place of the last.
TEST_F(DeviceSdpCacheTest, ARecordOfACachedClassReplacesItAlsoThroughTheBaseUuid) {
    auto device = make();
    EXPECT_FALSE(device->hasSdpRecords());
    put(*device, 0x111E, {{4, rfcommList(3)}});
    put(*device, 0x110B, {{1, UInt(1)}});
    EXPECT_TRUE(device->hasSdpRecords());
    EXPECT_EQ(channelOf(*device, 0x111E), 3u);

    put(*device, 0x111E, {{4, rfcommList(4)}});
    EXPECT_EQ(channelOf(*device, 0x111E), 4u);

    // The same class written as a 128-bit UUID on the base UUID's tail. It must compare equal to
    // the short form, or the cache would end up with a third record and the lookup by 0x111E would
    // still find channel 4.
    Owned wide(Uuid128(0x111E, BaseUuidTail()));
    Attributes attributes{{4, rfcommList(6)}};
    device->setSdpAttributes(wide.e, attributes.map);
    EXPECT_EQ(channelOf(*device, 0x111E), 6u);
    std::vector<SdpCacheRecord> copies = device->copySdpRecords();
    EXPECT_EQ(copies.size(), 2u) << "one record per class";
    // The copies belong to the caller and have to be released as well as the cache's own records.
    ReleaseSdpRecords(&copies);

    // Four stores were made above, replacements included, so at least four events are due. The
    // test waits for the count instead of reading it once, because the events need not have
    // arrived when the store returns.
    EXPECT_TRUE(tessel::testing::waitFor([&] { return hooks.changed >= 4; }, std::chrono::seconds(10)))
        << "each store posts a change event";
}

// An element that is not a UUID matches no class and gives a plain false. Among UUIDs the value
// counts and not the width: 0x110B in four bytes finds the record stored under two.
TEST_F(DeviceSdpCacheTest, ClassAndAttributeQuestionsNeedAUuid) {
    auto device = make();
    put(*device, 0x110B, {{1, UInt(1)}});
    Owned text(Text("x"));
    EXPECT_FALSE(device->hasSdpServiceClass(text.e));
    EXPECT_FALSE(device->hasSdpAttribute(text.e, 1));
    EXPECT_TRUE(device->hasSdpServiceClass(Uuid(0x110B)));
    EXPECT_TRUE(device->hasSdpServiceClass(Uuid(0x110B, 4)));
    EXPECT_FALSE(device->hasSdpServiceClass(Uuid(0x110C)));
    EXPECT_TRUE(device->hasSdpAttribute(Uuid(0x110B), 1));
    EXPECT_FALSE(device->hasSdpAttribute(Uuid(0x110B), 2));
    device->clearSdpRecords();
    EXPECT_FALSE(device->hasSdpRecords());
}

// Results are appended to the vector and earlier entries stay, which is why the size goes 2, 3, 3
// over the calls. The return value says whether the attribute exists, not whether anything was
// added: nil returns true and adds nothing.
TEST_F(DeviceSdpCacheTest, AttributeCopiesAreTheMembersOfAListOrTheValueItself) {
    auto device = make();
    put(*device, 0x111E, {{4, rfcommList(3)}, {9, UInt(7, 2)}, {10, Nil()}});
    std::vector<ZB_DataElement> out;
    EXPECT_TRUE(device->getSdpAttributeUuids(Uuid(0x111E), 4, &out));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].type, ZB_DATAELEM_SEQ);
    EXPECT_EQ(out[1].type, ZB_DATAELEM_SEQ);
    EXPECT_TRUE(device->getSdpAttributeUuids(Uuid(0x111E), 9, &out));
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[2].value.u32, 7u);
    EXPECT_TRUE(device->getSdpAttributeUuids(Uuid(0x111E), 10, &out));
    EXPECT_EQ(out.size(), 3u) << "a nil value gives nothing";
    // The two ways to fail: the class is cached but lacks attribute 11, and class 0x1101 is not
    // cached at all.
    EXPECT_FALSE(device->getSdpAttributeUuids(Uuid(0x111E), 11, &out));
    EXPECT_FALSE(device->getSdpAttributeUuids(Uuid(0x1101), 4, &out));
    // The vector holds copies owned by the caller, so they are freed here, one by one.
    for (auto& e : out) BT_DataElement_Free(&e);
}

TEST_F(DeviceSdpCacheTest, TheRfcommChannelAfterTheRfcommUuidIsRewritten) {
    auto device = make();
    put(*device, 0x111E, {{4, rfcommList(5)}});
    // This record has the same nested shape and also has integers after its UUIDs, but no 0x0003.
    // A rewrite that went by position alone would damage it.
    put(*device, 0x110B, {{4, Seq({Seq({Uuid(0x0100), UInt(25, 2)}), Seq({Uuid(0x0019), UInt(0x0103, 2)})})}});
    // The mark is placed before the call so that the message looked for is the one this change
    // writes.
    tessel::testing::FileMark log(tessel::log::logFilePath());
    device->setRfcommChannel(Uuid(0x111E), 9);
    EXPECT_EQ(channelOf(*device, 0x111E), 9u);
    EXPECT_TRUE(log.has("Updating RFCOMM channel from 5 -> 9 "));

    device->setRfcommChannel(Uuid(0x110B), 9);
    std::vector<ZB_DataElement> members;
    ASSERT_TRUE(device->getSdpAttributeUuids(Uuid(0x110B), 4, &members));
    ASSERT_EQ(members.size(), 2u);
    // The integer behind the first descriptor's UUID is the one a careless rewrite would hit; it
    // must still be 25 and not 9.
    EXPECT_EQ(members[0].value.elements[1].value.u32, 25u) << "no RFCOMM UUID: nothing changes";
    for (auto& m : members) BT_DataElement_Free(&m);

    // Both records carry attribute 4, but just the one whose list contains the RFCOMM UUID counts,
    // so the result is 0x111E alone.
    std::vector<ZB_DataElement> classes;
    EXPECT_EQ(device->getRfcommServiceClasses(&classes), 1u);
    ASSERT_EQ(classes.size(), 1u);
    EXPECT_EQ(classes[0].value.u32, 0x111Eu);
    for (auto& c : classes) BT_DataElement_Free(&c);
}

// Three records are stored in turn under 0x1200, and each one decides anew what the device id and
// the features are. Nothing from an earlier record may show through in a later one.
TEST_F(DeviceSdpCacheTest, ThePnpRecordGivesTheDeviceIdAndFeatures) {
    auto device = make();
    tessel::testing::FileMark log(tessel::log::logFilePath());
    // Vendor and source are present here, yet there is no device id. Unlike the two records below
    // that do give one, this record lacks attribute 0x0000.
    put(*device, 0x1200, {{0x0201, UInt(76, 2)}, {0x0205, UInt(1, 2)}});
    EXPECT_FALSE(device->hasDeviceId());
    EXPECT_TRUE(log.has("No DeviceId information for"));

    // Set by hand first, so that the next record has something to forget when it arrives without
    // 0xA000.
    device->setSupportedFeatures(0x10);
    put(*device, 0x1200,
        {{0x0000, UInt(0x10000, 4)}, {0x0201, UInt(76, 2)}, {0x0205, UInt(1, 2)}, {0x0202, UInt(0x2002, 2)},
         {0x0203, UInt(0x0100, 2)}});
    uint32_t source = 0, vendor = 0, product = 0, version = 0, bits = 0;
    // The outputs map to attributes 0x0205 for source, 0x0201 for vendor, 0x0202 for product and
    // 0x0203 for version.
    ASSERT_TRUE(device->getDeviceId(&source, &vendor, &product, &version));
    EXPECT_EQ(source, 1u);
    EXPECT_EQ(vendor, 76u);
    EXPECT_EQ(product, 0x2002u);
    EXPECT_EQ(version, 0x0100u);
    EXPECT_TRUE(device->hasCorvexDeviceId());
    EXPECT_FALSE(device->getSupportedFeatures(&bits)) << "no 0xA000: the features are forgotten";

    // Without 0x0205 the vendor 76 is discarded too, and the zeros also show that source 1 and
    // vendor 76 of the previous record are gone. The features value is wrapped in a sequence and
    // is read from inside it.
    put(*device, 0x1200, {{0x0000, UInt(1)}, {0x0201, UInt(76, 2)}, {0xA000, Seq({UInt(0x1234)})}});
    ASSERT_TRUE(device->getDeviceId(&source, &vendor, &product, &version));
    EXPECT_EQ(source, 0u) << "a vendor id without its source gives neither";
    EXPECT_EQ(vendor, 0u);
    ASSERT_TRUE(device->getSupportedFeatures(&bits));
    EXPECT_EQ(bits, 0x1234u);
}

TEST_F(DeviceSdpCacheTest, TheServiceDatabaseStateIsAnUnsignedValueOfTheServerRecord) {
    auto device = make();
    // A value that no record holds, so the check for 7 further down proves that failed calls leave
    // the output alone.
    uint32_t state = 7;
    EXPECT_FALSE(device->getServiceDatabaseState(&state)) << "nothing cached";
    // Attribute ids have meaning only within their class: 0x0201 is the vendor id in the 0x1200
    // record and the database state in the 0x1000 record.
    put(*device, 0x1200, {{0x0201, UInt(0x1234, 4)}});
    EXPECT_FALSE(device->getServiceDatabaseState(&state)) << "the attribute of another class";
    put(*device, 0x1000, {{0x0201, Uuid(0x1234)}});
    EXPECT_FALSE(device->getServiceDatabaseState(&state)) << "not an unsigned integer";
    EXPECT_EQ(state, 7u);
    put(*device, 0x1000, {{0x0201, UInt(0x12345678, 4)}});
    ASSERT_TRUE(device->getServiceDatabaseState(&state));
    EXPECT_EQ(state, 0x12345678u);
}

TEST_F(DeviceSdpCacheTest, PanuKeyValuesAreCopiedAsLengthAndBytesAndSizedWhenTheyDoNotFit) {
    auto device = make();
    EXPECT_FALSE(device->hasSdpKey(reinterpret_cast<const uint8_t*>("k"), 1));
    // Attribute 0x0200 holds the number of pairs. Pair i, counted from 0, has its key at 0x0201 +
    // 2i and its value at 0x0202 + 2i, so the key "k" occurs in pairs 0 and 2.
    put(*device, 0x1115,
        {{0x0200, UInt(3, 2)},
         {0x0201, Text("k")},
         {0x0202, Text("one")},
         {0x0203, Text("j")},
         {0x0204, Text("two")},
         {0x0205, Text("k")},
         {0x0206, Text("three")}});
    const auto* key = reinterpret_cast<const uint8_t*>("k");
    EXPECT_TRUE(device->hasSdpKey(key, 1));
    EXPECT_FALSE(device->hasSdpKey(reinterpret_cast<const uint8_t*>("z"), 1));

    uint8_t buffer[32] = {};
    uint32_t offset = 0;
    EXPECT_TRUE(device->findSdpKeyValues(key, 1, buffer, &offset, sizeof buffer));
    // Each match takes a two-byte length, low byte first, and then the value without a terminator:
    // 2 + 3 for "one" and 2 + 5 for "three", 12 bytes in all.
    EXPECT_EQ(offset, 2u + 3 + 2 + 5);
    // The hex escapes end where they should because "o" and "t" are not hex digits. A value
    // starting with a to f would be swallowed by the escape before it.
    EXPECT_EQ(std::memcmp(buffer, "\x03\x00one\x05\x00three", 12), 0);

    // The first match fills five of the six bytes. The second needs seven, so not even its length
    // is written and the last byte stays 0, while the offset still advances to 12.
    uint8_t small[6] = {};
    // The offset is both input and output, so it must be set back to 0 before each new walk.
    offset = 0;
    EXPECT_TRUE(device->findSdpKeyValues(key, 1, small, &offset, sizeof small));
    EXPECT_EQ(offset, 12u) << "the walk still says what all matches need";
    EXPECT_EQ(std::memcmp(small, "\x03\x00one\x00", 6), 0) << "the value that did not fit is not written";

    offset = 0;
    // A null buffer of size 0 turns the call into a pure size query.
    EXPECT_TRUE(device->findSdpKeyValues(key, 1, nullptr, &offset, 0));
    EXPECT_EQ(offset, 12u);
}

TEST_F(DeviceSdpCacheTest, AMissingKeyAttributeEndsTheWalk) {
    auto device = make();
    // The count promises two pairs but attribute 0x0203 is absent. The walk then returns false
    // even though the first pair matched.
    put(*device, 0x1115, {{0x0200, UInt(2, 2)}, {0x0201, Text("k")}, {0x0202, Text("v")}});
    uint32_t offset = 0;
    EXPECT_FALSE(device->findSdpKeyValues(reinterpret_cast<const uint8_t*>("k"), 1, nullptr, &offset, 0));
    // A count stored as text is not a number, so the record has no keys to walk.
    put(*device, 0x1115, {{0x0200, Text("2")}});
    EXPECT_FALSE(device->hasSdpKey(reinterpret_cast<const uint8_t*>("k"), 1));
}

// EIR data: a shortened name field and the maker's manufacturer field.
std::vector<uint8_t> eir(const std::string& name, const std::vector<uint8_t>& manufacturer) {
    std::vector<uint8_t> bytes;
    // An EIR field's length byte counts the type byte as well as the data: "Buds" gives 5.
    bytes.push_back(static_cast<uint8_t>(name.size() + 1));
    bytes.push_back(0x09);
    bytes.insert(bytes.end(), name.begin(), name.end());
    if (!manufacturer.empty()) {
        bytes.push_back(static_cast<uint8_t>(manufacturer.size() + 1));
        bytes.push_back(0xFF);
        bytes.insert(bytes.end(), manufacturer.begin(), manufacturer.end());
    }
    // Padding to the full 240 bytes leaves a zero length after the last field, which ends the
    // data. Longer input would be cut at 240.
    bytes.resize(240, 0);
    return bytes;
}

// The return value tells whether something other than the name changed. The stored bytes are
// updated in either case, as the copy after the rename shows.
TEST_F(DeviceSdpCacheTest, EirThatDiffersOnlyInItsNameIsStoredButNotAChange) {
    auto device = make();
    const std::vector<uint8_t> maker = {0x00, 0x4C, 0x02, 0x05, 0x02, 0x07, 0x01};
    auto first = eir("Buds", maker);
    EXPECT_TRUE(device->setEirData(first.data(), first.size()));
    EXPECT_FALSE(device->setEirData(first.data(), first.size()));
    auto renamed = eir("Buds 2", maker);
    EXPECT_FALSE(device->setEirData(renamed.data(), renamed.size()));
    uint8_t copy[240] = {};
    uint8_t length = 0;
    ASSERT_TRUE(device->copyEirData(copy, &length));
    EXPECT_EQ(length, 240);
    EXPECT_EQ(std::memcmp(copy, renamed.data(), 240), 0) << "the new data is kept";
    // Same name as the stored data but one manufacturer byte goes from 0x07 to 0x08, so this is a
    // change. Dropping the whole manufacturer field, below, is one too.
    auto other = eir("Buds 2", {0x00, 0x4C, 0x02, 0x05, 0x02, 0x08, 0x01});
    EXPECT_TRUE(device->setEirData(other.data(), other.size()));
    auto plain = eir("Buds 3", {});
    EXPECT_TRUE(device->setEirData(plain.data(), plain.size()));
    device->clearEirData();
    EXPECT_FALSE(device->copyEirData(copy, &length));
}

TEST_F(DeviceSdpCacheTest, TheSdpVersionByteComesOnlyFromTheMakersManufacturerData) {
    struct Case {
        const char* name;
        std::vector<uint8_t> manufacturer;
        bool found;
        uint8_t version;
    };
    // In the accepted rows the version is the byte at index 5, behind two company bytes, type 2, a
    // length of at least 3 and another 2. The rejected rows each break one of these conditions. In
    // "cut short" the field ends after the length, and the zero padding that follows must not be
    // read as part of it.
    const Case cases[] = {
        {"company 00 4C", {0x00, 0x4C, 0x02, 0x05, 0x02, 0x07, 0xAA}, true, 0x07},
        {"company 4C 00", {0x4C, 0x00, 0x02, 0x05, 0x02, 0x07, 0xAA}, false, 0},
        {"first byte 0", {0x00, 0x01, 0x02, 0x04, 0x02, 0x09}, true, 0x09},
        {"another company", {0x75, 0x00, 0x02, 0x05, 0x02, 0x07}, false, 0},
        {"type 1 first", {0x00, 0x4C, 0x01, 0x05, 0x02, 0x07, 0x00}, false, 0},
        {"third byte not 2", {0x00, 0x4C, 0x02, 0x05, 0x03, 0x07}, false, 0},
        {"length under 3", {0x00, 0x4C, 0x02, 0x02, 0x02, 0x07}, false, 0},
        {"cut short", {0x00, 0x4C, 0x02, 0x05}, false, 0},
        {"no manufacturer field", {}, false, 0},
    };
    uint8_t last = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new address for each row gives a device without EIR data, which the check before
        // setEirData relies on.
        auto device = make({8, 8, 8, 8, 8, ++last});
        uint8_t version = 0;
        EXPECT_FALSE(device->getEirSdpVersionByte(&version)) << "no EIR data yet";
        auto data = eir("X", c.manufacturer);
        device->setEirData(data.data(), data.size());
        EXPECT_EQ(device->getEirSdpVersionByte(&version), c.found);
        if (c.found) EXPECT_EQ(version, c.version);
    }
}

// The results fit a CRC-8 with polynomial 0x07, start value 0 and no final inversion: no input
// leaves 0, and the single byte 0x01 yields the polynomial itself.
TEST(EirServiceBitmap, Crc8MatchesItsCheckValue) {
    const auto* check = reinterpret_cast<const uint8_t*>("123456789");
    EXPECT_EQ(ServiceFilter::keyChecksum(check, 9), 0xF4);
    EXPECT_EQ(ServiceFilter::keyChecksum(nullptr, 0), 0x00);
    const uint8_t one = 0x01;
    EXPECT_EQ(ServiceFilter::keyChecksum(&one, 1), 0x07);
    const uint8_t high = 0x80;
    EXPECT_EQ(ServiceFilter::keyChecksum(&high, 1), 0x89);
}

TEST(EirServiceBitmap, TheIdentifiersCrcNamesTheBitToTest) {
    // 0xF4 is 244, and 244 / 8 = 30 with remainder 4. Bits count from the lowest, so the mask is
    // 0x10.
    const auto* id = reinterpret_cast<const uint8_t*>("123456789"); // crc 0xF4: byte 30, bit 4
    std::vector<uint8_t> bitmap(32, 0);
    EXPECT_FALSE(ServiceFilter::contains(bitmap.data(), 32, id, 9));
    bitmap[30] = 0x10;
    EXPECT_TRUE(ServiceFilter::contains(bitmap.data(), 32, id, 9));
    bitmap[30] = 0xEF;
    EXPECT_FALSE(ServiceFilter::contains(bitmap.data(), 32, id, 9)) << "only bit 4 counts";
    bitmap[30] = 0x10;
    // With a length of 30 the last readable byte is 29. The set bit in byte 30 has to be ignored
    // although the memory is there.
    EXPECT_FALSE(ServiceFilter::contains(bitmap.data(), 30, id, 9)) << "a bit beyond the bitmap is clear";
    const uint8_t one = 0x01; // crc 0x07: byte 0, bit 7
    const uint8_t first = 0x80;
    EXPECT_TRUE(ServiceFilter::contains(&first, 1, &one, 1));
    EXPECT_FALSE(ServiceFilter::contains(nullptr, 0, &one, 1));
}

TEST_F(DeviceSdpCacheTest, TheEirServiceBitmapAnswersWhichServicesTheDeviceAdvertises) {
    auto device = make();
    const auto* id = reinterpret_cast<const uint8_t*>("123456789");
    EXPECT_FALSE(device->eirAdvertisesService(id, 9)) << "no EIR data";
    // Sub-record: type 2, length 4 + 31, byte 2, version, 31 bitmap bytes.
    std::vector<uint8_t> maker = {0x4C, 0x02, 35, 0x02, 0x01};
    maker.resize(5 + 31, 0);
    // The bitmap starts at index 5, so this is its byte 30, the last of the 31 and the one that
    // holds bit 244. The mask 0x10 is that of the checksum 0xF4.
    maker[5 + 30] = 0x10;
    auto data = eir("X", maker);
    device->setEirData(data.data(), data.size());
    EXPECT_TRUE(device->eirAdvertisesService(id, 9)) << "a first byte of 76 is the maker's here";
    // One character less gives a different checksum, and the bit it names is clear.
    const auto* other = reinterpret_cast<const uint8_t*>("12345678");
    EXPECT_FALSE(device->eirAdvertisesService(other, 8));
    uint8_t version = 0;
    EXPECT_FALSE(device->getEirSdpVersionByte(&version)) << "but not for the version byte";
}

} // namespace
} // namespace kelp
