// The transport switch's protocol: the service "com.corvex.BT.TS" on the
// companion link, the peer table, the PDUs and the peer state machine, the
// critical timer, contiguous switch failures and the state dump.
#include <cstdlib>
#include <cstring>

#include "bluetooth/stack/companion/bt_ts_internal.h"
#include "bluetooth/stack/devmgr/devmgr.h"
#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/l2cap/l2cap.h"
#include "bluetooth/stack/le/le_stack.h"
#include "bluetooth/stack/runtime/runtime.h"
#include "bluetooth/stack/security/security.h"
#include "bluetooth/stack/vsc/vsc.h"

// Moves a connection between LE and another transport by exchanging short PDUs over a pipe on the
// companion link. Opening the pipe adds a record to g_ts; once the link is encrypted the master
// sends VERSION_IND, the slave answers CAPS_IND, and both reach IDLE, where switches start. An
// upgrade runs UPGRADE, UPGRADE_CFM, UPGRADE_COMPLETE and its confirmation; a downgrade runs
// DOWNGRADE and DOWNGRADE_CFM. The master opens both, and the slave can only request them.
// BT_TS_ReceivePdu dispatches incoming PDUs, and a per-peer critical timer disconnects the link
// when a step takes too long. BT_TS_Init must run first, as it fills the local transport table the
// messages are built from.
TsState g_ts;

namespace {

constexpr uint8_t kCapsRecord = 13; // length byte and 12 bytes
// Wait used after sending UPGRADE and after sending UPGRADE_COMPLETE; criticalTimeout disconnects
// the link when it runs out.
constexpr uint32_t kUpgradeTimeoutMs = 15000;
// Longer wait used after UPGRADE_CFM, because the new transport has to come up before the master
// can send UPGRADE_COMPLETE.
constexpr uint32_t kUpgradeCfmTimeoutMs = 25000;
// For this long after a noted timeout, a slave's request for the classic transport is ignored.
constexpr uint32_t kTimeoutGraceMs = 4500;
// The ninth switch error in a row restarts the stack; one success in between sets the count back
// to zero.
constexpr uint16_t kMaxContiguousFailures = 9;

// Two events can start the version exchange: a change of encryption, or the end of pairing when
// the link was encrypted while pairing was still running.
const LE_SMP_STATE_CHANGE_CALLBACKS kSecurityCallbacks = {
    .stateChanged = BT_TS_EncryptionChanged,
    .pairingComplete = nullptr,
    .pairingCompleteByAddress = BT_TS_PairingCompleted,
    .context = nullptr,
};

const ZB_L2CAP_TS_HOOKS kL2capHooks = {
    .forceDisconnect = BT_TS_ForceDisconnect,
    .channelCreated = BT_TS_ChannelCreated,
    .linkDown = BT_TS_LinkDisconnected,
};

// Turns no pipe away; the checks for the service name, a duplicate pipe and a full table are made
// in BT_TS_PipeOpened.
bool acceptPipe() { return true; }
void acceptPipeCb() { (void)acceptPipe(); }

const BT_CL_ServiceCallbacks kServiceCallbacks = {acceptPipeCb, BT_TS_PipeOpened, BT_TS_PipeClosed,
                                                  BT_TS_ReceivePdu, nullptr};

// Nothing is done on completion: callers judge a send by the status it returns, and an answer that
// never comes is left to the critical timer.
void sendDone(uint16_t, ZB_MBUF*, uint16_t, ZB_STATUS) {}

// Reads little-endian bytes one at a time, so alignment and the CPU's byte order do not matter: 08
// 07 00 00 gives 1800. Callers must have checked the length.
uint32_t get32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
void put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

const char* opcodeName(uint8_t op) {
    switch (op) {
    case BT_TS_OP_VERSION_IND: return "VERSION_IND";
    case BT_TS_OP_CAPS_IND: return "CAPS_IND";
    case BT_TS_OP_CAPS_CHANGED_IND: return "CAPS_CHANGED_IND";
    case BT_TS_OP_UPGRADE_REQ: return "UPGRADE_REQ";
    case BT_TS_OP_UPGRADE: return "UPGRADE";
    case BT_TS_OP_UPGRADE_CFM: return "UPGRADE_CFM";
    case BT_TS_OP_UPGRADE_COMPLETE: return "UPGRADE_COMPLETE";
    case BT_TS_OP_UPGRADE_COMPLETE_CFM: return "COMPLETE_CFM";
    case BT_TS_OP_DOWNGRADE: return "DOWNGRADE";
    case BT_TS_OP_DOWNGRADE_CFM: return "DOWNGRADE_CFM";
    case BT_TS_OP_DOWNGRADE_REQ: return "DOWNGRADE_REQ";
    case BT_TS_OP_FATAL_ERROR: return "FATAL_ERROR";
    case BT_TS_OP_ERROR: return "ERROR";
    default: return "Unknown";
    }
}

// False also when the connection has no LE record, so callers need no check of their own.
bool tx2M(ZB_HCI_CONNECTION* c) {
    const ZB_LE_CONNECTION* l = LE_GetConnection(c);
    return l != nullptr && l->txPhy == 2;
}

bool encrypted(ZB_HCI_CONNECTION* connection) { return BT_CL_IsEncrypted(connection); }
bool master(ZB_HCI_CONNECTION* connection) { return BT_CL_IsMaster(connection); }

// The peer a handler works on: tracked by its connection with a pipe.
TsPeer* tracked(ZB_HCI_CONNECTION* connection, const char* notTracking) {
    TsPeer* peer = BT_TS_PeerAt(BT_TS_PeerIndexOfConnection(connection));
    // A pipe ID of 0xFFFF marks a record without a pipe. Handlers answer over the pipe, so such a
    // record counts as not tracked.
    if (peer == nullptr || peer->pipeID == 0xFFFF) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_TS, "%s", notTracking);
        return nullptr;
    }
    return peer;
}

// An empty payload reads as code 0, which the handlers treat as success.
uint8_t codeAt(const uint8_t* payload, uint16_t length) { return length == 0 ? 0 : payload[0]; }

// The tech of a peer capability by its id (0 when none).
uint8_t peerTechOfId(const TsPeer& peer, uint8_t id) {
    // Searches the list the peer sent, not the local table: the sender of an UPGRADE or
    // UPGRADE_REQ writes an id from its own numbering.
    for (uint32_t i = 0; i < peer.nbCaps; ++i)
        if (peer.caps[i].id == id) return peer.caps[i].tech;
    return 0;
}

// Builds [op, 13n+5, version, list] for the local table; null without memory.
uint8_t* buildVersionPdu(uint8_t opcode, uint16_t* length) {
    // One count byte and 13 bytes per transport. With two local transports the list is 27 bytes,
    // the PDU 33 and its length byte 31.
    const uint32_t listLength = 1 + kCapsRecord * uint32_t(g_ts.localCount);
    *length = uint16_t(2 + 4 + listLength);
    uint8_t* pdu = static_cast<uint8_t*>(std::malloc(*length));
    if (pdu == nullptr) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_TS, "Failed to allocate %d bytes (%d transports)", int(*length),
                    int(g_ts.localCount));
        return nullptr;
    }
    pdu[0] = opcode;
    // Counts everything after the two header bytes, which is what BT_TS_ReceivePdu compares with
    // the received size. One byte leaves room for 19 transports, and BT_TS_Init creates at most
    // two.
    pdu[1] = uint8_t(*length - 2);
    put32(pdu + 2, BT_TS_VERSION);
    BT_TS_WriteCapsList(pdu + 6, listLength);
    // The caller owns the buffer and must free it.
    return pdu;
}

ZB_STATUS sendVersionInd(TsPeer& peer) {
    ZB_HCI_CONNECTION* c = peer.connectionHandle;
    if (!encrypted(c)) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_TS, "Link is not encrypted, can't send version");
        return ZB_LE_SECURITY_NOT_ENCRYPTED;
    }
    if (peer.state != BT_TS_STATE_ENCRYPTED) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_TS,
                    "VERSION should only be send when in ENCRYPTED state. Current state is %s",
                    BT_TS_StateName(peer.state));
        return ZB_STATUS_INVALID_STATE;
    }
    uint16_t length = 0;
    uint8_t* pdu = buildVersionPdu(BT_TS_OP_VERSION_IND, &length);
    if (pdu == nullptr) return ZB_STATUS_OUT_OF_MEMORY;
    // Moved on before the send, because receiveCapsInd expects VERSION when the slave's answer
    // arrives.
    BT_TS_SetPeerState(peer.pipeID, BT_TS_STATE_VERSION);
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_TS, "Sending VERSION_IND to lmhandle 0x%4x for pipe 0x%4x",
                unsigned(BT_TS_Handle(c)), unsigned(peer.pipeID));
    const ZB_STATUS status = BT_TS_Send(peer, pdu, length);
    std::free(pdu);
    return status;
}

// The LE link is encrypted: Brindle mode on, the master starts the exchange.
void becameEncrypted(TsPeer& peer) {
    BT_TS_SetPeerState(peer.pipeID, BT_TS_STATE_ENCRYPTED);
    const uint32_t chipset = ZB_VSC_GetChipsetId();
    if (chipset >= 11 && chipset <= 3999) BT_TS_SetBrindleMode(peer.connectionHandle, 1);
    // The slave stays in ENCRYPTED and waits. receiveVersionInd refuses the message on a master,
    // so only one side may open the exchange.
    if (master(peer.connectionHandle)) sendVersionInd(peer);
}

// Frees the list and zeroes the slot, but cancels no timer and leaves peerCount alone;
// BT_TS_Deinit takes care of both around this call.
void clearPeer(TsPeer& peer) {
    std::free(peer.caps);
    std::memset(&peer, 0, sizeof(peer));
}

