// The local GATT database: the server layer's services as attributes of
// the ATT server (service, include and characteristic declarations, values
// and descriptors), the declarations' values read by built-in readers, and
// the property check before a notification or indication. The records are
// the caller's; this fills them in and registers them. Stack thread, stack
// lock held.
#pragma once

#include <cstdint>

#include "bluetooth/stack/gatt/zb_att_server.h"
#include "bluetooth/stack/support/support.h"

// Characteristic properties.
inline constexpr uint8_t GATT_PROP_READ = 0x02;
inline constexpr uint8_t GATT_PROP_WRITE_WITHOUT_RESPONSE = 0x04;
inline constexpr uint8_t GATT_PROP_WRITE = 0x08;
inline constexpr uint8_t GATT_PROP_NOTIFY = 0x10;
inline constexpr uint8_t GATT_PROP_INDICATE = 0x20;
inline constexpr uint8_t GATT_PROP_SIGNED_WRITE = 0x40;

ZB_STATUS GATT_DB_Init(void);
void GATT_DB_Reset(void);
// Every add: 146 for a UUID that is neither 16- nor 128-bit, else the
// registration's status unless listed.
ZB_STATUS GATT_DB_AddService(LE_ATT_ATTRIBUTE* record, bool primary, const ZB_UUID* uuid, uint16_t extraHandles);
ZB_STATUS GATT_DB_AddInclude(LE_ATT_ATTRIBUTE* record, uint16_t parent, const LE_ATT_ATTRIBUTE* included);
// 4050 readable without read function, 4051 writable without write
// function, 4052 no room for the declaration, 4053 none for the value.
ZB_STATUS GATT_DB_AddCharacteristic(uint16_t parent, LE_ATT_ATTRIBUTE* declaration, uint8_t properties,
                                    uint16_t extraHandles, LE_ATT_ATTRIBUTE* value, const ZB_UUID* uuid,
                                    LE_ATT_READ_FN read, LE_ATT_WRITE_FN write);
// The caller fills record->builtIn first for 0x2900, 0x2901, 0x2904 and
// any other type the descriptor reader answers for.
ZB_STATUS GATT_DB_AddDescriptor(LE_ATT_ATTRIBUTE* record, uint16_t parent, uint8_t permissions, const ZB_UUID* uuid,
                                LE_ATT_READ_FN read, LE_ATT_WRITE_FN write);
void GATT_DB_RemoveGroup(LE_ATT_ATTRIBUTE* record);
// 4054 not a characteristic declaration, 4055 no notify property, 4056 no
// indicate property, else the ATT server's.
ZB_STATUS GATT_DB_SendUpdate(LE_ATT_DB_LINK* link, const LE_ATT_ATTRIBUTE* declaration, bool notification,
                             const uint8_t* value, uint16_t length);
