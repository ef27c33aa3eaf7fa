// The A2DP service's judgement of audio sinks (SDP records, extended
// inquiry response, class of device), its AFH setting, and the local
// stream endpoint table.
#include "bluetooth/server/audio/a2dp/a2dp_service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "bluetooth/server/audio/a2dp/a2dp_client.h"
#include "bluetooth/server/audio/a2dp/a2dp_endpoint_table.h"
#include "bluetooth/server/core/work_queue.h"
#include "bluetooth/server/devices/data_elements.h"
#include "bluetooth/server/devices/device.h"
#include "bluetooth/stack/sdp/sdp.h"

namespace kelp {
namespace {

// Same value as getServiceMask() returns; the support level is read back from the device under
// this bit.
constexpr uint32_t kMask = 0x10;

// A cached Audio Sink record; with `protocols` its protocol descriptor
// list (L2CAP PSM 25, AVDTP at `version`).
struct SinkRecord {
    // Each protocol is a two-element sequence, UUID then parameter, and `list` wraps both, so the
    // pairs have to be filled before they are wrapped. The arrays are members rather than locals
    // and so last as long as the record does.
    explicit SinkRecord(uint16_t version) {
        l2cap[0] = BT_DataElement_Uuid16(0x0100);
        l2cap[1] = BT_DataElement_UInt(0x19, 2);
        avdtp[0] = BT_DataElement_Uuid16(0x0019);
        avdtp[1] = BT_DataElement_UInt(version, 2);
        list[0] = ZB_DataElement_List(ZB_DATAELEM_SEQ, l2cap, 2);
        list[1] = ZB_DataElement_List(ZB_DATAELEM_SEQ, avdtp, 2);
    }
    // Files the attributes under service 0x110B either way. Without protocols the map still holds
    // one entry, 0x0009, so the device has a sink record that merely lacks attribute 0x0004.
    void applyTo(Device* device, bool protocols) {
        SdpAttributeMap attributes;
        if (protocols) attributes[0x0004] = ZB_DataElement_List(ZB_DATAELEM_SEQ, list, 2);
        else attributes[0x0009] = BT_DataElement_UInt(1, 2);
        device->setSdpAttributes(BT_DataElement_Uuid16(0x110B), attributes);
    }
    ZB_DataElement l2cap[2], avdtp[2], list[2];
};

// Puts a name field ahead of the UUID list, so a reader has to step over one field by its length
// to find the list. UUIDs go low byte first: {0x111E, 0x110B} yields 5, 0x03, 0x1E, 0x11, 0x0B,
// 0x11, where 5 counts the type byte and two UUIDs.
std::vector<uint8_t> eirWith16(std::initializer_list<uint16_t> uuids) {
    std::vector<uint8_t> eir = {3, 0x09, 'H', 'P'};
    eir.push_back(uint8_t(1 + 2 * uuids.size()));
    eir.push_back(0x03);
    for (uint16_t u : uuids) {
        eir.push_back(uint8_t(u & 0xFF));
        eir.push_back(uint8_t(u >> 8));
    }
    return eir;
}


// Any SDP record outranks the EIR: the "records without a sink" row stays at level 1 although its
// EIR lists 0x110B. The EIR decides only when there are no records, giving 4 or 0. Only level 4
// makes the device likely.
TEST(A2DPServiceSupport, SdpRecordsThenEirDecideTheLevel) {
    const struct {
        const char* name;
        int records; // 0 none, 1 sink without protocols, 2 sink with protocols, 3 another service only
        std::vector<uint8_t> eir;
        uint32_t level;
        bool likely;
    } cases[] = {
        {"sink record with protocols", 2, {}, 4, true},
        {"sink record without protocols", 1, {}, 1, false},
        {"records without a sink", 3, eirWith16({0x110B}), 1, false},
        {"EIR lists the sink", 0, eirWith16({0x111E, 0x110B}), 4, true},
        {"EIR without the sink", 0, eirWith16({0x111E}), 0, false},
        {"nothing known", 0, {}, 0, false},
    };
    A2DPService* service = A2DPService::instance();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Device device(BdAddr{0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x02});
        SinkRecord record(0x0103);
        if (c.records == 1 || c.records == 2) record.applyTo(&device, c.records == 2);
        // An empty attribute map under 0x111E is enough to count as having records, though none of
        // them is a sink.
        if (c.records == 3) device.setSdpAttributes(BT_DataElement_Uuid16(0x111E), SdpAttributeMap{});
        if (!c.eir.empty()) ASSERT_TRUE(device.setEirData(c.eir.data(), uint32_t(c.eir.size())));
        service->updateServiceSupport(&device);
        EXPECT_EQ(device.getServiceSupport(kMask), c.level);
        // Starts as the opposite of the expected answer, so a call that leaves the flag untouched
        // fails the case.
        bool likely = !c.likely;
        service->checkDeviceSupport(&device, &likely, nullptr);
        EXPECT_EQ(likely, c.likely);
        // A records change is announced on the root queue with the device,
        // which goes at the end of this case.
        GetRootQueue()->sync([] {});
    }
}

// In 0x240404, 0x200000 is the audio service bit, 0x040000 the rendering bit, 0x0400 the major
// class and 0x04 the minor field. The minor number sits two bits up, so 0x14 in a wearable row is
// minor 5. Both service bits are set in every row expected to be likely, but they are not
// sufficient, as the phone row shows.
TEST(A2DPServiceSupport, ClassOfDeviceMakesADeviceLikelyWithoutSdpOrEir) {
    const struct {
        uint32_t cod;
        bool likely;
    } cases[] = {
        {0x240404, true},  // audio and rendering, audio/video headset
        {0x200404, false}, // no rendering bit
        {0x040404, false}, // no audio bit
        {0x240118, true},  // major and minor 0x118
        {0x240704, true},  // wearable, minor 1
        {0x240708, false}, // wearable, minor 2
        {0x240714, true},  // wearable, minor 5
        {0x24070C, true},  // wearable, minor 3
        {0x240710, true},  // wearable, minor 4
        {0x240700, false}, // wearable, minor 0
        {0x240204, false}, // phone
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cod);
        EXPECT_EQ(A2DPService::classLooksLikeSink(c.cod), c.likely);
        Device device(BdAddr{0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x03});
        ZB_Time now;
        ZB_Time_Now(&now);
        // The device has neither records nor EIR here, so the cached class is all
        // checkDeviceSupport() has to go on, and it must agree with the static check above.
        device.setCachedClassOfDevice(c.cod, now);
        bool likely = !c.likely;
        A2DPService::instance()->checkDeviceSupport(&device, &likely, nullptr);
        EXPECT_EQ(likely, c.likely);
    }
}

