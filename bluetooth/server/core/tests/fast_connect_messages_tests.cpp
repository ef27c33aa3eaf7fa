// The fast-connect wire formats against bytes written by hand from the
// protocol's tables.
#include "bluetooth/server/core/fast_connect_messages.h"

#include <gtest/gtest.h>

#include <vector>

namespace kelp::fastconnect {
namespace {

using Bytes = std::vector<uint8_t>;

// Pins the byte layout of the fast-connect messages in both directions. Encoders are compared
// whole with byte arrays spelled out here, and decoders are fed such arrays, some of them cut
// short or carrying wrong lengths. The echo block has a fixed size, and its decoder tells by flags
// which fields were whole. The channel messages are nested lists of items and profile entries,
// where a length that overruns its container makes the decoder return false. The cases share no
// mutable state, so their order does not matter.
Bytes bytesOf(const EchoBytes& block) { return Bytes(block.begin(), block.end()); }

// ---- Echo block ----------------------------------------------------------------------------

struct EchoCase {
    const char* name;
    EchoBlock block;
    Bytes bytes;
};

// Fields lie packed and little-endian, with widths 1, 1, 2, 2, 2, 4, 8, 4, 4, 2 and 4, which add
// up to 34 bytes. An MTU of 672 is 0x02A0 and so appears as A0 02 at offsets 6 and 7. The third
// row gives each byte of the wide fields its own value, so a swapped or dropped byte shows.
const EchoCase kEchoCases[] = {
    {"request",
     {kMsgEchoRequest, 0, 2, 0x0040, 672, 0x100019, 5, 0x00A026C4, 0x12345678, 1, 0},
     {0x01, 0x00, 0x02, 0x00, 0x40, 0x00, 0xA0, 0x02, 0x19, 0x00, 0x10, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0xC4, 0x26, 0xA0, 0x00, 0x78, 0x56, 0x34, 0x12, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00}},
    {"response",
     {kMsgEchoResponse, 0x7F, 2, 0x0105, 1021, 0x10, 5, 0x1, 0xCAFEF00D, 0, 0},
     {0x02, 0x7F, 0x02, 0x00, 0x05, 0x01, 0xFD, 0x03, 0x10, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x0D, 0xF0, 0xFE, 0xCA, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
    {"every byte of the wide fields",
     {kMsgEchoRequest, 0, 2, 0xA1B2, 0xC3D4, 0x01020304, 0x1112131415161718ull, 0x21222324, 0x31323334, 0x4142,
      0x51525354},
     {0x01, 0x00, 0x02, 0x00, 0xB2, 0xA1, 0xD4, 0xC3, 0x04, 0x03, 0x02, 0x01, 0x18, 0x17, 0x16, 0x15, 0x14,
      0x13, 0x12, 0x11, 0x24, 0x23, 0x22, 0x21, 0x34, 0x33, 0x32, 0x31, 0x42, 0x41, 0x54, 0x53, 0x52, 0x51}},
};

TEST(FastConnectEchoBlock, EncodesAndDecodesTheTable) {
    for (const EchoCase& c : kEchoCases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.bytes.size(), kEchoBlockSize);
        EXPECT_EQ(bytesOf(EncodeEchoBlock(c.block)), c.bytes);
        const EchoFields fields = DecodeEchoBlock(c.bytes.data(), c.bytes.size());
        ASSERT_TRUE(fields.hasSdpState);
        // Encoding the decoded block again checks all its fields in one comparison: a field read
        // from the wrong offset would come out as different bytes.
        EXPECT_EQ(bytesOf(EncodeEchoBlock(fields.block)), c.bytes);
    }
}

// An error reuses the echo block's layout: the result sits where the CID would be, at offsets 4
// and 5. The first row's 96 11 is 0x1196, or 4502.
TEST(FastConnectEchoBlock, ErrorResponsesCarryTheResultAfterTheVersion) {
    struct {
        uint8_t byte1;
        int32_t result;
        Bytes head;
    } cases[] = {
        {0x00, kResultNotPaired, {0x07, 0x00, 0x02, 0x00, 0x96, 0x11}},
        {0x33, kResultSdpStateDiffers, {0x07, 0x33, 0x02, 0x00, 0x98, 0x11}},
        {0x00, kResultPeerIsSource, {0x07, 0x00, 0x02, 0x00, 0x9B, 0x11}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.result);
        Bytes expected = c.head;
        // Past the result the block is zeros up to its full size, so an error is as long as an
        // accepted answer.
        expected.resize(kEchoBlockSize, 0);
        EXPECT_EQ(bytesOf(EncodeEchoError(c.byte1, c.result)), expected);
        const EchoFields fields = DecodeEchoBlock(expected.data(), expected.size());
        EXPECT_EQ(fields.block.type, kMsgError);
        // The CID field is 16 bits wide, so the 32-bit result is narrowed the same way before
        // comparing.
        EXPECT_EQ(fields.block.cid, uint16_t(c.result));
    }
}

// A field counts as present once its last byte is inside the length. The role flags fill offsets
// 12 to 19, so 19 bytes leave them one short and 20 complete them. The SDP state likewise needs
// 28.
TEST(FastConnectEchoBlock, ShortBlocksReadOnlyTheFieldsThatAreWhole) {
    const Bytes& full = kEchoCases[0].bytes;
    struct {
        size_t length;
        bool header, channel, profiles, roleFlags, features, sdpState;
    } cases[] = {
        {0, false, false, false, false, false, false},   {3, false, false, false, false, false, false},
        {4, true, false, false, false, false, false},    {7, true, false, false, false, false, false},
        {8, true, true, false, false, false, false},     {19, true, true, true, false, false, false},
        {20, true, true, true, true, false, false},      {24, true, true, true, true, true, false},
        {27, true, true, true, true, true, false},       {28, true, true, true, true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        const EchoFields f = DecodeEchoBlock(full.data(), c.length);
        EXPECT_EQ(f.hasHeader, c.header);
        EXPECT_EQ(f.hasChannel, c.channel);
        EXPECT_EQ(f.hasProfiles, c.profiles);
        EXPECT_EQ(f.hasRoleFlags, c.roleFlags);
        EXPECT_EQ(f.hasFeatures, c.features);
        EXPECT_EQ(f.hasSdpState, c.sdpState);
        // A partly received field must read as zero, not as the bytes that did arrive. At length
        // 27 three bytes of the state, 78 56 34, are there, yet the value stays 0.
        if (!c.sdpState) EXPECT_EQ(f.block.sdpState, 0u);
    }
}

TEST(FastConnectEchoBlock, RequestBlockFollowsTheCommandHeaderAndLength) {
    // Four bytes of command header carry the length 0x0024, or 36, and two more carry the block
    // length 0x0022, or 34. The echo length passed below counts those last two bytes: 2 + 34 = 36.
    Bytes signalling = {0x08, 0x05, 0x24, 0x00, 0x22, 0x00};
    signalling.insert(signalling.end(), kEchoCases[0].bytes.begin(), kEchoCases[0].bytes.end());
    EchoFields f = DecodeEchoRequest(signalling.data(), signalling.size(), 36);
    ASSERT_TRUE(f.hasSdpState);
    EXPECT_EQ(f.block.cid, 0x0040);
    EXPECT_EQ(f.block.sdpState, 0x12345678u);

    // The echo length is believed only as far as the buffer goes, and the
    // buffer only as far as the echo length goes.
    f = DecodeEchoRequest(signalling.data(), 6 + 22, 36);
    EXPECT_TRUE(f.hasRoleFlags);
    EXPECT_FALSE(f.hasFeatures);
    // Here the buffer is complete but the echo length leaves 26 - 2 = 24 block bytes, just enough
    // for the features and none of the SDP state.
    f = DecodeEchoRequest(signalling.data(), signalling.size(), 2 + 24);
    EXPECT_TRUE(f.hasFeatures);
    EXPECT_FALSE(f.hasSdpState);
    // With the six leading bytes and nothing after them, no field is whole, whatever the echo
    // length claims.
    EXPECT_FALSE(DecodeEchoRequest(signalling.data(), 6, 36).hasHeader);
    // A null buffer has to give an empty result even though both lengths are large enough.
    EXPECT_FALSE(DecodeEchoRequest(nullptr, 40, 36).hasHeader);
}

// ---- Channel messages ------------------------------------------------------------------------

const std::array<uint8_t, 8> kFixed = {0x06, 0, 0, 0, 0, 0, 0, 0};

TEST(FastConnectMessages, ServiceDescriptorKeepsTheOfferedMaskAndListsOnlyTheEntriesMade) {
    // A2DP's channels could not be made: key 1 still offers A2DP and GATT,
    // the list holds only GATT.
    const Bytes gatt = ComposeGattDescriptor(0x0041, 0x001F, 672, 0);
    // One item of key 1 and length 7: CID 0x0041, PSM 0x001F, MTU 672 as A0 02, then one mode
    // byte.
    EXPECT_EQ(gatt, (Bytes{0x01, 0x07, 0x41, 0x00, 0x1F, 0x00, 0xA0, 0x02, 0x00}));
    // The offered mask and the entry list are separate arguments, and neither is derived from the
    // other.
    const Bytes message = ComposeServiceDescriptor(0, kProfileA2dp | kProfileGatt, 0x000002B8, kFixed,
                                                   {{kProfileGatt, gatt}});
    // The Device Info length counts the items with their key and length bytes: 6 + 10 + 6 + 10 =
    // 32, or 0x20. The profile list has no length of its own and runs to the end of the message.
    const Bytes expected = {
        0x03, 0x00, 0x00, 0x00,                                     // header
        0x01, 0x00, 0x20, 0x00,                                     // Device Info, 32 bytes
        0x01, 0x04, 0x10, 0x00, 0x10, 0x00,                         // key 1: 0x100010
        0x02, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, // key 2: reserved
        0x03, 0x04, 0xB8, 0x02, 0x00, 0x00,                         // key 3: extended features
        0x04, 0x08, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, // key 4: fixed channels
        0x02, 0x00,                                                 // profile list
        0x00, 0x00, 0x10, 0x00, 0x09, 0x00,                         // GATT, 9 bytes
        0x01, 0x07, 0x41, 0x00, 0x1F, 0x00, 0xA0, 0x02, 0x00};
    EXPECT_EQ(message, expected);
}

TEST(FastConnectMessages, ServiceConfigureForA2dpHfpAndGattIsThirtyBytes) {
    // A profile with nothing to configure still gets its entry, a four-byte mask and a zero
    // length, so the size is 4 + 2 + 12 + 6 + 6 = 30. A2DP's six bytes are two one-byte items,
    // keys 0x15 and 0x14, holding the arguments 3 and 1.
    const Bytes message = ComposeServiceConfigure(
        {{kProfileA2dp, ComposeA2dpConfigure(3, 1)}, {kProfileHfp, {}}, {kProfileGatt, {}}});
    const Bytes expected = {0x05, 0x00, 0x02, 0x00,                                                 // header
                            0x02, 0x00,                                                             // list
                            0x10, 0x00, 0x00, 0x00, 0x06, 0x00, 0x15, 0x01, 0x03, 0x14, 0x01, 0x01, // A2DP
                            0x01, 0x00, 0x00, 0x00, 0x00, 0x00,                                     // HFP
                            0x00, 0x00, 0x10, 0x00, 0x00, 0x00};                                    // GATT
    EXPECT_EQ(message, expected);
    EXPECT_EQ(message.size(), 30u);
}

TEST(FastConnectMessages, ErrorMessageCarriesTheResult) {
    // Unlike the echo error this message is not padded; it ends with the result, 101 as 65 00.
    EXPECT_EQ(ComposeError(101), (Bytes{0x07, 0x00, 0x02, 0x00, 0x65, 0x00}));
}

TEST(FastConnectMessages, DescriptorRspSkipsUnknownAndMisSizedItemsWhole) {
    // The top bit of a key byte announces a 16-bit length, so 0x83 is key 3 in the long form. Its
    // five value bytes have to be stepped over as well, or 0xAA would be taken for the next key.
    // The items add up to 8 + 4 + 6 = 18.
    const Bytes message = {
        0x04, 0x00, 0x00, 0x00,                         // header
        0x01, 0x00, 0x12, 0x00,                         // Device Info, 18 bytes
        0x83, 0x05, 0x00, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, // key 3 with a 16-bit length of 5: skipped
        0x01, 0x02, 0x01, 0x00,                         // key 1 of length 2: skipped
        0x03, 0x04, 0x11, 0x22, 0x33, 0x44,             // key 3
        0x02, 0x00,                                     // profile list
        0x01, 0x00, 0x00, 0x00, 0x03, 0x00, 0xA1, 0xA2, 0xA3, // HFP
        0x02, 0x00, 0x00, 0x00, 0x03, 0x00, 0xB1, 0xB2, 0xB3, // unknown 0x2
    };
    DeviceInfo info;
    std::vector<ProfileEntry> entries;
    ASSERT_TRUE(DecodeDescriptorRsp(message.data(), message.size(), &info, &entries));
    // A known key with an unexpected length leaves its flag clear and does not fail the message;
    // the good key 3 after it is still read.
    EXPECT_FALSE(info.hasProfiles);
    EXPECT_TRUE(info.hasExtendedFeatures);
    EXPECT_EQ(info.extendedFeatures, 0x44332211u);
    EXPECT_FALSE(info.hasFixedChannels);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].mask, kProfileHfp);
    EXPECT_EQ(entries[0].descriptor, (Bytes{0xA1, 0xA2, 0xA3}));
    // A mask the decoder has no name for is handed to the caller all the same, who must decide
    // what to keep.
    EXPECT_EQ(entries[1].mask, 0x2u);
}

TEST(FastConnectMessages, SetupCompleteGivesTheCompletedMaskAndFixedChannels) {
    // The 16 item bytes are key 1 with four value bytes and key 4 with eight. 11 00 10 00 reads as
    // 0x00100011.
    const Bytes message = {0x06, 0x00, 0x00, 0x00, 0x01, 0x00, 0x10, 0x00, 0x01, 0x04, 0x11, 0x00,
                           0x10, 0x00, 0x04, 0x08, 0x86, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01};
    DeviceInfo info;
    ASSERT_TRUE(DecodeSetupComplete(message.data(), message.size(), &info));
    EXPECT_TRUE(info.hasProfiles);
    EXPECT_EQ(info.profiles, 0x100011u);
    ASSERT_TRUE(info.hasFixedChannels);
    EXPECT_EQ(info.fixedChannels, (std::array<uint8_t, 8>{0x86, 0, 0, 0, 0, 0, 0, 0x01}));
}

// Each row breaks a different bound. In "item past its block" the block holds three bytes while
// its item claims four: the bytes that follow belong to the profile list and must not be borrowed.
// In "16-bit length cut" the key 0x81 needs two length bytes and the block has one left.
TEST(FastConnectMessages, LengthsThatRunPastTheMessageMakeItMalformed) {
    struct {
        const char* name;
        Bytes bytes;
    } rsp[] = {
        {"short header", {0x04, 0x00}},
        {"no Device Info", {0x04, 0x00, 0x00, 0x00}},
        {"items length past the end", {0x04, 0x00, 0x00, 0x00, 0x01, 0x00, 0x09, 0x00, 0x01, 0x04, 0, 0, 0, 0}},
        {"item past its block", {0x04, 0x00, 0x00, 0x00, 0x01, 0x00, 0x03, 0x00, 0x01, 0x04, 0x00, 0x02, 0x00}},
        {"16-bit length cut", {0x04, 0x00, 0x00, 0x00, 0x01, 0x00, 0x02, 0x00, 0x81, 0x04, 0x02, 0x00}},
        {"no profile list", {0x04, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}},
        {"descriptor past the end",
         {0x04, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x10, 0x00, 0x00, 0x00, 0x40, 0x00, 1, 2, 3}},
    };
    for (const auto& c : rsp) {
        SCOPED_TRACE(c.name);
        DeviceInfo info;
        std::vector<ProfileEntry> entries;
        EXPECT_FALSE(DecodeDescriptorRsp(c.bytes.data(), c.bytes.size(), &info, &entries));
    }
    // The items claim six bytes and three are there, so the mask of key 1 is cut after its first
    // byte.
    const Bytes setup = {0x06, 0x00, 0x00, 0x00, 0x01, 0x00, 0x06, 0x00, 0x01, 0x04, 0x11};
    DeviceInfo info;
    EXPECT_FALSE(DecodeSetupComplete(setup.data(), setup.size(), &info));
}

TEST(FastConnectMessages, WrongElementIdsAreReadOn) {
    // The elements carry ids 9 and 7 in place of 1 and 2. Their position decides how they are
    // read, so the mask 0x10 and the A2DP entry still come out.
    const Bytes message = {0x04, 0x00, 0x00, 0x00, 0x09, 0x00, 0x06, 0x00, 0x01, 0x04, 0x10, 0x00, 0x00, 0x00,
                           0x07, 0x00, 0x10, 0x00, 0x00, 0x00, 0x03, 0x00, 0x01, 0x02, 0x03};
    DeviceInfo info;
    std::vector<ProfileEntry> entries;
    ASSERT_TRUE(DecodeDescriptorRsp(message.data(), message.size(), &info, &entries));
    EXPECT_EQ(info.profiles, 0x10u);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].mask, kProfileA2dp);
}

