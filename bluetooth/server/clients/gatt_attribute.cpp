#include "bluetooth/server/clients/gatt_attribute.h"

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <vector>

namespace kelp {
namespace {

uint16_t get16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

std::string hex(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "%X", value);
    return text;
}

std::string handleText(uint16_t handle) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", unsigned(handle));
    return text;
}

template <typename T> std::unique_ptr<GattAttribute> copyOf(const T& attribute) {
    return std::make_unique<T>(attribute);
}

} // namespace

GattAttribute::GattAttribute(uint16_t handle, RefPtr<ByteBuffer> v) : GattAttribute(handle, kGattUnpublishedValue) {
    value = std::move(v);
}

GattAttribute::GattAttribute(uint16_t handle, uint16_t type) {
    record_.handle = handle;
    record_.type = UuidValue(type).toZbUuid();
    record_.valueData = this;
}

GattAttribute::GattAttribute(const GattAttribute& other)
    : attributeId(other.attributeId), hasValue(other.hasValue), value(other.value), record_(other.record_) {
    record_.valueData = this;
}

std::unique_ptr<GattAttribute> GattAttribute::clone() const { return copyOf(*this); }

std::string GattAttribute::description() const { return ByteBuffer::toHexString(value); }

bool GattAttribute::setValue(const uint8_t*, uint16_t) { return false; }

std::string GattAttribute::typeName(const UuidValue& type) {
    static const struct {
        uint16_t type;
        const char* name;
    } kNames[] = {
        {kGattPrimaryService, "Primary Service"},      {kGattSecondaryService, "Secondary Service"},
        {kGattIncludedService, "Included Service"},    {kGattCharacteristic, "Characteristic"},
        {kGattUnpublishedValue, "Characteristic Value"}, {kGattExtendedProperties, "Extended Properties"},
        {kGattUserDescription, "User Description"},    {kGattClientConfiguration, "Client Configuration"},
        {kGattServerConfiguration, "Server Configuration"}, {kGattPresentationFormat, "Format"},
        {kGattAggregateFormat, "Aggregate Format"},
    };
    for (const auto& n : kNames)
        if (type.isSameUuid(UuidValue(n.type))) return n.name;
    return type.toString();
}

std::string GattAttribute::toString() const {
    char head[44];
    std::snprintf(head, sizeof head, "0x%04X %-20s", unsigned(handle()), typeName(type()).c_str());
    return std::string(head) + " [ " + description() + " ]";
}

// ---- Include declarations

std::unique_ptr<GattAttribute> GattIncludeDecl::clone() const { return copyOf(*this); }

std::string GattIncludeDecl::description() const {
    char range[24];
    std::snprintf(range, sizeof range, "0x%04X - 0x%04X", unsigned(startHandle), unsigned(endHandle));
    return "serviceUUID: " + uuid.toString() + ", handleRange: " + range;
}

// ---- Descriptors

std::unique_ptr<GattDescriptor> GattDescriptor::cloneDescriptor() const {
    return std::unique_ptr<GattDescriptor>(static_cast<GattDescriptor*>(clone().release()));
}

void GattDescriptor::storeBytes(std::vector<uint8_t>& store, const uint8_t* bytes, uint16_t length) {
    if (bytes != nullptr && length != 0) store.assign(bytes, bytes + length);
    else store.clear();
    updateRecordValue();
}

void GattDescriptor::serveBytes(const std::vector<uint8_t>& bytes) {
    record_.builtIn.fixed.value = bytes.empty() ? nullptr : bytes.data();
    record_.builtIn.fixed.length = uint16_t(bytes.size());
}

std::unique_ptr<GattAttribute> GattConfigDescriptor::clone() const { return copyOf(*this); }

std::string GattConfigDescriptor::description() const {
    if (configuration == 0) return "none";
    std::string text;
    if (isType(kGattClientConfiguration)) {
        if (configuration & 1) text += "notification";
        if (configuration & 2) text += "indication";
    } else if (configuration & 1) {
        text = "broadcast";
    }
    return text;
}

bool GattConfigDescriptor::setValue(const uint8_t* bytes, uint16_t length) {
    if (bytes == nullptr || length != 2) return false;
    configuration = get16(bytes);
    return true;
}

