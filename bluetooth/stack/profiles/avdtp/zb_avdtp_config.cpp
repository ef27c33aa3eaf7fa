// AVDTP discovery and configuration: DISCOVER, GET_CAPABILITIES,
// GET_ALL_CAPABILITIES, SET_CONFIGURATION, GET_CONFIGURATION and
// RECONFIGURE in both directions, and the per-device 48 kHz adaptation.
#include <cstring>

#include "bluetooth/stack/profiles/avdtp/zb_avdtp_internal.h"

namespace avdtp {

// Gives 0 for an unknown CID, since the failed lookup leaves handle as it was set here. The soft
// assert marks that case as unexpected.
uint16_t a2dpHandleOfCid(uint16_t cid) {
    uint16_t handle = 0;
    if (ZB_AVDTP_GetHandleFromCid(cid, &handle) != ZB_OK) ZB_SoftAssert();
    return handle;
}

// Matches a peer's answer to the stream whose command carried the label, as AVDTP_SetConfig stores
// it in the stream. The result is the index plus one, so that 0 can mean no match: the stream at
// index 2 gives handle 3.
uint16_t GetRemoteByTransaction(uint16_t cid, uint8_t label) {
    Context* c = ctx();
    SignalInfo* info = ZB_AVDTP_FindSignalInfo(cid);
    if (info == nullptr) return 0;
    const uint8_t index = signalIndex(info);
    for (uint8_t i = 0; i < c->streamCount; ++i) {
        Stream* s = &c->streams[i];
        if (s->remoteSeid == 0 || s->signalIndex != index || s->label != label) continue;
        // One answer uses the label up. A repeated answer then finds no stream, and a later
        // command with the same label cannot be matched to this one.
        s->label = kNone;
        ZB_LOG_TEXT(ZB_LOG_DEBUG, kLog, "Found handle at %d (i+1) with transaction: %d and signal: %d", int(i + 1),
                    int(label), 0);
        return static_cast<uint16_t>(i + 1);
    }
    return 0;
}

// Finds the stream a peer means when its command names a local endpoint by SEID. The search stays
// within this peer's signalling channel because an endpoint can serve streams of several peers.
Stream* GetRemoteByLocalSeid(uint16_t cid, uint8_t seid) {
    Context* c = ctx();
    SignalInfo* info = ZB_AVDTP_FindSignalInfo(cid);
    if (info == nullptr) return nullptr;
    const uint8_t index = signalIndex(info);
    for (uint8_t i = 0; i < c->streamCount; ++i) {
        Stream* s = &c->streams[i];
        if (s->remoteSeid == 0 || s->signalIndex != index) continue;
        const Endpoint* e = endpointOf(s);
        if (e != nullptr && e->seid == seid) return s;
    }
    return nullptr;
}

namespace {

void freeParsed(ZB_AVDTP_CAP* caps, uint8_t count) { ZB_AVDTP_FreeCaps(caps, count); }

// Answers to GET_CAPABILITIES and GET_ALL_CAPABILITIES.
uint8_t recvCaps(uint16_t cid, ZB_AVDTP_READER* reader, uint8_t label, uint8_t type, bool all) {
    const uint8_t signal = all ? kGetAllCapabilities : kGetCapabilities;
    if (type == kGeneralReject) return 0;
    if (type == kCommand) {
        if (ZB_AVDTP_ReaderLeft(*reader) < 1) {
            sendSimpleResponse(cid, label, signal, ZB_AVDTP_ERR_BAD_LENGTH);
            return ZB_AVDTP_ERR_BAD_LENGTH;
        }
        const uint8_t seid = seidOf(ZB_AVDTP_ReadU8(reader));
        Endpoint* e = endpointBySeid(seid);
        if (e == nullptr) {
            ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Get caps received for unknown seid %d", int(seid));
            sendSimpleResponse(cid, label, signal, ZB_AVDTP_ERR_BAD_ACP_SEID);
            return ZB_AVDTP_ERR_BAD_ACP_SEID;
        }
        // The full local list goes out for a sink, for an endpoint not configured yet and for one
        // limited to a single stream. A configured source that can serve several streams offers
        // its current configuration instead, so that a second peer picks the format already in
        // use.
        if (e->tsep == 1 || e->configuredCaps == nullptr || e->maxRemotes <= 1) {
            ZB_LOG_TEXT(ZB_LOG_INFO, kLog, all ? "Returning All Capabilities" : "Returning Capabilities");
            // The list is shared by all peers and edited in place, so it has to be adapted again
            // for each request; otherwise it would still carry the sample rate chosen for the peer
            // that asked before.
            for (uint8_t i = 0; i < e->localCount; ++i) ZB_AVDTP_Update48KHzCap(cid, &e->localCaps[i]);
            sendCapsResponse(cid, label, signal, e->localCaps, e->localCount, all);
        } else {
            ZB_LOG_TEXT(ZB_LOG_INFO, kLog, "2-Play Source: Returning Config as Caps");
            sendCapsResponse(cid, label, kGetCapabilities, e->configuredCaps, e->configuredCount, false);
        }
        return 0;
    }
    Context* c = ctx();
    const uint16_t handle = a2dpHandleOfCid(cid);
    // These stay null and 0 for a reject, and the confirmation then carries the error alone.
    ZB_AVDTP_CAP* caps = nullptr;
    uint8_t count = 0;
    uint8_t error;
    if (type == kAccept) error = ZB_AVDTP_ParseCaps(reader, &caps, &count);
    else error = readRejectError(reader);
    // The answer does not name its endpoint, so the SEID comes from lastCapsSeid, which
    // sendToHandle stored with the request. The context has one such field, holding the SEID of
    // the latest request. getAllCapsCfm may be null, while getCapsCfm has to be set.
    if (!all) cb().getCapsCfm(label, handle, c->lastCapsSeid, caps, count, error);
    else if (cb().getAllCapsCfm != nullptr) cb().getAllCapsCfm(label, handle, c->lastCapsSeid, caps, count, error);
    // The list lives only as long as the callback, which must copy whatever it wants to keep.
    freeParsed(caps, count);
    return 0;
}

// Reads the category and error of a peer's reject naming a category.
void readCategoryReject(ZB_AVDTP_READER* reader, uint8_t* category, uint8_t* error) {
    // Fewer than two bytes cannot hold both fields, so neither is read and the caller gets a
    // length error with category 0.
    if (ZB_AVDTP_ReaderLeft(*reader) < 2) {
        *category = 0;
        *error = ZB_AVDTP_ERR_BAD_LENGTH;
        return;
    }
    *category = ZB_AVDTP_ReadU8(reader);
    *error = ZB_AVDTP_ReadU8(reader);
    // An error of 0 would reach the application as success although the peer refused, so it is
    // replaced by a format error.
    if (*error == 0) {
        *error = ZB_AVDTP_ERR_BAD_PAYLOAD_FORMAT;
        *category = 0;
    }
}

} // namespace

uint8_t Recv_Discover(uint16_t cid, ZB_AVDTP_READER* reader, uint8_t label, uint8_t type) {
    Context* c = ctx();
    if (type == kGeneralReject) return 0;
    if (type == kCommand) {
        // An upper bound: two header bytes and two for each endpoint slot. Slots with SEID 0 are
        // skipped, so n can end lower: four slots with one empty allocate 10 bytes and send 8.
        const uint16_t length = static_cast<uint16_t>(2 + 2 * c->endpointCount);
        auto* m = static_cast<uint8_t*>(ZB_Malloc(length));
        if (m == nullptr) {
            sendSimpleResponse(cid, label, kDiscover, ZB_AVDTP_ERR_OUT_OF_RESOURCES);
            return ZB_AVDTP_ERR_OUT_OF_RESOURCES;
        }
        uint16_t n = 0;
        m[n++] = static_cast<uint8_t>((label << 4) | kAccept);
        m[n++] = kDiscover;
        int entries = 0;
        for (uint8_t i = 0; i < c->endpointCount; ++i) {
            const Endpoint& e = c->endpoints[i];
            if (e.seid == 0) continue;
            // The low six bits of remotesInUse count the endpoint's streams. With maxRemotes 2,
            // the endpoint is reported as in use from the second stream on.
            const bool inUse = (e.remotesInUse & 0x3F) >= e.maxRemotes;
            // The SEID sits above the in-use bit: SEID 5 in use gives (5 << 2) | 0x02 = 0x16, and
            // 0x14 when it is free.
            m[n++] = static_cast<uint8_t>((e.seid << 2) | (inUse ? 0x02 : 0));
            // The media type is kept in the upper four bits already, so it is masked and not
            // shifted. A sink (tsep 1) with media type 0 gives 0x08.
            m[n++] = static_cast<uint8_t>((e.mediaType & 0xF0) | ((e.tsep & 1) << 3));
            ++entries;
        }
        ZB_LOG_TEXT(ZB_LOG_INFO, kLog, "Returning %d endpoints", entries);
        // The buffer is handed over here and is not freed in this function; n, not length, is the
        // size that counts.
        QueueSignal(cid, m, n);
        return 0;
    }
    const uint16_t handle = a2dpHandleOfCid(cid);
    if (type == kReject) {
        cb().discoverCfm(label, handle, nullptr, 0, readRejectError(reader));
        return 0;
    }
    // Each endpoint takes two bytes, and an odd byte at the end is dropped: 7 bytes left give 3
    // entries.
    const uint8_t count = static_cast<uint8_t>(ZB_AVDTP_ReaderLeft(*reader) / 2);
    if (count == 0) return 0;
    auto* entries = static_cast<ZB_AVDTP_DISCOVER_ENTRY*>(ZB_Calloc(sizeof(ZB_AVDTP_DISCOVER_ENTRY) * count));
    if (entries == nullptr) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Error - out of memory");
        return ZB_AVDTP_ERR_OUT_OF_RESOURCES;
    }
    for (uint8_t i = 0; i < count; ++i) {
        const uint8_t b0 = ZB_AVDTP_ReadU8(reader);
        const uint8_t b1 = ZB_AVDTP_ReadU8(reader);
        // The reverse of the packing above: the bytes 0x16 and 0x08 give in-use 1 from (0x16 >> 1)
        // & 1 and tsep 1 from (0x08 >> 3) & 1, logged as SNK.
        entries[i] = {static_cast<uint8_t>(b1 & 0xF0), static_cast<uint8_t>((b1 >> 3) & 1), seidOf(b0),
                      static_cast<uint8_t>((b0 >> 1) & 1)};
        ZB_LOG_TEXT(ZB_LOG_INFO, kLog, "seid %2d - inUse %B - mediaType %d - dir %s", int(entries[i].seid),
                    int(entries[i].inUse), int(entries[i].mediaType), entries[i].tsep ? "SNK" : "SRC");
    }
    cb().discoverCfm(label, handle, entries, count, reader->bad ? ZB_AVDTP_ERR_BAD_LENGTH : 0);
    // The entries are freed as soon as the callback returns, so the application has to copy those
    // it needs.
    ZB_Free(entries);
    return 0;
}

