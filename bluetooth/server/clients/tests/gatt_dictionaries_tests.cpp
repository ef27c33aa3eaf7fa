// GATT attribute dictionaries and the result events of the client requests.
#include <gtest/gtest.h>

#include "bluetooth/server/gatt/gatt_gateway.h"
#include "bluetooth/server/clients/gatt_dictionaries.h"
#include "bluetooth/server/core/byte_buffer.h"

namespace kelp {
namespace {

std::vector<uint8_t> dataOf(const hw::Ref<hw::Dictionary>& d, const char* key) {
    auto span = d->getData(key);
    return {span.begin(), span.end()};
}

const uint8_t kBattery128[16] = {0x00, 0x00, 0x18, 0x0F, 0x00, 0x00, 0x10, 0x00,
                                 0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};

std::unique_ptr<GattServiceDecl> service(uint16_t uuid, uint16_t start) {
    auto s = std::make_unique<GattServiceDecl>(true);
    s->attributeId = start;
    s->uuid = UuidValue(uuid);
    s->setHandle(start);
    s->setGroupEnd(uint16_t(start + 9));
    return s;
}

// The attributes as the gateway completes a request with them.
template <class... T> GattResultList resultsOf(T&... attributes) {
    return {static_cast<GattAttribute*>(&attributes)...};
}

TEST(GattDictionariesTest, ServicesAndCharacteristics) {
    auto d = gattServiceToHopwire(*service(0x180F, 0x0001));
    EXPECT_EQ(dataOf(d, "kSHMsgArgUUID"), (std::vector<uint8_t>{0x18, 0x0F}));
    EXPECT_EQ(d->getInt64("kSHMsgArgServiceStartHandle"), 1);
    EXPECT_EQ(d->getInt64("kSHMsgArgServiceEndHandle"), 10);
    EXPECT_TRUE(d->getBool("kSHMsgArgType"));
    EXPECT_EQ(d->getInt64("kSHMsgArgAttributeID"), 1);
    EXPECT_EQ(dataOf(gattServiceToHopwire(GattServiceDecl{}), "kSHMsgArgUUID").size(), 0u) << "empty UUID";

    GattCharacteristicDecl c;
    c.valueUuid = UuidValue(kBattery128, 16);
    c.setHandle(0xFFFE);
    c.valueHandle = 0xFFFF;
    c.properties = 0x12;
    auto cd = gattCharacteristicToHopwire(c);
    EXPECT_EQ(dataOf(cd, "kSHMsgArgUUID").size(), 16u);
    EXPECT_EQ(cd->getInt64("kSHMsgArgCharacteristicHandle"), 0xFFFE);
    EXPECT_EQ(cd->getInt64("kSHMsgArgCharacteristicValueHandle"), 0xFFFF);
    EXPECT_FALSE(cd->contains("kSHMsgArgData"));
    EXPECT_FALSE(cd->contains("kSHMsgArgAttributePermissions"));
    // A local characteristic's value attribute carries its value.
    c.valueAttribute = std::make_unique<GattAttribute>(0xFFFF, ByteBuffer::create("\x01\x02", 2));
    c.valueAttribute->setPermissions(0x11);
    cd = gattCharacteristicToHopwire(c);
    EXPECT_EQ(dataOf(cd, "kSHMsgArgData"), (std::vector<uint8_t>{1, 2}));
    EXPECT_EQ(cd->getInt64("kSHMsgArgAttributePermissions"), 0x11);
}

TEST(GattDictionariesTest, DescriptorValuesAreTypedByTheirKind) {
    GattConfigDescriptor client(kGattClientConfiguration), server(kGattServerConfiguration);
    client.configuration = server.configuration = 0x0102;
    GattExtendedProperties extended;
    extended.extendedProperties = 0x0102;
    for (GattDescriptor* d : std::initializer_list<GattDescriptor*>{&client, &server, &extended}) {
        d->hasValue = true;
        EXPECT_EQ(gattDescriptorToHopwire(*d)->getInt64("kSHMsgArgData"), 0x0102) << d->toString();
    }
    GattUserDescription text(0x10, reinterpret_cast<const uint8_t*>("hi\0x"), 4), empty(0x11, nullptr, 0);
    text.hasValue = empty.hasValue = true;
    EXPECT_STREQ(gattDescriptorToHopwire(text)->getString("kSHMsgArgData"), "hi");
    EXPECT_STREQ(gattDescriptorToHopwire(empty)->getString("kSHMsgArgData"), "");
    GattPresentationFormat format;
    format.hasValue = true;
    format.format = 0x04;
    format.exponent = uint8_t(-2);
    format.unit = 0x2700;
    format.nameSpace = 0x01;
    format.formatDescription = 0x0106;
    EXPECT_EQ(dataOf(gattDescriptorToHopwire(format), "kSHMsgArgData"),
              (std::vector<uint8_t>{0x04, 0xFE, 0x00, 0x27, 0x01, 0x06, 0x01}));
    GattOpaqueDescriptor opaque(0x12, UuidValue(uint16_t(0x2A19)), reinterpret_cast<const uint8_t*>("hi\0x"), 4);
    opaque.hasValue = true;
    EXPECT_EQ(dataOf(gattDescriptorToHopwire(opaque), "kSHMsgArgData"), (std::vector<uint8_t>{'h', 'i', 0, 'x'}));
    GattConfigDescriptor none;
    EXPECT_FALSE(gattDescriptorToHopwire(none)->contains("kSHMsgArgData"));
    // A configuration descriptor named by the 128-bit form of its type is
    // typed the same way and keeps the UUID it was found with.
    uint8_t cccd128[16];
    UuidValue(uint16_t(0x2902)).to128(cccd128);
    client.setType(UuidValue(cccd128, 16));
    auto wide = gattDescriptorToHopwire(client);
    EXPECT_EQ(wide->getInt64("kSHMsgArgData"), 0x0102);
    EXPECT_EQ(dataOf(wide, "kSHMsgArgUUID").size(), 16u);
}

TEST(GattDictionariesTest, DatabaseArraysArePresentEvenEmpty) {
    auto s = service(0x1800, 1);
    s->characteristics.push_back(std::make_unique<GattCharacteristicDecl>());
    s->characteristics[0]->valueUuid = UuidValue(uint16_t(0x2A00));
    auto second = service(0x1801, 20);
    auto array = gattDatabaseToHopwire({s.get(), second.get()});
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
    auto battery = service(0x180F, 1), hid = service(0x1812, 20), info = service(0x180A, 40);
    const GattResultList found = resultsOf(*battery, *hid, *info);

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
    GattAttribute first(0x0002, ByteBuffer::create("\x01\x02\x03", 3)), second(0x0003, ByteBuffer::create("\x04", 1));
    GattConfigDescriptor cccd;
    cccd.hasValue = true;
    cccd.configuration = 1;
    const GattResultList r = resultsOf(first, second, cccd);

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
    GattIncludeDecl inc;
    inc.uuid = UuidValue(uint16_t(0x180A));
    GattCharacteristicDecl a, b;
    a.valueUuid = UuidValue(uint16_t(0x2A19));
    b.valueUuid = UuidValue(uint16_t(0x2A1A));
    const GattResultList r = resultsOf(inc, a, b);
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

// A completion holds attributes of every kind; each request reports only
// its own kind, with the fields of the objects.
TEST(GattClientRequestTest, EachKindOfResultLandsInItsReply) {
    const LePeerId device{5};
    GattServiceDecl service(false);
    service.uuid = UuidValue(uint16_t(0x180F));
    service.setHandle(0x10);
    service.setGroupEnd(0x1F);
    GattIncludeDecl include;
    include.uuid = UuidValue(uint16_t(0x180A));
    include.startHandle = 0x30;
    include.endHandle = 0x3F;
    GattCharacteristicDecl characteristic;
    characteristic.setHandle(0x11);
    characteristic.valueHandle = 0x12;
    characteristic.properties = kGattPropNotify;
    characteristic.valueUuid = UuidValue(uint16_t(0x2A19));
    GattConfigDescriptor config(kGattClientConfiguration);
    config.setHandle(0x13);
    config.hasValue = true;
    config.configuration = 2;
    GattAttribute value(0x12, ByteBuffer::create("\x64\x65", 2));
    const GattResultList all = resultsOf(service, include, characteristic, config, value);

    auto only = [](const hw::Ref<hw::Dictionary>& reply, const char* key) {
        auto array = reply->getArray(key);
        EXPECT_TRUE(array && array->count() == 1u) << key;
        return array && array->count() == 1u ? prim::cast<hw::Dictionary>(array->get(0)) : hw::Dictionary::make();
    };
    auto s = only(DiscoverServicesRequest(device, {}, true).makeReply(0, all), "kSHMsgArgServices");
    EXPECT_FALSE(s->getBool("kSHMsgArgType"));
    EXPECT_EQ(s->getInt64("kSHMsgArgServiceStartHandle"), 0x10);
    EXPECT_EQ(s->getInt64("kSHMsgArgServiceEndHandle"), 0x1F);
    auto i = only(DiscoverIncludedServicesRequest(device, 0x10, {}, true).makeReply(0, all), "kSHMsgArgServices");
    EXPECT_EQ(i->getInt64("kSHMsgArgServiceStartHandle"), 0x30);
    EXPECT_EQ(i->getInt64("kSHMsgArgServiceEndHandle"), 0x3F);
    auto c = only(DiscoverCharacteristicsRequest(device, 0x10, {}).makeReply(0, all), "kSHMsgArgCharacteristics");
    EXPECT_EQ(c->getInt64("kSHMsgArgCharacteristicHandle"), 0x11);
    EXPECT_EQ(c->getInt64("kSHMsgArgCharacteristicValueHandle"), 0x12);
    EXPECT_EQ(c->getInt64("kSHMsgArgCharacteristicProperties"), kGattPropNotify);
    auto d = only(DiscoverDescriptorsRequest(device, 0x11).makeReply(0, all), "kSHMsgArgDescriptors");
    EXPECT_EQ(d->getInt64("kSHMsgArgDescriptorHandle"), 0x13);
    EXPECT_EQ(d->getInt64("kSHMsgArgData"), 2);
    EXPECT_EQ(dataOf(ReadCharacteristicRequest(device, 0x11).makeReply(0, all), "kSHMsgArgData"),
              (std::vector<uint8_t>{0x64, 0x65}))
        << "only a plain attribute is a value";
}

} // namespace
} // namespace kelp