// Drops every record of `connection` after a failed set-up.
void dropPeer(ZB_HCI_CONNECTION* connection) {
    // Runs backwards because BT_TS_RemovePeerAt moves the last record into the freed slot. With
    // records A, B and C, removing B puts C in slot 1, and C has already been looked at.
    for (uint32_t i = g_ts.peerCount; i-- > 0;) {
        TsPeer& peer = g_ts.peers[i];
        if (peer.connectionHandle != connection) continue;
        ZB_Time now;
        ZB_Time_GetWallClock(&now);
        const uint32_t ms = BT_TS_MsSince(peer.pipeStart, now);
        const uint32_t rate = ms == 0 ? UINT32_MAX : uint32_t(uint64_t(peer.bytesSentOnTransport) * 8 / ms);
        ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_TS, "Done with connection, %d total bytes sent in %d seconds (%d kbps)",
                    int(peer.bytesSentOnTransport), int(ms / 1000), int(rate));
        if (g_ts.callbacks.downgraded != nullptr) g_ts.callbacks.downgraded(connection, BT_TS_TECH_LE, rate);
        // The timers must go before the record: their handles live in it, and this call finds the
        // peer by its pipe ID in the table.
        BT_TS_CancelCriticalTimer(peer.pipeID);
        if (peer.idleTimer != 0) ZB_Dispatch_CancelFunc(peer.idleTimer);
        if (peer.disableTimer != 0) ZB_Dispatch_CancelFunc(peer.disableTimer);
        BT_TS_RemovePeerAt(i);
    }
}

// Parses the version and capability list of VERSION_IND or CAPS_IND into
// the peer (freeing an older list); a parsing error is refused with its code.
bool takeCaps(TsPeer& peer, uint8_t opcode, const uint8_t* payload, uint16_t length, const char* failureText) {
    TsCapability* caps = nullptr;
    uint32_t count = 0;
    // The first four bytes are the version, so length must be at least 4 or the subtraction wraps.
    // With exactly 4 the parser sees an empty list and refuses it.
    const ZB_STATUS parsed = BT_TS_ParseCapsList(payload + 4, length - 4u, &caps, &count);
    if (parsed != ZB_OK) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_TS, parsed, failureText, unsigned(parsed));
        BT_TS_SendError(peer.pipeID, peer.connectionHandle, opcode, uint8_t(parsed));
        return false;
    }
    // The old list is released only after the new one has parsed, so a refused message leaves the
    // peer's previous list and version in place.
    std::free(peer.caps);
    peer.caps = caps;
    peer.nbCaps = count;
    peer.version = get32(payload);
    return true;
}

// Slave half of the version exchange: stores the master's version and list, then answers with
// CAPS_IND and goes straight to IDLE. When no answer can be sent, the record is dropped.
void receiveVersionInd(ZB_HCI_CONNECTION* c, TsPeer& peer, const uint8_t* payload, uint16_t length) {
    if (master(c)) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_TS, "VERSION_IND not supposed to get a version from the slave.");
        BT_TS_SendError(peer.pipeID, c, BT_TS_OP_VERSION_IND, BT_TS_CODE_ROLE);
        return;
    }
    // A wrong state is only logged at this point. The list is still taken, and the state check
    // before the answer is what refuses the exchange.
    if (peer.state != BT_TS_STATE_ENCRYPTED)
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_TS, "VERSION_IND as slave but the current state is %s",
                    BT_TS_StateName(peer.state));
    if (length < 4) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_TS, "VERSION_IND bad length for version PDU : %d", int(length));
        BT_TS_SendError(peer.pipeID, c, BT_TS_OP_VERSION_IND, BT_TS_CODE_INTERNAL);
        return;
    }
    const uint32_t version = get32(payload);
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_TS, "Received VERSION_IND for lmhandle 0x%4x version %d",
                unsigned(BT_TS_Handle(c)), int(version));
    if (!takeCaps(peer, BT_TS_OP_VERSION_IND, payload, length, "Parsing error with status %!")) return;
    BT_TSAlgorithm_UpdateLeThroughput(c);
    // The client is told as soon as the list is taken, so this call does not mean that the answer
    // below went out. Only the low byte of the version is passed.
    if (g_ts.callbacks.versionKnown != nullptr)
        g_ts.callbacks.versionKnown(c, uint8_t(version), c->le.hdrEnabled, tx2M(c));
    // The answer.
    bool failed = false;
    if (!encrypted(c)) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_TS, "Link is not encrypted, can't send caps");
        failed = true;
    } else if (peer.state != BT_TS_STATE_ENCRYPTED) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_TS,
                    "Caps response should only be send when in ENCRYPTED state. Current state is %s",
                    BT_TS_StateName(peer.state));
        failed = true;
    } else {
        // Set before CAPS_IND leaves: the master may send UPGRADE as soon as it has the list, and
        // receiveUpgrade accepts that only in IDLE.
        BT_TS_SetPeerState(peer.pipeID, BT_TS_STATE_IDLE);
        uint16_t pduLength = 0;
        uint8_t* pdu = buildVersionPdu(BT_TS_OP_CAPS_IND, &pduLength);
        if (pdu == nullptr) {
            failed = true;
        } else {
            ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_TS, "Sending CAPS_IND on lmhandle 0x%4x to version %d",
                        unsigned(BT_TS_Handle(c)), int(BT_TS_VERSION));
            failed = BT_TS_Send(peer, pdu, pduLength) != ZB_OK;
            std::free(pdu);
        }
    }
    // Copied now because dropPeer clears the slot that peer refers to, or fills it with another
    // record.
    const uint32_t peerVersion = peer.version;
    if (failed) {
        // Sent before the drop, while the record still holds the pipe ID.
        BT_TS_SendError(peer.pipeID, c, BT_TS_OP_VERSION_IND, BT_TS_CODE_INTERNAL);
        dropPeer(c);
    }
    BT_TS_Energy("Connection", peerVersion);
}

void writeLeRemotePublicAddressDone(ZB_STATUS status) {
    if (status != ZB_OK) ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_TS, "_writeLeRemotePublicAddressCB:  %d", int(status));
}

// Master half of the exchange: stores the slave's list and passes through CAPS to IDLE, from where
// switches can start. A wrong state is logged without stopping the work, while a wrong role or
// size ends it with an ERROR PDU.
void receiveCapsInd(ZB_HCI_CONNECTION* c, TsPeer& peer, const uint8_t* payload, uint16_t length) {
    if (!master(c)) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_TS, "CAPS_IND not supposed to get a caps from the master.");
        BT_TS_SendError(peer.pipeID, c, BT_TS_OP_CAPS_IND, BT_TS_CODE_ROLE);
        return;
    }
    if (peer.state != BT_TS_STATE_VERSION)
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_TS, "CAPS_IND as master but the current state is %s",
                    BT_TS_StateName(peer.state));
    // Five bytes are the least that can hold the four version bytes and the count byte.
    if (length < 5) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_TS, "Wrong size for caps.");
        BT_TS_SendError(peer.pipeID, c, BT_TS_OP_CAPS_IND, BT_TS_CODE_PDU);
        return;
    }
    BT_TS_SetPeerState(peer.pipeID, BT_TS_STATE_CAPS);
    const uint32_t version = get32(payload);
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_TS, "Received CAPS_IND for lmhandle 0x%4x with version %d",
                unsigned(BT_TS_Handle(c)), int(version));
    // A list that does not parse leaves the peer in CAPS. No upgrade can start from there, since
    // BT_TS_SendUpgrade insists on IDLE.
    if (!takeCaps(peer, BT_TS_OP_CAPS_IND, payload, length, "CAPS_IND parser error %!")) return;
    // Taken only with chipset id 11 and a peer below version 2. A failed command is logged and the
    // set-up goes on.
    if (ZB_VSC_GetChipsetId() == 11 && version < 2) {
        ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_TS, "Invoking TS WAR");
        const ZB_STATUS sent = BT_VSC_ClearLeRemotePublicAddr(c, writeLeRemotePublicAddressDone);
        if (sent != ZB_OK) ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_TS, sent, "VSC failed %!", unsigned(sent));
    }
    BT_TSAlgorithm_UpdateLeThroughput(c);
    BT_TSAlgorithm_UpdateHdrThroughput(c);
    // Set before versionKnown is called, so a client that asks for an upgrade from inside the
    // callback finds the state it needs.
    BT_TS_SetPeerState(peer.pipeID, BT_TS_STATE_IDLE);
    if (g_ts.callbacks.versionKnown != nullptr)
        g_ts.callbacks.versionKnown(c, uint8_t(version), c->le.hdrEnabled, tx2M(c));
    BT_TS_Energy("Connection", version);
}

// Updates one entry of the slave's list in place; an id not in the list changes nothing. The
// payload is id, usable flag, four bytes of throughput and two of latency: 02 01 08 07 00 00 04 00
// sets transport 2 to usable, 1800 and 4.
void receiveCapsChanged(ZB_HCI_CONNECTION* c, TsPeer& peer, const uint8_t* payload, uint16_t length) {
    if (!master(c)) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_TS,
                    "CAPS_CHANGED_IND not supposed to get a caps info response from the master.");
        return;
    }
    if (length < 8) return; // the record is cut short: nothing safe to take
    for (uint32_t i = 0; i < peer.nbCaps; ++i) {
        if (peer.caps[i].id != payload[0]) continue;
        peer.caps[i].usable = payload[1] != 0 ? 1 : 0;
        peer.caps[i].tput = get32(payload + 2);
        peer.caps[i].latency = get16(payload + 6);
    }
}