uint8_t Recv_GetCaps(uint16_t cid, ZB_AVDTP_READER* reader, uint8_t label, uint8_t type) {
    return recvCaps(cid, reader, label, type, false);
}

uint8_t Recv_GetAllCaps(uint16_t cid, ZB_AVDTP_READER* reader, uint8_t label, uint8_t type) {
    return recvCaps(cid, reader, label, type, true);
}

// A command reserves a stream, parks the peer's capabilities on the endpoint and leaves the answer
// to AVDTP_SetConfigRsp. An answer is matched by label and finishes or undoes what AVDTP_SetConfig
// began.
uint8_t Recv_SetConfig(uint16_t cid, ZB_AVDTP_READER* reader, uint8_t label, uint8_t type) {
    Context* c = ctx();
    if (type == kGeneralReject) return 0;
    if (type == kCommand) {
        ZB_AVDTP_CAP* caps = nullptr;
        uint8_t count = 0;
        uint8_t error = 0;
        uint8_t acpSeid = 0;
        uint8_t intSeid = 0;
        if (ZB_AVDTP_ReaderLeft(*reader) < 2) {
            error = ZB_AVDTP_ERR_BAD_LENGTH;
        } else {
            acpSeid = seidOf(ZB_AVDTP_ReadU8(reader));
            intSeid = seidOf(ZB_AVDTP_ReadU8(reader));
            error = ZB_AVDTP_ParseCaps(reader, &caps, &count);
        }
        // Covers both a command too short for its two SEIDs and a capability list cut off in the
        // middle; the peer is told of a transport format error in either case.
        if (error == ZB_AVDTP_ERR_BAD_LENGTH) error = ZB_AVDTP_ERR_BAD_MEDIA_TRANSPORT_FORMAT;
        Endpoint* e = nullptr;
        Stream* s = nullptr;
        if (error == 0) {
            e = endpointBySeid(acpSeid);
            if (e == nullptr) error = ZB_AVDTP_ERR_BAD_ACP_SEID;
            else if ((e->remotesInUse & 0x3F) >= e->maxRemotes) error = ZB_AVDTP_ERR_SEP_IN_USE;
            else if (e->pendingCaps != nullptr) error = ZB_AVDTP_ERR_OUT_OF_RESOURCES;
        }
        // The stream is reserved after the endpoint checks, so none of those has to give it back.
        // The one failure that can follow, a missing signalling record, empties it again.
        if (error == 0) {
            ZB_LOG_TEXT(ZB_LOG_INFO, kLog, "In Recv_SetConfig, allocating endpoint");
            s = AllocRemote(intSeid);
            if (s == nullptr) error = ZB_AVDTP_ERR_OUT_OF_RESOURCES;
        }
        SignalInfo* info = ZB_AVDTP_FindSignalInfo(cid);
        if (error == 0 && info == nullptr) {
            EmptyRemote(s);
            error = ZB_AVDTP_ERR_NO_SIGNALLING;
        }
        if (error != 0) {
            ZB_AVDTP_FreeCaps(caps, count);
            sendCategoryResponse(cid, label, kSetConfiguration, 0, error);
            return error;
        }
        s->signalIndex = signalIndex(info);
        s->endpointIndex = static_cast<uint8_t>(e - c->endpoints);
        // The endpoint owns caps from here on, so the list is not freed in this function. Being
        // non-null, it also turns away a second SET_CONFIGURATION until the application has
        // answered. The callback sees this same list and must not read it after refusing through
        // AVDTP_SetConfigRsp, which frees it.
        e->pendingCaps = caps;
        e->pendingCount = count;
        cb().setConfigInd(label, info->a2dpHandle, acpSeid, intSeid, GetHandleFromRemote(s), caps, count);
        return 0;
    }
    const uint16_t handle = GetRemoteByTransaction(cid, label);
    Stream* s = streamOf(handle);
    // No stream waits for this label, so the application is told with handle 0 and there is
    // nothing to undo.
    if (s == nullptr) {
        cb().setConfigCfm(label, 0, 0, ZB_AVDTP_ERR_UNKNOWN_LABEL);
        return 0;
    }
    Endpoint* e = endpointOf(s);
    if (type == kAccept) {
        if (e != nullptr) {
            SetState(s, kConfigured);
            // The pending list becomes the configured one. The pending field is then cleared, not
            // freed: with both fields holding the same list, a later freePending would destroy the
            // active configuration.
            replaceConfigured(e, e->pendingCaps, e->pendingCount);
            e->pendingCaps = nullptr;
            e->pendingCount = 0;
            linkToEndpoint(s, e);
        }
        cb().setConfigCfm(label, handle, 0, 0);
        return 0;
    }
    uint8_t category = 0;
    uint8_t error = 0;
    readCategoryReject(reader, &category, &error);
    if (e != nullptr) freePending(e);
    // The stream never became the endpoint's: it is released at once, so a
    // retry finds a free record (the endpoint's count is not touched).
    cb().setConfigCfm(label, handle, category, error);
    // The callback has run by now, while the handle still named the stream, and it may have
    // released or reused the record. It is emptied only if the handle still leads to the same
    // stream and that stream is idle.
    if (streamOf(handle) == s && s->state == kIdle) EmptyRemote(s);
    return 0;
}

