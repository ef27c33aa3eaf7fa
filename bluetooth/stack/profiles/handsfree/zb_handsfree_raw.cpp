// The gateway's link layer: its RFCOMM server channel, SDP record and class
// of device bits, one link record per unit, link set-up and teardown (with
// the 5 s guard that forces the ACL link down), the one write path, and
// received data handed to the gateway layer.
#include <cstring>

#include "bluetooth/stack/profiles/handsfree/zb_handsfree_internal.h"

namespace {

constexpr ZB_MODULE_ID kLog = ZB_MODULE_HANDSFREE_AG;
constexpr uint32_t kServiceClassBits = 0x600000; // audio and telephony
constexpr uint16_t kGuardTicks = 50;             // 5 s
constexpr uint8_t kNoAddress[6] = {};
// A three-byte frame (an empty "AT" line) is answered at once, below the
// parser.
constexpr char kEmptyLineAnswer[] = "\r\nAT+OK\r\n";

const ZB_RFCOMM_POLICY kPolicy = ZB_L2CAP_ServiceRequirement(0x111F);

HfRawContext* gRaw = nullptr;
uint32_t gRegistered = 0;

void onConnectInd(const uint8_t* address, uint8_t serverChannel, uint16_t frameSize, uint16_t handle);
void onConnectConfirm(uint16_t handle, uint16_t frameSize, ZB_STATUS status);
void onDisconnectInd(uint16_t handle, ZB_STATUS reason);
void onData(uint16_t handle, const uint8_t* data, uint16_t length);

const ZB_RFCOMM_INDICATIONS kIndications = {onDisconnectInd, onData, nullptr, nullptr, nullptr};

// RFCOMM takes 0 as "no receive buffers", which would leave the unit no
// credits to send with: the link is given seven frames' worth instead.
uint32_t receiveBuffer() {
    const uint32_t frame = gRaw->maxFrameSize != 0 ? gRaw->maxFrameSize : ZB_HANDSFREE_FRAME_SIZE;
    return gRaw->receiveBufferSize != 0 ? gRaw->receiveBufferSize : frame * 7;
}

HfLink* takeLink(const uint8_t* address, uint16_t handle, uint8_t state) {
    for (HfLink& l : gRaw->links) {
        if (l.handle != ZB_HANDSFREE_NO_HANDLE || std::memcmp(l.address, kNoAddress, 6) != 0) continue;
        l = HfLink{};
        std::memcpy(l.address, address, 6);
        l.handle = handle;
        l.rfcommState = state;
        ++gRaw->count;
        return &l;
    }
    ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Could not create raw device addr %:, state %d", address, int(state));
    return nullptr;
}

void releaseLink(HfLink* l) {
    if (l->scoRegistered) {
        const ZB_STATUS s = ZB_DEVMGR_DeregisterScoApplicationByAddr(l->address);
        if (s != ZB_OK) ZB_LOG(ZB_LOG_ERROR, kLog, s, "DeregisterScoApplicationByAddr failed %!", unsigned(s));
    }
    if (l->guard != 0) ZB_Dispatch_CancelFunc(l->guard);
    *l = HfLink{};
    l->handle = ZB_HANDSFREE_NO_HANDLE;
    if (gRaw->count > 0) --gRaw->count;
}

void raiseAddress(uint32_t event, uint16_t handle, const uint8_t* address, ZB_STATUS status, uint16_t frameSize) {
    if (gRaw == nullptr || gRaw->eventFunc == nullptr) return;
    ZB_HANDSFREE_EVENT e{};
    e.event = event;
    e.handle = handle;
    e.arg1.address = address;
    e.arg2.status = status;
    e.arg2.frameSize = frameSize;
    gRaw->eventFunc(&e);
}

void forceDisconnect(HfLink* l) {
    const uint16_t handle = l->handle;
    uint8_t address[6];
    std::memcpy(address, l->address, 6);
    l->rfcommState = HF_RFCOMM_FORCING;
    const ZB_STATUS s = ZB_DEVMGR_ForceDisconnectUserTerminated(address);
    if (s != ZB_OK)
        ZB_LOG(ZB_LOG_ERROR, kLog, s, "ForceDisconnect failed - %!, assuming already disconnected\n", unsigned(s));
    if (l->handle == handle) l->rfcommState = HF_RFCOMM_NONE;
}

void guardExpired(ZB_DispatchArg* arg) {
    HfLink* l = HfRaw_FindLink(HfArg_Handle(arg));
    if (l == nullptr) return;
    l->guard = 0;
    forceDisconnect(l);
    HfRaw_Teardown(l);
}

void onConnectInd(const uint8_t* address, uint8_t, uint16_t, uint16_t handle) {
    if (gRaw == nullptr) {
        ZB_RFCOMM_Accept(onConnectConfirm, handle, false);
        return;
    }
    if (HfRaw_FindLinkByAddress(address) != nullptr) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "ERROR : We are already connected to this device %:", address);
        ZB_RFCOMM_Accept(onConnectConfirm, handle, false);
        return;
    }
    HfLink* l = takeLink(address, handle, HF_RFCOMM_INCOMING);
    if (l == nullptr) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "ERROR : We are out of connection slots. %d", int(gRaw->count));
        ZB_RFCOMM_Accept(onConnectConfirm, handle, false);
        return;
    }
    raiseAddress(ZB_HFAG_EVENT_CONNECT_REQUEST, handle, l->address, ZB_OK, 0);
}

