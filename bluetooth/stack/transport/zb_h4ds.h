// H4DS: H4 packets over the POSIX serial driver (line mode 0) with an
// in-band protocol of 12-byte messages that establishes the link and lets
// host and controller agree when the UART may sleep. Packets flow only
// while the link is established and both sides are awake; others wait in
// a two-slot backlog while the controller is woken.
#pragma once

#include <cstdint>

#include "bluetooth/stack/support/support.h"
#include "bluetooth/stack/transport/zb_transport.h"

extern const HciTransport_t ZB_H4DSTransport;

inline constexpr uint16_t ZB_H4DS_MAX_PACKET = 640;
inline constexpr uint32_t ZB_H4DS_MESSAGE_SIZE = 12;
inline constexpr uint8_t ZB_H4DS_PREAMBLE[8] = {0x40, 0x0A, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0x50};

// Message ids.
inline constexpr uint8_t ZB_H4DS_MSG_WU = 2;
inline constexpr uint8_t ZB_H4DS_MSG_TICK = 3;
inline constexpr uint8_t ZB_H4DS_MSG_ZERO = 4;
inline constexpr uint8_t ZB_H4DS_MSG_IA = 5;
inline constexpr uint8_t ZB_H4DS_MSG_YMS = 6;
inline constexpr uint8_t ZB_H4DS_MSG_SYNC = 7;
inline constexpr uint8_t ZB_H4DS_MSG_SACK = 8;
inline constexpr uint8_t ZB_H4DS_MSG_CONF = 9;
inline constexpr uint8_t ZB_H4DS_MSG_CACK = 10;

enum ZB_H4DS_RxState : uint8_t { ZB_H4DS_RX_SEARCHING, ZB_H4DS_RX_PACKET, ZB_H4DS_RX_MESSAGE };
// The fourth link state reacts to nothing (entered on "sync" while Established).
enum ZB_H4DS_LinkState : uint8_t { ZB_H4DS_LINK_SYNCING, ZB_H4DS_LINK_CONFIGURING, ZB_H4DS_LINK_ESTABLISHED, ZB_H4DS_LINK_DEAD };
enum ZB_H4DS_SleepState : uint8_t {
    ZB_H4DS_DS_RESET,
    ZB_H4DS_DS_SETTLING,
    ZB_H4DS_DS_ASLEEP,
    ZB_H4DS_DS_WAKING_PEER,
    ZB_H4DS_DS_PEER_IDLE,
    ZB_H4DS_DS_AWAKE,
    ZB_H4DS_DS_OFFERED_SLEEP,
    ZB_H4DS_DS_PEER_OFFERED_SLEEP,
};

// The 12 bytes of the message with that id (false for an unknown id).
bool ZB_H4DS_Message(uint8_t id, uint8_t out[ZB_H4DS_MESSAGE_SIZE]);

// A snapshot of the machines, for tests and the state dump.
struct ZB_H4DSSnapshot {
    uint8_t rxState;
    uint8_t linkState;
    uint8_t sleepState;
    uint8_t wakeAttempts;
    uint8_t queuedRequests;
    bool backlogUsed[2];
    bool writing;
};
ZB_H4DSSnapshot ZB_H4DS_Snapshot(void);
