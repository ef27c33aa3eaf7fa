// The GATT client: a small GATT connection handle for every ATT bearer, the
// GATT procedures run on the bearer's one-request engine (MTU exchange,
// service, include, characteristic and descriptor discovery, reads, long
// reads, reads by UUID, writes, long writes, descriptor writes) with the
// results of multi-request procedures gathered into one array, and the
// bearer's link events passed on to the server layer. Also what the ATT
// server and LE GAP reach: the bearer MTU a peer's Exchange MTU Request
// settled, and the reset of the attribute layers. Stack thread, stack lock
// held.
#pragma once

#include <cstdint>

#include "bluetooth/stack/support/support.h"

struct ZB_HCI_CONNECTION;
struct LE_ATT_DB_LINK;

// Result entries, valid only during the completion.
struct GATT_SERVICE_ENTRY {
    uint16_t startHandle;
    uint16_t endHandle;
    ZB_UUID uuid;
};
struct GATT_INCLUDE_ENTRY {
    uint16_t handle;
    uint16_t startHandle;
    uint16_t endHandle;
    ZB_UUID uuid; // size 0 when the declaration did not carry one
};
struct GATT_CHARACTERISTIC_ENTRY {
    uint16_t handle;
    uint16_t properties;
    uint16_t valueHandle;
    ZB_UUID uuid;
};
struct GATT_DESCRIPTOR_ENTRY {
    uint16_t handle;
    ZB_UUID type;
    const uint8_t* value; // left empty
    uint16_t valueLength;
};
inline constexpr uint16_t GATT_MAX_READ_BY_UUID_VALUE = 256;
struct GATT_READ_BY_UUID_ENTRY {
    uint16_t handle;
    uint8_t value[GATT_MAX_READ_BY_UUID_VALUE];
    uint16_t length;
};

// Completion codes: 0, an ATT error code, the bearer's own codes, 4048 and
// 4049 of the long write, or the status of a request that was not sent.
using GATT_MTU_CB = void (*)(ZB_STATUS code, uint16_t mtu, void* context);
using GATT_SERVICES_CB = void (*)(ZB_STATUS code, const GATT_SERVICE_ENTRY* entries, uint16_t count, void* context);
using GATT_INCLUDES_CB = void (*)(ZB_STATUS code, const GATT_INCLUDE_ENTRY* entries, uint16_t count, void* context);
using GATT_CHARACTERISTICS_CB = void (*)(ZB_STATUS code, const GATT_CHARACTERISTIC_ENTRY* entries, uint16_t count,
                                         void* context);
using GATT_DESCRIPTORS_CB = void (*)(ZB_STATUS code, const GATT_DESCRIPTOR_ENTRY* entries, uint16_t count,
                                     void* context);
using GATT_READ_CB = void (*)(ZB_STATUS code, const uint8_t* value, uint16_t length, void* context);
using GATT_READ_BY_UUID_CB = void (*)(ZB_STATUS code, const GATT_READ_BY_UUID_ENTRY* entries, uint16_t count,
                                      void* context);
using GATT_WRITE_CB = void (*)(ZB_STATUS code, void* context);

// transport: 2 an LE link, 1 a classic one.
struct GATT_LE_CALLBACKS {
    void (*gattConnected)(ZB_HCI_CONNECTION* connection, uint16_t handle, LE_ATT_DB_LINK* link, uint8_t transport,
                          ZB_STATUS status);
    void (*gattDisconnected)(ZB_HCI_CONNECTION* connection, ZB_STATUS reason);
    void (*gattReady)(ZB_HCI_CONNECTION* connection, uint8_t initiator, uint16_t mtu, ZB_STATUS status);
};