// Handles the slave's wish for another transport. The wish is recorded first, then several checks
// may hold it back, and only when all pass does the master send its own UPGRADE.
void receiveUpgradeReq(ZB_HCI_CONNECTION* c, TsPeer& peer, const uint8_t* payload, uint16_t length) {
    if (!master(c)) {
        BT_TS_SendError(peer.pipeID, c, BT_TS_OP_UPGRADE_REQ, BT_TS_CODE_ROLE);
        return;
    }
    if (length == 0) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_TS, "UPGRADE_REQ wrong size for upgrade req.");
        BT_TS_SendError(peer.pipeID, c, BT_TS_OP_UPGRADE_REQ, BT_TS_CODE_PDU);
        return;
    }
    const uint8_t tech = peerTechOfId(peer, payload[0]);
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_TS, "Received UPGRADE_REQ to tech %s (2) from lmhandle 0x%4x",
                BT_TS_TechName(tech), unsigned(BT_TS_Handle(c)));
    // Tech 0 means that the id is not in the list this slave sent.
    if (tech == 0) {
        BT_TS_SendError(peer.pipeID, c, BT_TS_OP_UPGRADE_REQ, BT_TS_CODE_TRANSPORT);
        return;
    }
    // Stored ahead of the checks below, so a request that is not carried out now stays on record
    // as the slave's wish.
    peer.remoteReq = tech;
    if (tech == peer.currenTech) {
        ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_TS, "UPGRADE_REQ lmhandle 0x%4x already using tech %s",
                    unsigned(BT_TS_Handle(c)), BT_TS_TechName(tech));
        return;
    }
    // A switch under way is left to finish. The request is dropped without an ERROR PDU, so the
    // slave gets no answer to it.
    if (peer.state != BT_TS_STATE_IDLE) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_TS, "UPGRADE_REQ got a request when already switching (state %d) !",
                    int(peer.state));
        return;
    }
    uint32_t uncertainty = 0;
    if (BT_TS_TimeoutNoted(peer)) {
        ZB_Time now;
        ZB_Time_GetWallClock(&now);
        const uint32_t since = BT_TS_MsSince(peer.tsTimeoutStamp, now);
        // A timeout noted 3000 ms ago is still inside the grace time and makes the link uncertain;
        // one noted 4500 ms ago or earlier no longer counts.
        if (since < kTimeoutGraceMs) {
            uncertainty = 1;
        } else {
            ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_TS,
                        "TS connection timeout detected %d mseconds ago, allow remote transport switch request",
                        int(since));
            // Putting the stamp back to pipeStart is what clears the note, as BT_TS_TimeoutNoted
            // compares the two.
            peer.tsTimeoutStamp = peer.pipeStart;
        }
    }
    // Uncertainty and signal strength hold back the classic transport only. The subtraction gives
    // the table index because peer refers to an element of g_ts.peers.
    if (tech == BT_TS_TECH_BT &&
        (uncertainty != 0 || !BT_TSAlgorithm_IsRssiSufficient(uint32_t(&peer - g_ts.peers), 1))) {
        ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_TS,
                    "Received UPGRADE_REQ to tech BT but RSSI was not sufficient or uncertainty was %d, ignoring",
                    int(uncertainty));
        return;
    }
    // A classic link that just failed its encryption is not tried again
    // before the block ends, whichever side asks (the wish is kept).
    if (peer.upgradeDisabled != 0) {
        ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_TS,
                    "Disabling upgrade due to failed security authentication, we'll retry later");
        return;
    }
    BT_TS_SendUpgrade(c, tech);
}

// Sends the slave's answer to UPGRADE; code 0 accepts and any other code refuses. The payload
// stays empty here, so the PDU is three bytes: opcode, length 1 and the code.
ZB_STATUS sendUpgradeCfm(TsPeer& peer, uint8_t code, uint8_t tech) {
    ZB_HCI_CONNECTION* c = peer.connectionHandle;
    uint8_t* payload = nullptr;
    uint16_t payloadLength = 0;
    // A refusal undoes the upgrade it refuses; a peer still in its set-up
    // keeps its state, or the exchange that follows would fail.
    if (code != 0 && peer.state == BT_TS_STATE_UPGRADING) {
        BT_TS_SetPeerState(peer.pipeID, BT_TS_STATE_IDLE);
    } else if (code == 0) {
        const TsCapability* local = BT_TS_LocalOfTech(tech);
        (void)local; // no local transport carries a payload here (external transports only)
    }
    uint8_t pdu[3 + 255];
    pdu[0] = BT_TS_OP_UPGRADE_CFM;
    pdu[1] = uint8_t(payloadLength + 1);
    pdu[2] = code;
    if (payload != nullptr) std::memcpy(pdu + 3, payload, payloadLength);
    // Freeing the null pointer does nothing, so the case without a payload needs no check.
    std::free(payload);
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_TS, "Sending UPGRADE_CFM to lmhandle 0x%4x with %s",
                unsigned(BT_TS_Handle(c)), BT_TS_CodeName(code));
    const ZB_STATUS status = BT_TS_Send(peer, pdu, uint16_t(3 + payloadLength));
    if (status == ZB_OK) BT_TS_StartCriticalTimer(peer.pipeID, kUpgradeCfmTimeoutMs);
    return status;
}

// Starts the upgrade time that BT_TS_ReportTransportChange later reads and sets back to zero.
void stampUpgradeStart(TsPeer& peer) { ZB_Time_GetWallClock(&peer.upgradeStart); }

// Slave side of an upgrade: starts the requested transport and returns the result in UPGRADE_CFM.
// Size and state errors are answered with a refusing UPGRADE_CFM and not with ERROR, because the
// master only logs an ERROR, while a refusal takes it back to IDLE and lets its link run again.
void receiveUpgrade(ZB_HCI_CONNECTION* c, TsPeer& peer, const uint8_t* payload, uint16_t length) {
    if (master(c)) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_TS, "UPGRADE not supposed to get a upgrade from the slave.");
        BT_TS_SendError(peer.pipeID, c, BT_TS_OP_UPGRADE, BT_TS_CODE_ROLE);
        return;
    }
    if (length == 0) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_TS, "UPGRADE wrong size for upgrade req.");
        sendUpgradeCfm(peer, BT_TS_CODE_PDU, 0);
        return;
    }
    if (peer.state != BT_TS_STATE_IDLE) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_TS,
                    "UPGRADE upgrade should only be received when in IDLE state. Current state is %s",
                    BT_TS_StateName(peer.state));
        sendUpgradeCfm(peer, BT_TS_CODE_STATE, 0);
        return;
    }
    const uint8_t tech = peerTechOfId(peer, payload[0]);
    // Must come before the transport is started and answered: sendUpgradeCfm undoes a refused
    // upgrade only when it finds the state UPGRADING.
    BT_TS_SetPeerState(peer.pipeID, BT_TS_STATE_UPGRADING);
    peer.updateTech = tech;
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_TS, "Received UPGRADE for lmhandle 0x%4x to transport ID %d (tech %s)",
                unsigned(BT_TS_Handle(c)), int(payload[0]), BT_TS_TechName(tech));
    BT_TS_Energy("Upgrade", tech);
    uint8_t result;
    // LE is refused because it is the transport the peers start on, so there is nothing to bring
    // up. Other techs get the payload bytes that follow the id.
    if (tech == BT_TS_TECH_BT)
        result = BT_TS_StartClassicLink(c);
    else if (tech == BT_TS_TECH_LE)
        result = BT_TS_CODE_TRANSPORT;
    else
        result = BT_TS_StartExternalTransport(tech, c, payload + 1, uint16_t(length - 1), false);
    // A failed start clears the target. Only a successful one is timed, so no upgrade time is left
    // over from a refused attempt.
    if (result != 0)
        peer.updateTech = 0;
    else
        stampUpgradeStart(peer);
    sendUpgradeCfm(peer, result, tech);
}

// Master's step after the slave's answer. A refusal ends the attempt and releases the link that
// BT_TS_SendUpgrade stalled; an acceptance starts the same transport from this side.
void receiveUpgradeCfm(ZB_HCI_CONNECTION* c, TsPeer& peer, const uint8_t* payload, uint16_t length) {
    if (!master(c)) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_TS, "UPGRADE_CFM not supposed to get a upgrade CFM from the master.");
        return;
    }
    const uint8_t code = codeAt(payload, length);
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_TS, "Received UPGRADE_CFM from lmhandle 0x%4x with %s",
                unsigned(BT_TS_Handle(c)), BT_TS_CodeName(code));
    // Ends the wait begun by BT_TS_SendUpgrade. It has to stop before another wait starts, since
    // BT_TS_StartCriticalTimer asserts when one is still active.
    BT_TS_CancelCriticalTimer(peer.pipeID);
    if (code != 0) {
        // LE as target means that no upgrade is pending any more.
        peer.updateTech = BT_TS_TECH_LE;
        BT_TS_SetPeerState(peer.pipeID, BT_TS_STATE_IDLE);
        BT_TS_UnstallLink(c);
        return;
    }
    BT_TS_SetPeerState(peer.pipeID, BT_TS_STATE_UPGRADING);
    uint8_t result;
    // The external branch checks for an empty payload, because length - 1 would turn 0 into 65535
    // as a 16-bit value.
    if (peer.updateTech == BT_TS_TECH_BT)
        result = BT_TS_StartClassicLink(c);
    else
        result = BT_TS_StartExternalTransport(peer.updateTech, c, payload + 1, uint16_t(length > 0 ? length - 1 : 0),
                                              true);
    // On failure the slave has already accepted and is waiting, so it is told through
    // UPGRADE_COMPLETE with an error code. Its confirmation then brings this side back to IDLE and
    // releases the stalled link.
    if (result == 0)
        stampUpgradeStart(peer);
    else
        BT_TS_SendUpgradeComplete(c, BT_TS_CODE_INTERNAL);
}

// Confirms at once when the master reports a failure or when the new transport is already among
// the peer's handles. Otherwise the peer stays in UPGRADE_COMPLETE_PENDING and the confirmation
// waits for the link.
void receiveUpgradeComplete(ZB_HCI_CONNECTION* c, TsPeer& peer, const uint8_t* payload, uint16_t length) {
    const uint8_t code = codeAt(payload, length);
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_TS, "Received UPGRADE_COMPLETE from lmhandle 0x%4x with %s",
                unsigned(BT_TS_Handle(c)), BT_TS_CodeName(code));
    BT_TS_CancelCriticalTimer(peer.pipeID);
    BT_TS_SetPeerState(peer.pipeID, BT_TS_STATE_UPGRADE_COMPLETE_PENDING);
    // With an error code the target falls back to LE, matching what BT_TS_SendUpgradeComplete does
    // on the sending side.
    if (code != 0) peer.updateTech = BT_TS_TECH_LE;
    bool linkPresent = false;
    for (uint8_t i = 0; i < peer.nbTransportHandles; ++i)
        if (peer.transportHandles[i].tech == peer.updateTech) linkPresent = true;
    if (code != 0 || linkPresent) {
        BT_TS_SendUpgradeCompleteCfm(c, code);
        return;
    }
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_TS,
                "Received UPGRADE_COMPLETE but the transport isn't up yet. Waiting until transport is up.");
}

