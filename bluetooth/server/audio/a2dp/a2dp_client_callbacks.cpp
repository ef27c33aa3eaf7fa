// The A2DP client's AVDTP callback table. Each entry runs on the stack
// thread with the stack lock held: it copies its arguments (capability
// lists with their data) and queues the handler on the media queue.
#include <vector>

#include "bluetooth/server/audio/a2dp/a2dp_client.h"
#include "bluetooth/server/core/work_queue.h"
#include "platform/kdebug/kdebug.h"
#include "platform/log/log.h"

namespace kelp {
namespace {

const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.Audio");
constexpr uint32_t kSendConfirmTrace = 0x2B834050;

// A null address yields the all-zero BdAddr, so the handler still runs; otherwise exactly six
// bytes are copied.
BdAddr copyAddress(const uint8_t* address) {
    BdAddr a{};
    if (address) std::copy(address, address + 6, a.begin());
    return a;
}

// A null pointer gives an empty list whatever the count says, so handlers can loop over the result
// without a check of their own.
std::vector<uint16_t> copyHandles(const uint16_t* handles, uint8_t count) {
    return handles ? std::vector<uint16_t>(handles, handles + count) : std::vector<uint16_t>();
}

// The block is copied into the queue and runs after the callback has returned, so whatever it
// captures must own its data; a captured stack pointer could dangle by then. The client instance
// is looked up when the block runs, not when it is queued.
template <typename Block>
void post(Block block) {
    GetMediaQueue()->async([block] { block(A2DPClient::instance()); });
}

void connectInd(const uint8_t* address, uint16_t h) {
    // The init-capture is evaluated here on the stack thread, before async is called, so the
    // address bytes are read while the callback's argument is still valid.
    post([a = copyAddress(address), h](A2DPClient* c) { c->handleConnectInd(a, h); });
}
void connectCfm(const uint8_t* address, uint16_t h, ZB_STATUS status) {
    post([a = copyAddress(address), h, status](A2DPClient* c) { c->handleConnectCfm(a, h, status); });
}
void disconnectInd(const uint8_t* address, uint16_t h, ZB_STATUS reason) {
    post([a = copyAddress(address), h, reason](A2DPClient* c) { c->handleDisconnectInd(a, h, reason); });
}
// A null entry pointer becomes an empty list, and the error code travels with it, so a failed
// discovery reaches the handler too.
void discoverCfm(uint8_t, uint16_t h, const ZB_AVDTP_DISCOVER_ENTRY* entries, uint8_t count, uint8_t error) {
    std::vector<ZB_AVDTP_DISCOVER_ENTRY> list = entries ? std::vector<ZB_AVDTP_DISCOVER_ENTRY>(entries, entries + count)
                                                        : std::vector<ZB_AVDTP_DISCOVER_ENTRY>();
    post([h, list, error](A2DPClient* c) { c->handleDiscoverCfm(h, list, error); });
}
void getCapsCfm(uint8_t, uint16_t h, uint8_t seid, const ZB_AVDTP_CAP* caps, uint8_t count, uint8_t error) {
    // The deep copy is made in the capture initializer, on the stack thread, because the records
    // point at data outside themselves. The final false marks this as the plain capabilities
    // answer.
    post([h, seid, copy = A2DPCapabilityCopy(caps, count), error](A2DPClient* c) {
        c->handleGetCapsCfm(h, seid, copy, error, false);
    });
}
void getAllCapsCfm(uint8_t, uint16_t h, uint8_t seid, const ZB_AVDTP_CAP* caps, uint8_t count, uint8_t error) {
    post([h, seid, copy = A2DPCapabilityCopy(caps, count), error](A2DPClient* c) {
        // Shares its handler with getCapsCfm; the final true tells the handler that this answers
        // the get-all-capabilities request.
        c->handleGetCapsCfm(h, seid, copy, error, true);
    });
}
void setConfigInd(uint8_t label, uint16_t h, uint8_t localSeid, uint8_t remoteSeid, uint16_t stream,
                  const ZB_AVDTP_CAP* caps, uint8_t count) {
    // The default capture takes only variables named in the body, so the raw caps pointer stays
    // behind and just the scalars and the deep copy cross to the queue.
    post([=, copy = A2DPCapabilityCopy(caps, count)](A2DPClient* c) {
        c->handleSetConfigInd(label, h, localSeid, remoteSeid, stream, copy);
    });
}
void setConfigCfm(uint8_t, uint16_t stream, uint8_t, uint8_t error) {
    post([=](A2DPClient* c) { c->handleSetConfigCfm(stream, error); });
}
// The returned configuration records are not passed on; the handler gets only the stream handle
// and the error.
void getConfigCfm(uint8_t, uint16_t stream, const ZB_AVDTP_CAP*, uint8_t, uint8_t error) {
    post([=](A2DPClient* c) { c->handleGetConfigCfm(stream, error); });
}
void openCfm(uint8_t, uint16_t stream, uint16_t mtu, uint8_t error) {
    post([=](A2DPClient* c) { c->handleOpenCfm(stream, mtu, error); });
}
void openInd(uint8_t label, uint16_t stream) { post([=](A2DPClient* c) { c->handleOpenInd(label, stream); }); }
void closeInd(uint8_t label, uint16_t stream) { post([=](A2DPClient* c) { c->handleCloseInd(label, stream); }); }
void closeCfm(uint8_t, uint16_t, uint8_t) {
    post([](A2DPClient*) { kLog.notice("Successfully closed stream"); });
}
// One request can name several streams under a single transaction label, so label and whole list
// go to the handler together.
void startInd(uint8_t label, const uint16_t* handles, uint8_t count) {
    post([label, list = copyHandles(handles, count)](A2DPClient* c) { c->handleStartInd(label, list); });
}
void startCfm(uint8_t, const uint16_t* handles, uint8_t count, uint16_t, uint8_t error) {
    post([error, list = copyHandles(handles, count)](A2DPClient* c) { c->handleStartCfm(list, error); });
}
void suspendInd(uint8_t label, const uint16_t* handles, uint8_t count) {
    post([label, list = copyHandles(handles, count)](A2DPClient* c) { c->handleSuspendInd(label, list); });
}
void suspendCfm(uint8_t, const uint16_t* handles, uint8_t count, uint16_t, uint8_t error) {
    post([error, list = copyHandles(handles, count)](A2DPClient* c) { c->handleSuspendCfm(list, error); });
}
// The proposed capabilities are dropped here; the handler sees only the label and the stream.
void reconfigureInd(uint8_t label, uint16_t stream, const ZB_AVDTP_CAP*, uint8_t) {
    post([=](A2DPClient* c) { c->handleReconfigureInd(label, stream); });
}
// Reconfigure and security-control confirmations end in the same handler, which is given nothing
// but the stream handle.
void reconfigureCfm(uint8_t, uint16_t stream, uint8_t, uint8_t) {
    post([=](A2DPClient* c) { c->handleReconfigureOrSecurityCfm(stream); });
}
void securityControlInd(uint8_t label, uint16_t stream, const uint8_t* data, uint16_t length) {
    // The bytes are copied before the block is built, and the block names only this vector, so the
    // data pointer is not captured. Null data gives an empty vector whatever the length.
    std::vector<uint8_t> bytes = data ? std::vector<uint8_t>(data, data + length) : std::vector<uint8_t>();
    post([=](A2DPClient* c) { c->handleSecurityControlInd(label, stream, bytes); });
}
void securityControlCfm(uint8_t, uint16_t stream, const uint8_t*, uint16_t, uint8_t) {
    post([=](A2DPClient* c) { c->handleReconfigureOrSecurityCfm(stream); });
}
void abortInd(uint8_t label, uint16_t stream) { post([=](A2DPClient* c) { c->handleAbortInd(label, stream); }); }
void abortCfm(uint8_t, uint16_t, uint8_t) {
    post([](A2DPClient*) { kLog.notice("Successfully aborted stream."); });
}
// A source receives no media.
void mediaDataInd(uint16_t, uint16_t, uint32_t, const uint8_t*, uint16_t, uint8_t, uint8_t, uint8_t) {}
// The exception to the queueing: it emits its trace point directly on the stack thread and touches
// no client state.
void sendConfirmed() { tessel::kdebug::trace(kSendConfirmTrace, 0, 0, 0, 0); }
void delayReportInd(uint16_t stream, uint8_t label, uint16_t delay) {
    post([=](A2DPClient* c) { c->handleDelayReportInd(stream, label, delay); });
}
// Carries the signalling handle, not a stream handle, so the client needs no scan of the sinks to
// map it.
void mediaFlushedInd(uint16_t a2dpHandle) {
    post([=](A2DPClient* c) { c->controllerFlushed(a2dpHandle); });
}

// The initializer is positional, so the order must match the fields of ZB_AVDTP_CALLBACKS. Several
// entries share a signature, such as openInd and closeInd or startInd and suspendInd, and swapping
// those would still compile while sending events to the wrong handler. Note that getAllCapsCfm
// sits near the end, apart from getCapsCfm.
const ZB_AVDTP_CALLBACKS kCallbacks = {
    connectInd,     connectCfm,     disconnectInd,      discoverCfm,        getCapsCfm,    setConfigInd,
    setConfigCfm,   getConfigCfm,   openCfm,            openInd,            closeInd,      closeCfm,
    startInd,       startCfm,       suspendInd,         suspendCfm,         reconfigureInd, reconfigureCfm,
    securityControlInd, securityControlCfm, abortInd,   abortCfm,           mediaDataInd,  sendConfirmed,
    getAllCapsCfm,  delayReportInd, mediaFlushedInd,
};

} // namespace

// The table has static storage, so the pointer stays valid for the life of the process and the
// caller does not own it.
const ZB_AVDTP_CALLBACKS* A2DPClientCallbacks() { return &kCallbacks; }

} // namespace kelp
