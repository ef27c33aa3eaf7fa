#include "bluetooth/server/clients/gatt_attribute.h"

#include <gtest/gtest.h>

namespace kelp {
namespace {

TEST(GattAttributeTest, ConfigurationDescriptions) {
    const struct {
        uint16_t type, configuration;
        const char* text;
    } cases[] = {
        {kGattClientConfiguration, 0, "none"},         {kGattClientConfiguration, 1, "notification"},
        {kGattClientConfiguration, 2, "indication"},   {kGattClientConfiguration, 3, "notificationindication"},
        {kGattClientConfiguration, 4, ""},             {kGattServerConfiguration, 1, "broadcast"},
        {kGattServerConfiguration, 2, ""},             {kGattServerConfiguration, 0, "none"},
    };
    for (const auto& c : cases) {
        GattConfigDescriptor d(c.type);
        d.configuration = c.configuration;
        EXPECT_EQ(d.description(), c.text) << c.type << " " << c.configuration;
    }
}

TEST(GattAttributeTest, DescriptorValuesOfWrongLengthsAreRefused) {
    GattPresentationFormat format;
    const uint8_t good[8] = {0x04, 0xFE, 0x2F, 0x27, 0x01, 0x00, 0x00, 0x99};
    for (uint16_t length : {6, 8}) EXPECT_FALSE(format.setValue(good, length)) << length;
    EXPECT_EQ(format.format, 0);
    ASSERT_TRUE(format.setValue(good, 7));
    EXPECT_EQ(format.format, 0x04);
    EXPECT_EQ(format.exponent, 0xFE);
    EXPECT_EQ(format.unit, 0x272F);
    EXPECT_EQ(format.nameSpace, 1);
    EXPECT_EQ(format.formatDescription, 0);
    EXPECT_EQ(format.description(), "format: 0x4, exponent: 0xFE, unit: 0x272F, namespace: 0x1, description: 0x0");
    EXPECT_EQ(format.record()->builtIn.presentation.unit, 0x272F) << "the stack serves it from the record";

    GattConfigDescriptor config;
    const uint8_t two[3] = {0x02, 0x00, 0x00};
    config.loadValue(two, 3);
    EXPECT_FALSE(config.hasValue);
    config.loadValue(two, 2);
    EXPECT_TRUE(config.hasValue);
    EXPECT_EQ(config.configuration, 2);

    GattExtendedProperties ext;
    EXPECT_FALSE(ext.setValue(two, 1));
    ASSERT_TRUE(ext.setValue(two, 2));
    EXPECT_EQ(ext.description(), "writeable-auxiliaries");

    GattUserDescription text(0, reinterpret_cast<const uint8_t*>("Lamp"), 4);
    EXPECT_TRUE(text.hasValue);
    EXPECT_EQ(text.description(), "\"Lamp\"");
    EXPECT_TRUE(text.setValue(nullptr, 0));
    EXPECT_EQ(text.textLength(), 0);
    EXPECT_EQ(text.record()->builtIn.fixed.value, nullptr);
    EXPECT_FALSE(GattUserDescription(0, nullptr, 3).hasValue);
}

TEST(GattAttributeTest, LinesShowHandleTypeAndContent) {
    GattAttribute value(0x0003, ByteBuffer::create("\x1A\xFF", 2));
    EXPECT_EQ(value.toString(), "0x0003 Characteristic Value [ 1A FF ]");
    value.setType(UuidValue(uint16_t(0x2A00)));
    EXPECT_EQ(value.toString(), "0x0003 0x2A00               [ 1A FF ]");

    GattServiceDecl service;
    service.uuid = UuidValue(uint16_t(0x180F));
    service.setGroupEnd(0x0010);
    EXPECT_EQ(service.description(), "serviceUUID: 0x180F, endHandle: 0x0010, discoveredCharacteristics: none");
    service.attributeId = 0x10002;
    service.discoveredCharacteristicUuids.push_back(UuidValue(uint16_t(0x2A19)));
    EXPECT_EQ(service.description(),
              "serviceUUID: 0x180F, endHandle: 0x0010, discoveredCharacteristics: some, ID: 0x00010002");
    service.setPrimary(false);
    EXPECT_EQ(GattAttribute::typeName(service.type()), "Secondary Service");

    GattCharacteristicDecl c;
    c.valueUuid = UuidValue(uint16_t(0x2A19));
    c.valueHandle = 0x0012;
    c.properties = 0x9A;
    EXPECT_EQ(c.description(),
              "valueUUID: 0x2A19, valueHandle: 0x0012, properties: read write notify extended, "
              "discoveredDescriptors: none");
    GattIncludeDecl include;
    include.uuid = UuidValue(uint16_t(0x180A));
    include.startHandle = 0x20;
    include.endHandle = 0x2F;
    EXPECT_EQ(include.description(), "serviceUUID: 0x180A, handleRange: 0x0020 - 0x002F");
}

TEST(GattAttributeTest, ClonesAreDeepAndPointAtThemselves) {
    GattServiceDecl service;
    service.setHandle(0x0020);
    service.attributeId = 7;
    auto self = std::make_unique<GattIncludeDecl>();
    self->startHandle = 0x0020;
    self->includedService = &service;
    service.includes.push_back(std::move(self));
    GattServiceDecl other;
    auto foreign = std::make_unique<GattIncludeDecl>();
    foreign->startHandle = 0x0030;
    foreign->includedService = &other;
    service.includes.push_back(std::move(foreign));
    auto c = std::make_unique<GattCharacteristicDecl>();
    c->valueAttribute = std::make_unique<GattAttribute>(0, ByteBuffer::create("ab", 2));
    c->descriptors.push_back(std::make_unique<GattUserDescription>(0, reinterpret_cast<const uint8_t*>("x"), 1));
    service.characteristics.push_back(std::move(c));

    auto copy = service.cloneService();
    EXPECT_EQ(copy->attributeId, 7u);
    EXPECT_EQ(copy->handle(), 0x0020);
    EXPECT_EQ(copy->includes[0]->includedService, copy.get()) << "a service that includes itself";
    EXPECT_EQ(copy->includes[1]->includedService, &other);
    EXPECT_EQ(copy->record()->valueData, copy.get()) << "the copy's record points back at the copy";
    const auto& cc = *copy->characteristics[0];
    EXPECT_NE(cc.valueAttribute.get(), service.characteristics[0]->valueAttribute.get());
    EXPECT_EQ(cc.valueAttribute->value.get(), service.characteristics[0]->valueAttribute->value.get())
        << "values are shared";
    auto* text = dynamic_cast<GattUserDescription*>(cc.descriptors[0].get());
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->hasValue);
    EXPECT_EQ(text->record()->builtIn.fixed.value, text->text().data()) << "the copy serves its own bytes";
}

} // namespace
} // namespace kelp