// Last step of an upgrade on the side that sent UPGRADE_COMPLETE: the peer returns to IDLE, the
// stalled companion link runs again and the target becomes the current tech. What happens to the
// alternate link depends on the code.
void receiveUpgradeCompleteCfm(ZB_HCI_CONNECTION* c, TsPeer& peer, const uint8_t* payload, uint16_t length) {
    const uint8_t code = codeAt(payload, length);
    if (code == 0)
        ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_TS, "Received UPGRADE_COMPLETE_CFM from lmhandle 0x%4x with %s",
                    unsigned(BT_TS_Handle(c)), "SUCCESS");
    else
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_TS, "Received UPGRADE_COMPLETE_CFM from lmhandle 0x%4x with %s",
                    unsigned(BT_TS_Handle(c)), BT_TS_CodeName(code));
    const uint32_t index = uint32_t(&peer - g_ts.peers);
    BT_TS_CancelCriticalTimer(peer.pipeID);
    BT_TS_SetPeerState(peer.pipeID, BT_TS_STATE_IDLE);
    BT_TS_UnstallLink(c);
    // Reads updateTech, so it must run before the next line resets it. After a failed upgrade the
    // target is already LE, and LE is what gets recorded.
    BT_TS_SetCurrentTech(index, peer.updateTech);
    peer.updateTech = BT_TS_TECH_LE;
    peer.upgradeCount += 1;
    peer.metrics.upgrades += 1;
    ZB_Time_Now(&peer.lastUpgradeDone);
    ZB_HCI_CONNECTION* alternate = BT_TS_GetTransportLink(peer);
    // Only this code takes the alternate link down. Other errors go through the branch below,
    // where the client callback is held back.
    if (code == BT_TS_CODE_TRANSPORT) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_TS, "Disconnecting upgraded connection due to remote transport error");
        if (alternate != nullptr && ZB_HCI_IsAclConnection(alternate)) ZB_LP_DisconnectReq(alternate, 0x13);
    } else {
        BT_CL_UpdateFlushTimeout(c, 1);
        if (alternate != nullptr) BT_TS_UnstallLink(alternate);
        // The client hears of successful upgrades only. Address and HDR flag are filled in when
        // the alternate is an ACL link; otherwise it gets null and 0.
        if (code == 0 && g_ts.callbacks.upgraded != nullptr) {
            const bool acl = alternate != nullptr && ZB_HCI_IsAclConnection(alternate);
            g_ts.callbacks.upgraded(c, peer.currenTech, acl ? alternate->acl.addr : nullptr,
                                    acl ? alternate->acl.aclHdr : 0);
        }
    }
    BT_TS_Energy("UpgradeComplete", code);
}

// Handles the slave's wish to return to LE. It is recorded in remoteReq in either case, then
// carried out at once or handed to BT_TSAlgorithm_Assess.
void receiveDowngradeReq(ZB_HCI_CONNECTION* c, TsPeer& peer) {
    if (!master(c)) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_TS, "DOWNGRADE_REQ not supposed to get a downgrade request from the master.");
        BT_TS_SendError(peer.pipeID, c, BT_TS_OP_DOWNGRADE_REQ, BT_TS_CODE_ROLE);
        return;
    }
    peer.remoteReq = BT_TS_TECH_LE;
    if (peer.state != BT_TS_STATE_IDLE)
        ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_TS, "DOWNGRADE_REQ not downgrading, state is %s",
                    BT_TS_StateName(peer.state));
    // Accepting at once takes an idle peer and a calculated index of 0, the value a new record
    // starts with on LE. If the calculation favours another transport, the request is weighed
    // against it instead.
    const bool accept = peer.state == BT_TS_STATE_IDLE && peer.calculatedTransportIndex == 0;
    const uint32_t index = uint32_t(&peer - g_ts.peers);
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_TS, "Received DOWNGRADE_REQ from peer %d, %s", int(index),
                accept ? "accepting" : "postponing");
    if (accept)
        BT_TS_SendDowngrade(c);
    else
        BT_TSAlgorithm_Assess(BT_TS_INPUT_REMOTE, 0, index);
}

// Slave side of a downgrade. It confirms at once when the alternate link has nothing queued;
// otherwise it stalls that link and waits for it to drain, so that queued packets can still go
// out.
void receiveDowngrade(ZB_HCI_CONNECTION* c, TsPeer& peer) {
    if (master(c)) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_TS, "DOWNGRADE not supposed to get a downgrade from the slave.");
        BT_TS_SendError(peer.pipeID, c, BT_TS_OP_DOWNGRADE, BT_TS_CODE_ROLE);
        return;
    }
    // Only the first handle is looked at. It may be null, in which case the drain is skipped and
    // the downgrade is confirmed all the same.
    ZB_HCI_CONNECTION* alternate = peer.nbTransportHandles > 0 ? peer.transportHandles[0].link : nullptr;
    if (alternate == nullptr)
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_TS, "DOWNGRADE no alternate handle to downgrade from.");
    if (peer.state != BT_TS_STATE_IDLE) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_TS, "DOWNGRADE can't downgrade state isn't IDLE it's %s",
                    BT_TS_StateName(peer.state));
        BT_TS_SendDowngradeCfm(c, BT_TS_CODE_STATE, alternate);
        return;
    }
    if (alternate != nullptr && BT_TS_IsValidLink(alternate) && BT_TS_LinkHasPackets(alternate)) {
        // The order matters: stalling stops new packets first, and the drain callback is set last,
        // so it finds the link stalled and the state at DOWNGRADE_STALL.
        BT_TS_StallLink(alternate);
        BT_TS_SetPeerState(peer.pipeID, BT_TS_STATE_DOWNGRADE_STALL);
        ZB_HCIFlow_SetDrainedCallback(alternate, BT_TS_LinkDrained, 1);
        return;
    }
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_TS, "Received DOWNGRADE from lmhandle 0x%4x", unsigned(BT_TS_Handle(c)));
    BT_TS_Energy("Downgrade", 0);
    BT_TS_SendDowngradeCfm(c, 0, alternate);
}

// Master side: records LE as current, releases the alternate links and reports the change. If the
// downgrade was the first half of a move to another transport, the upgrade follows from here.
void receiveDowngradeCfm(ZB_HCI_CONNECTION* c, TsPeer& peer) {
    if (!master(c)) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_TS, "DOWNGRADE_CFM not supposed to get a downgrade CFM from the master.");
        BT_TS_SendError(peer.pipeID, c, BT_TS_OP_DOWNGRADE_CFM, BT_TS_CODE_ROLE);
        return;
    }
    const uint32_t index = uint32_t(&peer - g_ts.peers);
    // Saved before the next call overwrites it, as BT_TS_DowngradeDone needs the tech that was
    // left.
    const uint8_t previous = peer.currenTech;
    BT_TS_SetCurrentTech(index, BT_TS_TECH_LE);
    BT_TS_CancelCriticalTimer(peer.pipeID);
    // An unexpected confirmation asks for a disconnect but does not return: the clean-up below
    // still runs.
    if (peer.state != BT_TS_STATE_DOWNGRADE) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_TS,
                    "ERROR ! Remote sent us a DOWNGRADE_CFM but we are in %s state, disconnecting.",
                    BT_TS_StateName(peer.state));
        LE_Disconnect(c);
    }
    BT_TS_SetPeerState(peer.pipeID, BT_TS_STATE_IDLE);
    BT_TS_ReleaseAlternateLinks(index);
    BT_TS_DowngradeDone(index, previous, false);
    // Both LE and 0 mean that no further target is stored. Anything else was left by
    // BT_TS_DowngradeThenUpgrade.
    if (peer.updateTech != BT_TS_TECH_LE && peer.updateTech != 0) {
        ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_TS,
                    "DOWNGRADE_CFM upgrading transport since this downgrade was triggered by a upgrade to different "
                    "alternate transport");
        const uint8_t tech = peer.updateTech;
        // Cleared before the send, so a request that fails its early checks leaves no old target
        // to start another upgrade after the next downgrade. On success BT_TS_SendUpgrade stores
        // the target again.
        peer.updateTech = BT_TS_TECH_LE;
        BT_TS_SendUpgrade(c, tech);
    }
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_TS, "Got a downgrade confirmation from lmhandle 0x%4x",
                unsigned(BT_TS_Handle(c)));
}

// Runs when an expected step did not come in time. It is handed a pipe ID and not a record
// pointer, because records move or vanish when another peer is removed.
void criticalTimeout(ZB_DispatchArg* arg) {
    uint16_t pipe = 0xFFFF;
    if (arg != nullptr && arg->size == 2) std::memcpy(&pipe, arg->data, 2);
    TsPeer* peer = BT_TS_PeerAt(BT_TS_PeerIndexOfPipe(pipe));
    ZB_STATUS status = BT_TS_TIMEOUT;
    uint32_t state = 0;
    if (peer != nullptr) {
        // The timer has fired, so its handle is dropped; otherwise the next start would take it
        // for an active timer and assert.
        peer->messageTimer = 0;
        state = peer->state;
        // Each switch state has its own error code, in state order: UPGRADE_NEGOTIATION gives the
        // base code and UPGRADING, the next state, the base plus 1. Other states keep the general
        // timeout code.
        if (state >= BT_TS_STATE_UPGRADE_NEGOTIATION && state <= BT_TS_STATE_DOWNGRADE)
            status = ZB_STATUS(BT_TS_TIMEOUT_UPGRADE_ERR + (state - BT_TS_STATE_UPGRADE_NEGOTIATION));
    }
    ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_TS, status,
           "Critical timeout elapsed during %s - disconnecting device, due to error %! on pipe ID 0x%2x",
           BT_TS_StateName(state), unsigned(status), unsigned(pipe));
    ZB_HCI_CONNECTION* c = peer != nullptr ? peer->connectionHandle : nullptr;
    // The metric is sent even when the peer is gone. The all-ones pointer then only marks an
    // unknown connection and must not be dereferenced.
    BT_TS_ReportMetric(c != nullptr ? c : reinterpret_cast<ZB_HCI_CONNECTION*>(~uintptr_t(0)),
                       BT_TS_REASON_CRITICAL_TIMEOUT, status);
    // The disconnect ends a switch whose two sides may no longer agree on the transport. The
    // record is not removed here.
    if (c != nullptr && ZB_HCI_IsLeConnection(c)) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_TS, "Disconnecting device %x", unsigned(BT_TS_Handle(c)));
        LE_Disconnect(c);
    }
}

} // namespace

// ---- Helpers shared by the units ----------------------------------------------------------------

TsPeer* BT_TS_PeerAt(int32_t index) {
    // Accepts the -1 of the index lookups, so a lookup can be passed straight in and only the
    // result needs a null check.
    if (index < 0 || uint32_t(index) >= g_ts.peerCount) return nullptr;
    return &g_ts.peers[index];
}

