// The HCI layer's entry points that the stack runtime, the transports and
// the fatal-error path call: received packets (the trace's entry points
// are in zb_hci_trace.h).
//
// Until the HCI layer is written these are least bodies: received packets
// go to a replaceable sink.
#pragma once

#include <cstdint>

#include "bluetooth/stack/hci/zb_hci_trace.h"
#include "bluetooth/stack/support/zb_status.h"

// HCI packet types.
inline constexpr uint8_t ZB_HCI_PKT_COMMAND = 1;
inline constexpr uint8_t ZB_HCI_PKT_ACL = 2;
inline constexpr uint8_t ZB_HCI_PKT_SCO = 3;
inline constexpr uint8_t ZB_HCI_PKT_EVENT = 4;

// One complete packet from the transport, header first (no indicator),
// called with the stack lock held.
void ZB_HCIIfc_DataReceived(uint8_t packetType, const uint8_t* bytes, uint16_t length);


// State dumps of the command queue and of data flow control (the stack
// dump); nothing to dump until those parts exist.
void ZB_HCICmdQ_Dump(void);
void ZB_HCIFlow_Dump(void);

// ---- Seams of the least bodies ---------------------------------------------------
// Where received packets go until HCI's event and data paths exist.
using ZB_HCIIfc_RxSink = void (*)(uint8_t packetType, const uint8_t* bytes, uint16_t length);
void ZB_HCIIfc_SetRxSink(ZB_HCIIfc_RxSink sink);