void onConnectConfirm(uint16_t handle, uint16_t frameSize, ZB_STATUS status) {
    HfLink* l = HfRaw_FindLink(handle);
    if (l == nullptr) return;
    if (status != ZB_OK) {
        uint8_t address[6];
        std::memcpy(address, l->address, 6);
        releaseLink(l);
        raiseAddress(ZB_HFAG_EVENT_CONNECTED, handle, address, status, frameSize);
        return;
    }
    const ZB_STATUS registered = ZB_DEVMGR_RegisterScoApplication(&kHfScoCallbacks, l->address);
    if (registered != ZB_OK) {
        ZB_LOG(ZB_LOG_ERROR, kLog, registered, "Could not register sco for link %d : %!", int(handle),
               unsigned(registered));
        l->rfcommState = HF_RFCOMM_CONNECTED;
        raiseAddress(ZB_HFAG_EVENT_CONNECTED, handle, l->address, registered, frameSize);
        if (HfLink* again = HfRaw_FindLink(handle)) {
            again->reason = registered;
            again->rfcommState = HF_RFCOMM_DISCONNECTING;
            HfRaw_Teardown(again);
        }
        return;
    }
    l->scoRegistered = 1;
    l->rfcommState = HF_RFCOMM_CONNECTED;
    raiseAddress(ZB_HFAG_EVENT_CONNECTED, handle, l->address, ZB_OK, frameSize);
}

void onDisconnectInd(uint16_t handle, ZB_STATUS reason) {
    HfLink* l = HfRaw_FindLink(handle);
    if (l == nullptr) return;
    l->rfcommState = HF_RFCOMM_NONE;
    l->reason = reason;
    HfRaw_Teardown(l);
}

void onDirectWriteDone(uint16_t, const uint8_t*, uint16_t, ZB_STATUS) {}

const char* rfcommStateName(uint8_t state) {
    switch (state) {
    case HF_RFCOMM_DISCONNECTING: return "disconnecting";
    case HF_RFCOMM_FORCING: return "forcing disconnect";
    default: return "other";
    }
}

void onData(uint16_t handle, const uint8_t* data, uint16_t length) {
    HfLink* l = HfRaw_FindLink(handle);
    if (l == nullptr) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Ignoring received data, we are not connected to this device ... %d",
                    int(handle));
        return;
    }
    if (l->rfcommState == HF_RFCOMM_DISCONNECTING || l->rfcommState == HF_RFCOMM_FORCING) {
        ZB_LOG_TEXT(ZB_LOG_DEFAULT, kLog, "Ignoring received data while in state %s", rfcommStateName(l->rfcommState));
        return;
    }
    if (length == 3) {
        const ZB_STATUS s = ZB_RFCOMM_Write(onDirectWriteDone, handle, reinterpret_cast<const uint8_t*>(kEmptyLineAnswer),
                                            uint16_t(sizeof kEmptyLineAnswer - 1));
        if (s != ZB_OK) ZB_LOG(ZB_LOG_ERROR, kLog, s, "Write of the empty line answer failed %!", unsigned(s));
        return;
    }
    if (gRaw->eventFunc == nullptr) return;
    ZB_HANDSFREE_EVENT e{};
    e.event = ZB_HFAG_EVENT_DATA;
    e.handle = handle;
    e.arg1.data = data;
    e.arg2.status = length;
    gRaw->eventFunc(&e);
}

