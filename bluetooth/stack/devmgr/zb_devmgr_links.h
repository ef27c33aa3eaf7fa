// The device manager's classic ACL links: what its link handling
// (zb_devmgr_links.cpp) asks of the rest of the device manager
// (security.cpp). Stack thread, stack lock held.
#pragma once

#include <cstdint>

// Incoming requests get HCI reason 0x0D (limited resources) when refused.
inline constexpr uint8_t ZB_DEVMGR_REJECT_LIMITED_RESOURCES = 0x0D;

// While the blacklist is on every incoming request is refused; while off,
// those of a listed address are.
bool ZB_DEVMGR_IsBlacklistRejected(const uint8_t* address);
// ZB_DEVMGR_SetTestMode's switch.
bool ZB_DEVMGR_IsTestMode(void);
// ZB_DEVMGR_SetPreferMasterRole's switch: incoming links ask for a role switch.
bool ZB_DEVMGR_PrefersMasterRole(void);
// Forgets every waiting connect request (device manager initialisation).
void ZB_DEVMGR_ResetLinks(void);
// Waiting connect requests (for tests and the dump).
uint32_t ZB_DEVMGR_CountWaitingConnects(void);
// One log line per waiting connect request: address and requester.
void ZB_DEVMGR_DumpWaitingConnects(void);
