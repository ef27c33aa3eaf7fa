// Every GATT attribute the daemon publishes or discovers on a peer: one
// small class family whose objects embed the record the stack's local
// attribute database reads and writes, so a published object needs no
// stack-side copy. The stack fills the record's handle, group end and the
// declarations' values when the object is published; each object prints
// itself on one line for the state dumps.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bluetooth/server/core/byte_buffer.h"
#include "bluetooth/server/core/uuid_value.h"
#include "bluetooth/stack/gatt/att.h"

namespace kelp {

// Attribute types.
inline constexpr uint16_t kGattUnpublishedValue = 0x0001; // a value before the stack names its type
inline constexpr uint16_t kGattPrimaryService = 0x2800;
inline constexpr uint16_t kGattSecondaryService = 0x2801;
inline constexpr uint16_t kGattIncludedService = 0x2802;
inline constexpr uint16_t kGattCharacteristic = 0x2803;
inline constexpr uint16_t kGattExtendedProperties = 0x2900;
inline constexpr uint16_t kGattUserDescription = 0x2901;
inline constexpr uint16_t kGattClientConfiguration = 0x2902;
inline constexpr uint16_t kGattServerConfiguration = 0x2903;
inline constexpr uint16_t kGattPresentationFormat = 0x2904;
inline constexpr uint16_t kGattAggregateFormat = 0x2905;

// Permission bits of an attribute.
inline constexpr uint8_t kGattPermReadable = 0x01;
inline constexpr uint8_t kGattPermWriteable = 0x02;
inline constexpr uint8_t kGattPermReadEncrypted = 0x04;
inline constexpr uint8_t kGattPermWriteEncrypted = 0x08;
inline constexpr uint8_t kGattPermReadAuthenticated = 0x10;
inline constexpr uint8_t kGattPermWriteAuthenticated = 0x20;
inline constexpr uint8_t kGattPermReadBits = 0x15;
inline constexpr uint8_t kGattPermWriteBits = 0x2a;

// Characteristic property bits.
inline constexpr uint8_t kGattPropBroadcast = 0x01;
inline constexpr uint8_t kGattPropRead = 0x02;
inline constexpr uint8_t kGattPropWriteWithoutResponse = 0x04;
inline constexpr uint8_t kGattPropWrite = 0x08;
inline constexpr uint8_t kGattPropNotify = 0x10;
inline constexpr uint8_t kGattPropIndicate = 0x20;
inline constexpr uint8_t kGattPropSignedWrite = 0x40;
inline constexpr uint8_t kGattPropExtended = 0x80;

// A plain attribute: a characteristic value or a built-in value such as the
// GAP device name. The base of every other attribute class.
class GattAttribute {
public:
    GattAttribute(uint16_t handle, RefPtr<ByteBuffer> value);
    // Copies keep the whole record but point it back at themselves.
    GattAttribute(const GattAttribute& other);
    virtual ~GattAttribute() = default;
    GattAttribute& operator=(const GattAttribute&) = delete;

    // A deep copy of the same class (a plain attribute shares its value).
    virtual std::unique_ptr<GattAttribute> clone() const;
    // The type-specific content as text.
    virtual std::string description() const;
    // Descriptors take a value read from a peer; true when accepted. Other
    // attributes take none.
    virtual bool setValue(const uint8_t* bytes, uint16_t length);
    // setValue, remembering whether it was taken.
    void loadValue(const uint8_t* bytes, uint16_t length) { hasValue = setValue(bytes, length); }

    // "0x%04X %-20s" of the handle and type name, then " [ ", the
    // description and " ]".
    std::string toString() const;
    // The well-known names of attribute types, else the UUID's text.
    static std::string typeName(const UuidValue& type);

