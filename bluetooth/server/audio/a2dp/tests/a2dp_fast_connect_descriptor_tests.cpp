// The A2DP fast-connect descriptor: the entries written and their order,
// the 8- and 16-bit lengths of the endpoints entry, and a peer's
// descriptor read entry by entry, malformed entries skipped.
#include "bluetooth/server/audio/a2dp/a2dp_fast_connect_descriptor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/log/log.h"
#include "platform/testing/testing.h"

namespace kelp {
namespace {

using Bytes = std::vector<uint8_t>;

// Writes the short form of an entry: key, one length byte, value. Key 18 with {0xDC, 0x05} becomes
// 18, 2, 0xDC, 0x05. The value must stay within 255 bytes, or the length byte would no longer
// match what follows it.
void entry(Bytes& out, uint8_t key, const Bytes& value) {
    out.push_back(key);
    out.push_back(uint8_t(value.size()));
    out.insert(out.end(), value.begin(), value.end());
}

// Builds a channel record with its 16-bit fields low byte first. An mtu of 672 is 0x02A0 and is
// written as 0xA0, 0x02.
Bytes channel(uint16_t cid, uint16_t mtu, size_t length = 7) {
    Bytes v = {uint8_t(cid), uint8_t(cid >> 8), 0x19, 0x00, uint8_t(mtu), uint8_t(mtu >> 8), 0};
    // Cuts or extends the seven bytes to the wanted length: 6 drops the last byte, 0 leaves
    // nothing and 9 adds two bytes of 0xEE.
    v.resize(length, 0xEE);
    return v;
}

// Capabilities of an SBC audio sink: media transport, then the codec.
const Bytes kSbcCaps = {1, 0, 7, 6, 0x00, 0x00, 0xFF, 0xFF, 2, 53};
// Each capability is a category, a length and that many bytes, so the 8 after the 7 covers the
// rest of the list.
const Bytes kAacCaps = {1, 0, 7, 8, 0x00, 0x02, 0x80, 0x01, 0x8C, 0x84, 0xE2, 0x00};

// An endpoints value: count, the discover entries, then each size and bytes.
struct Endpoint {
    // Shares a byte with the in-use bit and is shifted left by two, so only values up to 63 fit.
    uint8_t seid;
    // The capabilities are written even for an endpoint in use, which gives the reader something
    // to step over.
    bool inUse;
    Bytes caps;
};
// Two passes are needed because the discover entries of all endpoints come before the first
// capability size. One free endpoint with seid 1 and kSbcCaps gives 1, 0x04, 0x08, 10 and the ten
// capability bytes, 14 in all.
Bytes endpoints(const std::vector<Endpoint>& list) {
    Bytes v = {uint8_t(list.size())};
    for (const Endpoint& e : list) {
        // For seid 1 this is 0x04 when free and 0x06 when in use.
        v.push_back(uint8_t(e.seid << 2 | (e.inUse ? 0x02 : 0)));
        v.push_back(0x08); // audio, sink
    }
    for (const Endpoint& e : list) {
        // The size is a single byte, so a capability list may not exceed 255 bytes.
        v.push_back(uint8_t(e.caps.size()));
        v.insert(v.end(), e.caps.begin(), e.caps.end());
    }
    return v;
}

// The expected bytes are spelled out by hand rather than read back through the parser, so an error
// made alike in writer and reader would still show.
TEST(A2DPFastConnectDescriptor, ComposeWritesVersionsEndpointsAndChannelsInOrder) {
    const Bytes local = endpoints({{1, false, kSbcCaps}});
    Bytes out;
    ComposeA2DPFastConnectDescriptor(out, local.data(), local.size(), A2DPFastConnectChannel{0x40, 0x19, 1004, 0},
                                     A2DPFastConnectChannel{0x41, 0x19, 895, 0});
    // Two version entries of four bytes each come first, then the endpoints key with a one-byte
    // length, here 14.
    Bytes want = {3, 2, 102, 0, 16, 2, 103, 0, 17, uint8_t(local.size())};
    want.insert(want.end(), local.begin(), local.end());
    for (const Bytes& c : {Bytes{1, 7, 0x40, 0, 0x19, 0, 0xEC, 0x03, 0}, Bytes{19, 7, 0x41, 0, 0x19, 0, 0x7F, 0x03, 0}})
        want.insert(want.end(), c.begin(), c.end());
    EXPECT_EQ(out, want);

    // A channel the stack could not read is left out; the rest stays.
    Bytes withoutSignalling;
    ComposeA2DPFastConnectDescriptor(withoutSignalling, local.data(), local.size(), std::nullopt,
                                     A2DPFastConnectChannel{0x41, 0x19, 895, 0});
    // A channel entry takes nine bytes: key, length and the seven bytes of its record.
    EXPECT_EQ(withoutSignalling.size(), want.size() - 9);
    // The last nine bytes must begin with the media key, which shows that the signalling entry is
    // the one left out.
    EXPECT_EQ(withoutSignalling[withoutSignalling.size() - 9], kA2DPFcKeyMedia);
}

// Up to 255 bytes the key 17 is followed by one length byte. From 256 on the key has its top bit
// set, 17 becoming 0x91, and the length takes two bytes, low byte first: 500 is 0xF4, 0x01. A
// value of 600 bytes is cut, and its length field states the 500 really written.
TEST(A2DPFastConnectDescriptor, EndpointsEntryLengthFieldBySize) {
    const struct {
        size_t length;
        Bytes header;
        size_t written;
    } cases[] = {
        {0, {17, 0}, 0},
        {255, {17, 255}, 255},
        {256, {0x91, 0x00, 0x01}, 256},
        {500, {0x91, 0xF4, 0x01}, 500},
        // The value is built in a 500-byte area: never more.
        {600, {0x91, 0xF4, 0x01}, 500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        const Bytes value(c.length, 0x5A);
        Bytes out;
        ComposeA2DPFastConnectDescriptor(out, value.data(), value.size(), std::nullopt, std::nullopt);
        // The 8 stands for the two version entries in front. The 500-byte row gives 8 + 3 + 500 =
        // 511.
        ASSERT_EQ(out.size(), 8 + c.header.size() + c.written);
        EXPECT_EQ(Bytes(out.begin() + 8, out.begin() + 8 + long(c.header.size())), c.header);
        // The reader takes either form back.
        const A2DPFastConnectDescriptor read = ParseA2DPFastConnectDescriptor(out.data(), out.size());
        // This flag only says that the entry was found. It is set even for the empty value and for
        // the 0x5A filling, which is no proper endpoint list.
        EXPECT_TRUE(read.hasEndpoints);
    }
}

// A record needs at least seven bytes; longer ones are accepted and shorter ones refused.
TEST(A2DPFastConnectDescriptor, ChannelRecordsByLength) {
    const struct {
        size_t length;
        bool read;
        const char* logged;
    } cases[] = {
        {7, true, nullptr},
        {9, true, nullptr}, // a later version's two bytes skipped
        {6, false, "parseA2DPDescriptor Error FC_COMMON_L2CAP_CONFIG size wrong 6"},
        {0, false, "parseA2DPDescriptor Error FC_COMMON_L2CAP_CONFIG size wrong 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        Bytes d;
        // The entry's length byte always matches the cut or extended record, so only the record is
        // wrong and the reader can still find the next entry.
        entry(d, kA2DPFcKeySignalling, channel(0x52, 672, c.length));
        entry(d, kA2DPFcKeyMedia, channel(0x53, 895));
        tessel::testing::FileMark log(tessel::log::logFilePath());
        const A2DPFastConnectDescriptor read = ParseA2DPFastConnectDescriptor(d.data(), d.size());
        EXPECT_EQ(read.signalling.has_value(), c.read);
        if (read.signalling) {
            EXPECT_EQ(read.signalling->cid, 0x52);
            EXPECT_EQ(read.signalling->mtu, 672);
        }
        // The entry after it is still read.
        ASSERT_TRUE(read.media.has_value());
        EXPECT_EQ(read.media->cid, 0x53);
        EXPECT_EQ(read.media->mtu, 895);
        if (c.logged) EXPECT_TRUE(tessel::testing::waitFor([&] { return log.has(c.logged); })) << log.text();
    }
}

// Entries take effect in the order they arrive. A version counts only if it comes before the
// endpoints, otherwise 103 stands; a delay report counts only after endpoints that were read
// successfully. The delay bytes 0xDC, 0x05 are 0x05DC, or 1500 tenths of a millisecond.
TEST(A2DPFastConnectDescriptor, AvdtpVersionAndDelayReportFollowTheirPlaceInTheOrder) {
    const Bytes e = endpoints({{1, false, kSbcCaps}});
    const Bytes version104 = {104, 0};
    const Bytes delay = {0xDC, 0x05}; // 150 ms
    const struct {
        const char* name;
        std::vector<std::pair<uint8_t, Bytes>> entries;
        uint16_t version;
        std::optional<uint16_t> delay;
    } cases[] = {
        {"no version entry", {{17, e}}, 103, std::nullopt},
        {"version before the endpoints", {{16, version104}, {17, e}}, 104, std::nullopt},
        {"version after the endpoints", {{17, e}, {16, version104}}, 103, std::nullopt},
        {"version of the wrong size", {{16, {104, 0, 0}}, {17, e}}, 103, std::nullopt},
        {"delay report before the endpoints", {{18, delay}, {17, e}}, 103, std::nullopt},
        {"delay report after the endpoints", {{17, e}, {18, delay}}, 103, 1500},
        {"delay report after endpoints that failed", {{17, {0}}, {18, delay}}, 103, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes d;
        for (const auto& [key, value] : c.entries) entry(d, key, value);
        const A2DPFastConnectDescriptor read = ParseA2DPFastConnectDescriptor(d.data(), d.size());
        EXPECT_EQ(read.avdtpVersion, c.version);
        // Comparing the optionals keeps a report that was ignored apart from a reported delay of
        // 0.
        EXPECT_EQ(read.delayReport, c.delay);
    }
}

// An endpoint in use keeps its place in the result but gets no capabilities. Its size and bytes
// must still be stepped over, or the next endpoint's size would be read from the wrong place.
TEST(A2DPFastConnectDescriptor, EndpointsInUseSkippedAndSurplusReported) {
    Bytes value = endpoints({{1, true, kAacCaps}, {2, false, kAacCaps}, {3, false, kSbcCaps}});
    // Added before entry() measures the value, so the three bytes lie inside the endpoints entry
    // and its length is 47 instead of 44. Added afterwards they would be read as another entry.
    value.insert(value.end(), {0xAB, 0xCD, 0xEF});
    Bytes d;
    entry(d, kA2DPFcKeyEndpoints, value);
    tessel::testing::FileMark log(tessel::log::logFilePath());
    const A2DPFastConnectDescriptor read = ParseA2DPFastConnectDescriptor(d.data(), d.size());
    ASSERT_EQ(read.endpoints.size(), 3u);
    EXPECT_TRUE(read.endpoints[0].inUse);
    EXPECT_TRUE(read.endpoints[0].capabilities.empty());
    EXPECT_EQ(read.endpoints[1].capabilities, kAacCaps);
    EXPECT_EQ(read.endpoints[2].seid, 3);
    EXPECT_EQ(read.endpoints[2].tsep, 1);
    // The second discover byte is 0x08: the sink bit is bit 3 and the media type is the four bits
    // above it, which are 0.
    EXPECT_EQ(read.endpoints[2].mediaType, 0) << "the sink bit is no part of the media type";
    EXPECT_EQ(read.endpoints[2].capabilities, kSbcCaps);
    EXPECT_EQ(read.endpointsSurplus, 3u);
    // Surplus bytes are counted and logged but do not make the endpoints fail.
    EXPECT_EQ(read.endpointsStatus, 0);
    EXPECT_TRUE(tessel::testing::waitFor([&] {
        return log.has("parseA2DPEndpoints skipping Endpoint since in use") &&
               log.has("parseA2DPEndpoints Error Endpoint Info contains extra 3 bytes");
    })) << log.text();
}

// A missing or cut endpoint list fails as a whole: a count of 2 needs four discover bytes and the
// row has two. Bad capabilities cost only their own endpoint its list, as when a size of 9 is
// followed by one byte. Unknown keys and entries longer than the data leave the status at 0.
TEST(A2DPFastConnectDescriptor, MalformedEndpointsAndEntries) {
    const struct {
        const char* name;
        Bytes descriptor;
        int32_t status;
        size_t endpoints;
        const char* logged;
    } cases[] = {
        {"no endpoints", {17, 1, 0}, kA2DPFcEndpointsFailed, 0, "parseA2DPEndpoints - No endpoints in descriptor"},
        {"empty endpoints entry", {17, 0}, kA2DPFcEndpointsFailed, 0,
         "parseA2DPEndpoints - No endpoints in descriptor"},
        {"discover entries cut short", {17, 3, 2, 0x04, 0x08}, kA2DPFcEndpointsFailed, 0, "cut short"},
        {"capabilities running past the entry", {17, 5, 1, 0x04, 0x08, 9, 1}, 0, 1,
         "parseA2DPEndpoints Endpoint Caps Parse ERROR"},
        {"capabilities the stack refuses", {17, 6, 1, 0x04, 0x08, 2, 7, 9}, 0, 1,
         "parseA2DPEndpoints Endpoint Caps Parse ERROR"},
        {"unknown key", {42, 1, 0}, 0, 0, "parseA2DPDescriptor Key not recognized 42"},
        {"entry past the end", {1, 7, 0x40, 0}, 0, 0, "parseA2DPDescriptor entry runs past"},
        {"long length past the end", {0x91, 0xFF, 0xFF, 1}, 0, 0, "parseA2DPDescriptor entry runs past"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tessel::testing::FileMark log(tessel::log::logFilePath());
        const A2DPFastConnectDescriptor read = ParseA2DPFastConnectDescriptor(c.descriptor.data(), c.descriptor.size());
        // A status of 0 does not mean that endpoints were found, since the rows without an
        // endpoints entry have it too.
        EXPECT_EQ(read.endpointsStatus, c.status);
        EXPECT_EQ(read.endpoints.size(), c.endpoints);
        // This matters for the two rows that keep one endpoint: it stays in the list, with nothing
        // of the refused capabilities in it.
        for (const auto& e : read.endpoints) EXPECT_TRUE(e.capabilities.empty());
        EXPECT_TRUE(tessel::testing::waitFor([&] { return log.has(c.logged); })) << log.text();
    }
}

// A peer's second endpoints entry neither adds to nor replaces the first's.
TEST(A2DPFastConnectDescriptor, ASecondEndpointsEntryIsSkipped) {
    Bytes descriptor;
    entry(descriptor, 17, endpoints({{1, false, kSbcCaps}}));
    // The second entry has other seids and another count, so each mistake would show: adding it
    // would give three endpoints, and replacing the first would give two.
    entry(descriptor, 17, endpoints({{3, false, kAacCaps}, {4, false, kSbcCaps}}));
    tessel::testing::FileMark log(tessel::log::logFilePath());
    const A2DPFastConnectDescriptor read = ParseA2DPFastConnectDescriptor(descriptor.data(), descriptor.size());
    ASSERT_EQ(read.endpoints.size(), 1u);
    EXPECT_EQ(read.endpoints[0].seid, 1);
    EXPECT_EQ(read.endpoints[0].capabilities, kSbcCaps) << "the AAC endpoints came in the skipped entry";
    EXPECT_TRUE(tessel::testing::waitFor([&] { return log.has("parseA2DPDescriptor second endpoints entry skipped"); }))
        << log.text();
}

// Passes the composer's output through the parser, with one free endpoint and one in use.
TEST(A2DPFastConnectDescriptor, ComposedDescriptorReadsBack) {
    const Bytes local = endpoints({{1, false, kSbcCaps}, {2, true, kAacCaps}});
    Bytes out;
    ComposeA2DPFastConnectDescriptor(out, local.data(), local.size(), A2DPFastConnectChannel{0x40, 0x19, 1004, 0},
                                     A2DPFastConnectChannel{0x41, 0x19, 1004, 0});
    const A2DPFastConnectDescriptor read = ParseA2DPFastConnectDescriptor(out.data(), out.size());
    // Both channels must be there before they are dereferenced below; a failure here ends the
    // test.
    ASSERT_TRUE(read.signalling && read.media);
    EXPECT_EQ(read.signalling->cid, 0x40);
    EXPECT_EQ(read.media->cid, 0x41);
    EXPECT_EQ(read.media->psm, 0x19);
    EXPECT_EQ(read.avdtpVersion, kA2DPFcAvdtpVersion);
    ASSERT_EQ(read.endpoints.size(), 2u);
    EXPECT_EQ(read.endpoints[0].capabilities, kSbcCaps);
    EXPECT_TRUE(read.endpoints[1].inUse);
    // The skipped capabilities of the endpoint in use count as read, so nothing is left over.
    EXPECT_EQ(read.endpointsSurplus, 0u);
}

} // namespace
} // namespace kelp
