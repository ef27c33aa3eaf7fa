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
#include "bluetooth/stack/support/zb_status.h"

// ---- Stack lock ---------------------------------------------------------------

// 0 or the mutex error.
int ZB_StackLock_Acquire(void);
// 0 or the mutex error; wakes the L2CAP transmit thread (TxLoop) when its
// transmit state is READY.
int ZB_StackLock_Release(void);
// Waits on `cond` with the stack lock as its mutex (the caller holds it).
int ZB_StackLock_CondWait(ZB_Cond* cond);
// Always true: the state dump asks it and never takes the lock itself.
bool ZB_StackLock_IsHeld(void);

// ---- Stack wrapper --------------------------------------------------------------

using ZB_StackCustomizationCallback = void (*)(void);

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

// Takes the lock once, hands every record in order to ZB_HCIIfc_DataReceived,
// releases the lock, then returns each record to the transport's pool.
// Returns 0.
ZB_STATUS ZB_StackWrapper_DeliverPackets(ZB_RxPacketRecord* const* records, int32_t count);

// 118: the transport is still busy preparing for sleep.
ZB_STATUS ZB_StackWrapper_PrepareSleep(void);
ZB_STATUS ZB_StackWrapper_Wake(bool wokenByBluetooth);
void ZB_StackWrapper_Dump(void);

// ---- Watchdog tick --------------------------------------------------------------

// Period of the stuck-lock watchdog in milliseconds (default 10000, leeway a
// tenth of it). Takes effect at the next arming; tests shorten it.
inline constexpr uint32_t ZB_STACK_WATCHDOG_PERIOD_MS = 10000;
void ZB_StackWrapper_SetWatchdogPeriodMs(uint32_t ms);
uint32_t ZB_StackWrapper_WatchdogPeriodMs(void);
