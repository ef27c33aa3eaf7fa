// AVCTP: profile list, per-device connection records, the L2CAP callbacks
// of both channels, sending in fragments and reassembly.
#include <cstring>

#include "bluetooth/stack/devmgr/devmgr.h"
#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/l2cap/l2cap.h"
#include "bluetooth/stack/profiles/avctp/avctp.h"
#include "bluetooth/stack/support/support.h"

namespace {

// Carries remote-control messages between registered profiles and L2CAP. State hangs off one heap
// block: a list of profiles looked up by PID, and a list of per-device records, each holding a
// signalling and a browsing channel. A send writes one packet, and each L2CAP write confirmation
// triggers the next until the profile gets its confirmation; received packets are delivered at
// once when single, or collected in a per-channel buffer until the end packet. L2CAP events arrive
// with only a channel id, so handlers look the record up by it. The first registration must come
// before anything else, since it creates the block and claims both PSMs.
constexpr ZB_MODULE_ID kLog = ZB_MODULE_AVCTP;

// One registered user of the transport. The callbacks are held by value, so the table passed to
// ZB_AVCTP_Register need not outlive the call.
struct ZB_AVCTP_PROFILE {
    ZB_AVCTP_PROFILE* next;
    ZB_AVCTP_CALLBACKS cb;
    uint16_t pid;
    // Channel id of a connect this profile asked for and has not yet had confirmed; 0 when none.
    // deferredConfirm finds the record through it.
    uint16_t pendingCid;
};

// State of one L2CAP channel: at most one message going out and one being reassembled at a time.
// cid is 0 while there is no channel.
struct ZB_AVCTP_CHANNEL {
    uint16_t cid;
    uint16_t outMtu;
    uint16_t inMtu;
    // Non-null exactly while a fragmented message is being collected; receive() uses this to tell
    // expected continue and end packets from stray ones.
    uint8_t* rxBuffer;
    // Bytes still unused in rxBuffer; append() moves it down as rxLength goes up.
    uint32_t rxFree;
    uint16_t rxLength;
    uint8_t rxLabel;
    // Total number of packets the start packet announced, the start packet itself included.
    uint8_t rxExpected;
    // Packets taken so far, counting the start packet as 1.
    uint8_t rxCount;
    // Non-null marks the channel busy with a send. It is cleared before the profile's confirmation
    // runs, so that a message is confirmed once.
    uint8_t* txPayload;
    uint16_t txLength;
    // Payload bytes already handed to L2CAP, headers not counted; 0 means the first packet is
    // still to be written.
    uint16_t txSent;
    uint8_t txLabel;
    uint8_t txType;
    uint16_t pid; // of the message being sent, and of the one being reassembled
    // Tells the shared send and receive code which callback set to use and whether the outgoing
    // payload belongs to this module.
    uint8_t browsing;
};

// Link to one remote device. It can outlive its signalling channel: while the browsing channel is
// still open the record stays with sig.cid at 0, and the browsing disconnect then removes it.
struct ZB_AVCTP_CONNECTION {
    ZB_AVCTP_CONNECTION* next;
    uint8_t address[6];
    // Number of users. ZB_AVCTP_Connect to a known address adds one, and ZB_AVCTP_Disconnect
    // closes the channels only when the count is 1.
    uint16_t refCount;
    // Set once the signalling channel is up and not cleared again when that channel goes;
    // connected with sig.cid 0 therefore means signalling was lost.
    uint8_t connected;
    // Decides who opens browsing: when the peer began the connection, this side waits for the
    // peer's browsing request.
    uint8_t initiatedByPeer;
    // For an outgoing connection, open browsing after signalling is up; for an incoming one, allow
    // the peer to open it.
    uint8_t browsingWanted;
    ZB_AVCTP_CHANNEL sig;
    ZB_AVCTP_CHANNEL br;
};

struct Head {
    ZB_AVCTP_PROFILE* profiles;
    ZB_AVCTP_CONNECTION* connections;
};

// Null until the first registration and again after the last deregistration or a shutdown.
// Callbacks can lead to either, so loops that run after callbacks test it anew.
Head* gHead = nullptr;

// The channels' security requirement names the remote-control service.
constexpr ZB_L2CAP_SECURITY_REQUIREMENT kPolicy = ZB_L2CAP_ServiceRequirement(0x110E);
const uint32_t* policy() { return kPolicy.words; }

constexpr ZB_L2CAP_PARAM_SET kBrowsingErtm = {32, 255, 2000, 2000, 65527, 0};
// 672 in, infinite flush, link time-out 5000, queue 2 and 5, no service
// interval, enhanced retransmission required.
const ZB_L2CAP_CONNECT_PARAMS kBrowsingParams = {672, 0xFFFF, 5000, 2, 5, 0xFFFFFFFF, ZB_L2CAP_MODE_ERTM, 1,
                                                 &kBrowsingErtm, 0};

// ---- Lookups ----------------------------------------------------------------------------

ZB_AVCTP_PROFILE* findProfile(uint16_t pid) {
    if (gHead == nullptr) return nullptr;
    for (ZB_AVCTP_PROFILE* p = gHead->profiles; p != nullptr; p = p->next) {
        if (p->pid == pid) return p;
    }
    return nullptr;
}

ZB_AVCTP_CONNECTION* findByAddress(const uint8_t* address) {
    if (gHead == nullptr || address == nullptr) return nullptr;
    for (ZB_AVCTP_CONNECTION* c = gHead->connections; c != nullptr; c = c->next) {
        if (std::memcmp(c->address, address, 6) == 0) return c;
    }
    return nullptr;
}

ZB_AVCTP_CONNECTION* findByCid(uint16_t cid) {
    // Zero marks an absent channel, so searching for it would match any record that lacks, say, a
    // browsing channel.
    if (gHead == nullptr || cid == 0) return nullptr;
    for (ZB_AVCTP_CONNECTION* c = gHead->connections; c != nullptr; c = c->next) {
        if (c->sig.cid == cid || c->br.cid == cid) return c;
    }
    return nullptr;
}

// Returns the channel to the state of no message being collected. It is also called when nothing
// is under way, with rxBuffer already null.
void discardReassembly(ZB_AVCTP_CHANNEL* ch) {
    ZB_Free(ch->rxBuffer);
    ch->rxBuffer = nullptr;
    ch->rxFree = 0;
    ch->rxLength = 0;
    ch->rxCount = 0;
    ch->rxExpected = 0;
}

// A message still in flight when its channel goes is confirmed as not
// connected, so that its owner gets its payload back.
void abandonSend(ZB_AVCTP_CONNECTION* c, ZB_AVCTP_CHANNEL* ch) {
    if (ch->txPayload == nullptr) return;
    uint8_t* payload = ch->txPayload;
    // Cleared before the callback, so a late write confirmation finds no message and writeCfm()
    // does not confirm it a second time.
    ch->txPayload = nullptr;
    ZB_AVCTP_PROFILE* p = findProfile(ch->pid);
    if (ch->browsing) {
        if (p != nullptr && p->cb.browseSendCfm != nullptr)
            p->cb.browseSendCfm(c->address, ch->pid, ch->txLabel, ch->txType, payload, ch->txLength,
                                ZB_STATUS_NOT_CONNECTED);
        // An accepted browsing payload belongs to this module and is freed even if no profile took
        // the confirmation. A signalling payload is only handed back.
        ZB_Free(payload);
    } else if (p != nullptr && p->cb.sendCfm != nullptr) {
        p->cb.sendCfm(c->address, ch->pid, ch->txLabel, ch->txType, payload, ch->txLength, ZB_STATUS_NOT_CONNECTED);
    }
}

// Unlinks and destroys a record. With confirmSends, messages in flight are confirmed through the
// profiles' callbacks; without it, no callback runs, which callers use where no profile is left or
// none should hear of it.
void freeRecord(ZB_AVCTP_CONNECTION* record, bool confirmSends) {
    if (gHead == nullptr || record == nullptr) return;
    // Unlinking comes first: a callback run from abandonSend() below can no longer find this
    // record by address or channel id, and so cannot free it a second time.
    for (ZB_AVCTP_CONNECTION** link = &gHead->connections; *link != nullptr; link = &(*link)->next) {
        if (*link == record) {
            *link = record->next;
            break;
        }
    }
    discardReassembly(&record->sig);
    discardReassembly(&record->br);
    if (confirmSends) {
        abandonSend(record, &record->sig);
        abandonSend(record, &record->br);
    } else {
        // No callback may run here, so nobody would take a message in flight
        // back: both payloads end with the record.
        ZB_Free(record->sig.txPayload);
        ZB_Free(record->br.txPayload);
    }
    ZB_Free(record);
}

// Makes a zeroed record and puts it at the head of the list. gHead must exist. The caller still
// has to set refCount, and passes cid 0 if L2CAP has not given one yet.
ZB_AVCTP_CONNECTION* newRecord(const uint8_t* address, uint16_t cid) {
    auto* c = static_cast<ZB_AVCTP_CONNECTION*>(ZB_Calloc(sizeof(ZB_AVCTP_CONNECTION)));
    if (c == nullptr) return nullptr;
    std::memcpy(c->address, address, 6);
    c->sig.cid = cid;
    c->br.browsing = 1;
    c->next = gHead->connections;
    gHead->connections = c;
    return c;
}

// Tells every profile that the device is gone. The address is copied first, so it may point into
// memory that a callback releases.
void notifyDisconnect(const uint8_t* address, ZB_STATUS reason) {
    uint8_t copy[6];
    std::memcpy(copy, address, 6);
    for (ZB_AVCTP_PROFILE* p = gHead != nullptr ? gHead->profiles : nullptr; p != nullptr; p = p->next) {
        if (p->cb.disconnectInd != nullptr) p->cb.disconnectInd(copy, reason);
    }
}

// ---- Sending ------------------------------------------------------------------------------

void sigWriteCfm(uint16_t cid, ZB_MBUF* chain, uint16_t length, ZB_STATUS status);
void brWriteCfm(uint16_t cid, ZB_MBUF* chain, uint16_t length, ZB_STATUS status);

// Writes the packet of `ch`'s message that starts at txSent.
ZB_STATUS writePacket(ZB_AVCTP_CHANNEL* ch) {
    const uint16_t mtu = ch->outMtu;
    const uint16_t remaining = uint16_t(ch->txLength - ch->txSent);
    uint8_t header[4];
    uint8_t headerLength;
    uint16_t part;
    const uint8_t cr = ch->txType == ZB_AVCTP_RESPONSE ? 0x02 : 0x00;
    // txSent can be 0 only for the first packet: a start packet exists only for an MTU of at least
    // 5 and so carries at least one byte.
    if (ch->txSent == 0) {
        const uint32_t count = ZB_AVCTP_PacketCount(ch->txLength, mtu);
        if (count == 0) return ZB_STATUS_INVALID_PARAMETERS;
        if (count == 1) {
            header[0] = uint8_t(ch->txLabel << 4 | ZB_AVCTP_PACKET_SINGLE << 2 | cr);
            header[1] = uint8_t(ch->pid >> 8);
            header[2] = uint8_t(ch->pid);
            headerLength = 3;
            part = ch->txLength;
        } else {
            header[0] = uint8_t(ch->txLabel << 4 | ZB_AVCTP_PACKET_START << 2 | cr);
            // The count is sent only here, and the receiver checks the later packets against it,
            // so it must agree with how the branch below cuts the rest.
            header[1] = uint8_t(count);
            header[2] = uint8_t(ch->pid >> 8);
            header[3] = uint8_t(ch->pid);
            headerLength = 4;
            part = uint16_t(mtu - 4);
        }
    } else {
        // A packet after the first has a one-byte header and so holds mtu - 1 bytes. With 47 bytes
        // left at MTU 48 this is the end packet; with 48 left, 47 go now and 1 follows.
        const bool end = remaining < mtu;
        header[0] = uint8_t(ch->txLabel << 4 | (end ? ZB_AVCTP_PACKET_END : ZB_AVCTP_PACKET_CONTINUE) << 2 | cr);
        headerLength = 1;
        part = end ? remaining : uint16_t(mtu - 1);
    }
    ZB_MBUF* chain = ZB_MBUF_Alloc(2);
    if (chain == nullptr) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Could not allocate mbuf\n");
        return ZB_STATUS_OUT_OF_MEMORY;
    }
    // The header is a local array and has to be copied. The payload is added by reference, so it
    // must stay allocated until the write is confirmed. An empty message adds no payload at all.
    ZB_STATUS status = ZB_MBUF_Append(chain, header, headerLength, ZB_MBUF_COPY);
    if (status == ZB_OK && part > 0) status = ZB_MBUF_Append(chain, ch->txPayload + ch->txSent, part, ZB_MBUF_REF);
    if (status != ZB_OK) {
        ZB_MBUF_Free(chain);
        return ZB_STATUS_OUT_OF_MEMORY;
    }
    status = ZB_L2CAP_WriteMBUF(ch->browsing ? brWriteCfm : sigWriteCfm, ch->cid, nullptr, chain, false);
    // L2CAP refused the chain, so it is freed here; once accepted, writeCfm() frees it.
    if (status != ZB_OK) {
        ZB_MBUF_Free(chain);
        return status;
    }
    // Moved on only after L2CAP took the packet, so a refused write leaves the position as it was.
    ch->txSent = uint16_t(ch->txSent + part);
    return ZB_OK;
}

