// The LE signalling channel (fixed CID 0x0005) as L2CAP sees it: the
// commands of LE credit-based connections framed and written on the link,
// and the receive handler that parses commands and hands their fields to
// the LE connection manager (l2cap/zb_l2cap_le.h) and the credit layer
// (l2cap/zb_l2cap_lefc.h). The sends are installed with L2CAP as its
// ZB_L2CAP_LE_SIGNALLING at start-up. The LE stack's own work (response timers and the
// remaining commands) fills it in. Stack thread, stack lock held.
#pragma once

#include <cstdint>

#include "bluetooth/stack/l2cap/l2cap.h"
#include "bluetooth/stack/support/support.h"

struct ZB_HCI_CONNECTION;

// Command codes.
inline constexpr uint8_t LE_SIGNAL_COMMAND_REJECT = 0x01;
inline constexpr uint8_t LE_SIGNAL_DISCONNECT_REQ = 0x06;
inline constexpr uint8_t LE_SIGNAL_DISCONNECT_RSP = 0x07;
inline constexpr uint8_t LE_SIGNAL_PARAMETER_UPDATE_REQ = 0x12;
inline constexpr uint8_t LE_SIGNAL_PARAMETER_UPDATE_RSP = 0x13;
inline constexpr uint8_t LE_SIGNAL_CONNECT_REQ = 0x14;
inline constexpr uint8_t LE_SIGNAL_CONNECT_RSP = 0x15;
inline constexpr uint8_t LE_SIGNAL_FLOW_CONTROL_CREDIT = 0x16;

// Command Reject reasons (LE_SIGNAL_REJECT_INVALID_CID: l2cap/zb_l2cap_le.h).
inline constexpr uint16_t LE_SIGNAL_REJECT_NOT_UNDERSTOOD = 0x0000;

// Who decides on a peer's request: answers 121 without a registered
// handler, which leaves the decision to the stack's own rules.
using LE_SignalMan_ParameterRequestForwarder = ZB_STATUS (*)(ZB_HCI_CONNECTION* connection, uint8_t identifier,
                                                            uint16_t intervalMin, uint16_t intervalMax,
                                                            uint16_t latency, uint16_t timeout);

// Allocates the fixed channel (LE links only, MTU 23) with LE_SignalMan_Recv
// as its receive handler; 0 when it is there already.
ZB_STATUS LE_SignalMan_Init(void);
// The channel, and who decides on peers' parameter update requests (LE
// GAP's initialisation); released again at LE termination.
ZB_STATUS LE_SignalMan_Register(LE_SignalMan_ParameterRequestForwarder forwarder);
ZB_STATUS LE_SignalMan_Deregister(void);

// One sender per command, the link and the identifier first. Each: 0 when
// written; 104 "Unable to allocate buffer for LE Signal transmit."; the
// write's failure status (logged "Could not write the to LE signal channel
// for handle 0x%x"); its own status (in the comment) when the record is not
// an LE connection.
ZB_STATUS LE_SignalMan_SendCommandReject(ZB_HCI_CONNECTION* connection, uint8_t identifier,
                                         uint16_t reason); // 4057
// Reason 1 carries the MTU, reason 2 the two CIDs, any other nothing.
ZB_STATUS LE_SignalMan_SendCommandRejectData(ZB_HCI_CONNECTION* connection, uint8_t identifier, uint16_t reason,
                                             uint16_t mtu, uint16_t firstCid, uint16_t secondCid); // 4062
ZB_STATUS LE_SignalMan_LeCreditConnectionRequest(ZB_HCI_CONNECTION* connection, uint8_t identifier, uint16_t lePsm,
                                                 uint16_t sourceCid, uint16_t mtu, uint16_t mps,
                                                 uint16_t initialCredits); // 4060
ZB_STATUS LE_SignalMan_LeCreditConnectionResponse(ZB_HCI_CONNECTION* connection, uint8_t identifier,
                                                  uint16_t destinationCid, uint16_t mtu, uint16_t mps,
                                                  uint16_t initialCredits, uint16_t result); // 4059
ZB_STATUS LE_SignalMan_FlowControlCredit(ZB_HCI_CONNECTION* connection, uint8_t identifier, uint16_t cid,
                                         uint16_t credits); // 4061
// Destination CID = the remote CID, then source CID = the local CID.
ZB_STATUS LE_SignalMan_DisconnectionRequest(ZB_HCI_CONNECTION* connection, uint8_t identifier, uint16_t localCid,
                                            uint16_t remoteCid); // 4063
// Destination CID = the local CID, then source CID = the remote CID.
ZB_STATUS LE_SignalMan_DisconnectionResponse(ZB_HCI_CONNECTION* connection, uint8_t identifier, uint16_t localCid,
                                             uint16_t remoteCid); // 4064

// Connection parameter updates. The request (as slave) is checked against
// the ranges and the stack's own limits first: 132 when the link is not
// slave, 101 for a value out of range or a combination the limits refuse;
// identifiers run 1 to 255 and start again. The response (as master):
// accepting first asks the controller for the requested parameters, and a
// refusal there turns the answer into a rejection. 4058 for a record that
// is not an LE connection.
ZB_STATUS LE_SignalMan_ConnectionParameterUpdateRequest(ZB_HCI_CONNECTION* connection, uint16_t intervalMin,
                                                        uint16_t intervalMax, uint16_t latency, uint16_t timeout);
ZB_STATUS LE_SignalMan_ConnectionParameterUpdateResponse(ZB_HCI_CONNECTION* connection, uint8_t identifier,
                                                         uint16_t result, uint16_t intervalMin, uint16_t intervalMax,
                                                         uint16_t latency, uint16_t timeout, uint16_t ceMin,
                                                         uint16_t ceMax);
void LE_SignalMan_SetParameterRequestForwarder(LE_SignalMan_ParameterRequestForwarder forwarder);
void LE_SignalMan_ResetIdentifier(void);

// Receive handler of the fixed channel: one C-frame payload (code, identifier,
// u16 length, data), bounds-checked; commands it does not know are rejected.
void LE_SignalMan_Recv(ZB_HCI_CONNECTION* connection, const uint8_t* data, uint16_t length);
