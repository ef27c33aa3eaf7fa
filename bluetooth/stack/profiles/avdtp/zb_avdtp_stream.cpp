// AVDTP stream control (OPEN, START, SUSPEND, CLOSE, ABORT, SECURITY_CONTROL,
// DELAYREPORT) in both directions, and the media channel: its confirmation,
// loss, received packets, flushes and the sending of media packets.
#include <cstring>

#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/profiles/avdtp/zb_avdtp_internal.h"

namespace avdtp {

namespace {

// Handles the stream signals that RecvSignal dispatches and offers the matching calls to the
// application. A call stores a fresh label on the stream before sending; the response finds the
// stream by that label and ends in a Cfm callback, while a peer's command ends in an Ind callback.
// With sendRsp set, OPEN, START, SUSPEND, CLOSE and ABORT are accepted here, otherwise through the
// Rsp calls. Accepted OPEN and CLOSE commands go on to the media channel, whose events complete
// them. This variable holds the handle last sent on, 0 for none.
uint16_t gLastStreamSent = 0;

// Frees the stream's single media buffer for the next packet. The stream may have lost its channel
// by now, in which case there is nothing to release.
void MediaWriteCfm(uint16_t cid, ZB_MBUF* /*buffer*/, uint16_t /*length*/, ZB_STATUS /*status*/) {
    Stream* s = streamByMediaCid(cid);
    if (s != nullptr) s->mediaHeld = false;
}

// Streams of the channel whose outstanding label is `label`, their labels cleared.
uint8_t GetRemotesByTransaction(uint16_t cid, uint8_t label, uint16_t* handles) {
    Context* c = ctx();
    SignalInfo* info = ZB_AVDTP_FindSignalInfo(cid);
    if (info == nullptr) return 0;
    const uint8_t index = signalIndex(info);
    uint8_t n = 0;
    for (uint8_t i = 0; i < c->streamCount; ++i) {
        Stream* s = &c->streams[i];
        // Slots without a remote SEID are unused. Labels are counted per signalling channel, so
        // the same label on another channel belongs to a different command.
        if (s->remoteSeid == 0 || s->signalIndex != index || s->label != label) continue;
        s->label = kNone;
        // Handles are the slot index plus one, which leaves 0 free to mean no stream.
        handles[n++] = static_cast<uint16_t>(i + 1);
    }
    return n;
}

// Gives 0 when the handle has no stream or endpoint, as for a reject that names no failing stream.
uint8_t localSeidOf(uint16_t handle) {
    Stream* s = streamOf(handle);
    const Endpoint* e = s != nullptr ? endpointOf(s) : nullptr;
    return e != nullptr ? e->seid : 0;
}

// The media channel of a stream going away on our side: CLOSE accepted, an
// ABORT answered. Slot 21 (abort) or 11 (close) hears of it at once when L2CAP
// refuses.
void disconnectMedia(Stream* s, uint8_t label, bool closing) {
    ZB_LOG_TEXT(ZB_LOG_INFO, kLog, "Disconnecting media transport");
    // Taken before ResetRemote, since the callbacks below still need the handle.
    const uint16_t handle = GetHandleFromRemote(s);
    const ZB_STATUS status = s->mediaCid != 0 ? ZB_L2CAP_Disconnect(s->mediaCid) : ZB_STATUS_CID_NOT_FOUND;
    if (status == ZB_OK) {
        // The stream may already be gone if the disconnection completed inside.
        if (s->remoteSeid != 0) s->label = label;
        return;
    }
    // An abort without a media channel is an ordinary case and is not logged; a close without one
    // is.
    if (s->mediaCid != 0 || closing)
        ZB_LOG(ZB_LOG_ERROR, kLog, status, "Error disconnecting media transport - %!", unsigned(status));
    clearMediaCid(s);
    ResetRemote(s);
    if (closing) cb().closeCfm(label, handle, ZB_AVDTP_ERR_BAD_STATE);
    else cb().abortCfm(label, handle, 0);
}

// Delivers the abort confirmation that AVDTP_AbortRsp postponed. The three argument bytes are the
// label and then the handle, copied out with memcpy because it starts at an odd offset.
void AbortCfmDeferred(ZB_DispatchArg* arg) {
    if (ctx() == nullptr || arg == nullptr || arg->size != 3) return;
    const auto* bytes = static_cast<const uint8_t*>(arg->data);
    const uint8_t label = bytes[0];
    uint16_t handle = 0;
    std::memcpy(&handle, bytes + 1, 2);
    ZB_LOG_TEXT(ZB_LOG_INFO, kLog, "AVDTP_ABORT_CFM(transaction=%d,handle=%d,error=%d)", int(label), int(handle), 0);
    // The call is no longer pending, so its id is cleared before the callback runs.
    if (Stream* s = streamAt(handle)) s->deferredAbort = 0;
    cb().abortCfm(label, handle, 0);
}

// START and SUSPEND commands: the listed SEIDs, each stream in `required`.
uint8_t recvStartOrSuspend(uint16_t cid, ZB_AVDTP_READER* reader, uint8_t label, uint8_t type, bool start) {
    // START moves streams from kOpen to kStreaming and SUSPEND moves them back, so one function
    // serves both with the states swapped.
    const uint8_t signal = start ? kStart : kSuspend;
    const uint8_t required = start ? kOpen : kStreaming;
    const uint8_t after = start ? kStreaming : kOpen;
    if (type == kGeneralReject) return 0;
    if (type == kCommand) {
        // suspendInd is optional; without it nobody could handle the command, so the peer is told
        // it is not supported.
        if (!start && cb().suspendInd == nullptr) {
            sendSeidResponse(cid, label, signal, 0, ZB_AVDTP_ERR_NOT_SUPPORTED_COMMAND);
            return ZB_AVDTP_ERR_NOT_SUPPORTED_COMMAND;
        }
        const uint16_t n = ZB_AVDTP_ReaderLeft(*reader);
        uint8_t error = 0;
        uint8_t failingSeid = 0;
        uint16_t handles[63] = {};
        uint8_t count = 0;
        // At most 62 SEIDs are taken, the same limit that sendStreamList sets for outgoing
        // commands.
        if (n >= 63) error = ZB_AVDTP_ERR_OUT_OF_RESOURCES;
        else if (n == 0) error = ZB_AVDTP_ERR_BAD_PAYLOAD_FORMAT;
        // Stops at the first bad entry and remembers its SEID for the reject. No state changes in
        // this loop, so a list with one bad stream leaves the others as they were.
        for (uint16_t i = 0; error == 0 && i < n; ++i) {
            const uint8_t seid = seidOf(ZB_AVDTP_ReadU8(reader));
            if (reader->bad) {
                error = ZB_AVDTP_ERR_BAD_LENGTH;
                break;
            }
            Stream* s = GetRemoteByLocalSeid(cid, seid);
            handles[count++] = GetHandleFromRemote(s);
            if (s == nullptr) error = ZB_AVDTP_ERR_BAD_ACP_SEID;
            else if (s->state != required) error = ZB_AVDTP_ERR_BAD_STATE;
            if (error != 0) failingSeid = seid;
        }
        // Errors are answered here without telling the application. A good command is accepted
        // here only with sendRsp; otherwise the states wait for respondStreamList.
        if (error != 0 || ctx()->sendRsp) {
            sendSeidResponse(cid, label, signal, failingSeid, error);
            if (error != 0) return error;
            for (uint8_t i = 0; i < count; ++i) SetState(streamOf(handles[i]), after);
        }
        if (start) cb().startInd(label, handles, count);
        else cb().suspendInd(label, handles, count);
        return 0;
    }
    // The stream count has eight bits, so 255 entries hold every possible match.
    uint16_t handles[255] = {};
    const uint8_t count = GetRemotesByTransaction(cid, label, handles);
    uint16_t failed = 0;
    uint8_t error = 0;
    if (type == kAccept) {
        for (uint8_t i = 0; i < count; ++i) SetState(streamOf(handles[i]), after);
    } else {
        uint8_t seid = 0;
        // The reject carries the failing SEID and then the error. A zero error is replaced, so
        // that the confirmation cannot read as success.
        if (ZB_AVDTP_ReaderLeft(*reader) < 2) {
            error = ZB_AVDTP_ERR_BAD_LENGTH;
        } else {
            seid = seidOf(ZB_AVDTP_ReadU8(reader));
            error = ZB_AVDTP_ReadU8(reader);
            if (error == 0) error = ZB_AVDTP_ERR_BAD_PAYLOAD_FORMAT;
        }
        // The peer names the stream by its own SEID, so the search compares remoteSeid within this
        // channel and turns the slot into a handle.
        SignalInfo* info = ZB_AVDTP_FindSignalInfo(cid);
        for (uint8_t i = 0; info != nullptr && i < ctx()->streamCount; ++i) {
            const Stream& s = ctx()->streams[i];
            if (s.remoteSeid == seid && s.signalIndex == signalIndex(info)) {
                failed = static_cast<uint16_t>(i + 1);
                break;
            }
        }
    }
    // No stream was waiting with this label; that outweighs whatever the response said.
    if (count == 0) error = ZB_AVDTP_ERR_UNKNOWN_LABEL;
    if (start) cb().startCfm(label, handles, count, failed, error);
    else if (cb().suspendCfm != nullptr) cb().suspendCfm(label, handles, count, failed, error);
    return 0;
}

// Checks of START and SUSPEND: the streams' channel and states.
ZB_STATUS checkStreamList(const uint16_t* handles, uint8_t count, uint8_t required, SignalInfo** channel,
                          uint8_t* seids) {
    if (handles == nullptr || count == 0) return ZB_STATUS_INVALID_PARAMETERS;
    Stream* first = streamOf(handles[0]);
    SignalInfo* info = first != nullptr ? signalOf(first) : nullptr;
    if (info == nullptr) return ZB_STATUS_NOT_FOUND;
    // One command travels on one signalling channel, so all the streams must share the first one's
    // channel as well as be in the required state. `seids` needs room for `count` entries and can
    // be partly filled when a check fails.
    for (uint8_t i = 0; i < count; ++i) {
        Stream* s = streamAt(handles[i]);
        if (s == nullptr) return ZB_STATUS_NOT_FOUND;
        if (s->state != required) return ZB_STATUS_INVALID_STATE;
        if (s->signalIndex != first->signalIndex) return ZB_STATUS_INVALID_PARAMETERS;
        if (s->remoteSeid == 0) ZB_SoftAssert();
        seids[i] = s->remoteSeid;
    }
    *channel = info;
    return ZB_OK;
}

ZB_STATUS sendStreamList(const uint16_t* handles, uint8_t count, uint8_t* label, uint8_t signal, uint8_t required) {
    // Matches the limit of recvStartOrSuspend, which refuses lists of 63 or more.
    if (count > 62) return ZB_STATUS_INVALID_PARAMETERS;
    auto* seids = static_cast<uint8_t*>(ZB_Malloc(count == 0 ? 1 : count));
    if (seids == nullptr) return ZB_STATUS_OUT_OF_MEMORY;
    SignalInfo* info = nullptr;
    ZB_STATUS status = checkStreamList(handles, count, required, &info, seids);
    // Labels are handed out only after the whole list has passed, so a bad handle leaves the
    // streams' labels untouched.
    if (status == ZB_OK) {
        const uint8_t l = NextLabel(info);
        if (label != nullptr) *label = l;
        // Every stream in the list gets the same label, by which GetRemotesByTransaction gathers
        // them again when the response arrives.
        for (uint8_t i = 0; i < count; ++i) streamAt(handles[i])->label = l;
        if (signal == kSuspend) {
            // Media still queued is discarded before the peer is asked to stop.
            for (uint8_t i = 0; i < count; ++i) AVDTP_FlushMediaQueue(handles[i]);
        }
        status = sendSeidListCommand(info->cid, l, signal, seids, count);
    }
    // sendSeidListCommand has copied the SEIDs into its own message, so the list can go whatever
    // the result.
    ZB_Free(seids);
    return status;
}

ZB_STATUS respondStreamList(uint8_t label, const uint16_t* handles, uint8_t count, uint16_t failedHandle,
                            uint8_t error, uint8_t signal, uint8_t required, uint8_t after) {
    if (ctx() == nullptr) return ZB_STATUS_INVALID_STATE;
    if (handles == nullptr || count == 0) return ZB_STATUS_INVALID_PARAMETERS;
    Stream* first = streamOf(handles[0]);
    SignalInfo* info = first != nullptr ? signalOf(first) : nullptr;
    if (info == nullptr) return ZB_STATUS_NOT_FOUND;
    // All streams are checked before an accept is sent, because it covers the whole list. A reject
    // changes no state and skips this.
    if (error == 0) {
        for (uint8_t i = 0; i < count; ++i) {
            Stream* s = streamOf(handles[i]);
            // A START may also be accepted for a stream that is already streaming, where setting
            // the state again changes nothing.
            if (s == nullptr || (s->state != required && !(signal == kStart && s->state == kStreaming))) {
                ZB_SoftAssert();
                return ZB_STATUS_INVALID_PARAMETERS;
            }
        }
    }
    const ZB_STATUS status = sendSeidResponse(info->cid, label, signal, localSeidOf(failedHandle), error);
    // The states follow only once the accept is queued, so a failed send leaves the streams as
    // they were.
    if (status == ZB_OK && error == 0) {
        for (uint8_t i = 0; i < count; ++i) SetState(streamOf(handles[i]), after);
    }
    return status;
}

// A stream handle's stream with its signalling channel, for the responses.
SignalInfo* channelOfHandle(uint16_t handle) {
    Stream* s = streamOf(handle);
    return s != nullptr ? signalOf(s) : nullptr;
}

} // namespace

Stream* streamByMediaCid(uint16_t cid) {
    Context* c = ctx();
    // CID 0 means no media channel; without this test it would match the first stream that has
    // none.
    if (c == nullptr || cid == 0) return nullptr;
    for (uint8_t i = 0; i < c->streamCount; ++i) {
        if (c->streams[i].mediaCid == cid) return &c->streams[i];
    }
    return nullptr;
}

void clearMediaCid(Stream* stream) {
    // The trace is told only when there was a channel to forget, so clearing twice does not reset
    // it for another stream.
    if (stream->mediaCid != 0) HciTrace_SetAudioCid(0);
    stream->mediaCid = 0;
}

void resetMediaModule() { gLastStreamSent = 0; }

uint8_t Recv_Open(uint16_t cid, ZB_AVDTP_READER* reader, uint8_t label, uint8_t type) {
    Context* c = ctx();
    if (type == kGeneralReject) return 0;
    if (type == kCommand) {
        if (ZB_AVDTP_ReaderLeft(*reader) < 1) {
            sendSimpleResponse(cid, label, kOpenSignal, ZB_AVDTP_ERR_BAD_LENGTH);
            return ZB_AVDTP_ERR_BAD_LENGTH;
        }
        Stream* s = GetRemoteByLocalSeid(cid, seidOf(ZB_AVDTP_ReadU8(reader)));
        if (s == nullptr || s->state != kConfigured) {
            sendSimpleResponse(cid, label, kOpenSignal, ZB_AVDTP_ERR_BAD_STATE);
            return ZB_AVDTP_ERR_BAD_STATE;
        }
        // Set before the callback, so the application already sees the stream opening when openInd
        // reaches it.
        SetState(s, kOpening);
        cb().openInd(label, GetHandleFromRemote(s));
        if (c->sendRsp) sendSimpleResponse(cid, label, kOpenSignal, 0);
        return 0;
    }
    // From here on the message is a response, matched to its stream by label; handle 0 means that
    // no stream was waiting for it.
    const uint16_t handle = GetRemoteByTransaction(cid, label);
    if (type == kReject) {
        uint8_t error = readRejectError(reader);
        if (handle == 0) error = ZB_AVDTP_ERR_UNKNOWN_LABEL;
        cb().openCfm(label, handle, 0, error);
        return 0;
    }
    if (handle == 0) {
        cb().openCfm(label, 0, 0, ZB_AVDTP_ERR_UNKNOWN_LABEL);
        return 0;
    }
    Stream* s = streamOf(handle);
    if (s == nullptr) return ZB_AVDTP_ERR_BAD_ACP_SEID;
    ZB_LOG_TEXT(ZB_LOG_INFO, kLog, "CreateMediaTransport(%d)\n", int(handle));
    SignalInfo* info = signalOf(s);
    ZB_STATUS status = ZB_STATUS_NOT_FOUND;
    if (info != nullptr) {
        ZB_LOG_TEXT(ZB_LOG_INFO, kLog, "Opening media channel to %:\n", info->address);
        uint16_t mediaCid = 0;
        // An accepted OPEN is only half the work: the side that sent it now connects the media
        // channel, and openCfm waits for MediaConnectCfm.
        status = ZB_L2CAP_Connect(MediaConnectCfm, MediaDisconnectInd, MediaRecvInd, ZB_AVDTP_PSM, info->address,
                                  &c->mediaParams, &mediaCid, kConnectPolicy);
        if (status == ZB_OK) {
            // MediaConnectCfm finds the stream by this CID and reports with the label stored
            // below, so both must be on the stream before the confirmation arrives.
            s->mediaCid = mediaCid;
            ZB_L2CAP_RegisterFlushCallback(mediaCid, MediaFlushInd);
            s->label = label;
            SetState(s, kOpening);
            return 0;
        }
    }
    // Reached when the signalling channel is missing or L2CAP refused the connection; no media
    // event will follow, so the failure is confirmed at once.
    cb().openCfm(label, handle, 0, ZB_AVDTP_ERR_OUT_OF_RESOURCES);
    return 0;
}

uint8_t Recv_Start(uint16_t cid, ZB_AVDTP_READER* reader, uint8_t label, uint8_t type) {
    return recvStartOrSuspend(cid, reader, label, type, true);
}

uint8_t Recv_Suspend(uint16_t cid, ZB_AVDTP_READER* reader, uint8_t label, uint8_t type) {
    return recvStartOrSuspend(cid, reader, label, type, false);
}

uint8_t Recv_Close(uint16_t cid, ZB_AVDTP_READER* reader, uint8_t label, uint8_t type) {
    Context* c = ctx();
    if (type == kGeneralReject) return 0;
    if (type == kCommand) {
        uint8_t error = 0;
        Stream* s = nullptr;
        if (ZB_AVDTP_ReaderLeft(*reader) < 1) {
            error = ZB_AVDTP_ERR_BAD_LENGTH;
        } else {
            s = GetRemoteByLocalSeid(cid, seidOf(ZB_AVDTP_ReadU8(reader)));
            if (s == nullptr) error = ZB_AVDTP_ERR_BAD_ACP_SEID;
            else if (s->state != kOpen && s->state != kStreaming) error = ZB_AVDTP_ERR_BAD_STATE;
        }
        if (error != 0) {
            sendSimpleResponse(cid, label, kClose, error);
            return error;
        }
        // Read before ResetRemote, because closeInd still has to name the stream.
        const uint16_t handle = GetHandleFromRemote(s);
        // With a media channel the stream waits in kClosing until MediaDisconnectInd resets it;
        // without one no such event would come, so it is reset now.
        if (s->mediaCid != 0) SetState(s, kClosing);
        else ResetRemote(s);
        if (c->sendRsp) sendSimpleResponse(cid, label, kClose, 0);
        cb().closeInd(label, handle);
        return 0;
    }
    const uint16_t handle = GetRemoteByTransaction(cid, label);
    if (type == kReject) {
        uint8_t error = readRejectError(reader);
        if (handle == 0) error = ZB_AVDTP_ERR_UNKNOWN_LABEL;
        cb().closeCfm(label, handle, error);
        return 0;
    }
    if (handle == 0) {
        cb().closeCfm(label, 0, ZB_AVDTP_ERR_UNKNOWN_LABEL);
        return 0;
    }
    Stream* s = streamOf(handle);
    if (s == nullptr) return ZB_AVDTP_ERR_BAD_ACP_SEID;
    // The state must be set first: MediaDisconnectInd uses it to choose closeCfm over abortCfm.
    SetState(s, kClosing);
    disconnectMedia(s, label, true);
    return 0;
}

uint8_t Recv_Abort(uint16_t cid, ZB_AVDTP_READER* reader, uint8_t label, uint8_t type) {
    Context* c = ctx();
    if (type == kGeneralReject) return 0;
    if (type == kCommand) {
        // The accept goes out before the SEID is even read, so an abort for a missing or unknown
        // stream is accepted too, and then ends without a callback.
        if (c->sendRsp) sendSimpleResponse(cid, label, kAbort, 0);
        if (ZB_AVDTP_ReaderLeft(*reader) < 1) return 0;
        Stream* s = GetRemoteByLocalSeid(cid, seidOf(ZB_AVDTP_ReadU8(reader)));
        if (s == nullptr) return 0;
        SetState(s, kAborting);
        cb().abortInd(label, GetHandleFromRemote(s));
        // abortInd may already have reset the stream, so its remote SEID is tested again before
        // the media channel is taken down. Without sendRsp this step is left to AVDTP_AbortRsp.
        if (c->sendRsp && ctx() != nullptr && s->remoteSeid != 0) disconnectMedia(s, label, false);
        return 0;
    }
    if (type == kReject) {
        // The error is read without moving the reader. CommandTimeout's local reject carries
        // ZB_AVDTP_ERR_TIMEOUT and is expected, so it is not logged as a peer's mistake.
        const uint8_t error = ZB_AVDTP_ReaderLeft(*reader) >= 1 ? reader->data[reader->pos] : 0;
        if (error != ZB_AVDTP_ERR_TIMEOUT) ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Remote Abort Reject RXed (illegal) - %d", int(error));
    }
    const uint16_t handle = GetRemoteByTransaction(cid, label);
    Stream* s = streamOf(handle);
    if (s == nullptr) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Abort Accept RXed for unknown endpoint. transaction: %d", int(label));
        cb().abortCfm(label, 0, 0);
        return 0;
    }
    // Accepts, rejects and time-outs all end here: the stream is torn down whatever the peer
    // answered.
    SetState(s, kAborting);
    disconnectMedia(s, label, false);
    return 0;
}