TEST(FastConnectMessages, GattDescriptorReadsKeyOneAndIgnoresTheRest) {
    const Bytes descriptor = {0x03, 0x02, 0xFF, 0xFF,                               // key 3, ignored
                              0x10, 0x02, 0xEE, 0xEE,                               // key 16, ignored
                              0x05, 0x01, 0x00,                                     // unknown
                              0x01, 0x07, 0x47, 0x00, 0x1F, 0x00, 0x00, 0x02, 0x03}; // key 1
    GattDescriptor gatt;
    ASSERT_TRUE(DecodeGattDescriptor(descriptor.data(), descriptor.size(), &gatt));
    EXPECT_TRUE(gatt.found);
    EXPECT_EQ(gatt.cid, 0x47);
    EXPECT_EQ(gatt.psm, 0x1F);
    EXPECT_EQ(gatt.mtu, 512);
    EXPECT_EQ(gatt.mode, 3);

    // Key 1 with six value bytes, not seven: the items themselves are well formed, so decoding
    // succeeds and found alone tells that no usable channel was given.
    const Bytes misSized = {0x01, 0x06, 0x47, 0x00, 0x1F, 0x00, 0x00, 0x02};
    GattDescriptor none;
    EXPECT_TRUE(DecodeGattDescriptor(misSized.data(), misSized.size(), &none));
    EXPECT_FALSE(none.found);
    // The first three items end at byte 11, so 13 bytes leave key 1 with its length of 7 and no
    // value. That is an overrun and fails, unlike the mis-sized item above.
    EXPECT_FALSE(DecodeGattDescriptor(descriptor.data(), 13, &none));
}

