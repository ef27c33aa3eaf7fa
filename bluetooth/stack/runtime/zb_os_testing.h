// Seams of the OS services for tests and for the code that replaces the
// platform entry points looked up at run time. The clock's seams
// (ZB_Time_SetHostTimebaseForTesting, ZB_SleepMicroseconds64) are in
// support/zb_time.h, which comes with zb_os.h.
#pragma once

namespace tessel::prim {
class Dictionary;
}

#include <cstdint>

#include "bluetooth/stack/runtime/zb_os.h"

// The next ZB_MemZone_Init fails as if the zone could not be created.
void ZB_MemZone_FailNextInitForTesting(void);

// The platform power log's entry point as looked up by name
// ("PLLogRegisteredEvent"): category, event name, and the event's
// dictionary. Its type is the entry point's own, so the call through the
// looked-up pointer is a call of the function as it is defined.
using ZB_PLLogRegisteredEventFn = void (*)(int64_t category, const char* eventName,
                                           const tessel::prim::Dictionary* dictionary);
// Replaces the looked-up entry point (null: the power log is absent).
void ZB_EnergyLedger_SetEntryForTesting(ZB_PLLogRegisteredEventFn fn);

// The platform stackshot writer as looked up by name
// ("WriteStackshotReport_stdc"): reason text and exception code.
using ZB_WriteStackshotReportFn = int (*)(const char* reason, uint64_t code);
void ZB_StackWrapper_SetStackshotForTesting(ZB_WriteStackshotReportFn fn);

// Power assertion state: the keep-awake count and whether the platform
// assertion is held (after the serial queue has run what was submitted).
int32_t ZB_PowerAssertion_Count(void);
bool ZB_PowerAssertion_IsHeld(void);

// Makes the device an internal (or release) build: rewrites the device
// description's "InternalBuild" trait and reloads the traits. False when the
// description cannot be written.
bool ZB_SetInternalBuildForTesting(bool internal);

// Whether another thread takes the stack lock within `ms` (the caller must
// not hold it); waits for that thread either way.
bool ZB_StackLock_IsFreeWithin(uint32_t ms);