// Ends the message in flight and reports its result to the profile that sent it.
void finishSend(ZB_AVCTP_CONNECTION* c, ZB_AVCTP_CHANNEL* ch, ZB_STATUS status) {
    uint8_t* payload = ch->txPayload;
    // The channel is free again before the callback runs, so a profile may send its next message
    // from inside its confirmation.
    ch->txPayload = nullptr;
    ZB_AVCTP_PROFILE* p = findProfile(ch->pid);
    if (p == nullptr) {
        ZB_LOG(ZB_LOG_ERROR, kLog, ZB_STATUS_NOT_FOUND, "Could not find profile %d\n", ch->pid);
    } else if (ch->browsing) {
        if (p->cb.browseSendCfm != nullptr)
            p->cb.browseSendCfm(c->address, ch->pid, ch->txLabel, ch->txType, payload, ch->txLength, status);
    } else if (p->cb.sendCfm != nullptr) {
        p->cb.sendCfm(c->address, ch->pid, ch->txLabel, ch->txType, payload, ch->txLength, status);
    }
    if (ch->browsing) ZB_Free(payload);
}

// Drives a fragmented send: each confirmed packet causes the next one to be written, until txSent
// reaches txLength. An error from L2CAP or from writing the next packet ends the message with that
// status.
void writeCfm(uint16_t cid, ZB_MBUF* chain, ZB_STATUS status, bool browsing) {
    // The chain is freed before any lookup, because the record may be gone by the time the
    // confirmation arrives.
    ZB_MBUF_Free(chain);
    ZB_AVCTP_CONNECTION* c = findByCid(cid);
    if (c == nullptr) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Could not find connection\n");
        return;
    }
    ZB_AVCTP_CHANNEL* ch = browsing ? &c->br : &c->sig;
    // No message here means it was already given up when its channel went or its record was
    // cleared, and its owner has had its answer.
    if (ch->cid != cid || ch->txPayload == nullptr) return;
    // An empty message has txSent and txLength both 0 and is finished by its first confirmation.
    if (status == ZB_OK && ch->txSent < ch->txLength) {
        status = writePacket(ch);
        if (status == ZB_OK) return;
    }
    finishSend(c, ch, status);
}