uint8_t Recv_GetConfig(uint16_t cid, ZB_AVDTP_READER* reader, uint8_t label, uint8_t type) {
    if (type == kGeneralReject) return 0;
    if (type == kCommand) {
        if (ZB_AVDTP_ReaderLeft(*reader) < 1) {
            sendSimpleResponse(cid, label, kGetConfiguration, ZB_AVDTP_ERR_BAD_LENGTH);
            return ZB_AVDTP_ERR_BAD_LENGTH;
        }
        Endpoint* e = endpointBySeid(seidOf(ZB_AVDTP_ReadU8(reader)));
        if (e == nullptr) {
            sendSimpleResponse(cid, label, kGetConfiguration, ZB_AVDTP_ERR_BAD_ACP_SEID);
            return ZB_AVDTP_ERR_BAD_ACP_SEID;
        }
        sendCapsResponse(cid, label, kGetConfiguration, e->configuredCaps, e->configuredCount, false);
        return 0;
    }
    const uint16_t handle = GetRemoteByTransaction(cid, label);
    if (type == kAccept) {
        // Without a matching stream the peer's list is not even parsed; the confirmation carries
        // handle 0 and an error.
        if (handle == 0) {
            cb().getConfigCfm(label, 0, nullptr, 0, ZB_AVDTP_ERR_BAD_ACP_SEID);
            return 0;
        }
        ZB_AVDTP_CAP* caps = nullptr;
        uint8_t count = 0;
        const uint8_t error = ZB_AVDTP_ParseCaps(reader, &caps, &count);
        cb().getConfigCfm(label, handle, caps, count, error);
        ZB_AVDTP_FreeCaps(caps, count);
        return 0;
    }
    uint8_t error = readRejectError(reader);
    // An unknown label outweighs the peer's own error code, since no stream is there for that code
    // to apply to.
    if (handle == 0) error = ZB_AVDTP_ERR_UNKNOWN_LABEL;
    cb().getConfigCfm(label, handle, nullptr, 0, error);
    return 0;
}

