// AVDTP fast connect: signalling and media channels made open without
// signalling, the endpoint block of the descriptor, the configuration
// installed locally, and the clean-up.
#include <cstring>

#include "bluetooth/stack/devmgr/devmgr.h"
#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/profiles/avdtp/zb_avdtp_internal.h"

using namespace avdtp;

namespace {

constexpr uint16_t kFastConnectMtu = 1004;

void releaseChannel(uint16_t cid, ZB_HCI_CONNECTION* acl) {
    ZB_L2CAP_CHANNEL* channel = nullptr;
    if (ZB_ChanMan_GetChannel(cid, &channel) != ZB_OK || channel == nullptr) return;
    ZB_ChanMan_FreeChannel(channel);
    if (acl != nullptr) ZB_DEVMGR_ReleaseConnectionRef(acl);
}

} // namespace

ZB_STATUS ZB_AVDTP_createA2DPChannels(const uint8_t* address, const ZB_L2CAP_CONNECT_PARAMS* signalling,
                                      const ZB_L2CAP_CONNECT_PARAMS* media, uint16_t* signallingCid,
                                      uint16_t* mediaCid) {
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, kLog, "AVDTP_createA2DPChannels");
    if (ctx() == nullptr) return ZB_STATUS_INVALID_STATE;
    if (address == nullptr || signallingCid == nullptr || mediaCid == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    ZB_L2CAP_CONNECT_PARAMS signallingCopy{};
    if (signalling != nullptr) signallingCopy = *signalling;
    ZB_STATUS status = ZB_L2CAP_createChannelForFastConnect(ZB_AVDTP_PSM, signalling != nullptr ? &signallingCopy : nullptr,
                                                            address, ConnectCfmAcp, SignalingDisconnectInd,
                                                            SignalingRecvInd, signallingCid, kConnectPolicy);
    if (status != ZB_OK) {
        ZB_LOG(ZB_LOG_ERROR, kLog, status, "AVDTP_createA2DPChannels error creating A2DP signaling");
        return status;
    }
    ZB_LOG_TEXT(ZB_LOG_INFO, kLog, "AVDTP_createA2DPChannels signaling channel created");
    ZB_L2CAP_CONNECT_PARAMS mediaCopy{};
    if (media != nullptr) mediaCopy = *media;
    status = ZB_L2CAP_createChannelForFastConnect(ZB_AVDTP_PSM, media != nullptr ? &mediaCopy : nullptr, address,
                                                  MediaConnectCfm, MediaDisconnectInd, MediaRecvInd, mediaCid,
                                                  kConnectPolicy);
    if (status != ZB_OK) {
        ZB_LOG(ZB_LOG_ERROR, kLog, status, "ZB_AVDTP_createA2DPChannels error creating A2DP media");
        return status;
    }
    SignalInfo* info = AllocSignal(*signallingCid, address);
    if (info == nullptr) return ZB_AVDTP_OUT_OF_RESOURCES;
    // Nothing reports an MTU for a channel made without signalling; the
    // fast-connect value holds from the start.
    info->peerMtu = kFastConnectMtu;
    ZB_LOG_TEXT(ZB_LOG_INFO, kLog, "AVDTP_createA2DPChannels created signal for cid 0x%x with a2dp handle %d",
                unsigned(*signallingCid), int(info->a2dpHandle));
    return ZB_OK;
}

ZB_STATUS ZB_AVDTP_WriteEndpoints(ZB_AVDTP_WRITER* writer) {
    Context* c = ctx();
    const uint16_t countAt = writer->pos;
    ZB_AVDTP_WriteU8(writer, 0);
    if (c == nullptr) return ZB_OK;
    uint8_t n = 0;
    for (uint8_t i = 0; i < c->endpointCount; ++i) {
        const Endpoint& e = c->endpoints[i];
        if (e.seid == 0) continue;
        if (e.tsep > 1) ZB_SoftAssert();
        const bool inUse = (e.remotesInUse & 0x3F) >= e.maxRemotes;
        ZB_AVDTP_WriteU8(writer, static_cast<uint8_t>((e.seid << 2) | (inUse ? 0x02 : 0)));
        ZB_AVDTP_WriteU8(writer, static_cast<uint8_t>((e.mediaType & 0xF0) | ((e.tsep & 1) << 3)));
        ++n;
    }
    for (uint8_t i = 0; i < c->endpointCount; ++i) {
        const Endpoint& e = c->endpoints[i];
        if (e.seid == 0) continue;
        ZB_AVDTP_WriteU8(writer, static_cast<uint8_t>(ZB_AVDTP_CapsEncodedSize(e.localCaps, e.localCount) & 0xFF));
        ZB_AVDTP_EncodeCaps(writer, e.localCaps, e.localCount, true);
    }
    if (countAt < writer->size) writer->data[countAt] = n;
    return ZB_OK;
}