uint8_t Recv_SecurityControl(uint16_t cid, ZB_AVDTP_READER* reader, uint8_t label, uint8_t type) {
    if (type == kGeneralReject) return 0;
    if (type == kCommand) {
        uint8_t error = 0;
        Stream* s = nullptr;
        // The optional callback is checked first, so an application without it gets the command
        // refused before any stream is looked up.
        if (cb().securityControlInd == nullptr) {
            error = ZB_AVDTP_ERR_NOT_SUPPORTED_COMMAND;
        } else if (ZB_AVDTP_ReaderLeft(*reader) < 1) {
            error = ZB_AVDTP_ERR_BAD_LENGTH;
        } else {
            s = GetRemoteByLocalSeid(cid, seidOf(ZB_AVDTP_ReadU8(reader)));
            if (s == nullptr) error = ZB_AVDTP_ERR_BAD_ACP_SEID;
            else if (s->state == kIdle) error = ZB_AVDTP_ERR_BAD_STATE;
        }
        if (error != 0) {
            sendSimpleResponse(cid, label, kSecurityControl, error);
            return error;
        }
        const uint16_t left = ZB_AVDTP_ReaderLeft(*reader);
        // Whatever follows the SEID goes to the application uninterpreted. It answers with
        // AVDTP_SecurityControlRsp, as no accept is sent here.
        cb().securityControlInd(label, GetHandleFromRemote(s), ZB_AVDTP_ReadBytes(reader, left), left);
        return 0;
    }
    const uint16_t handle = GetRemoteByTransaction(cid, label);
    if (cb().securityControlCfm == nullptr) return 0;
    if (type == kAccept) {
        const uint16_t left = ZB_AVDTP_ReaderLeft(*reader);
        // The last argument is nonzero when the label matched no stream, so an accept for an
        // unknown command is not reported as success.
        cb().securityControlCfm(label, handle, ZB_AVDTP_ReadBytes(reader, left), left, handle == 0 ? 1 : 0);
    } else {
        cb().securityControlCfm(label, handle, nullptr, 0, readRejectError(reader));
    }
    return 0;
}