// A command is taken for a stream in kOpen alone. The new settings wait in pendingCaps until the
// application answers through AVDTP_ReconfigureRsp, so the configuration in force stays untouched
// until then.
uint8_t Recv_Reconfigure(uint16_t cid, ZB_AVDTP_READER* reader, uint8_t label, uint8_t type) {
    if (type == kGeneralReject) return 0;
    if (type == kCommand) {
        uint8_t error = 0;
        ZB_AVDTP_CAP* caps = nullptr;
        uint8_t count = 0;
        Stream* s = nullptr;
        Endpoint* e = nullptr;
        // This callback is optional. Without it nobody could decide on the request, so the command
        // is refused before anything is parsed.
        if (cb().reconfigureInd == nullptr) {
            error = ZB_AVDTP_ERR_NOT_SUPPORTED_COMMAND;
        } else if (ZB_AVDTP_ReaderLeft(*reader) < 1) {
            error = ZB_AVDTP_ERR_BAD_LENGTH;
        } else {
            const uint8_t seid = seidOf(ZB_AVDTP_ReadU8(reader));
            error = ZB_AVDTP_ParseCaps(reader, &caps, &count);
            if (error == 0) {
                s = GetRemoteByLocalSeid(cid, seid);
                e = s != nullptr ? endpointOf(s) : nullptr;
                if (e == nullptr) {
                    error = ZB_AVDTP_ERR_SEP_NOT_IN_USE;
                } else if (s->state != kOpen) {
                    error = ZB_AVDTP_ERR_BAD_STATE;
                } else if (e->pendingCaps != nullptr) {
                    error = ZB_AVDTP_ERR_OUT_OF_RESOURCES;
                } else {
                    ZB_AVDTP_CAP* merged = nullptr;
                    uint8_t mergedCount = 0;
                    // The command's settings are combined with the current configuration. The
                    // pending list is therefore a whole one, which replaceConfigured can later put
                    // in place of the old without losing categories the peer did not repeat.
                    if (ZB_AVDTP_MergeCaps(caps, count, e->configuredCaps, e->configuredCount, &merged,
                                           &mergedCount) != ZB_OK) {
                        error = ZB_AVDTP_ERR_OUT_OF_RESOURCES;
                    } else {
                        e->pendingCaps = merged;
                        e->pendingCount = mergedCount;
                    }
                }
                if ((error == ZB_AVDTP_ERR_BAD_STATE || error == ZB_AVDTP_ERR_OUT_OF_RESOURCES) && e != nullptr &&
                    error != 0)
                    freePending(e);
            }
        }
        if (error != 0) {
            ZB_AVDTP_FreeCaps(caps, count);
            sendCategoryResponse(cid, label, kReconfigure, 0, error);
            return error;
        }
        // The application sees what the peer sent, not the merged list. The parsed list can be
        // freed right after the call because the endpoint holds the merged one.
        cb().reconfigureInd(label, GetHandleFromRemote(s), caps, count);
        ZB_AVDTP_FreeCaps(caps, count);
        return 0;
    }
    const uint16_t handle = GetRemoteByTransaction(cid, label);
    Stream* s = streamOf(handle);
    Endpoint* e = s != nullptr ? endpointOf(s) : nullptr;
    if (type == kAccept) {
        // An unknown label leaves e null; then no configuration is replaced, and the confirmation
        // goes out with handle 0 and error 1.
        if (e != nullptr && e->pendingCaps != nullptr) {
            replaceConfigured(e, e->pendingCaps, e->pendingCount);
            e->pendingCaps = nullptr;
            e->pendingCount = 0;
        }
        if (cb().reconfigureCfm != nullptr) cb().reconfigureCfm(label, handle, 0, handle == 0 ? 1 : 0);
        return 0;
    }
    uint8_t category = 0;
    uint8_t error = 0;
    readCategoryReject(reader, &category, &error);
    // The peer refused, so the proposed settings are dropped and the endpoint's configured list
    // stays in force.
    if (e != nullptr) freePending(e);
    if (cb().reconfigureCfm != nullptr) cb().reconfigureCfm(label, handle, category, error);
    return 0;
}

} // namespace avdtp

