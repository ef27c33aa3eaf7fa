// Stack initialisation and termination, and the device configuration step
// that follows initialisation. Called by the stack wrapper with the stack
// lock held.
//
// Stack_Init brings up the runtime's own parts (customization hook,
// support code, memory zone, dispatcher) and then the layers above, which
// the stack's bring-up (bluetooth/stack/bringup) installs here: the HCI
// trace, the device manager, the transport, HCI and its initialisation chain
// against the controller, then the policy manager, L2CAP, the security
// manager, LE GAP and the SDP server. The device configuration runs the
// installed handler, or else the bring-up's default OEM configuration.
#pragma once

#include "bluetooth/stack/runtime/zb_stack_wrapper.h"
#include "bluetooth/stack/support/support.h"

using ZB_StackInitCompletion = void (*)(ZB_STATUS status);
using ZB_DispatchTimerCallback = void (*)(uint32_t ms);
using ZB_DeviceConfigCompletion = void (*)(ZB_STATUS status);

// Synchronous when `completion` is null. Never returns a failure: failures
// end the process (a failed HCI initialisation restarts the daemon with
// exit status 0 through ZB_ErrorRestart).
ZB_STATUS Stack_Init(ZB_StackInitCompletion completion, ZB_DispatchTimerCallback timer,
                     ZB_StackCustomizationCallback customization);
ZB_STATUS ZB_BT_Stack_Terminate(void);
// 0 when the configuration was started, 101 when `completion` is null, or
// the status of reading the cached local address (default bring-up); 103
// when no bring-up is installed.
ZB_STATUS ZB_BT_Device_Config(ZB_DeviceConfigCompletion completion);

// ---- The layers above the runtime --------------------------------------------------

// What the stack's bring-up installs for Stack_Init, ZB_BT_Stack_Terminate
// and ZB_BT_Device_Config. Without it the stack is the runtime's parts alone.
struct ZB_STACK_LAYERS {
    // Brings the layers up after the runtime's own parts; synchronous when
    // the stack initialisation has no completion. The layers report the end
    // with Stack_InitComplete.
    ZB_STATUS (*bringUp)(bool synchronous);
    // Takes down what came up, before the memory zone goes.
    void (*terminate)(void);
    // The device configuration when no static settings hook is installed.
    ZB_STATUS (*defaultDeviceConfig)(ZB_DeviceConfigCompletion completion);
};
void ZB_Stack_SetLayers(const ZB_STACK_LAYERS* layers);
// "Stack initialization complete", then the completion of Stack_Init.
void Stack_InitComplete(void);
