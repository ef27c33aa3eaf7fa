// The stack-facing side of the HCI transports: the driver and transport
// records, selection, sleep preparation, the static-settings hook and the
// USB transport's received-record pool.
//
// Until the transports are written these are least bodies: the records
// carry the operations callers use, selection answers what was installed,
// and the placeholders "NULL UART" / "NULL Transport" are in force.
#pragma once

#include <cstdint>

#include "bluetooth/stack/runtime/zb_stack_wrapper.h"
#include "bluetooth/stack/support/zb_status.h"

struct HciDriver_t {
    uint32_t kind; // 0 USB, 1 serial, 2 kernel pipes, 3 virtual, 4 PCIe
    const char* name;
    const char* argument;
    ZB_STATUS (*init)(const char* argument);
    ZB_STATUS (*openSerial)(int mode, const char* argument);
    ZB_STATUS (*openPath)(const char* argument);
    ZB_STATUS (*close)(void);
    ZB_STATUS (*write)(const uint8_t* bytes, uint16_t length);
    ZB_STATUS (*setTraceMode)(uint32_t mode);
    ZB_STATUS (*setTraceLevel)(uint32_t level);
    ZB_STATUS (*setTraceMask)(uint32_t mask);
    ZB_STATUS (*setCaptureTimeout)(uint32_t timeout);
    ZB_STATUS (*triggerCapture)(uint32_t reason);
    ZB_STATUS (*enableTapToBugdesk)(uint32_t flag);
    ZB_STATUS (*generalDebug)(uint32_t op, const void* arg, uint32_t length);
};

struct HciTransport_t {
    uint32_t kind; // 0 USB, 1 H4, 2 H4DS, 3 H4BC, 4 H5, 5 CORVEXBT, 6 VIRT, 7 PCIE
    const char* name;
    ZB_STATUS (*init)(void);
    ZB_STATUS (*isReady)(void);
    ZB_STATUS (*terminate)(void);
    uint16_t (*maxPacketSize)(void);
    ZB_STATUS (*sendRequest)(uint8_t packetType, uint16_t handleOrOpcode, uint16_t payloadLength);
    void (*txDone)(uint8_t* buffer, uint32_t bufferSize, ZB_STATUS status);
    uint16_t (*deliverBytes)(const uint8_t* bytes, uint32_t count);
    ZB_STATUS (*prepareForSleep)(void);
    ZB_STATUS (*sendRaw)(uint8_t packetType, uint16_t handle, uint16_t length, const uint8_t* bytes);
    void (*suspendRxRouting)(void);
    ZB_STATUS (*resetTransport)(void);
};

// A driver and a transport, or 1065 (ZB_PLTF_INIT_ERROR). Either out
// pointer may be null.
ZB_STATUS ZB_Transport_Select(const HciDriver_t** driver, const HciTransport_t** transport);
// The chosen records (the placeholders until a selection succeeded).
const HciDriver_t* ZB_Transport_CurrentDriver(void);
const HciTransport_t* ZB_Transport_Current(void);

// 0, or 118 (ZB_BUSY_FAIL) when the caller must wait for the controller.
ZB_STATUS ZB_Transport_PrepareForSleep(void);
void ZB_Transport_SuspendRxRouting(void);
ZB_STATUS ZB_Transport_Terminate(void);

// The device-configuration handler that replaces the default bring-up.
using ZB_StaticSettingsCompletion = void (*)(ZB_STATUS status);
using ZB_StaticSettingsHook = ZB_STATUS (*)(ZB_StaticSettingsCompletion completion, void* context);
void ZB_Stack_SetStaticSettingsHook(ZB_StaticSettingsHook hook, void* context);
// The installed hook and its context (null when none).
ZB_StaticSettingsHook ZB_Stack_GetStaticSettingsHook(void** context);

// Gives a received record back to the USB transport's pool after delivery.
void ZB_USB_ReturnRxRecord(ZB_RxPacketRecord* record);

// State dump of the PCIe transport (the stack dump); nothing to dump until
// that transport exists.
void ZB_PCIe_Dump(void);

// ---- Seams of the least bodies -------------------------------------------------------
// Installs the records that selection answers (null, null: none, so that
// selection fails with 1065).
void ZB_Transport_Install(const HciDriver_t* driver, const HciTransport_t* transport);
using ZB_USB_RxRecordSink = void (*)(ZB_RxPacketRecord* record);
void ZB_USB_SetRxRecordSink(ZB_USB_RxRecordSink sink);
