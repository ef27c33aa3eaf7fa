// AVDTP signalling channels: connecting, accepting, the connect indications
// of PSM 0x0019 (a new signalling channel or the media channel of a stream
// being opened), confirmations, disconnection and the handle lookups.
#include <cstring>

#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/profiles/avdtp/zb_avdtp_internal.h"

namespace avdtp {

namespace {

// Address given to connectCfm when a confirmed CID has no signalling record to take one from.
const uint8_t kNoAddress[6] = {};

// Linear search for the live signalling record of a peer. A missing context or a null address
// gives nullptr, so callers such as ZB_AVDTP_RemoteSupportsEdr need no check of their own.
SignalInfo* signalByAddress(const uint8_t* address) {
    Context* c = ctx();
    if (c == nullptr || address == nullptr) return nullptr;
    for (uint8_t i = 0; i < c->signalCount; ++i) {
        // A record with CID 0 is free and is passed over, even if it still holds the address of an
        // earlier peer.
        if (c->signals[i].cid != 0 && std::memcmp(c->signals[i].address, address, 6) == 0) return &c->signals[i];
    }
    return nullptr;
}

// The confirmation's common tail: the handle of the CID and slot 1.
void reportConnectCfm(uint16_t cid, const uint8_t* address, ZB_STATUS result) {
    ZB_LOG(ZB_LOG_DEFAULT, kLog, result, "AVDTP_CONNECT_CFM(addr=%:,result=%!)", address, unsigned(result));
    uint16_t handle = 0;
    // The application gets the status of this lookup, while result goes to the log alone. A failed
    // connect still arrives as an error because both callers release the record first: the CID is
    // then unknown and the handle stays 0.
    const ZB_STATUS status = ZB_AVDTP_GetHandleFromCid(cid, &handle);
    if (status != ZB_OK)
        ZB_LOG(ZB_LOG_ERROR, kLog, status, "AVDTP did not find a2dp handle from CID with result %!", unsigned(status));
    cb().connectCfm(address, handle, status);
}

// L2CAP's answer to a connect started by AVDTP_Connect, which files the record under this CID.
// Success stores the peer's MTU and failure frees the record; both end in connectCfm.
void ConnectCfmInt(uint16_t cid, uint16_t /*inMtu*/, uint16_t outMtu, ZB_STATUS result) {
    Context* c = ctx();
    if (c == nullptr) return;
    ++c->connectEvents;
    SignalInfo* info = ZB_AVDTP_FindSignalInfo(cid);
    uint8_t address[6];
    if (info == nullptr) {
        std::memcpy(address, kNoAddress, 6);
    } else {
        // Copied out before the release, since the report below still needs the address once the
        // record has been given back.
        std::memcpy(address, info->address, 6);
        if (result != ZB_OK) ReleaseSignal(info);
        else info->peerMtu = outMtu;
    }
    reportConnectCfm(cid, address, result);
}

// Serves an incoming channel that the application has not answered yet: ZB_AVDTP_ConnectInd
// installs it and AVDTP_Accept replaces it. It drops the peer's streams and record without calling
// disconnectInd.
void SignalingDisconnectBeforeAccept(uint16_t cid, ZB_STATUS reason) {
    ZB_LOG(ZB_LOG_INFO, kLog, reason, "Signaling channel disconnected prior to media bringup (CID %d) with %!", int(cid),
           unsigned(reason));
    Context* c = ctx();
    if (c == nullptr) return;
    SignalInfo* info = ZB_AVDTP_FindSignalInfo(cid);
    if (info == nullptr) {
        ZB_LOG(ZB_LOG_ERROR, kLog, ZB_STATUS_NOT_FOUND, "Signaling disconnect error %!", unsigned(ZB_STATUS_NOT_FOUND));
        return;
    }
    const uint8_t index = signalIndex(info);
    for (uint8_t i = 0; i < c->streamCount; ++i) {
        Stream* s = &c->streams[i];
        // remoteSeid 0 marks an unused stream record, and signalIndex ties a used one to its
        // signalling channel. The index alone would not tell whether the record is in use.
        if (s->remoteSeid == 0 || s->signalIndex != index) continue;
        if (s->mediaCid == 0) ZB_SoftAssert();
        ResetRemote(s);
    }
    // Freed after the streams, so that none is left with the index of a record the next peer may
    // be given.
    ReleaseSignal(info);
}

} // namespace

// Decides by address what the peer wants: without a signalling record it is opening a signalling
// channel, with one it can only be opening the media channel of a stream. A new signalling channel
// is left for AVDTP_Accept to answer; the other paths answer L2CAP here.
void ZB_AVDTP_ConnectInd(uint16_t psm, const uint8_t* address, uint16_t cid) {
    Context* c = ctx();
    if (c == nullptr) {
        // Null callbacks with 0 as the sixth argument refuse the channel; AVDTP_Accept passes the
        // same 0 when accept is false.
        ZB_L2CAP_Accept(nullptr, nullptr, nullptr, cid, nullptr, 0, nullptr);
        return;
    }
    ++c->connectRequests;
    ++c->connectEvents;
    SignalInfo* existing = signalByAddress(address);
    if (existing == nullptr) {
        SignalInfo* info = AllocSignal(cid, address);
        if (info == nullptr) {
            ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "AVDTP signaling channel allocation failed, rejecting");
            ZB_L2CAP_Accept(nullptr, nullptr, nullptr, cid, nullptr, 0, nullptr);
            return;
        }
        // Until the application decides, a lost channel has to free the record made above. If the
        // record stayed, the peer's next attempt would be taken for a media channel.
        const ZB_STATUS status = ZB_L2CAP_SetDisconnectCallback(cid, SignalingDisconnectBeforeAccept);
        if (status != ZB_OK)
            ZB_LOG(ZB_LOG_ERROR, kLog, status, "AVDTP disconnect complete not registered with %!", unsigned(status));
        ZB_LOG_TEXT(ZB_LOG_DEFAULT, kLog, "AVDTP_CONNECT_IND(addr=%:) cid %d", address, int(cid));
        uint16_t handle = 0;
        const ZB_STATUS lookup = ZB_AVDTP_GetHandleFromCid(cid, &handle);
        if (lookup != ZB_OK)
            ZB_LOG(ZB_LOG_ERROR, kLog, lookup, "AVDTP did not find a2dp handle from CID with result %!", unsigned(lookup));
        // Nothing has been accepted yet: the channel waits until the application calls
        // AVDTP_Accept with this handle.
        cb().connectInd(address, handle);
        return;
    }
    const uint8_t index = signalIndex(existing);
    Stream* opening = nullptr;
    for (uint8_t i = 0; i < c->streamCount; ++i) {
        Stream* s = &c->streams[i];
        // A media channel is expected by a stream in kOpening on this peer's signalling channel;
        // the first such stream takes it.
        if (s->remoteSeid != 0 && s->signalIndex == index && s->state == kOpening) {
            opening = s;
            break;
        }
    }
    if (opening != nullptr && opening->mediaCid == 0) {
        // Stored before the accept, so the stream already carries its CID if a media callback runs
        // inside ZB_L2CAP_Accept. clearMediaCid undoes this when the accept fails.
        opening->mediaCid = cid;
        HciTrace_SetAudioCid(cid);
        const ZB_STATUS status =
            ZB_L2CAP_Accept(MediaConnectCfm, MediaDisconnectInd, MediaRecvInd, cid, &c->mediaParams, 1, kConnectPolicy);
        if (status == ZB_OK) {
            ZB_L2CAP_RegisterFlushCallback(cid, MediaFlushInd);
            return;
        }
        ZB_LOG(ZB_LOG_ERROR, kLog, status, "ZB_L2CAP_Accept failed! cid=%d error = %!", int(cid), unsigned(status));
        clearMediaCid(opening);
    } else if (opening != nullptr) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Invalid ConnectInd Received: (mediaCID != 0)");
        // Nothing will take this channel: refused at once rather than left to
        // L2CAP's time-out.
        ZB_L2CAP_Accept(nullptr, nullptr, nullptr, cid, nullptr, 0, nullptr);
    } else {
        ZB_LOG(ZB_LOG_ERROR, kLog, ZB_AVDTP_CONNECTION_SEQ_ERROR, "Rejecting connect request %!",
               unsigned(ZB_AVDTP_CONNECTION_SEQ_ERROR));
        const ZB_STATUS status = ZB_L2CAP_Accept(nullptr, nullptr, nullptr, cid, nullptr, 0, nullptr);
        if (status != ZB_OK) ZB_LOG(ZB_LOG_ERROR, kLog, status, "ZB_L2CAP_Accept (reject) failed %!", unsigned(status));
    }
    ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Unknown Connect Indication Received. cid=%d psm=%d addr=%:", int(cid), int(psm),
                address);
}