void onWriteDone(uint16_t handle, const uint8_t* data, uint16_t length, ZB_STATUS status) {
    ZB_HANDSFREE_WRITE_CB done = nullptr;
    if (HfLink* l = HfRaw_FindLink(handle)) {
        done = l->writeComplete;
        l->writeComplete = nullptr;
    } else if (gRaw != nullptr) {
        done = gRaw->lastWriteComplete;
    }
    if (done != nullptr) done(handle, reinterpret_cast<const char*>(data), length, status);
}

constexpr ZB_DataElement uuid16(uint16_t v) { return ZB_DataElement_Scalar(ZB_DATAELEM_UUID, 2, v); }
constexpr ZB_DataElement uint8(uint8_t v) { return ZB_DataElement_Scalar(ZB_DATAELEM_UINT, 1, v); }
constexpr ZB_DataElement uint16(uint16_t v) { return ZB_DataElement_Scalar(ZB_DATAELEM_UINT, 2, v); }
constexpr ZB_DataElement seq(const ZB_DataElement* e, uint16_t n) { return ZB_DataElement_List(ZB_DATAELEM_SEQ, e, n); }

ZB_STATUS addRecord(const ZB_HANDSFREE_SDP_ATTRIBUTES* extra, uint16_t features) {
    HfRawContext* c = gRaw;
    c->classes[0] = uuid16(0x111F);
    c->classes[1] = uuid16(0x1203);
    c->l2cap[0] = uuid16(0x0100);
    c->rfcomm[0] = uuid16(0x0003);
    c->rfcomm[1] = uint8(c->serverChannel);
    c->protocols[0] = seq(c->l2cap, 1);
    c->protocols[1] = seq(c->rfcomm, 2);
    c->profile[0] = uuid16(0x111E);
    c->profile[1] = uint16(0x0106);
    c->profiles[0] = seq(c->profile, 2);
    const uint16_t supported = uint16_t((features & 0x1F) | ((features & ZB_HFAG_FEATURE_CODEC_NEGOTIATION) ? 0x20 : 0));
    const ZB_SDPDB_ATTRIBUTE fixed[] = {
        {0x0001, seq(c->classes, 2)},
        {0x0004, seq(c->protocols, 2)},
        {0x0009, seq(c->profiles, 1)},
        {0x0301, uint8(uint8_t((features >> 5) & 1))},
        {0x0311, uint16(supported)},
    };
    const uint16_t total = uint16_t(5 + extra->count);
    c->attributes = static_cast<ZB_SDPDB_ATTRIBUTE*>(ZB_Calloc(sizeof(ZB_SDPDB_ATTRIBUTE) * total));
    if (c->attributes == nullptr) return ZB_STATUS_OUT_OF_MEMORY;
    std::memcpy(c->attributes, fixed, sizeof fixed);
    if (extra->count != 0) std::memcpy(c->attributes + 5, extra->list, sizeof(ZB_SDPDB_ATTRIBUTE) * extra->count);
    const ZB_SDPDB_RECORD record{c->attributes, total, nullptr, 0};
    const ZB_STATUS s = ZB_SDPDB_AddServiceRecord(&record, &c->sdpHandle);
    if (s != ZB_OK) {
        ZB_Free(c->attributes);
        c->attributes = nullptr;
    }
    return s;
}

} // namespace

HfRawContext* HfRaw_Context(void) { return gRaw; }

HfLink* HfRaw_FindLink(uint16_t handle) {
    if (gRaw == nullptr || handle == ZB_HANDSFREE_NO_HANDLE) return nullptr;
    for (HfLink& l : gRaw->links)
        if (l.handle == handle && std::memcmp(l.address, kNoAddress, 6) != 0) return &l;
    return nullptr;
}

HfLink* HfRaw_FindLinkByAddress(const uint8_t* address) {
    if (gRaw == nullptr || address == nullptr) return nullptr;
    for (HfLink& l : gRaw->links)
        if (l.handle != ZB_HANDSFREE_NO_HANDLE && std::memcmp(l.address, address, 6) == 0) return &l;
    return nullptr;
}

HfLink* HfRaw_FindLinkBySco(const ZB_HCI_CONNECTION* sco) {
    if (gRaw == nullptr || sco == nullptr) return nullptr;
    for (HfLink& l : gRaw->links)
        if (l.handle != ZB_HANDSFREE_NO_HANDLE && l.sco == sco) return &l;
    return nullptr;
}