void sigWriteCfm(uint16_t cid, ZB_MBUF* chain, uint16_t, ZB_STATUS status) { writeCfm(cid, chain, status, false); }
void brWriteCfm(uint16_t cid, ZB_MBUF* chain, uint16_t, ZB_STATUS status) { writeCfm(cid, chain, status, true); }

// Starts a message on a channel. There is no queue: a second message is refused until the first is
// confirmed.
ZB_STATUS send(ZB_AVCTP_CHANNEL* ch, uint16_t pid, uint8_t label, uint8_t type, uint8_t* payload, uint16_t length) {
    if (ch->txPayload != nullptr) return ZB_STATUS_WRITE_IN_PROGRESS;
    ch->txPayload = payload;
    ch->txLength = length;
    ch->txSent = 0;
    ch->txLabel = label;
    ch->txType = type;
    ch->pid = pid;
    ZB_STATUS status = writePacket(ch);
    // Nothing was queued, so the channel is released and the payload stays with the caller,
    // without a confirmation.
    if (status != ZB_OK) ch->txPayload = nullptr;
    return status;
}

// ---- Receiving ----------------------------------------------------------------------------

// The reply to a command for a PID nobody registered: a single packet with
// the command's label and PID, C/R and IPID set. Freed on completion.
void ipidWriteCfm(uint16_t, ZB_MBUF* buffer, uint16_t, ZB_STATUS) { ZB_Free(buffer); }

void replyInvalidPid(uint16_t cid, uint8_t header, uint16_t pid) {
    auto* reply = static_cast<uint8_t*>(ZB_Malloc(3));
    if (reply == nullptr) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Out of memory\n");
        ZB_L2CAP_Disconnect(cid);
        return;
    }
    // Keeps the label and replaces the rest. A start packet with header 0x54 is answered by 0x53:
    // label 5, single packet, response, IPID set.
    reply[0] = uint8_t((header & 0xF0) | ZB_AVCTP_PACKET_SINGLE << 2 | 0x03);
    reply[1] = uint8_t(pid >> 8);
    reply[2] = uint8_t(pid);
    // On success ipidWriteCfm() frees the reply; on failure no completion follows from here, so it
    // is freed at once.
    if (ZB_L2CAP_WriteMBUFToAddr(ipidWriteCfm, cid, nullptr, reply, 3) != ZB_OK) ZB_Free(reply);
}

// Splits the header byte and calls the profile. 0x53 gives label 5, a response, IPID 1. Nothing of
// the record is touched after the callback, which may have freed it.
void deliver(ZB_AVCTP_CONNECTION* c, ZB_AVCTP_CHANNEL* ch, uint16_t pid, uint8_t header, const uint8_t* payload,
             uint16_t length) {
    ZB_AVCTP_PROFILE* p = findProfile(pid);
    if (p == nullptr) return;
    const uint8_t label = header >> 4;
    const uint8_t type = (header & 0x02) ? ZB_AVCTP_RESPONSE : ZB_AVCTP_COMMAND;
    const uint8_t ipid = header & 0x01;
    if (ch->browsing) {
        if (p->cb.browseRecvInd == nullptr) {
            ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "No browsing callback defined !");
            return;
        }
        p->cb.browseRecvInd(c->address, label, type, ipid, payload, length);
    } else if (p->cb.recvInd != nullptr) {
        p->cb.recvInd(c->address, label, type, ipid, payload, length);
    }
}

bool append(ZB_AVCTP_CHANNEL* ch, const uint8_t* data, uint16_t length) {
    // Two limits apply: the space left in the buffer, and 65535 bytes in all, because rxLength and
    // the length given to profiles are 16 bits wide. The buffer itself can be larger, for example
    // 255 packets at an incoming MTU of 672.
    if (length > ch->rxFree || uint32_t(ch->rxLength) + length > 0xFFFF) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Copy would overflow recv buffer! Discarding data.");
        return false;
    }
    if (length > 0) std::memcpy(ch->rxBuffer + ch->rxLength, data, length);
    ch->rxLength = uint16_t(ch->rxLength + length);
    ch->rxFree -= length;
    return true;
}

