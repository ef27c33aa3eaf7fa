// AVDTP's context and tables: registration, local endpoints with their
// SEIDs, stream records and their states, signalling records.
#include <cstring>

#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/profiles/avdtp/zb_avdtp_internal.h"

namespace avdtp {

namespace {

Context* gContext = nullptr;

// The module's record of the stack configuration table.
struct Config {
    uint8_t maxEndpoints;
    uint8_t maxStreams;
    uint8_t maxSignals;
    uint8_t pad;
    uint16_t commandTimeout;
};

const char* const kStateNames[] = {"IDLE", "CONFIGURED", "OPENING", "OPEN", "STREAMING", "CLOSING", "ABORTING",
                                   "DISCONNECTING"};

void initStream(Stream* s) {
    s->deferredAbort = 0;
    s->mediaHeld = false;
    s->mediaCid = 0;
    s->remoteSeid = 0;
    s->label = kNone;
    s->state = kIdle;
    s->signalIndex = kNone;
    s->endpointIndex = kNone;
    s->nextStream = kNone;
}

bool validTable(const ZB_AVDTP_CALLBACKS* c) {
    if (c == nullptr) return false;
    return c->connectInd && c->connectCfm && c->disconnectInd && c->discoverCfm && c->getCapsCfm &&
           c->setConfigInd && c->setConfigCfm && c->getConfigCfm && c->openCfm && c->openInd && c->closeInd &&
           c->closeCfm && c->startInd && c->startCfm && c->abortInd && c->abortCfm && c->mediaDataInd && c->reserved;
}

void freeTables(Context* c) {
    if (c->endpoints != nullptr) {
        for (uint8_t i = 0; i < c->endpointCount; ++i) ResetEndpoint(&c->endpoints[i]);
    }
    if (c->signals != nullptr) {
        for (uint8_t i = 0; i < c->signalCount; ++i) {
            if (c->signals[i].cid != 0) ReleaseSignal(&c->signals[i]);
            ZB_Free(c->signals[i].reassembly);
            if (c->signals[i].commandTimer != 0) ZB_Dispatch_CancelFunc(c->signals[i].commandTimer);
        }
    }
    if (c->streams != nullptr) {
        for (uint8_t i = 0; i < c->streamCount; ++i) {
            if (c->streams[i].deferredAbort != 0) ZB_Dispatch_CancelFunc(c->streams[i].deferredAbort);
        }
    }
    ZB_Free(c->endpoints);
    ZB_Free(c->streams);
    ZB_Free(c->signals);
    ZB_Free(c);
}

bool createContext() {
    const auto* config = static_cast<const Config*>(ZB_ConfigTable_GetConfig(ZB_CONFIG_AVDTP));
    if (config == nullptr) {
        ZB_SoftAssert();
        return false;
    }
    auto* c = static_cast<Context*>(ZB_Calloc(sizeof(Context)));
    if (c == nullptr) return false;
    c->endpointCount = config->maxEndpoints;
    c->streamCount = config->maxStreams;
    c->signalCount = config->maxSignals;
    c->endpoints = static_cast<Endpoint*>(ZB_Calloc(sizeof(Endpoint) * (c->endpointCount + 1u)));
    c->streams = static_cast<Stream*>(ZB_Calloc(sizeof(Stream) * (c->streamCount + 1u)));
    c->signals = static_cast<SignalInfo*>(ZB_Calloc(sizeof(SignalInfo) * (c->signalCount + 1u)));
    if (c->endpoints == nullptr || c->streams == nullptr || c->signals == nullptr) {
        ZB_Free(c->endpoints);
        ZB_Free(c->streams);
        ZB_Free(c->signals);
        ZB_Free(c);
        return false;
    }
    for (uint8_t i = 0; i < c->endpointCount; ++i) {
        ResetEndpoint(&c->endpoints[i]);
        c->endpoints[i].seid = 0;
    }
    HciTrace_SetAudioCid(0);
    for (uint8_t i = 0; i < c->streamCount; ++i) initStream(&c->streams[i]);
    for (uint8_t i = 0; i < c->signalCount; ++i) c->signals[i].a2dpHandle = static_cast<uint16_t>(i + 1);
    c->nextSeid = 1;
    gContext = c;
    return true;
}

} // namespace

const uint32_t kConnectPolicy[2] = {ZB_L2CAP_ServiceRequirement(0x110D).words[0],
                                    ZB_L2CAP_ServiceRequirement(0x110D).words[1]};

Context* ctx() { return gContext; }
const ZB_AVDTP_CALLBACKS& cb() { return *gContext->callbacks; }

void releaseContext() {
    if (gContext == nullptr) return;
    Context* c = gContext;
    gContext = nullptr;
    freeTables(c);
    resetMediaModule();
}

const char* stateName(uint8_t state) { return state <= kDisconnecting ? kStateNames[state] : ""; }

void SetState(Stream* stream, uint8_t state) {
    const uint8_t old = stream->state;
    ZB_LOG_TEXT(ZB_LOG_INFO, kLog, "State transition Handle %d: %s -> %s", int(GetHandleFromRemote(stream)),
                stateName(old), stateName(state));
    stream->state = state;
    if (stream->mediaCid == 0 || old == state) return;
    if (state == kStreaming) BT_L2CAP_Queue_SetPriority(stream->mediaCid, 12, 70);
    else if (old == kStreaming) BT_L2CAP_Queue_SetPriority(stream->mediaCid, 9, ZB_L2CAP_TX_NO_SERVICE_INTERVAL);
}

uint16_t GetHandleFromRemote(const Stream* stream) {
    if (gContext == nullptr || stream == nullptr) return 0;
    return static_cast<uint16_t>(stream - gContext->streams + 1);
}

Stream* streamAt(uint16_t handle) {
    if (gContext == nullptr || handle == 0 || handle > gContext->streamCount) return nullptr;
    return &gContext->streams[handle - 1];
}

Stream* streamOf(uint16_t handle) {
    Stream* s = streamAt(handle);
    return s != nullptr && s->remoteSeid != 0 ? s : nullptr;
}

Stream* AllocRemote(uint8_t remoteSeid) {
    for (uint8_t i = 0; i < gContext->streamCount; ++i) {
        Stream* s = &gContext->streams[i];
        if (s->remoteSeid != 0) continue;
        ZB_LOG_TEXT(ZB_LOG_INFO, kLog, "Allocating endpoint at index: %d for seid: %d", int(i), int(remoteSeid));
        initStream(s);
        s->remoteSeid = remoteSeid;
        return s;
    }
    ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Did not allocate endpoint");
    return nullptr;
}

void EmptyRemote(Stream* stream) {
    if (stream->mediaCid != 0) HciTrace_SetAudioCid(0);
    const ZB_DispatchHandle deferred = stream->deferredAbort;
    initStream(stream);
    if (deferred != 0) ZB_Dispatch_CancelFunc(deferred);
}

void ResetRemote(Stream* stream) {
    ZB_LOG_TEXT(ZB_LOG_INFO, kLog, "ResetRemote %lx", static_cast<unsigned long>(GetHandleFromRemote(stream)));
    if (stream->deferredAbort != 0) {
        const ZB_DispatchHandle h = stream->deferredAbort;
        stream->deferredAbort = 0;
        ZB_Dispatch_CallFuncNow(h);
    }
    SetState(stream, kIdle);
    stream->remoteSeid = 0;
    if (stream->mediaCid != 0) ZB_L2CAP_Disconnect(stream->mediaCid);
    Endpoint* endpoint = endpointOf(stream);
    if (endpoint != nullptr) {
        if ((endpoint->remotesInUse & 0x3F) != 0) {
            endpoint->remotesInUse = static_cast<uint8_t>((endpoint->remotesInUse & 0x3F) - 1);
            ZB_LOG_TEXT(ZB_LOG_INFO, kLog, "Endpoint Remotes: %d", int(endpoint->remotesInUse));
            const uint8_t self = static_cast<uint8_t>(stream - gContext->streams);
            for (uint8_t* link = &endpoint->firstStream; *link != kNone && *link < gContext->streamCount;
                 link = &gContext->streams[*link].nextStream) {
                if (*link == self) {
                    *link = stream->nextStream;
                    break;
                }
            }
            stream->signalIndex = kNone;
            stream->endpointIndex = kNone;
            stream->nextStream = kNone;
        }
        if ((endpoint->remotesInUse & 0x3F) == 0) ResetEndpoint(endpoint);
    }
    // Nothing of the stream remains; a later stream in the slot starts clean.
    stream->mediaCid = 0;
    stream->signalIndex = kNone;
    stream->endpointIndex = kNone;
    stream->nextStream = kNone;
    stream->label = kNone;
    stream->mediaHeld = false;
}

void ResetEndpoint(Endpoint* endpoint) {
    ZB_LOG_TEXT(ZB_LOG_DEBUG, kLog, "ResetEndpoint %lx", reinterpret_cast<unsigned long>(endpoint));
    endpoint->remotesInUse = 0;
    ZB_AVDTP_FreeCaps(endpoint->configuredCaps, endpoint->configuredCount);
    ZB_AVDTP_FreeCaps(endpoint->pendingCaps, endpoint->pendingCount);
    endpoint->configuredCaps = nullptr;
    endpoint->pendingCaps = nullptr;
    endpoint->configuredCount = 0;
    endpoint->pendingCount = 0;
    endpoint->firstStream = kNone;
}

void freePending(Endpoint* endpoint) {
    ZB_AVDTP_FreeCaps(endpoint->pendingCaps, endpoint->pendingCount);
    endpoint->pendingCaps = nullptr;
    endpoint->pendingCount = 0;
}

void replaceConfigured(Endpoint* endpoint, ZB_AVDTP_CAP* caps, uint8_t count) {
    ZB_AVDTP_FreeCaps(endpoint->configuredCaps, endpoint->configuredCount);
    endpoint->configuredCaps = caps;
    endpoint->configuredCount = count;
}

void linkToEndpoint(Stream* stream, Endpoint* endpoint) {
    endpoint->remotesInUse = static_cast<uint8_t>(endpoint->remotesInUse + 1);
    stream->nextStream = endpoint->firstStream;
    endpoint->firstStream = static_cast<uint8_t>(stream - gContext->streams);
}

Endpoint* endpointBySeid(uint8_t seid) {
    if (gContext == nullptr || seid == 0) return nullptr;
    for (uint8_t i = 0; i < gContext->endpointCount; ++i) {
        if (gContext->endpoints[i].seid == seid) return &gContext->endpoints[i];
    }
    return nullptr;
}

Endpoint* endpointOf(const Stream* stream) {
    if (gContext == nullptr || stream->endpointIndex >= gContext->endpointCount) return nullptr;
    return &gContext->endpoints[stream->endpointIndex];
}

SignalInfo* signalOf(const Stream* stream) {
    if (gContext == nullptr || stream->signalIndex >= gContext->signalCount) return nullptr;
    SignalInfo* info = &gContext->signals[stream->signalIndex];
    return info->cid != 0 ? info : nullptr;
}

SignalInfo* signalByHandle(uint16_t a2dpHandle) {
    if (gContext == nullptr || a2dpHandle == 0 || a2dpHandle > gContext->signalCount) return nullptr;
    SignalInfo* info = &gContext->signals[a2dpHandle - 1];
    return info->cid != 0 ? info : nullptr;
}

SignalInfo* ZB_AVDTP_FindSignalInfo(uint16_t cid) {
    if (gContext == nullptr || cid == 0) return nullptr;
    for (uint8_t i = 0; i < gContext->signalCount; ++i) {
        if (gContext->signals[i].cid == cid) return &gContext->signals[i];
    }
    return nullptr;
}

uint8_t signalIndex(const SignalInfo* info) { return static_cast<uint8_t>(info - gContext->signals); }

SignalInfo* AllocSignal(uint16_t cid, const uint8_t* address) {
    for (uint8_t i = 0; i < gContext->signalCount; ++i) {
        SignalInfo* info = &gContext->signals[i];
        if (info->cid != 0) continue;
        ZB_Free(info->reassembly);
        const uint16_t handle = info->a2dpHandle;
        std::memset(info, 0, sizeof *info);
        info->a2dpHandle = handle;
        info->cid = cid;
        std::memcpy(info->address, address, 6);
        info->outstandingLabel = kNone;
        info->disable48KHz = 0xFFFFFFFFu;
        return info;
    }
    return nullptr;
}

void ReleaseSignal(SignalInfo* info) {
    while (QueuedSignal* q = info->queue) {
        info->queue = q->next;
        ZB_Free(q->bytes);
        ZB_Free(q);
    }
    // A packet still in L2CAP keeps its wrapper until the write completes;
    // the completion then finds no record and frees it.
    info->packetChain = nullptr;
    info->fragmentsToSend = 0;
    ZB_Free(info->reassembly);
    info->reassembly = nullptr;
    info->fragmentsExpected = 0;
    info->outstandingLabel = kNone;
    info->cid = 0;
}

} // namespace avdtp

