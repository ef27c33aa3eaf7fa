// The USB transport and driver records. The controller is a USB device:
// commands on the control endpoint, events on the interrupt IN endpoint,
// ACL data on bulk IN and OUT, SCO on the isochronous endpoints of a second
// interface. Received transfers are cut into HCI packets on the USB
// completion context (the notification thread), collected in a ready list,
// and handed to HCI by a delivery thread under the stack lock.
#pragma once

#include <cstdint>

#include "bluetooth/stack/runtime/runtime.h"
#include "bluetooth/stack/transport/zb_transport.h"

extern const HciTransport_t ZB_USBTransport;
extern const HciDriver_t ZB_USBDriver;

// The device the transport looks for.
inline constexpr const char* ZB_USB_PRODUCT_NAME = "Bluetooth USB Host Controller";
inline constexpr uint16_t ZB_USB_MAX_PACKET = 2048;
inline constexpr uint32_t ZB_USB_RECORD_CAPACITY = 4096;
inline constexpr uint32_t ZB_USB_FREE_LIST_MAX = 100;
inline constexpr uint32_t ZB_USB_READY_LIST_MAX = 100;
inline constexpr uint32_t ZB_USB_MAX_DEVICES = 10;
// The maker's own controllers, which put HCI on interface 2 and SCO on 3
// (others: 0 and 1).
inline constexpr uint16_t ZB_USB_MAKER_VENDOR_ID = 0x1A7E;
inline constexpr uint16_t ZB_USB_MAKER_PRODUCTS[4] = {0x8210, 0x8213, 0x8215, 0x8218};
// Control request that carries an HCI command.
inline constexpr uint8_t ZB_USB_HCI_REQUEST_TYPE = 0x21;
inline constexpr uint8_t ZB_USB_HCI_REQUEST = 0xE0;

// How long init waits for a device before it gives up with 114 (default
// 30 s).
inline constexpr uint32_t ZB_USB_DEVICE_WAIT_MS = 30000;
void ZB_USB_SetDeviceWaitMs(uint32_t ms);

// ---- Reception: transfers cut into packets ------------------------------------------

// One received (or sent) packet under assembly. `rx` comes first so that
// the record the stack wrapper gives back is the transfer itself.
struct ZB_USBTransfer {
    ZB_RxPacketRecord rx;
    uint8_t kind;         // 1 command, 2 ACL, 3 SCO, 4 event
    uint8_t headerLength; // 3, 4, 3, 2
    uint32_t expected;    // header plus payload
    uint32_t capacity;    // ZB_USB_RECORD_CAPACITY
    uint32_t filled;
    uint8_t* buffer;
    ZB_USBTransfer* next; // free list
};

// The reception state of one endpoint: its kind, header length and largest
// packet, and the packet partly assembled.
struct ZB_USBRxStream {
    uint8_t kind;
    uint8_t headerLength;
    uint32_t maximum;
    ZB_USBTransfer* partial;
};
// Events: kind 4, header 2, at most 257; ACL: kind 2, header 4, at most 65535.
void ZB_USB_InitRxStream(ZB_USBRxStream* stream, uint8_t kind);
// Cuts one transfer into packets; complete ones go to the ready list. 0, or
// the data error reported (1212 events, 1210 ACL; the partial packet is
// dropped), or 106 after a fatal transport error (no record for the length
// announced). Runs on the completion context.
ZB_STATUS ZB_USB_CutTransfer(ZB_USBRxStream* stream, const uint8_t* bytes, uint32_t count);
// Drops the partial packet (to the free list).
void ZB_USB_ResetRxStream(ZB_USBRxStream* stream);

// Record pool: null when none can be had.
ZB_USBTransfer* ZB_USB_TakeRecord(void);
void ZB_USB_ReleaseRecord(ZB_USBTransfer* record);

// ---- Seams for tests -------------------------------------------------------------------

// The calls the transport makes into the stack; a test replaces them.
struct ZB_USBCalls {
    uint8_t* (*getPacket)(void);
    ZB_STATUS (*deliverPackets)(ZB_RxPacketRecord* const* records, int32_t count);
    void (*dataError)(ZB_STATUS status);
    void (*fatalError)(ZB_STATUS status);
};
// Null restores the stack's own.
void ZB_USB_SetCallsForTesting(const ZB_USBCalls* calls);

// Reception without a device: the record pool and ready list, and the
// delivery thread when `deliveryThread` (without it, ZB_USB_DeliverReadyForTesting
// hands the ready packets over on the caller's thread).
void ZB_USB_StartRxForTesting(bool deliveryThread);
void ZB_USB_StopRxForTesting(void);
void ZB_USB_DeliverReadyForTesting(void);
uint32_t ZB_USB_ReadyCountForTesting(void);
// Records in the free list.
uint32_t ZB_USB_FreeCountForTesting(void);

// The frames of an isochronous write of `length` bytes with maximum packet
// `maxPacket`: n = ceil(length / maxPacket) frames of maxPacket, the last
// one the remainder. Answers n (0 when it would exceed `capacity`).
uint32_t ZB_USB_IsochFrames(uint32_t length, uint16_t maxPacket, uint16_t* frameLengths, uint32_t capacity);
// Where the next SCO write goes: the device's next frame, or two frames
// after the bus's current one when that is later.
uint64_t ZB_USB_IsochStartFrame(uint64_t nextFrame, uint64_t busFrame);
