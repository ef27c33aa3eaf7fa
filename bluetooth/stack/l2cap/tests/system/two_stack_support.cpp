/*
 * Drives one Bluetooth stack with commands given as lines of text and reports the stack's
 * callbacks as one-line text events, so that a test can run two stacks against each other.
 * runCommand splits a line into words, calls the stack and answers at once with "> name status
 * values"; results that come later go through emit to the installed sink. LocalStack runs the
 * commands in the test's own process, while PeerProcess runs them in a child whose peerMain reads
 * them from standard input and prints replies and events. The state at file scope relies on the
 * stack lock that callers hold around runCommand. Time-outs must be set before startStack, and
 * stopStack clears what one run would otherwise hand to the next.
 */
#include "bluetooth/stack/l2cap/tests/system/two_stack_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "bluetooth/stack/bringup/bringup.h"
#include "bluetooth/stack/devmgr/devmgr.h"
#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/l2cap/l2cap.h"
#include "bluetooth/stack/l2cap/zb_l2cap_le.h"
#include "bluetooth/stack/l2cap/zb_l2cap_sig.h"
#include "bluetooth/stack/le/le_stack.h"
#include "bluetooth/stack/rfcomm/rfcomm.h"
#include "bluetooth/stack/runtime/runtime.h"
#include "bluetooth/stack/sdp/sdp.h"
#include "bluetooth/stack/security/security.h"
#include "bluetooth/stack/support/support.h"
#include "bluetooth/stack/transport/transport.h"
#include "bluetooth/stack/vsc/vsc.h"
#include "platform/base/paths.h"

extern char** environ;