// Takes one packet from either channel. Single and start packets carry a PID and are checked
// against the profile list; continue and end packets do not, and depend on the state a start
// packet left in the channel.
void receive(uint16_t cid, const uint8_t* data, uint16_t length) {
    ZB_AVCTP_CONNECTION* c = findByCid(cid);
    if (c == nullptr) return;
    ZB_AVCTP_CHANNEL* ch = c->sig.cid == cid ? &c->sig : &c->br;
    if (length == 0 || data == nullptr) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Zero length packet received");
        return;
    }
    const uint8_t header = data[0];
    const uint8_t kind = (header >> 2) & 0x03;
    const uint8_t label = header >> 4;
    if (kind == ZB_AVCTP_PACKET_SINGLE || kind == ZB_AVCTP_PACKET_START) {
        // A single packet has the header byte and the PID; a start packet has the packet count
        // between them. The PID is therefore the last two header bytes in both cases, high byte
        // first.
        const uint16_t headerLength = kind == ZB_AVCTP_PACKET_SINGLE ? 3 : 4;
        if (length < headerLength) {
            ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Invalid packet received");
            return;
        }
        if (kind == ZB_AVCTP_PACKET_START && data[1] == 0) {
            ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Invalid number of expected packets (0)");
            return;
        }
        const uint16_t pid = uint16_t(data[headerLength - 2] << 8 | data[headerLength - 1]);
        if (findProfile(pid) == nullptr) {
            // Only a command is answered. A response for an unknown PID is dropped silently.
            if ((header & 0x02) == 0) replyInvalidPid(cid, header, pid);
            return;
        }
        if (kind == ZB_AVCTP_PACKET_SINGLE) {
            // Fragments of different messages do not interleave on a channel, so a whole message
            // here means the one being collected will not be finished.
            if (ch->rxBuffer != nullptr) {
                ZB_LOG_TEXT(ZB_LOG_INFO, kLog, "Discarding previous incomplete packet.");
                discardReassembly(ch);
            }
            deliver(c, ch, pid, header, data + 3, uint16_t(length - 3));
            return;
        }
        // Kept for the end packet, which has to find the profile without a PID of its own.
        ch->pid = pid;
        if (ch->rxBuffer != nullptr) {
            ZB_LOG_TEXT(ZB_LOG_INFO, kLog, "Unexpected start packet. Discarding previous buffer.\n");
            discardReassembly(ch);
        }
        // Each packet holds at most inMtu bytes, so count times MTU is enough for the whole
        // message; 3 packets at MTU 48 reserve 144 bytes. The largest product, 255 * 65535, fits
        // in 32 bits.
        const uint32_t size = uint32_t(data[1]) * ch->inMtu;
        ch->rxBuffer = static_cast<uint8_t*>(ZB_Malloc(size));
        if (ch->rxBuffer == nullptr) {
            ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Out of memory. Terminating connection.");
            ZB_L2CAP_Disconnect(cid);
            return;
        }
        ch->rxFree = size;
        ch->rxLength = 0;
        ch->rxExpected = data[1];
        ch->rxLabel = label;
        ch->rxCount = 1;
        if (!append(ch, data + 4, uint16_t(length - 4))) discardReassembly(ch);
        return;
    }
    if (kind == ZB_AVCTP_PACKET_CONTINUE) {
        if (ch->rxBuffer == nullptr) {
            ZB_LOG_TEXT(ZB_LOG_INFO, kLog, "Unexpected continue packet. Discarding data.");
            return;
        }
        ch->rxCount++;
        // The end packet must still come, so a continue packet may never bring the count up to the
        // announced number. With 3 announced, the first continue makes it 2 and is taken; a second
        // makes it 3 and the message is dropped. This also keeps the byte from wrapping.
        if (ch->rxCount >= ch->rxExpected) {
            ZB_LOG_TEXT(ZB_LOG_INFO, kLog, "Too many continue packets. Discarding data.");
            discardReassembly(ch);
            return;
        }
        if (label != ch->rxLabel) {
            ZB_LOG_TEXT(ZB_LOG_INFO, kLog,
                        "Received CONTINUE fragment with mismatched transaction number. Discarding data.");
            discardReassembly(ch);
            return;
        }
        append(ch, data + 1, uint16_t(length - 1));
        return;
    }
    // End packet.
    if (ch->rxBuffer == nullptr) {
        ZB_LOG_TEXT(ZB_LOG_INFO, kLog, "Unexpected END fragment. Discarding data.");
        return;
    }
    // The end packet must be exactly the last one announced: with 3 announced, start and one
    // continue give 2, and 2 + 1 matches. A missing fragment is found here.
    if (uint32_t(ch->rxCount) + 1 != ch->rxExpected) {
        ZB_LOG_TEXT(ZB_LOG_INFO, kLog, "Wrong number of fragments. Discarding data.");
        discardReassembly(ch);
        return;
    }
    if (label != ch->rxLabel) {
        ZB_LOG_TEXT(ZB_LOG_INFO, kLog, "Received END fragment with mismatched transaction number. Discarding data.");
        discardReassembly(ch);
        return;
    }
    // The profile may have been deregistered since the start packet was accepted.
    if (findProfile(ch->pid) == nullptr) {
        ZB_LOG(ZB_LOG_ERROR, kLog, ZB_STATUS_NOT_FOUND, "Profile %d not found\n", ch->pid);
        discardReassembly(ch);
        return;
    }
    if (!append(ch, data + 1, uint16_t(length - 1))) {
        discardReassembly(ch);
        return;
    }
    // The buffer leaves the channel before delivery: a callback may close
    // the channel or free the record.
    uint8_t* message = ch->rxBuffer;
    const uint16_t messageLength = ch->rxLength;
    ch->rxBuffer = nullptr;
    // rxBuffer is already null, so this only clears the counters; the message itself is held in
    // the local pointer.
    discardReassembly(ch);
    // The type and IPID flag passed on are those of the end packet's header. The buffer is freed
    // right after, so a profile that needs the bytes later must copy them.
    deliver(c, ch, ch->pid, header, message, messageLength);
    ZB_Free(message);
}

void sigDataInd(uint16_t cid, const uint8_t* data, uint16_t length) { receive(cid, data, length); }
void brDataInd(uint16_t cid, const uint8_t* data, uint16_t length) { receive(cid, data, length); }

// ---- Channel events ------------------------------------------------------------------------

void brConnectCfm(uint16_t cid, uint16_t inMtu, uint16_t outMtu, ZB_STATUS status);
void brDisconnectInd(uint16_t cid, ZB_STATUS reason);

