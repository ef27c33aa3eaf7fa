// The HCI layer's entry points that the transports call: received packets
// and finished sends; plus the last received packet for diagnostics.
#pragma once

#include <cstdint>

#include "bluetooth/stack/hci/zb_hci_flow.h"
#include "bluetooth/stack/hci/zb_hci_trace.h"
#include "bluetooth/stack/support/support.h"

// HCI packet types.
inline constexpr uint8_t ZB_HCI_PKT_COMMAND = 1;
inline constexpr uint8_t ZB_HCI_PKT_ACL = 2;
inline constexpr uint8_t ZB_HCI_PKT_SCO = 3;
inline constexpr uint8_t ZB_HCI_PKT_EVENT = 4;
inline constexpr uint8_t ZB_HCI_PKT_QMX = 7;  // vendor channel of the second controller family

// One complete packet from the transport, header first (no indicator),
// called with the stack lock held. Never reads past bytes + length.
void ZB_HCIIfc_DataReceived(uint8_t packetType, const uint8_t* bytes, uint16_t length);

// The transport finished writing a packet of sendType (1 command, 2 ACL, 3 SCO).
void ZB_HCIIfc_SendCompleted(uint8_t sendType, ZB_STATUS status);

// Type and first 4 bytes of the most recent received packet; *length = 5.
const uint8_t* ZB_HCIIfc_GetLastPacket(uint16_t* length);

// ---- Test seam ------------------------------------------------------------------------
// While a sink is set, received packets go to it instead of the HCI layer.
using ZB_HCIIfc_RxSink = void (*)(uint8_t packetType, const uint8_t* bytes, uint16_t length);
void ZB_HCIIfc_SetRxSink(ZB_HCIIfc_RxSink sink);
