// Stack initialisation and termination, and the device configuration step
// that follows initialisation. Called by the stack wrapper with the stack
// lock held.
//
// Stack_Init brings the layers up in their fixed order: the runtime's own
// parts (customization hook, support code, memory zone, dispatcher), the
// HCI trace, the device manager, the transport, HCI and its initialisation
// chain against the controller, then the policy manager, L2CAP, the
// security manager, LE GAP and the SDP server. The device configuration
// runs the installed handler, or else the default OEM bring-up
// (zb_oem_bringup.h).
#pragma once

#include "bluetooth/stack/runtime/zb_stack_wrapper.h"
#include "bluetooth/stack/support/zb_status.h"

using ZB_StackInitCompletion = void (*)(ZB_STATUS status);
using ZB_DispatchTimerCallback = void (*)(uint32_t ms);
using ZB_DeviceConfigCompletion = void (*)(ZB_STATUS status);

// Synchronous when `completion` is null. Never returns a failure: failures
// end the process (a failed HCI initialisation restarts the daemon with
// exit status 0 through ZB_ErrorRestart).
ZB_STATUS Stack_Init(ZB_StackInitCompletion completion, ZB_DispatchTimerCallback timer,
                     ZB_StackCustomizationCallback customization);
// The layers above HCI, with the status of HCI initialisation.
void Stack_InitContinue(ZB_STATUS status);
ZB_STATUS ZB_BT_Stack_Terminate(void);
// 0 when the configuration was started, 101 when `completion` is null, or
// the status of reading the cached local address (default bring-up).
ZB_STATUS ZB_BT_Device_Config(ZB_DeviceConfigCompletion completion);

// Whether Stack_Init reaches the controller: HCI trace, device manager,
// transport, HCI and its initialisation chain, and the layers above them.
// Off, it brings up only the runtime's own parts (what the runtime's unit
// tests run without a controller). Off until the stack manager (or a test
// with a simulated controller) turns it on before ZB_StackWrapper_Init.
void ZB_Stack_SetControllerBringUp(bool on);
bool ZB_Stack_GetControllerBringUp(void);