using namespace avdtp;

ZB_STATUS AVDTP_Register(const ZB_AVDTP_CALLBACKS* callbacks, bool sendRsp, const ZB_L2CAP_CONNECT_PARAMS* signalling,
                         const ZB_L2CAP_CONNECT_PARAMS* media) {
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, kLog, "AVDTP_Register(c=0x%x,sendRsp=%B,pSignalingChannel=0x%x,pMediaChannel=0x%x)",
                unsigned(reinterpret_cast<uintptr_t>(callbacks)), int(sendRsp),
                unsigned(reinterpret_cast<uintptr_t>(signalling)), unsigned(reinterpret_cast<uintptr_t>(media)));
    const bool again = gContext != nullptr && gContext->callbacks != nullptr;
    if (gContext == nullptr) {
        if (ZB_ConfigTable_GetConfig(ZB_CONFIG_AVDTP) == nullptr) {
            ZB_SoftAssert();
            return ZB_STATUS_INVALID_PARAMETERS;
        }
        if (!createContext()) return ZB_STATUS_OUT_OF_MEMORY;
    }
    if (!validTable(callbacks)) {
        ZB_SoftAssert();
        return ZB_STATUS_INVALID_PARAMETERS;
    }
    if ((signalling != nullptr && signalling->inMtu == 0) || (media != nullptr && media->inMtu == 0)) {
        // A repeated registration keeps what L2CAP is already calling into.
        if (!again) releaseContext();
        return ZB_STATUS_INVALID_PARAMETERS;
    }
    gContext->callbacks = callbacks;
    gContext->sendRsp = sendRsp;
    if (signalling != nullptr) gContext->signallingParams = *signalling;
    if (media != nullptr) gContext->mediaParams = *media;
    const ZB_STATUS status = ZB_L2CAP_Register(ZB_AVDTP_PSM, ZB_AVDTP_ConnectInd);
    if (again) {
        // L2CAP already calling into this context keeps doing so; a PSM that
        // a restarted L2CAP forgot is registered again.
        return status == ZB_STATUS_PSM_ALREADY_REGISTERED ? ZB_OK : status;
    }
    if (status != ZB_OK) {
        releaseContext();
        return status;
    }
    return ZB_OK;
}