using namespace avdtp;

namespace {

// Common path of the discovery commands: finds the channel by handle, draws the next label and
// sends. The label is what ties the later confirmation to this request.
ZB_STATUS sendToHandle(uint16_t a2dpHandle, uint8_t* label, uint8_t signal, uint8_t seid, bool withSeid) {
    if (ctx() == nullptr) return ZB_STATUS_INVALID_STATE;
    SignalInfo* info = signalByHandle(a2dpHandle);
    if (info == nullptr) return ZB_STATUS_NOT_FOUND;
    const uint8_t l = NextLabel(info);
    // Written before the send, so the caller has it by the time an answer can arrive; it is also
    // written when the send then fails.
    if (label != nullptr) *label = l;
    if (withSeid) {
        // recvCaps passes this SEID to the confirmation, so it must be set before the command goes
        // out. Discover comes without a SEID and leaves the stored value alone.
        ctx()->lastCapsSeid = seid;
        return sendSeidCommand(info->cid, l, signal, seid);
    }
    return sendSimpleCommand(info->cid, l, signal);
}

} // namespace

// The status covers the sending alone; the endpoints arrive later in discoverCfm under the same
// label.
ZB_STATUS AVDTP_Discover(uint16_t a2dpHandle, uint8_t* label) {
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, kLog, "AVDTP_Discover(a2dpHandle=%d)", int(a2dpHandle));
    return sendToHandle(a2dpHandle, label, kDiscover, 0, false);
}

