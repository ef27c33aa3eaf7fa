// The dispatcher: a fixed table of functions the stack runs later, each with
// a deadline in 100 ms ticks, a small copied argument and a handle that stays
// valid until the function has run or been cancelled.
//
// Contract with the stack runtime (bluetooth/stack/runtime):
//  - The runtime passes its timer function to ZB_Dispatch_Init
//    (ZB_StackWrapper_SetTimeout). The dispatcher calls it, under the stack
//    lock and from any thread that registers work, with the delay in
//    milliseconds (a multiple of 100) from now until the next deadline; 0
//    asks for a run at once. A later call replaces the earlier delay.
//  - The stack thread waits (without the stack lock) until that delay has
//    passed or a new one arrives, then takes the stack lock, calls
//    ZB_Dispatch_Run once and releases the lock. Run re-arms the timer
//    function with the next deadline when entries remain; when none remain it
//    does not call it, so the runtime sets its deadline to "none" before the
//    run and then waits until the next registration arms it again.
//  - The HCI receive path calls ZB_Dispatch_RunPending under the stack lock
//    after handing a packet to the stack, so zero-timeout work queued by the
//    packet runs before the lock is released.
// The dispatcher takes no lock itself: every function here runs on the stack
// thread or under the stack lock. Run is not re-entrant.
#pragma once

#include <cstdint>

#include "bluetooth/stack/support/zb_status.h"
#include "bluetooth/stack/support/zb_time.h"

// How a caller hands over an argument and what the called function gets.
// Arguments of up to 8 bytes are stored in the slot; larger ones are copied.
struct ZB_DispatchArg {
  int16_t size;
  void* data;
};

// arg describes the stored copy of the argument (released after the call
// returns), or is null when the entry has no argument.
using ZB_DispatchFunc = void (*)(ZB_DispatchArg* arg);
// Delay in milliseconds until the dispatcher next has work due.
using ZB_DispatchTimerFn = void (*)(uint32_t delayMs);

// Slot index in the high 16 bits, the slot's generation in the low 16 bits.
using ZB_DispatchHandle = uint32_t;

inline constexpr uint16_t ZB_DISPATCH_MAX_TIMEOUT = 0x7FFF;  // ticks
inline constexpr uint32_t ZB_DISPATCH_TICK_MS = 100;

// Configuration record of module 42 (DISPATCH).
struct ZB_DispatchConfig {
  uint16_t numSlots;  // default 96
};

// Table slot states.
inline constexpr uint8_t ZB_DISPATCH_SLOT_FREE = 0;
inline constexpr uint8_t ZB_DISPATCH_SLOT_RUNNING = 1;
inline constexpr uint8_t ZB_DISPATCH_SLOT_PENDING = 2;

struct ZB_DispatchEntry {
  uint8_t state;
  uint8_t atOnce;       // 1 when given no timeout: due at the next run, whatever the clock
  uint16_t deadline;    // tick at which the entry is due
  uint16_t generation;  // 1 to 65535
  int16_t argSize;      // 0 none, 1..8 inline, above 8 allocated copy
  ZB_DispatchFunc function;  // null marks a free slot
  union {
    uint8_t bytes[8];
    void* copy;
  } arg;
};

// config: deprecated, pass null (a record given here becomes module 42's
// configuration). A second call logs 140, raises a soft assertion and
// starts again with an empty table. Answers ZB_OK, or
// ZB_STATUS_OUT_OF_MEMORY when the table cannot be allocated.
ZB_STATUS ZB_Dispatch_Init(const ZB_DispatchConfig* config, ZB_DispatchTimerFn timerFn);
ZB_STATUS ZB_Dispatch_RegisterFunc(ZB_DispatchFunc function, const ZB_DispatchArg* arg,
                                   ZB_DispatchHandle* handle);
// timeout in ticks, 0 to 32767.
ZB_STATUS ZB_Dispatch_RegisterTimedFunc(ZB_DispatchFunc function, const ZB_DispatchArg* arg,
                                        uint16_t timeout, ZB_DispatchHandle* handle);
ZB_STATUS ZB_Dispatch_SetFuncTimeout(ZB_DispatchHandle handle, uint16_t timeout);
bool ZB_Dispatch_IsFuncRegistered(ZB_DispatchHandle handle);
ZB_STATUS ZB_Dispatch_CancelFunc(ZB_DispatchHandle handle);
ZB_STATUS ZB_Dispatch_CallFuncNow(ZB_DispatchHandle handle);
// Runs every due entry; answers how many functions it called.
uint32_t ZB_Dispatch_Run(void);
// Runs the dispatcher while zero-timeout work is waiting (and Run is not
// already active).
void ZB_Dispatch_RunPending(void);

// The current dispatcher tick: (seconds * 10 + (ms + 99) / 100) mod 65536 of
// the monotonic clock.
uint16_t ZB_Dispatch_CurrentTick(void);
// Tests replace the clock the ticks are computed from; null restores
// ZB_Time_Now.
void ZB_Dispatch_SetClockForTesting(void (*now)(ZB_Time* out));
// Handles count on across ZB_Dispatch_Init calls; tests that expect the
// numbering of a fresh process start it again with this, before the Init.
void ZB_Dispatch_ForgetGenerationsForTesting(void);