TEST(FastConnectMessages, LongItemsTakeASixteenBitLength) {
    Bytes out;
    const Bytes value(300, 0x5A);
    AppendItem(out, 9, value.data(), value.size());
    // One key byte, two length bytes and 300 value bytes. The length 0x012C goes out low byte
    // first, and the key 9 becomes 0x80 + 9 = 0x89.
    ASSERT_EQ(out.size(), 303u);
    EXPECT_EQ(out[0], 0x89);
    EXPECT_EQ(out[1], 0x2C);
    EXPECT_EQ(out[2], 0x01);
    std::vector<Item> items;
    ASSERT_TRUE(SplitItems(out.data(), out.size(), &items));
    ASSERT_EQ(items.size(), 1u);
    // Splitting takes the long-form bit off again, so callers compare plain keys.
    EXPECT_EQ(items[0].key, 9);
    EXPECT_EQ(items[0].length, 300u);
}

TEST(FastConnectMessages, TheLengthFormChangesAbove255Bytes) {
    // 255 is the largest length one byte can hold, and 256 the first that needs the wider header.
    // The row of length 0 shows that an empty item keeps its two header bytes and is not dropped.
    const struct {
        size_t length;
        size_t header;
        uint8_t keyByte;
    } cases[] = {{0, 2, 0x09}, {255, 2, 0x09}, {256, 3, 0x89}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        Bytes out;
        const Bytes value(c.length, 0x5A);
        AppendItem(out, 9, value.data(), value.size());
        ASSERT_EQ(out.size(), c.header + c.length);
        EXPECT_EQ(out[0], c.keyByte);
        std::vector<Item> items;
        ASSERT_TRUE(SplitItems(out.data(), out.size(), &items));
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].key, 9);
        EXPECT_EQ(items[0].length, c.length);
    }
}

} // namespace
} // namespace kelp::fastconnect