// Result of opening or accepting the signalling channel. Every profile is told, not only the one
// that asked.
void sigConnectCfm(uint16_t cid, uint16_t inMtu, uint16_t outMtu, ZB_STATUS status) {
    ZB_AVCTP_CONNECTION* c = findByCid(cid);
    if (c == nullptr) return;
    uint8_t address[6];
    // The failure path frees the record, and the callbacks below still need its address.
    std::memcpy(address, c->address, 6);
    if (status != ZB_OK) {
        ZB_LOG(ZB_LOG_ERROR, kLog, status, "L2CAP Connection failed: %!", status);
        if (c->br.cid != 0) ZB_L2CAP_Disconnect(c->br.cid);
        freeRecord(c, true);
    } else {
        c->sig.outMtu = outMtu;
        c->sig.inMtu = inMtu;
        c->connected = 1;
        // Only the side that opened signalling opens browsing, so the two devices do not both try.
        // Its result arrives separately in brConnectCfm() and does not affect the confirmation
        // sent below.
        if (!c->initiatedByPeer && c->browsingWanted) ZB_AVCTP_ConnectBrowsing(c->address, ZB_AVCTP_PID_AVRCP);
    }
    for (ZB_AVCTP_PROFILE* p = gHead != nullptr ? gHead->profiles : nullptr; p != nullptr; p = p->next) {
        p->pendingCid = 0;
        if (p->cb.connectCfm != nullptr) p->cb.connectCfm(address, inMtu, outMtu, status);
    }
}

// A channel of the record went: its message in flight, reassembly and MTUs.
void channelGone(ZB_AVCTP_CONNECTION* c, ZB_AVCTP_CHANNEL* ch) {
    abandonSend(c, ch);
    discardReassembly(ch);
    // Zero is what findByCid(), the send checks and the disconnect handlers take as no channel.
    ch->cid = 0;
    ch->inMtu = 0;
    ch->outMtu = 0;
}

void sigDisconnectInd(uint16_t cid, ZB_STATUS reason) {
    ZB_AVCTP_CONNECTION* c = findByCid(cid);
    if (c == nullptr || c->sig.cid != cid) return;
    channelGone(c, &c->sig);
    // The device is reported as gone only when both channels are. With browsing still open,
    // brDisconnectInd() frees the record and notifies the profiles later.
    if (c->br.cid != 0) return;
    uint8_t address[6];
    std::memcpy(address, c->address, 6);
    freeRecord(c, true);
    notifyDisconnect(address, reason);
}

void brConnectCfm(uint16_t cid, uint16_t inMtu, uint16_t outMtu, ZB_STATUS status) {
    ZB_AVCTP_CONNECTION* c = findByCid(cid);
    if (c == nullptr) return;
    if (status != ZB_OK) {
        // Forgetting the id allows another attempt; ZB_AVCTP_ConnectBrowsing refuses while it is
        // set.
        c->br.cid = 0;
    } else {
        c->br.outMtu = outMtu;
        c->br.inMtu = inMtu;
        c->br.browsing = 1;
    }
    uint8_t address[6];
    std::memcpy(address, c->address, 6);
    // Reports the payload that fits a single packet after its 3-byte header: an outgoing MTU of
    // 672 is reported as 669. The clamp keeps a smaller MTU from wrapping round.
    const uint16_t reported = outMtu >= 3 ? uint16_t(outMtu - 3) : 0;
    for (ZB_AVCTP_PROFILE* p = gHead != nullptr ? gHead->profiles : nullptr; p != nullptr; p = p->next) {
        if (p->cb.browseConnectCfm != nullptr) p->cb.browseConnectCfm(address, inMtu, reported, status);
    }
    // The callbacks may have freed the record, so it is looked up again rather than used.
    c = findByAddress(address);
    // Signalling was lost while browsing was being set up, and sigDisconnectInd() left the record
    // in place because of it. It is removed here.
    if (c != nullptr && c->connected && c->sig.cid == 0) {
        if (c->br.cid != 0) ZB_L2CAP_Disconnect(c->br.cid);
        freeRecord(c, true);
        notifyDisconnect(address, status);
    }
}

void brDisconnectInd(uint16_t cid, ZB_STATUS reason) {
    ZB_AVCTP_CONNECTION* c = findByCid(cid);
    if (c == nullptr || c->br.cid != cid) return;
    channelGone(c, &c->br);
    uint8_t address[6];
    std::memcpy(address, c->address, 6);
    for (ZB_AVCTP_PROFILE* p = gHead != nullptr ? gHead->profiles : nullptr; p != nullptr; p = p->next) {
        if (p->cb.browseDisconnectInd != nullptr) p->cb.browseDisconnectInd(address, reason);
    }
    // Looked up afresh because a browseDisconnectInd callback may have removed the record. If
    // signalling went earlier, this was the last channel and the record goes too.
    c = findByAddress(address);
    if (c != nullptr && c->connected && c->sig.cid == 0) {
        freeRecord(c, true);
        notifyDisconnect(address, reason);
    }
}

// Declines a pending L2CAP request: the same call as accepting, with a 0 flag and no callbacks.
void refuse(uint16_t cid, const char* text) {
    ZB_LOG_TEXT(ZB_LOG_INFO, kLog, "%s", text);
    ZB_L2CAP_Accept(nullptr, nullptr, nullptr, cid, nullptr, 0, nullptr);
}

// A peer asks for a signalling channel. Normally the record is created and the profiles are asked,
// and the request stays open until ZB_AVCTP_Accept answers it. If an unfinished attempt with the
// same device exists, the new request replaces it and is accepted at once without asking.
void sigConnectInd(uint16_t, const uint8_t* address, uint16_t cid) {
    bool collision = false;
    if (ZB_AVCTP_CONNECTION* old = findByAddress(address)) {
        if (old->connected) {
            ZB_LOG_TEXT(ZB_LOG_INFO, kLog, "AVCTP connection already in progress with %:", address);
            refuse(cid, "Rejecting incoming AVCTP connection request");
            return;
        }
        ZB_LOG_TEXT(ZB_LOG_INFO, kLog, "Rejecting previous pending attempt for incoming AVCTP connection");
        // An earlier request from the peer is still waiting for an answer and is declined; an
        // attempt of our own is cancelled by disconnecting it.
        if (old->initiatedByPeer) {
            ZB_L2CAP_Accept(nullptr, nullptr, nullptr, old->sig.cid, nullptr, 0, nullptr);
        } else {
            ZB_L2CAP_Disconnect(old->sig.cid);
        }
        freeRecord(old, false);
        // These ids named the attempt just dropped, so no profile may keep waiting on them.
        for (ZB_AVCTP_PROFILE* p = gHead->profiles; p != nullptr; p = p->next) p->pendingCid = 0;
        collision = true;
    }
    if (gHead == nullptr || gHead->profiles == nullptr) {
        ZB_LOG_TEXT(ZB_LOG_INFO, kLog, "No AVCTP profiles registered");
        refuse(cid, "Rejecting incoming AVCTP connection request");
        return;
    }
    ZB_AVCTP_CONNECTION* c = newRecord(address, cid);
    if (c == nullptr) {
        refuse(cid, "Rejecting incoming AVCTP connection request");
        return;
    }
    // The peer's connection counts as one user, so a single ZB_AVCTP_Disconnect closes it.
    c->refCount = 1;
    c->initiatedByPeer = 1;
    if (collision) {
        ZB_STATUS status = ZB_L2CAP_Accept(sigConnectCfm, sigDisconnectInd, sigDataInd, cid, nullptr, 1, policy());
        if (status != ZB_OK) freeRecord(c, false);
        return;
    }
    // A callback may answer straight away, and a refusal frees the record, so the profiles get a
    // copy of the address.
    uint8_t copy[6];
    std::memcpy(copy, address, 6);
    for (ZB_AVCTP_PROFILE* p = gHead->profiles; p != nullptr; p = p->next) {
        if (p->cb.connectInd != nullptr) p->cb.connectInd(copy);
    }
}