// Confirmation for a channel taken by AVDTP_Accept. Unlike ConnectCfmInt, it reports nothing for
// an unknown CID.
void ConnectCfmAcp(uint16_t cid, uint16_t /*inMtu*/, uint16_t outMtu, ZB_STATUS result) {
    Context* c = ctx();
    if (c == nullptr) return;
    ++c->connectRequests;
    ++c->connectEvents;
    SignalInfo* info = ZB_AVDTP_FindSignalInfo(cid);
    if (info != nullptr) info->peerMtu = outMtu;
    ZB_LOG(ZB_LOG_INFO, kLog, result, "ConnectCfmAcp: %!", unsigned(result));
    if (info == nullptr) return;
    uint8_t address[6];
    std::memcpy(address, info->address, 6);
    // Freeing the record first is what turns a failed result into an error status, because
    // reportConnectCfm looks the CID up again.
    if (result != ZB_OK) ReleaseSignal(info);
    reportConnectCfm(cid, address, result);
}

// Tears down in stages: media channels, then streams, then the signalling record. With two streams
// A and B streaming, the first run disconnects A's channel and returns, the run after A's loss
// does the same for B, and the last one finds no media channel and calls disconnectInd.
void SignalingDisconnectInd(uint16_t cid, ZB_STATUS reason) {
    Context* c = ctx();
    if (c == nullptr) return;
    ZB_LOG(ZB_LOG_DEFAULT, kLog, reason, "Signaling channel disconnected (CID %d) %!", int(cid), unsigned(reason));
    SignalInfo* info = ZB_AVDTP_FindSignalInfo(cid);
    if (info != nullptr) {
        const uint8_t index = signalIndex(info);
        for (uint8_t i = 0; i < c->streamCount; ++i) {
            Stream* s = &c->streams[i];
            if (s->remoteSeid == 0 || s->signalIndex != index) continue;
            if (s->mediaCid != 0 && s->state != kDisconnecting) {
                // DISCONNECTING first: the media channel's loss (perhaps
                // inside the call) runs this handler again for the rest.
                const uint8_t before = s->state;
                // Kept in a local because the log and MediaDisconnectInd need it after
                // ZB_L2CAP_Disconnect, which may already have changed the stream.
                const uint16_t mediaCid = s->mediaCid;
                SetState(s, kDisconnecting);
                const ZB_STATUS status = ZB_L2CAP_Disconnect(mediaCid);
                if (status == ZB_OK) return;
                // The disconnect did not start, so the media handler is called by hand with the
                // signalling channel's reason. The old state goes back first, so that handler sees
                // the stream as it was.
                SetState(s, before);
                ZB_LOG(ZB_LOG_ERROR, kLog, status, "L2CAP_Disconnect: (CID %d) %!", int(mediaCid), unsigned(status));
                MediaDisconnectInd(mediaCid, reason);
                // The call above may have led to a full teardown. If the context is gone or the
                // CID no longer leads to the same record, info must not be used any more.
                if (ctx() == nullptr || ZB_AVDTP_FindSignalInfo(cid) != info) return;
            } else if (s->mediaCid != 0) {
                // Still waiting for this media channel to go.
                return;
            }
            // Tested again because MediaDisconnectInd may have emptied the stream already.
            if (s->remoteSeid != 0) ResetRemote(s);
        }
    }
    uint8_t address[6];
    uint16_t handle = 0;
    const ZB_STATUS status = ZB_AVDTP_GetHandleFromCid(cid, &handle);
    if (status != ZB_OK || info == nullptr) {
        ZB_LOG(ZB_LOG_ERROR, kLog, status, "Signaling disconnect error %!", unsigned(status));
        return;
    }
    std::memcpy(address, info->address, 6);
    // Released before the callback, with address and handle copied out, so the application can
    // call AVDTP_Connect for the same peer from inside disconnectInd. With the record still live
    // that would return ZB_STATUS_CONNECTION_EXISTS.
    ReleaseSignal(info);
    cb().disconnectInd(address, handle, reason);
}

} // namespace avdtp