GattUserDescription::GattUserDescription(uint16_t handle, const uint8_t* text, uint16_t length)
    : GattDescriptor(handle, kGattUserDescription) {
    if (text != nullptr && length != 0) {
        text_.assign(text, text + length);
        hasValue = true;
    }
    updateRecordValue();
}

GattUserDescription::GattUserDescription(const GattUserDescription& other)
    : GattDescriptor(other), text_(other.text_) {
    updateRecordValue();
}

std::unique_ptr<GattAttribute> GattUserDescription::clone() const { return copyOf(*this); }

std::string GattUserDescription::description() const {
    return "\"" + std::string(text_.begin(), text_.end()) + "\"";
}

bool GattUserDescription::setValue(const uint8_t* bytes, uint16_t length) {
    storeBytes(text_, bytes, length);
    return true;
}

void GattUserDescription::updateRecordValue() { serveBytes(text_); }

std::unique_ptr<GattAttribute> GattExtendedProperties::clone() const { return copyOf(*this); }

std::string GattExtendedProperties::description() const {
    if (extendedProperties == 0) return "none";
    std::string text;
    if (extendedProperties & kReliableWrite) text += "reliable-write";
    if (extendedProperties & kWritableAuxiliaries) text += "writeable-auxiliaries";
    return text;
}

bool GattExtendedProperties::setValue(const uint8_t* bytes, uint16_t length) {
    if (bytes == nullptr || length != 2) return false;
    extendedProperties = get16(bytes);
    updateRecordValue();
    return true;
}

void GattExtendedProperties::updateRecordValue() { record_.builtIn.extendedProperties = extendedProperties; }

std::unique_ptr<GattAttribute> GattPresentationFormat::clone() const { return copyOf(*this); }

std::string GattPresentationFormat::description() const {
    return "format: 0x" + hex(format) + ", exponent: 0x" + hex(exponent) + ", unit: 0x" + hex(unit) +
           ", namespace: 0x" + hex(nameSpace) + ", description: 0x" + hex(formatDescription);
}

bool GattPresentationFormat::setValue(const uint8_t* bytes, uint16_t length) {
    if (bytes == nullptr || length != 7) return false;
    format = bytes[0];
    exponent = bytes[1];
    unit = get16(bytes + 2);
    nameSpace = bytes[4];
    formatDescription = get16(bytes + 5);
    updateRecordValue();
    return true;
}

void GattPresentationFormat::updateRecordValue() {
    record_.builtIn.presentation = {format, exponent, unit, nameSpace, formatDescription};
}

GattOpaqueDescriptor::GattOpaqueDescriptor(uint16_t handle, const UuidValue& type, const uint8_t* bytes,
                                           uint16_t length)
    : GattDescriptor(handle, kGattAggregateFormat) {
    setType(type);
    if (bytes != nullptr && length != 0) bytes_.assign(bytes, bytes + length);
    updateRecordValue();
}

GattOpaqueDescriptor::GattOpaqueDescriptor(const GattOpaqueDescriptor& other)
    : GattDescriptor(other), bytes_(other.bytes_) {
    updateRecordValue();
}

std::unique_ptr<GattAttribute> GattOpaqueDescriptor::clone() const { return copyOf(*this); }

std::string GattOpaqueDescriptor::description() const {
    return ByteBuffer::toHexString(ByteBuffer::create(bytes_.data(), bytes_.size()));
}

bool GattOpaqueDescriptor::setValue(const uint8_t* bytes, uint16_t length) {
    storeBytes(bytes_, bytes, length);
    return true;
}

void GattOpaqueDescriptor::updateRecordValue() { serveBytes(bytes_); }

// ---- Characteristics

GattCharacteristicDecl::GattCharacteristicDecl() : GattAttribute(0, kGattCharacteristic) {}

GattCharacteristicDecl::GattCharacteristicDecl(const GattCharacteristicDecl& other)
    : GattAttribute(other), properties(other.properties), valueHandle(other.valueHandle), valueUuid(other.valueUuid),
      descriptorsDiscovered(other.descriptorsDiscovered) {
    if (other.valueAttribute) valueAttribute = other.valueAttribute->clone();
    for (const auto& d : other.descriptors) descriptors.push_back(d->cloneDescriptor());
}

std::unique_ptr<GattAttribute> GattCharacteristicDecl::clone() const { return copyOf(*this); }