uint8_t Recv_DelayReport(uint16_t cid, ZB_AVDTP_READER* reader, uint8_t label, uint8_t type) {
    if (type == kAccept) {
        ZB_LOG_TEXT(ZB_LOG_INFO, kLog, "Source accepted the delay report indication");
        return 0;
    }
    if (type == kReject) {
        ZB_LOG_TEXT(ZB_LOG_INFO, kLog, "Source rejected the delay report indication");
        return 0;
    }
    if (type == kGeneralReject) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Bad message type for delay reporting");
        return 0;
    }
    if (ZB_AVDTP_ReaderLeft(*reader) < 1) return ZB_AVDTP_ERR_BAD_LENGTH;
    Stream* s = GetRemoteByLocalSeid(cid, seidOf(ZB_AVDTP_ReadU8(reader)));
    if (s == nullptr) return ZB_AVDTP_ERR_BAD_ACP_SEID;
    uint16_t delay = 0;
    // The delay comes high byte first: 0x05 0xDC gives 1500. A report without both bytes is passed
    // on as 0.
    if (ZB_AVDTP_ReaderLeft(*reader) >= 2) {
        delay = static_cast<uint16_t>(ZB_AVDTP_ReadU8(reader) << 8);
        delay = static_cast<uint16_t>(delay | ZB_AVDTP_ReadU8(reader));
    }
    if (cb().delayReportInd == nullptr) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "avdtp delay reporting callback has not been registered!");
        return 0;
    }
    // This callback takes the handle before the label, the reverse of the other indications here.
    // The answer to the peer comes from AVDTP_DelayReport_Rsp.
    cb().delayReportInd(GetHandleFromRemote(s), label, delay);
    return 0;
}