using namespace avdtp;

// Starts an outgoing signalling channel, one per address. ZB_OK means that the attempt has begun;
// its outcome arrives in ConnectCfmInt.
ZB_STATUS AVDTP_Connect(const uint8_t* address) {
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, kLog, "AVDTP_Connect(addr=%:)", address);
    Context* c = ctx();
    if (c == nullptr) return ZB_STATUS_INVALID_STATE;
    if (address == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    if (signalByAddress(address) != nullptr) return ZB_STATUS_CONNECTION_EXISTS;
    // Without a free record the channel could never be reported: refused
    // before anything goes on the air.
    bool free = false;
    for (uint8_t i = 0; i < c->signalCount && !free; ++i) free = c->signals[i].cid == 0;
    if (!free) return ZB_AVDTP_OUT_OF_RESOURCES;
    uint16_t cid = 0;
    const ZB_STATUS status = ZB_L2CAP_Connect(ConnectCfmInt, SignalingDisconnectInd, SignalingRecvInd, ZB_AVDTP_PSM,
                                              address, &c->signallingParams, &cid, kConnectPolicy);
    if (status != ZB_OK) return status;
    ++c->connectRequests;
    // The CID is known only once ZB_L2CAP_Connect returns, so the record is made here.
    // ConnectCfmInt relies on it to find the address.
    AllocSignal(cid, address);
    return ZB_OK;
}

