// The stack runtime: the global stack lock with its watchdog, the stack
// thread "StackLoop" that runs the dispatcher, the start and stop of the
// whole stack, completion-flag waits and the batch hand-over of received
// packets into HCI.
//
// Every stack function runs while its caller holds the stack lock. The lock
// is not recursive.
#pragma once

#include <cstdint>

#include "bluetooth/stack/runtime/zb_os.h"
#include "bluetooth/stack/support/support.h"

// ---- Stack lock ---------------------------------------------------------------

// 0 or the mutex error.
int ZB_StackLock_Acquire(void);
// 0 or the mutex error; wakes the L2CAP transmit thread (TxLoop) when its
// transmit state is READY (through the release hook L2CAP installs).
int ZB_StackLock_Release(void);
// Waits on `cond` with the stack lock as its mutex (the caller holds it).
int ZB_StackLock_CondWait(ZB_Cond* cond);
// Always true: the state dump asks it and never takes the lock itself.
bool ZB_StackLock_IsHeld(void);

// What the release does for the layer above: `ready` is asked while the
// lock still guards the caller's state, `wake` runs after the unlock when
// it answered true. Installed by L2CAP's transmit queues.
void ZB_StackLock_SetReleaseHook(bool (*ready)(void), void (*wake)(void));

// ---- Stack wrapper --------------------------------------------------------------

using ZB_StackCustomizationCallback = void (*)(void);

// What the stack tells its customization once it runs; kind 1 is a
// controller problem report: the reason text, the problem tracker's
// component id and name, and the scope. The customization registers its
// callback while the stack initialises (null forgets it).
using ZB_CustomizationNotifyCallback = int32_t (*)(uint32_t kind, const char* text, uint32_t componentId,
                                                   const char* componentName, const char* scope);
void ZB_Customization_SetNotifyCallback(ZB_CustomizationNotifyCallback callback);
// The registered callback's answer; 0, doing nothing, without one.
int32_t ZB_Customization_Notify(uint32_t kind, const char* text, uint32_t componentId, const char* componentName,
                                const char* scope);

bool ZB_StackWrapper_IsRunning(void);
// Starts the stack thread, initialises the stack under the lock and waits
// (without the lock) until the device configuration completed. Returns 0;
// every failure ends the process.
ZB_STATUS ZB_StackWrapper_Init(int32_t pollIntervalMs, ZB_StackCustomizationCallback customization);
// First step of ZB_StackWrapper_Init: the lock and the watchdog timer.
// 0, or 108 when the lock cannot be made.
ZB_STATUS ZB_StackWrapperToken_Init(void);
void ZB_StackWrapper_Terminate(void);
// The dispatcher's timer: run the dispatcher `ms` milliseconds from now (0:
// at once, 0xFFFFFFFF: no deadline).
void ZB_StackWrapper_SetTimeout(uint32_t ms);
// Completion of the device configuration: non-zero ends the process.
void ZB_StackWrapper_ConfigComplete(ZB_STATUS status);

// Completion flags (read and written atomically).
// 0 when the flag became true (and clears it); 150 when `timeoutSeconds` is
// non-zero and passed first (the flag is left alone). 0 seconds: no limit.
ZB_STATUS ZB_StackWrapper_WaitFlag(uint8_t* flag, uint32_t timeoutSeconds);
ZB_STATUS ZB_StackWrapper_SignalFlag(uint8_t* flag);

// A received packet handed over by the USB transport, which owns the record
// and gets it back after delivery.
struct ZB_RxPacketRecord {
    uint8_t packetType;
    const uint8_t* bytes;
    uint16_t length;
};

// Takes the lock once, hands every record in order to HCI
// (ZB_HCIIfc_DataReceived), releases the lock, then returns each record to
// the transport's pool. Returns 0.
ZB_STATUS ZB_StackWrapper_DeliverPackets(ZB_RxPacketRecord* const* records, int32_t count);
// Installed by the layers above: HCI's receive entry, and where the USB
// transport takes its records back.
using ZB_StackWrapper_PacketSink = void (*)(uint8_t packetType, const uint8_t* bytes, uint16_t length);
using ZB_StackWrapper_RecordReturn = void (*)(ZB_RxPacketRecord* record);
void ZB_StackWrapper_SetPacketSink(ZB_StackWrapper_PacketSink sink);
void ZB_StackWrapper_SetRecordReturn(ZB_StackWrapper_RecordReturn giveBack);

// 118: the transport is still busy preparing for sleep.
ZB_STATUS ZB_StackWrapper_PrepareSleep(void);
ZB_STATUS ZB_StackWrapper_Wake(bool wokenByBluetooth);
// Installed by the layers above: the transport's preparation for sleep
// (its answer is PrepareSleep's; 0 without one), and the HCI trace's notes
// of sleep and wake.
void ZB_StackWrapper_SetSleepPreparation(ZB_STATUS (*prepare)(void));
void ZB_StackWrapper_SetSleepNotes(void (*sleep)(void), void (*wake)(bool wokenByBluetooth));
void ZB_StackWrapper_Dump(void);

// ---- Static settings hook (device configuration) ----------------------------------------

// The device-configuration handler that replaces the default bring-up.
using ZB_StaticSettingsCompletion = void (*)(ZB_STATUS status);
using ZB_StaticSettingsHook = ZB_STATUS (*)(ZB_StaticSettingsCompletion completion, void* context);
void ZB_Stack_SetStaticSettingsHook(ZB_StaticSettingsHook hook, void* context);
// The installed hook and its context (null when none).
ZB_StaticSettingsHook ZB_Stack_GetStaticSettingsHook(void** context);

// ---- Watchdog tick --------------------------------------------------------------

// Period of the stuck-lock watchdog in milliseconds (default 10000, leeway a
// tenth of it). Takes effect at the next arming; tests shorten it.
inline constexpr uint32_t ZB_STACK_WATCHDOG_PERIOD_MS = 10000;
void ZB_StackWrapper_SetWatchdogPeriodMs(uint32_t ms);