    // The record the stack holds once the attribute is published.
    LE_ATT_ATTRIBUTE* record() { return &record_; }
    const LE_ATT_ATTRIBUTE* record() const { return &record_; }
    uint16_t handle() const { return record_.handle; }
    void setHandle(uint16_t handle) { record_.handle = handle; }
    UuidValue type() const { return UuidValue(record_.type); }
    void setType(const UuidValue& type) { record_.type = type.toZbUuid(); }
    bool isType(uint16_t uuid16) const { return type().isSameUuid(UuidValue(uuid16)); }
    uint16_t groupEnd() const { return record_.groupEndHandle; }
    void setGroupEnd(uint16_t handle) { record_.groupEndHandle = handle; }
    uint8_t permissions() const { return record_.permissions; }
    void setPermissions(uint8_t permissions) { record_.permissions = permissions; }

    uint32_t attributeId = 0; // the client layer's identifier; 0 for built-in attributes
    bool hasValue = false;    // a descriptor holds a value
    RefPtr<ByteBuffer> value; // plain attributes only

protected:
    GattAttribute(uint16_t handle, uint16_t type);

    LE_ATT_ATTRIBUTE record_{};
};

class GattServiceDecl;

// An include declaration (0x2802) of a service.
class GattIncludeDecl final : public GattAttribute {
public:
    GattIncludeDecl() : GattAttribute(0, kGattIncludedService) {}
    std::unique_ptr<GattAttribute> clone() const override;
    std::string description() const override;

    uint16_t startHandle = 0; // the included service's group
    uint16_t endHandle = 0;
    UuidValue uuid;
    GattServiceDecl* includedService = nullptr; // not owned
    uint32_t includedServiceId = 0;             // resolves includedService when publishing
};

// A descriptor of a characteristic; the subclasses below are the kinds.
class GattDescriptor : public GattAttribute {
public:
    std::unique_ptr<GattDescriptor> cloneDescriptor() const;
    // Writes the fields the stack serves from the record into it; every
    // change of the fields calls it.
    virtual void updateRecordValue() {}

protected:
    GattDescriptor(uint16_t handle, uint16_t type) : GattAttribute(handle, type) {}
    GattDescriptor(const GattDescriptor& other) = default;
    // Descriptors the stack serves from their bytes: keeps a copy (none for
    // length 0) and points the record at it.
    void storeBytes(std::vector<uint8_t>& store, const uint8_t* bytes, uint16_t length);
    void serveBytes(const std::vector<uint8_t>& bytes);
};

// Client (0x2902) or server (0x2903) characteristic configuration.
class GattConfigDescriptor final : public GattDescriptor {
public:
    explicit GattConfigDescriptor(uint16_t type = kGattClientConfiguration) : GattDescriptor(0, type) {}
    std::unique_ptr<GattAttribute> clone() const override;
    std::string description() const override;
    bool setValue(const uint8_t* bytes, uint16_t length) override;

    uint16_t configuration = 0;
};

// Characteristic user description (0x2901): text without a terminator.
class GattUserDescription final : public GattDescriptor {
public:
    GattUserDescription(uint16_t handle, const uint8_t* text, uint16_t length);
    GattUserDescription(const GattUserDescription& other);
    std::unique_ptr<GattAttribute> clone() const override;
    std::string description() const override;
    bool setValue(const uint8_t* bytes, uint16_t length) override;
    void updateRecordValue() override;

    const std::vector<uint8_t>& text() const { return text_; }
    uint16_t textLength() const { return uint16_t(text_.size()); }

private:
    std::vector<uint8_t> text_;
};

// Characteristic extended properties (0x2900).
class GattExtendedProperties final : public GattDescriptor {
public:
    static constexpr uint16_t kReliableWrite = 0x0001;
    static constexpr uint16_t kWritableAuxiliaries = 0x0002;
    GattExtendedProperties() : GattDescriptor(0, kGattExtendedProperties) {}
    std::unique_ptr<GattAttribute> clone() const override;
    std::string description() const override;
    bool setValue(const uint8_t* bytes, uint16_t length) override;
    void updateRecordValue() override;

