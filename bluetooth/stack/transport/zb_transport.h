// The stack-facing side of the HCI transports: the driver and transport
// records, the tables of available ones, the choice of one pair at stack
// start (BT_HCI_TRANSPORT or the device tree), and the thin entry points
// through which the stack calls the chosen transport and the transports
// call the chosen driver.
//
// Stack entry points run on the stack thread with the stack lock held;
// ZB_Transport_DeliverBytes runs on a driver's receive thread, which holds
// the stack lock around each call.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bluetooth/stack/runtime/runtime.h"
#include "bluetooth/stack/support/support.h"

// ---- Records ------------------------------------------------------------------------

// Driver kinds.
inline constexpr uint32_t ZB_DRIVER_KIND_USB = 0;
inline constexpr uint32_t ZB_DRIVER_KIND_POSIX = 1;
inline constexpr uint32_t ZB_DRIVER_KIND_CORVEXBT = 2;
inline constexpr uint32_t ZB_DRIVER_KIND_VIRT = 3;
inline constexpr uint32_t ZB_DRIVER_KIND_PCIE = 4;

// Transport kinds.
inline constexpr uint32_t ZB_TRANSPORT_KIND_USB = 0;
inline constexpr uint32_t ZB_TRANSPORT_KIND_H4 = 1;
inline constexpr uint32_t ZB_TRANSPORT_KIND_H4DS = 2;
inline constexpr uint32_t ZB_TRANSPORT_KIND_H4BC = 3;
inline constexpr uint32_t ZB_TRANSPORT_KIND_H5 = 4;
inline constexpr uint32_t ZB_TRANSPORT_KIND_CORVEXBT = 5;
inline constexpr uint32_t ZB_TRANSPORT_KIND_VIRT = 6;
inline constexpr uint32_t ZB_TRANSPORT_KIND_PCIE = 7;

// Packet types beyond the four of HCI (1 command, 2 ACL, 3 SCO, 4 event):
// the QMX channel packet and the second kind that only H4BC reports.
inline constexpr uint8_t ZB_TRANSPORT_PKT_QMX = 7;
inline constexpr uint8_t ZB_TRANSPORT_PKT_QMX_2 = 8;

// Every operation is optional (null) unless said otherwise.
struct HciDriver_t {
    uint32_t kind; // ZB_DRIVER_KIND_*
    const char* name;
    const char* argument; // option string; replaced by the third field of BT_HCI_TRANSPORT
    ZB_STATUS (*init)(const char* argument);
    ZB_STATUS (*openSerial)(int mode, const char* argument);
    ZB_STATUS (*openPath)(const char* argument);
    ZB_STATUS (*close)(void);
    // 625 (ZB_HCI_TX_COMPLETE) when the bytes were written synchronously.
    ZB_STATUS (*write)(const uint8_t* bytes, uint16_t length);
    ZB_STATUS (*setTraceMode)(uint32_t mode);
    ZB_STATUS (*setTraceLevel)(uint32_t level);
    ZB_STATUS (*setTraceMask)(const uint8_t* mask); // 32 bytes
    ZB_STATUS (*setCaptureTimeout)(uint32_t timeout);
    ZB_STATUS (*triggerCapture)(uint32_t reason);
    ZB_STATUS (*enableTapToBugdesk)(uint32_t flag);
    ZB_STATUS (*generalDebug)(uint32_t op, const void* arg, uint32_t length);
};