ZB_STATUS GATT_Init(void);
// The client side as the server layer starts and stops using it: 0 once
// GATT_Init has brought the ATT layer up (103 before, or after the
// attribute layers were reset). Terminating drops the write-queue-drained
// callback; the procedures of live links stay theirs.
ZB_STATUS GATT_ClientInit(void);
void GATT_ClientTerminate(void);
ZB_STATUS GATT_RegisterLeCallbacks(const GATT_LE_CALLBACKS* callbacks);
void GATT_UnregisterLeCallbacks(void);
// 101 for a handle without record; 4047 while the bearer's MTU reads 0.
ZB_STATUS GATT_GetConnectionMtu(uint16_t handle, uint16_t* mtu);
// 0, or 101 without bearer or GATT record for the connection.
ZB_STATUS GATT_SetBearerMtu(ZB_HCI_CONNECTION* connection, uint16_t mtu);
struct LE_ATT_BEARER;
// The handle of the record of the connection's bearer, or a new record for
// `bearer` with the next handle (1 to 0xFFFF, then 1 again); 0 without memory.
uint16_t GATT_CreateConnection(ZB_HCI_CONNECTION* connection, LE_ATT_BEARER* bearer);
// The bearer's record goes; a procedure still running is not completed.
void GATT_BearerRemoved(LE_ATT_BEARER* bearer);
// The GATT handle of a link (0 when it has none).
uint16_t GATT_GetHandle(const ZB_HCI_CONNECTION* connection);

// ---- Procedures: 101 for a handle without record or a missing completion,
// 118 while a procedure runs on the handle, or the bearer's refusal ---------

ZB_STATUS GATT_ExchangeMtu(uint16_t handle, GATT_MTU_CB completion, uint16_t mtu, void* context);
ZB_STATUS GATT_DiscoverAllPrimaryServices(uint16_t handle, GATT_SERVICES_CB completion, void* context);
ZB_STATUS GATT_DiscoverPrimaryServiceByUuid(uint16_t handle, GATT_SERVICES_CB completion, const ZB_UUID* uuid,
                                            void* context);
ZB_STATUS GATT_FindIncludedServices(uint16_t handle, GATT_INCLUDES_CB completion, uint16_t start, uint16_t end,
                                    void* context);
ZB_STATUS GATT_DiscoverAllCharacteristics(uint16_t handle, GATT_CHARACTERISTICS_CB completion, uint16_t start,
                                          uint16_t end, void* context);
ZB_STATUS GATT_DiscoverCharacteristicsByUuid(uint16_t handle, GATT_CHARACTERISTICS_CB completion,
                                             const ZB_UUID* uuid, uint16_t start, uint16_t end, void* context);
ZB_STATUS GATT_DiscoverAllDescriptors(uint16_t handle, GATT_DESCRIPTORS_CB completion, uint16_t start, uint16_t end,
                                      void* context);
ZB_STATUS GATT_ReadCharacteristicValue(uint16_t handle, GATT_READ_CB completion, uint16_t attribute, void* context);
ZB_STATUS GATT_ReadDescriptorValue(uint16_t handle, GATT_READ_CB completion, uint16_t attribute, void* context);
ZB_STATUS GATT_ReadLongCharacteristicValue(uint16_t handle, GATT_READ_CB completion, uint16_t attribute,
                                           uint16_t offset, void* context);
ZB_STATUS GATT_ReadUsingCharacteristicUuid(uint16_t handle, GATT_READ_BY_UUID_CB completion, const ZB_UUID* uuid,
                                           uint16_t start, uint16_t end, uint16_t limit, void* context);
// Without a completion a Write Command is sent and nothing is answered.
ZB_STATUS GATT_WriteCharacteristicValue(uint16_t handle, GATT_WRITE_CB completion, uint16_t attribute,
                                        const uint8_t* value, uint16_t length, void* context);
ZB_STATUS GATT_WriteLongCharacteristicValue(uint16_t handle, GATT_WRITE_CB completion, uint16_t attribute,
                                            uint16_t offset, const uint8_t* value, uint16_t length, void* context);
ZB_STATUS GATT_WriteDescriptorValue(uint16_t handle, GATT_WRITE_CB completion, uint16_t attribute,
                                    const uint8_t* value, uint16_t length, void* context);

// Clears the bearer's event callbacks and ends the ATT layer (every bearer
// goes, the ATT channel is released) and frees every GATT connection
// record; LE GAP's LE_GAP_ResetAttributeLayers runs it.
void GATT_ResetAttributeLayers(void);

// What this module hands the layers below it: LE GAP's attribute-layer
// reset. Installed while the program starts; the bring-up calls it again.
void GATT_InstallHooks(void);