void MediaConnectCfm(uint16_t cid, uint16_t /*inMtu*/, uint16_t outMtu, ZB_STATUS result) {
    ZB_LOG(ZB_LOG_INFO, kLog, result, "MediaConnectCfm (CID %d) %!", int(cid), unsigned(result));
    if (ctx() == nullptr) return;
    // The CID stored on the stream is the only link back to it, so a channel that was cleared in
    // the meantime ends here.
    Stream* s = streamByMediaCid(cid);
    if (s == nullptr) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Remote Endpoint not found");
        return;
    }
    const uint16_t handle = GetHandleFromRemote(s);
    // The CID is forgotten before the callback, which still gets the label of the open that
    // failed.
    if (result != ZB_OK) {
        clearMediaCid(s);
        cb().openCfm(s->label, handle, 0, ZB_AVDTP_ERR_OUT_OF_RESOURCES);
        return;
    }
    if (s->state != kOpening) ZB_SoftAssert();
    SetState(s, kOpen);
    ZB_L2CAP_CHANNEL* channel = nullptr;
    if (ZB_ChanMan_GetChannel(cid, &channel) == ZB_OK && channel != nullptr) {
        if (const ZB_L2CAP_DYNAMIC_INFO* d = ZB_ChanMan_GetDynamicInfo(channel)) HciTrace_SetAudioCid(d->remoteCid);
    }
    // The label is taken and cleared before openCfm, because the application may send its next
    // command from inside the callback and that label must survive.
    const uint8_t label = s->label;
    s->label = kNone;
    cb().openCfm(label, handle, outMtu, 0);
}