ZB_STATUS AVDTP_Accept(uint16_t a2dpHandle, bool accept) {
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, kLog, "AVDTP_Accept(a2dpHandle=%d,accept=%B)", int(a2dpHandle), int(accept));
    Context* c = ctx();
    if (c == nullptr) return ZB_STATUS_INVALID_STATE;
    SignalInfo* info = signalByHandle(a2dpHandle);
    if (info == nullptr) return ZB_STATUS_INVALID_STATE;
    const ZB_STATUS status = ZB_L2CAP_Accept(ConnectCfmAcp, SignalingDisconnectInd, SignalingRecvInd, info->cid,
                                             &c->signallingParams, accept ? 1 : 0, kConnectPolicy);
    // A refused or failed accept leaves no channel to track, so the record is freed and the handle
    // ends with it. An accepted channel swaps the early disconnect handler for the full one.
    if (status != ZB_OK || !accept) ReleaseSignal(info);
    else ZB_L2CAP_SetDisconnectCallback(info->cid, SignalingDisconnectInd);
    return status;
}

// Asks L2CAP to close the channel and leaves the record alone; SignalingDisconnectInd frees it
// when the loss is reported.
ZB_STATUS AVDTP_Disconnect(uint16_t a2dpHandle) {
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, kLog, "AVDTP_Disconnect(a2dpHandle=%d)", int(a2dpHandle));
    SignalInfo* info = signalByHandle(a2dpHandle);
    if (info == nullptr) return ZB_STATUS_NOT_CONNECTED;
    return ZB_L2CAP_Disconnect(info->cid);
}

ZB_STATUS ZB_AVDTP_GetHandleFromAddr(const uint8_t* address, uint16_t* a2dpHandle) {
    if (ctx() == nullptr) return ZB_STATUS_INVALID_STATE;
    SignalInfo* info = signalByAddress(address);
    if (info == nullptr) return ZB_STATUS_NOT_FOUND;
    if (a2dpHandle != nullptr) *a2dpHandle = info->a2dpHandle;
    return ZB_OK;
}

// On failure *a2dpHandle is left untouched, which is why callers set it to 0 beforehand. A null
// pointer is allowed and makes this a test for existence.
ZB_STATUS ZB_AVDTP_GetHandleFromCid(uint16_t cid, uint16_t* a2dpHandle) {
    if (ctx() == nullptr) return ZB_STATUS_INVALID_STATE;
    SignalInfo* info = ZB_AVDTP_FindSignalInfo(cid);
    if (info == nullptr) return ZB_STATUS_NOT_FOUND;
    if (a2dpHandle != nullptr) *a2dpHandle = info->a2dpHandle;
    return ZB_OK;
}

// False also covers a peer without a signalling record or without a known connection, so it does
// not prove that the device lacks EDR.
bool ZB_AVDTP_RemoteSupportsEdr(const uint8_t* address) {
    SignalInfo* info = signalByAddress(address);
    if (info == nullptr) return false;
    ZB_HCI_CONNECTION* connection = nullptr;
    if (ZB_L2CAP_GetConnectionForCid(info->cid, &connection) != ZB_OK || connection == nullptr) return false;
    return connection->acl.remoteEdr != 0;
}