// A peer asks for the browsing channel. It is taken only for a device that already has a record,
// with browsing allowed for it and no browsing channel present or being opened.
void brConnectInd(uint16_t, const uint8_t* address, uint16_t cid) {
    ZB_AVCTP_CONNECTION* c = findByAddress(address);
    const char* refusal = "Rejecting incoming AVCTP connection request for browsing channgel";
    if (c == nullptr) {
        ZB_LOG_TEXT(ZB_LOG_INFO, kLog, "Avctp Signalling channel does not exist, reject connection");
        refuse(cid, refusal);
        return;
    }
    // gHead needs no test: a record was found, and records exist only under it.
    if (gHead->profiles == nullptr) {
        ZB_LOG_TEXT(ZB_LOG_INFO, kLog, "No AVCTP profiles registered");
        refuse(cid, refusal);
        return;
    }
    if (!c->browsingWanted || c->br.cid != 0) {
        refuse(cid, refusal);
        return;
    }
    ZB_STATUS status = ZB_L2CAP_Accept(brConnectCfm, brDisconnectInd, brDataInd, cid, &kBrowsingParams, 1, policy());
    if (status == ZB_OK) {
        c->br.cid = cid;
        c->br.browsing = 1;
    } else {
        ZB_LOG(ZB_LOG_ERROR, kLog, status, "Browsing rejected due to error %!", status);
    }
}

// The confirmation of a connect that found its record already there.
void deferredConfirm(ZB_DispatchArg* arg) {
    // The argument carries the PID and not a profile pointer, because the profile may be
    // deregistered before this runs; the lookup then fails cleanly.
    if (arg == nullptr || arg->data == nullptr || arg->size != 2) return;
    uint16_t pid;
    std::memcpy(&pid, arg->data, 2);
    ZB_AVCTP_PROFILE* p = findProfile(pid);
    if (p == nullptr) {
        ZB_LOG(ZB_LOG_ERROR, kLog, ZB_STATUS_NOT_FOUND, "%! (%d)", ZB_STATUS_NOT_FOUND, pid);
        return;
    }
    // The connection may have closed in the meantime, or a signalling confirmation may already
    // have cleared pendingCid; in both cases no record is found and nothing is confirmed.
    ZB_AVCTP_CONNECTION* c = findByCid(p->pendingCid);
    if (c == nullptr) {
        ZB_LOG(ZB_LOG_ERROR, kLog, ZB_STATUS_NOT_FOUND, "%! (%d)", ZB_STATUS_NOT_FOUND, p->pendingCid);
        return;
    }
    p->pendingCid = 0;
    if (p->cb.connectCfm != nullptr) p->cb.connectCfm(c->address, c->sig.inMtu, c->sig.outMtu, ZB_OK);
}

} // namespace

// ---- Packet arithmetic ------------------------------------------------------------------------

uint32_t ZB_AVCTP_PacketCount(uint16_t length, uint16_t mtu) {
    if (uint32_t(length) + 3 <= mtu) return 1;
    // A start packet has a 4-byte header, so below 5 it would carry no payload.
    if (mtu < 5) return 0;
    // What is left after the start packet, divided by mtu - 1 and rounded up. 46 bytes at MTU 48
    // leave 2, and 1 + (2 + 46) / 47 is 2 packets; 100 bytes leave 56, and 1 + (56 + 46) / 47 is
    // 3. The single-packet case has returned already, so the subtraction cannot go below zero.
    const uint32_t rest = uint32_t(length) - (mtu - 4);
    const uint32_t count = 1 + (rest + (mtu - 2)) / (mtu - 1);
    return count > 255 ? 0 : count;
}

uint16_t ZB_AVCTP_PacketPayload(uint16_t length, uint16_t mtu, uint32_t index) {
    const uint32_t count = ZB_AVCTP_PacketCount(length, mtu);
    if (count == 0 || index >= count) return 0;
    if (count == 1) return length;
    if (index == 0) return uint16_t(mtu - 4);
    // Bytes carried by the packets ahead of this one. For 100 bytes at MTU 48, index 2 has 44 + 47
    // = 91 before it and so carries 9.
    const uint32_t before = (mtu - 4) + (index - 1) * uint32_t(mtu - 1);
    const uint32_t left = length - before;
    return uint16_t(left < mtu ? left : mtu - 1);
}

// ---- Interfaces ---------------------------------------------------------------------------------

ZB_STATUS ZB_AVCTP_Register(uint16_t pid, const ZB_AVCTP_CALLBACKS* callbacks) {
    if (callbacks == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    if (gHead == nullptr) {
        gHead = static_cast<Head*>(ZB_Calloc(sizeof(Head)));
        if (gHead == nullptr) return ZB_STATUS_NO_RESOURCES;
        // Both PSMs are claimed or neither: if browsing fails, signalling is given back and the
        // state is removed, so a later call starts afresh.
        ZB_STATUS status = ZB_L2CAP_Register(ZB_AVCTP_PSM_SIGNALLING, sigConnectInd);
        if (status == ZB_OK) {
            status = ZB_L2CAP_Register(ZB_AVCTP_PSM_BROWSING, brConnectInd);
            if (status != ZB_OK) ZB_L2CAP_Deregister(ZB_AVCTP_PSM_SIGNALLING);
        }
        if (status != ZB_OK) {
            ZB_Free(gHead);
            gHead = nullptr;
            return status;
        }
    }
    if (findProfile(pid) != nullptr) return ZB_STATUS_ALREADY_REGISTERED;
    auto* p = static_cast<ZB_AVCTP_PROFILE*>(ZB_Calloc(sizeof(ZB_AVCTP_PROFILE)));
    if (p == nullptr) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Out of memory space trying to allocate profile.");
        return ZB_STATUS_NO_RESOURCES;
    }
    p->cb = *callbacks;
    p->pid = pid;
    // New profiles go to the front, so callbacks run in the reverse order of registration.
    p->next = gHead->profiles;
    gHead->profiles = p;
    return ZB_OK;
}