// Finds a peer by its main connection only; BT_TS_PeerIndexOfLink also searches the alternate
// links.
int32_t BT_TS_PeerIndexOfConnection(ZB_HCI_CONNECTION* connection) {
    if (connection == nullptr) return -1;
    for (uint32_t i = 0; i < g_ts.peerCount; ++i)
        if (g_ts.peers[i].connectionHandle == connection) return int32_t(i);
    return -1;
}

// Matches the main connection and every transport handle, so either link of an upgraded peer leads
// to the same record.
int32_t BT_TS_PeerIndexOfLink(ZB_HCI_CONNECTION* link) {
    if (link == nullptr) return -1;
    for (uint32_t i = 0; i < g_ts.peerCount; ++i) {
        const TsPeer& p = g_ts.peers[i];
        if (p.connectionHandle == link) return int32_t(i);
        for (uint8_t h = 0; h < p.nbTransportHandles; ++h)
            if (p.transportHandles[h].link == link) return int32_t(i);
    }
    return -1;
}

int32_t BT_TS_PeerIndexOfPipe(uint16_t pipeId) {
    for (uint32_t i = 0; i < g_ts.peerCount; ++i)
        if (g_ts.peers[i].pipeID == pipeId) return int32_t(i);
    return -1;
}

// Returns 0 for null, which lets log lines print a handle without checking first.
uint16_t BT_TS_Handle(const ZB_HCI_CONNECTION* connection) { return connection == nullptr ? 0 : connection->lmHandle; }

// Returns a pointer into the local table. It is valid only until BT_TS_Init or BT_TS_Deinit frees
// that table.
const TsCapability* BT_TS_LocalOfTech(uint8_t tech) {
    for (uint8_t i = 0; i < g_ts.localCount; ++i)
        if (g_ts.local[i].tech == tech) return &g_ts.local[i];
    return nullptr;
}

void BT_TS_ReportMetric(ZB_HCI_CONNECTION* connection, uint32_t reason, ZB_STATUS status) {
    BT_TS_ReportError(connection, ZB_MODULE_CL, reason, status);
}

void BT_TS_Energy(const char* event, uint32_t value) {
    ZB_EnergyLedgerValue v{};
    v.type = ZB_EL_UINT;
    v.size = 4;
    v.value.u = value;
    (void)event;
    ZB_EnergyLedger_Event("Brindle", event, &v);
}

// Signed 64-bit arithmetic lets the millisecond part go negative: from 10 s 900 ms to 12 s 100 ms
// is 2000 - 800 = 1200. A wall clock that was set back gives 0 and not a huge span, which callers
// computing rates handle separately.
uint32_t BT_TS_MsSince(const ZB_Time& then, const ZB_Time& now) {
    const int64_t ms = (int64_t(now.seconds) - int64_t(then.seconds)) * 1000 +
                       (int64_t(now.milliseconds) - int64_t(then.milliseconds));
    return ms <= 0 ? 0 : uint32_t(ms);
}

// There is no separate flag: BT_TS_PipeOpened sets both stamps equal, and any difference means
// that a timeout was noted.
bool BT_TS_TimeoutNoted(const TsPeer& peer) {
    return peer.tsTimeoutStamp.seconds != peer.pipeStart.seconds ||
           peer.tsTimeoutStamp.milliseconds != peer.pipeStart.milliseconds;
}

const char* BT_TS_StateName(uint32_t state) {
    // The position in this table is the state number, so the order must follow the state
    // constants, and the limit below must grow with the table.
    static const char* const kNames[] = {"UNKNOWN", "OPEN", "ENCRYPTED", "VERSION", "CAPS", "CAPS_INFO", "IDLE",
                                         "UPGRADE_NEGOTIATION", "UPGRADING", "PENDING_ENCRYPTION",
                                         "UPGRADE_COMPLETE_PENDING", "DOWNGRADE_STALL", "DOWNGRADE"};
    return state <= 12 ? kNames[state] : "??";
}

const char* BT_TS_TechName(uint8_t tech) {
    switch (tech) {
    case BT_TS_TECH_LE: return "LE";
    case BT_TS_TECH_BT: return "BT";
    case BT_TS_TECH_WL: return "WL";
    case BT_TS_TECH_USB: return "USB";
    case BT_TS_TECH_PAIRLANE: return "Pairlane";
    default: return "??";
    }
}

const char* BT_TS_CodeName(uint8_t code) {
    // Indexed by the code byte of the PDUs. The code comes from the other side, so values above 6
    // must be caught before the lookup.
    static const char* const kNames[] = {"SUCCESS",         "ERROR_INTERNAL", "ERROR_ROLE",      "ERROR_PDU",
                                         "ERROR_TRANSPORT", "ERROR_STATE",    "ERROR_ENCRYPTION"};
    return code <= 6 ? kNames[code] : "ERROR_Unknown";
}

// Turns ZB_STATUS_SEND_COMPLETE into ZB_OK, so callers have a single success value to test before
// they start a timer or undo a step.
ZB_STATUS BT_TS_Send(TsPeer& peer, const uint8_t* pdu, uint16_t length) {
    const ZB_STATUS status =
        BT_CL_SendData(sendDone, peer.connectionHandle, peer.pipeID, const_cast<uint8_t*>(pdu), length, 0);
    return status == ZB_STATUS_SEND_COMPLETE ? ZB_OK : status;
}

// Names the refused opcode and the reason. It takes pipe and connection instead of a record, so it
// also works where no peer is tracked. The send status is ignored, as the other side does no more
// than log the message.
void BT_TS_SendError(uint16_t pipeId, ZB_HCI_CONNECTION* connection, uint8_t opcode, uint8_t code) {
    const uint8_t pdu[4] = {BT_TS_OP_ERROR, 0x02, opcode, code};
    BT_CL_SendData(sendDone, connection, pipeId, const_cast<uint8_t*>(pdu), sizeof(pdu), 0);
}

// Only writes and logs the state; it does not check whether the transition makes sense, which is
// left to the handlers.
void BT_TS_SetPeerState(uint16_t pipeId, uint32_t state) {
    for (uint32_t i = 0; i < g_ts.peerCount; ++i) {
        TsPeer& p = g_ts.peers[i];
        if (p.pipeID != pipeId) continue;
        ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_TS, "Peer %d state updated %s -> %s", int(i), BT_TS_StateName(p.state),
                    BT_TS_StateName(state));
        p.state = state;
    }
}

// Fills the gap with the last record so that the table stays dense: removing index 0 of three
// moves record 2 to 0 and leaves two. Indexes and references held by callers may then mean another
// peer. Timers are not cancelled here, so that must be done first.
void BT_TS_RemovePeerAt(uint32_t index) {
    if (index >= g_ts.peerCount) return;
    std::free(g_ts.peers[index].caps);
    const uint32_t last = g_ts.peerCount - 1;
    if (index != last) std::memcpy(&g_ts.peers[index], &g_ts.peers[last], sizeof(TsPeer));
    // The moved record now owns the capability list. Zeroing the old slot drops the second pointer
    // to it, so the list is not freed twice.
    std::memset(&g_ts.peers[last], 0, sizeof(TsPeer));
    g_ts.peerCount = last;
}

// ---- Capability lists ------------------------------------------------------------------------------

bool BT_TS_WriteCapsList(uint8_t* out, uint32_t room) {
    // The size is checked before anything is written, so a buffer that is too small is left
    // untouched.
    if (room < 1 + kCapsRecord * uint32_t(g_ts.localCount)) return false;
    out[0] = g_ts.localCount;
    uint8_t* p = out + 1;
    // The RSSI threshold and the common flag are not sent; the receiver fills them from its own
    // table in BT_TS_ParseCapsList.
    for (uint8_t i = 0; i < g_ts.localCount; ++i, p += kCapsRecord) {
        const TsCapability& c = g_ts.local[i];
        p[0] = 12;
        p[1] = c.id;
        p[2] = c.tech;
        p[3] = c.usable;
        p[4] = c.extra;
        put32(p + 5, c.tput);
        put16(p + 9, c.latency);
        put16(p + 11, c.power);
    }
    return true;
}

// Turns a received list into an array that the caller must free. Both outputs are cleared first,
// so they are null and 0 on failure. Errors are TS codes carried in a ZB_STATUS, which lets
// takeCaps send them back as they are.
ZB_STATUS BT_TS_ParseCapsList(const uint8_t* list, uint32_t size, TsCapability** caps, uint32_t* count) {
    *caps = nullptr;
    *count = 0;
    if (size == 0 || list[0] == 0) return ZB_STATUS(BT_TS_CODE_PDU);
    const uint32_t n = list[0];
    // The records after the count byte.
    if (size - 1 < kCapsRecord * n) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_TS, "Invalid size, got %d, expected %d", int(size - 1), int(kCapsRecord * n));
        return ZB_STATUS(BT_TS_CODE_PDU);
    }
    TsCapability* out = static_cast<TsCapability*>(std::calloc(n, sizeof(TsCapability)));
    if (out == nullptr) return ZB_STATUS(BT_TS_CODE_INTERNAL);
    uint32_t pos = 1, parsed = 0;
    for (; parsed < n; ++parsed) {
        // A record must hold its length byte and the 12 known bytes.
        const uint32_t transportSize = pos < size ? uint32_t(list[pos]) : 0;
        // A record at position 1 with length 12 covers bytes 2 to 13, so the list must hold at
        // least 14 bytes. Lengths below 12 are refused, because the fields read below would run
        // past the record.
        if (pos >= size || transportSize < 12 || pos + 1 + transportSize > size) {
            ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_TS, "pos(%d) + transportSize(%d) > dataSize(%d)", int(pos),
                        int(transportSize), int(size));
            // Stops at the first bad record but keeps the good ones before it; the count returned
            // is the number parsed, not the number announced.
            break;
        }
        const uint8_t* r = list + pos + 1;
        TsCapability& c = out[parsed];
        c.id = r[0];
        c.tech = r[1];
        c.usable = r[2] != 0 ? 1 : 0;
        c.extra = r[3] != 0 ? 1 : 0;
        c.tput = get32(r + 4);
        c.latency = get16(r + 8);
        c.power = get16(r + 10);
        // Marks a transport that both sides have. The threshold is the local one, so the local
        // table must be filled before a peer's list is parsed.
        const TsCapability* local = BT_TS_LocalOfTech(c.tech);
        c.common = local != nullptr ? 1 : 0;
        c.rssiThreshold = local != nullptr ? local->rssiThreshold : 0;
        // Steps by the sender's own length, so a longer record is accepted and its extra bytes are
        // skipped: length 14 moves from position 1 to 16.
        pos += 1 + transportSize;
    }
    // With no usable record the array is released here, as the caller receives no pointer to it.
    if (parsed == 0) {
        std::free(out);
        return ZB_STATUS(BT_TS_CODE_PDU);
    }
    *caps = out;
    *count = parsed;
    return ZB_OK;
}