void MediaDisconnectInd(uint16_t cid, ZB_STATUS reason) {
    ZB_LOG(ZB_LOG_INFO, kLog, reason, "Media channel disconnected (CID %d, remote %lx) %!", int(cid), 0ul,
           unsigned(reason));
    if (ctx() == nullptr) return;
    Stream* s = streamByMediaCid(cid);
    if (s == nullptr) return;
    clearMediaCid(s);
    // Label, handle and state are saved before ResetRemote, since they decide which confirmation
    // goes out and what it says.
    const uint8_t label = s->label;
    const uint16_t handle = GetHandleFromRemote(s);
    // kDisconnecting means the signalling channel is being taken down as well, which is finished
    // at the end of this function; in the other states only the stream ends.
    if (s->state != kDisconnecting) {
        const uint8_t state = s->state;
        ResetRemote(s);
        if (handle == 0) return;
        // A close in progress is confirmed as a close. Everything else, including a loss nobody
        // asked for, reaches the application as a finished abort.
        if (state == kClosing) {
            cb().closeCfm(label, handle, 0);
        } else {
            if (state != kAborting) ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Unexpected Transport channel disconnect: %d", int(state));
            cb().abortCfm(label, handle, 0);
        }
        return;
    }
    cb().abortCfm(label, handle, 0);
    // The application may have deregistered inside abortCfm, so the context is checked again
    // before the signalling channel is ended.
    if (ctx() == nullptr) return;
    if (SignalInfo* info = signalOf(s)) SignalingDisconnectInd(info->cid, reason);
}