TEST(A2DPServiceSupport, EirListsAreReadWithinTheirBounds) {
    // Length 17 covers the type byte and a 16-byte UUID stored low byte first. The short UUID
    // 0x110B therefore lies at indexes 14 and 15, with the upper half of the 32-bit value at 16
    // and 17.
    const std::vector<uint8_t> sink128 = {17,   0x07, 0xFB, 0x34, 0x9B, 0x5F, 0x80, 0x00, 0x00,
                                          0x80, 0x00, 0x10, 0x00, 0x00, 0x0B, 0x11, 0x00, 0x00};
    std::vector<uint8_t> above16 = sink128, offBase = sink128;
    // Makes the value 0x0001110B, which must not be cut down to 0x110B and matched.
    above16[16] = 0x01; // a 32-bit value on the base UUID
    offBase[2] = 0xFC;  // another base
    const struct {
        const char* name;
        std::vector<uint8_t> eir;
        bool found;
    } cases[] = {
        {"16-bit list", eirWith16({0x110B}), true},
        {"32-bit list", {5, 0x05, 0x0B, 0x11, 0x00, 0x00}, true},
        {"32-bit beyond 16 bits", {5, 0x05, 0x0B, 0x11, 0x01, 0x00}, false},
        {"32-bit with its top byte set", {5, 0x05, 0x0B, 0x11, 0x00, 0x01}, false},
        {"128-bit on the base UUID", sink128, true},
        {"128-bit beyond 16 bits", above16, false},
        {"128-bit off the base UUID", offBase, false},
        {"field running past the data", {9, 0x03, 0x0B, 0x11}, false},
        {"odd byte of a 16-bit list", {2, 0x03, 0x0B}, false},
        {"zero length ends the data", {0, 3, 0x03, 0x0B, 0x11}, false},
        {"empty", {}, false},
    };
    // The malformed rows end the search without a match: length 9 with three bytes left, length 2
    // leaving half a UUID, and a zero length in front of an otherwise valid list.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(A2DPService::eirListsUuid16(c.eir.data(), c.eir.size(), 0x110B), c.found);
    }
}