namespace l2cap_test {

namespace {

// ---- Endpoint state (stack thread, under the stack lock) ----------------------------------

std::mutex gSinkMutex;
// Guarded by gSinkMutex, which emit holds while it calls the sink. A sink must therefore not call
// emit or setEventSink itself: std::mutex is not recursive and the thread would block on its own
// lock.
EventSink gSink;
bool gEchoData = false;
// Channels are opened and accepted without a security procedure.
const ZB_L2CAP_SECURITY_REQUIREMENT kNoSecurity = {{0, 0}};

void emit(const std::string& event);

// Channel mode asked for per accepted PSM ("accept PSM ertm").
std::map<uint16_t, uint8_t> gAcceptMode;
// Channels that name a service ("open-service", "accept-service"): one
// requirement per service UUID, kept for the channels' lives.
std::map<uint32_t, ZB_L2CAP_SECURITY_REQUIREMENT> gServiceRequirements;
// Holds pointers into gServiceRequirements. They stay valid because std::map does not move its
// nodes when others are inserted, and nothing here erases an entry of that map.
std::map<uint16_t, const ZB_L2CAP_SECURITY_REQUIREMENT*> gAcceptRequirement;
const ZB_L2CAP_SECURITY_REQUIREMENT* serviceRequirement(uint32_t uuid) {
    // emplace leaves an existing entry as it is, so asking twice for the same UUID gives the same
    // address both times. A pointer handed out earlier is never left behind by a later command
    // that names the service again.
    return &gServiceRequirements.emplace(uuid, ZB_L2CAP_ServiceRequirement(uuid)).first->second;
}
// Received data counted instead of printed ("quiet-data BYTES"): one
// "rx-done" event when `gQuietTarget` bytes have arrived.
uint64_t gQuietTarget = 0;
// Payload bytes counted since the last event. onData sets it back to zero when the target is
// reached, so with the target left in place the next target's worth of data gives another event.
uint64_t gQuietBytes = 0;

// ---- Receive-side fault injection ----
// Installed between HCI and L2CAP's operations table: drops chosen frames
// before reassembly and the mode layers see them. Only PDUs that arrive
// whole in one ACL packet are looked at (all the tests' frames do).
bool gIgnoreConfigReq = false;
// A multiset, so that a TxSeq can be listed twice: with "5,5" the first frame numbered 5 is
// dropped and so is the next one that carries this number, such as its retransmission. The frame
// after that passes.
std::map<uint16_t, std::multiset<uint8_t>> gDropTxSeq; // local CID -> TxSeqs to drop once each
// The table registered with HCI in place of L2CAP's own. It has static storage, so the pointer
// given to ZB_HCI_RegisterL2capOps never dangles, and installReceiveFilter fills it anew at each
// call.
ZB_L2CAP_OPS gFilterOps;

constexpr uint8_t kPbStart = 0x02;
// An LE link's frames that fit one packet arrive marked complete.
constexpr uint8_t kPbComplete = 0x03;
constexpr uint16_t kSignallingCid = 0x0001;
constexpr uint8_t kConfigureRequest = 0x04;

bool gTraceRx = false;
// "sdp-hold on": SDP requests are swallowed, so the remote never answers.
bool gSdpHold = false;
// "hold-psm PSM on": Connection Requests for these PSMs are swallowed.
std::set<uint16_t> gHeldPsms;
constexpr uint8_t kConnectionRequest = 0x02;

// An SDP request PDU (search, attribute, search-attribute) whose parameter
// length fills the frame: what only SDP sends on a dynamic channel.
bool isSdpRequest(const uint8_t* pdu, uint16_t length) {
    // Five octets are the smallest PDU that has its header: the id, two octets that are not looked
    // at, then the parameter length, high octet first. A frame with 00 0F there matches when it is
    // 15 + 5 = 20 octets long. The length test keeps other data that happens to start with 2, 4 or
    // 6 from being taken for SDP.
    if (length < 5) return false;
    const uint8_t id = pdu[0];
    if (id != 0x02 && id != 0x04 && id != 0x06) return false;
    return size_t(pdu[3] << 8 | pdu[4]) + 5 == length;
}
// "raw-sink CID BYTES": frames to CID are counted and swallowed.
uint16_t gRawSinkCid = 0;
uint64_t gRawSinkTarget = 0;
uint64_t gRawSinkBytes = 0;

// Decides on one frame and reports each drop as an event, except for raw-sink frames, which are
// reported by their byte count. The checks run in a fixed order: trace, raw sink, signalling, SDP,
// then TxSeq. A traced frame is thus printed even when a later check drops it, and a frame for the
// raw sink never reaches the checks below.
bool shouldDrop(const uint8_t* data, uint16_t length) {
    if (length < 4) return false;
    const uint16_t pduLength = uint16_t(data[0] | data[1] << 8);
    const uint16_t cid = uint16_t(data[2] | data[3] << 8);
    // The header is the payload length and the channel ID, low octets first. The octets 08 00 01
    // 00 mean 8 octets for channel 1, and the packet is whole when it is 12 long. A frame that
    // continues in further packets fails this test and passes untouched and untraced, since
    // dropping its start alone would leave L2CAP with continuations that belong to nothing.
    if (size_t(pduLength) + 4 != length) return false;
    if (gTraceRx) emit("rx " + hex16(cid) + " " + toHex(data, length));
    if (gRawSinkCid != 0 && cid == gRawSinkCid) {
        // Counts the payload without the four header octets. The event gives the total reached,
        // which may exceed the target: with a target of 250 and frames of 100, it says 300 and the
        // count starts again from zero.
        gRawSinkBytes += pduLength;
        if (gRawSinkBytes >= gRawSinkTarget) {
            emit("rx-done " + std::to_string(gRawSinkBytes));
            gRawSinkBytes = 0;
        }
        return true;
    }
    if (cid == kSignallingCid) {
        // Connection Request: code, identifier, length, then PSM and source CID.
        if (!gHeldPsms.empty() && length >= 12 && data[4] == kConnectionRequest) {
            // Offset 8 is four octets of L2CAP header plus four of signalling header. The length
            // test above makes sure that the PSM and the source CID behind it were received. Just
            // the first command of a signalling frame is looked at.
            const uint16_t psm = uint16_t(data[8] | data[9] << 8);
            if (gHeldPsms.count(psm) != 0) {
                emit("conn-req-held " + hex16(psm));
                return true;
            }
        }
        if (!gIgnoreConfigReq || length < 5 || data[4] != kConfigureRequest) return false;
        emit("config-req-dropped");
        return true;
    }
    if (gSdpHold && cid >= 0x0040 && isSdpRequest(data + 4, pduLength)) {
        emit("sdp-request-held " + hex16(cid));
        return true;
    }
    auto it = gDropTxSeq.find(cid);
    if (it == gDropTxSeq.end() || it->second.empty() || length < 6) return false;
    // An I-frame has bit 0 of its control field clear and TxSeq in the six bits above it: the
    // octets 0A 00 give 0x000A, shifted right by one that is TxSeq 5. The field exists on ERTM
    // channels alone, so on a basic channel named in gDropTxSeq the first two payload octets would
    // be read as one.
    const uint16_t control = uint16_t(data[4] | data[5] << 8);
    if ((control & 0x0001) != 0) return false; // S-frame
    const uint8_t txSeq = uint8_t((control >> 1) & 0x3F);
    auto seq = it->second.find(txSeq);
    if (seq == it->second.end()) return false;
    // Erases through the iterator, which removes a single entry. Erasing by value would take out
    // every copy of the number, and a TxSeq listed twice would then lose just one frame.
    it->second.erase(seq);
    emit("iframe-dropped " + hex16(cid) + " " + std::to_string(txSeq));
    return true;
}

// Start and complete packets are shown to shouldDrop because they begin with an L2CAP header; a
// continuation has none and goes straight on. What passes is handed to ZB_L2CAP_Ops, the real
// table. Calling through gFilterOps here would come back to this function without end.
void filteredAclDataReceived(ZB_HCI_CONNECTION* connection, uint8_t packetBoundary, uint8_t broadcast,
                             const uint8_t* data, uint16_t length) {
    if ((packetBoundary == kPbStart || packetBoundary == kPbComplete) && data != nullptr && shouldDrop(data, length))
        return;
    ZB_L2CAP_Ops.aclDataReceived(connection, packetBoundary, broadcast, data, length);
}

// L2CAP registers its own table when it initialises, which may come after
// the stack's start: every fault-injection command installs the filter again.
ZB_STATUS installReceiveFilter() {
    // Copies from L2CAP's own table rather than from whatever is registered, so that a repeated
    // call does not wrap the filter in itself. Entries other than aclDataReceived reach L2CAP
    // directly.
    gFilterOps = ZB_L2CAP_Ops;
    gFilterOps.aclDataReceived = filteredAclDataReceived;
    const ZB_STATUS status = ZB_HCI_RegisterL2capOps(&gFilterOps, nullptr);
    return status;
}

// Time-outs the next start gives L2CAP (0: the default). The record can
// only be replaced before L2CAP initialises: the stack's customization step.
uint16_t gResponseTicks = 0;
uint16_t gConfigTicks = 0;
// Static storage, because the configuration table is given its address and not a value.
ZB_L2capConfig gL2capConfig;

void applyL2capTimeouts() {
    // With neither time-out set the table is not touched at all. Otherwise the present record is
    // copied and just the fields asked for are changed, so the rest of L2CAP's configuration stays
    // as it was. Runs as the customization step that startStack passes to ZB_StackWrapper_Init.
    if (gResponseTicks == 0 && gConfigTicks == 0) return;
    const auto* current = static_cast<const ZB_L2capConfig*>(ZB_ConfigTable_GetConfig(ZB_CONFIG_L2CAP));
    if (current == nullptr) return;
    gL2capConfig = *current;
    if (gResponseTicks != 0) gL2capConfig.responseTimeout = gResponseTicks;
    if (gConfigTicks != 0) gL2capConfig.configTimeout = gConfigTicks;
    ZB_ConfigTable_SetConfig(&gL2capConfig, ZB_CONFIG_L2CAP);
}

// "basic" or "ertm" into a connect parameter set; false for other words.
bool modeParams(const std::string& word, ZB_L2CAP_CONNECT_PARAMS* params, bool* useParams) {
    *params = ZB_L2CAP_CONNECT_PARAMS{};
    // The set is filled before the word is looked at, so it holds these values even when the
    // function answers false. For "basic" useParams is false, and callers then pass a null pointer
    // instead of the set.
    params->inMtu = 1000;
    params->flushTimeout = ZB_L2CAP_FLUSH_TIMEOUT_INFINITE;
    if (word == "basic") {
        *useParams = false;
        return true;
    }
    if (word == "basic-queue16") {
        // Basic mode with the transmit queue the ertm word asks for, so that
        // a comparison of the two modes differs in the mode alone.
        params->queueLimit = 16;
        *useParams = true;
        return true;
    }
    if (word == "ertm") {
        params->mode = ZB_L2CAP_MODE_ERTM;
        params->modeMandatory = 1;
        params->queueLimit = 16;
        params->fcs = 1;
        *useParams = true;
        return true;
    }
    return false;
}

// The sink is called with the mutex held, so events from different threads arrive one at a time.
// It also means that setEventSink cannot return while the old sink is still running. An event with
// no sink installed is lost.
void emit(const std::string& event) {
    std::lock_guard<std::mutex> g(gSinkMutex);
    if (gSink) gSink(event);
}


// Echoes wait here while the channel's one write is in progress.
std::map<uint16_t, std::deque<std::vector<uint8_t>>> gEchoBacklog;

// Declared ahead because onWriteDone starts the next write while write itself names onWriteDone as
// its completion.
ZB_STATUS write(uint16_t cid, const uint8_t* data, size_t length);

// "bulk CID COUNT SIZE": the next write starts from the last one's completion.
struct Bulk {
    // Writes whose completion has not come yet, the one in progress included. A count of 3 goes to
    // 2 and 1, each time starting another write, and the completion that brings it to 0 ends the
    // run.
    size_t left = 0;
    std::vector<uint8_t> payload;
};
// An entry exists exactly while a bulk run is going on for its CID. onWriteDone takes its presence
// as the sign that a completion belongs to the run, so there can be one run per channel, and
// ordinary sends finished during it give no "write-done".
std::map<uint16_t, Bulk> gBulk;

// The completion of every write made here. A channel with a bulk run starts its next payload and
// reports the end of the run alone; any other channel reports this write and then sends the oldest
// waiting echo, if there is one.
void onWriteDone(uint16_t cid, ZB_MBUF* buffer, uint16_t length, ZB_STATUS status) {
    // The pointer is the octet array allocated in write, which L2CAP carries as a ZB_MBUF pointer.
    // It has to be cast back to its real type before delete[].
    delete[] reinterpret_cast<uint8_t*>(buffer);
    auto bulk = gBulk.find(cid);
    if (bulk != gBulk.end()) {
        ZB_STATUS next = status;
        // `next` starts as this write's status and is replaced by the status of starting the
        // following one, so a failure of either kind ends the run and appears in "bulk-done".
        // After a failed write the count is not reduced, because the && stops before it.
        if (next == ZB_OK && --bulk->second.left > 0)
            next = write(cid, bulk->second.payload.data(), bulk->second.payload.size());
        if (next != ZB_OK || bulk->second.left == 0) {
            emit("bulk-done " + hex16(cid) + " " + std::to_string(next));
            gBulk.erase(bulk);
        }
        return;
    }
    emit("write-done " + hex16(cid) + " " + std::to_string(length) + " " + std::to_string(status));
    auto backlog = gEchoBacklog.find(cid);
    if (backlog == gEchoBacklog.end() || backlog->second.empty()) return;
    // Moved out before pop_front destroys the element. The local vector keeps the octets until
    // write has made its own copy of them.
    const std::vector<uint8_t> next = std::move(backlog->second.front());
    backlog->second.pop_front();
    const ZB_STATUS echoed = write(cid, next.data(), next.size());
    if (echoed != ZB_OK) emit("echo-write-failed " + hex16(cid) + " " + std::to_string(echoed));
}

ZB_STATUS write(uint16_t cid, const uint8_t* data, size_t length) {
    // The stack takes a 16-bit length. Without the upper limit a write of 0x10000 octets would be
    // cast to length 0.
    if (length == 0 || length > 0xFFFF) return ZB_STATUS_INVALID_PARAMETERS;
    // The buffer is the write in progress until its completion frees it.
    auto* copy = new uint8_t[length];
    std::memcpy(copy, data, length);
    // Ownership of the copy follows the status: after ZB_OK it belongs to the write in progress
    // and onWriteDone frees it, after anything else it is freed here. Freeing it in both places
    // would be a double delete.
    const ZB_STATUS status = ZB_L2CAP_WriteMBUFToAddr(onWriteDone, cid, nullptr, copy, uint16_t(length));
    if (status != ZB_OK) delete[] copy;
    return status;
}

void onData(uint16_t cid, const uint8_t* data, uint16_t length) {
    // While a target is set, data is neither printed nor echoed, as the return below comes before
    // both. With a target of 1000 and frames of 400 octets the third frame gives "rx-done 1200".
    if (gQuietTarget != 0) {
        gQuietBytes += length;
        if (gQuietBytes >= gQuietTarget) {
            emit("rx-done " + std::to_string(gQuietBytes));
            gQuietBytes = 0;
        }
        return;
    }
    emit("data " + hex16(cid) + " " + toHex(data, length));
    if (gEchoData) {
        std::deque<std::vector<uint8_t>>& backlog = gEchoBacklog[cid];
        // The preset status sends the data to the backlog when others are waiting already. Trying
        // the write first could let a new echo overtake older ones if the channel had just become
        // free, and the echoed stream would be out of order.
        ZB_STATUS status = ZB_STATUS_WRITE_IN_PROGRESS;
        if (backlog.empty()) status = write(cid, data, length);
        if (status == ZB_STATUS_WRITE_IN_PROGRESS) {
            // Copied because the echo is sent later, from onWriteDone, when the pointer passed to
            // this callback can no longer be relied on.
            backlog.emplace_back(data, data + length);
            return;
        }
        if (status != ZB_OK) emit("echo-write-failed " + hex16(cid) + " " + std::to_string(status));
    }
}

void onConnected(uint16_t cid, uint16_t inMtu, uint16_t outMtu, ZB_STATUS status) {
    emit("connected " + hex16(cid) + " " + std::to_string(inMtu) + " " + std::to_string(outMtu) + " " +
         std::to_string(status));
}

void onDisconnected(uint16_t cid, ZB_STATUS reason) {
    // Echoes still waiting are dropped with the channel. Left in place they would be sent on a
    // later channel that gets the same CID.
    gEchoBacklog.erase(cid);
    emit("disconnected " + hex16(cid) + " " + std::to_string(reason));
}

// Accepts every request from within the indication. The PSM selects the mode and the security
// requirement; a PSM without an entry gets basic mode and kNoSecurity. The outcome of the accept
// arrives through onConnected, so just a call that fails at once is reported here.
void onConnectInd(uint16_t psm, const uint8_t* address, uint16_t cid) {
    emit("connect-ind " + hex16(psm) + " " + hex16(cid));
    // How the link stood when the request came: a channel that asked for
    // security was requested only once the link had it.
    if (const ZB_HCI_CONNECTION* acl = address != nullptr ? ZB_HCI_AclConnectionFromAddr(address) : nullptr)
        emit("ind-encryption " + hex16(psm) + " " + std::to_string(acl->acl.encryption));
    ZB_L2CAP_CONNECT_PARAMS params;
    bool useParams = false;
    const auto mode = gAcceptMode.find(psm);
    // The word is always one of two that modeParams knows, which is why its result is not looked
    // at.
    modeParams(mode != gAcceptMode.end() && mode->second == ZB_L2CAP_MODE_ERTM ? "ertm" : "basic", &params,
               &useParams);
    const auto named = gAcceptRequirement.find(psm);
    const ZB_L2CAP_SECURITY_REQUIREMENT* requirement = named != gAcceptRequirement.end() ? named->second : &kNoSecurity;
    const ZB_STATUS status = ZB_L2CAP_Accept(onConnected, onDisconnected, onData, cid, useParams ? &params : nullptr,
                                             1, requirement->words);
    if (status != ZB_OK) emit("accept-failed " + hex16(cid) + " " + std::to_string(status));
}

void onEcho(const uint8_t*, void*, const uint8_t*, uint16_t, const uint8_t* response, uint16_t responseLength,
            ZB_STATUS status) {
    // With a null response the length becomes 0 and toHex gives "-", so the event has the same
    // number of words whether or not there is data. onInfo and onRfcommData do the same.
    emit("echo-rsp " + std::to_string(status) + " " + toHex(response, response ? responseLength : 0));
}

void onInfo(const uint8_t*, void*, uint16_t infoType, const uint8_t* data, uint16_t length, ZB_STATUS status) {
    emit("info-rsp " + std::to_string(infoType) + " " + std::to_string(status) + " " +
         toHex(data, data ? length : 0));
}

void onConnectable(ZB_STATUS status, uint8_t state) {
    emit("connectable-done " + std::to_string(status) + " " + std::to_string(state));
}

// ---- SDP: one offered serial-port record, one query at a time ----

ZB_DataElement uuid16(uint16_t value) {
    ZB_DataElement e{};
    e.type = ZB_DATAELEM_UUID;
    e.size = 2;
    e.value.u32 = value;
    return e;
}

// The size of a sequence is the number of its elements and not of octets. The element keeps the
// pointer, so the array has to outlive whatever uses the list.
ZB_DataElement list(const ZB_DataElement* elements, uint16_t count) {
    ZB_DataElement e{};
    e.type = ZB_DATAELEM_SEQ;
    e.size = count;
    e.value.elements = elements;
    return e;
}

// The database keeps pointers into these for the record's life.
struct SerialPortRecord {
    ZB_DataElement serviceClass[1];
    ZB_DataElement l2cap[1];
    ZB_DataElement rfcomm[2];
    ZB_DataElement protocols[2];
    ZB_SDPDB_ATTRIBUTE attributes[2];
    ZB_SDPDB_ATTRIBUTE texts[1];
    std::string name;
};
SerialPortRecord gSerialPort;

ZB_STATUS addSerialPortRecord(uint8_t channel, const std::string& name, uint32_t* handle) {
    // There is storage for one record. Its elements point at each other within this structure and
    // the database points at them, so a further call rewrites in place what the earlier record
    // refers to.
    SerialPortRecord& r = gSerialPort;
    r.name = name;
    r.serviceClass[0] = uuid16(0x1101);
    r.l2cap[0] = uuid16(0x0100);
    r.rfcomm[0] = uuid16(0x0003);
    r.rfcomm[1] = ZB_DataElement{};
    r.rfcomm[1].type = ZB_DATAELEM_UINT;
    r.rfcomm[1].size = 1;
    r.rfcomm[1].value.u32 = channel;
    // Builds the nested protocol list: an outer sequence of two, the first holding the L2CAP UUID,
    // the second the RFCOMM UUID followed by the server channel. A client searching for the
    // service reads the channel from that last element.
    r.protocols[0] = list(r.l2cap, 1);
    r.protocols[1] = list(r.rfcomm, 2);
    r.attributes[0] = {0x0001, list(r.serviceClass, 1)};
    r.attributes[1] = {0x0004, list(r.protocols, 2)};
    ZB_DataElement text{};
    text.type = ZB_DATAELEM_TEXT;
    // Length and pointer are taken from r.name after it was assigned. Changing the name later
    // could move its characters and leave the element pointing at freed memory.
    text.size = uint16_t(r.name.size());
    text.value.text = r.name.c_str();
    r.texts[0] = {0x0100, text};
    const ZB_SDPDB_RECORD record = {r.attributes, 2, r.texts, 1};
    return ZB_SDPDB_AddServiceRecord(&record, handle);
}

// The pattern is built by "sdp-search" but used in onSdpConnected, after the command has returned.
// Both objects are therefore kept at file scope, and gSearchPattern points at gSearchUuid.
ZB_DataElement gSearchUuid[1];
ZB_DataElement gSearchPattern;

void onSearch(const void* result, uint16_t value, ZB_STATUS status) {
    std::string handles;
    const auto* list = static_cast<const uint32_t*>(result);
    // `value` is used as the number of handles, and a null result counts as none. Handles are
    // joined with commas and no spaces, as in "0x00010000,0x00010001", so that they stay a single
    // word of the event; an empty list is shown as "-".
    for (uint16_t i = 0; list != nullptr && i < value; ++i) {
        char text[16];
        std::snprintf(text, sizeof text, "%s0x%08x", handles.empty() ? "" : ",", list[i]);
        handles += text;
    }
    emit("sdp-handles " + std::to_string(status) + " " + (handles.empty() ? "-" : handles));
    // The connection served this one search, so it is closed whatever the status was. onSdpClosed
    // then reports the end of it.
    ZB_SDPClient_Disconnect();
}

// A failed connection and a search that cannot be started both end in the event that a finished
// search gives. A test can thus wait for "sdp-handles" alone and read the status there.
void onSdpConnected(ZB_STATUS status) {
    if (status == ZB_OK) status = ZB_SDPClient_ServiceSearchRequest(onSearch, 8, &gSearchPattern);
    if (status != ZB_OK) emit("sdp-handles " + std::to_string(status) + " -");
}

void onSdpClosed(ZB_STATUS reason) { emit("sdp-closed " + std::to_string(reason)); }

// The query runs on after "rfcomm-find" has returned and its results are read from this object in
// onChannelFound, so it cannot be a local. A new search overwrites it, which allows one at a time.
ZB_RFCOMM_SD_QUERY gChannelQuery;

void onChannelFound(ZB_RFCOMM_SD_QUERY* query, ZB_STATUS status) {
    emit("rfcomm-found " + std::to_string(status) + " " + std::to_string(query->serverChannel) + " " +
         query->serviceName);
}

// ---- RFCOMM: server channels accept every link; one write per link at a time ----

constexpr uint16_t kRfcommFrameSize = 127;
// Eight frames' worth of receive buffers: the credits each link grants.
constexpr uint32_t kRfcommBufferSize = kRfcommFrameSize * 8;
const ZB_RFCOMM_POLICY kRfcommNoSecurity = {{0, 0}};

void onRfcommConnected(uint16_t handle, uint16_t frameSize, ZB_STATUS status) {
    emit("rfcomm-connected " + std::to_string(handle) + " " + std::to_string(status) + " " +
         std::to_string(frameSize));
}

void onRfcommClosed(uint16_t handle, ZB_STATUS reason) {
    emit("rfcomm-closed " + std::to_string(handle) + " " + std::to_string(reason));
}

void onRfcommData(uint16_t handle, const uint8_t* data, uint16_t length) {
    emit("rfcomm-data " + std::to_string(handle) + " " + toHex(data, data ? length : 0));
}

const ZB_RFCOMM_INDICATIONS kRfcommIndications = {onRfcommClosed, onRfcommData, nullptr, nullptr, nullptr};

void onRfcommConnectInd(const uint8_t*, uint8_t serverChannel, uint16_t, uint16_t handle) {
    emit("rfcomm-connect-ind " + std::to_string(handle) + " " + std::to_string(serverChannel));
    const ZB_STATUS status = ZB_RFCOMM_Accept(onRfcommConnected, handle, true);
    if (status != ZB_OK) emit("rfcomm-accept-failed " + std::to_string(handle) + " " + std::to_string(status));
}

void onRfcommWriteDone(uint16_t handle, const uint8_t* data, uint16_t length, ZB_STATUS status) {
    // Frees the copy made in rfcommWrite; the pointer comes back as it was passed, just with const
    // added.
    delete[] data;
    emit("rfcomm-write-done " + std::to_string(handle) + " " + std::to_string(length) + " " +
         std::to_string(status));
}

ZB_STATUS rfcommWrite(uint16_t handle, const std::vector<uint8_t>& data) {
    // Empty data is refused here too, which covers malformed hex, since fromHex gives an empty
    // vector for it. As in write, the copy belongs to RFCOMM after ZB_OK and is freed at once
    // otherwise.
    if (data.empty() || data.size() > 0xFFFF) return ZB_STATUS_INVALID_PARAMETERS;
    // RFCOMM borrows the bytes until the completion frees them.
    auto* copy = new uint8_t[data.size()];
    std::memcpy(copy, data.data(), data.size());
    const ZB_STATUS status = ZB_RFCOMM_Write(onRfcommWriteDone, handle, copy, uint16_t(data.size()));
    if (status != ZB_OK) delete[] copy;
    return status;
}

// ---- LE: links made by the HCI commands themselves; credit-based channels ----

// Advertising through LE GAP: the flags it builds, then the complete name
// "peer"; each start or stop sequence ends with "le-advertise-done".
void onAdvertiseDone(ZB_STATUS status, void*, uint8_t) { emit("le-advertise-done " + std::to_string(status)); }

// kind: 0 connectable, 2 scannable, 3 non-connectable; two: both vendor
// instances (instance 1 non-connectable on its own address).
ZB_STATUS leAdvertise(bool on, uint8_t kind = 0, bool limited = false, bool two = false, uint16_t service = 0) {
    if (!on) return LE_GAP_StopAdvertising();
    const uint8_t role = kind == 0 ? LE_ROLE_PERIPHERAL : LE_ROLE_BROADCASTER;
    const uint8_t roles = LE_GAP_GetState()->LeRoles;
    // The role is set just when it is missing, because setting one that is already there gives an
    // error status, and that would stop a second start of advertising.
    if ((roles & role) == 0) {
        const ZB_STATUS s = LE_GAP_SetRole(role);
        if (s != ZB_OK) return s;
    }
    // The name, and with `service` its 16-bit UUID as the complete list.
    const uint8_t data[10] = {0x05, 0x09, 'p', 'e', 'e', 'r', 0x03, 0x03, uint8_t(service), uint8_t(service >> 8)};
    // The first six octets are the name structure: a length of 5 covers the type octet and the
    // four letters. With a service the four octets behind it go out as well, the UUID low octet
    // first, so 0x1234 is sent as 03 03 34 12.
    const uint8_t length = service != 0 ? 10 : 6;
    LE_AdvertisingInstanceParams records[2] = {};
    // Both records are filled alike, and the count passed at the end decides whether the second
    // one is used.
    for (LE_AdvertisingInstanceParams& r : records) {
        r.type = kind;
        r.limited = limited ? 1 : 0;
        r.interval = 0x20;
        // Scannable advertising carries the name in the scan response and leaves the advertising
        // data empty. The other kinds carry it in the advertising data.
        std::memcpy(kind == 2 ? r.scanResponse : r.data, data, length);
        (kind == 2 ? r.scanResponseLength : r.dataLength) = length;
    }
    return LE_InitMultipleAdvertising(records, two ? 2 : 1, nullptr, onAdvertiseDone, nullptr);
}

void onInstances(ZB_STATUS status, const uint8_t*, uint8_t count) {
    emit("le-instances " + std::to_string(status) + " " + std::to_string(count));
}

// Through the LE stack: continuous scanning for the address (public, or
// random), a 30 ms interval (20-30 ms) without latency.
ZB_STATUS leCreateConnection(const uint8_t address[6], bool random) {
    // A typed address is the type octet, 0 for public or 1 for random, followed by the six address
    // octets. The same layout is why the events format `address + 1`.
    uint8_t typed[ZB_HCI_TYPED_ADDR_LEN] = {uint8_t(random ? 1 : 0)};
    std::memcpy(typed + 1, address, 6);
    return LE_CreateConnection(typed, 0x10, 0x10, 30, 0, 0);
}

// What the LE stack tells its upper layers, as events.
void onLeComplete(const uint8_t* typedAddr, ZB_HCI_CONNECTION* link, ZB_STATUS status) {
    // An attempt that fails may have neither an address nor a link. "-" and handle 0 then take
    // their places, so the status remains the last word.
    emit("le-connected " + (typedAddr != nullptr ? formatAddress(typedAddr + 1) : std::string("-")) + " " +
         hex16(link != nullptr ? link->lmHandle : 0) + " " + std::to_string(status));
}
void onLeDisconnected(ZB_HCI_CONNECTION* link, ZB_STATUS reason) {
    emit("le-disconnected " + hex16(link->lmHandle) + " " + std::to_string(reason));
}
void onLeAttemptEnded(ZB_STATUS status) { emit("le-attempt-ended " + std::to_string(status)); }
void onLeUpdated(ZB_HCI_CONNECTION* link, uint16_t interval, uint16_t latency, uint16_t timeout, uint16_t) {
    emit("le-updated " + hex16(link->lmHandle) + " " + std::to_string(interval) + " " + std::to_string(latency) + " " +
         std::to_string(timeout));
}
void onLeReady(ZB_HCI_CONNECTION* link, ZB_STATUS status) {
    emit("le-ready " + hex16(link->lmHandle) + " " + std::to_string(status) + " " +
         std::to_string(link->le.maxTxOctets) + " " + std::to_string(link->le.maxRxOctets));
}
const LE_ConnectionCallbacks kLeEvents = {onLeComplete, onLeDisconnected, onLeAttemptEnded, onLeUpdated, onLeReady};

// GAP discovery's news, as events.
void onDiscoveryStarted(void*) { emit("le-discovery-started"); }
void onFound(const LE_GAP_DiscoveredDevice* d, void*) {
    emit("le-found " + formatAddress(d->address + 1) + " " + std::to_string(d->address[0]) + " " +
         std::to_string(d->flags) + " " + (d->nameKind != 0 ? std::string(d->localName) : std::string("-")));
}
void onDiscoveryStopped(ZB_STATUS status, void*) { emit("le-discovery-stopped " + std::to_string(status)); }
const LE_GAP_DiscoveryCallbacks kDiscovery = {onDiscoveryStarted, onFound, onDiscoveryStopped};
void onLocalAddress(const uint8_t* typed) {
    emit("le-local-address " + std::to_string(typed[0]) + " " + formatAddress(typed + 1));
}

// The white list's completed changes, as events.
void onWhiteListAdded(const uint8_t* typed, ZB_STATUS status) {
    emit("le-white-added " + formatAddress(typed + 1) + " " + std::to_string(status));
}
void onWhiteListRemoved(const uint8_t* typed, ZB_STATUS status) {
    emit("le-white-removed " + formatAddress(typed + 1) + " " + std::to_string(status));
}
const LE_WhiteListCallbacks kWhiteListEvents = {onWhiteListAdded, onWhiteListRemoved};

// Connectable legacy advertising, GAP's flags and the name "peer", that
// takes scan and connection requests only from the white list (policy 3).
ZB_STATUS leAdvertiseFiltered() {
    const uint8_t roles = LE_GAP_GetState()->LeRoles;
    if ((roles & LE_ROLE_PERIPHERAL) == 0) {
        const ZB_STATUS s = LE_GAP_SetRole(LE_ROLE_PERIPHERAL);
        if (s != ZB_OK) return s;
    }
    // Nine octets: the flags structure takes three and the name structure six. The flags are read
    // after the role was set above, so that they reflect the state the advertising will run in.
    const uint8_t data[9] = {0x02, 0x01, uint8_t(LE_GAP_GetState()->ADFlags | 0x02), 0x05, 0x09, 'p', 'e', 'e', 'r'};
    return LE_StartAdvertising(onAdvertiseDone, nullptr, 0x20, 0x20, 0, nullptr, 0x07, 3, sizeof data, data, 0,
                               nullptr, 0);
}

void onTestEnded(ZB_STATUS status, uint16_t packets) {
    emit("le-test-ended " + std::to_string(status) + " " + std::to_string(packets));
}

// Looks for the peer under a public address first and under a random one second, so commands need
// not say which type it used. A link that exists but is not in the connected state gives null,
// just like no link.
ZB_HCI_CONNECTION* leLink(const uint8_t address[6]) {
    uint8_t typed[ZB_HCI_TYPED_ADDR_LEN] = {0};
    std::memcpy(typed + 1, address, 6);
    ZB_HCI_CONNECTION* c = ZB_HCI_LeConnectionFromAddr(typed);
    // A peer that advertised from a random (private) address.
    if (c == nullptr) {
        typed[0] = 1;
        c = ZB_HCI_LeConnectionFromAddr(typed);
    }
    return c != nullptr && c->le.state == ZB_HCI_CONN_CONNECTED ? c : nullptr;
}

// Credits given to the peer at the start and how many received PDUs are
// counted before they are returned (0: never), per accepted SPSM.
struct LeCredits {
    // The defaults apply when a command leaves out the two numbers. With them, the peer starts
    // with ten credits and is given back credits after five PDUs have been counted.
    uint16_t initial = 10;
    uint16_t threshold = 5;
};
std::map<uint16_t, LeCredits> gLeAccept;

ZB_LE_L2CAP_PARAMS leParams(const LeCredits& credits) {
    ZB_LE_L2CAP_PARAMS params{};
    // An SDU may be longer than one PDU can carry. One of 512 octets has two more for its length
    // field, and 514 octets at 100 per PDU take six PDUs, so it costs the sender six credits of
    // the ten it starts with.
    params.mtu = 512;
    params.mps = 100;
    params.creditThreshold = credits.threshold;
    params.initialCredits = credits.initial;
    return params;
}

bool leCreditWords(const std::vector<std::string>& w, size_t at, LeCredits* credits) {
    // `at` is the index where the optional pair begins. "le-open ADDRESS SPSM" has three words and
    // keeps the defaults, five words set both numbers, and four are refused because one number
    // alone is ambiguous.
    if (w.size() == at) return true;
    if (w.size() != at + 2) return false;
    credits->initial = uint16_t(parseNumber(w[at]));
    credits->threshold = uint16_t(parseNumber(w[at + 1]));
    return true;
}

void onLeConnectInd(uint16_t spsm, const uint8_t*, uint16_t cid) {
    emit("connect-ind " + hex16(spsm) + " " + hex16(cid));
    // The numbers are the ones "le-accept" stored for this SPSM. An SPSM without an entry gets a
    // new one here with the default credits.
    const ZB_LE_L2CAP_PARAMS params = leParams(gLeAccept[spsm]);
    const ZB_STATUS status = LE_L2CAP_Accept(onConnected, onDisconnected, onData, cid, &params, true);
    if (status != ZB_OK) emit("accept-failed " + hex16(cid) + " " + std::to_string(status));
}

// K-frames of one-PDU SDUs (8 bytes each) straight to HCI on the channel's
// link, whatever credits the peer gave: how many went to the controller.
size_t leFlood(uint16_t cid, size_t count, ZB_STATUS* status) {
    *status = ZB_OK;
    // The flood goes around the channel's credit accounting, but it still needs the channel for
    // its link and the peer's CID. A channel without a dynamic part, or one on a classic link, is
    // answered as not found.
    ZB_L2CAP_CHANNEL* channel = nullptr;
    if (ZB_ChanMan_GetChannel(cid, &channel) != ZB_OK || channel == nullptr || channel->dynamicPart == nullptr ||
        !ZB_HCI_IsLeConnection(channel->dynamicPart->connection)) {
        *status = ZB_STATUS_CID_NOT_FOUND;
        return 0;
    }
    ZB_HCI_CONNECTION* connection = channel->dynamicPart->connection;
    constexpr uint16_t kSdu = 8;
    uint8_t frame[4 + 2 + kSdu];
    // The frame is 14 octets, and the L2CAP length field leaves out its own four-octet header: 10,
    // made of two octets of SDU length and eight of data. The destination is the remote CID, since
    // channel numbers in a frame are those of the side that receives it.
    frame[0] = uint8_t(sizeof frame - 4);
    frame[1] = 0;
    frame[2] = uint8_t(channel->dynamicPart->remoteCid);
    frame[3] = uint8_t(channel->dynamicPart->remoteCid >> 8);
    frame[4] = uint8_t(kSdu);
    frame[5] = 0;
    size_t sent = 0;
    for (; sent < count; ++sent) {
        // Each frame is filled with one value that follows its number: 0xF0 for the first, 0xFF
        // for the sixteenth, and 0xF0 again for the seventeenth. The receiver can thus tell
        // neighbouring frames apart.
        std::memset(frame + 6, int(0xF0 + (sent & 0x0F)), kSdu);
        ZB_MBUF_Storage storage;
        ZB_MBUF_Init(&storage.header, 1);
        ZB_MBUF_Append(&storage.header, frame, uint16_t(sizeof frame), ZB_MBUF_REF);
        *status = ZB_HCIAPI_WriteAclData(connection, ZB_HCIFLOW_PB_FIRST_NON_FLUSHABLE, &storage.header,
                                         ZB_HCIFLOW_BC_POINT_TO_POINT);
        ZB_MBUF_Reset(&storage.header);
        // Stops at the first frame that HCI refuses. `sent` then counts the accepted frames, and
        // the refusal is returned in *status.
        if (*status != ZB_OK) break;
    }
    return sent;
}

ZB_STATUS configDone(ZB_StaticSettingsCompletion completion, void*) {
    // There is nothing to load, so completion is signalled before the hook returns. The start of
    // the stack waits for this call and not for the return value alone.
    completion(ZB_OK);
    return ZB_OK;
}


// ---- LE audio control protocol: what the accessory's side hears --------------------------

void onLeaVersion(ZB_HCI_CONNECTION*, uint16_t version, uint16_t company, uint16_t hardware, uint16_t software) {
    emit("lea-version " + std::to_string(version) + " " + std::to_string(company) + " " + std::to_string(hardware) +
         " " + std::to_string(software));
}
void onLeaError(ZB_HCI_CONNECTION*, uint8_t opcode, uint16_t code) {
    emit("lea-error " + std::to_string(opcode) + " " + std::to_string(code));
}
void onLeaVolume(ZB_HCI_CONNECTION*, uint8_t volume) { emit("lea-volume " + std::to_string(volume)); }
void onLeaAudio(ZB_HCI_CONNECTION*, const uint8_t* audio, uint16_t length) { emit("lea-audio " + toHex(audio, length)); }
void onLeaSelectCodec(ZB_HCI_CONNECTION*, const uint8_t codec[4]) { emit("lea-select-codec " + toHex(codec, 4)); }
void onLeaStartStream(ZB_HCI_CONNECTION*, uint16_t value) { emit("lea-start-stream " + std::to_string(value)); }
void onLeaStopStream(ZB_HCI_CONNECTION*) { emit("lea-stop-stream"); }
const LEA_CALLBACKS kLeaEvents = {onLeaVersion, nullptr,         onLeaSelectCodec, nullptr,
                                  onLeaStartStream, onLeaStopStream, nullptr,       onLeaError,
                                  nullptr,      onLeaVolume,     nullptr,          nullptr,
                                  onLeaAudio};

} // namespace

// ---- Text helpers -------------------------------------------------------------------------

std::string hex16(unsigned value) {
    // Keeps the low 16 bits and does not pad: 0x40 gives "0x40" and 0x12345 gives "0x2345". Tests
    // that compare events have to write handles and CIDs in this same short form.
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", value & 0xFFFF);
    return text;
}

// Base 0 takes the base from the prefix: "0x10" is 16, "10" is ten and "010" is eight. A word that
// is not a number gives 0 without any error, so a command sees it as a zero argument.
unsigned parseNumber(const std::string& word) { return unsigned(std::strtoul(word.c_str(), nullptr, 0)); }

// The shape is relied on elsewhere: PeerProcess::command finds its answer by the leading "> name
// ", and replyValues drops these two words so that the status comes first. Values are appended
// just when there are some, which avoids a trailing space.
std::string reply(const std::string& name, ZB_STATUS status, const std::string& values) {
    std::string line = "> " + name + " " + std::to_string(status);
    if (!values.empty()) line += " " + values;
    return line;
}

std::string toHex(const uint8_t* data, size_t length) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < length; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 0xF];
    }
    // Empty data becomes "-" so that it still counts as a word when the line is split. fromHex
    // turns the dash back into an empty vector.
    return out.empty() ? "-" : out;
}