ZB_STATUS AVDTP_GetCap(uint16_t a2dpHandle, uint8_t remoteSeid, uint8_t* label) {
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, kLog, "AVDTP_GetCap(a2dp handle=%d,seid=%d)", int(a2dpHandle), int(remoteSeid));
    return sendToHandle(a2dpHandle, label, kGetCapabilities, remoteSeid, true);
}

ZB_STATUS AVDTP_GetAllCaps(uint16_t a2dpHandle, uint8_t remoteSeid, uint8_t* label) {
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, kLog, "AVDTP_GetAllCaps(a2dpHandle=%d:,seid=%d)", int(a2dpHandle), int(remoteSeid));
    return sendToHandle(a2dpHandle, label, kGetAllCapabilities, remoteSeid, true);
}

// Reserves a stream, parks a copy of the capabilities on the local endpoint and sends the command.
// The stream counts as configured only when Recv_SetConfig gets the peer's accept.
ZB_STATUS AVDTP_SetConfig(uint16_t a2dpHandle, uint8_t remoteSeid, uint8_t localSeid, const ZB_AVDTP_CAP* caps,
                          uint8_t count, uint8_t* label, uint16_t* streamHandle) {
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, kLog, "AVDTP_SetConfig(a2dpHandle=%d,remoteSEID=%d,localSEID=%d,caps=0x%x,numCaps=%d)",
                int(a2dpHandle), int(remoteSeid), int(localSeid), unsigned(reinterpret_cast<uintptr_t>(caps)),
                int(count));
    Context* c = ctx();
    if (c == nullptr) return ZB_STATUS_INVALID_STATE;
    SignalInfo* info = signalByHandle(a2dpHandle);
    Endpoint* e = endpointBySeid(localSeid);
    if (info == nullptr || e == nullptr) return ZB_STATUS_NOT_FOUND;
    // An endpoint has room for one pending list, so a second exchange has to wait until the first
    // is answered.
    if (e->pendingCaps != nullptr) {
        ZB_SoftAssert();
        return ZB_BUSY_FAIL;
    }
    ZB_LOG_TEXT(ZB_LOG_INFO, kLog, "In SetConfig, allocating endpoint");
    Stream* s = AllocRemote(remoteSeid);
    if (s == nullptr) return ZB_AVDTP_OUT_OF_RESOURCES;
    s->signalIndex = signalIndex(info);
    s->endpointIndex = static_cast<uint8_t>(e - c->endpoints);
    // The handle and the label are written before the outcome is known. They mean something only
    // with ZB_OK, since a failure below empties the stream again.
    if (streamHandle != nullptr) *streamHandle = GetHandleFromRemote(s);
    const uint8_t l = NextLabel(info);
    if (label != nullptr) *label = l;
    // The endpoint gets its own copy, which outlives this call and is needed when the accept
    // comes. The command itself is built from the caller's list.
    ZB_STATUS status = ZB_AVDTP_CopyCaps(caps, count, &e->pendingCaps, &e->pendingCount);
    if (status == ZB_OK) status = sendSetConfigCommand(info->cid, l, remoteSeid, localSeid, caps, count);
    if (status == ZB_OK) {
        // Set once the command is out. This is the mark by which GetRemoteByTransaction finds the
        // stream when the answer arrives.
        s->label = l;
        return ZB_OK;
    }
    // Undoes both reservations, so that the endpoint takes a new attempt and the stream record is
    // free again.
    freePending(e);
    EmptyRemote(s);
    return status;
}