// ---- Lifecycle ---------------------------------------------------------------------------------------

ZB_STATUS BT_TS_PreInit(uint32_t) { return ZB_OK; }

// Registers the service and the security callbacks, then installs the hooks and builds the local
// transport table last. If a registration fails it stops there, but the peer table is still
// emptied and the client callbacks stored.
ZB_STATUS BT_TS_Init(uint32_t flags, const TsClientCallbacks* callbacks) {
    ZB_VSC_SetTransportSwitchHandler(BT_TS_SwitchErrorCallback);
    auto copyCallbacks = [&] {
        // The lists must be freed before the memset wipes the only pointers to them.
        for (uint32_t i = 0; i < g_ts.peerCount; ++i) std::free(g_ts.peers[i].caps);
        std::memset(g_ts.peers, 0, sizeof(g_ts.peers));
        g_ts.peerCount = 0;
        // The structure is copied, so the caller need not keep it. A null argument leaves every
        // callback empty, which is why each one is tested before use.
        g_ts.callbacks = callbacks != nullptr ? *callbacks : TsClientCallbacks{};
        BT_TS_SetErrorMetric(g_ts.callbacks.errorMetric);
    };
    ZB_STATUS status = BT_CL_RegisterService(BT_TS_SERVICE_NAME, BT_TS_SERVICE_NAME_LENGTH, BT_CL_SERVICE_PEER_TO_PEER,
                                             10, 1, 0, 1, &kServiceCallbacks);
    if (status != ZB_OK) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_TS, status, "Failed to register TS service.");
        copyCallbacks();
        return status;
    }
    status = LE_SMP_RegisterStateChangeCallbacks(&kSecurityCallbacks);
    if (status != ZB_OK) {
        ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_TS, status, "Failed to register TS security.");
        copyCallbacks();
        return status;
    }
    copyCallbacks();
    ZB_L2CAP_SetTransportSwitchHooks(&kL2capHooks);
    LE_SetThroughputChangedHook(BT_TSAlgorithm_UpdateLeThroughput);
    BT_TS_InstallLinkHooks(true);
    // Releases the table of an earlier call. The count is zeroed before the new allocation, so if
    // that fails the loops over the table find nothing to read.
    std::free(g_ts.local);
    g_ts.localCount = 0;
    const bool classic = (flags & BT_TS_INIT_CLASSIC) != 0;
    g_ts.local = static_cast<TsCapability*>(std::calloc(classic ? 2 : 1, sizeof(TsCapability)));
    if (g_ts.local == nullptr) return ZB_STATUS_OUT_OF_MEMORY;
    const uint16_t length = LE_GetSuggestedTxOctets();
    uint32_t tput = LE_ThroughputKbps(length, length, 7500, 30, 1, 1);
    if (tput == 0)
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_TS, "Calculated tput is zero for data length %d and ce %d us", int(length),
                    7500);
    // The ids given here, 1 for LE and 2 for classic, go out in the capability list, and later
    // name the transport in UPGRADE and UPGRADE_REQ.
    g_ts.local[0] = TsCapability{1, BT_TS_TECH_LE, 1, tput, 30, 18, 0, 0, -1000};
    g_ts.localCount = 1;
    // Without the flag there is no classic entry, so BT_TS_LocalOfTech finds none and an upgrade
    // to BT ends with ZB_STATUS_NOT_FOUND.
    if (classic) g_ts.local[g_ts.localCount++] = TsCapability{2, BT_TS_TECH_BT, 1, 1800, 4, 100, 0, 0, -84};
    // External transports: the platform has none here (ZB_GetExternalTransports answers 102).
    return ZB_OK;
}

// Hooks, callbacks and the service are taken away first, so that no new event works on the records
// while they are torn down.
void BT_TS_Deinit(void) {
    LE_SetThroughputChangedHook(nullptr);
    BT_TS_InstallLinkHooks(false);
    LE_SMP_UnregisterStateChangeCallbacks(&kSecurityCallbacks);
    BT_CL_UnregisterService(BT_TS_SERVICE_NAME, BT_TS_SERVICE_NAME_LENGTH, BT_CL_SERVICE_PEER_TO_PEER, 10);
    for (uint32_t i = 0; i < g_ts.peerCount; ++i) {
        TsPeer& p = g_ts.peers[i];
        // Each timer is cancelled before clearPeer zeroes the record that holds its handle.
        if (p.messageTimer != 0) ZB_Dispatch_CancelFunc(p.messageTimer);
        if (p.idleTimer != 0) ZB_Dispatch_CancelFunc(p.idleTimer);
        if (p.disableTimer != 0) ZB_Dispatch_CancelFunc(p.disableTimer);
        clearPeer(p);
    }
    g_ts.peerCount = 0;
    std::free(g_ts.local);
    g_ts.local = nullptr;
    g_ts.localCount = 0;
}

// ---- Connection set-up ---------------------------------------------------------------------------------

void BT_TS_PipeOpened(ZB_HCI_CONNECTION* connection, uint16_t pipeId, const uint8_t* name, uint8_t nameLength,
                      uint32_t, uint8_t priority) {
    // The length is compared before the bytes, so memcmp never reads past the shorter name. Pipes
    // of other services are ignored.
    if (name == nullptr || nameLength != BT_TS_SERVICE_NAME_LENGTH ||
        std::memcmp(name, BT_TS_SERVICE_NAME, nameLength) != 0)
        return;
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_TS, "Pipe 0x%4x is available for %p (lm 0x%4x) with priority %d",
                unsigned(pipeId), static_cast<void*>(connection), unsigned(BT_TS_Handle(connection)), int(priority));
    const int32_t existing = BT_TS_PeerIndexOfConnection(connection);
    // One pipe per connection: a second one is reported and ignored, and the first stays in use.
    if (existing >= 0 && g_ts.peers[existing].pipeID != 0xFFFF) {
        BT_TS_ReportMetric(connection, BT_TS_REASON_DUPLICATE_PIPE, ZB_STATUS_ALREADY_CONNECTED);
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_TS, "Already have a TS pipe fot his handle !!!");
        return;
    }
    // The pipe stays open but untracked; its PDUs are then dropped in BT_TS_ReceivePdu, which
    // finds no record for the pipe ID.
    if (g_ts.peerCount >= BT_TS_MAX_PEERS) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_TS, "No room for another TS peer");
        return;
    }
    // The count is raised first, because BT_TS_PeerAt rejects an index at or beyond it and the
    // calls below work by index.
    const uint32_t index = g_ts.peerCount++;
    TsPeer& peer = g_ts.peers[index];
    std::memset(&peer, 0, sizeof(peer));
    peer.connectionHandle = connection;
    peer.pipeID = pipeId;
    peer.state = BT_TS_STATE_OPEN;
    peer.currenTech = 0;
    BT_TS_SetCurrentTech(index, BT_TS_TECH_LE);
    peer.prevTSAction = BT_TS_ACTION_UPGRADE;
    peer.updateTech = 0;
    peer.localReq = peer.remoteReq = BT_TS_TECH_LE;
    peer.calculatedTransportIndex = 0;
    // Starting value until BT_TS_LinkStatisticsReceived brings a real reading.
    peer.leRSSI = -30;
    ZB_Time_GetWallClock(&peer.pipeStart);
    // Equal stamps mean that no timeout has been noted. Setting lastSwitch to the same time starts
    // the first period for the transport reports.
    peer.tsTimeoutStamp = peer.pipeStart;
    peer.lastSwitch = peer.pipeStart;
    BT_TSAlgorithm_ApplyOverrides(index);
    peer.tsTimeoutRequired = BT_CL_PeerRequiresTsTimeout(connection) ? 1 : 0;
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_TS, "Storing pipe start %d:%d with tsTimeoutRequired %d",
                int(peer.pipeStart.seconds), int(peer.pipeStart.milliseconds), int(peer.tsTimeoutRequired));
    // On a link that is already encrypted the exchange starts now. Otherwise the record waits in
    // OPEN until BT_TS_EncryptionChanged or BT_TS_PairingCompleted moves it on.
    if (encrypted(connection)) becameEncrypted(peer);
    // The VERSION_IND send may have dropped the record.
    if (BT_CL_HasReservedPriorityService() && BT_TS_PeerIndexOfConnection(connection) >= 0 &&
        BT_TS_SetForceClassic(connection, 1) != ZB_OK)
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_TS, "Force upgrade TS not ready E");
}

void BT_TS_EncryptionChanged(ZB_HCI_CONNECTION* connection, ZB_STATUS status, uint8_t isEncrypted, void*) {
    if (status != ZB_OK || isEncrypted == 0) return;
    TsPeer* peer = BT_TS_PeerAt(BT_TS_PeerIndexOfConnection(connection));
    if (peer == nullptr) return;
    // While pairing still runs the start is left to BT_TS_PairingCompleted, so the record stays in
    // OPEN.
    if (ZB_HCI_IsLeConnection(connection) && LE_SMP_IsPairing(connection->le.addr)) {
        ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_TS,
                    "Got encrypted but pairing is still in progress, waiting for pairing completion");
        return;
    }
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_TS, "Encryption complete, pipe state is %s", BT_TS_StateName(peer->state));
    // Only OPEN starts the exchange, so a later encryption event on the same link does not send
    // the version a second time.
    if (peer->state == BT_TS_STATE_OPEN) becameEncrypted(*peer);
}

void BT_TS_PairingCompleted(const uint8_t* typedAddress, ZB_STATUS status, void*) {
    if (status != ZB_OK || typedAddress == nullptr) return;
    ZB_HCI_CONNECTION* connection = ZB_HCI_LeConnectionFromAddr(typedAddress);
    TsPeer* peer = BT_TS_PeerAt(BT_TS_PeerIndexOfConnection(connection));
    if (peer == nullptr) return;
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_TS, "Got paired, pipe state is %s", BT_TS_StateName(peer->state));
    // Same condition as for encryption: if that event already started the exchange, the state is
    // past OPEN and nothing happens here.
    if (peer->state == BT_TS_STATE_OPEN) becameEncrypted(*peer);
}

