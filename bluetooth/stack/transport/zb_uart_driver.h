// The drivers of the UART-style transports:
//  - POSIX, the serial driver. The kernel's UART control and its data
//    channel have no Linux counterpart: a control name maps to a serial
//    device under the root ("dev/uart.bluetooth" for the default control,
//    "dev/<name>" otherwise), opened as a plain descriptor and set up with
//    termios (zb_serial_port.h). The default control still counts as "over
//    a channel" for what is observable (ZB_PosixDriver_Info).
//  - VIRT, the virtual controller driver: "<argument>-in" (written by the
//    host) and "<argument>-out" (read by the host), behind which the
//    simulated controller runs.
// Each runs a detached receive thread that delivers what it reads to the
// transport under the stack lock; close stops it and waits for its
// acknowledgement (the stack lock is released while waiting).
#pragma once

#include <cstdint>

#include "bluetooth/stack/support/support.h"
#include "bluetooth/stack/transport/zb_transport.h"

extern const HciDriver_t ZB_PosixDriver;
extern const HciDriver_t ZB_VirtDriver;

inline constexpr uint32_t ZB_UART_BUFFER_SIZE = 4096;
inline constexpr const char* ZB_UART_DEFAULT_CONTROL = "com.corvex.uart.dw.bluetooth";

// What the serial driver opened last (tests, state dump).
struct ZB_PosixDriverInfo {
    bool open;
    bool channel;     // the default control
    uint32_t speed;   // baud
    int mode;         // line mode
    char device[256]; // the device file opened
};
ZB_PosixDriverInfo ZB_PosixDriver_Info(void);

// ---- Accessory-protocol channel records ----------------------------------------------
// Constant records kept beside the serial driver; the caller copies them.
struct ZB_AccessoryChannelConfig {
    uint16_t mtu;          // 1013
    uint16_t flushTimeout; // 0xFFFF
    uint32_t linkTimeout;  // 5000
    uint8_t reserved[24];
};
static_assert(sizeof(ZB_AccessoryChannelConfig) == 32);

struct ZB_AccessoryChannelParams {
    uint16_t first;  // 3
    uint16_t second; // 4
    const ZB_UUID128* serviceUuid;
};

const ZB_AccessoryChannelConfig* AccessoryChannelConfig(void);
const ZB_AccessoryChannelParams* AccessoryChannelParams(void);
