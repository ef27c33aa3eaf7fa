// What PAN's unit tests, fuzz target and benchmark use of it: a role set up
// as its registration would leave it, without the class-of-device bit, the
// BNEP service or the service record (none of which runs without a
// controller), and connections made as if BNEP had opened them on channels
// made without signalling. This module only.
#pragma once

#include <cstdint>

#include "bluetooth/stack/profiles/pan/pan.h"

// NAP or PANU with these indications, default lists and (NAP) deliver-all flag.
ZB_STATUS ZB_PAN_SetUpRoleForTesting(uint32_t role, PAN_CONNECT_IND connectInd, PAN_NET_FILTER_IND netFilterInd,
                                     const PAN_FILTER_LIST* defaultNetTypes,
                                     PAN_MULTICAST_FILTER_IND multicastFilterInd,
                                     const PAN_FILTER_LIST* defaultMulticast, uint32_t deliverAll);
// An open connection of `role` to `address` on L2CAP channel `cid`, its
// host interface opened through `callbacks` (device-to-device for PANU with
// `d2d`): the BNEP handle, 0 when it could not be made.
uint16_t ZB_PAN_OpenForTesting(uint32_t role, const uint8_t* address, uint16_t cid, uint8_t d2d,
                               const PAN_CONNECTION_CALLBACKS* callbacks);
// The state of the role module's record for the handle (0 none; PANU 4:
// closing after the idle check).
uint32_t ZB_PAN_GetStateForTesting(uint32_t role, uint16_t handle);
