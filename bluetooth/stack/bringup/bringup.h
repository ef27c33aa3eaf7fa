// The stack's bring-up, the top of the stack: it brings the layers above the
// runtime up in their fixed order when the stack starts (the trace, the
// device manager, the transport, HCI and its initialisation chain, then the
// policy manager, L2CAP, the security manager, LE GAP and the SDP server),
// takes them down when it stops, and runs the default device configuration
// (zb_oem_bringup.h). It installs itself with the runtime (ZB_Stack_SetLayers)
// when it is part of the program.
#pragma once

#include "bluetooth/stack/bringup/zb_oem_bringup.h"
#include "bluetooth/stack/support/support.h"

// Whether Stack_Init reaches the controller: HCI trace, device manager,
// transport, HCI and its initialisation chain, and the layers above them.
// Off, it brings up only the runtime's own parts (what the runtime's unit
// tests run without a controller). Off until the stack manager (or a test
// with a simulated controller) turns it on before ZB_StackWrapper_Init.
void ZB_Stack_SetControllerBringUp(bool on);

// The layers above HCI, with the status of HCI initialisation.
void Stack_InitContinue(ZB_STATUS status);