// The application's answer to setConfigInd; label must be the one given there, as the peer matches
// the response by it.
ZB_STATUS AVDTP_SetConfigRsp(uint16_t streamHandle, uint8_t label, uint8_t category, uint8_t error) {
    Context* c = ctx();
    if (c == nullptr) return ZB_STATUS_INVALID_STATE;
    Stream* s = streamOf(streamHandle);
    Endpoint* e = s != nullptr ? endpointOf(s) : nullptr;
    SignalInfo* info = s != nullptr ? signalOf(s) : nullptr;
    if (e == nullptr || info == nullptr) return ZB_STATUS_NOT_FOUND;
    if (error != 0) {
        // A refusal gives up the pending list and the stream before the reject is sent, so the
        // stream handle is dead whatever status comes back.
        freePending(e);
        EmptyRemote(s);
        return sendCategoryResponse(info->cid, label, kSetConfiguration, category, error);
    }
    // The accept goes out first. If it cannot be sent, the stream and its pending list stay as
    // they were and the endpoint is not switched to the new settings.
    const ZB_STATUS status = sendSimpleResponse(info->cid, label, kSetConfiguration, 0);
    if (status != ZB_OK) return status;
    SetState(s, kConfigured);
    replaceConfigured(e, e->pendingCaps, e->pendingCount);
    e->pendingCaps = nullptr;
    e->pendingCount = 0;
    linkToEndpoint(s, e);
    return ZB_OK;
}

ZB_STATUS AVDTP_ReconfigureRsp(uint16_t streamHandle, uint8_t label, uint8_t category, uint8_t error) {
    if (ctx() == nullptr) return ZB_STATUS_INVALID_STATE;
    Stream* s = streamOf(streamHandle);
    Endpoint* e = s != nullptr ? endpointOf(s) : nullptr;
    SignalInfo* info = s != nullptr ? signalOf(s) : nullptr;
    if (e == nullptr || info == nullptr) return ZB_STATUS_NOT_FOUND;
    // The state may have changed since reconfigureInd, so it is checked again; outside kOpen
    // nothing is sent and the pending list is kept.
    if (s->state != kOpen) return ZB_STATUS_INVALID_STATE;
    if (error != 0) {
        freePending(e);
    } else if (e->pendingCaps != nullptr) {
        // As in AVDTP_SetConfigRsp, the list changes hands and the pending field is cleared
        // without freeing it. Here the swap comes before the answer.
        replaceConfigured(e, e->pendingCaps, e->pendingCount);
        e->pendingCaps = nullptr;
        e->pendingCount = 0;
    }
    return sendCategoryResponse(info->cid, label, kReconfigure, category, error);
}

