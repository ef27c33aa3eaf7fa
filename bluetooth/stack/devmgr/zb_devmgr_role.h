// The device manager's link control (zb_devmgr_role.cpp): role switches,
// the become-master pass and the supervision time-out, as the rest of the
// device manager and the security manager reach them. Stack thread, stack
// lock held.
#pragma once

#include <cstdint>

#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/support/support.h"

// Every role switch goes through here. 0 when the switch started (the
// completion follows once), and also, without a switch or a completion,
// while a mode command of the link is outstanding; a sniffing link leaves
// sniff first. 101 for another mode or a link that cannot switch; the
// send status.
ZB_STATUS ZB_DEVMGR_StartRoleSwitch(ZB_HCI_RoleSwitchCb done, ZB_HCI_CONNECTION* acl, uint8_t role);
// Mode Change of a link: an Exit Sniff sent for a role switch goes on.
void ZB_DEVMGR_RoleSwitchModeChange(ZB_STATUS status, ZB_HCI_CONNECTION* acl, uint8_t mode);
// The link goes: a running switch ends with 1301.
void ZB_DEVMGR_AbortLinkOperations(ZB_HCI_CONNECTION* acl);
// The pass over all links: true when a switch to master started.
bool ZB_DEVMGR_GentleMasterContinueAll(void);
// A new link's role is known: the pass tries it when it was skipped for
// not knowing it.
void ZB_DEVMGR_GentleMasterRoleKnown(ZB_HCI_CONNECTION* acl);
// The time-out a write of the slots puts in force: 800 while the device
// manager stops, never below the link's floor.
uint16_t ZB_DEVMGR_SupervisionTimeoutFor(const ZB_HCI_CONNECTION* acl, uint16_t slots);
