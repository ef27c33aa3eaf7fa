// The local GATT database: declarations, values and descriptors filled in
// and registered with the ATT server, their built-in readers, and updates.
#include "bluetooth/stack/gatt/zb_gatt_db.h"

#include <cstring>

#include "bluetooth/stack/gatt/zb_att_bearer.h"
#include "bluetooth/stack/le/le_stack.h"
#include "bluetooth/stack/support/support.h"

#define GATT_LOG(status, ...) ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_GATT, (status), __VA_ARGS__)

namespace {

constexpr uint16_t kPrimary = 0x2800;
constexpr uint16_t kSecondary = 0x2801;
constexpr uint16_t kInclude = 0x2802;
constexpr uint16_t kCharacteristic = 0x2803;
constexpr uint16_t kExtendedProperties = 0x2900;
constexpr uint16_t kUserDescription = 0x2901;
constexpr uint16_t kClientConfiguration = 0x2902;
constexpr uint16_t kServerConfiguration = 0x2903;
constexpr uint16_t kPresentationFormat = 0x2904;

bool acceptedUuid(const ZB_UUID* uuid) { return uuid != nullptr && (uuid->size == 2 || uuid->size == 16); }

ZB_UUID uuid16(uint16_t v) {
    ZB_UUID u{};
    u.size = 2;
    u.value.uuid16 = v;
    return u;
}

bool is16(const ZB_UUID& u, uint16_t v) { return u.size == 2 && u.value.uuid16 == v; }

void put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

// Copies the part of V from the offset on: Invalid Offset past its end.
uint8_t answer(const uint8_t* v, uint16_t length, uint16_t offset, uint8_t* buffer, uint16_t size, uint16_t* out) {
    if (offset > length) return ATT_ERR_INVALID_OFFSET;
    uint16_t n = uint16_t(length - offset);
    if (n > size) n = size;
    if (n > 0) std::memcpy(buffer, v + offset, n);
    *out = n;
    return 0;
}

uint8_t serviceReader(LE_ATT_ATTRIBUTE* a, uint16_t offset, uint8_t* buffer, uint16_t size, uint16_t* length,
                      uint32_t, LE_ATT_DB_LINK*, LE_ATT_READ_COMPLETE) {
    uint8_t v[16];
    ZB_UUID_Write(v, &a->builtIn.service, ZB_UUID_LITTLE_ENDIAN);
    return answer(v, a->builtIn.service.size, offset, buffer, size, length);
}

uint8_t includeReader(LE_ATT_ATTRIBUTE* a, uint16_t offset, uint8_t* buffer, uint16_t size, uint16_t* length,
                      uint32_t, LE_ATT_DB_LINK*, LE_ATT_READ_COMPLETE) {
    uint8_t v[6];
    put16(v, a->builtIn.include.handle);
    put16(v + 2, a->builtIn.include.endHandle);
    uint16_t n = 4;
    if (a->builtIn.include.uuid.size == 2) {
        put16(v + 4, a->builtIn.include.uuid.value.uuid16);
        n = 6;
    }
    return answer(v, n, offset, buffer, size, length);
}

uint8_t declarationReader(LE_ATT_ATTRIBUTE* a, uint16_t offset, uint8_t* buffer, uint16_t size, uint16_t* length,
                          uint32_t, LE_ATT_DB_LINK*, LE_ATT_READ_COMPLETE) {
    uint8_t v[19];
    v[0] = a->builtIn.declaration.properties;
    put16(v + 1, a->builtIn.declaration.valueHandle);
    ZB_UUID_Write(v + 3, &a->builtIn.declaration.uuid, ZB_UUID_LITTLE_ENDIAN);
    return answer(v, uint16_t(3 + a->builtIn.declaration.uuid.size), offset, buffer, size, length);
}

uint8_t descriptorReader(LE_ATT_ATTRIBUTE* a, uint16_t offset, uint8_t* buffer, uint16_t size, uint16_t* length,
                         uint32_t, LE_ATT_DB_LINK*, LE_ATT_READ_COMPLETE) {
    if (is16(a->type, kExtendedProperties)) {
        uint8_t v[2];
        put16(v, a->builtIn.extendedProperties);
        return answer(v, 2, offset, buffer, size, length);
    }
    if (is16(a->type, kPresentationFormat)) {
        const auto& f = a->builtIn.presentation;
        uint8_t v[7] = {f.format, f.exponent};
        put16(v + 2, f.unit);
        v[4] = f.nameSpace;
        put16(v + 5, f.description);
        return answer(v, 7, offset, buffer, size, length);
    }
    return answer(a->builtIn.fixed.value, a->builtIn.fixed.value != nullptr ? a->builtIn.fixed.length : 0, offset,
                  buffer, size, length);
}

void fill(LE_ATT_ATTRIBUTE* a, const ZB_UUID& type, uint8_t permissions, LE_ATT_READ_FN read, LE_ATT_WRITE_FN write) {
    a->type = type;
    a->permissions = permissions;
    a->read = read;
    a->write = write;
}

} // namespace

ZB_STATUS GATT_DB_Init(void) {
    const ZB_STATUS status = LE_ATT_DB_Init();
    if (status != ZB_OK) GATT_LOG(status, "Failed to create init ATT database with result %!", unsigned(status));
    return status;
}

void GATT_DB_Reset(void) { LE_ATT_DB_Reset(); }