    uint16_t extendedProperties = 0;
};

// Characteristic presentation format (0x2904).
class GattPresentationFormat final : public GattDescriptor {
public:
    GattPresentationFormat() : GattDescriptor(0, kGattPresentationFormat) {}
    std::unique_ptr<GattAttribute> clone() const override;
    std::string description() const override;
    bool setValue(const uint8_t* bytes, uint16_t length) override;
    void updateRecordValue() override;

    uint8_t format = 0;
    uint8_t exponent = 0;
    uint16_t unit = 0;
    uint8_t nameSpace = 0;
    uint16_t formatDescription = 0;
};

// Any other descriptor type (0x2905 included): bytes served as they are.
class GattOpaqueDescriptor final : public GattDescriptor {
public:
    GattOpaqueDescriptor(uint16_t handle, const UuidValue& type, const uint8_t* bytes, uint16_t length);
    GattOpaqueDescriptor(const GattOpaqueDescriptor& other);
    std::unique_ptr<GattAttribute> clone() const override;
    std::string description() const override;
    bool setValue(const uint8_t* bytes, uint16_t length) override;
    void updateRecordValue() override;

    const std::vector<uint8_t>& bytes() const { return bytes_; }
    uint16_t byteLength() const { return uint16_t(bytes_.size()); }

private:
    std::vector<uint8_t> bytes_;
};

// A characteristic declaration (0x2803) with its value and descriptors.
class GattCharacteristicDecl final : public GattAttribute {
public:
    GattCharacteristicDecl();
    GattCharacteristicDecl(const GattCharacteristicDecl& other);
    std::unique_ptr<GattAttribute> clone() const override;
    std::string description() const override;
    // The first descriptor of the type, or null.
    GattDescriptor* findDescriptor(uint16_t type) const;

    uint8_t properties = 0;
    uint16_t valueHandle = 0; // set by the stack when published
    UuidValue valueUuid;
    std::unique_ptr<GattAttribute> valueAttribute; // owned
    std::vector<std::unique_ptr<GattDescriptor>> descriptors;
    bool descriptorsDiscovered = false; // client side
};

// A primary (0x2800) or secondary (0x2801) service declaration.
class GattServiceDecl final : public GattAttribute {
public:
    explicit GattServiceDecl(bool primary = true);
    GattServiceDecl(const GattServiceDecl& other);
    std::unique_ptr<GattAttribute> clone() const override;
    std::unique_ptr<GattServiceDecl> cloneService() const;
    std::string description() const override;
    void setPrimary(bool primary);

    UuidValue uuid;
    bool isPrimary = true;
    std::vector<std::unique_ptr<GattIncludeDecl>> includes;
    bool includesDiscovered = false; // client side
    std::vector<std::unique_ptr<GattCharacteristicDecl>> characteristics;
    bool allCharacteristicsDiscovered = false;    // client side
    std::vector<UuidValue> discoveredCharacteristicUuids; // client side: discovered by UUID
};

// Calls visit for the service, its includes, then per characteristic the
// declaration, its value and its descriptors, in that order, until visit
// answers true; answers whether it did.
// Services only entitled sessions may touch: GAP, GATT, HID, the bond
// management service and four of the maker's own.
bool IsRestrictedGattService(const UuidValue& uuid);

template <typename Visit> bool forEachAttribute(GattServiceDecl& service, Visit&& visit) {
    if (visit(static_cast<GattAttribute&>(service), static_cast<GattAttribute*>(nullptr))) return true;
    for (auto& include : service.includes)
        if (visit(static_cast<GattAttribute&>(*include), static_cast<GattAttribute*>(&service))) return true;
    for (auto& c : service.characteristics) {
        if (visit(static_cast<GattAttribute&>(*c), static_cast<GattAttribute*>(&service))) return true;
        if (c->valueAttribute && visit(*c->valueAttribute, static_cast<GattAttribute*>(c.get()))) return true;
        for (auto& d : c->descriptors)
            if (visit(static_cast<GattAttribute&>(*d), static_cast<GattAttribute*>(c.get()))) return true;
    }
    return false;
}

} // namespace kelp