std::vector<uint8_t> fromHex(std::string_view hex) {
    std::vector<uint8_t> out;
    if (hex == "-") return out;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    // Takes two digits at a time, so a lone last digit is left out: "abc" gives the one octet
    // 0xAB. A character that is not a hex digit makes the whole result empty rather than returning
    // the octets before it.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        const int hi = nibble(hex[i]);
        const int lo = nibble(hex[i + 1]);
        if (hi < 0 || lo < 0) return {};
        out.push_back(uint8_t(hi << 4 | lo));
    }
    return out;
}

std::string formatAddress(const uint8_t address[6]) {
    char text[18];
    // Seventeen characters and the terminating zero. The octets are printed in the order they are
    // stored, and parseAddress reads them back in that order, so the two undo each other.
    std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", address[0], address[1], address[2],
                  address[3], address[4], address[5]);
    return text;
}

bool parseAddress(std::string_view text, uint8_t address[6]) {
    // The length is fixed, so the colons must stand at 2, 5, 8, 11 and 14, which is i * 3 - 1 for
    // i from 1 to 5. `address` is written as the text is read; after false it may hold some of the
    // octets and must not be used.
    if (text.size() != 17) return false;
    for (int i = 0; i < 6; ++i) {
        if (i > 0 && text[size_t(i) * 3 - 1] != ':') return false;
        const std::vector<uint8_t> byte = fromHex(text.substr(size_t(i) * 3, 2));
        if (byte.size() != 1) return false;
        address[i] = byte[0];
    }
    return true;
}

std::vector<std::string> splitWords(std::string_view line) {
    std::vector<std::string> words;
    size_t i = 0;
    // Words are separated by spaces alone, and a run of spaces gives no empty word. At trailing
    // spaces i and j meet at the end of the line and nothing is added.
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        size_t j = i;
        while (j < line.size() && line[j] != ' ') ++j;
        if (j > i) words.emplace_back(line.substr(i, j - i));
        i = j;
    }
    return words;
}

// ---- Endpoint ----------------------------------------------------------------------------------

void setEventSink(EventSink sink) {
    // Taking the mutex means that once this returns the previous sink is no longer running and
    // will not be called again. Whoever owns what that sink refers to can then destroy it.
    std::lock_guard<std::mutex> g(gSinkMutex);
    gSink = std::move(sink);
}

// ACL references the tests take and give back themselves, by address.
std::multimap<std::string, ZB_HCI_CONNECTION*> gAclRefs;

void onAclConnect(ZB_STATUS status, const uint8_t* address, ZB_HCI_CONNECTION* acl) {
    // A multimap, because each successful "acl-connect" takes a reference of its own: two of them
    // to one address need two "acl-release" commands. A failed attempt adds nothing.
    if (status == ZB_OK) gAclRefs.emplace(formatAddress(address), acl);
    emit("acl-connected " + formatAddress(address) + " " + std::to_string(status));
}

void onName(ZB_STATUS status, const uint8_t* address, const uint8_t* name, uint32_t) {
    const char* text = reinterpret_cast<const char*>(name);
    // The name need not end in a zero when it fills the whole field of 248 octets, so the scan is
    // bounded. A null name is shown as empty text.
    const std::string shown = text != nullptr ? std::string(text, strnlen(text, 248)) : "";
    emit("name " + formatAddress(address) + " " + std::to_string(status) + " " + shown);
}

void emitEvent(const std::string& event) { emit(event); }

void onInquiryResult(const ZB_INQUIRY_RESULT* result, void*) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%06x", unsigned(result->classOfDevice));
    emit("inquiry-result " + formatAddress(result->address) + " " + text);
}

void onInquiryDone(ZB_STATUS status, void*) { emit("inquiry-done " + std::to_string(status)); }

void onDiscoverable(ZB_STATUS status) { emit("discoverable-done " + std::to_string(status)); }

// The voice application of "sco-app": incoming requests are answered from
// the dispatcher, as the application would answer later.
bool gScoAccepts = true;

void answerScoRequest(ZB_DispatchArg* arg) {
    uint8_t address[6];
    std::memcpy(address, arg->data, 6);
    const ZB_STATUS status = ZB_DEVMGR_ScoConnectAccept(address, gScoAccepts);
    // A successful answer stays silent here, since its result shows up as "sco-connected". The
    // event is for an answer that the stack did not take.
    if (status != ZB_OK) emit("sco-answer " + std::to_string(status));
}

void onScoComplete(ZB_STATUS status, ZB_HCI_CONNECTION* connection, const uint8_t*) {
    // The handle and the link type are read after the check that the connection is a SCO one.
    // Otherwise the event says 0 and 255 in their places, which keeps its four words.
    const bool sco = ZB_HCI_IsScoConnection(connection);
    emit("sco-connected " + std::to_string(status) + " " + std::to_string(sco ? connection->lmHandle : 0) + " " +
         std::to_string(sco ? connection->sco.linkType : 255));
}

void onScoDisconnected(ZB_STATUS, ZB_HCI_CONNECTION*, ZB_STATUS reason) {
    emit("sco-disconnected " + std::to_string(reason));
}

ZB_STATUS onScoRequest(const uint8_t* address, uint32_t) {
    emit("sco-request " + formatAddress(address));
    uint8_t copy[6];
    std::memcpy(copy, address, 6);
    const ZB_DispatchArg arg = {6, copy};
    return ZB_Dispatch_RegisterFunc(answerScoRequest, &arg, nullptr);
}

void onScoData(ZB_HCI_CONNECTION*, uint8_t, const uint8_t* data, uint16_t length, void*) {
    emit("sco-data " + toHex(data, length));
}

void onScoPackets(ZB_HCI_CONNECTION*, uint16_t count) { emit("sco-completed " + std::to_string(count)); }

void onScoFlow(ZB_STATUS status) { emit("sco-flow-done " + std::to_string(status)); }

const ZB_SCO_APP_CALLBACKS kScoApp = {onScoComplete, onScoDisconnected, onScoRequest};
const ZB_SCO_DATA_CALLBACKS kScoData = {nullptr, onScoData, nullptr, onScoPackets, nullptr};

