// PAN's common part: roles and the PAN context with the Networking class
// bit, the API the profile wrappers call, the filter lists and the filter
// test, and the service record arrays.
#include <algorithm>
#include <cstring>

#include "bluetooth/stack/devmgr/devmgr.h"
#include "bluetooth/stack/profiles/pan/pan.h"
#include "bluetooth/stack/profiles/pan/zb_pan_internal.h"
#include "bluetooth/stack/profiles/pan/zb_pan_testing.h"
#include "bluetooth/stack/support/support.h"

namespace pan {

// Keeps the one shared PAN context and routes the public API to the PANU module or the GN/NAP
// module by role. The context is created with the first registered role and freed with the last,
// and it records which roles are registered, which one is active, and the receive buffer that
// lives as long as a role is active. The role modules call back into the helpers here:
// registerRole and deregisterRole for the context's lifetime, setActiveRole to claim or release
// the active role, and the list and record helpers for memory they own. A role has to be
// registered before it can be made active. Filter lists may share their ranges with the registered
// defaults, so the helper used to free a list must match how the list was filled.
Context* gPan = nullptr;

// False when there is no context, so callers may ask again right after the last deregistration has
// freed gPan; internalTerminate relies on this.
bool registered(uint32_t role) { return gPan != nullptr && (gPan->registeredRoles & role) != 0; }

// Adds a role bit, creating the context for the first role. Registering a role twice just sets the
// same bit again, so callers that must refuse duplicates test registered() first.
ZB_STATUS registerRole(uint32_t role) {
    if (gPan != nullptr) {
        gPan->registeredRoles |= role;
        return ZB_OK;
    }
    auto* context = static_cast<Context*>(ZB_Calloc(sizeof(Context)));
    if (context == nullptr) return ZB_STATUS_OUT_OF_MEMORY;
    // The new context is published in gPan after this call succeeds, so a failure leaves no
    // half-made context for registered() to find.
    const ZB_STATUS s = ZB_DEVMGR_AddServiceClass(PAN_SERVICE_CLASS_NETWORKING);
    if (s != ZB_OK) {
        ZB_Free(context);
        return s;
    }
    gPan = context;
    gPan->registeredRoles |= role;
    return ZB_OK;
}

// Clears one role bit. While other roles remain, the context and the Networking class bit stay;
// with the last role both go.
ZB_STATUS deregisterRole(uint32_t role) {
    if (!registered(role)) return ZB_STATUS_NOT_REGISTERED;
    gPan->registeredRoles &= ~role;
    if (gPan->registeredRoles != 0) return ZB_OK;
    const ZB_STATUS s = ZB_DEVMGR_RemoveServiceClass(PAN_SERVICE_CLASS_NETWORKING);
    // A failure to remove the class bit is logged but does not stop the teardown: the role bit is
    // already cleared, so the context is freed and ZB_OK returned.
    if (s != ZB_OK)
        ZB_LOG(ZB_LOG_ERROR, kLog, s, "ZB_DEVMGR_DeregisterServiceClass failed in internalTerminate - %!\n", s);
    ZB_Free(gPan->recvBuf);
    ZB_Free(gPan);
    gPan = nullptr;
    return ZB_OK;
}

// Works like a compare and swap: the change happens if the active role equals expected. With 0
// meaning none, setActiveRole(0, NAP) claims the role and setActiveRole(NAP, 0) releases it, while
// NAP straight to PANU gives ZB_STATUS_INVALID_STATE.
ZB_STATUS setActiveRole(uint32_t expected, uint32_t role) {
    if (gPan == nullptr || gPan->activeRole != expected) return ZB_STATUS_INVALID_STATE;
    if (expected == role) return ZB_OK;
    if (role != 0) {
        if (expected != 0 || !registered(role)) return ZB_STATUS_INVALID_STATE;
        // The buffer exists exactly while a role is active. activeRole is set after the
        // allocation, so running out of memory leaves no role active.
        gPan->recvBuf = static_cast<uint8_t*>(ZB_Malloc(PAN_MAX_FRAME));
        if (gPan->recvBuf == nullptr) return ZB_STATUS_OUT_OF_MEMORY;
        gPan->activeRole = role;
        return ZB_OK;
    }
    gPan->activeRole = 0;
    ZB_Free(gPan->recvBuf);
    // The pointer is cleared because deregisterRole, ZB_PAN_Shutdown and the receive path look at
    // recvBuf later.
    gPan->recvBuf = nullptr;
    return ZB_OK;
}

// Makes an owned copy that the caller releases with freeList. An empty input gives an empty list
// and ZB_OK, and on failure the output is empty as well, so it can be freed or reused either way.
// The old content of out is overwritten without being freed.
ZB_STATUS copyList(PAN_FILTER_LIST* out, const void* ranges, uint16_t count, size_t rangeSize) {
    *out = {};
    if (count == 0) return ZB_OK;
    void* copy = ZB_Malloc(rangeSize * count);
    if (copy == nullptr) return ZB_STATUS_OUT_OF_MEMORY;
    std::memcpy(copy, ranges, rangeSize * count);
    out->ranges = copy;
    out->count = count;
    return ZB_OK;
}

// For lists that own their ranges, such as the pending ones. A list that may share a default's
// ranges goes through freeUnlessDefault instead, or the default would be freed with it.
void freeList(PAN_FILTER_LIST* list) {
    ZB_Free(const_cast<void*>(list->ranges));
    *list = {};
}

// Frees the ranges unless they are the very array of one of two defaults. The test compares
// pointers, not contents, so a copy with the same values as a default is still freed. Both
// defaults must be non-null pointers, though their ranges may be null.
void freeUnlessDefault(PAN_FILTER_LIST* list, const PAN_FILTER_LIST* d1, const PAN_FILTER_LIST* d2) {
    if (list->ranges != nullptr && list->ranges != d1->ranges && list->ranges != d2->ranges)
        ZB_Free(const_cast<void*>(list->ranges));
    *list = {};
}

// Replaces the list in force with the one a peer sent. A received count of 2 gives a fresh copy of
// two ranges; a count of 0 goes back to sharing the default's ranges, or to an empty list when
// there is no default.
ZB_STATUS applyList(PAN_FILTER_LIST* current, const PAN_FILTER_LIST* received, const PAN_FILTER_LIST* defaults,
                    size_t rangeSize, ZB_STATUS noMemory) {
    PAN_FILTER_LIST next{};
    if (received->count > 0) {
        // The new list is complete before the old one is touched, so on failure the filter in
        // force stays as it was.
        if (copyList(&next, received->ranges, received->count, rangeSize) != ZB_OK) return noMemory;
    } else if (defaults != nullptr) {
        next = *defaults;
    }
    if (current->ranges != nullptr && (defaults == nullptr || current->ranges != defaults->ranges))
        ZB_Free(const_cast<void*>(current->ranges));
    *current = next;
    return ZB_OK;
}

// The lowest bit of the first byte marks a group address, so broadcast, which starts with 0xFF,
// counts as one too.
bool isGroup(const uint8_t* address) { return (address[0] & 0x01) != 0; }

// Joins the fixed attributes and the caller's extra ones into one allocated array, which
// freeRecord releases. A null extra counts as zero attributes whatever extraCount says.
ZB_STATUS buildRecord(Record* out, const ZB_SDPDB_ATTRIBUTE* base, uint16_t baseCount,
                      const ZB_SDPDB_ATTRIBUTE* extra, uint16_t extraCount) {
    const uint32_t count = uint32_t(baseCount) + (extra != nullptr ? extraCount : 0u);
    out->attributes = static_cast<ZB_SDPDB_ATTRIBUTE*>(ZB_Malloc(sizeof(ZB_SDPDB_ATTRIBUTE) * count));
    if (out->attributes == nullptr) return ZB_STATUS_OUT_OF_MEMORY;
    // The copy is shallow: elements that an attribute points to must outlive the record. The base
    // goes first so that the stable sort keeps it ahead of an extra attribute with the same id.
    // With base ids 0x0009 and 0x030A, an extra 0x0200 ends up between them.
    std::memcpy(out->attributes, base, sizeof(ZB_SDPDB_ATTRIBUTE) * baseCount);
    if (extra != nullptr && extraCount > 0)
        std::memcpy(out->attributes + baseCount, extra, sizeof(ZB_SDPDB_ATTRIBUTE) * extraCount);
    // The database answers attribute ranges in id order.
    std::stable_sort(out->attributes, out->attributes + count,
                     [](const ZB_SDPDB_ATTRIBUTE& a, const ZB_SDPDB_ATTRIBUTE& b) { return a.id < b.id; });
    out->count = uint16_t(count);
    return ZB_OK;
}

void freeRecord(Record* record) {
    ZB_Free(record->attributes);
    *record = {};
}

} // namespace pan