// Splits an RTP packet and passes its fields to the application. A bad packet for a known stream
// is reported too, with a null payload and a last argument of 1.
void MediaRecvInd(uint16_t cid, const uint8_t* data, uint16_t length) {
    if (ctx() == nullptr) return;
    bool error = false;
    // The fixed RTP header has 12 bytes. A shorter packet sets the error flag, which keeps the
    // header reads below from running past its end.
    if (length <= 11) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Runt packet received!");
        error = true;
    }
    Stream* s = streamByMediaCid(cid);
    if (s == nullptr) return;
    const uint16_t handle = GetHandleFromRemote(s);
    if (s->state != kStreaming) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Invalid state to receive packet");
        error = true;
    }
    uint16_t headerLength = 12;
    if (!error) {
        // The low four bits of the first byte count contributing sources of four bytes each: 0x82
        // means two of them, so the payload starts at 12 + 8 = 20.
        headerLength = static_cast<uint16_t>(12 + 4 * (data[0] & 0x0F));
        if (length < headerLength) {
            ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Error in received data frame");
            error = true;
        }
    }
    if (s->remoteSeid == 0) return;
    if (error) {
        cb().mediaDataInd(handle, 0, 0, nullptr, 0, 0, 0, 1);
        return;
    }
    // The top bit is the marker and the other seven the payload type: 0xE0 gives marker 1 and type
    // 96.
    const uint8_t marker = static_cast<uint8_t>(data[1] >> 7);
    const uint8_t payloadType = static_cast<uint8_t>(data[1] & 0x7F);
    const uint16_t sequence = static_cast<uint16_t>((data[2] << 8) | data[3]);
    const uint32_t timestamp = (uint32_t(data[4]) << 24) | (uint32_t(data[5]) << 16) | (uint32_t(data[6]) << 8) | data[7];
    cb().mediaDataInd(handle, sequence, timestamp, data + headerLength, static_cast<uint16_t>(length - headerLength),
                      payloadType, marker, 0);
}

void MediaFlushInd(uint16_t cid) {
    if (ctx() == nullptr || cb().mediaFlushedInd == nullptr) return;
    Stream* s = streamByMediaCid(cid);
    if (s == nullptr) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Flush callback lookup failed for mediaCid %d", int(cid));
        return;
    }
    uint16_t a2dpHandle = 0;
    // The callback expects the A2DP handle of the connection and not the stream handle, so one is
    // translated into the other here.
    const ZB_STATUS status = ZB_AVDTP_GetHandleFromStream(GetHandleFromRemote(s), &a2dpHandle);
    if (status != ZB_OK) {
        ZB_LOG(ZB_LOG_ERROR, kLog, status, "Flush callback lookup failed with status %! for mediaHandle %d",
               unsigned(status), int(GetHandleFromRemote(s)));
        return;
    }
    cb().mediaFlushedInd(a2dpHandle);
}

} // namespace avdtp

using namespace avdtp;

ZB_STATUS AVDTP_Open(uint16_t streamHandle, uint8_t* label) {
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, kLog, "AVDTP_Open(handle=%d)", int(streamHandle));
    if (ctx() == nullptr) return ZB_STATUS_INVALID_STATE;
    Stream* s = streamOf(streamHandle);
    SignalInfo* info = s != nullptr ? signalOf(s) : nullptr;
    if (info == nullptr) return ZB_STATUS_NOT_FOUND;
    const uint8_t l = NextLabel(info);
    if (label != nullptr) *label = l;
    // Stored before the command is sent, because Recv_Open finds the stream by this label.
    s->label = l;
    // kOpenSignal is the signal number, whereas kOpen is the stream state that follows once the
    // media channel is up.
    return sendSeidCommand(info->cid, l, kOpenSignal, s->remoteSeid);
}

// Sends the answer and leaves the state alone; Recv_Open has already moved the stream to kOpening.
ZB_STATUS AVDTP_OpenRsp(uint8_t label, uint16_t streamHandle, uint8_t error) {
    if (ctx() == nullptr) return ZB_STATUS_INVALID_STATE;
    SignalInfo* info = channelOfHandle(streamHandle);
    if (info == nullptr) return ZB_STATUS_NOT_FOUND;
    return sendSimpleResponse(info->cid, label, kOpenSignal, error);
}