namespace {
// ---- The test's security entity ------------------------------------------------------------
// Answers the classic security manager as the test says (sec-entity) and
// keeps link keys in memory; what it is asked and told goes out as events.

struct StoredKey {
    uint8_t key[16];
    uint32_t type;
};
// Keyed by the address as formatAddress writes it, in capitals with colons. Commands go through
// parseAddress and formatAddress first, so an address typed in small letters finds the same entry.
std::map<std::string, StoredKey> gKeys;
uint8_t gSecIo = 3;
bool gSecAccept = true;
uint32_t gSecLevel = ZB_SEC_LEVEL_2;
// The cookie given to the security manager is an index into this list. Entries are just appended
// until stopStack clears it, so an index stays right while enforcements are pending.
std::vector<std::string> gSecured; // the address of each enforcement, by cookie
std::string gSecPin;               // the PIN legacy pairing is answered with ("sec-pin"); empty: refused

void secPairingStarted(const uint8_t* a) { emit("pairing-started " + formatAddress(a)); }
void secPairingComplete(const uint8_t* a, ZB_STATUS s) { emit("paired " + formatAddress(a) + " " + std::to_string(s)); }
void secIoResponse(const uint8_t*, uint8_t, uint8_t, uint8_t) {}
void secIoRequest(const uint8_t* a) { ZB_SECMGR_IoCapabilityReply(0, a, gSecIo, 0); }
bool secGetKey(const uint8_t* a, ZB_LINK_KEY_RECORD* out) {
    // Answering false tells the security manager that no key is stored for the peer. The entry may
    // come from an earlier pairing or from "sec-key", and "sec-key ADDRESS forget" removes it
    // again.
    auto it = gKeys.find(formatAddress(a));
    if (it == gKeys.end()) return false;
    std::memcpy(out->address, a, 6);
    std::memcpy(out->linkKey, it->second.key, 16);
    out->keyType = it->second.type;
    return true;
}
ZB_STATUS secKeyNotified(const uint8_t* a, const uint8_t* key, uint32_t type, uint8_t bondable) {
    // A key that is not bondable is reported but not kept, so secGetKey will not offer it on a
    // later connection.
    if (bondable) {
        StoredKey k{};
        std::memcpy(k.key, key, 16);
        k.type = type;
        gKeys[formatAddress(a)] = k;
    }
    emit("key " + formatAddress(a) + " " + std::to_string(type));
    return ZB_OK;
}
void secPin(const uint8_t* a) {
    emit("pin-request " + formatAddress(a));
    ZB_SECMGR_PinCode(gSecPin.empty() ? 0 : 1, a, reinterpret_cast<const uint8_t*>(gSecPin.data()),
                      uint8_t(gSecPin.size()));
}
void secConfirm(const uint8_t* a, uint32_t value, uint8_t) {
    emit("confirm " + formatAddress(a) + " " + std::to_string(value));
    // The comparison is answered straight away with the choice made in "sec-entity", and no
    // further command is needed. secPasskey differs: it just reports, and pairing waits until
    // "sec-passkey" supplies the number.
    ZB_SECMGR_UserConfirmationReply(gSecAccept ? 1 : 0, a);
}
// The test types the passkey (sec-passkey) that the other side shows.
void secPasskey(const uint8_t* a) { emit("passkey-request " + formatAddress(a)); }
void secKeypress(const uint8_t*, uint8_t) {}
void secPasskeyShown(const uint8_t* a, uint32_t passkey) {
    emit("passkey-shown " + formatAddress(a) + " " + std::to_string(passkey));
}
void secOob(const uint8_t* a) { ZB_SECMGR_OobDataReply(0, a, nullptr, nullptr); }
void secRefresh(ZB_STATUS, const uint8_t*) {}
void secEncryption(ZB_STATUS, const uint8_t* a, uint8_t mode) {
    emit("encryption " + formatAddress(a) + " " + std::to_string(mode));
}
const ZB_SECMGR_ESE kTestEntity = {secPairingStarted, secPairingComplete, secIoResponse, secIoRequest,  secGetKey,
                                   secKeyNotified,    secPin,             secConfirm,    secPasskey,    secKeypress,
                                   secPasskeyShown,   secOob,             nullptr,       secRefresh,    secEncryption};
uint32_t secMode() { return 2; }
// One level for all services, read when it is asked for. A further "sec-entity" therefore changes
// the level of later checks without registering another database.
uint32_t secLevel(ZB_SECMGR_SERVICE_UUID, const uint8_t*) { return gSecLevel; }
const ZB_SECMGR_SECURITY_DB kTestDatabase = {secMode, secLevel};

void onSecured(ZB_STATUS status, uint32_t cookie) {
    emit("secured " + (cookie < gSecured.size() ? gSecured[cookie] : std::string("?")) + " " + std::to_string(status));
}

// sec-entity, secure, sec-key, sec-passkey, sec-link; empty for other commands.
std::string securityCommand(const std::vector<std::string>& w) {
    // An empty result means that no form below matched, by name or by number of words, and lets
    // runCommand go on to the extensions. A command that was recognised always gives a non-empty
    // reply, even for a failure.
    const std::string& name = w[0];
    uint8_t address[6];
    if (name == "sec-entity" && (w.size() == 3 || w.size() == 4) && (w[2] == "yes" || w[2] == "no")) {
        gSecIo = uint8_t(std::stoul(w[1]));
        gSecAccept = w[2] == "yes";
        gSecLevel = w.size() == 4 ? uint32_t(std::stoul(w[3])) : ZB_SEC_LEVEL_2;
        ZB_STATUS status = ZB_SECMGR_RegisterESE(&kTestEntity);
        if (status == ZB_OK) status = ZB_SECMGR_RegisterSecurityDB(&kTestDatabase);
        ZB_SECMGR_SetBondable(1);
        return reply(name, status);
    }
    if (name == "secure" && w.size() == 2 && parseAddress(w[1], address)) {
        // Added before the call, because the cookie is the index of this entry. A completion that
        // arrived before the call returned would still find its address.
        gSecured.push_back(formatAddress(address));
        return reply(name, ZB_SECMGR_EnforcePolicy(onSecured, address, ZB_SECMGR_ServiceUuid16(0x1101),
                                                   uint32_t(gSecured.size() - 1), 0));
    }
    if (name == "sec-key" && w.size() == 3 && w[2] == "forget" && parseAddress(w[1], address))
        return reply(name, gKeys.erase(formatAddress(address)) ? ZB_OK : ZB_DEVMGR_NO_CONNECTION);
    if (name == "sec-key" && w.size() == 4 && w[2].size() == 32 && parseAddress(w[1], address)) {
        StoredKey k{};
        const std::vector<uint8_t> bytes = fromHex(w[2]);
        // The condition above checked for 32 characters but not that they are hex digits. Any
        // other character makes fromHex return an empty vector, and the copy of 16 octets below
        // must not run on that.
        if (bytes.size() != 16) return reply(name, ZB_STATUS_INVALID_PARAMETERS);
        std::memcpy(k.key, bytes.data(), 16);
        k.type = uint32_t(std::stoul(w[3]));
        gKeys[formatAddress(address)] = k;
        return reply(name, ZB_OK);
    }
    if (name == "sec-pin" && w.size() == 2 && (w[1] == "none" || (w[1].size() >= 1 && w[1].size() <= 16))) {
        gSecPin = w[1] == "none" ? std::string() : w[1];
        return reply(name, ZB_OK);
    }
    if (name == "sec-passkey" && w.size() == 3 && parseAddress(w[1], address)) {
        ZB_SECMGR_PasskeyReply(1, address, uint32_t(std::stoul(w[2])));
        return reply(name, ZB_OK);
    }
    if (name == "sec-link" && w.size() == 2 && parseAddress(w[1], address)) {
        ZB_HCI_CONNECTION* acl = ZB_HCI_AclConnectionFromAddr(address);
        uint32_t state = 0;
        // The reply has three values: the link state of the security manager, the link's
        // encryption mode and the type of the key held for the peer, with "-" when none is held.
        if (acl == nullptr || !ZB_SECMGR_GetLinkState(acl, &state)) return reply(name, ZB_DEVMGR_NO_CONNECTION);
        auto key = gKeys.find(formatAddress(address));
        return reply(name, ZB_OK,
                     std::to_string(state) + " " + std::to_string(acl->acl.encryption) + " " +
                         (key == gKeys.end() ? std::string("-") : std::to_string(key->second.type)));
    }
    return {};
}


// LE encryption: the upper layer's key callbacks answer a key request with
// the legacy key the root keys regenerate; each link's encryption outcome
// is an event.
struct LeKeyRequest {
    // A plain block of octets, since it travels through the dispatcher as raw data with a size.
    // answerLeKeyRequest compares that size with the structure's before copying it out.
    uint8_t peer[ZB_HCI_TYPED_ADDR_LEN];
    uint8_t rand[8];
    uint16_t ediv;
};
uint8_t gLeKeySize = 16;
// Root keys of the pairing commands (ER, DHK, local IRK), most significant first.
constexpr const char* kPairEr = "5152535455565758595A5B5C5D5E5F60";
constexpr const char* kPairDhk = "6162636465666768696A6B6C6D6E6F70";
constexpr const char* kPairIrk = "7172737475767778797A7B7C7D7E7F80";
// The keys pairing handed to this upper layer, per peer address (six
// octets), as a keys record; never printed.
std::map<std::string, LE_SMP_KEYS> gStoredLeKeys;
// The name is the six raw address octets. The length is given explicitly because an octet may be
// zero and would end the string early. The type octet is left out, so a peer has one record
// whichever type it is named by.
std::string storedKeysName(const uint8_t* typed) { return std::string(reinterpret_cast<const char*>(typed + 1), 6); }

void answerLeKeyRequest(ZB_DispatchArg* arg) {
    if (arg == nullptr || arg->size != int16_t(sizeof(LeKeyRequest))) return;
    LeKeyRequest request;
    std::memcpy(&request, arg->data, sizeof request);
    // A Secure Connections key pairing stored for the peer answers with its type (the keys record follows).
    const auto stored = gStoredLeKeys.find(storedKeysName(request.peer));
    // A record counts as a Secure Connections one just when its key itself was stored, not when
    // merely its size or type was. In the other case the reply carries the size from "le-keys" and
    // type 0.
    const bool sc = stored != gStoredLeKeys.end() && (stored->second.present & LE_SMP_KEYS_SC_LTK);
    const ZB_STATUS status = LE_SMP_KeyRequestReply(request.peer, request.rand, request.ediv,
                                                    sc ? stored->second.scKeySize : gLeKeySize,
                                                    sc ? stored->second.scKeyType : 0);
    if (status != ZB_OK) emit("le-key-reply " + std::to_string(status));
}

void onLeKeyRequest(const uint8_t* peer, const uint8_t* rand, uint16_t ediv, void*) {
    LeKeyRequest request{};
    std::memcpy(request.peer, peer, sizeof request.peer);
    std::memcpy(request.rand, rand, sizeof request.rand);
    request.ediv = ediv;
    // Reports the request and leaves the answer to the dispatcher, so the event comes out before
    // any reply is made. If the dispatcher does not take the function, an event says that no
    // answer will follow.
    emit("le-key-request " + formatAddress(peer + 1) + " " + std::to_string(ediv));
    const ZB_DispatchArg arg = {int16_t(sizeof request), &request};
    ZB_DispatchHandle handle = 0;
    if (ZB_Dispatch_RegisterFunc(answerLeKeyRequest, &arg, &handle) != ZB_OK) emit("le-key-reply failed");
}

const LE_SMP_SECURITY_CALLBACKS kLeKeyCallbacks = {onLeKeyRequest, nullptr, nullptr};

void onLeEncryption(ZB_HCI_CONNECTION* link, ZB_STATUS status, uint8_t encrypted, void*) {
    emit("le-encryption " + hex16(link->lmHandle) + " " + std::to_string(status) + " " + std::to_string(encrypted));
}

const LE_SMP_STATE_CHANGE_CALLBACKS kLeEncryptionEvents = {onLeEncryption, nullptr, nullptr, nullptr};

std::string leEncryptionCommand(const std::string& name, const std::vector<std::string>& w) {
    uint8_t address[6] = {};
    if (name == "le-keys" && w.size() == 4 && w[1].size() == 32 && w[2].size() == 32) {
        // ER and DHK; the local IRK stays as it is.
        uint8_t irk[16];
        std::memcpy(irk, LE_SMP_GetLocalIrk(), sizeof irk);
        const uint8_t ir[16] = {};
        gLeKeySize = uint8_t(parseNumber(w[3]));
        // A second call changes the key size; the unregistration takes the
        // keys with it, so they are given after it.
        (void)LE_SMP_UnregisterSecurityCallbacks(&kLeKeyCallbacks);
        // The vectors from fromHex are temporaries that live until the end of this statement, so
        // their data can be passed to the call but could not be kept beyond it. Registration
        // follows, as the unregistration above took the earlier keys away.
        ZB_STATUS status = LE_SMP_SetRootKeys(ir, irk, fromHex(w[1]).data(), fromHex(w[2]).data());
        if (status == ZB_OK) status = LE_SMP_RegisterSecurityCallbacks(&kLeKeyCallbacks, nullptr, 1, 16, 1, 0);
        if (status == ZB_OK) status = LE_SMP_RegisterStateChangeCallbacks(&kLeEncryptionEvents);
        return reply(name, status);
    }
    if (name == "le-encrypt" && w.size() == 6 && parseAddress(w[1], address) && w[2].size() == 32 &&
        w[3].size() == 16) {
        // leLink gives a connected link or null, so the encryption is never asked for on a link
        // that is still being set up or closed.
        ZB_HCI_CONNECTION* link = leLink(address);
        if (link == nullptr) return reply(name, ZB_STATUS_NOT_CONNECTED);
        ZB_STATUS status = LE_SMP_RegisterStateChangeCallbacks(&kLeEncryptionEvents);
        if (status == ZB_OK)
            status = LE_SMP_StartEncryption(link, fromHex(w[3]).data(), uint16_t(parseNumber(w[4])),
                                            fromHex(w[2]).data(), uint8_t(parseNumber(w[5])), 0);
        return reply(name, status);
    }
    if (name == "le-enc-info" && w.size() == 2 && parseAddress(w[1], address)) {
        ZB_HCI_CONNECTION* link = leLink(address);
        if (link == nullptr) return reply(name, ZB_STATUS_NOT_CONNECTED);
        // The zeros are what the reply shows when LE_SMP_GetLinkKeys does not fill them in, which
        // is why its result can be ignored.
        uint8_t size = 0, type = 0, bonded = 0;
        (void)LE_SMP_GetLinkKeys(link, &size, &type, &bonded);
        return reply(name, ZB_OK,
                     std::to_string(LE_SMP_IsEncrypted(link)) + " " + std::to_string(size) + " " +
                         std::to_string(type) + " " + std::to_string(bonded));
    }
    return "";
}

// LE pairing: the upper layer's pairing callbacks answer as "le-pair-answer"
// says (accept, hold: never answer, refuse: cancel at the display request,
// refuse-compare: only at a comparison, passkey N: enter N when asked); a passkey to enter is otherwise given
// with "le-passkey". Display requests, stored key identifiers (never
// their values) and each pairing's end are events.
std::string gPairAnswer = "accept";
uint32_t gPairPasskey = 0;

// Holds the IRK between two calls of onLeKeyStored: the key comes first and the identity it
// belongs to in a later call. It is kept in the reverse order of the one it arrives in.
uint8_t gPeerIrk[16] = {};

void onLeKeyStored(const uint8_t* peer, uint32_t keyId, const uint8_t* value, uint16_t length, void*) {
    emit("le-key-stored " + formatAddress(peer + 1) + " " + std::to_string(keyId) + " " + std::to_string(length));
    // Pairing delivers a peer's keys piece by piece, one call for each, and this record collects
    // them. The `present` bits mark the keys that have arrived, so a reader can tell a stored key
    // from one that is still zero. The reference stays valid while identifier 11 adds another
    // record, as std::map does not move its nodes.
    LE_SMP_KEYS& k = gStoredLeKeys[storedKeysName(peer)];
    switch (keyId) {
    // The copy is bounded by the field's size, so a longer value cannot write past it; a shorter
    // one leaves the rest of the field as it was.
    case 0: std::memcpy(k.ltk, value, std::min<size_t>(length, 16)); k.present |= LE_SMP_KEYS_LTK; break;
    case 1: k.keySize = value[0]; break;
    case 2: k.keyType = value[0]; break;
    // Sizes and types are single octets and set no `present` bit of their own. The EDIV below has
    // two, low octet first: 34 12 becomes 0x1234.
    case 3: k.ediv = uint16_t(value[0] | value[1] << 8); k.present |= LE_SMP_KEYS_EDIV; break;
    case 4: std::memcpy(k.rand, value, std::min<size_t>(length, 8)); k.present |= LE_SMP_KEYS_RAND; break;
    case 5: std::memcpy(k.scLtk, value, std::min<size_t>(length, 16)); k.present |= LE_SMP_KEYS_SC_LTK; break;
    case 6: k.scKeySize = value[0]; break;
    case 7: k.scKeyType = value[0]; break;
    // As the upper layer does on bonding: the peer's IRK (low octet first)
    // joins the resolving list under the identity that follows it.
    case 10:
        // Reversed while copying: value[15] becomes gPeerIrk[0] and value[0] becomes gPeerIrk[15].
        // A value of another length is ignored.
        if (length == 16)
            for (size_t i = 0; i < 16; ++i) gPeerIrk[i] = value[15 - i];
        break;
    case 11:
        // The keys also stand under the identity: once the resolving list
        // knows it, the stack names the peer by it.
        if (length == ZB_HCI_TYPED_ADDR_LEN) {
            (void)LE_SMP_AddResolvingEntry(value, gPeerIrk, 0);
            // Copies what has been gathered so far, so the keys themselves have to arrive before
            // the identity does. From then on a key request that names the peer by its identity
            // finds the record as well.
            gStoredLeKeys[storedKeysName(value)] = k;
        }
        break;
    default: break;
    }
}

// The upper layer's keys record for a peer that asks for a Secure Connections key.
void answerLeKeysRequest(ZB_DispatchArg* arg) {
    if (arg == nullptr || arg->size != int16_t(ZB_HCI_TYPED_ADDR_LEN)) return;
    uint8_t peer[ZB_HCI_TYPED_ADDR_LEN];
    std::memcpy(peer, arg->data, sizeof peer);
    const auto stored = gStoredLeKeys.find(storedKeysName(peer));
    const LE_SMP_KEYS none{};
    // A peer without a record is answered with an empty one, which has no `present` bit set. The
    // stack thus gets an answer and does not wait for keys that will never come.
    const ZB_STATUS status = LE_SMP_ProvideKeys(peer, stored != gStoredLeKeys.end() ? &stored->second : &none);
    if (status != ZB_OK) emit("le-keys-reply " + std::to_string(status));
}

void onLeKeysRequest(const uint8_t* peer, void*) {
    const ZB_DispatchArg arg = {int16_t(ZB_HCI_TYPED_ADDR_LEN), const_cast<uint8_t*>(peer)};
    ZB_DispatchHandle handle = 0;
    if (ZB_Dispatch_RegisterFunc(answerLeKeysRequest, &arg, &handle) != ZB_OK) emit("le-keys-reply failed");
}

const LE_SMP_SECURITY_CALLBACKS kLePairKeyCallbacks = {onLeKeyRequest, onLeKeysRequest, onLeKeyStored};

void onLeSecurityRequest(const uint8_t* peer, uint8_t mitm, void*) {
    emit("le-security-request " + formatAddress(peer + 1) + " " + std::to_string(mitm));
    // With "hold" the event is the only reaction and the request stays unanswered.
    // onLePairingRequest and onLeDisplay do the same, so a test can watch what the stack does when
    // its user never reacts.
    if (gPairAnswer == "hold") return;
    const LE_SMP_KEYS none{};
    // Just the exact word "refuse" turns the request down. "refuse-compare" and "passkey" agree at
    // this point and take effect later, in onLeDisplay.
    const ZB_STATUS s = LE_SMP_SecurityRequestReply(peer, gPairAnswer != "refuse", &none);
    if (s != ZB_OK) emit("le-security-reply " + std::to_string(s));
}

void onLePairingRequest(const uint8_t* peer, void*) {
    emit("le-pairing-request " + formatAddress(peer + 1));
    if (gPairAnswer == "hold") return;
    uint8_t peerAuth = 0;
    (void)LE_SMP_GetPeerAuthReq(peer, &peerAuth);
    // Asks for bonding and takes over the peer's wish for man-in-the-middle protection, bit 0x04
    // of its authentication octet: 0x0D from the peer gives 0x05 here, and 0x01 gives 0x01. If the
    // peer's octet cannot be read it stays 0, which leaves bonding alone.
    const ZB_STATUS s = LE_SMP_PairingRequestReply(peer, gPairAnswer != "refuse", uint8_t(0x01 | (peerAuth & 0x04)));
    if (s != ZB_OK) emit("le-pairing-reply " + std::to_string(s));
}

void onLeDisplay(const uint8_t* peer, uint8_t kind, const uint32_t* value, void*) {
    emit("le-display " + formatAddress(peer + 1) + " " + std::to_string(kind) + " " + std::to_string(*value));
    if (gPairAnswer == "hold") return;
    // "refuse" cancels at any kind of display, "refuse-compare" just when two numbers are to be
    // compared. Other pairings of a "refuse-compare" setup go on normally.
    if (gPairAnswer == "refuse" || (gPairAnswer == "refuse-compare" && kind == LE_SMP_DISPLAY_COMPARE)) {
        (void)LE_SMP_CancelPairing(peer);
        return;
    }
    ZB_STATUS s = ZB_OK;
    // A plain confirmation and a comparison are agreed to with 0, and a passkey that this side
    // shows is handed back as shown. When a passkey has to be entered and none was given in
    // advance, nothing is sent, and pairing waits for the "le-passkey" command.
    if (kind == LE_SMP_DISPLAY_JUST_WORKS || kind == LE_SMP_DISPLAY_COMPARE) s = LE_SMP_PasskeyReply(peer, 0);
    else if (kind == LE_SMP_DISPLAY_SHOW_PASSKEY) s = LE_SMP_PasskeyReply(peer, *value);
    else if (kind == LE_SMP_DISPLAY_ENTER_PASSKEY && gPairAnswer == "passkey") s = LE_SMP_PasskeyReply(peer, gPairPasskey);
    if (s != ZB_OK) emit("le-passkey-reply " + std::to_string(s));
}

void onLePaired(ZB_HCI_CONNECTION* link, ZB_STATUS status, void*) {
    emit("le-paired " + hex16(link->lmHandle) + " " + std::to_string(status));
}

const LE_SMP_STATE_CHANGE_CALLBACKS kLePairEvents = {nullptr, onLePaired, nullptr, nullptr};

// A raw PDU on the SMP channel, as a misbehaving peer would send it.
ZB_STATUS sendRawSmp(ZB_HCI_CONNECTION* link, const std::vector<uint8_t>& pdu) {
    // The SMP channel is a fixed one, shared by all LE links, so the link has to be named
    // separately when writing to it. The PDU goes out as given, without passing through the
    // pairing logic.
    ZB_L2CAP_CHANNEL* channel = nullptr;
    if (ZB_ChanMan_GetChannel(ZB_L2CAP_CID_LE_SMP, &channel) != ZB_OK || channel == nullptr)
        return ZB_STATUS_CID_NOT_FOUND;
    ZB_MBUF_Storage storage;
    ZB_MBUF_Init(&storage.header, 1);
    ZB_STATUS status = ZB_MBUF_Append(&storage.header, pdu.data(), uint16_t(pdu.size()), ZB_MBUF_REF);
    if (status == ZB_OK) status = ZB_ConnectMan_WriteFixedMBUF(channel, link, &storage.header);
    ZB_MBUF_Reset(&storage.header);
    // ZB_STATUS_SEND_COMPLETE also means that the PDU went out. It is turned into ZB_OK so that a
    // test needs to compare with one value.
    return status == ZB_STATUS_SEND_COMPLETE ? ZB_OK : status;
}

std::string lePairingCommand(const std::string& name, const std::vector<std::string>& w) {
    uint8_t address[6] = {};
    if (name == "le-pair-setup" && w.size() == 4) {
        // INPUT (1 none, 2 yes/no, 3 keyboard) OUTPUT (16 none, 32 display) SC (0/1)
        const uint8_t ir[16] = {0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x2B, 0x2C, 0x2D, 0x2E, 0x2F, 0x30};
        const std::vector<uint8_t> er = fromHex(kPairEr), dhk = fromHex(kPairDhk), irk = fromHex(kPairIrk);
        (void)LE_SMP_UnregisterSecurityCallbacks(&kLeKeyCallbacks);
        (void)LE_SMP_UnregisterSecurityCallbacks(&kLePairKeyCallbacks);
        // Either set of key callbacks may have been registered by an earlier command, so both were
        // taken off first. The root keys come after that, because unregistering takes them away,
        // and before the registration below.
        ZB_STATUS status = LE_SMP_SetRootKeys(ir, irk.data(), er.data(), dhk.data());
        // Each setup starts from the same point: no keys of an earlier pairing and the answer
        // "accept". A test that wants another answer has to give "le-pair-answer" after this
        // command.
        gStoredLeKeys.clear();
        gPairAnswer = "accept";
        if (status == ZB_OK)
            status = LE_SMP_RegisterSecurityCallbacks(&kLePairKeyCallbacks, nullptr, uint8_t(parseNumber(w[1])),
                                                      uint8_t(parseNumber(w[2])), uint8_t(parseNumber(w[3])), 0);
        (void)LE_SMP_UnregisterPairingCallbacks(onLeSecurityRequest, onLePairingRequest, onLeDisplay);
        // The steps form a chain in which each runs just if those before it succeeded, so the
        // reply carries the first failure.
        if (status == ZB_OK) status = LE_SMP_RegisterPairingCallbacks(onLeSecurityRequest, onLePairingRequest, onLeDisplay, nullptr);
        if (status == ZB_OK) status = LE_GAP_SetBondable(1);
        if (status == ZB_OK) status = LE_SMP_RegisterStateChangeCallbacks(&kLePairEvents);
        if (status == ZB_OK) status = LE_SMP_RegisterStateChangeCallbacks(&kLeEncryptionEvents);
        return reply(name, status);
    }
    if (name == "le-pair-answer" && (w.size() == 2 || (w.size() == 3 && w[1] == "passkey"))) {
        // The word is stored without being checked. The callbacks compare it with the ones they
        // know, so an unknown word behaves like "accept".
        gPairAnswer = w[1];
        if (w.size() == 3) gPairPasskey = parseNumber(w[2]);
        return reply(name, ZB_OK);
    }
    if (name == "le-pair" && w.size() == 2 && parseAddress(w[1], address)) {
        ZB_HCI_CONNECTION* link = leLink(address);
        if (link == nullptr) return reply(name, ZB_STATUS_NOT_CONNECTED);
        return reply(name, LE_SMP_StartPairing(link, 1));
    }
    if (name == "le-passkey" && w.size() == 3 && parseAddress(w[1], address)) {
        uint8_t typed[ZB_HCI_TYPED_ADDR_LEN] = {0};
        std::memcpy(typed + 1, address, 6);
        return reply(name, LE_SMP_PasskeyReply(typed, parseNumber(w[2])));
    }
    if (name == "le-pairing" && w.size() == 2 && parseAddress(w[1], address)) {
        uint8_t typed[ZB_HCI_TYPED_ADDR_LEN] = {0};
        std::memcpy(typed + 1, address, 6);
        return reply(name, ZB_OK, std::to_string(LE_SMP_IsPairing(typed)));
    }
    if (name == "le-pair-facts" && w.size() == 2 && parseAddress(w[1], address)) {
        // What L2CAP and GATT read of the link: bonded, authenticated, key size.
        ZB_HCI_CONNECTION* link = leLink(address);
        if (link == nullptr) return reply(name, ZB_STATUS_NOT_CONNECTED);
        // Stays 0, and is printed so, when the link has no key size to give.
        uint8_t size = 0;
        (void)LE_SMP_GetKeySize(link, &size);
        return reply(name, ZB_OK,
                     std::to_string(LE_SMP_IsBonded(link)) + " " + std::to_string(LE_SMP_IsAuthenticated(link)) + " " +
                         std::to_string(size));
    }
    if (name == "le-smp-raw" && w.size() == 3 && parseAddress(w[1], address)) {
        ZB_HCI_CONNECTION* link = leLink(address);
        if (link == nullptr) return reply(name, ZB_STATUS_NOT_CONNECTED);
        return reply(name, sendRawSmp(link, fromHex(w[2])));
    }
    return "";
}

} // namespace