void HfRaw_Raise(uint32_t event, uint16_t handle, ZB_STATUS status) {
    if (gRaw == nullptr || gRaw->eventFunc == nullptr) return;
    ZB_HANDSFREE_EVENT e{};
    e.event = event;
    e.handle = handle;
    e.arg1.values.first = status;
    gRaw->eventFunc(&e);
}

ZB_STATUS HfRaw_Teardown(HfLink* l) {
    // The device manager and RFCOMM may report back from inside these calls
    // and end the record meanwhile: each step checks it is still this link.
    const uint16_t handle = l->handle;
    auto gone = [&] { return l->handle != handle; };
    ZB_STATUS result = ZB_OK;
    bool scoFailed = false;
    if (l->scoState == HF_SCO_INCOMING || l->scoState == HF_SCO_CONNECTING || l->scoState == HF_SCO_CONNECTED) {
        const ZB_STATUS s = ZB_DEVMGR_ScoDisconnect(l->sco);
        if (gone()) return ZB_OK;
        if (s == ZB_OK) {
            l->scoState = HF_SCO_DISCONNECTING;
        } else {
            ZB_LOG(ZB_LOG_ERROR, kLog, s, "ScoDisconnect failed - %!, setting as disconnected, State %d\n", unsigned(s),
                   int(l->scoState));
            l->scoState = HF_SCO_NONE;
            l->sco = nullptr;
            scoFailed = true;
        }
    }
    if (l->rfcommState != HF_RFCOMM_NONE && l->rfcommState != HF_RFCOMM_FORCING) {
        const ZB_STATUS s = ZB_RFCOMM_Disconnect(l->handle);
        if (gone()) return s;
        if (s == ZB_OK || s == ZB_STATUS_PENDING) {
            l->rfcommState = HF_RFCOMM_DISCONNECTING;
        } else {
            result = s;
            ZB_LOG(ZB_LOG_ERROR, kLog, s, "RFCOMM_Disconnect failed - %!, forcing disconnect!, state %d\n", unsigned(s),
                   int(l->rfcommState));
            forceDisconnect(l);
            if (gone()) return result;
        }
    } else if (scoFailed) {
        forceDisconnect(l);
        if (gone()) return result;
    }
    if (l->rfcommState == HF_RFCOMM_NONE && l->scoState == HF_SCO_NONE) {
        const ZB_STATUS reason = l->reason;
        releaseLink(l);
        HfRaw_Raise(ZB_HFAG_EVENT_DISCONNECTED, handle, reason);
        return result;
    }
    if (l->guard == 0 || !ZB_Dispatch_IsFuncRegistered(l->guard)) {
        const ZB_STATUS s = HfArg_Arm(guardExpired, l->handle, kGuardTicks, &l->guard);
        if (s != ZB_OK) {
            l->guard = 0;
            ZB_LOG(ZB_LOG_ERROR, kLog, s, "Register disconnect timeout handler failed %!\n", unsigned(s));
        }
    }
    return result;
}

ZB_STATUS ZB_HandsfreeRaw_Register(const ZB_HANDSFREE_SDP_ATTRIBUTES* attributes, uint32_t* sdpHandle,
                                   uint16_t features, ZB_HANDSFREE_EVENT_CB eventFunc, uint16_t maxFrameSize,
                                   uint16_t receiveBufferSize) {
    if (attributes == nullptr || eventFunc == nullptr || (attributes->count != 0 && attributes->list == nullptr))
        return ZB_STATUS_INVALID_PARAMETERS;
    if (gRegistered != 0) return ZB_STATUS_ALREADY_INITIALIZED;
    gRaw = static_cast<HfRawContext*>(ZB_Calloc(sizeof(HfRawContext)));
    if (gRaw == nullptr) return ZB_STATUS_OUT_OF_MEMORY;
    for (HfLink& l : gRaw->links) l.handle = ZB_HANDSFREE_NO_HANDLE;
    const auto* config = static_cast<const ZB_HandsfreeAgConfig*>(ZB_ConfigTable_GetConfig(ZB_CONFIG_HANDSFREE_AG));
    gRaw->serverChannel = config != nullptr && config->serverChannel != 0 ? config->serverChannel : 8;
    gRaw->maxFrameSize = maxFrameSize;
    gRaw->receiveBufferSize = receiveBufferSize;
    ZB_STATUS s = ZB_RFCOMM_RegisterServer(onConnectInd, &kIndications, maxFrameSize, receiveBuffer(),
                                           &gRaw->serverChannel, &kPolicy);
    if (s != ZB_OK) {
        ZB_Free(gRaw);
        gRaw = nullptr;
        return s;
    }
    s = addRecord(attributes, features);
    if (s != ZB_OK) {
        ZB_RFCOMM_DeregisterServer(gRaw->serverChannel);
        ZB_Free(gRaw);
        gRaw = nullptr;
        return s;
    }
    gRaw->eventFunc = eventFunc;
    if (sdpHandle != nullptr) *sdpHandle = gRaw->sdpHandle;
    ZB_DEVMGR_AddServiceClass(kServiceClassBits);
    gRegistered = 1;
    return ZB_OK;
}