ZB_STATUS AVDTP_Start(const uint16_t* streamHandles, uint8_t count, uint8_t* label) {
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, kLog, "AVDTP_Start(handles=0x%x,num=%x)",
                unsigned(reinterpret_cast<uintptr_t>(streamHandles)), unsigned(count));
    if (ctx() == nullptr) return ZB_STATUS_INVALID_STATE;
    return sendStreamList(streamHandles, count, label, kStart, kOpen);
}

// On an accept the streams must be in kOpen or kStreaming and end in kStreaming; on a reject,
// failedHandle supplies the SEID that is sent along.
ZB_STATUS AVDTP_StartRsp(uint8_t label, const uint16_t* streamHandles, uint8_t count, uint16_t failedHandle,
                         uint8_t error) {
    return respondStreamList(label, streamHandles, count, failedHandle, error, kStart, kOpen, kStreaming);
}

ZB_STATUS AVDTP_Suspend(const uint16_t* streamHandles, uint8_t count, uint8_t* label) {
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, kLog, "AVDTP_Suspend(handles=0x%x,numHandles=%d)",
                unsigned(reinterpret_cast<uintptr_t>(streamHandles)), int(count));
    if (ctx() == nullptr) return ZB_STATUS_INVALID_STATE;
    // Without suspendCfm the outcome could not be reported, so the command is not sent at all.
    if (cb().suspendCfm == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    return sendStreamList(streamHandles, count, label, kSuspend, kStreaming);
}

ZB_STATUS AVDTP_SuspendRsp(uint8_t label, const uint16_t* streamHandles, uint8_t count, uint16_t failedHandle,
                           uint8_t error) {
    return respondStreamList(label, streamHandles, count, failedHandle, error, kSuspend, kStreaming, kOpen);
}

ZB_STATUS AVDTP_Close(uint16_t streamHandle, uint8_t* label) {
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, kLog, "AVDTP_Close(handle=%d)", int(streamHandle));
    if (ctx() == nullptr) return ZB_STATUS_INVALID_STATE;
    Stream* s = streamOf(streamHandle);
    SignalInfo* info = s != nullptr ? signalOf(s) : nullptr;
    // `info` is null whenever `s` is, so testing it first keeps the state checks from touching a
    // null stream.
    if (info == nullptr || (s->state != kOpen && s->state != kStreaming)) return ZB_STATUS_INVALID_STATE;
    const uint8_t l = NextLabel(info);
    if (label != nullptr) *label = l;
    s->label = l;
    return sendSeidCommand(info->cid, l, kClose, s->remoteSeid);
}

ZB_STATUS AVDTP_CloseRsp(uint8_t label, uint16_t streamHandle, uint8_t error) {
    if (ctx() == nullptr) return ZB_STATUS_INVALID_STATE;
    SignalInfo* info = channelOfHandle(streamHandle);
    if (info == nullptr) return ZB_STATUS_NOT_FOUND;
    return sendSimpleResponse(info->cid, label, kClose, error);
}

// Accepts the peer's abort and then takes the media channel down. If the disconnection starts,
// abortCfm comes from MediaDisconnectInd with the label stored here; otherwise the stream is reset
// and the confirmation deferred.
ZB_STATUS AVDTP_AbortRsp(uint8_t label, uint16_t streamHandle) {
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, kLog, "AVDTP_AbortRsp(transaction=%d,handle=%d)", int(label), int(streamHandle));
    if (ctx() == nullptr) return ZB_STATUS_INVALID_STATE;
    Stream* s = streamOf(streamHandle);
    SignalInfo* info = s != nullptr ? signalOf(s) : nullptr;
    if (info == nullptr) return ZB_STATUS_NOT_FOUND;
    ZB_STATUS status = sendSimpleResponse(info->cid, label, kAbort, 0);
    if (status != ZB_OK) return status;
    status = s->mediaCid != 0 ? ZB_L2CAP_Disconnect(s->mediaCid) : ZB_STATUS_CID_NOT_FOUND;
    if (status == ZB_OK) {
        if (s->remoteSeid != 0) s->label = label;
        return ZB_OK;
    }
    if (s->mediaCid != 0) ZB_LOG(ZB_LOG_ERROR, kLog, status, "Error disconnecting media transport - %!", unsigned(status));
    clearMediaCid(s);
    ResetRemote(s);
    uint8_t arg[3] = {label, 0, 0};
    std::memcpy(arg + 1, &streamHandle, 2);
    const ZB_DispatchArg a = {3, arg};
    // The confirmation is posted to the dispatcher, so abortCfm does not run inside the
    // application's own call. The id is kept on the stream until AbortCfmDeferred clears it.
    return ZB_Dispatch_RegisterFunc(AbortCfmDeferred, &a, &s->deferredAbort);
}

ZB_STATUS AVDTP_SecurityControlRsp(uint16_t streamHandle, uint8_t label, const uint8_t* data, uint16_t length,
                                   uint8_t error) {
    if (ctx() == nullptr) return ZB_STATUS_INVALID_STATE;
    Stream* s = streamOf(streamHandle);
    SignalInfo* info = s != nullptr ? signalOf(s) : nullptr;
    if (info == nullptr) return ZB_STATUS_NOT_FOUND;
    // A stream that is idle or on its way down can no longer take part in the exchange, so not
    // even a reject is sent for it.
    if (s->state == kIdle || s->state == kClosing || s->state == kAborting) return ZB_STATUS_INVALID_STATE;
    if (error != 0) return sendSimpleResponse(info->cid, label, kSecurityControl, error);
    // Null data gives an accept without a payload, whatever length was passed.
    return sendDataResponse(info->cid, label, kSecurityControl, data, data != nullptr ? length : 0);
}

