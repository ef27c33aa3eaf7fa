// Stack initialisation and termination, and the device configuration step
// that follows initialisation. Called by the stack wrapper with the stack
// lock held.
//
// The bodies bring up only what the runtime itself needs (memory zone,
// dispatcher) and run the installed configuration handler; the full layer
// order is filled in by the stack initialisation work.
#pragma once

#include "bluetooth/stack/runtime/zb_stack_wrapper.h"
#include "bluetooth/stack/support/zb_status.h"

using ZB_StackInitCompletion = void (*)(ZB_STATUS status);
using ZB_DispatchTimerCallback = void (*)(uint32_t ms);
using ZB_DeviceConfigCompletion = void (*)(ZB_STATUS status);

// Synchronous when `completion` is null. Never returns a failure: failures
// end the process.
ZB_STATUS Stack_Init(ZB_StackInitCompletion completion, ZB_DispatchTimerCallback timer,
                     ZB_StackCustomizationCallback customization);
void Stack_InitContinue(ZB_STATUS status);
ZB_STATUS ZB_BT_Stack_Terminate(void);
// 0 when the configuration was started, 101 when `completion` is null.
ZB_STATUS ZB_BT_Device_Config(ZB_DeviceConfigCompletion completion);