namespace {
CommandExtension gExtension = nullptr;
} // namespace

// There is one such extension: a later call replaces the earlier, and null removes it. Extensions
// that must exist side by side go through addCommandExtension.
void setCommandExtension(CommandExtension extension) { gExtension = extension; }

namespace {
// Every profile module's commands join the peer program: room for all of them.
CommandExtension gMoreExtensions[16] = {};
} // namespace

void addCommandExtension(CommandExtension extension) {
    // Slots are filled from the front and never emptied, so the first null marks the end of the
    // list; runCommand stops there too. Adding the same function again changes nothing, which lets
    // several modules register a shared one.
    for (CommandExtension& slot : gMoreExtensions) {
        if (slot == extension) return;
        if (slot == nullptr) {
            slot = extension;
            return;
        }
    }
    // A dropped layer would only show as its commands failing.
    std::fprintf(stderr, "two_stack_support: no room for another command extension\n");
    std::abort();
}

// The controller's own supervision time-out of a link, as it reads it back.
void onSupervisionRead(ZB_STATUS status, ZB_HCI_CONNECTION* acl, uint16_t slots) {
    uint8_t address[6] = {};
    // When the link is gone by the time the answer comes, the address stays all zeros and the
    // event is still sent, so that a waiting test sees the status.
    if (ZB_HCI_IsAclConnection(acl)) std::memcpy(address, acl->acl.addr, 6);
    emit("lsto " + formatAddress(address) + " " + std::to_string(status) + " " + std::to_string(slots));
}

