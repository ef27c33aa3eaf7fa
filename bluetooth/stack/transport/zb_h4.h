// The H4 family of UART transports: H4 (plain, resynchronises with
// HCI_Reset after a receive error), H4BC (wake line, sleep after 200 ms
// without traffic, receive-error recovery through a Hardware Error event)
// and the virtual controller transport VIRT, which runs the H4BC machine
// over the virtual controller files without a wake line.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bluetooth/stack/support/support.h"
#include "bluetooth/stack/transport/zb_transport.h"

extern const HciTransport_t ZB_H4Transport;
extern const HciTransport_t ZB_H4BCTransport;
extern const HciTransport_t ZB_VirtTransport;

// Receive machine states.
inline constexpr uint8_t ZB_H4_STATE_INDICATOR = 1;
inline constexpr uint8_t ZB_H4_STATE_HEADER = 2;
inline constexpr uint8_t ZB_H4_STATE_PAYLOAD = 3;
inline constexpr uint8_t ZB_H4_STATE_ERROR = 4;

// Receive timer values in dispatcher ticks of 100 ms.
inline constexpr uint16_t ZB_H4_TIMER_IDLE = 0x7FFF;
inline constexpr uint16_t ZB_H4_TIMER_ERROR = 5;
inline constexpr uint16_t ZB_H4_TIMER_PACKET = 10;
inline constexpr uint16_t ZB_H4_TIMER_PACKET_LONG = 20;

inline constexpr uint16_t ZB_H4_BUFFER_SIZE = 2032;

// H4BC receive-error codes.
inline constexpr uint8_t ZB_H4BC_ERR_PACKET_TYPE = 240;
inline constexpr uint8_t ZB_H4BC_ERR_RX_TIMEOUT = 241;
inline constexpr uint8_t ZB_H4BC_ERR_INVALID_STATE = 242;
inline constexpr uint8_t ZB_H4BC_ERR_TIMER_STATE = 243;
inline constexpr uint8_t ZB_H4BC_ERR_BOGUS_LENGTH = 244;

// What the UART transports call above and beside itself. The defaults are the
// HCI layer's, the trace's and the platform's functions; tests replace
// them to watch a transport on its own.
struct ZB_H4Calls {
    void (*dataReceived)(uint8_t packetType, const uint8_t* bytes, uint16_t length);
    void (*sendCompleted)(uint8_t packetType, ZB_STATUS status);
    void (*deviceHasBeenReset)(void);
    void (*copyPayload)(uint8_t* destination);
    void (*tracePacketSent)(uint16_t handleOrOpcode, const uint8_t* bytes, size_t length, uint8_t packetType);
    void (*tracePacketReceived)(const uint8_t* bytes, size_t length, uint8_t packetType);
    void (*powerNote)(const char* text);
    bool (*isWakeLineModel)(void);
};
// Null restores the defaults. H5 makes the same calls through this table.
void ZB_H4_SetCallsForTesting(const ZB_H4Calls* calls);
const ZB_H4Calls& ZB_H4_Calls(void);

// A snapshot of a transport's receive context, for tests and the state dump.
struct ZB_H4RxSnapshot {
    bool allocated;
    uint8_t state;
    uint8_t type;
    uint16_t wanted;
    uint16_t stored;
    uint16_t total;
    bool resync;
    bool recovering;
    bool routingSuspended;
    bool awake; // H4BC
};
ZB_H4RxSnapshot ZB_H4_Snapshot(uint32_t transportKind);

// ---- The H4 machine inside another framing (H4DS) ------------------------------------
// The receive machine of that transport starts in state 1 with the idle
// guard and refuses packets above `maxPacket`; its resynchronisation sends
// HCI_Reset with `resyncSend` (0 counts as sent). ZB_H4_Snapshot with
// ZB_TRANSPORT_KIND_H4DS shows it.
void ZB_H4_InnerStart(uint16_t maxPacket, ZB_STATUS (*resyncSend)(void));
void ZB_H4_InnerStop(void);
// Feeds bytes from a packet's indicator on; answers how many it consumed.
// `ended` is set when a packet completed or the machine is in its error
// state (which consumes the rest of the delivery).
uint32_t ZB_H4_InnerDeliver(const uint8_t* bytes, uint32_t count, bool* ended);
// Bytes on the line for an H4 packet, and the packet itself with the
// payload pulled from the HCI request in progress (and traced).
uint32_t ZB_H4_PacketSize(uint8_t type, uint16_t length);
void ZB_H4_BuildPacket(uint8_t* out, uint8_t type, uint16_t handleOrOpcode, uint16_t length);