GattDescriptor* GattCharacteristicDecl::findDescriptor(uint16_t type) const {
    for (const auto& d : descriptors)
        if (d->isType(type)) return d.get();
    return nullptr;
}

std::string GattCharacteristicDecl::description() const {
    static const char* const kProperties[] = {" broadcast", " read",   " responseless-writes", " write",
                                              " notify",    " indicate", " signed-writes",     " extended"};
    std::ostringstream text;
    text << "valueUUID: " << valueUuid.toString() << ", valueHandle: " << handleText(valueHandle) << ", properties:";
    for (int bit = 0; bit < 8; ++bit)
        if (properties & (1u << bit)) text << kProperties[bit];
    text << ", discoveredDescriptors: " << (descriptorsDiscovered ? "all" : "none");
    return text.str();
}

// ---- Services

GattServiceDecl::GattServiceDecl(bool primary) : GattAttribute(0, kGattPrimaryService) { setPrimary(primary); }

void GattServiceDecl::setPrimary(bool primary) {
    isPrimary = primary;
    setType(UuidValue(primary ? kGattPrimaryService : kGattSecondaryService));
}

GattServiceDecl::GattServiceDecl(const GattServiceDecl& other)
    : GattAttribute(other), uuid(other.uuid), isPrimary(other.isPrimary),
      includesDiscovered(other.includesDiscovered),
      allCharacteristicsDiscovered(other.allCharacteristicsDiscovered),
      discoveredCharacteristicUuids(other.discoveredCharacteristicUuids) {
    for (const auto& c : other.characteristics) characteristics.push_back(std::make_unique<GattCharacteristicDecl>(*c));
    for (const auto& include : other.includes) {
        auto copy = std::make_unique<GattIncludeDecl>(*include);
        // A service that includes itself includes its copy.
        if (copy->startHandle == handle()) copy->includedService = this;
        includes.push_back(std::move(copy));
    }
}

std::unique_ptr<GattAttribute> GattServiceDecl::clone() const { return copyOf(*this); }

std::unique_ptr<GattServiceDecl> GattServiceDecl::cloneService() const {
    return std::make_unique<GattServiceDecl>(*this);
}

std::string GattServiceDecl::description() const {
    std::ostringstream text;
    text << "serviceUUID: " << uuid.toString() << ", endHandle: " << handleText(groupEnd())
         << ", discoveredCharacteristics: "
         << (allCharacteristicsDiscovered ? "all" : !discoveredCharacteristicUuids.empty() ? "some" : "none");
    if (attributeId != 0) {
        char id[12];
        std::snprintf(id, sizeof id, "%08X", unsigned(attributeId));
        text << ", ID: 0x" << id;
    }
    return text.str();
}

bool IsRestrictedGattService(const UuidValue& uuid) {
    static const std::vector<UuidValue> restricted = [] {
        static const uint8_t kRestricted128[][16] = {
            {0x79, 0x05, 0xF4, 0x31, 0xB5, 0xCE, 0x4E, 0x99, 0xA4, 0x0F, 0x4B, 0x1E, 0x12, 0x2D, 0x00, 0xD0},
            {0x89, 0xD3, 0x50, 0x2B, 0x0F, 0x36, 0x43, 0x3A, 0x8E, 0xF4, 0xC5, 0x02, 0xAD, 0x55, 0xF8, 0xDC},
            {0x9A, 0xA4, 0x73, 0x0F, 0xB2, 0x5C, 0x4C, 0xC3, 0xB8, 0x21, 0xC9, 0x31, 0x55, 0x9F, 0xC1, 0x96},
            {0x83, 0x41, 0xF2, 0xB4, 0xC0, 0x13, 0x4F, 0x04, 0x81, 0x97, 0xC4, 0xCD, 0xB4, 0x2E, 0x26, 0xDC},
        };
        std::vector<UuidValue> list;
        for (uint16_t short16 : {0x1800, 0x1801, 0x1812, 0x181E}) list.emplace_back(short16);
        for (const auto& long128 : kRestricted128) list.emplace_back(long128, sizeof long128);
        return list;
    }();
    return std::any_of(restricted.begin(), restricted.end(), [&](const UuidValue& u) { return u.isSameUuid(uuid); });
}

} // namespace kelp