// Must run with the stack lock held, as it reads and writes the state the stack's callbacks use.
// Each branch checks name, word count and arguments together, so a command with the wrong form
// matches nothing and reaches the last line, which answers ZB_STATUS_INVALID_PARAMETERS. The
// status in the reply is that of the call itself; what happens afterwards comes as events.
std::string runCommand(std::string_view line) {
    const std::vector<std::string> w = splitWords(line);
    // A line without words has no name to put into the reply. "empty" stands in for it, so that
    // the answer still has its usual shape.
    if (w.empty()) return reply("empty", ZB_STATUS_INVALID_PARAMETERS);
    const std::string& name = w[0];
    // Filled by parseAddress as part of the conditions below. The name is tested first, so the
    // address a branch uses is the one from its own words.
    uint8_t address[6] = {};
    if (name == "connectable") return reply(name, ZB_DEVMGR_SetLocalDeviceConnectability(onConnectable, 1));
    if (name == "address") {
        const ZB_STATUS status = ZB_DEVMGR_GetCachedLocalBdAddr(address);
        return reply(name, status, formatAddress(address));
    }
    ZB_L2CAP_CONNECT_PARAMS params;
    bool useParams = false;
    if (name == "accept" && (w.size() == 2 || (w.size() == 3 && modeParams(w[2], &params, &useParams)))) {
        const uint16_t psm = uint16_t(parseNumber(w[1]));
        // Stored before the PSM is registered, so that onConnectInd finds the mode for the first
        // request too. With two words modeParams is never called, useParams remains false and the
        // mode is basic. Of a parameter set just the mode is kept; the rest is built again when a
        // request is accepted.
        gAcceptMode[psm] = useParams ? params.mode : ZB_L2CAP_MODE_BASIC;
        return reply(name, ZB_L2CAP_Register(psm, onConnectInd));
    }
    if (name == "accept-service" && w.size() == 3) {
        const uint16_t psm = uint16_t(parseNumber(w[1]));
        gAcceptMode[psm] = ZB_L2CAP_MODE_BASIC;
        gAcceptRequirement[psm] = serviceRequirement(parseNumber(w[2]));
        return reply(name, ZB_L2CAP_Register(psm, onConnectInd));
    }
    if (name == "open-service" && w.size() == 4 && parseAddress(w[1], address)) {
        uint16_t cid = 0;
        const ZB_STATUS status = ZB_L2CAP_Connect(onConnected, onDisconnected, onData, uint16_t(parseNumber(w[2])),
                                                  address, nullptr, &cid, serviceRequirement(parseNumber(w[3]))->words);
        return reply(name, status, hex16(cid));
    }
    if (name == "echo-data" && w.size() == 2) {
        gEchoData = w[1] == "on";
        return reply(name, ZB_OK);
    }
    if (name == "open" && (w.size() == 3 || (w.size() == 4 && modeParams(w[3], &params, &useParams))) &&
        parseAddress(w[1], address)) {
        // The reply names the CID, and the "connected" and "data" events that follow carry the
        // same one. A test with several channels open uses it to tell them apart.
        uint16_t cid = 0;
        const ZB_STATUS status = ZB_L2CAP_Connect(onConnected, onDisconnected, onData, uint16_t(parseNumber(w[2])),
                                                  address, useParams ? &params : nullptr, &cid, kNoSecurity.words);
        return reply(name, status, hex16(cid));
    }
    if (name == "send" && w.size() == 3) {
        const std::vector<uint8_t> data = fromHex(w[2]);
        return reply(name, write(uint16_t(parseNumber(w[1])), data.data(), data.size()));
    }
    if (name == "close" && w.size() == 2) return reply(name, ZB_L2CAP_Disconnect(uint16_t(parseNumber(w[1]))));
    if (name == "echo" && w.size() == 3 && parseAddress(w[1], address)) {
        const std::vector<uint8_t> data = fromHex(w[2]);
        return reply(name, ZB_SignalMan_EchoRequest(onEcho, nullptr, address, data.data(), uint16_t(data.size())));
    }
    if (name == "info" && w.size() == 3 && parseAddress(w[1], address))
        return reply(name, AllocCommandTracker(onInfo, nullptr, address, uint16_t(parseNumber(w[2]))));
    if (name == "drop" && w.size() == 2 && parseAddress(w[1], address))
        return reply(name, ForceDisconnect(address, ZB_DEVMGR_REASON_USER_TERMINATED));
    if (name == "sdp-add-spp" && w.size() >= 3) {
        uint32_t handle = 0;
        // A service name may contain spaces. The line was split into words already, so they are
        // put together again with one space between them, and several spaces in a row become one.
        std::string service = w[2];
        for (size_t i = 3; i < w.size(); ++i) service += " " + w[i];
        const ZB_STATUS status = addSerialPortRecord(uint8_t(parseNumber(w[1])), service, &handle);
        char text[16];
        std::snprintf(text, sizeof text, "0x%08x", handle);
        return reply(name, status, text);
    }
    if (name == "sdp-search" && w.size() == 3 && parseAddress(w[1], address)) {
        // Must be in place before the connection is asked for, as onSdpConnected starts the search
        // with these objects.
        gSearchUuid[0] = uuid16(uint16_t(parseNumber(w[2])));
        gSearchPattern = list(gSearchUuid, 1);
        return reply(name, ZB_SDPClient_Connect(onSdpConnected, onSdpClosed, address));
    }
    if (name == "rfcomm-find" && w.size() == 3 && parseAddress(w[1], address)) {
        // Cleared so that onChannelFound cannot report the name or channel of an earlier search
        // when this one fails.
        gChannelQuery = ZB_RFCOMM_SD_QUERY{};
        std::memcpy(gChannelQuery.address, address, 6);
        gChannelQuery.uuid32 = parseNumber(w[2]);
        return reply(name, ZB_RFCOMM_SD_Query(&gChannelQuery, 0, onChannelFound));
    }
    if (name == "rfcomm-listen" && w.size() == 2) {
        // Passed by address, and the reply prints it after the call, so a number changed by the
        // registration is what the test gets to see.
        uint8_t channel = uint8_t(parseNumber(w[1]));
        const ZB_STATUS status = ZB_RFCOMM_RegisterServer(onRfcommConnectInd, &kRfcommIndications, kRfcommFrameSize,
                                                          kRfcommBufferSize, &channel, &kRfcommNoSecurity);
        return reply(name, status, std::to_string(channel));
    }
    if (name == "rfcomm-connect" && (w.size() == 3 || w.size() == 4) && parseAddress(w[1], address)) {
        uint16_t handle = 0;
        const ZB_RFCOMM_POLICY* policy = w.size() == 4 ? serviceRequirement(parseNumber(w[3])) : &kRfcommNoSecurity;
        const ZB_STATUS status =
            ZB_RFCOMM_Connect(onRfcommConnected, &kRfcommIndications, address, uint8_t(parseNumber(w[2])),
                              kRfcommFrameSize, kRfcommBufferSize, &handle, policy);
        return reply(name, status, std::to_string(handle));
    }
    if (name == "rfcomm-send" && w.size() == 3)
        return reply(name, rfcommWrite(uint16_t(parseNumber(w[1])), fromHex(w[2])));
    if (name == "rfcomm-close" && w.size() == 2)
        return reply(name, ZB_RFCOMM_Disconnect(uint16_t(parseNumber(w[1]))));
    if (name == "le-advertise" && w.size() == 2 && (w[1] == "on" || w[1] == "off"))
        return reply(name, leAdvertise(w[1] == "on"));
    // le-advertise service UUID16: connectable, with the service in the data.
    if (name == "le-advertise" && w.size() == 3 && w[1] == "service")
        return reply(name, leAdvertise(true, 0, false, false, uint16_t(parseNumber(w[2]))));
    // le-advertise <connectable|scannable|nonconnectable|two> [limited]
    if (name == "le-advertise" && (w.size() == 2 || (w.size() == 3 && w[2] == "limited"))) {
        // "on", "off" and the service form were handled above. A word that none of the four lines
        // below knows falls out of this block and ends as an invalid command.
        const bool limited = w.size() == 3;
        if (w[1] == "connectable") return reply(name, leAdvertise(true, 0, limited));
        if (w[1] == "scannable") return reply(name, leAdvertise(true, 2, limited));
        if (w[1] == "nonconnectable") return reply(name, leAdvertise(true, 3, limited));
        if (w[1] == "two") return reply(name, leAdvertise(true, 0, limited, true));
    }
    if (name == "le-advertising") {
        const LE_AdvertisingRecord* r0 = LE_GetAdvertisingRecord(0);
        const LE_AdvertisingRecord* r1 = LE_GetAdvertisingRecord(1);
        return reply(name, ZB_OK,
                     std::to_string(r0->state) + " " + std::to_string(r1->state) + " " +
                         std::to_string(LE_GetNumAdvertisingInstances()) + " " +
                         formatAddress(LE_GetNonConnectableAddress() + 1));
    }
    // The vendor layer for the controller's chipset (btcontroller --chipset).
    if (name == "vsc-init" && w.size() == 2) {
        static const ZB_VSC_EVENT_CALLBACKS kNoVendorEvents = {};
        return reply(name, ZB_VSC_Init(uint32_t(parseNumber(w[1])), &kNoVendorEvents));
    }
    // The two vendor instances, on the current local address type.
    if (name == "le-instances" && w.size() == 1)
        return reply(name, LE_GAP_GenerateAddress(LE_GAP_GetState()->LeCurrentAddressType, 1, 1, onInstances));
    if (name == "le-connect" && (w.size() == 2 || (w.size() == 3 && w[2] == "random")) && parseAddress(w[1], address))
        return reply(name, leCreateConnection(address, w.size() == 3));
    if (name == "le-irk" && w.size() == 2 && w[1].size() == 32) {
        ZB_SMP_SetLocalIrk(fromHex(w[1]).data());
        return reply(name, ZB_OK);
    }
    if (name == "le-identity" && w.size() == 4 && parseAddress(w[1], address) && w[3].size() == 32) {
        uint8_t typed[ZB_HCI_TYPED_ADDR_LEN] = {uint8_t(parseNumber(w[2]))};
        std::memcpy(typed + 1, address, 6);
        return reply(name, ZB_SMP_AddIdentityKey(typed, fromHex(w[3]).data()));
    }
    if (name == "le-address" && w.size() == 2) {
        const ZB_STATUS status = LE_GAP_GenerateAddress(uint8_t(parseNumber(w[1])), 1, 0, nullptr);
        uint8_t local[ZB_HCI_TYPED_ADDR_LEN];
        LE_GAP_GetLocalAddress(local);
        return reply(name, status, std::to_string(local[0]) + " " + formatAddress(local + 1));
    }
    if (name == "le-discover" && w.size() >= 2 && (w[1] == "active" || w[1] == "passive")) {
        const ZB_STATUS role = LE_GAP_SetRole(LE_ROLE_OBSERVER);
        // A role that is already set is no failure here, so discovery can be started a second
        // time. "le-auto-connect" treats the central role in the same way.
        if (role != ZB_OK && role != LE_GAP_ROLE_ALREADY_SET_ERROR) return reply(name, role);
        LE_GAP_DiscoveryParams params{};
        params.passive = w[1] == "passive" ? 1 : 0;
        // The options may come in any order or number, and words other than these two are passed
        // over without an error.
        for (size_t i = 2; i < w.size(); ++i) {
            if (w[i] == "limited") params.limited = 1;
            if (w[i] == "whitelist") params.filterPolicy = 1;
        }
        params.filterDuplicates = 1;
        params.interval = 0x10;
        // A window as long as the interval keeps the radio listening without a pause, so an
        // advertisement is not missed between two windows.
        params.window = 0x10;
        return reply(name, LE_GAP_StartDiscovery(&params, &kDiscovery, nullptr));
    }
    if (name == "le-discover-stop") return reply(name, LE_GAP_StopDiscovery());
    if (name == "le-refresh") {
        refreshLePrivateAddress();
        uint8_t local[ZB_HCI_TYPED_ADDR_LEN];
        LE_GAP_GetLocalAddress(local);
        return reply(name, ZB_OK, std::to_string(local[0]) + " " + formatAddress(local + 1));
    }
    if (name == "le-cancel") return reply(name, LE_CancelConnection(0));
    if (name == "le-advertise-filtered" && w.size() == 1) return reply(name, leAdvertiseFiltered());
    if (name == "le-white" && w.size() == 2 && w[1] == "clear") return reply(name, LE_WhiteList_Clear());
    if (name == "le-white" && (w.size() == 3 || (w.size() == 4 && w[3] == "random")) &&
        (w[1] == "add" || w[1] == "remove") && parseAddress(w[2], address)) {
        uint8_t typed[ZB_HCI_TYPED_ADDR_LEN] = {uint8_t(w.size() == 4 ? 1 : 0)};
        std::memcpy(typed + 1, address, 6);
        return reply(name, w[1] == "add" ? LE_WhiteList_Add(typed) : LE_WhiteList_Remove(typed));
    }
    if (name == "le-auto-connect" && w.size() == 1) {
        const ZB_STATUS role = LE_GAP_SetRole(LE_ROLE_CENTRAL);
        if (role != ZB_OK && role != LE_GAP_ROLE_ALREADY_SET_ERROR) return reply(name, role);
        return reply(name, LE_GAP_StartAutoConnection(0x10, 0x10));
    }
    if (name == "le-test" && w.size() == 3 && w[1] == "rx") return reply(name, LE_TestReceiverStart(uint8_t(parseNumber(w[2]))));
    if (name == "le-test" && w.size() == 5 && w[1] == "tx")
        return reply(name, LE_TestTransmitterStart(uint8_t(parseNumber(w[2])), uint8_t(parseNumber(w[3])),
                                                   uint8_t(parseNumber(w[4]))));
    if (name == "le-test" && w.size() == 2 && w[1] == "end") return reply(name, LE_TestEnd(onTestEnded));
    if (name == "le-test" && w.size() == 2 && w[1] == "state") {
        const LE_TEST_STATE* t = LE_TestGetState();
        return reply(name, ZB_OK, std::to_string(t->active) + " " + std::to_string(t->commandPending));
    }
    if (name == "le-update" && w.size() == 6 && parseAddress(w[1], address)) {
        ZB_HCI_CONNECTION* link = leLink(address);
        if (link == nullptr) return reply(name, ZB_STATUS_NOT_CONNECTED);
        return reply(name, LE_GAP_UpdateConnectionParameters(link, uint16_t(parseNumber(w[2])),
                                                             uint16_t(parseNumber(w[3])), uint16_t(parseNumber(w[4])),
                                                             uint16_t(parseNumber(w[5])), 0, 0));
    }
    if (name == "le-links") {
        std::string links;
        ZB_HCI_CONNECTION* cursor = nullptr;
        unsigned live = 0;
        while (ZB_HCI_NextLeConnection(&cursor)) {
            // The walk also meets links that are being set up or closed, and these are left out.
            // Two live links give a reply such as "> le-links 0 2 0x40@..." with one
            // handle@address word for each.
            if (cursor->le.state != ZB_HCI_CONN_CONNECTED) continue;
            ++live;
            links += " " + hex16(cursor->lmHandle) + "@" + formatAddress(cursor->le.addr + 1);
        }
        return reply(name, ZB_OK, std::to_string(live) + links);
    }
    if (name == "le-accept" && w.size() >= 2) {
        LeCredits credits;
        if (!leCreditWords(w, 2, &credits)) return reply(name, ZB_STATUS_INVALID_PARAMETERS);
        const uint16_t spsm = uint16_t(parseNumber(w[1]));
        gLeAccept[spsm] = credits;
        return reply(name, LE_L2CAP_Register(spsm, onLeConnectInd));
    }
    if (name == "le-open" && w.size() >= 3 && parseAddress(w[1], address)) {
        LeCredits credits;
        if (!leCreditWords(w, 3, &credits)) return reply(name, ZB_STATUS_INVALID_PARAMETERS);
        ZB_HCI_CONNECTION* link = leLink(address);
        // The reply carries CID 0 so that a refused open has the same number of words as a
        // successful one.
        if (link == nullptr) return reply(name, ZB_STATUS_NOT_CONNECTED, hex16(0));
        const ZB_LE_L2CAP_PARAMS params = leParams(credits);
        uint16_t cid = 0;
        const ZB_STATUS status = LE_L2CAP_Connect(onConnected, onDisconnected, onData, uint16_t(parseNumber(w[2])),
                                                  link, &params, &cid);
        return reply(name, status, hex16(cid));
    }
    if (name == "le-drop" && w.size() == 2 && parseAddress(w[1], address)) {
        ZB_HCI_CONNECTION* link = leLink(address);
        if (link == nullptr) return reply(name, ZB_STATUS_NOT_CONNECTED);
        return reply(name, ZB_HCI_SendEventCommand(ZB_HCI_CMD_ID_DISC, link, 0x13));
    }
    if (name == "le-close" && w.size() == 2) return reply(name, LE_L2CAP_Disconnect(uint16_t(parseNumber(w[1]))));
    if (name == "lea-init") return reply(name, LEA_IsInitialized() ? ZB_OK : LEA_Init(&kLeaEvents));
    if (name == "lea-version" && w.size() == 2 && parseAddress(w[1], address))
        return reply(name, LEA_SendVersion(leLink(address), LEA_PROTOCOL_VERSION, LEA_LOCAL_COMPANY_ID, 1, 2));
    if (name == "lea-send" && w.size() == 3 && parseAddress(w[1], address)) {
        const std::vector<uint8_t> pdu = fromHex(w[2]);
        // The first octet is sent as the opcode and the rest as its payload, so at least one octet
        // is needed. "0102" is opcode 1 with the single payload octet 02.
        if (pdu.empty()) return reply(name, ZB_STATUS_INVALID_PARAMETERS);
        return reply(name, LEA_SendPDU(leLink(address), pdu[0], pdu.data() + 1, uint16_t(pdu.size() - 1)));
    }
    if (name == "lea-audio" && w.size() == 5 && parseAddress(w[1], address)) {
        const std::vector<uint8_t> audio = fromHex(w[2]);
        const uint8_t trailing = uint8_t(parseNumber(w[3]));
        if (w[4] == "fill") {
            // Audio packets until the queue has no room left: "> lea-audio 0 SENT".
            size_t sent = 0;
            // Room is checked before each packet, and the loop also ends when a send fails. The
            // status is ZB_OK in both cases, and the number of packets tells how far it came.
            while (LEA_CanQueueAudio(1) &&
                   LEA_SendAudio(leLink(address), audio.data(), uint16_t(audio.size()), trailing, true) == ZB_OK)
                ++sent;
            return reply(name, ZB_OK, std::to_string(sent));
        }
        return reply(name, LEA_SendAudio(leLink(address), audio.data(), uint16_t(audio.size()), trailing,
                                         w[4] == "channel"));
    }
    if (name == "lea-room" && w.size() == 2) {
        // "> lea-room 0 1" while the audio queue has room for N more packets.
        return reply(name, ZB_OK, LEA_CanQueueAudio(int32_t(parseNumber(w[1]))) ? "1" : "0");
    }
    if (name == "le-flood" && w.size() == 3) {
        ZB_STATUS status = ZB_OK;
        const size_t sent = leFlood(uint16_t(parseNumber(w[1])), parseNumber(w[2]), &status);
        return reply(name, status, std::to_string(sent));
    }
    // The prefix covers "le-encrypt" and "le-enc-info". An empty answer means the words did not
    // fit, and the search for a handler goes on below.
    if (name.rfind("le-enc", 0) == 0 || name == "le-keys") {
        const std::string answer = leEncryptionCommand(name, w);
        if (!answer.empty()) return answer;
    }
    // The prefix covers "le-pair" itself and the longer names that start with it, "le-pairing"
    // included. lePairingCommand compares whole names, so none of them is mistaken for another.
    if (name.rfind("le-pair", 0) == 0 || name == "le-passkey" || name == "le-smp-raw") {
        const std::string answer = lePairingCommand(name, w);
        if (!answer.empty()) return answer;
    }
    if (name == "blacklist" && w.size() == 2) {
        if (w[1] == "on") ZB_DEVMGR_EnableBlacklist();
        else ZB_DEVMGR_DisableBlacklist();
        return reply(name, ZB_OK);
    }
    if (name == "test-mode" && w.size() == 2) {
        ZB_DEVMGR_SetTestMode(w[1] == "on" ? 1 : 0);
        return reply(name, ZB_OK);
    }
    if (name == "hci-trace-flush") {
        // The HCI trace written so far (a peer started with --trace).
        HciTrace_Flush();
        const char* path = HciTrace_CurrentPath();
        return reply(name, path != nullptr && *path ? ZB_OK : ZB_STATUS_NOT_FOUND, path != nullptr && *path ? path : "-");
    }
    if (name == "trace-rx" && w.size() == 2) {
        gTraceRx = w[1] == "on";
        // The flag is set first and the filter installed after it. Switching a fault off leaves
        // the filter in place, where it lets through what no other setting selects.
        return reply(name, installReceiveFilter());
    }
    if (name == "ignore-config" && w.size() == 2) {
        gIgnoreConfigReq = w[1] == "on";
        return reply(name, installReceiveFilter());
    }
    if (name == "sdp-hold" && w.size() == 2 && (w[1] == "on" || w[1] == "off")) {
        gSdpHold = w[1] == "on";
        return reply(name, installReceiveFilter());
    }
    if (name == "hold-psm" && w.size() == 3 && (w[2] == "on" || w[2] == "off")) {
        const uint16_t psm = uint16_t(parseNumber(w[1]));
        if (w[2] == "on") gHeldPsms.insert(psm);
        else gHeldPsms.erase(psm);
        return reply(name, installReceiveFilter());
    }
    if (name == "drop-iframes" && w.size() == 3) {
        std::multiset<uint8_t>& seqs = gDropTxSeq[uint16_t(parseNumber(w[1]))];
        // A new list replaces the old one for this channel instead of adding to it, so entries
        // that have not been used up yet are forgotten.
        seqs.clear();
        // Walks from comma to comma: "3,7,12" is cut at 0, 2 and 4. The last number has no comma
        // behind it, so its end is the end of the word, and `start` then lies past it, which ends
        // the loop.
        for (size_t start = 0; start < w[2].size();) {
            size_t end = w[2].find(',', start);
            if (end == std::string::npos) end = w[2].size();
            const unsigned seq = parseNumber(w[2].substr(start, end - start));
            // TxSeq has six bits, so shouldDrop never sees a number above 63 and such an entry
            // could not match any frame.
            if (seq > 63) return reply(name, ZB_STATUS_INVALID_PARAMETERS);
            seqs.insert(uint8_t(seq));
            start = end + 1;
        }
        return reply(name, installReceiveFilter());
    }
    if (name == "raw-sink" && w.size() == 3) {
        // CID 0 switches the sink off, since shouldDrop takes it to mean that none is set. The
        // count starts from zero for each new target.
        gRawSinkCid = uint16_t(parseNumber(w[1]));
        gRawSinkTarget = parseNumber(w[2]);
        gRawSinkBytes = 0;
        return reply(name, installReceiveFilter());
    }
    if (name == "bulk" && w.size() == 4) {
        const uint16_t cid = uint16_t(parseNumber(w[1]));
        const size_t count = parseNumber(w[2]);
        const size_t size = parseNumber(w[3]);
        // A channel takes one run at a time, because its completions are assigned by CID alone. A
        // second run would overwrite the count and the payload of the first.
        if (count == 0 || size == 0 || size > 0xFFFF || gBulk.count(cid) != 0)
            return reply(name, ZB_STATUS_INVALID_PARAMETERS);
        // The entry has to exist before the first write, as its completion looks it up to go on.
        // If that write cannot be started, no completion will come to remove the entry, so it is
        // erased here; otherwise it would block later runs on the channel.
        Bulk& bulk = gBulk[cid];
        bulk.left = count;
        bulk.payload.assign(size, 0xA5);
        const ZB_STATUS status = write(cid, bulk.payload.data(), size);
        if (status != ZB_OK) gBulk.erase(cid);
        return reply(name, status);
    }
    if (name == "quiet-data" && w.size() == 2) {
        // A target of 0 goes back to printing and echoing the data. The count is cleared so that
        // bytes of an earlier target do not shorten the new one.
        gQuietTarget = parseNumber(w[1]);
        gQuietBytes = 0;
        return reply(name, ZB_OK);
    }
    if (name == "acl-connect" && w.size() == 2 && parseAddress(w[1], address))
        return reply(name, ZB_LP_ConnectReq(onAclConnect, address, ZB_LP_REQUESTER_DBG));
    if (name == "acl-release" && w.size() == 2 && parseAddress(w[1], address)) {
        auto it = gAclRefs.find(formatAddress(address));
        if (it == gAclRefs.end()) return reply(name, ZB_DEVMGR_NO_SUCH_CONNECTION);
        // Copied out before the entry is erased, which makes the iterator invalid. The reference
        // leaves the list whatever the release below answers, so it cannot be given back twice.
        ZB_HCI_CONNECTION* acl = it->second;
        gAclRefs.erase(it);
        return reply(name, ZB_LP_DisconnectReq(acl, ZB_DEVMGR_REASON_USER_TERMINATED));
    }
    if (name == "class" && w.size() == 3)
        return reply(name, ZB_DEVMGR_SetDeviceClass(uint16_t(parseNumber(w[1])), uint8_t(parseNumber(w[2]))));
    if (name == "service-class" && w.size() == 3 && (w[1] == "add" || w[1] == "remove")) {
        const uint32_t bits = parseNumber(w[2]);
        return reply(name, w[1] == "add" ? ZB_DEVMGR_AddServiceClass(bits) : ZB_DEVMGR_RemoveServiceClass(bits));
    }
    if (name == "remote-class" && w.size() == 2 && parseAddress(w[1], address)) {
        char text[16];
        std::snprintf(text, sizeof text, "0x%06x", unsigned(ZB_DEVMGR_GetRemoteClassOfDevice(address)));
        return reply(name, ZB_OK, text);
    }
    if (name == "name" && w.size() == 2 && parseAddress(w[1], address))
        return reply(name, DEVMGR_RemoteNameRequestWithTimeout(onName, address, 10, 0));
    if (name == "become-master" && w.size() == 1) {
        ZB_DEVMGR_BecomeMaster(1);
        return reply(name, ZB_OK);
    }
    if (name == "link-info" && w.size() == 2 && parseAddress(w[1], address)) {
        ZB_DEVMGR_LINK_INFO info = {};
        const ZB_STATUS status = ZB_DEVMGR_GetLinkInfo(address, &info);
        if (status != ZB_OK) return reply(name, status);
        return reply(name, ZB_OK, std::to_string(info.role) + " " + std::to_string(info.supervisionTimeout));
    }
    if (name == "lsto-min" && w.size() == 3 && parseAddress(w[1], address))
        return reply(name, ZB_DEVMGR_SetLinkSupervisionTimeout(address, parseNumber(w[2])));
    if ((name == "lsto" || name == "lsto-read") && w.size() >= 2 && parseAddress(w[1], address)) {
        ZB_HCI_CONNECTION* acl = ZB_HCI_AclConnectionFromAddr(address);
        if (acl == nullptr) return reply(name, ZB_DEVMGR_NO_CONNECTION);
        if (name == "lsto-read")
            return reply(name, ZB_HCI_SendCommand(ZB_HCI_CMD_ID_READ_LINK_SVISION_TO, ZB_HCI_CB(onSupervisionRead), acl));
        // "lsto-read" has returned by now and needs no third word, which is why the number of
        // words is checked this late. Its result comes later as an "lsto" event from
        // onSupervisionRead.
        if (w.size() != 3) return reply(name, ZB_STATUS_INVALID_PARAMETERS);
        return reply(name, ZB_DEVMGR_WriteLinkSupervisionTimeout(acl, uint16_t(parseNumber(w[2]))));
    }
    if (name == "sniff" && w.size() == 4 && parseAddress(w[1], address))
        return reply(name, ZB_DEVMGR_SniffMode(address, uint16_t(parseNumber(w[2])), uint16_t(parseNumber(w[3])), 4, 1));
    if (name == "power-policy" && w.size() == 5 && parseAddress(w[1], address)) {
        const ZB_DEVMGR_POWER_POLICY policy = {parseNumber(w[2]), uint16_t(parseNumber(w[3])),
                                               uint16_t(parseNumber(w[4]))};
        return reply(name, ZB_DEVMGR_ApplyPowerSavingPolicy(address, &policy));
    }
    if (name == "link-mode" && w.size() == 2 && parseAddress(w[1], address)) {
        ZB_DEVMGR_LINK_INFO info = {};
        const ZB_STATUS status = ZB_DEVMGR_GetLinkInfo(address, &info);
        if (status != ZB_OK) return reply(name, status);
        return reply(name, ZB_OK, std::to_string(info.mode) + " " + std::to_string(info.sniffInterval));
    }
    if (name == "discoverable" && w.size() == 2)
        return reply(name, ZB_DEVMGR_WriteDiscoverability(onDiscoverable, uint8_t(parseNumber(w[1]))));
    if (name == "inquiry" && w.size() == 2)
        return reply(name, ZB_DEVMGR_Inquiry(ZB_DEVMGR_GIAC, uint8_t(parseNumber(w[1])), 0, onInquiryResult,
                                             onInquiryDone, nullptr));
    if (name == "sco-app" && w.size() == 2 && (w[1] == "accept" || w[1] == "reject")) {
        gScoAccepts = w[1] == "accept";
        ZB_STATUS status = ZB_DEVMGR_RegisterScoApplication(&kScoApp, nullptr);
        // The application may be registered from an earlier "sco-app". That counts as success, so
        // the command can be given again just to change between accepting and rejecting.
        if (status == ZB_OK || status == ZB_DEVMGR_SCO_ALREADY_REGISTERED)
            status = ZB_DEVMGR_RegisterScoDataApplication(&kScoData, nullptr, nullptr);
        return reply(name, status == ZB_DEVMGR_SCO_ALREADY_REGISTERED ? ZB_OK : status);
    }
    if (name == "sco-flow" && w.size() == 2 && (w[1] == "on" || w[1] == "off"))
        return reply(name, ZB_HCI_SendCommand(ZB_HCI_CMD_ID_WRITE_SCO_FLOW_CTL_ENA, ZB_HCI_CB(onScoFlow),
                                              unsigned{w[1] == "on" ? 1u : 0u}));
    if (name == "sco-connect" && w.size() == 2 && parseAddress(w[1], address))
        return reply(name, ZB_DEVMGR_ScoCreateConnection(address));
    if ((name == "sco-send" || name == "sco-disconnect") && w.size() >= 2 && parseAddress(w[1], address)) {
        ZB_HCI_CONNECTION* sco = ZB_HCI_ScoConnectionFromAddr(address);
        if (sco == nullptr) return reply(name, ZB_DEVMGR_NO_CONNECTION);
        if (name == "sco-disconnect") return reply(name, ZB_DEVMGR_ScoDisconnect(sco));
        if (w.size() != 3) return reply(name, ZB_STATUS_INVALID_PARAMETERS);
        const std::vector<uint8_t> bytes = fromHex(w[2]);
        return reply(name, ZB_DEVMGR_ScoWrite(sco, bytes.data(), uint8_t(bytes.size()), 0));
    }
    if (name == "links") {
        unsigned live = 0;
        ZB_HCI_CONNECTION* cursor = nullptr;
        while (ZB_HCI_NextAclConnection(&cursor)) live += cursor->acl.state == ZB_HCI_CONN_CONNECTED ? 1 : 0;
        return reply(name, ZB_OK, std::to_string(live));
    }
    // The commands above are tried first, then the security ones, then the single extension and at
    // last the list. An extension therefore cannot replace a built-in command of the same form,
    // but it can answer a form that the built-in one does not take.
    if (std::string answer = securityCommand(w); !answer.empty()) return answer;
    if (gExtension != nullptr) {
        std::string answer = gExtension(w);
        if (!answer.empty()) return answer;
    }
    for (CommandExtension more : gMoreExtensions) {
        if (more == nullptr) break;
        std::string answer = more(w);
        if (!answer.empty()) return answer;
    }
    return reply(name, ZB_STATUS_INVALID_PARAMETERS);
}