struct HciTransport_t {
    uint32_t kind; // ZB_TRANSPORT_KIND_*
    const char* name;
    // 0 ready, 109 (ZB_STATUS_INITIALIZATION_PENDING) still establishing.
    ZB_STATUS (*init)(void);
    ZB_STATUS (*isReady)(void);
    ZB_STATUS (*terminate)(void);
    // Largest HCI packet, header included.
    uint16_t (*maxPacketSize)(void);
    // Sends one packet; the payload is pulled with ZB_HciIfc_CopyPayload or
    // ZB_HciIfc_GetPacket during the call. 625 written, 0 accepted (a
    // ZB_HCIIfc_SendCompleted follows), 118 busy, 129 resynchronising.
    ZB_STATUS (*sendRequest)(uint8_t packetType, uint16_t handleOrOpcode, uint16_t payloadLength);
    // The driver's transmit buffer is free (1216 once at open: handed over).
    void (*txDone)(uint8_t* buffer, uint32_t bufferSize, ZB_STATUS status);
    // Received bytes; answers how many bytes the transport wants next.
    uint16_t (*deliverBytes)(const uint8_t* bytes, uint32_t count);
    // 0, or 118 (ZB_BUSY_FAIL) when the caller must wait for the controller.
    ZB_STATUS (*prepareForSleep)(void);
    ZB_STATUS (*sendRaw)(uint8_t packetType, uint16_t handle, uint16_t length, const uint8_t* bytes);
    void (*suspendRxRouting)(void);
    ZB_STATUS (*resetTransport)(void);
};

// The two tables in search order, each ending with a null entry.
extern const HciTransport_t* const ZB_TransportTable[];
extern const HciDriver_t* const ZB_DriverTable[];

// ---- Selection and start ------------------------------------------------------------

// Chooses a driver and a transport from BT_HCI_TRANSPORT or the device
// tree, or fails with 1065 (ZB_PLTF_INIT_ERROR). Either out pointer may be
// null. Keeps no state but the driver argument and the encoding; the
// chosen records become current only in ZB_Transport_Init.
ZB_STATUS ZB_Transport_Select(const HciDriver_t** driver, const HciTransport_t** transport);
// The driver of that name, or null (logged).
const HciDriver_t* ZB_Transport_FindDriver(const char* name);
// The chosen records (the placeholders "NULL UART" and "NULL Transport"
// until a selection succeeded).
const HciDriver_t* ZB_Transport_CurrentDriver(void);
const HciTransport_t* ZB_Transport_Current(void);
// The argument the chosen driver is opened with (null: none).
const char* ZB_Transport_DriverArgument(void);

// Selection and the transport's init: 0, 109 pending, 102 when nothing was
// selected, or the transport's failure.
ZB_STATUS ZB_Transport_Init(void);
ZB_STATUS ZB_Transport_IsReady(void);
ZB_STATUS ZB_Transport_Terminate(void);
// Nothing for a transport without the operation.
void ZB_Transport_SuspendRxRouting(void);
// 0 for a transport without the operation.
ZB_STATUS ZB_Transport_ResetTransport(void);
ZB_STATUS ZB_Transport_SendRequest(uint8_t packetType, uint16_t handleOrOpcode, uint16_t payloadLength);
uint16_t ZB_Transport_MaxPacketSize(void);
// 0, or 118 (ZB_BUSY_FAIL) when the caller must wait for the controller.
ZB_STATUS ZB_Transport_PrepareForSleep(void);

// ---- Driver-facing entry points -------------------------------------------------------

ZB_STATUS ZB_Driver_Init(void);
// Line modes: 0 H4 family (8N1, RTS/CTS), 1 and 2 H5 (even parity).
ZB_STATUS ZB_Driver_OpenSerial(int mode);
ZB_STATUS ZB_Driver_OpenPath(void);
ZB_STATUS ZB_Driver_Close(void);
ZB_STATUS ZB_Driver_Write(const uint8_t* bytes, uint16_t length);
// From the driver: its transmit buffer (status 1216 at open) or the end of
// an asynchronous write (0 or an error).
void ZB_Transport_TxDone(uint8_t* buffer, uint32_t size, ZB_STATUS status);
// From a driver's receive thread, stack lock held: the bytes wanted next.
uint16_t ZB_Transport_DeliverBytes(const uint8_t* bytes, uint32_t count);

// ---- The host above the transports ------------------------------------------------------