using namespace pan;

// The inverse of PAN_RoleToUuid for the three known roles. An unknown UUID asserts softly and is
// treated as PANU, so a caller can't tell that case from a real PANU.
uint32_t PAN_UuidToRole(uint16_t uuid) {
    switch (uuid) {
    case PAN_UUID_PANU: return PAN_ROLE_PANU;
    case PAN_UUID_NAP: return PAN_ROLE_NAP;
    case PAN_UUID_GN: return PAN_ROLE_GN;
    default: ZB_SoftAssert(); return PAN_ROLE_PANU;
    }
}

uint16_t PAN_RoleToUuid(uint32_t role) {
    switch (role) {
    case PAN_ROLE_PANU: return PAN_UUID_PANU;
    case PAN_ROLE_GN: return PAN_UUID_GN;
    case PAN_ROLE_NAP: return PAN_UUID_NAP;
    default: ZB_SoftAssert(); return PAN_UUID_PANU;
    }
}

// Two tests in a row, and a frame must pass both. Group destinations, broadcast included, are
// checked against the multicast ranges; unicast skips that step. Then the protocol is checked
// against the net type ranges. A null list or null ranges means no restriction.
bool PAN_FilterPasses(const uint8_t* destination, uint16_t protocol, const PAN_FILTER_LIST* netTypes,
                      const PAN_FILTER_LIST* multicast) {
    if (isGroup(destination) && multicast != nullptr && multicast->ranges != nullptr) {
        const auto* ranges = static_cast<const BNEP_MULTICAST_RANGE*>(multicast->ranges);
        // Addresses compare byte by byte from the first, and both ends belong to the range. The
        // range 01:00:5E:00:00:00 to 01:00:5E:7F:FF:FF passes 01:00:5E:00:00:01 but drops
        // broadcast.
        bool inside = false;
        for (uint16_t i = 0; i < multicast->count && !inside; ++i)
            inside = std::memcmp(ranges[i].start, destination, 6) <= 0 && std::memcmp(destination, ranges[i].end, 6) <= 0;
        if (!inside) return false;
    }
    if (netTypes == nullptr || netTypes->ranges == nullptr) return true;
    const auto* ranges = static_cast<const BNEP_NET_TYPE_RANGE*>(netTypes->ranges);
    // Both ends count here as well: a range of 0x0800 to 0x0806 passes 0x0806 and drops 0x86DD.
    for (uint16_t i = 0; i < netTypes->count; ++i)
        if (ranges[i].start <= protocol && protocol <= ranges[i].end) return true;
    return false;
}