// The class bits, the record and the context go; the server channel is
// already deregistered.
void freeContext() {
    ZB_DEVMGR_RemoveServiceClass(kServiceClassBits);
    ZB_SDPDB_RemoveServiceRecord(gRaw->sdpHandle);
    ZB_Free(gRaw->attributes);
    ZB_Free(gRaw);
    gRaw = nullptr;
    gRegistered = 0;
}

ZB_STATUS ZB_HandsfreeRaw_Deregister(void) {
    if (gRegistered == 0) return ZB_STATUS_INVALID_STATE;
    if (gRaw->count != 0) return ZB_STATUS_STILL_CONNECTED;
    const ZB_STATUS s = ZB_RFCOMM_DeregisterServer(gRaw->serverChannel);
    if (s != ZB_OK) return s;
    freeContext();
    return ZB_OK;
}

uint16_t ZB_HandsfreeRaw_GetMaxFrameSize(void) { return gRaw != nullptr ? gRaw->maxFrameSize : 0; }
uint8_t ZB_HandsfreeRaw_GetServerChannel(void) { return gRaw != nullptr ? gRaw->serverChannel : 0; }

ZB_STATUS ZB_HandsfreeAG_Connect(const uint8_t* address, uint8_t serverChannel) {
    if (gRegistered == 0) return ZB_HANDSFREE_AG_SERVICE_NOT_STARTED;
    if (address == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    HfLink* l = takeLink(address, 0, HF_RFCOMM_CONNECTING);
    if (l == nullptr) return ZB_STATUS_ALREADY_CONNECTED;
    const ZB_STATUS s = ZB_RFCOMM_Connect(onConnectConfirm, &kIndications, address, serverChannel, gRaw->maxFrameSize,
                                          receiveBuffer(), &l->handle, &kPolicy);
    if (s != ZB_OK) releaseLink(l);
    return s;
}

ZB_STATUS ZB_HandsfreeAG_AcceptConnection(uint16_t handle, uint8_t accept) {
    if (gRegistered == 0) return ZB_STATUS_INVALID_STATE;
    HfLink* l = HfRaw_FindLink(handle);
    if (l == nullptr) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Could not find addr for device %d", int(handle));
        return ZB_HANDSFREE_NOT_CONNECTED;
    }
    if (l->rfcommState != HF_RFCOMM_INCOMING) return ZB_STATUS_INVALID_STATE;
    if (!accept) {
        const ZB_STATUS s = ZB_RFCOMM_Accept(onConnectConfirm, handle, false);
        releaseLink(l);
        return s;
    }
    const ZB_STATUS s = ZB_RFCOMM_Accept(onConnectConfirm, handle, true);
    if (s != ZB_OK) {
        ZB_LOG(ZB_LOG_ERROR, kLog, s, "ZB_RFCOMM_Accept failed: %! %d\n", unsigned(s), 1);
        if (HfLink* again = HfRaw_FindLink(handle)) releaseLink(again);
    }
    return s;
}

ZB_STATUS ZB_HandsfreeAG_Disconnect(uint16_t handle) {
    if (gRegistered == 0) return ZB_STATUS_INVALID_STATE;
    HfLink* l = HfRaw_FindLink(handle);
    if (l == nullptr) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Could not find link handle for device %d", int(handle));
        return ZB_HANDSFREE_NOT_CONNECTED;
    }
    if (l->rfcommState == HF_RFCOMM_DISCONNECTING || l->rfcommState == HF_RFCOMM_FORCING) return ZB_STATUS_PENDING;
    if (l->rfcommState != HF_RFCOMM_CONNECTED) return ZB_HANDSFREE_NOT_CONNECTED;
    return HfRaw_Teardown(l);
}