ZB_STATUS GATT_DB_AddService(LE_ATT_ATTRIBUTE* record, bool primary, const ZB_UUID* uuid, uint16_t extraHandles) {
    if (record == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    if (!acceptedUuid(uuid)) return ZB_STATUS_SPEC_VIOLATION;
    fill(record, uuid16(primary ? kPrimary : kSecondary), LE_ATT_PERM_READ, serviceReader, nullptr);
    record->builtIn.service = *uuid;
    return LE_ATT_DB_RegisterAttribute(0, record, extraHandles);
}

ZB_STATUS GATT_DB_AddInclude(LE_ATT_ATTRIBUTE* record, uint16_t parent, const LE_ATT_ATTRIBUTE* included) {
    if (record == nullptr || included == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    const ZB_UUID& service = included->builtIn.service;
    if (!acceptedUuid(&service)) return ZB_STATUS_SPEC_VIOLATION;
    fill(record, uuid16(kInclude), LE_ATT_PERM_READ, includeReader, nullptr);
    record->builtIn.include.handle = included->handle;
    record->builtIn.include.endHandle = included->groupEndHandle;
    record->builtIn.include.uuid = service;
    return LE_ATT_DB_RegisterAttribute(parent, record, 0);
}

ZB_STATUS GATT_DB_AddCharacteristic(uint16_t parent, LE_ATT_ATTRIBUTE* declaration, uint8_t properties,
                                    uint16_t extraHandles, LE_ATT_ATTRIBUTE* value, const ZB_UUID* uuid,
                                    LE_ATT_READ_FN read, LE_ATT_WRITE_FN write) {
    if (declaration == nullptr || value == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    if (!acceptedUuid(uuid)) return ZB_STATUS_SPEC_VIOLATION;
    if ((properties & GATT_PROP_READ) && read == nullptr) {
        GATT_LOG(LE_GATT_ADD_CHAR_CB_ERROR, "Get callback required since characteristic is readable");
        return LE_GATT_ADD_CHAR_CB_ERROR;
    }
    if ((properties & (GATT_PROP_WRITE_WITHOUT_RESPONSE | GATT_PROP_WRITE | GATT_PROP_SIGNED_WRITE)) &&
        write == nullptr) {
        GATT_LOG(LE_GATT_ADD_CHAR_PROPERTIES_ERROR, "Set callback required since characteristic is writable.");
        return LE_GATT_ADD_CHAR_PROPERTIES_ERROR;
    }
    fill(declaration, uuid16(kCharacteristic), LE_ATT_PERM_READ, declarationReader, nullptr);
    declaration->builtIn.declaration = {properties, 0, *uuid};
    if (LE_ATT_DB_RegisterAttribute(parent, declaration, extraHandles) != ZB_OK) return LE_GATT_DB_REGISTERATION_ERROR;
    value->type = *uuid;
    value->read = read;
    value->write = write;
    if (LE_ATT_DB_RegisterAttribute(declaration->handle, value, 0) != ZB_OK) {
        LE_ATT_DB_RemoveGroup(declaration->handle, false);
        return LE_GATT_DB_REGISTER_ATTRB_ERROR;
    }
    declaration->builtIn.declaration.valueHandle = value->handle;
    return ZB_OK;
}

ZB_STATUS GATT_DB_AddDescriptor(LE_ATT_ATTRIBUTE* record, uint16_t parent, uint8_t permissions, const ZB_UUID* uuid,
                                LE_ATT_READ_FN read, LE_ATT_WRITE_FN write) {
    if (record == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    if (!acceptedUuid(uuid)) return ZB_STATUS_SPEC_VIOLATION;
    if (is16(*uuid, kExtendedProperties) || is16(*uuid, kPresentationFormat)) {
        fill(record, *uuid, LE_ATT_PERM_READ, descriptorReader, nullptr);
    } else if (is16(*uuid, kUserDescription)) {
        fill(record, *uuid, permissions, descriptorReader, write);
    } else if (is16(*uuid, kClientConfiguration) || is16(*uuid, kServerConfiguration)) {
        fill(record, *uuid, uint8_t(permissions | LE_ATT_PERM_READ | LE_ATT_PERM_WRITE), read, write);
    } else {
        // Read only: a write is refused with Write Not Permitted.
        fill(record, *uuid, LE_ATT_PERM_READ, descriptorReader, write);
    }
    return LE_ATT_DB_RegisterAttribute(parent, record, 0);
}

void GATT_DB_RemoveGroup(LE_ATT_ATTRIBUTE* record) {
    if (record == nullptr) {
        GATT_LOG(ZB_STATUS_NONE, "GATT_DB_RemoveGroup without a record");
        ZB_SoftAssert();
        return;
    }
    LE_ATT_DB_RemoveGroup(record->handle, false);
}

ZB_STATUS GATT_DB_SendUpdate(LE_ATT_DB_LINK* link, const LE_ATT_ATTRIBUTE* declaration, bool notification,
                             const uint8_t* value, uint16_t length) {
    if (declaration == nullptr || !is16(declaration->type, kCharacteristic)) {
        GATT_LOG(LE_GATT_SENDCHAR_UPDATE_UUID_ERROR, "Attribute handle 0x%x is not a characteristic!",
                 unsigned(declaration != nullptr ? declaration->handle : 0));
        return LE_GATT_SENDCHAR_UPDATE_UUID_ERROR;
    }
    const uint8_t properties = declaration->builtIn.declaration.properties;
    if (notification && !(properties & GATT_PROP_NOTIFY)) {
        GATT_LOG(LE_GATT_SENDCHAR_NOTIFY_ERROR, "Can't send notification to characteristic without notify property!");
        return LE_GATT_SENDCHAR_NOTIFY_ERROR;
    }
    if (!notification && !(properties & GATT_PROP_INDICATE)) {
        GATT_LOG(LE_GATT_SENDCHAR_INDICATE_ERROR,
                 "Can't send indication to characteristic without indicate property!");
        return LE_GATT_SENDCHAR_INDICATE_ERROR;
    }
    return LE_ATT_DB_SendUpdate(link, declaration->builtIn.declaration.valueHandle, notification, value, length);
}