ZB_STATUS startStack(const std::string& controllerId) {
    gStoredLeKeys.clear(); // keys of an earlier test's peer
    // The controller's ID becomes a path under "dev/" and goes into the environment, where it
    // replaces any earlier value. It is set ahead of ZB_StackWrapper_Init so that it is there when
    // the transport is opened.
    const std::string transport = "VIRT:VIRT:" + tessel::paths::resolve("dev/" + controllerId).string();
    setenv("BT_HCI_TRANSPORT", transport.c_str(), 1);
    ZB_Stack_SetStaticSettingsHook(configDone, nullptr);
    ZB_Stack_SetControllerBringUp(true);
    // The time-outs are applied by the function passed here, during the start. Values given to
    // setL2capTimeouts after this call wait for the next start.
    const ZB_STATUS status = ZB_StackWrapper_Init(1, applyL2capTimeouts);
    if (status != ZB_OK) return status;
    // The stack is running by now and its own thread can call back, so the filter and the event
    // callbacks are installed under the lock.
    ZB_StackLock_Acquire();
    const ZB_STATUS filter = installReceiveFilter();
    ZB_STATUS le = LE_RegisterConnectionCallbacks(&kLeEvents);
    if (le == ZB_OK) le = LE_GAP_RegisterAddressChangeCallback(onLocalAddress);
    if (le == ZB_OK) le = LE_WhiteList_RegisterCallbacks(&kWhiteListEvents);
    ZB_StackLock_Release();
    // The callbacks are registered even if the filter could not be installed, and the filter's
    // failure is the one returned when both went wrong.
    return filter != ZB_OK ? filter : le;
}

void setL2capTimeouts(uint16_t responseTicks, uint16_t configTicks) {
    // Stored for the next startStack. stopStack sets both back to 0, so they have to be given
    // again before each start that wants them.
    gResponseTicks = responseTicks;
    gConfigTicks = configTicks;
}

void stopStack() {
    if (LEA_IsInitialized()) {
        // Its channel records go with L2CAP: the protocol leaves first.
        ZB_StackLock_Acquire();
        (void)LEA_Terminate();
        ZB_StackLock_Release();
    }
    // Checked so that stopStack also works when the start failed or never happened, as in the
    // destructor of a LocalStack that was never started. The clean-up below runs in each case.
    if (ZB_StackWrapper_IsRunning()) ZB_StackWrapper_Terminate();
    LE_UnregisterConnectionCallbacks(&kLeEvents);
    LE_GAP_UnregisterAddressChangeCallback(onLocalAddress);
    ZB_SMP_ClearIdentityKeys();
    ZB_SMP_SetLocalIrk(nullptr);
    LE_SMP_UnregisterStateChangeCallbacks(&kLeEncryptionEvents);
    LE_SMP_ResetEncryption();
    // From here the file's state goes back to its defaults. The stack has ended, so no callback is
    // using these objects, and a fault or key left over would change the result of the next test
    // in this process.
    gIgnoreConfigReq = false;
    gSdpHold = false;
    gHeldPsms.clear();
    gTraceRx = false;
    gRawSinkCid = 0;
    gBulk.clear();
    gResponseTicks = 0;
    gConfigTicks = 0;
    gDropTxSeq.clear();
    gAcceptMode.clear();
    gLeAccept.clear();
    gEchoBacklog.clear();
    gQuietTarget = 0;
    gKeys.clear();
    gSecured.clear();
    // Undoes the three settings startStack made before it initialised the stack.
    ZB_Stack_SetControllerBringUp(false);
    ZB_Stack_SetStaticSettingsHook(nullptr, nullptr);
    unsetenv("BT_HCI_TRANSPORT");
    // Comes last so that events caused by the shutdown still reach the sink. After it no sink is
    // left that could refer to a LocalStack about to be destroyed.
    setEventSink(nullptr);
}

namespace {
// The link to write raw frames on, or none once it is not connected.
using RawLinkLookup = ZB_HCI_CONNECTION* (*)(const uint8_t* address);
ZB_HCI_CONNECTION* connectedAcl(const uint8_t* address) {
    ZB_HCI_CONNECTION* c = ZB_HCI_AclConnectionFromAddr(address);
    return c != nullptr && c->acl.state == ZB_HCI_CONN_CONNECTED ? c : nullptr;
}
ZB_HCI_CONNECTION* connectedLe(const uint8_t* address) {
    uint8_t typed[7] = {0};
    std::memcpy(typed + 1, address, 6);
    ZB_HCI_CONNECTION* c = ZB_HCI_LeConnectionFromAddr(typed);
    return ZB_HCI_IsLeConnection(c) && c->le.state == ZB_HCI_CONN_CONNECTED ? c : nullptr;
}

// Sends `count` equal frames straight to HCI, past L2CAP. The stack lock is taken for each frame
// and not for the whole run, which lets the stack's thread work in between and free the buffers
// that the next frame needs.
ZB_STATUS sendRaw(RawLinkLookup lookup, bool waitForAclRoom, const std::string& address, uint16_t cid, size_t count,
                  uint16_t size) {
    uint8_t bdAddr[6];
    if (!parseAddress(address, bdAddr) || count == 0 || size == 0) return ZB_STATUS_INVALID_PARAMETERS;
    // Four octets of header and `size` of filler. The length and the CID are written low octet
    // first: a size of 300 is 0x012C and goes out as 2C 01.
    std::vector<uint8_t> packet(size_t(size) + 4, 0xA5);
    packet[0] = uint8_t(size);
    packet[1] = uint8_t(size >> 8);
    packet[2] = uint8_t(cid);
    packet[3] = uint8_t(cid >> 8);
    size_t sent = 0;
    while (sent < count) {
        ZB_StackLock_Acquire();
        // Looked up again for each frame, since the link can end while the lock is free and a
        // pointer kept from the last round could then be stale. A link that has gone ends the run.
        ZB_HCI_CONNECTION* connection = lookup(bdAddr);
        if (connection == nullptr) {
            ZB_StackLock_Release();
            return ZB_HCI_NO_SUCH_CONNECTION;
        }
        // The preset makes a controller without room look like a send that was not ready, so both
        // take the waiting branch below.
        ZB_STATUS status = ZB_HCI_TRANSMIT_NOT_READY;
        if (!waitForAclRoom || ZB_HCIFlow_AclHasRoom()) {
            // The transport copies the packet before the send returns.
            ZB_MBUF_Storage storage;
            ZB_MBUF_Init(&storage.header, 1);
            ZB_MBUF_Append(&storage.header, packet.data(), uint16_t(packet.size()), ZB_MBUF_REF);
            status = ZB_HCIAPI_WriteAclData(connection, ZB_HCIFLOW_PB_FIRST_FLUSHABLE, &storage.header,
                                            ZB_HCIFLOW_BC_POINT_TO_POINT);
            ZB_MBUF_Reset(&storage.header);
        }
        ZB_StackLock_Release();
        // A frame that was not ready is tried again after a short sleep, with the lock released.
        // There is no limit on the tries: the loop ends when the frames are sent, the link goes or
        // another error appears.
        if (status == ZB_OK) ++sent;
        else if (status == ZB_HCI_TRANSMIT_NOT_READY) std::this_thread::sleep_for(std::chrono::microseconds(50));
        else return status;
    }
    return ZB_OK;
}
} // namespace

ZB_STATUS sendRawAcl(const std::string& address, uint16_t cid, size_t count, uint16_t size) {
    // On a classic link the free room is checked before each send. sendRawLe leaves this check out
    // and depends on the status of the send itself to know when to wait.
    return sendRaw(connectedAcl, true, address, cid, count, size);
}

ZB_STATUS sendRawLe(const std::string& address, uint16_t cid, size_t count, uint16_t size) {
    return sendRaw(connectedLe, false, address, cid, count, size);
}

// ---- LineLog -------------------------------------------------------------------------------------

void LineLog::push(std::string line) {
    {
        std::lock_guard<std::mutex> g(mutex_);
        lines_.push_back(std::move(line));
    }
    // Wakes all waiters, because each may be looking for a different prefix; waking one could pick
    // a thread that has no use for this line. The mutex is free by now, so a woken thread does not
    // run straight into it.
    changed_.notify_all();
}