uint16_t ZB_HandsfreeAG_GetHandleFromAclConnection(const ZB_HCI_CONNECTION* acl) {
    ZB_ASSERT(ZB_HCI_IsAclConnection(acl));
    if (acl == nullptr || !ZB_HCI_IsAclConnection(acl)) return 0;
    if (HfLink* l = HfRaw_FindLinkByAddress(acl->acl.addr)) return l->handle;
    ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Could not find sco hfp handle for sco hci connection handle %d", int(acl->lmHandle));
    return 0;
}

ZB_STATUS ZB_HandsfreeRaw_Write(uint16_t handle, ZB_HANDSFREE_WRITE_CB writeComplete, const char* text,
                                uint16_t length) {
    if (gRegistered == 0) return ZB_STATUS_INVALID_STATE;
    if (writeComplete == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    HfLink* l = HfRaw_FindLink(handle);
    if (l == nullptr) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Could not find link handle for device %d", int(handle));
        return ZB_HANDSFREE_NOT_CONNECTED;
    }
    if (l->rfcommState != HF_RFCOMM_CONNECTED) return ZB_STATUS_INVALID_STATE;
    if (l->writeComplete != nullptr) return ZB_BUSY_FAIL;
    const ZB_STATUS s = ZB_RFCOMM_Write(onWriteDone, handle, reinterpret_cast<const uint8_t*>(text), length);
    if (s == ZB_OK) {
        l->writeComplete = writeComplete;
        gRaw->lastWriteComplete = writeComplete;
    }
    return s;
}

ZB_STATUS ZB_HandsfreeRaw_FastConnect_CreateChannel(const uint8_t* address, uint8_t serverChannel,
                                                    uint16_t* channelId, uint16_t* handle, uint8_t flag) {
    if (gRegistered == 0) return ZB_HANDSFREE_AG_SERVICE_NOT_STARTED;
    if (address == nullptr || channelId == nullptr || handle == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    HfLink* l = takeLink(address, 0, HF_RFCOMM_CONNECTING);
    if (l == nullptr) return ZB_STATUS_ALREADY_CONNECTED;
    ZB_STATUS s = ZB_RFCOMM_createChannelForFastConnect(onConnectConfirm, &kIndications, address, serverChannel,
                                                        gRaw->maxFrameSize, receiveBuffer(), &l->handle, channelId,
                                                        &kPolicy, flag != 0);
    if (s != ZB_OK) {
        releaseLink(l);
        return s;
    }
    *handle = l->handle;
    if (HfAg_CreateSlot(l->handle, address, true) == nullptr) {
        ZB_RFCOMM_destroyChannelForFastConnect(address, *channelId);
        releaseLink(l);
        return ZB_STATUS_ALREADY_CONNECTED;
    }
    s = ZB_DEVMGR_RegisterScoApplication(&kHfScoCallbacks, address);
    if (s != ZB_OK) {
        ZB_LOG(ZB_LOG_ERROR, kLog, s, "Could not register sco for link");
        return s;
    }
    l->scoRegistered = 1;
    l->rfcommState = HF_RFCOMM_CONNECTED;
    return ZB_OK;
}

ZB_STATUS ZB_HandsfreeRaw_FastConnect_DestroyChannel(const uint8_t* address, uint16_t channelId) {
    if (gRegistered == 0) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "ZB_HandsfreeRaw_FastConnect_DestroyChannel Handsfree AG service not started!");
        return ZB_STATUS_INVALID_STATE;
    }
    if (address == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    if (HfLink* l = HfRaw_FindLinkByAddress(address)) releaseLink(l);
    return ZB_RFCOMM_destroyChannelForFastConnect(address, channelId);
}

void HfRaw_Shutdown(void) {
    if (gRaw == nullptr) return;
    for (HfLink& l : gRaw->links)
        if (l.handle != ZB_HANDSFREE_NO_HANDLE && std::memcmp(l.address, kNoAddress, 6) != 0) {
            if (l.rfcommState != HF_RFCOMM_NONE) ZB_RFCOMM_Disconnect(l.handle);
            releaseLink(&l);
        }
    // Everything goes, whatever RFCOMM still holds.
    ZB_RFCOMM_DeregisterServer(gRaw->serverChannel);
    freeContext();
}