// Each field is read as decimal, at most four characters, and keeps its low byte: "1234" is 0x4D2
// and gives 0xD2, "6553" is 0x1999 and gives 0x99. Empty fields give 0 and an eleventh field is
// dropped.
TEST(A2DPServiceSetting, AfhMapFieldsBecomeBytes) {
    const struct {
        const char* value;
        std::vector<uint8_t> map;
    } cases[] = {
        {"1:2:255", {1, 2, 0xFF, 0, 0, 0, 0, 0, 0, 0}},
        {"1:2:3:4:5:6:7:8:9:10:11", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {"256:65535", {0, 0x99, 0, 0, 0, 0, 0, 0, 0, 0}}, // "6553" of the second
        {"123456:7", {0xD2, 7, 0, 0, 0, 0, 0, 0, 0, 0}}, // only "1234" of the first field is read
        {"::9", {0, 0, 9, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        uint8_t map[10];
        // The 0xAA fill shows that the parser itself writes zeros to the bytes that have no field.
        std::memset(map, 0xAA, sizeof map);
        A2DPService::parseAfhMap(c.value, map);
        EXPECT_EQ(std::vector<uint8_t>(map, map + 10), c.map);
    }
    // The three calls pass a null device, and a setting name the service does not handle returns 0
    // instead of 1.
    EXPECT_EQ(A2DPService::instance()->setDeviceSetting(nullptr, "", "1:2"), 1);
    EXPECT_EQ(A2DPService::instance()->setDeviceSetting(nullptr, "BT_KEY_HANDSFREE_SET_AFH_MAP", ""), 1);
    EXPECT_EQ(A2DPService::instance()->setDeviceSetting(nullptr, "SOMETHING_ELSE", "1"), 0);
}

TEST(A2DPServiceSetting, TheServiceOwnsTheClient) {
    A2DPService* service = A2DPService::instance();
    EXPECT_EQ(service->getServiceMask(), 0x10);
    EXPECT_EQ(service->name(), "A2DPService");
    EXPECT_EQ(A2DPClient::instance()->getKind(), kProfileKindA2dpSource);
    EXPECT_EQ(A2DPClient::instance()->maxConnections(), 3u);
}

// Every codec kept has two endpoints. The facts are filled by position: the second flag drops AAC
// and the third AAC-ELD, both only when the first is set, while the fourth drops AAC-ELD without
// it.
TEST(A2DPEndpoints, TheDebugKeysAndPlatformPickTheCodecs) {
    const struct {
        const char* name;
        A2DPEndpointFacts facts;
        std::vector<uint8_t> codecs;
    } cases[] = {
        {"all codecs", {false, false, false, false}, {0, 0, 2, 2, 0xFF, 0xFF}},
        {"keys ignored off internal builds", {false, true, true, false}, {0, 0, 2, 2, 0xFF, 0xFF}},
        {"AAC off", {true, true, false, false}, {0, 0, 0xFF, 0xFF}},
        {"both off", {true, true, true, false}, {0, 0}},
        {"platform without AAC-ELD", {false, false, false, true}, {0, 0, 2, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        A2DPEndpointTable table;
        table.buildLocalEndpoints(c.facts);
        // The count catches a missing or extra twin endpoint, which findByCodec() cannot show
        // because it returns a single record.
        EXPECT_EQ(table.endpointCount(), c.codecs.size());
        for (const uint8_t codec : {uint8_t(0), uint8_t(2), uint8_t(0xFF)}) {
            const bool built = std::find(c.codecs.begin(), c.codecs.end(), codec) != c.codecs.end();
            EXPECT_EQ(table.findByCodec(codec) != nullptr, built) << int(codec);
        }
    }
}

// Lookups on a table not yet built return null instead of failing.
TEST(A2DPEndpoints, LookupsReadTheBlocksAsTheyStand) {
    A2DPEndpointTable table;
    EXPECT_EQ(table.findByCodec(0), nullptr);
    EXPECT_EQ(table.findBySEID(1), nullptr);
    table.buildLocalEndpoints(A2DPEndpointFacts{});
    const A2DPEndpointRecord* sbc = table.findByCodec(0);
    ASSERT_NE(sbc, nullptr);
    ASSERT_NE(sbc->mediaCodec(), nullptr);
    EXPECT_EQ(sbc->mediaCodec()->codecInfo, std::vector<uint8_t>(A2DPEndpointTable::kSBCInfo.begin(),
                                                                  A2DPEndpointTable::kSBCInfo.end()));
    EXPECT_EQ(sbc->capabilities.size(), 3u);
    EXPECT_EQ(sbc->delayReportingSupported, 1);
    const A2DPEndpointRecord* eld = table.findByCodec(255);
    ASSERT_NE(eld, nullptr);
    EXPECT_EQ(eld->mediaCodec()->codecInfo.size(), 14u);
    // The stack rewrites the advertised rate in place: lookups see it.
    const_cast<uint8_t*>(table.codecBlock(0))[0] = 0x21;
    // Looks the record up again after the write; 0x21 is 44.1 kHz with joint stereo.
    EXPECT_EQ(table.findByCodec(0)->mediaCodec()->codecInfo[0], 0x21);
    EXPECT_EQ(table.findByCodec(7), nullptr);
}

// A device without records yields false; once the record is applied, the version comes from the
// second element of its AVDTP pair.
TEST(A2DPClientRecords, TheSinkRecordNamesItsAvdtpVersion) {
    Device device(BdAddr{0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x04});
    uint16_t version = 0xFFFF;
    EXPECT_FALSE(A2DPClient::avdtpVersionFromRecord(&device, &version));
    SinkRecord record(0x0102);
    record.applyTo(&device, true);
    ASSERT_TRUE(A2DPClient::avdtpVersionFromRecord(&device, &version));
    EXPECT_EQ(version, 0x0102);
    // Without an entry the 48 kHz rule withdraws 48 kHz everywhere.
    EXPECT_EQ(A2DPClient::bad48KHzCodecs(&device), 0xFFFFFFFFu);
}

} // namespace
} // namespace kelp