// ---- Receiving -------------------------------------------------------------------------------------------

void BT_TS_ReceivePdu(uint16_t pipeId, const uint8_t* data, uint16_t size) {
    TsPeer* found = BT_TS_PeerAt(BT_TS_PeerIndexOfPipe(pipeId));
    // Fewer than two bytes cannot hold the opcode and the length byte, and both are read below.
    if (found == nullptr || found->connectionHandle == nullptr || data == nullptr || size < 2) return;
    // The length byte must match exactly: a PDU of 5 bytes carries 3. Trailing bytes are refused
    // as well as missing ones, so handlers can rely on the length they are given.
    if (data[1] != size - 2) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_TS, "Wrong packet : %@", data, unsigned(size));
        return;
    }
    ZB_HCI_CONNECTION* c = found->connectionHandle;
    const uint8_t* payload = data + 2;
    const uint16_t length = uint16_t(size - 2);
    TsPeer* peer = nullptr;
    switch (data[0]) {
    case BT_TS_OP_VERSION_IND:
        if ((peer = tracked(c, "VERSION_IND not tracking this device.")) != nullptr)
            receiveVersionInd(c, *peer, payload, length);
        break;
    case BT_TS_OP_CAPS_IND:
        if ((peer = tracked(c, "CAPS_IND not tracking this device.")) != nullptr)
            receiveCapsInd(c, *peer, payload, length);
        break;
    case BT_TS_OP_CAPS_CHANGED_IND:
        if ((peer = tracked(c, "Not tracking this device.")) != nullptr) receiveCapsChanged(c, *peer, payload, length);
        break;
    case BT_TS_OP_UPGRADE_REQ:
        if ((peer = tracked(c, "UPGRADE_REQ not tracking this device.")) != nullptr)
            receiveUpgradeReq(c, *peer, payload, length);
        break;
    case BT_TS_OP_UPGRADE:
        if ((peer = tracked(c, "UPGRADE not tracking this device.")) != nullptr)
            receiveUpgrade(c, *peer, payload, length);
        break;
    case BT_TS_OP_UPGRADE_CFM:
        if ((peer = tracked(c, "UPGRADE_CFM not tracking this device.")) != nullptr)
            receiveUpgradeCfm(c, *peer, payload, length);
        break;
    case BT_TS_OP_UPGRADE_COMPLETE:
        if ((peer = tracked(c, "UPGRADE_COMPLETE not tracking this device.")) != nullptr)
            receiveUpgradeComplete(c, *peer, payload, length);
        break;
    case BT_TS_OP_UPGRADE_COMPLETE_CFM:
        if ((peer = tracked(c, "UPGRADE_COMPLETE_CFM not tracking this device.")) != nullptr)
            receiveUpgradeCompleteCfm(c, *peer, payload, length);
        break;
    case BT_TS_OP_DOWNGRADE:
        // Of the handled opcodes this is the one where an untracked peer gets an ERROR reply; the
        // others only log.
        if ((peer = tracked(c, "DOWNGRADE invalid handle for downgrade")) != nullptr)
            receiveDowngrade(c, *peer);
        else
            BT_TS_SendError(pipeId, c, BT_TS_OP_DOWNGRADE, BT_TS_CODE_INTERNAL);
        break;
    case BT_TS_OP_DOWNGRADE_CFM:
        if ((peer = tracked(c, "Invalid handle for downgrade")) != nullptr) receiveDowngradeCfm(c, *peer);
        break;
    case BT_TS_OP_DOWNGRADE_REQ:
        if ((peer = tracked(c, "Not tracking this device.")) != nullptr) receiveDowngradeReq(c, *peer);
        break;
    case BT_TS_OP_FATAL_ERROR: {
        const uint8_t code = codeAt(payload, length);
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_TS, "Remote side sent fatal %s", BT_TS_CodeName(code));
        // The other side's code is added to the base status, so code 5 becomes
        // BT_TS_STATUS_SUCCESS + 5 and the restart shows which error was received.
        ZB_ErrorRestart(ZB_STATUS(BT_TS_STATUS_SUCCESS + code), "Remote side sent fatal");
    }
    case BT_TS_OP_ERROR:
        // An ERROR is logged and never answered, so the two sides cannot keep sending errors back
        // and forth.
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_TS, "Got TS error with message %s %s",
                    opcodeName(length > 0 ? payload[0] : 0xFD), BT_TS_CodeName(length > 1 ? payload[1] : 0xFF));
        break;
    default:
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_TS, "Unknown PDU opcode %d, dataSize %d", int(data[0]), int(size));
        break;
    }
}

// ---- Switch messages sent ------------------------------------------------------------------------------------

ZB_STATUS BT_TS_Upgrade(ZB_HCI_CONNECTION* connection, uint8_t tech) {
    if (!encrypted(connection)) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_TS, "Link is not encrypted, can't send upgrade");
        return ZB_LE_SECURITY_NOT_ENCRYPTED;
    }
    // Only the master may order a switch. On a slave the same call becomes a request, which the
    // master can ignore.
    return master(connection) ? BT_TS_SendUpgrade(connection, tech) : BT_TS_SendUpgradeReq(connection, tech);
}

ZB_STATUS BT_TS_Downgrade(ZB_HCI_CONNECTION* connection) {
    if (!encrypted(connection)) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_TS, "Link is not encrypted, can't send upgrade");
        return ZB_LE_SECURITY_NOT_ENCRYPTED;
    }
    if (master(connection)) return BT_TS_SendDowngrade(connection);
    TsPeer* peer = BT_TS_PeerAt(BT_TS_PeerIndexOfConnection(connection));
    // The slave asks only while idle. The request changes no local state and starts no timer, so
    // nothing has to be undone if the master postpones it.
    if (peer == nullptr || peer->state != BT_TS_STATE_IDLE) return ZB_STATUS_INVALID_STATE;
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_TS, "Sending DOWNGRADE_REQ to lmhandle 0x%4x",
                unsigned(BT_TS_Handle(connection)));
    const uint8_t pdu[2] = {BT_TS_OP_DOWNGRADE_REQ, 0};
    return BT_TS_Send(*peer, pdu, sizeof(pdu));
}

// Moves from one alternate transport to another by way of LE. The target is stored only once the
// downgrade was sent; on the master, receiveDowngradeCfm finds it there and starts the upgrade.
ZB_STATUS BT_TS_DowngradeThenUpgrade(ZB_HCI_CONNECTION* connection, uint8_t tech) {
    const ZB_STATUS status = BT_TS_Downgrade(connection);
    TsPeer* peer = BT_TS_PeerAt(BT_TS_PeerIndexOfConnection(connection));
    if (status == ZB_OK && peer != nullptr) peer->updateTech = tech;
    return status;
}

// Opens an upgrade from the master. Every check comes before the stall, so a refused call leaves
// the link running and the state unchanged.
ZB_STATUS BT_TS_SendUpgrade(ZB_HCI_CONNECTION* connection, uint8_t tech) {
    TsPeer* peer = BT_TS_PeerAt(BT_TS_PeerIndexOfConnection(connection));
    if (peer == nullptr || peer->pipeID == 0xFFFF) return ZB_STATUS_INVALID_HANDLE;
    if (!encrypted(connection)) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_TS, "Link is not encrypted, can't send upgrade");
        return ZB_LE_SECURITY_NOT_ENCRYPTED;
    }
    if (peer->state != BT_TS_STATE_IDLE) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_TS, "Message should only be send when in ##state state. Current state is %s",
                    BT_TS_StateName(peer->state));
        return ZB_STATUS_INVALID_STATE;
    }
    const TsCapability* local = BT_TS_LocalOfTech(tech);
    if (local == nullptr) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_TS, "Could not find transport tech %s.", BT_TS_TechName(tech));
        return ZB_STATUS_NOT_FOUND;
    }
    // Holds back traffic on the link during the negotiation. Every way out has to release it: a
    // failed send below, a refusing UPGRADE_CFM, or the final UPGRADE_COMPLETE_CFM.
    BT_TS_StallLink(connection);
    const uint8_t pdu[3] = {BT_TS_OP_UPGRADE, 1, local->id};
    // State and target are set before the send, so they are in place when the answer arrives:
    // receiveUpgradeCfm picks the transport to start from updateTech.
    BT_TS_SetPeerState(peer->pipeID, BT_TS_STATE_UPGRADE_NEGOTIATION);
    peer->updateTech = tech;
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_TS, "Sending UPGRADE for lmhandle 0x%4x to %s",
                unsigned(BT_TS_Handle(connection)), BT_TS_TechName(tech));
    const ZB_STATUS status = BT_TS_Send(*peer, pdu, sizeof(pdu));
    if (status == ZB_OK) {
        BT_TS_Energy("Upgrade", tech);
        // Started only when the message went out. receiveUpgradeCfm cancels it, and without an
        // answer criticalTimeout disconnects the link after 15 seconds.
        BT_TS_StartCriticalTimer(peer->pipeID, kUpgradeTimeoutMs);
    } else {
        // Nothing went out: back to IDLE with the link running, rather than a
        // stalled link no timer would ever free.
        peer->updateTech = BT_TS_TECH_LE;
        BT_TS_SetPeerState(peer->pipeID, BT_TS_STATE_IDLE);
        BT_TS_UnstallLink(connection);
    }
    return status;
}

// Asks the master for an upgrade. No stall, state change or timer is involved, because the master
// may drop the request without a reply.
ZB_STATUS BT_TS_SendUpgradeReq(ZB_HCI_CONNECTION* connection, uint8_t tech) {
    TsPeer* peer = BT_TS_PeerAt(BT_TS_PeerIndexOfConnection(connection));
    if (peer == nullptr || peer->pipeID == 0xFFFF) return ZB_STATUS_INVALID_HANDLE;
    if (peer->state != BT_TS_STATE_IDLE) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_TS, "Message should only be send when in ##state state. Current state is %s",
                    BT_TS_StateName(peer->state));
        return ZB_STATUS_INVALID_STATE;
    }
    const TsCapability* local = BT_TS_LocalOfTech(tech);
    if (local == nullptr) return ZB_STATUS_NOT_FOUND;
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_TS, "Sending UPGRADE_REQ for lmhandle 0x%4x tech %s",
                unsigned(BT_TS_Handle(connection)), BT_TS_TechName(tech));
    // The id comes from the local table; the master looks it up in the list it received in
    // CAPS_IND.
    const uint8_t pdu[3] = {BT_TS_OP_UPGRADE_REQ, 1, local->id};
    return BT_TS_Send(*peer, pdu, sizeof(pdu));
}