std::string LineLog::take(std::string_view prefix, std::chrono::milliseconds limit) {
    // Returns the oldest line that starts with the prefix and takes it out of the log; other lines
    // stay in their order for later calls. The lines are searched before the clock is read, so one
    // that is already there is found even with a limit of zero. An empty string means that none
    // came in time.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        {
            std::unique_lock<std::mutex> g(mutex_);
            for (auto it = lines_.begin(); it != lines_.end(); ++it) {
                if (it->compare(0, prefix.size(), prefix) == 0) {
                    std::string line = std::move(*it);
                    lines_.erase(it);
                    return line;
                }
            }
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline) return {};
            // Without a pump the lines are pushed by other threads, and waiting on the condition
            // releases the mutex for them. Every wake-up leads back to the search, so one caused
            // by an unrelated line does no harm.
            if (!pump_) {
                changed_.wait_until(g, deadline);
                continue;
            }
        }
        // The pump runs with the mutex released, because it calls push, which takes it.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // At least one millisecond is passed on. The time left is cut to whole milliseconds, so
        // 0.4 ms would turn into 0, and it can be negative when the deadline has just gone by;
        // poll takes a negative time-out as waiting for ever.
        if (!pump_(std::max(left, std::chrono::milliseconds(1)))) {
            // The writer is gone: what arrived is all there is.
            std::lock_guard<std::mutex> g(mutex_);
            for (auto it = lines_.begin(); it != lines_.end(); ++it)
                if (it->compare(0, prefix.size(), prefix) == 0) {
                    std::string line = std::move(*it);
                    lines_.erase(it);
                    return line;
                }
            return {};
        }
    }
}

size_t LineLog::count(std::string_view prefix) {
    // A limit of zero picks up what has already arrived without waiting for more. The lines are
    // counted and stay in the log, unlike in take.
    if (pump_) pump_(std::chrono::milliseconds(0));
    std::lock_guard<std::mutex> g(mutex_);
    size_t n = 0;
    for (const std::string& line : lines_) n += line.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
    return n;
}

void LineLog::drop(std::string_view prefix) {
    if (pump_) pump_(std::chrono::milliseconds(0));
    std::lock_guard<std::mutex> g(mutex_);
    // Removes every line with the prefix that has arrived by now, so that a later take waits for a
    // new one instead of finding an old one.
    std::erase_if(lines_, [&](const std::string& line) { return line.compare(0, prefix.size(), prefix) == 0; });
}

// ---- LocalStack ------------------------------------------------------------------------------------

LocalStack::LocalStack() {
    // The sink is shared by the whole process and refers to this object. Just one LocalStack can
    // therefore receive events at a time, and the destructor has to take the sink away, which
    // stopStack does.
    setEventSink([this](const std::string& event) { events_.push(event); });
}

LocalStack::~LocalStack() { stopStack(); }

std::string LocalStack::command(std::string_view line) {
    // runCommand expects the lock. Events emitted by the call itself are in the log before the
    // answer is returned.
    ZB_StackLock_Acquire();
    std::string answer = runCommand(line);
    ZB_StackLock_Release();
    return answer;
}

// ---- The peer program ------------------------------------------------------------------------

namespace {
std::mutex gPeerOut;
void printLine(const std::string& line) {
    // Replies come from the main thread and events from the stack's callbacks, so the lock keeps
    // two lines from mixing. The flush is needed because standard output is buffered in blocks
    // when it is a pipe, and the other process would wait for lines that are still in the buffer.
    std::lock_guard<std::mutex> g(gPeerOut);
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}
} // namespace

int peerMain(int argc, char** argv) {
    std::string controller;
    uint16_t responseTicks = 0;
    uint16_t configTicks = 0;
    std::string tracePath;
    bool rawAudio = false, fullHid = false;
    // A peer that plays a device of the running system rather than a
    // test's: commands run once it is up (--run), and kept running after
    // standard input ends (--stay) until it is ended.
    std::vector<std::string> setup;
    bool stay = false;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        // The trace's options (whole audio payloads, whole HID reports).
        if (option == "--trace-raw-audio") rawAudio = true;
        else if (option == "--trace-hid") fullHid = true;
        else if (option == "--stay") stay = true;
        // Options further down take the next word as their value, so the last word of the command
        // line cannot be one of them. The switches without a value were handled above and are
        // valid in the last place too.
        if (i + 1 >= argc) continue;
        // Steps over its value, so a command to run is never read as an option. It may be given
        // several times, and the commands run in the order given.
        if (option == "--run") setup.emplace_back(argv[++i]);
        else if (option == "--controller") controller = argv[i + 1];
        else if (option == "--trace") tracePath = argv[i + 1];
        else if (option == "--response-timeout") responseTicks = uint16_t(std::strtoul(argv[i + 1], nullptr, 10));
        else if (option == "--config-timeout") configTicks = uint16_t(std::strtoul(argv[i + 1], nullptr, 10));
    }
    if (controller.empty()) {
        std::fprintf(stderr, "usage: %s --controller ID\n", argc > 0 ? argv[0] : "peer");
        return 2;
    }
    // Installed before the start, so events from bringing the stack up are printed as well; they
    // can come out ahead of the "ready" line. The time-outs also have to be set by then.
    setEventSink(printLine);
    setL2capTimeouts(responseTicks, configTicks);
    // The HCI trace from before the controller's reset, so that it holds the
    // Connection Complete naming the ACL handle.
    if (!tracePath.empty()) {
        std::remove(tracePath.c_str());
        if (!HciTrace_Init(tracePath.c_str())) return 1;
        HciTrace_Configure(rawAudio, fullHid, HCITRACE_DEFAULT_FILE_SIZE, HCITRACE_DEFAULT_NUM_TRACES);
        if (!HciTrace_Start()) return 1;
    }
    if (startStack(controller) != ZB_OK) return 1;
    std::string reply;
    ZB_StackLock_Acquire();
    reply = runCommand("address");
    ZB_StackLock_Release();
    const auto values = replyValues(reply);
    // PeerProcess::waitReady waits for this line. The reply "> address 0 AA:..." gives two values,
    // the status and the address; with any other number a question mark is printed in place of the
    // address.
    printLine("ready " + (values.size() == 2 ? values[1] : std::string("?")));

    for (const std::string& command : setup) {
        ZB_StackLock_Acquire();
        reply = runCommand(command);
        ZB_StackLock_Release();
        printLine(reply);
    }
    std::string line;
    bool quit = false;
    while (std::getline(std::cin, line)) {
        // Remembers whether the loop ended by "quit" or because the input was closed. Just the
        // second case lets --stay keep the program running.
        if ((quit = line == "quit")) break;
        ZB_StackLock_Acquire();
        reply = runCommand(line);
        ZB_StackLock_Release();
        printLine(reply);
    }
    // pause returns after a signal that was handled, so it is called again and again. The stack
    // goes on serving from its own threads until the process is ended from outside.
    if (stay && !quit)
        for (;;) ::pause();
    // The stack is stopped before the trace is closed, so the traffic of the shutdown is still
    // recorded.
    stopStack();
    if (!tracePath.empty()) HciTrace_Terminate();
    return 0;
}

// ---- PeerProcess -------------------------------------------------------------------------------------

PeerProcess::PeerProcess(const std::string& controllerId, const std::vector<std::string>& options,
                         const std::string& program) {
    // A peer that died (its controller gone) must fail the test's writes to
    // it, not end the test with SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> argvStore = {tessel::paths::program(program).string(), "--controller", controllerId};
    argvStore.insert(argvStore.end(), options.begin(), options.end());
    std::vector<char*> argv;
    // The pointers are taken once argvStore is complete, since adding strings could move them. It
    // stays alive until after the fork, and execve needs the null pointer at the end.
    for (auto& a : argvStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    int toPeer[2];
    int fromPeer[2];
    // Close-on-exec keeps these ends out of other programs the test starts; a copy of the write
    // end in one of them would hide the end of the peer's output. The dup2 copies in the child do
    // not inherit the flag, so its standard input and output stay open.
    if (::pipe2(toPeer, O_CLOEXEC) != 0) return;
    if (::pipe2(fromPeer, O_CLOEXEC) != 0) {
        ::close(toPeer[0]);
        ::close(toPeer[1]);
        return;
    }
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    // Saved at once, since later calls may change errno. fate uses it to tell a peer that was
    // never started from one that has ended.
    if (pid_ < 0) forkError_ = errno;
    if (pid_ == 0) {
        // The peer never outlives its test, even one killed for a time-out.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The signal at the parent's death is sent just for a death that happens after prctl. If
        // the parent was gone before that, the child has a new parent by now, and the comparison
        // with the number taken before the fork shows it.
        if (::getppid() != parent) ::_exit(127);
        ::dup2(toPeer[0], 0);
        ::dup2(fromPeer[1], 1);
        ::execve(argv[0], argv.data(), environ);
        ::_exit(127);
    }
    ::close(toPeer[0]);
    ::close(fromPeer[1]);
    // The child's two ends have been closed in this process. Were the write end of the peer's
    // output still open here, reading would never see the end of it, even with the peer dead.
    in_ = toPeer[1];
    out_ = fromPeer[0];
    // From here on, waiting for an event reads the pipe in the caller's own thread; there is no
    // reader thread. Output stays in the pipe until some call asks for a line.
    events_.setPump([this](std::chrono::milliseconds limit) { return readMore(limit); });
}

PeerProcess::~PeerProcess() {
    // The pump refers to this object, so it is removed before the process is ended and the pipes
    // are closed.
    events_.setPump(nullptr);
    kill();
}

bool PeerProcess::readMore(std::chrono::milliseconds limit) {
    if (out_ < 0) return false;
    pollfd p{out_, POLLIN, 0};
    const int ready = ::poll(&p, 1, int(limit.count()));
    // true means that more may come, so an interruption or a time-out without data is no reason to
    // give up. false is kept for an output that has ended or cannot be read.
    if (ready < 0) return errno == EINTR;
    if (ready == 0) return true;
    char chunk[1024];
    const ssize_t n = ::read(out_, chunk, sizeof chunk);
    // The -1 marks the output as ended: later calls return false at once, kill does not close the
    // descriptor again, and fate knows that the peer is on its way out.
    if (n <= 0) {
        ::close(out_);
        out_ = -1;
        return false;
    }
    partial_.append(chunk, size_t(n));
    // A read can end in the middle of a line, so the remainder waits in partial_ for the next one.
    // "a\nb" pushes "a" and keeps "b" until its newline arrives.
    for (size_t nl = partial_.find('\n'); nl != std::string::npos; nl = partial_.find('\n')) {
        events_.push(partial_.substr(0, nl));
        partial_.erase(0, nl + 1);
    }
    return true;
}

bool PeerProcess::waitReady(std::string* address, std::chrono::milliseconds limit) {
    const std::string line = events_.take("ready ", limit);
    if (line.empty()) return false;
    // Skips the six characters of "ready ". The line is taken from the log, so waiting a second
    // time would need another one.
    if (address != nullptr) *address = line.substr(6);
    return true;
}

std::string PeerProcess::fate() {
    if (pid_ < 0 && forkError_ != 0) return std::string("never started: fork failed: ") + std::strerror(forkError_);
    if (pid_ <= 0) return "already ended";
    int status = 0;
    pid_t done = ::waitpid(pid_, &status, WNOHANG);
    // Its output ends while it exits, a moment before it can be waited for.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    // Waits just when the output has ended already, and for two seconds at most. For a peer whose
    // output is still open the answer is given without delay.
    while (done == 0 && out_ < 0 && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        done = ::waitpid(pid_, &status, WNOHANG);
    }
    if (done == 0) return out_ < 0 ? "closed its output but is still running" : "still running";
    if (done != pid_) return std::string("not waitable: ") + std::strerror(errno);
    // The peer has been collected, and the system may give its number to another process.
    // Forgetting it keeps kill from hitting that one; a second call of fate then says "already
    // ended".
    pid_ = -1;
    if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return std::string("killed by signal ") + strsignal(WTERMSIG(status));
    return "ended";
}

std::string PeerProcess::command(std::string_view line, std::chrono::milliseconds limit) {
    if (in_ < 0) return {};
    std::string text(line);
    text += '\n';
    // SIGPIPE is ignored, so writing to a peer that has gone returns an error here. The empty
    // answer is the same as for a reply that did not come in time.
    if (::write(in_, text.data(), text.size()) != ssize_t(text.size())) return {};
    const std::vector<std::string> words = splitWords(line);
    // The reply is found by the first word of the command, and events that arrive before it stay
    // in the log. The space at the end matters: without it "> le-pair" would also match the reply
    // to "le-pairing".
    return events_.take("> " + (words.empty() ? std::string() : words[0]) + " ", limit);
}

int PeerProcess::quit(std::chrono::milliseconds limit) {
    if (pid_ <= 0) return -1;
    if (in_ >= 0) {
        // Sent without the terminating zero. Closing the pipe afterwards ends the peer's input as
        // well, so its loop finishes even if the word did not get through.
        static const char kQuit[] = "quit\n";
        (void)!::write(in_, kQuit, sizeof kQuit - 1);
        ::close(in_);
        in_ = -1;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            // Cleared because the process has been collected, as in fate. The result is its exit
            // status, or -1 when a signal ended it.
            pid_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        // Keep its output flowing so that it never blocks on a full pipe.
        readMore(std::chrono::milliseconds(20));
    }
    // The time is up, so the peer is ended by force and -1 returned, the same as for one that was
    // not running.
    kill();
    return -1;
}

void PeerProcess::kill() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        // A signal can interrupt the wait, which is then repeated; giving up would leave a zombie
        // process. The wait comes to an end because SIGKILL cannot be caught or ignored.
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
        pid_ = -1;
    }
    if (out_ >= 0) ::close(out_);
    // Every handle is now marked as gone, so calling kill again does nothing. The destructor
    // depends on that after a quit.
    out_ = -1;
}

// ---- Replies ----------------------------------------------------------------------------------------

std::vector<std::string> replyValues(const std::string& reply) {
    std::vector<std::string> words = splitWords(reply);
    // Drops ">" and the command's name, so the status is always the first value: "> open 0 0x41"
    // gives "0" and "0x41". An empty string, as returned after a time-out, and a line that is not
    // a reply both give no values.
    if (words.size() < 3 || words[0] != ">") return {};
    words.erase(words.begin(), words.begin() + 2);
    return words;
}

ZB_STATUS replyStatus(const std::string& reply) {
    const std::vector<std::string> values = replyValues(reply);
    // No reply at all gets a status of its own, so that it is not taken for ZB_OK.
    if (values.empty()) return ZB_STATUS_NONE;
    return ZB_STATUS(std::strtoul(values[0].c_str(), nullptr, 10));
}

// ---- Reading a trace back ------------------------------------------------------------

bool haveTshark() { return std::system("command -v tshark >/dev/null 2>&1") == 0; }

// tshark's lines for `arguments` over `trace`. A run that tshark itself does
// not finish (a signal, or an error exit with nothing printed, as when the
// machine is short of memory) is tried again; its standard error is shown.
std::vector<std::string> tshark(const std::string& trace, const std::string& arguments) {
    std::vector<std::string> lines;
    for (int attempt = 0; attempt < 3; ++attempt) {
        // mkstemp writes the real name over the X characters, so this must be a writable array,
        // made new for each attempt.
        char errPath[] = "/tmp/tessel-tshark-XXXXXX";
        const int errFd = ::mkstemp(errPath);
        if (errFd >= 0) ::close(errFd);
        // The path stands between single quotes for the shell and so must not contain one itself.
        // The arguments are passed unquoted, which lets them hold several words. Without a
        // temporary file the errors are thrown away.
        const std::string cmd =
            "tshark -r '" + trace + "' " + arguments + " 2>" + (errFd >= 0 ? std::string(errPath) : "/dev/null");
        // Lines of an attempt that broke off are dropped, as the repeated run prints them again.
        lines.clear();
        FILE* p = popen(cmd.c_str(), "r");
        int status = -1;
        if (p != nullptr) {
            std::string line;
            char buf[512];
            // fgets gives at most 511 characters at a time, so a longer line comes in pieces that
            // are joined until the newline appears. A last line without a newline is added after
            // the loop.
            while (fgets(buf, sizeof buf, p)) {
                line += buf;
                if (!line.empty() && line.back() == '\n') {
                    line.pop_back();
                    lines.push_back(line);
                    line.clear();
                }
            }
            if (!line.empty()) lines.push_back(line);
            status = pclose(p);
        }
        std::string errors;
        if (errFd >= 0) {
            std::ifstream in(errPath);
            errors.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            ::unlink(errPath);
        }
        // An exit with an error still counts as finished when lines were printed: status 2 with
        // forty lines is returned as it is, status 2 with none is tried again. Being ended by a
        // signal never counts, whatever was printed.
        const bool finished = status != -1 && WIFEXITED(status) && (WEXITSTATUS(status) == 0 || !lines.empty());
        if (finished) return lines;
        std::cerr << "tshark over " << trace << " did not finish (status " << status << ", attempt " << attempt + 1
                  << "): " << errors << std::endl;
    }
    // Reached after three attempts that did not finish. The caller gets what the last one printed,
    // which may be nothing.
    return lines;
}

// The distinct values of one field, split at tshark's commas.
std::set<std::string> fieldValues(const std::string& trace, const std::string& field) {
    std::set<std::string> values;
    // The display filter keeps the packets that contain the field, and one packet can hold it
    // several times. The line "1,2,1" adds the two values 1 and 2 to the set.
    for (const std::string& line : tshark(trace, "-Y " + field + " -T fields -e " + field)) {
        std::stringstream in(line);
        std::string value;
        while (std::getline(in, value, ',')) values.insert(value);
    }
    return values;
}

std::string joined(const std::set<std::string>& values) {
    std::string out;
    for (const std::string& v : values) out += v + " ";
    return out;
}

} // namespace l2cap_test
