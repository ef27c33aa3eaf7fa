// The ATT server: the local attribute database as a handle map, one record
// per link with an ATT bearer, and the answers to peer clients' requests
// and commands. Values live behind each attribute's read and write
// functions, which answer at once or later (a transaction with a 10 s
// limit). Notifications and indications (30 s confirmation), permission
// checks against the link's security, and Execute Write serialised against
// every other request. Stack thread, stack lock held.
#pragma once

#include <cstdint>

#include "bluetooth/stack/support/support.h"

struct ZB_HCI_CONNECTION;
struct LE_ATT_DB_LINK;
struct LE_ATT_ATTRIBUTE;

// Attribute permissions.
inline constexpr uint8_t LE_ATT_PERM_READ = 0x01;
inline constexpr uint8_t LE_ATT_PERM_WRITE = 0x02;
inline constexpr uint8_t LE_ATT_PERM_READ_AUTHENTICATED = 0x04;
inline constexpr uint8_t LE_ATT_PERM_WRITE_AUTHENTICATED = 0x08;
inline constexpr uint8_t LE_ATT_PERM_READ_ENCRYPTED = 0x10;
inline constexpr uint8_t LE_ATT_PERM_WRITE_ENCRYPTED = 0x20;

inline constexpr uint16_t LE_ATT_MAX_VALUE = 512;
inline constexpr uint16_t LE_ATT_MAX_EXTRA_HANDLES = 512;

using LE_ATT_READ_COMPLETE = void (*)(uint32_t transactionId, uint8_t code, const uint8_t* value, uint16_t length);
using LE_ATT_WRITE_COMPLETE = void (*)(uint32_t transactionId, uint8_t code);
// Result: 0, an ATT error code, or 0xF0 when the completion follows later.
using LE_ATT_READ_FN = uint8_t (*)(LE_ATT_ATTRIBUTE* attribute, uint16_t offset, uint8_t* buffer,
                                   uint16_t bufferSize, uint16_t* length, uint32_t transactionId,
                                   LE_ATT_DB_LINK* link, LE_ATT_READ_COMPLETE completion);
// completion is none for a command (nothing is answered).
using LE_ATT_WRITE_FN = uint8_t (*)(LE_ATT_ATTRIBUTE* attribute, uint8_t prepare, uint16_t offset,
                                    const uint8_t* value, uint16_t length, uint32_t transactionId,
                                    LE_ATT_DB_LINK* link, LE_ATT_WRITE_COMPLETE completion);

// The values the local GATT database's built-in readers answer with.
union LE_ATT_BUILTIN_VALUE {
    ZB_UUID service; // service declarations
    struct {
        uint16_t handle;
        uint16_t endHandle;
        ZB_UUID uuid;
    } include;
    struct {
        uint8_t properties;
        uint16_t valueHandle;
        ZB_UUID uuid;
    } declaration;
    uint16_t extendedProperties; // 0x2900
    struct {
        uint8_t format;
        uint8_t exponent;
        uint16_t unit;
        uint8_t nameSpace;
        uint16_t description;
    } presentation; // 0x2904
    struct {
        const uint8_t* value;
        uint16_t length;
    } fixed; // 0x2901 and other descriptors
};

struct LE_ATT_ATTRIBUTE {
    uint16_t handle;
    ZB_UUID type; // 16- or 128-bit
    uint16_t groupEndHandle;
    uint8_t permissions;
    LE_ATT_READ_FN read;
    LE_ATT_WRITE_FN write;
    void* valueData; // the owner's, for its read and write functions
    LE_ATT_BUILTIN_VALUE builtIn;
};

struct LE_ATT_DB_LINK {
    LE_ATT_DB_LINK* prev;
    LE_ATT_DB_LINK* next;
    ZB_HCI_CONNECTION* connection;
    uint16_t mtu;
    ZB_DispatchHandle indicationTimeout; // 0 when no indication is outstanding
    uint8_t exchangingMtu;
};

using LE_ATT_EXECUTE_COMPLETE = void (*)(uint32_t transactionId, uint8_t code, const LE_ATT_ATTRIBUTE* attribute);

struct LE_ATT_DB_CALLBACKS {
    bool (*isGroupingType)(const ZB_UUID* type);
    void (*transactionTimedOut)(uint32_t transactionId);
    void (*indicationConfirmed)(LE_ATT_DB_LINK* link);
    void (*updatesResumed)(LE_ATT_DB_LINK* link);
    void (*executeWrite)(uint32_t transactionId, LE_ATT_DB_LINK* link, uint8_t write,
                         LE_ATT_EXECUTE_COMPLETE completion);
    void (*attributeAccessed)(LE_ATT_ATTRIBUTE* attribute, LE_ATT_DB_LINK* link);
    void (*mtuChanged)(LE_ATT_DB_LINK* link, uint16_t mtu);
};

ZB_STATUS LE_ATT_DB_Init(void);
void LE_ATT_DB_Reset(void);
ZB_STATUS LE_ATT_DB_SetCallbacks(const LE_ATT_DB_CALLBACKS* callbacks);
// How long a request waits for an attribute function that answers later
// before the peer gets 0xF1 (100 ms ticks); 0 restores the 10 s default.
// Kept across resets; requests already waiting keep their bound.
inline constexpr uint16_t LE_ATT_DEFAULT_TRANSACTION_TICKS = 100;
void LE_ATT_DB_SetTransactionTimeout(uint16_t ticks);

ZB_STATUS LE_ATT_DB_RegisterAttribute(uint16_t parent, LE_ATT_ATTRIBUTE* attribute, uint16_t extraHandles);
void LE_ATT_DB_RemoveGroup(uint16_t head, bool freeAttributes);
void LE_ATT_DB_TrimHandleMap(void);
bool LE_ATT_DB_IsFragmented(void);
// The entry count of the handle map, and the attribute at a handle (none
// unless present).
uint16_t LE_ATT_DB_GetHandleCount(void);
LE_ATT_ATTRIBUTE* LE_ATT_DB_GetAttribute(uint16_t handle);

LE_ATT_DB_LINK* LE_ATT_DB_CreateLink(ZB_HCI_CONNECTION* connection, uint16_t mtu);
LE_ATT_DB_LINK* LE_ATT_DB_FindLink(const ZB_HCI_CONNECTION* connection);
uint16_t LE_ATT_DB_GetLinkMtu(const LE_ATT_DB_LINK* link);
void LE_ATT_DB_RemoveLink(ZB_HCI_CONNECTION* connection);
void LE_ATT_DB_EndMtuExchange(LE_ATT_DB_LINK* link, uint8_t start, uint16_t mtu);

// No indication is waiting for its confirmation. The code has no entry in
// the status-name table, so logs show it by number.
inline constexpr ZB_STATUS BT_ATT_NO_OUTSTANDING_INDICATION = 4203;

ZB_STATUS LE_ATT_DB_SendUpdate(LE_ATT_DB_LINK* link, uint16_t handle, bool notification, const uint8_t* value,
                               uint16_t length);
void LE_ATT_DB_ProcessClientRequest(ZB_HCI_CONNECTION* connection, const uint8_t* pdu, uint16_t length);
ZB_STATUS LE_ATT_DB_HandleConfirmation(ZB_HCI_CONNECTION* connection);
void LE_ATT_DB_UpdatesResumed(void);
// Whether a link's permission check passes: 0 or the ATT error code.
uint8_t LE_ATT_DB_CheckPermission(ZB_HCI_CONNECTION* connection, uint8_t permissions, bool read);