// How HCI's flow control classes a connection handle (linkKindOfHandle).
inline constexpr uint8_t ZB_HCIFLOW_KIND_ACL = 0;
inline constexpr uint8_t ZB_HCIFLOW_KIND_LE = 1;
inline constexpr uint8_t ZB_HCIFLOW_KIND_LE_COMPLETE = 2;
inline constexpr uint8_t ZB_HCIFLOW_KIND_UNKNOWN = 4;

// What the transports hand up to HCI and ask of it and of its trace:
// received packets (header first, no indicator), finished sends, the
// controller's reset, errors, the payload of the packet being sent, and the
// trace records of what crosses the line. HCI installs it at start-up;
// until then received packets are dropped, nothing is traced and there is
// no payload to copy.
struct ZB_TRANSPORT_HOST {
    void (*dataReceived)(uint8_t packetType, const uint8_t* bytes, uint16_t length);
    void (*sendCompleted)(uint8_t packetType, ZB_STATUS status);
    void (*deviceHasBeenReset)(void);
    void (*dataErrorDetected)(ZB_STATUS status);
    void (*fatalErrorDetected)(ZB_STATUS status);
    void (*copyPayload)(uint8_t* destination);
    // The buffer of the packet being sent (USB), or null.
    uint8_t* (*getPacket)(void);
    void (*tracePacketSent)(uint16_t handleOrOpcode, const uint8_t* bytes, size_t length, uint8_t packetType);
    void (*tracePacketReceived)(const uint8_t* bytes, size_t length, uint8_t packetType);
    void (*tracePowerNote)(const char* text);
    uint8_t (*linkKindOfHandle)(uint16_t handle); // ZB_HCIFLOW_KIND_*
    bool (*isPassThroughActive)(void);
    bool (*isWakeLineModel)(void);
};
void ZB_Transport_SetHost(const ZB_TRANSPORT_HOST* host);
// The installed host, or one that does nothing.
const ZB_TRANSPORT_HOST& ZB_Transport_Host(void);

// ---- Device settings of the transport ----------------------------------------------------

// The transport encoding of the device tree ("transport-encoding" of
// "halyard-bt", else of "bluetooth"; 3 when neither), read once per process.
uint32_t ZB_GetTransportEncoding(void);
// BT_BAUDRATE, else the device tree's "transport-speed" of "bluetooth" when
// above 115199, else 2400000.
uint32_t ZB_GetTransportBaudRate(void);

// ---- Other transports' entry points --------------------------------------------------------

// Gives a received record back to the USB transport's pool after delivery.
void ZB_USB_ReturnRxRecord(ZB_RxPacketRecord* record);

// State dump of the PCIe transport (the stack dump): its block pools.
void ZB_PCIe_Dump(void);

// The kernel HCI transport's one device-error callback: its receive thread
// calls it when a read reports the driver's device error (the driver is
// recovering). Null forgets it; the registration cannot fail (0).
using ZB_HciTransportDeviceErrorCallback = void (*)(void);
ZB_STATUS ZB_HciTransport_SetDeviceErrorCallback(ZB_HciTransportDeviceErrorCallback callback);
ZB_HciTransportDeviceErrorCallback ZB_HciTransport_DeviceErrorCallback(void);

// ---- Test seams -----------------------------------------------------------------------------
// Installs the records that selection answers instead of choosing, and
// makes them current at once (null, null: selection fails with 1065 and the
// placeholders are current). ZB_Transport_ClearInstall returns to
// choosing from the environment and the device tree.
void ZB_Transport_Install(const HciDriver_t* driver, const HciTransport_t* transport);
void ZB_Transport_ClearInstall(void);
// Forgets the encoding read once, so that a test can change the device tree.
void ZB_Transport_ResetEncodingForTesting(void);
using ZB_USB_RxRecordSink = void (*)(ZB_RxPacketRecord* record);
void ZB_USB_SetRxRecordSink(ZB_USB_RxRecordSink sink);