ZB_STATUS AVDTP_Deregister(void) {
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, kLog, "AVDTP_Deregister");
    if (gContext == nullptr) return ZB_STATUS_INVALID_STATE;
    for (uint8_t i = 0; i < gContext->endpointCount; ++i) {
        if (gContext->endpoints[i].seid != 0) return ZB_STATUS_STILL_REGISTERED;
    }
    const ZB_STATUS status = ZB_L2CAP_Deregister(ZB_AVDTP_PSM);
    releaseContext();
    return status;
}

ZB_STATUS AVDTP_RegisterMultipoint(uint8_t mediaType, uint8_t tsep, ZB_AVDTP_CAP* caps, uint8_t count,
                                   uint8_t maxRemotes, uint8_t* seid) {
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, kLog, "AVDTP_RegisterMultipoint(mediaType=%d,count=%d,endpointType=%d,caps=0x%x,numCaps=%d)",
                int(mediaType), int(maxRemotes), int(tsep), unsigned(reinterpret_cast<uintptr_t>(caps)), int(count));
    if (gContext == nullptr) return ZB_STATUS_INVALID_STATE;
    if (seid == nullptr || caps == nullptr || count == 0) {
        ZB_SoftAssert();
        return ZB_STATUS_INVALID_PARAMETERS;
    }
    Context* c = gContext;
    if (c->nextSeid == 0 || c->nextSeid >= 63) c->nextSeid = 1;
    for (int tried = 0; tried < 255; ++tried) {
        const uint8_t candidate = c->nextSeid;
        if (endpointBySeid(candidate) == nullptr) {
            for (uint8_t i = 0; i < c->endpointCount; ++i) {
                Endpoint* e = &c->endpoints[i];
                if (e->seid != 0) continue;
                if (e->configuredCaps != nullptr || e->pendingCaps != nullptr) ZB_SoftAssert();
                ResetEndpoint(e);
                e->seid = candidate;
                e->mediaType = mediaType;
                e->tsep = tsep;
                e->localCaps = caps;
                e->localCount = count;
                e->maxRemotes = maxRemotes;
                *seid = candidate;
                return ZB_OK;
            }
        }
        c->nextSeid = candidate >= 62 ? 1 : static_cast<uint8_t>(candidate + 1);
    }
    return ZB_STATUS_NO_RESOURCES;
}