ZB_STATUS ZB_AVCTP_Deregister(uint16_t pid) {
    if (gHead == nullptr) return ZB_STATUS_INVALID_STATE;
    ZB_AVCTP_PROFILE** link = &gHead->profiles;
    while (*link != nullptr && (*link)->pid != pid) link = &(*link)->next;
    if (*link == nullptr) return ZB_STATUS_NOT_FOUND;
    ZB_AVCTP_PROFILE* p = *link;
    *link = p->next;
    ZB_Free(p);
    // The rest runs only for the last profile and takes the module down. Records are then freed
    // without confirmations, as nobody is left to receive them.
    if (gHead->profiles != nullptr) return ZB_OK;
    ZB_STATUS status = ZB_L2CAP_Deregister(ZB_AVCTP_PSM_SIGNALLING);
    if (status != ZB_OK) return status;
    status = ZB_L2CAP_Deregister(ZB_AVCTP_PSM_BROWSING);
    if (status != ZB_OK) return status;
    while (gHead->connections != nullptr) freeRecord(gHead->connections, false);
    ZB_Free(gHead);
    gHead = nullptr;
    return ZB_OK;
}

ZB_STATUS ZB_AVCTP_Connect(const uint8_t* address, uint16_t pid, const ZB_L2CAP_CONNECT_PARAMS* params,
                           uint8_t browsingWanted) {
    if (gHead == nullptr) return ZB_STATUS_INVALID_STATE;
    ZB_AVCTP_PROFILE* p = findProfile(pid);
    if (p == nullptr || address == nullptr) return ZB_STATUS_NOT_FOUND;
    // The device is already known, so no channel is opened: the caller becomes another user of the
    // record. Its confirmation goes through the dispatcher instead of running inside this call.
    // After two connects the count is 2; the first ZB_AVCTP_Disconnect only lowers it, the second
    // closes the channels.
    if (ZB_AVCTP_CONNECTION* c = findByAddress(address)) {
        c->refCount++;
        p->pendingCid = c->sig.cid;
        ZB_DispatchArg arg{2, &pid};
        return ZB_Dispatch_RegisterFunc(deferredConfirm, &arg, nullptr);
    }
    // The record is made before L2CAP is asked, so running out of memory is found while there is
    // no channel to undo. It has id 0 until the call returns one.
    ZB_AVCTP_CONNECTION* c = newRecord(address, 0);
    if (c == nullptr) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Out of memory trying to allocate new AVCTP connetion record");
        return ZB_STATUS_NO_RESOURCES;
    }
    uint16_t cid = 0;
    ZB_STATUS status = ZB_L2CAP_Connect(sigConnectCfm, sigDisconnectInd, sigDataInd, ZB_AVCTP_PSM_SIGNALLING, address,
                                        params, &cid, policy());
    if (status != ZB_OK) {
        ZB_LOG(ZB_LOG_ERROR, kLog, status, "L2CAP connection failed %!", status);
        freeRecord(c, false);
        return status;
    }
    c->sig.cid = cid;
    c->refCount = 1;
    c->initiatedByPeer = 0;
    c->browsingWanted = browsingWanted;
    p->pendingCid = cid;
    return ZB_OK;
}

// Requests the browsing channel; the outcome reaches the profiles through browseConnectCfm. The
// PID is not used, since the channel is shared by all profiles of the record.
ZB_STATUS ZB_AVCTP_ConnectBrowsing(const uint8_t* address, uint16_t) {
    if (gHead == nullptr) return ZB_STATUS_INVALID_STATE;
    ZB_AVCTP_CONNECTION* c = findByAddress(address);
    if (c == nullptr) return ZB_STATUS_NOT_FOUND;
    if (c->br.cid != 0) return ZB_STATUS_ALREADY_CONNECTED;
    uint16_t cid = 0;
    ZB_STATUS status = ZB_L2CAP_Connect(brConnectCfm, brDisconnectInd, brDataInd, ZB_AVCTP_PSM_BROWSING, address,
                                        &kBrowsingParams, &cid, policy());
    if (status != ZB_OK) {
        ZB_LOG(ZB_LOG_ERROR, kLog, status, "L2CAP connection failed %!", status);
        return status;
    }
    c->br.cid = cid;
    return ZB_OK;
}

// Answers the request announced by connectInd. The record survives only a successful accept; after
// a refusal or a failed accept the address is unknown again, and L2CAP's status is returned.
ZB_STATUS ZB_AVCTP_Accept(const uint8_t* address, uint8_t accept, uint8_t browsingWanted) {
    if (gHead == nullptr) return ZB_STATUS_INVALID_STATE;
    ZB_AVCTP_CONNECTION* c = findByAddress(address);
    if (c == nullptr) {
        ZB_LOG(ZB_LOG_ERROR, kLog, ZB_STATUS_NOT_FOUND, "Could not find connection %!", ZB_STATUS_NOT_FOUND);
        return ZB_STATUS_NOT_FOUND;
    }
    // Read later by brConnectInd(), so it decides whether the peer's browsing request will be
    // taken.
    c->browsingWanted = browsingWanted;
    ZB_STATUS status = accept ? ZB_L2CAP_Accept(sigConnectCfm, sigDisconnectInd, sigDataInd, c->sig.cid, nullptr, 1,
                                                policy())
                              : ZB_L2CAP_Accept(nullptr, nullptr, nullptr, c->sig.cid, nullptr, 0, nullptr);
    if (accept && status == ZB_OK) return ZB_OK;
    if (accept) ZB_LOG(ZB_LOG_ERROR, kLog, status, "ZB_L2CAP_Accept failed %!", status);
    freeRecord(c, false);
    return status;
}

// Gives up one use of the connection. While others remain only the count changes; the last user
// closes browsing and then signalling. If L2CAP refuses a disconnect, the count is left alone and
// the call can be repeated.
ZB_STATUS ZB_AVCTP_Disconnect(const uint8_t* address) {
    if (gHead == nullptr) return ZB_STATUS_INVALID_STATE;
    ZB_AVCTP_CONNECTION* c = findByAddress(address);
    if (c == nullptr) return ZB_STATUS_NOT_FOUND;
    if (c->refCount == 0) return ZB_STATUS_NOT_FOUND;
    if (c->refCount == 1) {
        // Either disconnect may run the indications (and free the record).
        uint8_t copy[6];
        // The caller's address may point into the record itself, as the one given by
        // deferredConfirm() does, and would then be lost with it.
        std::memcpy(copy, address, 6);
        if (c->br.cid != 0) {
            ZB_STATUS status = ZB_L2CAP_Disconnect(c->br.cid);
            if (status != ZB_OK) return status;
            c = findByAddress(copy);
        }
        if (c != nullptr && c->sig.cid != 0) {
            ZB_STATUS status = ZB_L2CAP_Disconnect(c->sig.cid);
            if (status != ZB_OK) return status;
            c = findByAddress(copy);
        }
    }
    // The record may still be here if its disconnect indication has not arrived; at count 0 a
    // further call answers not found.
    if (c != nullptr && c->refCount > 0) c->refCount--;
    return ZB_OK;
}

