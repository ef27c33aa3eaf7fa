// The HCI module's public header: connection records (zb_hci_conn.h),
// command descriptors and sending (zb_hci_cmd_desc.h, zb_hci_send.h), the
// command queue, event reception, flow control, initialisation, the
// transport entry points, the trace, the vendor pass-through and diagnostic capture,
// and the tables the layers above install (zb_hci_layers.h). The
// initialisation steps (zb_hci_step.h) and the parameter cache
// (zb_hci_cache.h) are internal.
#pragma once

#include "bluetooth/stack/hci/zb_hci_capture.h"
#include "bluetooth/stack/hci/zb_hci_cmd_desc.h"
#include "bluetooth/stack/hci/zb_hci_conn.h"
#include "bluetooth/stack/hci/zb_hci_event.h"
#include "bluetooth/stack/hci/zb_hci_flow.h"
#include "bluetooth/stack/hci/zb_hci_ifc.h"
#include "bluetooth/stack/hci/zb_hci_init.h"
#include "bluetooth/stack/hci/zb_hci_layers.h"
#include "bluetooth/stack/hci/zb_hci_queue.h"
#include "bluetooth/stack/hci/zb_hci_send.h"
#include "bluetooth/stack/hci/zb_hci_trace.h"
#include "bluetooth/stack/hci/zb_hci_voice.h"

// ---- Start-up hooks ---------------------------------------------------------------------
// What this module hands the layers below it, installed by the file that
// serves it while the program starts (ZB_StartupHook, support/zb_host.h).
// The bring-up calls them again, so that every program that starts the
// stack has them all, even from a file nothing else in it uses.
void ZB_HCIIfc_InstallHooks(void);  // the transports' host, the wrapper's packet sink
void HciTrace_InstallHooks(void);   // closing on fatal paths, the fatal-error note, sleep notes
void ZB_HCICmdQ_InstallHooks(void); // stack dump: the command queue
void ZB_HCIFlow_InstallHooks(void); // stack dump: flow control
