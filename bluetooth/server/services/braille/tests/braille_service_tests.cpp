// What the Braille profile reads of a display's serial port record: the
// channel it connects on, the refusals of records it cannot use, and the
// support verdict the service records.
#include "bluetooth/server/services/braille/braille_service.h"

#include <gtest/gtest.h>

#include <vector>

#include "bluetooth/server/devices/data_elements.h"
#include "bluetooth/server/devices/device.h"

namespace kelp {
namespace {

// The second argument is the element's size in octets: 2 gives a 16-bit UUID here, and 1 gives a
// single-octet integer in the helper below.
ZB_DataElement uuid(uint16_t v) { return ZB_DataElement_Scalar(ZB_DATAELEM_UUID, 2, v); }
ZB_DataElement uint8(uint32_t v) { return ZB_DataElement_Scalar(ZB_DATAELEM_UINT, 1, v); }

// A serial port record with the protocol list `protocols` (none: no list).
void giveRecord(Device& device, const std::vector<std::vector<ZB_DataElement>>* protocols) {
    // This local copy gives the list builder a non-const `m.data()`. It and `lists` stay in scope
    // until the copies into the record are made, so the pointers handed over remain valid for that
    // long.
    std::vector<std::vector<ZB_DataElement>> members = protocols ? *protocols : std::vector<std::vector<ZB_DataElement>>{};
    std::vector<ZB_DataElement> lists;
    // Each inner vector becomes one protocol sequence: {{uuid(0x0100)}, {uuid(0x0003), uint8(5)}}
    // turns into an outer sequence of two, the second holding the RFCOMM UUID and channel 5.
    for (auto& m : members) lists.push_back(ZB_DataElement_List(ZB_DATAELEM_SEQ, m.data(), uint16_t(m.size())));
    const ZB_DataElement list = ZB_DataElement_List(ZB_DATAELEM_SEQ, lists.data(), uint16_t(lists.size()));
    // 0x1101 is the Serial Port service class. The record carries it both as its `serviceClass`
    // and inside attribute 0x0001, the service class list.
    const ZB_DataElement serial = uuid(0x1101);
    const ZB_DataElement classes = ZB_DataElement_List(ZB_DATAELEM_SEQ, &serial, 1);
    SdpCacheRecord record;
    ASSERT_TRUE(BT_DataElement_Copy(&record.serviceClass, &serial));
    ASSERT_TRUE(BT_DataElement_Copy(&record.attributes[0x0001], &classes));
    // With a null `protocols`, attribute 0x0004 (the protocol descriptor list) is absent
    // altogether, which differs from a list that is present but empty.
    if (protocols) ASSERT_TRUE(BT_DataElement_Copy(&record.attributes[0x0004], &list));
    std::vector<SdpCacheRecord> records;
    records.push_back(std::move(record));
    device.replaceSdpRecords(std::move(records));
}

TEST(BrailleProfile, ChannelOfTheSerialPortRecord) {
    struct Case {
        const char* what;
        bool withList;
        std::vector<std::vector<ZB_DataElement>> protocols;
        bool found;
        uint8_t channel;
        uint32_t support;
    } cases[] = {
        {"RFCOMM channel 5", true, {{uuid(0x0100)}, {uuid(0x0003), uint8(5)}}, true, 5, kServiceSupportSupported},
        {"the first RFCOMM member", true, {{uuid(0x0003), uint8(9)}, {uuid(0x0003), uint8(5)}}, true, 9,
         kServiceSupportSupported},
        {"no RFCOMM member", true, {{uuid(0x0100), uint8(25)}}, false, 0, kServiceSupportSupported},
        {"an RFCOMM member without its channel", true, {{uuid(0x0003)}}, false, 0, kServiceSupportSupported},
        {"channel 0 is no server channel", true, {{uuid(0x0003), uint8(0)}}, false, 0, kServiceSupportSupported},
        {"no protocol list", false, {}, false, 0, kServiceSupportUnsupported},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Device device(BdAddr{0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x07});
        // A fatal assertion inside a helper only returns from that helper, so this wrapper is what
        // stops the test when the record could not be built.
        ASSERT_NO_FATAL_FAILURE(giveRecord(device, c.withList ? &c.protocols : nullptr));
        bool hasList = false;
        uint8_t channel = 0;
        EXPECT_EQ(BrailleProfile::findRfcommChannel(&device, &hasList, &channel), c.found);
        // `hasList` is checked apart from the return value: a record can have a protocol list and
        // still yield no channel.
        EXPECT_EQ(hasList, c.withList);
        if (c.found) EXPECT_EQ(channel, c.channel);
        // A record it cannot use is refused before the stack is asked.
        if (!c.found) EXPECT_EQ(BrailleProfile::instance()->connectDevice(&device), kBrailleNoService);
        BrailleService::instance()->updateServiceSupport(&device);
        // Support follows the presence of the list, not of a channel. The row with only 0x0100 is
        // Supported, yet its connect returns 305.
        EXPECT_EQ(device.getServiceSupport(kServiceMaskBrailleDisplay), c.support);
    }
    EXPECT_EQ(BrailleProfile::instance()->connectDevice(nullptr), 1);
    Device bare(BdAddr{0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x08});
    BrailleService::instance()->updateServiceSupport(&bare);
    EXPECT_EQ(bare.getServiceSupport(kServiceMaskBrailleDisplay), uint32_t(kServiceSupportUnsupported))
        << "no records at all";
    EXPECT_FALSE(BrailleService::instance()->serialPortPath(&bare).has_value());
}

} // namespace
} // namespace kelp
