// RFCOMM frames (TS 07.10 basic option with credit-based flow control): the
// frame layout with its FCS, the C/R rules, the reaction of sessions and
// links to every received frame, the multiplexer commands on DLCI 0, and
// the T1 and T2 timers. Stack thread, stack lock held.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bluetooth/stack/rfcomm/zb_rfcomm.h"
#include "bluetooth/stack/support/support.h"

// Control octets without P/F.
inline constexpr uint8_t ZB_RFCOMM_SABM = 0x2F;
inline constexpr uint8_t ZB_RFCOMM_UA = 0x63;
inline constexpr uint8_t ZB_RFCOMM_DM = 0x0F;
inline constexpr uint8_t ZB_RFCOMM_DISC = 0x43;
inline constexpr uint8_t ZB_RFCOMM_UIH = 0xEF;
inline constexpr uint8_t ZB_RFCOMM_PF = 0x10;

// Multiplexer command types (type octet with EA and C/R masked out).
inline constexpr uint8_t ZB_RFCOMM_MUX_PN = 0x80;
inline constexpr uint8_t ZB_RFCOMM_MUX_MSC = 0xE0;
inline constexpr uint8_t ZB_RFCOMM_MUX_RPN = 0x90;
inline constexpr uint8_t ZB_RFCOMM_MUX_RLS = 0x50;
inline constexpr uint8_t ZB_RFCOMM_MUX_TEST = 0x20;
inline constexpr uint8_t ZB_RFCOMM_MUX_FCON = 0xA0;
inline constexpr uint8_t ZB_RFCOMM_MUX_FCOFF = 0x60;
inline constexpr uint8_t ZB_RFCOMM_MUX_NSC = 0x10;

// Largest header: address, control, two length octets, a credit octet.
inline constexpr size_t ZB_RFCOMM_MAX_HEADER = 5;

// ---- Pure frame coding (no state) ------------------------------------------------------------

// TS 07.10 FCS (0xFF minus the reflected CRC-8 of x^8 + x^2 + x + 1).
uint8_t ZB_RFCOMM_ComputeFcs(const uint8_t* data, size_t length);

// One parsed frame. `info` points into the parsed bytes.
struct ZB_RFCOMM_PARSED_FRAME {
    uint8_t address;
    uint8_t dlci;
    uint8_t cr;       // C/R bit of the address
    uint8_t control;  // without P/F
    uint8_t pf;
    uint8_t hasCredits;
    uint8_t credits;
    uint16_t infoLength;
    const uint8_t* info;
    uint8_t fcs;
    uint8_t headerLength; // address, control, length (and credit) octets
};

// Parse results.
inline constexpr int ZB_RFCOMM_PARSE_OK = 0;
inline constexpr int ZB_RFCOMM_PARSE_SHORT = 1;     // shorter than a frame header
inline constexpr int ZB_RFCOMM_PARSE_FCS = 2;       // FCS mismatch
inline constexpr int ZB_RFCOMM_PARSE_CONTROL = 3;   // control value not handled
inline constexpr int ZB_RFCOMM_PARSE_EA = 4;        // address EA clear
inline constexpr int ZB_RFCOMM_PARSE_LENGTH = 5;    // length does not match the packet
inline constexpr int ZB_RFCOMM_PARSE_CREDIT = 6;    // credit octet without credit flow

// Splits one L2CAP packet into a frame; `creditFlow` says whether a UIH
// frame with P/F set carries a credit octet. Bounds-checked: never reads
// outside data[0, length).
int ZB_RFCOMM_ParseFrame(const uint8_t* data, size_t length, bool creditFlow,
                         ZB_RFCOMM_PARSED_FRAME* out);

// Writes a frame into `out` (room for info + ZB_RFCOMM_MAX_HEADER + 1);
// answers its length. credits < 0: no credit octet.
size_t ZB_RFCOMM_BuildFrame(uint8_t* out, uint8_t dlci, uint8_t cr, uint8_t controlWithPf,
                            const uint8_t* info, uint16_t infoLength, int credits);

// C/R bit of a frame this side sends (or expects from the peer when
// `fromPeer`) on a session with `initiator`.
uint8_t ZB_RFCOMM_CrBit(uint8_t initiator, uint8_t control, bool fromPeer);

// ---- Sending -----------------------------------------------------------------------------------

// SABM, UA, DM or DISC (P/F set) on a DLCI. Records lastControl on links;
// DISC moves the link to 6 and SABM to 2; every SABM or DISC starts T1.
ZB_STATUS ZB_RFCOMM_SendControl(ZB_RFCOMM_SESSION* session, uint8_t dlci, uint8_t control);
// One UIH data frame of a link (never carries credits): the next `length`
// bytes of `chain`'s read window.
ZB_STATUS ZB_RFCOMM_SendData(ZB_RFCOMM_LINK* link, ZB_MBUF* chain, uint16_t length);
// Credit-only UIH frame (control 0xFF, length 0).
ZB_STATUS ZB_RFCOMM_SendCredits(ZB_RFCOMM_LINK* link, uint8_t credits);
// A multiplexer command (isCommand: C/R 1 in the type octet) on DLCI 0;
// commands restart T2.
ZB_STATUS ZB_RFCOMM_SendMux(ZB_RFCOMM_SESSION* session, uint8_t type, bool isCommand,
                            const uint8_t* values, uint8_t length);
ZB_STATUS ZB_RFCOMM_SendPN(ZB_RFCOMM_LINK* link, bool isCommand, uint8_t priority);
ZB_STATUS ZB_RFCOMM_SendMSC(ZB_RFCOMM_SESSION* session, uint8_t dlci, bool isCommand,
                            uint8_t signals, int breakLength);
// Validates the settings first (903 to 908; nothing is sent on failure).
ZB_STATUS ZB_RFCOMM_SendRPNResponse(ZB_RFCOMM_SESSION* session, uint8_t dlci,
                                    const ZB_RFCOMM_PORT_SETTINGS* settings);
ZB_STATUS ZB_RFCOMM_ValidatePortSettings(const ZB_RFCOMM_PORT_SETTINGS* settings);

// ---- Receiving ---------------------------------------------------------------------------------

// One L2CAP packet of the session's channel.
void ZB_RFCOMM_ReceiveFrame(ZB_RFCOMM_SESSION* session, const uint8_t* data, uint16_t length);

// ---- Timers ------------------------------------------------------------------------------------

void ZB_RFCOMM_StartT1(ZB_RFCOMM_SESSION* session);
void ZB_RFCOMM_StopT1(ZB_RFCOMM_SESSION* session);
void ZB_RFCOMM_StartT2(ZB_RFCOMM_SESSION* session);
void ZB_RFCOMM_StopT2(ZB_RFCOMM_SESSION* session);
// Either expiry: the session shuts down with L2CAP release.
void ZB_RFCOMM_TimerExpired(ZB_DispatchArg* arg);
