// LE GAP as the server layer sees it: the local LE roles, the local
// addresses (public, static random, non-resolvable and resolvable private)
// with their rotation and the fixed-address override, the advertising-data
// flags, the bondable flag, checked wrappers over the connection layer, and
// the stack's UUID operations. Every entry point but the UUID operations
// answers 103 while LE is not initialised. Stack thread, stack lock held.
#pragma once

#include <cstdint>

#include "bluetooth/stack/support/support.h"

struct ZB_HCI_CONNECTION;

inline constexpr uint8_t LE_ROLE_BROADCASTER = 1;
inline constexpr uint8_t LE_ROLE_OBSERVER = 2;
inline constexpr uint8_t LE_ROLE_PERIPHERAL = 4;
inline constexpr uint8_t LE_ROLE_CENTRAL = 8;

inline constexpr uint8_t LE_ADDRESS_PUBLIC = 0;
inline constexpr uint8_t LE_ADDRESS_STATIC = 1;
inline constexpr uint8_t LE_ADDRESS_NON_RESOLVABLE = 2;
inline constexpr uint8_t LE_ADDRESS_RESOLVABLE = 3;

// Rotation of private addresses, in dispatcher ticks (900 s).
inline constexpr uint16_t LE_PRIVATE_ADDRESS_TICKS = 9000;
// The rotation interval in seconds for the next private addresses (0: the
// default 900 s; above 3276 s: 3276 s, the longest the dispatcher waits). A
// timer already running keeps its time.
void LE_GAP_SetPrivateAddressTimeout(uint32_t seconds);
uint32_t LE_GAP_GetPrivateAddressTimeout(void);

struct LE_GAP_STATE {
    uint8_t LeRoles;
    uint8_t ADFlags;
    uint8_t LeCurrentAddressType;
    uint8_t addresses[4][7]; // by address type: type byte, then most significant first
    uint32_t gLePrivateAddressTimer;
    uint8_t gAutoAddressRefresh;
    uint8_t gPrivateMode;
    uint8_t gOverrideLocalAddress;
    uint8_t gPeripheralPrivacyFlagEnabled;
    uint8_t gLeBondable;
    int8_t advertisingTxPower;
};
const LE_GAP_STATE* LE_GAP_GetState(void);

// Part of LE_GAP_Init: the public, non-resolvable and static slots, the
// public type current, the flags after what the controller supports.
void LE_GAP_InitState(void);
// Part of LE_GAP_Terminate: the timer cancelled, the state cleared.
void LE_GAP_ClearState(void);
bool LE_IsEnabled(void);
// On: LE is marked not initialised for the controller's device-under-test
// mode, the controller's white list cleared and the connection attempt
// forgotten; off: LE is marked initialised again.
void LE_GAP_SetDeviceUnderTestMode(uint8_t on);

ZB_STATUS LE_GAP_SetRole(uint8_t roles);
ZB_STATUS LE_GAP_ClearRole(uint8_t roles);

// 4043 for a type above 3; a resolvable address needs the local identity key.
ZB_STATUS LE_GAP_CreateAddress(uint8_t type);
using LE_GAP_GenerateAddressCallback = void (*)(ZB_STATUS status, const uint8_t* handles, uint8_t count);
// With the multi-advertising flag the two advertising instances are
// created and the callback hears from their set-up (status, handles, count).
ZB_STATUS LE_GAP_GenerateAddress(uint8_t type, uint8_t autoRefresh, uint8_t multiAdvertising,
                                 LE_GAP_GenerateAddressCallback callback);
void LE_GAP_GetPublicAddress(uint8_t* typedAddr);
// value: address type in bits 48-55, address in bits 0-47; 0 returns to rotation.
ZB_STATUS LE_GAP_OverrideLocalAddress(uint64_t value);
ZB_STATUS LE_GAP_EnablePrivateMode(uint8_t on);
void refreshLePrivateAddress(void);
ZB_STATUS LE_GAP_SetRandomAddress(const uint8_t* typedAddr, uint8_t multiAdvertising);
void LE_GAP_RandomAddressSet(ZB_STATUS status);

ZB_STATUS LE_GAP_SetBondable(uint8_t on);
uint8_t LE_GAP_GetBondable(void);
ZB_STATUS LE_GAP_StartBonding(ZB_HCI_CONNECTION* connection, uint8_t options);
// A connection attempt to any device of the white list (scan interval and
// window in 0.625 ms, 0: 127.5 ms and 67.5 ms), at 20 ms without latency:
// 1330 when the controller cannot be initiating, 4039 without the central
// role, 4040 with no device in the white list, else the attempt's status.
ZB_STATUS LE_GAP_StartAutoConnection(uint16_t scanInterval, uint16_t scanWindow);

// Slave: a Connection Parameter Update Request with the first four values;
// master: the controller's connection update. 1310 for a non-LE link.
ZB_STATUS LE_GAP_UpdateConnectionParameters(ZB_HCI_CONNECTION* connection, uint16_t intervalMin, uint16_t intervalMax,
                                            uint16_t latency, uint16_t timeout, uint16_t ceMin, uint16_t ceMax);
// The signalling channel's forwarder of peers' requests: the registered
// handler's answer, or 121 without one.
ZB_STATUS LE_GAP_ForwardParameterRequest(ZB_HCI_CONNECTION* connection, uint8_t identifier, uint16_t intervalMin,
                                         uint16_t intervalMax, uint16_t latency, uint16_t timeout);

ZB_STATUS LE_Disconnect(ZB_HCI_CONNECTION* connection);
ZB_STATUS LE_DisconnectAddress(const uint8_t* typedAddr);
// 122 when no LE link is up (the callback is then never called).
ZB_STATUS LE_DisconnectAll(void (*callback)(void));
ZB_STATUS LE_GAP_CancelConnection(void);
void LE_GAP_ResetConnectionAttempt(void);
// The attribute layers above (ATT and the GATT client) install how they
// are reset; LE_GAP_ResetAttributeLayers runs it (nothing without one).
using LE_GAP_AttributeLayersReset = void (*)(void);
void LE_GAP_SetAttributeLayersReset(LE_GAP_AttributeLayersReset reset);
void LE_GAP_ResetAttributeLayers(void);
bool LE_GAP_IsCancelInProgress(void);
void LE_GAP_SetTxPowerLevel(int8_t power);
// For advertising: the flags element's value and the local address type.
void LE_GAP_SetADFlags(uint8_t flags);
void LE_GAP_SetCurrentAddressType(uint8_t type);
void LE_GAP_DumpState(void);

// ---- UUIDs ------------------------------------------------------------------------------
// source of 2, 4 or 16 bytes; byteOrder 1: little-endian source.
ZB_UUID ZB_UUID_To128(const uint8_t* source, uint8_t size, uint8_t byteOrder);
bool ZB_UUID_IsEqual(const ZB_UUID* a, const ZB_UUID* b);
uint64_t ZB_BdAddr_Reverse6(uint64_t address);
