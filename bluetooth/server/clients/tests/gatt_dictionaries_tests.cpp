// GATT attribute dictionaries and the result events of the client requests.
#include <gtest/gtest.h>

#include "bluetooth/server/gatt/gatt_gateway.h"
#include "bluetooth/server/clients/gatt_dictionaries.h"

namespace kelp {
namespace {

std::vector<uint8_t> dataOf(const hw::Ref<hw::Dictionary>& d, const char* key) {
    auto span = d->getData(key);
    return {span.begin(), span.end()};
}

const uint8_t kBattery128[16] = {0x00, 0x00, 0x18, 0x0F, 0x00, 0x00, 0x10, 0x00,
                                 0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};

GattServiceRecord service(uint16_t uuid, uint16_t start) {
    GattServiceRecord s;
    s.id = start;
    s.uuid = UuidValue(uuid);
    s.startHandle = start;
    s.endHandle = uint16_t(start + 9);
    return s;
}

TEST(GattDictionariesTest, ServicesAndCharacteristics) {
    auto d = gattServiceToHopwire(service(0x180F, 0x0001));
    EXPECT_EQ(dataOf(d, "kSHMsgArgUUID"), (std::vector<uint8_t>{0x18, 0x0F}));
    EXPECT_EQ(d->getInt64("kSHMsgArgServiceStartHandle"), 1);
    EXPECT_EQ(d->getInt64("kSHMsgArgServiceEndHandle"), 10);
    EXPECT_TRUE(d->getBool("kSHMsgArgType"));
    EXPECT_EQ(dataOf(gattServiceToHopwire(GattServiceRecord{}), "kSHMsgArgUUID").size(), 0u) << "empty UUID";

    GattCharacteristicRecord c;
    c.uuid = UuidValue(kBattery128, 16);
    c.declarationHandle = 0xFFFE;
    c.valueHandle = 0xFFFF;
    c.properties = 0x12;
    auto cd = gattCharacteristicToHopwire(c);
    EXPECT_EQ(dataOf(cd, "kSHMsgArgUUID").size(), 16u);
    EXPECT_EQ(cd->getInt64("kSHMsgArgCharacteristicHandle"), 0xFFFE);
    EXPECT_EQ(cd->getInt64("kSHMsgArgCharacteristicValueHandle"), 0xFFFF);
    EXPECT_FALSE(cd->contains("kSHMsgArgData"));
    EXPECT_FALSE(cd->contains("kSHMsgArgAttributePermissions"));
    c.hasLocalValue = true;
    c.value = {1, 2};
    c.permissions = 0x11;
    cd = gattCharacteristicToHopwire(c);
    EXPECT_EQ(dataOf(cd, "kSHMsgArgData"), (std::vector<uint8_t>{1, 2}));
    EXPECT_EQ(cd->getInt64("kSHMsgArgAttributePermissions"), 0x11);
}

TEST(GattDictionariesTest, DescriptorValuesAreTypedByTheirUuid) {
    auto descriptor = [](uint16_t uuid) {
        GattDescriptorRecord d;
        d.uuid = UuidValue(uuid);
        d.hasValue = true;
        d.value16 = 0x0102;
        d.bytes = {'h', 'i', 0, 'x'};
        d.presentation = {0x04, -2, 0x2700, 0x01, 0x0106};
        return d;
    };
    for (uint16_t u : {kGattExtendedProperties, kGattClientConfiguration, kGattServerConfiguration})
        EXPECT_EQ(gattDescriptorToHopwire(descriptor(u))->getInt64("kSHMsgArgData"), 0x0102) << u;
    EXPECT_STREQ(gattDescriptorToHopwire(descriptor(kGattUserDescription))->getString("kSHMsgArgData"), "hi");
    auto empty = descriptor(kGattUserDescription);
    empty.bytes.clear();
    EXPECT_STREQ(gattDescriptorToHopwire(empty)->getString("kSHMsgArgData"), "");
    EXPECT_EQ(dataOf(gattDescriptorToHopwire(descriptor(kGattPresentationFormat)), "kSHMsgArgData"),
              (std::vector<uint8_t>{0x04, 0xFE, 0x00, 0x27, 0x01, 0x06, 0x01}));
    EXPECT_EQ(dataOf(gattDescriptorToHopwire(descriptor(0x2A19)), "kSHMsgArgData"),
              (std::vector<uint8_t>{'h', 'i', 0, 'x'}));
    auto none = descriptor(0x2902);
    none.hasValue = false;
    EXPECT_FALSE(gattDescriptorToHopwire(none)->contains("kSHMsgArgData"));
    // The 128-bit form of a typed descriptor is typed the same way.
    uint8_t cccd128[16];
    UuidValue(uint16_t(0x2902)).to128(cccd128);
    auto wide = descriptor(0x2902);
    wide.uuid = UuidValue(cccd128, 16);
    EXPECT_EQ(gattDescriptorToHopwire(wide)->getInt64("kSHMsgArgData"), 0x0102);
}

TEST(GattDictionariesTest, DatabaseArraysArePresentEvenEmpty) {
    auto s = service(0x1800, 1);
    GattCharacteristicRecord c;
    c.uuid = UuidValue(uint16_t(0x2A00));
    s.characteristics.push_back(c);
    auto array = gattDatabaseToHopwire({s, service(0x1801, 20)});
    ASSERT_EQ(array->count(), 2u);
    auto first = prim::cast<hw::Dictionary>(array->get(0));
    EXPECT_EQ(first->getArray("kSHMsgArgIncludedServices")->count(), 0u);
    auto chars = first->getArray("kSHMsgArgCharacteristics");
    ASSERT_EQ(chars->count(), 1u);
    EXPECT_EQ(prim::cast<hw::Dictionary>(chars->get(0))->getArray("kSHMsgArgDescriptors")->count(), 0u);
    EXPECT_EQ(prim::cast<hw::Dictionary>(array->get(1))->getArray("kSHMsgArgCharacteristics")->count(), 0u);
}

TEST(GattClientRequestTest, ServiceDiscoveryFiltersAcrossSizesAndHidesRestrictedServices) {
    const LePeerId device{7};
    GattClientResults found;
    found.services = {service(0x180F, 1), service(0x1812, 20), service(0x180A, 40)};

    // Nothing found: only the device and the status.
    auto nothing = DiscoverServicesRequest(device, {}, false).makeReply(0, {});
    EXPECT_EQ(nothing->count(), 2u);
    EXPECT_EQ(nothing->getInt64(kSHMsgArgResult), 0);
    ASSERT_NE(nothing->getUUID(kSHMsgArgDeviceUUID), nullptr);
    EXPECT_EQ(*nothing->getUUID(kSHMsgArgDeviceUUID), device);

    struct Case {
        std::vector<UuidValue> filter;
        bool includeRestricted;
        size_t reported;
    };
    const Case cases[] = {
        {{}, false, 2},
        {{}, true, 3},
        {{UuidValue(kBattery128, 16)}, false, 1},       // matches the 16-bit form
        {{UuidValue(uint16_t(0x1812))}, false, 0},      // named, but restricted
        {{UuidValue(uint16_t(0x1812))}, true, 1},
    };
    for (const Case& c : cases) {
        auto reply = DiscoverServicesRequest(device, c.filter, c.includeRestricted).makeReply(0, found);
        auto services = reply->getArray("kSHMsgArgServices");
        EXPECT_EQ(services ? services->count() : 0u, c.reported);
    }
}

TEST(GattClientRequestTest, HandleRequestsCarryTheirHandleAndFirstResult) {
    const LePeerId device{9};
    GattClientResults r;
    r.values = {{1, 2, 3}, {4}};
    GattDescriptorRecord cccd;
    cccd.uuid = UuidValue(uint16_t(0x2902));
    cccd.hasValue = true;
    cccd.value16 = 1;
    r.descriptors = {cccd};

    struct Case {
        std::unique_ptr<GattClientRequest> request;
        uint16_t event;
        const char* handleKey;
    };
    std::vector<Case> cases;
    cases.push_back({std::make_unique<ReadCharacteristicRequest>(device, 0x0001), 95, "kSHMsgArgCharacteristicHandle"});
    cases.push_back({std::make_unique<WriteCharacteristicRequest>(device, 0x0001), 96, "kSHMsgArgCharacteristicHandle"});
    cases.push_back({std::make_unique<SetNotifyValueRequest>(device, 0x0001, true), 98, "kSHMsgArgCharacteristicHandle"});
    cases.push_back({std::make_unique<DiscoverDescriptorsRequest>(device, 0x0001), 99, "kSHMsgArgCharacteristicHandle"});
    cases.push_back({std::make_unique<ReadDescriptorRequest>(device, 0xFFFE), 102, "kSHMsgArgDescriptorHandle"});
    cases.push_back({std::make_unique<WriteDescriptorRequest>(device, 0xFFFE), 103, "kSHMsgArgDescriptorHandle"});
    for (const Case& c : cases) {
        EXPECT_EQ(c.request->eventId(), c.event);
        auto reply = c.request->makeReply(14, r);
        EXPECT_TRUE(reply->contains(c.handleKey)) << c.event;
        EXPECT_EQ(reply->getInt64(kSHMsgArgResult), 14);
    }
    EXPECT_EQ(dataOf(cases[0].request->makeReply(0, r), "kSHMsgArgData"), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_FALSE(cases[0].request->makeReply(0, {})->contains("kSHMsgArgData"));
    EXPECT_EQ(cases[2].request->makeReply(0, r)->getInt64(kSHMsgArgState), 1);
    EXPECT_EQ(cases[3].request->makeReply(0, r)->getArray("kSHMsgArgDescriptors")->count(), 1u);
    EXPECT_EQ(cases[4].request->makeReply(0, r)->getInt64("kSHMsgArgData"), 1) << "typed as the descriptor is";
    EXPECT_FALSE(cases[5].request->makeReply(0, r)->contains("kSHMsgArgData"));
}

TEST(GattClientRequestTest, IncludedServicesAndCharacteristicsKeepTheParentHandle) {
    const LePeerId device{3};
    GattClientResults r;
    GattIncludeRecord inc;
    inc.uuid = UuidValue(uint16_t(0x180A));
    r.includes = {inc};
    GattCharacteristicRecord a, b;
    a.uuid = UuidValue(uint16_t(0x2A19));
    b.uuid = UuidValue(uint16_t(0x2A1A));
    r.characteristics = {a, b};
    auto included = DiscoverIncludedServicesRequest(device, 0x0010, {}, false).makeReply(0, r);
    EXPECT_EQ(included->getArray("kSHMsgArgServices")->count(), 1u);
    EXPECT_EQ(included->getInt64("kSHMsgArgServiceStartHandle"), 0x10);
    auto none = DiscoverIncludedServicesRequest(device, 0x0010, {}, false).makeReply(0, {});
    EXPECT_FALSE(none->contains("kSHMsgArgServices"));
    EXPECT_EQ(none->getInt64("kSHMsgArgServiceStartHandle"), 0x10) << "always";
    auto chars = DiscoverCharacteristicsRequest(device, 0x0020, {UuidValue(uint16_t(0x2A1A))}).makeReply(0, r);
    EXPECT_EQ(chars->getArray("kSHMsgArgCharacteristics")->count(), 1u);
    EXPECT_EQ(chars->getInt64("kSHMsgArgServiceStartHandle"), 0x20);
}

} // namespace
} // namespace kelp