ZB_STATUS ZB_PAN_RegisterNAP(PAN_CONNECT_IND connectInd, PAN_NET_FILTER_IND netFilterInd,
                             const PAN_FILTER_LIST* defaultNetTypes, PAN_MULTICAST_FILTER_IND multicastFilterInd,
                             const PAN_FILTER_LIST* defaultMulticast, const ZB_SDPDB_ATTRIBUTE* extraAttributes,
                             uint16_t extraCount, uint16_t securityDescription, uint16_t netAccessType,
                             uint32_t maxNetAccessRate, uint32_t deliverAll) {
    // Tested here because registerRole accepts a repeated role, and a later failure inside
    // gnRegisterNap would then take down the registration already in place.
    if (registered(PAN_ROLE_NAP)) return ZB_STATUS_ALREADY_REGISTERED;
    return gnRegisterNap(connectInd, netFilterInd, defaultNetTypes, multicastFilterInd, defaultMulticast,
                         extraAttributes, extraCount, securityDescription, netAccessType, maxNetAccessRate, deliverAll);
}

ZB_STATUS ZB_PAN_RegisterPANU(PAN_CONNECT_IND connectInd, PAN_NET_FILTER_IND netFilterInd,
                              const PAN_FILTER_LIST* defaultNetTypes, PAN_MULTICAST_FILTER_IND multicastFilterInd,
                              const PAN_FILTER_LIST* defaultMulticast, const ZB_SDPDB_ATTRIBUTE* extraAttributes,
                              uint16_t extraCount, uint16_t securityDescription) {
    if (registered(PAN_ROLE_PANU)) return ZB_STATUS_ALREADY_REGISTERED;
    return panuRegister(connectInd, netFilterInd, defaultNetTypes, multicastFilterInd, defaultMulticast,
                        extraAttributes, extraCount, securityDescription);
}