ZB_STATUS AVDTP_DeregisterEndpoint(uint8_t seid) {
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, kLog, "AVDTP_DeregisterEndpoint(seid=%d)", int(seid));
    if (gContext == nullptr) return ZB_STATUS_INVALID_STATE;
    Endpoint* e = endpointBySeid(seid);
    if (e == nullptr) return ZB_STATUS_NOT_FOUND;
    ResetEndpoint(e);
    e->seid = 0;
    return ZB_OK;
}

ZB_STATUS ZB_AVDTP_GetHandleFromStream(uint16_t streamHandle, uint16_t* a2dpHandle) {
    if (gContext == nullptr) return ZB_STATUS_INVALID_STATE;
    Stream* s = streamAt(streamHandle);
    if (s == nullptr || s->signalIndex >= gContext->signalCount) return ZB_STATUS_NOT_FOUND;
    if (a2dpHandle != nullptr) *a2dpHandle = gContext->signals[s->signalIndex].a2dpHandle;
    return ZB_OK;
}

uint8_t ZB_AVDTP_StreamStateForTesting(uint16_t streamHandle) {
    Stream* s = streamOf(streamHandle);
    return s != nullptr ? s->state : kNone;
}

uint16_t ZB_AVDTP_PeerMtuForTesting(uint16_t a2dpHandle) {
    SignalInfo* info = signalByHandle(a2dpHandle);
    return info != nullptr ? info->peerMtu : 0;
}

uint16_t ZB_AVDTP_SignallingCidForTesting(uint16_t a2dpHandle) {
    SignalInfo* info = signalByHandle(a2dpHandle);
    return info != nullptr ? info->cid : 0;
}
