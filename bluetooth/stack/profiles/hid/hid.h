// The HID host: keyboards, mice and game controllers over two L2CAP
// channels, control (PSM 0x11) and interrupt (PSM 0x13), speaking HIDP (one
// header byte: transaction type in the high nibble, parameter in the low).
// Stack thread, stack lock held; every call answers a ZB_STATUS, 414 for an
// unknown handle. A connection's handle is its control channel's id.
#pragma once

#include <cstdint>

#include "bluetooth/stack/l2cap/l2cap.h"
#include "bluetooth/stack/support/support.h"

inline constexpr uint16_t ZB_PSM_HID_CONTROL = 0x11;
inline constexpr uint16_t ZB_PSM_HID_INTERRUPT = 0x13;

// HIDP transaction types.
inline constexpr uint8_t ZB_HIDP_HANDSHAKE = 0x0;
inline constexpr uint8_t ZB_HIDP_HID_CONTROL = 0x1;
inline constexpr uint8_t ZB_HIDP_GET_REPORT = 0x4;
inline constexpr uint8_t ZB_HIDP_SET_REPORT = 0x5;
inline constexpr uint8_t ZB_HIDP_GET_PROTOCOL = 0x6;
inline constexpr uint8_t ZB_HIDP_SET_PROTOCOL = 0x7;
inline constexpr uint8_t ZB_HIDP_DATA = 0xA;
inline constexpr uint8_t ZB_HIDP_DATC = 0xB;

// HID_CONTROL operations the host sends.
inline constexpr uint8_t ZB_HID_CONTROL_SUSPEND = 3;
inline constexpr uint8_t ZB_HID_CONTROL_EXIT_SUSPEND = 4;
inline constexpr uint8_t ZB_HID_CONTROL_VIRTUAL_CABLE_UNPLUG = 5;

// Handshake result codes as the callbacks report them.
inline constexpr uint8_t ZB_HID_RESULT_SUCCESSFUL = 0;
inline constexpr uint8_t ZB_HID_RESULT_UNKNOWN = 14;
inline constexpr uint8_t ZB_HID_RESULT_FATAL = 15;

struct ZB_HIDHost_CONFIG {
    uint32_t maxConnections;
};

// The channel parameter records stay the application's for the
// connection's life.
struct ZB_HIDHost_CHANNEL_PARAMS {
    const ZB_L2CAP_CONNECT_PARAMS* control;
    uint32_t reserved;
    const ZB_L2CAP_CONNECT_PARAMS* interrupt;
};

// Slots 0 to 3 are required.
struct ZB_HIDHost_CALLBACKS {
    void (*connectInd)(const uint8_t* address, uint16_t handle);
    void (*connectCfm)(uint16_t handle, ZB_STATUS status);
    void (*disconnectInd)(uint16_t handle, ZB_STATUS reason);
    void (*virtualCableUnplug)(uint16_t handle);
    void (*getReportCfm)(uint16_t handle, uint8_t result, uint8_t reportType, const uint8_t* data, uint16_t length,
                         uint8_t first, uint8_t last);
    void (*setReportCfm)(uint16_t handle, uint8_t result, const uint8_t* data, uint16_t length, ZB_STATUS status);
    void (*getProtocolCfm)(uint16_t handle, uint8_t protocol, uint8_t result, ZB_STATUS status);
    void (*setProtocolCfm)(uint16_t handle, uint8_t result, ZB_STATUS status);
    void (*getIdleCfm)(uint16_t handle, uint8_t idleRate, uint8_t result, ZB_STATUS status);
    void (*setIdleCfm)(uint16_t handle, uint8_t result, ZB_STATUS status);
    void (*inputReport)(uint16_t handle, const uint8_t* data, uint16_t length, uint8_t first, uint8_t last);
    void (*outputReportCfm)(uint16_t handle, const uint8_t* data, uint16_t length, ZB_STATUS status);
    void (*bootKeyboard)(uint16_t handle, uint8_t modifiers, const uint8_t keys[6]);
    void (*bootMouse)(uint16_t handle, uint8_t buttons, int8_t x, int8_t y);
    void (*idle)(uint16_t handle);
};

ZB_STATUS ZB_HIDHost_Register(const ZB_HIDHost_CONFIG* config, const ZB_HIDHost_CALLBACKS* callbacks);
ZB_STATUS ZB_HIDHost_Deregister(void);
// Frees every connection and the module without callbacks and gives the
// PSMs back (stack termination, and tests between stack runs).
void ZB_HIDHost_Shutdown(void);
ZB_STATUS ZB_HIDHost_Connect(const uint8_t* address, const ZB_HIDHost_CHANNEL_PARAMS* params, uint16_t* handle);
ZB_STATUS ZB_HIDHost_Accept(uint16_t handle, const ZB_HIDHost_CHANNEL_PARAMS* params, uint8_t accept);
ZB_STATUS ZB_HIDHost_Disconnect(uint16_t handle);
ZB_STATUS ZB_HIDHost_SendControl(uint16_t handle, uint8_t operation);
// reportId < 0: none; bufferSize 0xFFFF: none.
ZB_STATUS ZB_HIDHost_GetReport(uint16_t handle, uint8_t reportType, int reportId, uint16_t bufferSize);
ZB_STATUS ZB_HIDHost_SetReport(uint16_t handle, uint8_t reportType, const uint8_t* data, uint16_t length);
ZB_STATUS ZB_HIDHost_SetProtocol(uint16_t handle, uint8_t protocol);
ZB_STATUS ZB_HIDHost_SendOutputReport(uint16_t handle, uint8_t reportType, const uint8_t* data, uint16_t length);

// The GET_REPORT request's header and payload: the payload length, or
// -1 when `out` (3 bytes) is missing.
int ZB_HIDHost_GetReportRequest(uint8_t reportType, int reportId, uint16_t bufferSize, uint8_t* header, uint8_t* out);