// Tells the slave how the transport set-up ended on the master; receiveUpgradeCfm also calls it
// when the start fails.
ZB_STATUS BT_TS_SendUpgradeComplete(ZB_HCI_CONNECTION* connection, uint8_t code) {
    TsPeer* peer = BT_TS_PeerAt(BT_TS_PeerIndexOfConnection(connection));
    if (peer == nullptr) return ZB_STATUS_INVALID_HANDLE;
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_TS, "Sending UPGRADE_COMPLETE to lmhandle 0x%4x with %s",
                unsigned(BT_TS_Handle(connection)), BT_TS_CodeName(code));
    // A failed upgrade leaves the pipes on LE: the confirmation must not
    // record the tech that never came (the slave drops it the same way).
    if (code != BT_TS_CODE_SUCCESS) peer->updateTech = BT_TS_TECH_LE;
    const uint8_t pdu[3] = {BT_TS_OP_UPGRADE_COMPLETE, 1, code};
    const ZB_STATUS status = BT_TS_Send(*peer, pdu, sizeof(pdu));
    // The confirmation must arrive within 15 seconds; receiveUpgradeCompleteCfm cancels this wait.
    if (status == ZB_OK) BT_TS_StartCriticalTimer(peer->pipeID, kUpgradeTimeoutMs);
    return status;
}

namespace {
// CAPS_CHANGED_IND for a changed local transport, to every encrypted peer.
void sendCapsChanged(const TsCapability& c) {
    for (uint32_t p = 0; p < g_ts.peerCount; ++p) {
        TsPeer& peer = g_ts.peers[p];
        if (!encrypted(peer.connectionHandle)) {
            ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_TS, "Link is not encrypted, can't send cpas changed");
            // Goes on to the next peer, so one link without encryption does not keep the change
            // from the others.
            continue;
        }
        // The length byte 8 covers id, usable flag, throughput and latency, the least
        // receiveCapsChanged accepts. The bytes not listed start at zero and are filled in below.
        uint8_t pdu[10] = {BT_TS_OP_CAPS_CHANGED_IND, 8, c.id, c.usable};
        put32(pdu + 4, c.tput);
        put16(pdu + 8, c.latency);
        BT_TS_Send(peer, pdu, sizeof(pdu));
    }
}
} // namespace

void BT_TS_SetLocalTransportUsable(uint8_t tech, uint8_t usable) {
    for (uint8_t i = 0; i < g_ts.localCount; ++i) {
        TsCapability& c = g_ts.local[i];
        // An unchanged value sends nothing, so the call can be repeated without extra PDUs.
        if (c.tech != tech || c.usable == usable) continue;
        c.usable = usable;
        sendCapsChanged(c);
    }
}

void BT_TS_SetLocalTransportRate(uint8_t tech, uint32_t throughput, uint16_t latency) {
    for (uint8_t i = 0; i < g_ts.localCount; ++i) {
        TsCapability& c = g_ts.local[i];
        // A change in either value is enough, and both then go out in one PDU. The table is
        // updated before the send, so lists built later agree with what the peers were told.
        if (c.tech != tech || (c.tput == throughput && c.latency == latency)) continue;
        c.tput = throughput;
        c.latency = latency;
        sendCapsChanged(c);
    }
}

// ---- Critical timer and switch failures -----------------------------------------------------------------

void BT_TS_StartCriticalTimer(uint16_t pipeId, uint32_t ms) {
    TsPeer* peer = BT_TS_PeerAt(BT_TS_PeerIndexOfPipe(pipeId));
    if (peer == nullptr) return;
    // A peer has one timer slot. A timer still running here means that a handler did not cancel
    // its wait, so it is asserted and replaced; otherwise its handle would be lost and it could
    // still disconnect the link.
    if (peer->messageTimer != 0) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_TS,
                    "An older timer is still active, canceling a previously started timer (%x).",
                    unsigned(peer->messageTimer));
        ZB_SoftAssert();
        ZB_Dispatch_CancelFunc(peer->messageTimer);
        peer->messageTimer = 0;
    }
    ZB_DispatchArg arg{2, &pipeId};
    ZB_DispatchHandle handle = 0;
    // The time is converted to whole dispatcher ticks. The handle is stored only on success, as 0
    // stands for no timer.
    if (ZB_Dispatch_RegisterTimedFunc(criticalTimeout, &arg, uint16_t(ms / ZB_DISPATCH_TICK_MS), &handle) == ZB_OK)
        peer->messageTimer = handle;
}

void BT_TS_CancelCriticalTimer(uint16_t pipeId) {
    TsPeer* peer = BT_TS_PeerAt(BT_TS_PeerIndexOfPipe(pipeId));
    // Calling this with no timer running does nothing, so handlers can cancel without knowing
    // whether a wait was started.
    if (peer == nullptr || peer->messageTimer == 0) return;
    ZB_Dispatch_CancelFunc(peer->messageTimer);
    peer->messageTimer = 0;
}

// Gets the result of each switch by link handle; error 0 means success. It counts failures per
// peer, and only an unbroken run leads to a restart.
void BT_TS_SwitchErrorCallback(uint16_t lmHandle, uint8_t error) {
    for (uint32_t i = 0; i < g_ts.peerCount; ++i) {
        TsPeer& peer = g_ts.peers[i];
        if (peer.connectionHandle == nullptr || peer.connectionHandle->lmHandle != lmHandle) continue;
        if (error != 0) {
            ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_TS,
                        "Transport switch error %d with lm %x, contiguous %d, leRSSI %d, connTO %d:%d", int(error),
                        unsigned(lmHandle), int(peer.contiguousFailures), int(peer.leRSSI),
                        int(peer.tsTimeoutStamp.seconds), int(peer.tsTimeoutStamp.milliseconds));
            peer.contiguousFailures += 1;
            // Eight failures in a row are tolerated and the ninth restarts; the count is raised
            // just before, so the failure being reported is included.
            if (peer.contiguousFailures >= kMaxContiguousFailures)
                ZB_ErrorRestart(BT_TS_SWITCH_HW_ERROR, "Transport switch hardware error");
        } else if (peer.contiguousFailures != 0) {
            ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_TS, "Successful TS, clearing contiguous TS failures");
            peer.contiguousFailures = 0;
        }
    }
}

// ---- State dump ------------------------------------------------------------------------------------------------

void BT_TS_StateDump(void) {
    ZB_Printf("Transport Switch: lNbTsPeers %d\n", int(g_ts.peerCount));
    if (g_ts.peerCount == 0) {
        ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_UNKNOWN, "No Transport Switching.\n");
        return;
    }
    // Reads the table without changing it, so a dump does not disturb a switch in progress.
    for (uint32_t i = 0; i < g_ts.peerCount; ++i) {
        const TsPeer& p = g_ts.peers[i];
        ZB_Printf(">> Peer %d: version %d, connectionHandle=%p, lm=0x%4x, pipeID=0x%4x, nbTransportHandles=%d, "
                  "state=%s, nbCaps=%d, currenTech=%s, updateTech=%s, localReq=%s, remoteReq=%s, leRSSI=%d\n",
                  int(i), int(p.version), static_cast<void*>(p.connectionHandle), unsigned(BT_TS_Handle(p.connectionHandle)),
                  unsigned(p.pipeID), int(p.nbTransportHandles), BT_TS_StateName(p.state), int(p.nbCaps),
                  BT_TS_TechName(p.currenTech), BT_TS_TechName(p.updateTech), BT_TS_TechName(uint8_t(p.localReq)),
                  BT_TS_TechName(uint8_t(p.remoteReq)), int(p.leRSSI));
        ZB_Printf("messageTimer=0x%x, samplingConfirmCount=%d, totalBytesQueued=%d, bytesSentOnTransport=%d, "
                  "chipFull=%d, weightedLength=%d\n",
                  unsigned(p.messageTimer), int(p.samplingConfirmCount), int(p.totalBytesQueued),
                  int(p.bytesSentOnTransport), int(p.chipFull), int(p.weightedLength));
        ZB_Printf("weightedInterPacketGap=%d, numOfEwmaSamples=%d, transportSelectReason=0x%x, "
                  "calculatedTransportIndex=%d, actionToBeConfirm=%d, prevTSAction=%d, upgradeCount=%d\n",
                  int(p.weightedInterPacketGap), int(p.numOfEwmaSamples), unsigned(p.transportSelectReason),
                  int(p.calculatedTransportIndex), int(p.actionToBeConfirm), int(p.prevTSAction), int(p.upgradeCount));
        ZB_Printf("timeSpentUpgraded=%d, overrideIncomingRate=%d, overrideOutgoingRate=%d, overridePacketRate=%d, "
                  "forceClassic=%d, bidirectionalMaxPowerModeAction=%d, bidirectionalMaxPowerModeActionPending=%d\n",
                  int(p.timeSpentUpgraded), int(p.overrideIncomingRate), int(p.overrideOutgoingRate),
                  int(p.overridePacketRate), int(p.forceClassic), int(p.bidirectionalMaxPowerModeAction),
                  int(p.bidirectionalMaxPowerModeActionPending));
        // Before the capability exchange the count is 0 and the list null, so nothing is read.
        for (uint32_t c = 0; c < p.nbCaps; ++c) {
            const TsCapability& cap = p.caps[c];
            ZB_Printf("Cap %d is {id=%d, tech=%s, usable=%d, tput=%d, latency=%d, power=%d, extra=%d, common=%d}", int(c),
                      int(cap.id), BT_TS_TechName(cap.tech), int(cap.usable), int(cap.tput), int(cap.latency),
                      int(cap.power), int(cap.extra), int(cap.common));
        }
    }
}

// ---- Views ---------------------------------------------------------------------------------------------------------

uint32_t BT_TS_PeerCount(void) { return g_ts.peerCount; }
uint32_t BT_TS_LocalTransportCount(void) { return g_ts.localCount; }
// Hands out a copy, so the caller keeps no pointer into a table that BT_TS_Init and BT_TS_Deinit
// free. On false, out is left untouched.
bool BT_TS_GetLocalTransport(uint32_t index, TsCapability* out) {
    if (index >= g_ts.localCount || out == nullptr) return false;
    *out = g_ts.local[index];
    return true;
}
