// H5, the three-wire UART transport: SLIP framing, a 4-byte header with
// 3-bit sequence and acknowledgement numbers, reliable packets in a
// sliding window with retransmission, link establishment with SYNC and
// CONFIG, the data integrity check, and the sleep messages. Runs over the
// serial driver in line mode 1 (even parity, no RTS/CTS).
#pragma once

#include <cstdint>

#include "bluetooth/stack/transport/zb_transport.h"

extern const HciTransport_t ZB_H5Transport;

// Link states.
inline constexpr uint8_t ZB_H5_UNINITIALIZED = 0;
inline constexpr uint8_t ZB_H5_INITIALIZED = 1;
inline constexpr uint8_t ZB_H5_ACTIVE = 2;
inline constexpr uint8_t ZB_H5_PEER_ASLEEP = 3;
inline constexpr uint8_t ZB_H5_WAKING = 4;

inline constexpr uint16_t ZB_H5_MAX_PAYLOAD = 1024;

// A snapshot of the link, for tests and the state dump.
struct ZB_H5Snapshot {
    uint8_t linkState;
    uint8_t window;      // negotiated
    bool integrityCheck; // negotiated
    uint8_t nextSeq;     // next sequence number to send
    uint8_t ackToSend;
    uint8_t expectedSeq; // next sequence number expected
    uint32_t unacknowledged;
    uint32_t queued;
};
ZB_H5Snapshot ZB_H5_Snapshot(void);