ZB_STATUS ZB_PAN_Deregister(uint32_t role) {
    if (gPan == nullptr) return ZB_STATUS_INVALID_STATE;
    // An active role still has users, so it can't go. Role 0 is left out because activeRole is
    // also 0 when nothing is active; it falls through to ZB_STATUS_NOT_REGISTERED.
    if (role != 0 && gPan->activeRole == role) return ZB_STATUS_STILL_CONNECTED;
    const bool known = role == PAN_ROLE_PANU || role == PAN_ROLE_GN || role == PAN_ROLE_NAP;
    if (!known || !registered(role)) return ZB_STATUS_NOT_REGISTERED;
    // A step that fails leaves the role registered: its status, not 0.
    return role == PAN_ROLE_PANU ? panuDeregister() : gnDeregister(role);
}

namespace {

// All six callbacks are required because the connection code calls some of them, such as open and
// write, without a null test of its own.
bool complete(const PAN_CONNECTION_CALLBACKS* cb) {
    return cb != nullptr && cb->connectCfm != nullptr && cb->open != nullptr && cb->close != nullptr &&
           cb->write != nullptr && cb->resume != nullptr && cb->disconnectInd != nullptr;
}

} // namespace

// The order of the tests decides the status. An unregistered NAP asked to reach another NAP
// reports ZB_PAN_ROLE_NOT_ALLOWED, not ZB_PAN_INCOMPATIBLE_ROLES. An unknown local role passes
// both role tests and ends at ZB_STATUS_INVALID_PARAMETERS.
ZB_STATUS ZB_PAN_Connect(uint32_t localRole, uint32_t remoteRole, const uint8_t* address, uint16_t psm,
                         const PAN_CONNECTION_CALLBACKS* callbacks) {
    if (!complete(callbacks) || address == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    if (gPan == nullptr) return ZB_STATUS_INVALID_STATE;
    if ((localRole == PAN_ROLE_PANU || localRole == PAN_ROLE_GN || localRole == PAN_ROLE_NAP) && !registered(localRole))
        return ZB_PAN_ROLE_NOT_ALLOWED;
    if ((localRole == PAN_ROLE_GN || localRole == PAN_ROLE_NAP) && remoteRole != PAN_ROLE_PANU)
        return ZB_PAN_INCOMPATIBLE_ROLES;
    if (localRole == PAN_ROLE_PANU) return panuConnect(remoteRole, address, psm, callbacks);
    if (localRole == PAN_ROLE_GN || localRole == PAN_ROLE_NAP) return gnConnect(localRole, address, psm, callbacks);
    return ZB_STATUS_INVALID_PARAMETERS;
}

// Answers a connect indication. A full set of callbacks is needed even when accept is 0 and the
// connection is being refused.
ZB_STATUS ZB_PAN_Accept(uint16_t handle, uint32_t localRole, const PAN_CONNECTION_CALLBACKS* callbacks,
                        uint8_t accept) {
    if (!complete(callbacks) ||
        (localRole != PAN_ROLE_PANU && localRole != PAN_ROLE_GN && localRole != PAN_ROLE_NAP))
        return ZB_STATUS_INVALID_PARAMETERS;
    if (gPan == nullptr) return ZB_STATUS_INVALID_STATE;
    if (localRole == PAN_ROLE_PANU) return panuAccept(handle, callbacks, accept);
    return gnAccept(handle, PAN_RoleToUuid(localRole), callbacks, accept);
}

ZB_STATUS ZB_PAN_Disconnect(uint16_t handle) { return ZB_BNEP_Disconnect(handle); }

ZB_STATUS ZB_PAN_GetNAPRecordHandle(uint32_t* recordHandle) {
    // The handle is kept in the GN/NAP module's context, so both the NAP role and that context
    // must be there.
    if (!registered(PAN_ROLE_NAP) || gGn == nullptr) return ZB_STATUS_INVALID_STATE;
    if (recordHandle == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    *recordHandle = gGn->napRecord;
    return ZB_OK;
}

// The answer goes to the role module that owns the handle; a handle neither
// owns follows the active role.
ZB_STATUS ZB_PAN_NetFilterResponse(uint16_t handle, ZB_STATUS status) {
    if (gPan == nullptr) return ZB_STATUS_INVALID_STATE;
    // A handle known to PANU alone goes to PANU even if another role is active. When both modules
    // know it, the active role decides.
    if (panuOwns(handle) && !gnOwns(handle)) return panuNetFilterResponse(handle, status);
    switch (gPan->activeRole) {
    case PAN_ROLE_GN:
    case PAN_ROLE_NAP: return gnNetFilterResponse(handle, status);
    case PAN_ROLE_PANU: return panuNetFilterResponse(handle, status);
    // With no role active, a handle can still belong to the GN/NAP module; otherwise nobody can
    // take the answer.
    default: return gnOwns(handle) ? gnNetFilterResponse(handle, status) : ZB_STATUS_INVALID_PARAMETERS;
    }
}

// Picks the module by the same steps as ZB_PAN_NetFilterResponse; the two must change together.
ZB_STATUS ZB_PAN_MulticastFilterResponse(uint16_t handle, ZB_STATUS status) {
    if (gPan == nullptr) return ZB_STATUS_INVALID_STATE;
    if (panuOwns(handle) && !gnOwns(handle)) return panuMulticastFilterResponse(handle, status);
    switch (gPan->activeRole) {
    case PAN_ROLE_GN:
    case PAN_ROLE_NAP: return gnMulticastFilterResponse(handle, status);
    case PAN_ROLE_PANU: return panuMulticastFilterResponse(handle, status);
    default: return gnOwns(handle) ? gnMulticastFilterResponse(handle, status) : ZB_STATUS_INVALID_PARAMETERS;
    }
}

// The modules go first because gnShutdown still clears its role bits in gPan. Calling this with
// nothing registered does nothing to the context.
void ZB_PAN_Shutdown(void) {
    gnShutdown();
    panuShutdown();
    if (gPan != nullptr) {
        (void)ZB_DEVMGR_RemoveServiceClass(PAN_SERVICE_CLASS_NETWORKING);
        ZB_Free(gPan->recvBuf);
        ZB_Free(gPan);
        gPan = nullptr;
    }
}

ZB_STATUS ZB_PAN_SetUpRoleForTesting(uint32_t role, PAN_CONNECT_IND connectInd, PAN_NET_FILTER_IND netFilterInd,
                                     const PAN_FILTER_LIST* defaultNetTypes,
                                     PAN_MULTICAST_FILTER_IND multicastFilterInd,
                                     const PAN_FILTER_LIST* defaultMulticast, uint32_t deliverAll) {
    if (registered(role)) return ZB_STATUS_ALREADY_REGISTERED;
    if (gPan == nullptr) {
        // Sets up the context without adding the Networking class bit, unlike registerRole.
        gPan = static_cast<Context*>(ZB_Calloc(sizeof(Context)));
        if (gPan == nullptr) return ZB_STATUS_OUT_OF_MEMORY;
    }
    if (role == PAN_ROLE_PANU)
        return panuSetUpForTesting(connectInd, netFilterInd, defaultNetTypes, multicastFilterInd, defaultMulticast);
    return gnSetUpForTesting(role, connectInd, netFilterInd, defaultNetTypes, multicastFilterInd, defaultMulticast,
                             deliverAll);
}

uint16_t ZB_PAN_OpenForTesting(uint32_t role, const uint8_t* address, uint16_t cid, uint8_t d2d,
                               const PAN_CONNECTION_CALLBACKS* callbacks) {
    // A returned handle of 0 means that the connection could not be opened.
    if (gPan == nullptr || callbacks == nullptr) return 0;
    if (role == PAN_ROLE_PANU) return panuOpenForTesting(address, cid, d2d, callbacks);
    return gnOpenForTesting(role, address, cid, callbacks);
}

uint32_t ZB_PAN_GetStateForTesting(uint32_t role, uint16_t handle) {
    return role == PAN_ROLE_PANU ? panuStateForTesting(handle) : gnStateForTesting(handle);
}