namespace {

// The checks both sends share; the record on success.
ZB_STATUS checkSend(const uint8_t* address, uint16_t pid, uint8_t label, uint8_t type, const uint8_t* payload,
                    uint16_t length, ZB_AVCTP_CONNECTION** record) {
    if (gHead == nullptr) return ZB_STATUS_INVALID_STATE;
    // The label has only four bits in the header. A null payload is accepted only for an empty
    // message.
    if (label > 15 || (type != ZB_AVCTP_COMMAND && type != ZB_AVCTP_RESPONSE) || (payload == nullptr && length > 0))
        return ZB_STATUS_INVALID_PARAMETERS;
    if (findProfile(pid) == nullptr) return ZB_STATUS_NOT_REGISTERED;
    *record = findByAddress(address);
    return *record != nullptr ? ZB_OK : ZB_STATUS_NOT_FOUND;
}

} // namespace

ZB_STATUS ZB_AVCTP_SendMessage(const uint8_t* address, uint16_t pid, uint8_t label, uint8_t type, uint8_t* payload,
                               uint16_t length) {
    ZB_AVCTP_CONNECTION* c = nullptr;
    if (ZB_STATUS s = checkSend(address, pid, label, type, payload, length, &c); s != ZB_OK) return s;
    // Both tests are needed: a pending connection already has a channel id, and a connected record
    // may have lost its signalling channel while browsing stays open.
    if (!c->connected || c->sig.cid == 0) return ZB_STATUS_NOT_CONNECTED;
    return send(&c->sig, pid, label, type, payload, length);
}

ZB_STATUS ZB_AVCTP_SendBrowsingMessage(const uint8_t* address, uint16_t pid, uint8_t label, uint8_t type,
                                       uint8_t* payload, uint16_t length) {
    ZB_AVCTP_CONNECTION* c = nullptr;
    if (ZB_STATUS s = checkSend(address, pid, label, type, payload, length, &c); s != ZB_OK) return s;
    // The id is set as soon as browsing is requested. Until the channel is confirmed the outgoing
    // MTU is 0, and writePacket() then answers invalid parameters.
    if (c->br.cid == 0) return ZB_STATUS_NOT_REGISTERED;
    return send(&c->br, pid, label, type, payload, length);
}

// Sets up a signalling channel and a record that counts as connected at once, with no confirmation
// to wait for. The channel gets the ordinary signalling handlers, so data and disconnects then
// take the usual path. The remote-control profile must be registered first.
ZB_STATUS ZB_AVCTP_createAVRCPChannels(const uint8_t* address, const ZB_L2CAP_CONNECT_PARAMS* params, uint16_t* cid) {
    if (address == nullptr || cid == nullptr) return ZB_STATUS_INVALID_PARAMETERS;
    uint16_t created = 0;
    ZB_STATUS status = ZB_L2CAP_createChannelForFastConnect(ZB_AVCTP_PSM_SIGNALLING, params, address, sigConnectCfm,
                                                            sigDisconnectInd, sigDataInd, &created, policy());
    if (status != ZB_OK) {
        ZB_LOG(ZB_LOG_ERROR, kLog, status, "ZB_AVCTP_createAVRCPChannels error creating A2DP signaling");
        return status;
    }
    *cid = created;
    ZB_AVCTP_PROFILE* p = findProfile(ZB_AVCTP_PID_AVRCP);
    if (p == nullptr) {
        ZB_LOG(ZB_LOG_ERROR, kLog, ZB_STATUS_NOT_FOUND, "%! (%d)", ZB_STATUS_NOT_FOUND, ZB_AVCTP_PID_AVRCP);
        return ZB_FAIL;
    }
    ZB_AVCTP_CONNECTION* c = newRecord(address, created);
    if (c == nullptr) return ZB_AVDTP_OUT_OF_RESOURCES;
    c->refCount = 1;
    c->connected = 1;
    p->pendingCid = created;
    return ZB_OK;
}

// Supplies the MTUs that sigConnectCfm() would otherwise store. It has to run before traffic: an
// outgoing MTU of 0 makes every send fail, and the incoming one sizes the reassembly buffer. An
// unknown id is ignored.
void ZB_AVCTP_SetFastConnectMTU(uint16_t cid, uint16_t inMtu, uint16_t outMtu) {
    if (ZB_AVCTP_CONNECTION* c = findByCid(cid)) {
        c->sig.inMtu = inMtu;
        c->sig.outMtu = outMtu;
    }
}

void ZB_AVCTP_SetFastConnectBrowsingMTU(uint16_t, uint16_t) {}

// Takes a fast-connected link down locally. It sends no callbacks to the profiles and answers
// ZB_OK even when there was nothing to remove.
ZB_STATUS ZB_AVCTP_cleanFastConnectAVRCP(const uint8_t* address, uint16_t signallingCid, uint16_t browsingCid) {
    ZB_HCI_CONNECTION* acl = address != nullptr ? ZB_HCI_AclConnectionFromAddr(address) : nullptr;
    if (acl == nullptr) ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "ZB_AVCTP_cleanFastConnectAVRCP NULL Handle");
    // The record goes first, so nothing can reach it through a channel id whose channel has been
    // freed.
    if (ZB_AVCTP_CONNECTION* c = findByCid(signallingCid)) freeRecord(c, false);
    for (uint16_t cid : {browsingCid, signallingCid}) {
        ZB_L2CAP_CHANNEL* channel = nullptr;
        // Zero stands for a channel that was not made, and is skipped like one that L2CAP no
        // longer knows.
        if (cid == 0 || ZB_ChanMan_GetChannel(cid, &channel) != ZB_OK || channel == nullptr) continue;
        ZB_ChanMan_FreeChannel(channel);
        // One reference to the ACL connection is released for each channel actually freed; without
        // an ACL connection the channels are still freed.
        if (acl != nullptr) ZB_DEVMGR_ReleaseConnectionRef(acl);
    }
    return ZB_OK;
}

// Does nothing if the module is not set up, so it may be called repeatedly. Deregistration results
// are ignored, as the state is removed either way.
void ZB_AVCTP_Shutdown(void) {
    if (gHead == nullptr) return;
    (void)ZB_L2CAP_Deregister(ZB_AVCTP_PSM_SIGNALLING);
    (void)ZB_L2CAP_Deregister(ZB_AVCTP_PSM_BROWSING);
    while (gHead->connections != nullptr) freeRecord(gHead->connections, false);
    while (gHead->profiles != nullptr) {
        ZB_AVCTP_PROFILE* p = gHead->profiles;
        gHead->profiles = p->next;
        ZB_Free(p);
    }
    ZB_Free(gHead);
    // Lets the next registration build the state again and claim the PSMs anew.
    gHead = nullptr;
}