ZB_STATUS AVDTP_DelayReport_Rsp(uint16_t streamHandle, uint8_t label, bool accept, uint8_t error) {
    if (ctx() == nullptr) return ZB_STATUS_INVALID_STATE;
    SignalInfo* info = channelOfHandle(streamHandle);
    if (info == nullptr) return ZB_STATUS_NOT_FOUND;
    ZB_STATUS status;
    // sendSimpleResponse turns error 0 into an accept, so it serves only the accept; the reject is
    // built by hand below.
    if (accept) {
        status = sendSimpleResponse(info->cid, label, kDelayReport, 0);
    } else {
        // A reject always carries its error byte, whatever it is.
        auto* m = static_cast<uint8_t*>(ZB_Malloc(3));
        if (m == nullptr) return ZB_STATUS_OUT_OF_MEMORY;
        m[0] = static_cast<uint8_t>((label << 4) | kReject);
        m[1] = kDelayReport;
        m[2] = error;
        status = QueueSignal(info->cid, m, 3);
    }
    if (status == ZB_OK)
        ZB_LOG_TEXT(ZB_LOG_INFO, kLog, "AVDTP_DelayReport_Rsp: Transaction=%d, ErrorCode=0x%x,StreamHandles=%d", int(label),
                    unsigned(error), int(streamHandle));
    return status;
}

// Sends one media packet, with at most one write per stream under way. An unknown handle returns
// ZB_OK with nothing sent, whereas a known stream that is not streaming gives
// ZB_STATUS_INVALID_STATE.
ZB_STATUS AVDTP_SendMediaPacket(uint16_t streamHandle, const ZB_AVDTP_MEDIA_PACKET* packet) {
    if (ctx() == nullptr) return ZB_STATUS_INVALID_STATE;
    Stream* s = streamAt(streamHandle);
    if (s == nullptr) return ZB_OK;
    if (s->remoteSeid == 0 || s->state != kStreaming || packet == nullptr) return ZB_STATUS_INVALID_STATE;
    // Runs when sending switches to another stream: with more than two packets still in the
    // controller, the packet is refused. The handle is noted first, so a second attempt on the
    // same stream skips the check.
    if (streamHandle != gLastStreamSent) {
        gLastStreamSent = streamHandle;
        ZB_HCI_CONNECTION* connection = nullptr;
        if (ZB_L2CAP_GetConnectionForCid(s->mediaCid, &connection) == ZB_OK && connection != nullptr &&
            connection->packetsInController > 2)
            return ZB_STATUS_INVALID_STATE;
    }
    // L2CAP still holds the buffer: it would refuse the write the same way.
    if (s->mediaHeld) return ZB_STATUS_WRITE_IN_PROGRESS;
    ZB_MBUF* buffer = &s->mediaBuffer.header;
    // Room for three parts: the RTP header, an optional payload header byte and the payload. They
    // are referenced and not copied, so the packet must stay valid during this call.
    ZB_MBUF_Init(buffer, 3);
    ZB_STATUS status = ZB_MBUF_Append(buffer, packet->rtpHeader, sizeof packet->rtpHeader, ZB_MBUF_REF);
    // A payload header of 0 means there is none, and the byte is left out of the packet.
    if (status == ZB_OK && packet->payloadHeader != 0)
        status = ZB_MBUF_Append(buffer, &packet->payloadHeader, 1, ZB_MBUF_REF);
    if (status == ZB_OK && packet->length != 0) status = ZB_MBUF_Append(buffer, packet->payload, packet->length, ZB_MBUF_REF);
    if (status != ZB_OK) return status;
    // The transmit queue copies the frame before this returns; the
    // completion only frees the buffer for the next packet.
    status = ZB_L2CAP_WriteMBUF(MediaWriteCfm, s->mediaCid, nullptr, buffer, false);
    // Set only for an accepted write. After a refused one the flag stays clear, so the caller can
    // try again.
    if (status == ZB_OK) s->mediaHeld = true;
    return status;
}

void AVDTP_FlushMediaQueue(uint16_t streamHandle) {
    if (ctx() == nullptr) return;
    Stream* s = streamOf(streamHandle);
    // A stream without a media channel has nothing queued, and the call does nothing.
    if (s != nullptr && s->mediaCid != 0) BT_L2CAP_Queue_Flush(s->mediaCid);
}

ZB_STATUS AVDTP_DropOldestMediaPacket(uint16_t streamHandle) {
    if (ctx() == nullptr) return ZB_STATUS_INVALID_STATE;
    Stream* s = streamAt(streamHandle);
    if (s == nullptr) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Invalid AVDTP Handle");
        return ZB_AVDTP_INVALID_STREAM_HANDLE;
    }
    const ZB_STATUS status = BT_L2CAP_Queue_DropHead(s->mediaCid);
    if (status != ZB_OK) {
        ZB_LOG(ZB_LOG_ERROR, kLog, status, "FreeHeadOfList Failed Status %d", int(status));
        return status;
    }
    // The drop ended L2CAP's write in progress without its completion, so
    // MediaWriteCfm never comes for it: left held, the buffer would refuse
    // the retry and every packet after it.
    s->mediaHeld = false;
    return ZB_OK;
}

void ZB_AVDTP_MediaRecvIndForTesting(uint16_t cid, const uint8_t* data, uint16_t length) {
    MediaRecvInd(cid, data, length);
}