// Stores the choice in the peer's signalling record, bit 0 for SBC and bit 1 for AAC-LC. It takes
// effect when recvCaps next adapts the local list for this peer.
ZB_STATUS ZB_AVDTP_Disable48KHz(uint16_t a2dpHandle, uint32_t bitmap) {
    if (ctx() == nullptr) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "ZB_AVDTP_Disable48KHz failed to obtain CID for A2DP handle %d", int(a2dpHandle));
        return ZB_STATUS_INVALID_STATE;
    }
    SignalInfo* info = signalByHandle(a2dpHandle);
    if (info == nullptr) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "ZB_AVDTP_Disable48KHz failed to obtain CID for A2DP handle %d", int(a2dpHandle));
        return ZB_STATUS_NOT_FOUND;
    }
    info->disable48KHz = bitmap;
    return ZB_OK;
}

void ZB_AVDTP_Update48KHzCap(uint16_t cid, ZB_AVDTP_CAP* cap) {
    if (cap == nullptr || cap->category != ZB_AVDTP_CAT_MEDIA_CODEC) return;
    SignalInfo* info = ZB_AVDTP_FindSignalInfo(cid);
    // With no signalling record all bits stay set, which means 48 kHz is left out for both codecs.
    uint32_t bitmap = 0xFFFFFFFFu;
    if (info == nullptr) ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "ZB_AVDTP_Update48KHzCap was not able to read the disable48KHz signal");
    else bitmap = info->disable48KHz;
    ZB_LOG_TEXT(ZB_LOG_DEBUG, kLog, "AVDTP_Update48KHzCap: disable48KHz is %x, codec is %x, codecData.dataLen is %x",
                unsigned(bitmap), unsigned(cap->second), unsigned(cap->third));
    uint8_t* d = cap->data;
    // cap->second is the codec type and cap->third the length of data, which has to cover the byte
    // changed here.
    if (cap->second == 0x00 && d != nullptr && cap->third >= 1) {
        ZB_LOG_TEXT(ZB_LOG_DEBUG, kLog, "AVDTP_Update48KHzCap: SBC codecData->data[0] was %x", unsigned(d[0]));
        // In SBC's first byte 0x20 stands for 44.1 kHz and 0x10 for 48 kHz, and exactly one of
        // them is left set. From 0x3F, bit 0 set gives 0x2F (44.1 kHz) and bit 0 clear gives 0x1F
        // (48 kHz); the other bits are kept.
        if (bitmap & 1) d[0] = static_cast<uint8_t>((d[0] | 0x20) & ~0x10);
        else d[0] = static_cast<uint8_t>((d[0] & ~0x20) | 0x10);
        ZB_LOG_TEXT(ZB_LOG_DEBUG, kLog, "AVDTP_Update48KHzCap: SBC codecData->data[0] updated to %x", unsigned(d[0]));
    } else if (cap->second == 0x02 && d != nullptr && cap->third >= 3) {
        ZB_LOG_TEXT(ZB_LOG_DEBUG, kLog, "AVDTP_Update48KHzCap: AAC-LC codecData->data[1] was %x, [2] was %x",
                    unsigned(d[1]), unsigned(d[2]));
        // AAC spreads its rates over two bytes: 0x01 in d[1] is 44.1 kHz and 0x80 in d[2] is 48
        // kHz, hence the length of at least 3. From 0x01 and 0x8C, bit 1 set gives 0x01 and 0x0C,
        // and bit 1 clear gives 0x00 and 0x8C.
        if (bitmap & 2) {
            d[1] = static_cast<uint8_t>(d[1] | 0x01);
            d[2] = static_cast<uint8_t>(d[2] & ~0x80);
        } else {
            d[1] = static_cast<uint8_t>(d[1] & ~0x01);
            d[2] = static_cast<uint8_t>(d[2] | 0x80);
        }
        ZB_LOG_TEXT(ZB_LOG_DEBUG, kLog, "AVDTP_Update48KHzCap: AAC-LC codecData->data[1] updated to %x, [2] to %x",
                    unsigned(d[1]), unsigned(d[2]));
    } else {
        ZB_LOG_TEXT(ZB_LOG_DEBUG, kLog, "AVDTP_Update48KHzCap: codecData->data remains untouched for this codec type");
    }
}