ZB_STATUS ZB_AVDTP_FastConnectSetConfig(uint16_t a2dpHandle, uint8_t remoteSeid, uint8_t localSeid,
                                        const ZB_AVDTP_CAP* caps, uint8_t count, uint16_t* streamHandle,
                                        uint16_t mediaCid) {
    Context* c = ctx();
    if (c == nullptr) return ZB_STATUS_INVALID_STATE;
    SignalInfo* info = signalByHandle(a2dpHandle);
    if (info == nullptr) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "ZB_AVDTP_FastConnectSetConfig error get CID for A2DP handle %d", int(a2dpHandle));
        return ZB_STATUS_NOT_FOUND;
    }
    Endpoint* e = endpointBySeid(localSeid);
    if (e == nullptr) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "ZB_AVDTP_FastConnectSetConfig error get local EP for seid %d", int(localSeid));
        return ZB_STATUS_NOT_FOUND;
    }
    if (e->pendingCaps != nullptr) {
        ZB_SoftAssert();
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "ZB_AVDTP_FastConnectSetConfig error Caps");
        return ZB_BUSY_FAIL;
    }
    Stream* s = AllocRemote(remoteSeid);
    if (s == nullptr) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "ZB_AVDTP_FastConnectSetConfig error remote");
        return ZB_AVDTP_OUT_OF_RESOURCES;
    }
    s->signalIndex = signalIndex(info);
    s->endpointIndex = static_cast<uint8_t>(e - c->endpoints);
    s->mediaCid = mediaCid;
    SetState(s, kOpen);
    HciTrace_SetAudioCid(mediaCid);
    ZB_L2CAP_CHANNEL* channel = nullptr;
    if (ZB_ChanMan_GetChannel(mediaCid, &channel) == ZB_OK && channel != nullptr) {
        if (const ZB_L2CAP_DYNAMIC_INFO* d = ZB_ChanMan_GetDynamicInfo(channel)) HciTrace_SetAudioCid(d->remoteCid);
    }
    ZB_L2CAP_RegisterFlushCallback(mediaCid, MediaFlushInd);
    const uint16_t handle = GetHandleFromRemote(s);
    if (streamHandle != nullptr) *streamHandle = handle;
    if (handle == 0) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "ZB_AVDTP_FastConnectSetConfig error remote handle");
        return ZB_STATUS_INVALID_HANDLE;
    }
    SignalInfo* byCid = ZB_AVDTP_FindSignalInfo(info->cid);
    if (byCid == nullptr) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "ZB_AVDTP_FastConnectSetConfig error Signal");
        return ZB_STATUS_CHANNEL_NOT_FOUND;
    }
    byCid->peerMtu = kFastConnectMtu;
    const ZB_STATUS status = ZB_AVDTP_CopyCaps(caps, count, &e->pendingCaps, &e->pendingCount);
    if (status != ZB_OK) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "ZB_AVDTP_FastConnectSetConfig error Copy Caps");
        freePending(e);
        EmptyRemote(s);
        return status;
    }
    replaceConfigured(e, e->pendingCaps, e->pendingCount);
    e->pendingCaps = nullptr;
    e->pendingCount = 0;
    linkToEndpoint(s, e);
    return ZB_OK;
}

ZB_STATUS ZB_AVDTP_cleanFastConnectA2DP(const uint8_t* address, uint16_t signallingCid, uint16_t mediaCid,
                                        uint8_t localSeid) {
    if (ctx() == nullptr) return ZB_STATUS_INVALID_STATE;
    Endpoint* e = endpointBySeid(localSeid);
    ZB_HCI_CONNECTION* acl = address != nullptr ? ZB_HCI_AclConnectionFromAddr(address) : nullptr;
    if (acl == nullptr) ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "ZB_AVDTP_cleanFastConnectA2DP NULL Handle");
    if (mediaCid != 0) {
        if (Stream* s = streamByMediaCid(mediaCid)) EmptyRemote(s);
        releaseChannel(mediaCid, acl);
    }
    if (signallingCid != 0) {
        if (SignalInfo* info = ZB_AVDTP_FindSignalInfo(signallingCid)) ReleaseSignal(info);
        releaseChannel(signallingCid, acl);
    }
    if (e != nullptr) {
        ZB_LOG_TEXT(ZB_LOG_INFO, kLog, "ZB_AVDTP_cleanFastConnectA2DP Free Caps");
        ResetEndpoint(e);
    }
    return ZB_OK;
}
