// The transport module's public header: the driver and transport records,
// selection and the stack-facing entry points, the host HCI installs above
// the transports (zb_transport.h), the PCIe transport's state the server
// reads (zb_pcie.h), and the kernel-pipe driver's debug operations with the
// slot of the management client the daemon installs (zb_corvexbt_mgmt.h).
// The transports themselves (H4, H5, H4DS, USB, CorvexBT) are internal.
#pragma once

#include "bluetooth/stack/transport/zb_corvexbt_mgmt.h"
#include "bluetooth/stack/transport/zb_pcie.h"
#include "bluetooth/stack/transport/zb_transport.h"

// ---- Start-up hooks ---------------------------------------------------------------------
// What this module hands the layers below it, installed by the file that
// serves it while the program starts (ZB_StartupHook, support/zb_host.h).
// The bring-up calls them again, so that every program that starts the
// stack has them all, even from a file nothing else in it uses.
void ZB_Transport_InstallHooks(void); // support: the soft assertion's driver; runtime: sleep preparation
void ZB_USB_InstallHooks(void);       // runtime: records delivered in a batch come back
void ZB_PCIe_InstallHooks(void);      // stack dump: the PCIe transport
