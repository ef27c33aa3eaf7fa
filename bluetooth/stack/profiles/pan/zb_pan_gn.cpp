// PAN's GN/NAP module: the NAP registration and service record, the
// connection table sharing one host interface through role activation, the
// peers' filter requests, and the forward path that switches frames between
// the host and the PANU peers.
#include <cstring>

#include "bluetooth/stack/devmgr/devmgr.h"
#include "bluetooth/stack/l2cap/l2cap.h"
#include "bluetooth/stack/profiles/pan/pan.h"
#include "bluetooth/stack/profiles/bnep/zb_bnep_testing.h"
#include "bluetooth/stack/profiles/pan/zb_pan_internal.h"
#include "bluetooth/stack/support/support.h"

namespace pan {

// Runs the GN and NAP side: it connects PANU peers over BNEP and switches Ethernet frames between
// them and the host. A connection record starts at state 0, becomes 1 for an incoming request or 2
// for an outgoing one, and reaches 3 when BNEP confirms it. Activated connections share one role,
// counted in activeUsers. Frames from the host enter through PAN_GN_SendFromHost and frames from a
// peer through bnepDataInd; both end in forward, which holds a packet until the writes it started
// have completed. Records are packed in an array and move when one is removed, so code that calls
// out looks its record up again by handle.
GnContext* gGn = nullptr;

namespace {

// Stores a pointer, not a copy, so the target has to live as long as the element; the callers here
// pass globals.
ZB_DataElement reference(const ZB_DataElement* target) {
    ZB_DataElement e{};
    e.type = ZB_DATAELEM_REFERENCE;
    e.value.target = target;
    return e;
}

const ZB_DataElement kClasses[] = {uuidElement(PAN_UUID_NAP)};
const ZB_DataElement kL2cap[] = {uuidElement(0x0100), uint16Element(ZB_PSM_BNEP)};
const ZB_DataElement kTypes[] = {uint16Element(0x0800), uint16Element(0x0806), uint16Element(0x8100),
                                 uint16Element(0x86DD)};
// The number given to sequence must match the length of the array beside it; adding an entry to
// kTypes means changing the 4 here.
const ZB_DataElement kBnep[] = {uuidElement(0x000F), uint16Element(0x0100), sequence(kTypes, 4)};
const ZB_DataElement kProtocols[] = {sequence(kL2cap, 2), sequence(kBnep, 3)};
const ZB_DataElement kProfile[] = {uuidElement(PAN_UUID_NAP), uint16Element(0x0100)};
const ZB_DataElement kProfiles[] = {sequence(kProfile, 2)};

// Written at registration; the record refers to them.
ZB_DataElement gSecurity = uint16Element(0);
ZB_DataElement gAccessType = uint16Element(0);
ZB_DataElement gAccessRate = ZB_DataElement_Scalar(ZB_DATAELEM_UINT, 4, 0);

// Owns the attribute array built by buildRecord. It is freed after the service record has been
// removed from the database, or at once if adding the record failed.
Record gNapRecord{};

ZB_SDPDB_ATTRIBUTE napAttributes[6];
ZB_SDPDB_ATTRIBUTE napTexts[2];

// Skips records in state 0, whose handle may still be the initial 0. The pointer is good until the
// table next changes, as removeRecord shifts later entries down.
GnConnection* byHandle(uint16_t handle) {
    if (gGn == nullptr) return nullptr;
    for (uint8_t i = 0; i < gGn->count; ++i)
        if (gGn->connections[i].handle == handle && gGn->connections[i].state != 0) return &gGn->connections[i];
    return nullptr;
}

// Unlike byHandle it ignores the state, so it also finds a record whose connection has no handle
// yet.
GnConnection* byAddress(const uint8_t* address) {
    if (gGn == nullptr) return nullptr;
    for (uint8_t i = 0; i < gGn->count; ++i)
        if (std::memcmp(gGn->connections[i].address, address, 6) == 0) return &gGn->connections[i];
    return nullptr;
}

// Takes the next slot in state 0, or returns null when the table is full. It does not look for
// duplicates: gnConnect and bnepConnectInd call byAddress first.
GnConnection* append(const uint8_t* address) {
    if (gGn->count >= kMaxConnections) return nullptr;
    GnConnection* c = &gGn->connections[gGn->count++];
    *c = GnConnection{};
    std::memcpy(c->address, address, 6);
    return c;
}

// The position doubles as the bit number in ForwardPacket::connections. The masks are cut to
// uint8_t, so positions must stay within 0 to 7.
uint8_t positionOf(const GnConnection* c) { return uint8_t(c - gGn->connections); }

// With no active role this gives the NAP defaults, as it does for NAP itself.
const PAN_FILTER_LIST* activeDefaultNetTypes() {
    return gGn->activeRole == PAN_ROLE_GN ? &gGn->gnDefaultNetTypes : &gGn->napDefaultNetTypes;
}
const PAN_FILTER_LIST* activeDefaultMulticast() {
    return gGn->activeRole == PAN_ROLE_GN ? &gGn->gnDefaultMulticast : &gGn->napDefaultMulticast;
}
const PAN_FILTER_LIST* orNull(const PAN_FILTER_LIST* list) { return list->ranges != nullptr ? list : nullptr; }

void finishSend(uint16_t handle);

// Removing a record: the ones behind it move forward, and so do the bits
// that name them in the forward packets.
void removeRecord(GnConnection* c) {
    // Taken before anything moves, since both the shift and the bit masks below depend on the old
    // position.
    const uint8_t at = positionOf(c);
    freeUnlessDefault(&c->netTypes, &gGn->gnDefaultNetTypes, &gGn->napDefaultNetTypes);
    freeUnlessDefault(&c->multicast, &gGn->gnDefaultMulticast, &gGn->napDefaultMulticast);
    freeList(&c->pendingNetTypes);
    freeList(&c->pendingMulticast);
    // Plain struct copies move the list pointers along with the records. The slot left at the end
    // is then cleared, not freed, so that each list keeps a single owner.
    for (uint8_t i = at; i + 1 < gGn->count; ++i) gGn->connections[i] = gGn->connections[i + 1];
    gGn->count--;
    gGn->connections[gGn->count] = GnConnection{};
    for (ForwardPacket* p = gGn->forward; p != nullptr; p = p->next) {
        // Bits below the removed position stay and bits above it move down by one. With at = 1 and
        // connections 0b1101, low is 0b0001 and high is 0b0110, giving 0b0111: peers 2 and 3 are
        // now 1 and 2.
        const uint8_t low = uint8_t(p->connections & ((1u << at) - 1u));
        const uint8_t high = uint8_t((p->connections >> (at + 1)) << at);
        p->connections = uint8_t(low | high);
    }
}

// Brings a connection into the shared role. The first user claims the role in the PAN context;
// later ones must ask for the same role, and GN and NAP can't be active together. The connection's
// open callback is called in both cases and receives the function the host sends through.
ZB_STATUS activateRole(GnConnection* c, uint32_t role) {
    if (gGn->activeUsers > 0) {
        if (gGn->activeRole != role) return ZB_STATUS_INVALID_STATE;
        const ZB_STATUS s = c->callbacks.open(PAN_GN_SendFromHost);
        if (s != ZB_OK) return s;
    } else {
        // The role is claimed before open is called, so the receive buffer is there by the time
        // the interface is up. If open fails, the claim is undone, or no other role could become
        // active.
        ZB_STATUS s = setActiveRole(0, role);
        if (s != ZB_OK) return s;
        s = c->callbacks.open(PAN_GN_SendFromHost);
        if (s != ZB_OK) {
            const ZB_STATUS r = setActiveRole(role, 0);
            if (r != ZB_OK) ZB_LOG(ZB_LOG_ERROR, kLog, r, "Could not revert role - %!\n", r);
            return s;
        }
    }
    gGn->activeRole = role;
    gGn->activeUsers++;
    // Marks that this connection holds one count in activeUsers, which lets releaseRole be called
    // on any record without counting it twice.
    c->activated = 1;
    return ZB_OK;
}

// Gives back what activateRole took. The flag is cleared first, so a second call, or a call for a
// connection that was never activated, does nothing.
void releaseRole(GnConnection* c) {
    if (!c->activated) return;
    c->activated = 0;
    const ZB_STATUS closed = c->callbacks.close != nullptr ? c->callbacks.close() : ZB_OK;
    // The last user also releases the role in the PAN context. If its close callback fails, the
    // count stays at 1, so a later connection may join the same role but not the other one.
    if (gGn->activeUsers == 1) {
        if (closed != ZB_OK) return; // the interface stays up, and so does the role
        if (setActiveRole(gGn->activeRole, 0) != ZB_OK) ZB_SoftAssert();
        gGn->activeRole = 0;
    }
    if (gGn->activeUsers > 0) gGn->activeUsers--;
}

void bnepConnectCfm(uint16_t handle, const uint8_t* address, ZB_STATUS status) {
    GnConnection* c = gGn != nullptr ? byAddress(address) : nullptr;
    if (c == nullptr) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Connection %d not found for %:\n", int(handle), address);
        return;
    }
    // A confirmation belongs to a connection being set up, either incoming (1) or outgoing (2).
    if (c->state != 1 && c->state != 2) ZB_SoftAssert();
    // Copied because removeRecord overwrites this slot, with the next record or with an empty one,
    // before the callback is made.
    const PAN_CONNECTION_CALLBACKS cb = c->callbacks;
    if (status != ZB_OK) {
        // The record is gone before the application hears of the failure, so it can call
        // ZB_PAN_Connect for the same address from inside the callback without meeting the old
        // record.
        releaseRole(c);
        removeRecord(c);
        if (cb.connectCfm != nullptr) cb.connectCfm(handle, address, status);
        return;
    }
    c->handle = handle;
    // These copies share the default's ranges. That is why such a list is released through
    // freeUnlessDefault and applyList, which compare the pointers.
    c->netTypes = *activeDefaultNetTypes();
    c->multicast = *activeDefaultMulticast();
    // Set before the callback, so the connection already carries frames if the application starts
    // sending from there.
    c->state = 3;
    cb.connectCfm(handle, address, ZB_OK);
}

// Ends a connection that BNEP reports as closed. The packet in flight is settled first, then the
// role and the record go, and the application is told last.
void bnepDisconnectInd(uint16_t handle, ZB_STATUS reason) {
    GnConnection* c = byHandle(handle);
    if (c == nullptr) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "DisconnectCB issued but no connection\n");
        return;
    }
    // Must come before removeRecord: finishSend finds the packet through this record and clears
    // the bit at its position. Without it the packet would stay on the forward list with nobody
    // left to finish it.
    if (c->inFlight != nullptr) finishSend(handle);
    // finishSend may have called the application's resume callback, so the old pointer can no
    // longer be relied on.
    c = byHandle(handle);
    if (c == nullptr) return;
    const PAN_CONNECTION_CALLBACKS cb = c->callbacks;
    releaseRole(c);
    removeRecord(c);
    if (cb.disconnectInd != nullptr) cb.disconnectInd(handle, reason);
}

ZB_STATUS sendPacket(GnConnection* c, ForwardPacket* p);
ZB_STATUS forward(const uint8_t* destination, const uint8_t* source, uint16_t protocol, const uint8_t* extensions,
                  uint16_t extensionLength, const uint8_t* payload, uint16_t payloadLength, GnConnection* from,
                  bool fromHost);

// Takes a frame from a peer, hands it to the host if the host should see it, then offers it to the
// other peers. The Ethernet header is rebuilt in front of the payload because BNEP delivers the
// fields separately.
void bnepDataInd(uint16_t handle, const uint8_t* destination, const uint8_t* source, uint16_t protocol,
             const uint8_t* extensions, uint16_t extensionLength, const uint8_t* payload, uint16_t payloadLength) {
    GnConnection* c = byHandle(handle);
    // The receive buffer exists while a role is active, so data outside that time is dropped.
    if (c == nullptr || c->state != 3 || gPan == nullptr || gPan->recvBuf == nullptr) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Unknown handle\n");
        return;
    }
    // Cuts the payload so that header and payload fit the buffer. The copy sent to other peers is
    // cut to the same length.
    if (payloadLength > PAN_MAX_FRAME - PAN_ETHERNET_HEADER) payloadLength = PAN_MAX_FRAME - PAN_ETHERNET_HEADER;
    uint8_t* frame = gPan->recvBuf;
    std::memcpy(frame, destination, 6);
    std::memcpy(frame + 6, source, 6);
    // The protocol goes high byte first, as Ethernet has it: 0x0800 becomes 0x08, 0x00.
    // PAN_GN_SendFromHost reads it back the same way.
    frame[12] = uint8_t(protocol >> 8);
    frame[13] = uint8_t(protocol);
    if (payloadLength > 0) std::memcpy(frame + PAN_ETHERNET_HEADER, payload, payloadLength);
    uint8_t local[6] = {};
    ZB_DEVMGR_GetCachedLocalBdAddr(local);
    // The host gets group frames and frames for its own address, or everything when deliverAll is
    // 1. A frame that carries the host's own address as source is not handed back to it.
    const bool toHost = gGn->deliverAll == 1 || isGroup(destination) || std::memcmp(destination, local, 6) == 0;
    if (std::memcmp(source, local, 6) != 0 && toHost) {
        const ZB_STATUS s = c->callbacks.write(frame, uint16_t(payloadLength + PAN_ETHERNET_HEADER));
        if (s != ZB_OK) ZB_LOG(ZB_LOG_ERROR, kLog, s, "Forwarding packet to host failed - %!\n", s);
    }
    // The write callback runs application code that may have ended this connection, so the record
    // is looked up again before forwarding.
    c = byHandle(handle);
    if (c == nullptr) return;
    const ZB_STATUS s =
        forward(destination, source, protocol, extensions, extensionLength, payload, payloadLength, c, false);
    if (s != ZB_OK) ZB_LOG(ZB_LOG_ERROR, kLog, s, "Forwarding packet to other BT devices failed - %!\n", s);
}

// The status is ignored: a failed write also ends the peer's use of the packet, and keeping it
// would block that peer's next frames.
void writeCfm(uint16_t handle, ZB_STATUS) { finishSend(handle); }

// Releases a packet that is off the list. The extension bytes are freed on their own, while the
// packet block is offered to the spare store first and freed if not kept.
void freeForward(ForwardPacket* p) {
    ZB_Free(p->extensions);
    p->extensions = nullptr;
    if (!gGn->spare.keep(p, sizeof *p)) ZB_Free(p);
}

// The block may be a reused one with old contents, so forward fills in the fields itself.
ForwardPacket* allocForward() {
    if (void* kept = gGn->spare.take(sizeof(ForwardPacket))) return static_cast<ForwardPacket*>(kept);
    return static_cast<ForwardPacket*>(ZB_Malloc(sizeof(ForwardPacket)));
}

// The forward list and the kept packets, when the module goes.
void freeAllForward() {
    // Must run before gGn is freed, as both the list and the spare store live in it.
    while (ForwardPacket* p = gGn->forward) {
        gGn->forward = p->next;
        ZB_Free(p->extensions);
        ZB_Free(p);
    }
    gGn->spare.drain(sizeof(ForwardPacket));
}

// Walks the links, not the packets, so removing the head needs no special case. A packet that is
// not on the list is left alone.
void unlink(ForwardPacket* target) {
    for (ForwardPacket** at = &gGn->forward; *at != nullptr; at = &(*at)->next) {
        if (*at == target) {
            *at = target->next;
            return;
        }
    }
}

// Ends one peer's share of a packet, after a completed write or when the peer disconnects. The
// packet is freed by the last peer to finish.
void finishSend(uint16_t handle) {
    GnConnection* c = byHandle(handle);
    if (c == nullptr) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "BNEP write completed for non-existent connection handle\n");
        return;
    }
    ForwardPacket* p = c->inFlight;
    if (p == nullptr) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "FinishSend called on NULL packet\n");
        return;
    }
    c->inFlight = nullptr;
    // For a packet sent to peers 0 and 2 the mask is 0b101. When peer 0 completes it becomes 0b100
    // and the packet stays; when peer 2 completes it is 0 and the packet goes.
    p->connections &= uint8_t(~(1u << positionOf(c)));
    if (p->connections != 0) return;
    // Read before the packet is released, as it is needed after that. The host is resumed once per
    // frame, when its last copy is done.
    const bool fromHost = p->fromHost != 0;
    unlink(p);
    freeForward(p);
    if (fromHost && c->callbacks.resume != nullptr) c->callbacks.resume();
}

// Applies the peer's own filters. A frame that passes is written whole; one that fails is reduced
// to its extension headers, if it has some, with protocol 0 and no payload.
// ZB_BNEP_PACKET_FILTERED_OUT means nothing was written.
ZB_STATUS sendPacket(GnConnection* c, ForwardPacket* p) {
    if (PAN_FilterPasses(p->destination, p->protocol, orNull(&c->netTypes), orNull(&c->multicast)))
        return ZB_BNEP_Write(writeCfm, c->handle, p->destination, p->source, p->protocol, p->extensions,
                             p->extensionLength, p->payload, p->payloadLength);
    // Filtered out: what the extension headers say still goes.
    if (p->extensions != nullptr)
        return ZB_BNEP_Write(writeCfm, c->handle, p->destination, p->source, 0, p->extensions, p->extensionLength,
                             nullptr, 0);
    return ZB_BNEP_PACKET_FILTERED_OUT;
}

// Copies a frame into one packet and writes it to the peers that should get it. The copy is needed
// because writes complete later, through writeCfm, when the caller's buffers may hold other data.
// A peer whose write fails is logged and skipped; the others still get the frame, and the result
// stays ZB_OK.
ZB_STATUS forward(const uint8_t* destination, const uint8_t* source, uint16_t protocol, const uint8_t* extensions,
                  uint16_t extensionLength, const uint8_t* payload, uint16_t payloadLength, GnConnection* from,
                  bool fromHost) {
    ForwardPacket* p = allocForward();
    if (p == nullptr) return ZB_STATUS_OUT_OF_MEMORY;
    std::memcpy(p->destination, destination, 6);
    std::memcpy(p->source, source, 6);
    p->protocol = protocol;
    p->payloadLength = payloadLength;
    if (payloadLength > 0) std::memcpy(p->payload, payload, payloadLength);
    p->extensions = nullptr;
    p->extensionLength = 0;
    if (extensions != nullptr && extensionLength > 0) {
        p->extensions = static_cast<uint8_t*>(ZB_Malloc(extensionLength));
        if (p->extensions == nullptr) {
            freeForward(p);
            return ZB_STATUS_OUT_OF_MEMORY;
        }
        std::memcpy(p->extensions, extensions, extensionLength);
        p->extensionLength = extensionLength;
    }
    p->connections = 0;
    p->next = nullptr;
    p->fromHost = fromHost ? 1 : 0;
    // Kept as a value because the record may move or vanish before the end of this method.
    const uint16_t fromHandle = from != nullptr ? from->handle : 0;
    // One frame to every peer: one write run for L2CAP's queues.
    BT_L2CAP_Queue_BeginWriteRun();
    for (uint8_t i = 0; i < gGn->count; ++i) {
        GnConnection* c = &gGn->connections[i];
        // A peer has at most one packet in flight. One that is still busy misses this frame:
        // nothing is queued for it here.
        if (c->state != 3 || c->inFlight != nullptr) continue;
        // A unicast frame goes to the peer with that address and a group frame to all connected
        // peers, except the one it came from.
        if (std::memcmp(c->address, destination, 6) != 0 && !isGroup(destination)) continue;
        if (std::memcmp(c->address, source, 6) == 0) continue;
        const ZB_STATUS s = sendPacket(c, p);
        if (s == ZB_BNEP_PACKET_FILTERED_OUT) continue;
        if (s != ZB_OK) {
            ZB_LOG(ZB_LOG_ERROR, kLog, s, "Forwarding packet to %: failed - %!\n", c->address, s);
            continue;
        }
        // Claims the packet for this peer: both the bit and inFlight are needed, since finishSend
        // goes from the record to the packet and then clears the bit. Sent to peers 1 and 3, the
        // mask ends as 0b1010.
        p->connections |= uint8_t(1u << i);
        c->inFlight = p;
    }
    BT_L2CAP_Queue_EndWriteRun();
    // A packet goes on the list when at least one peer took it; writeCfm then drives its release.
    if (p->connections != 0) {
        p->next = gGn->forward;
        gGn->forward = p;
        return ZB_OK;
    }
    // Nobody took the frame, so no completion will come. A host frame must resume the host here,
    // or it would wait for good.
    freeForward(p);
    if (fromHost)
        if (GnConnection* c = byHandle(fromHandle); c != nullptr && c->callbacks.resume != nullptr) c->callbacks.resume();
    return ZB_OK;
}

// Handles an incoming request: finds or adds a record for the peer, then either refuses through
// BNEP or passes the request to the application, which answers with ZB_PAN_Accept. A full table, a
// connection already in progress or up, and a role without a handler are refused.
void bnepConnectInd(uint16_t handle, const uint8_t* address, uint16_t localUuid, uint16_t remoteUuid) {
    GnConnection* c = byAddress(address);
    if (c == nullptr) c = append(address);
    bool refuse = c == nullptr;
    if (c != nullptr) {
        c->handle = handle;
        if (c->state == 2 || c->state == 3) {
            ZB_LOG_TEXT(ZB_LOG_ERROR, kLog,
                        "Device for connection to %: in invalid state to accept incoming connect request\n", address);
            refuse = true;
        }
    }
    // A local UUID other than GN is treated as NAP.
    const uint32_t localRole = localUuid == PAN_UUID_GN ? PAN_ROLE_GN : PAN_ROLE_NAP;
    const PAN_CONNECT_IND indication = localRole == PAN_ROLE_GN ? gGn->gnConnectInd : gGn->napConnectInd;
    if (!refuse && indication == nullptr) {
        refuse = true;
        // Removes a record that is still unused, such as one just appended, so a refused peer
        // takes no slot.
        if (c->state == 0) removeRecord(c);
    }
    if (refuse) {
        gGn->policyUuid = localUuid;
        const ZB_STATUS s = ZB_BNEP_Accept(handle, nullptr, nullptr, 0, ZB_BNEP_ServicePolicy(localUuid));
        if (s != ZB_OK) ZB_LOG(ZB_LOG_ERROR, kLog, s, "Reject incoming connection failed - %!\n", s);
        return;
    }
    // Set before the indication because the application may accept from inside it, and gnAccept
    // requires state 1.
    c->state = 1;
    indication(handle, address, localRole, PAN_UuidToRole(remoteUuid));
}

// What differs between the two kinds of filter request.
template <typename Indication>
struct FilterKind {
    // Pointers to members let one filterInd serve both kinds: they name the pending list to fill
    // and the GN and NAP handlers to choose from. The remaining fields are the BNEP reply function
    // and the two refusal codes it is given.
    PAN_FILTER_LIST GnConnection::*pending;
    Indication GnContext::*gn;
    Indication GnContext::*nap;
    ZB_STATUS (*respond)(uint16_t handle, ZB_STATUS status);
    ZB_STATUS noMemory;
    ZB_STATUS unsupported;
};
const FilterKind<PAN_NET_FILTER_IND> kNetKind = {
    &GnConnection::pendingNetTypes,          &GnContext::gnNetFilterInd,
    &GnContext::napNetFilterInd,             ZB_BNEP_SendNetFilterResponse,
    ZB_BNEP_FILTER_NET_FAILED_MAX_LIMIT_REACHED, ZB_BNEP_FILTER_NET_UNSUPPORTED_REQUEST};
const FilterKind<PAN_MULTICAST_FILTER_IND> kMulticastKind = {
    &GnConnection::pendingMulticast,           &GnContext::gnMulticastFilterInd,
    &GnContext::napMulticastFilterInd,         ZB_BNEP_SendMulticastFilterResponse,
    ZB_BNEP_FILTER_MULTI_FAILED_MAX_LIMIT_REACHED, ZB_BNEP_FILTER_MULTI_UNSUPPORTED_REQUEST};

// A peer's filter list: kept as the pending list until the application
// answers the indication of the role in use.
template <typename Range, typename Indication>
void filterInd(uint16_t handle, const Range* ranges, uint16_t count, const FilterKind<Indication>& kind) {
    // Stores the peer's request and asks the application. The answer comes back through
    // filterResponse, which may be long after this call, hence the copy in the pending list.
    GnConnection* c = byHandle(handle);
    if (c == nullptr) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Filter net type request for non-existent connection handle\n");
        return;
    }
    PAN_FILTER_LIST* pending = &(c->*kind.pending);
    // A new request replaces one that has not been answered yet.
    freeList(pending);
    if (copyList(pending, ranges, count, sizeof(Range)) != ZB_OK) {
        // The application is not asked in this case; the peer gets the refusal for its kind of
        // filter at once.
        kind.respond(handle, kind.noMemory);
        return;
    }
    const Indication gn = gGn->*kind.gn;
    // The GN handler is used when GN is active and has one; otherwise the NAP handler is.
    const Indication indication = gGn->activeRole == PAN_ROLE_GN && gn != nullptr ? gn : gGn->*kind.nap;
    if (indication == nullptr) {
        freeList(pending);
        kind.respond(handle, kind.unsupported);
        return;
    }
    indication(handle, ranges, count);
}

void bnepNetFilterInd(uint16_t handle, const BNEP_NET_TYPE_RANGE* ranges, uint16_t count) {
    filterInd(handle, ranges, count, kNetKind);
}

void bnepMulticastFilterInd(uint16_t handle, const BNEP_MULTICAST_RANGE* ranges, uint16_t count) {
    filterInd(handle, ranges, count, kMulticastKind);
}

ZB_STATUS internalInit(uint32_t role) {
    // Must be read before registerRole sets the bit, or the module context would not be created
    // for the first of the two roles.
    const bool first = !registered(PAN_ROLE_GN) && !registered(PAN_ROLE_NAP);
    ZB_STATUS s = registerRole(role);
    if (s != ZB_OK) {
        ZB_LOG(ZB_LOG_ERROR, kLog, s, "PAN_RegisterRole inside GN/NAP internalInit failed - %!\n", s);
        return s;
    }
    if (first) {
        gGn = static_cast<GnContext*>(ZB_Calloc(sizeof(GnContext)));
        if (gGn == nullptr) {
            // Gives the role back, so that a registered GN or NAP role always comes with a gGn
            // after this method.
            deregisterRole(role);
            ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "GN/NAP internalInit out of memory\n");
            return ZB_STATUS_OUT_OF_MEMORY;
        }
        gGn->bnep = {bnepDisconnectInd, bnepDataInd, bnepNetFilterInd, bnepMulticastFilterInd};
    }
    return ZB_OK;
}

// Drops one role, and with the second of the two also the module context. GN and NAP share gGn, so
// it has to stay while either is registered.
void internalTerminate(uint32_t role) {
    if (!registered(role)) return;
    const ZB_STATUS s = deregisterRole(role);
    if (s != ZB_OK) ZB_LOG(ZB_LOG_ERROR, kLog, s, "PAN_DeregisterRole failed inside GN/NAP internalTerminate - %!\n", s);
    if (!registered(PAN_ROLE_GN) && !registered(PAN_ROLE_NAP) && gGn != nullptr) {
        freeAllForward();
        ZB_Free(gGn);
        gGn = nullptr;
    }
}

} // namespace

bool gnOwns(uint16_t handle) { return byHandle(handle) != nullptr; }

// Registers in steps: role and context, BNEP service, handlers and defaults, then the service
// record. A failure undoes the steps already taken, so the caller can simply try again.
ZB_STATUS gnRegisterNap(PAN_CONNECT_IND connectInd, PAN_NET_FILTER_IND netFilterInd,
                        const PAN_FILTER_LIST* defaultNetTypes, PAN_MULTICAST_FILTER_IND multicastFilterInd,
                        const PAN_FILTER_LIST* defaultMulticast, const ZB_SDPDB_ATTRIBUTE* extra, uint16_t extraCount,
                        uint16_t securityDescription, uint16_t netAccessType, uint32_t maxNetAccessRate,
                        uint32_t deliverAll) {
    ZB_STATUS s = internalInit(PAN_ROLE_NAP);
    if (s != ZB_OK) return s;
    s = ZB_BNEP_Register(ZB_PSM_BNEP, PAN_UUID_NAP, bnepConnectInd);
    if (s == ZB_OK) {
        gGn->napConnectInd = connectInd;
        gGn->napNetFilterInd = netFilterInd;
        gGn->napMulticastFilterInd = multicastFilterInd;
        // The struct is copied but its ranges are not, so the caller's range arrays must stay
        // valid while the role is registered.
        gGn->napDefaultNetTypes = defaultNetTypes != nullptr ? *defaultNetTypes : PAN_FILTER_LIST{};
        gGn->napDefaultMulticast = defaultMulticast != nullptr ? *defaultMulticast : PAN_FILTER_LIST{};
        gGn->deliverAll = deliverAll;
        // The attributes below point at these globals, so the values are set before the record is
        // built and added.
        gSecurity = uint16Element(securityDescription);
        gAccessType = uint16Element(netAccessType);
        gAccessRate = ZB_DataElement_Scalar(ZB_DATAELEM_UINT, 4, maxNetAccessRate);
        napAttributes[0] = {0x0001, sequence(kClasses, 1)};
        napAttributes[1] = {0x0004, sequence(kProtocols, 2)};
        napAttributes[2] = {0x0009, sequence(kProfiles, 1)};
        napAttributes[3] = {0x030A, reference(&gSecurity)};
        napAttributes[4] = {0x030B, reference(&gAccessType)};
        napAttributes[5] = {0x030C, reference(&gAccessRate)};
        napTexts[0] = {0x0100, ZB_DataElement_Text(ZB_DATAELEM_TEXT, "PAN-NAP")};
        napTexts[1] = {0x0101, ZB_DataElement_Text(ZB_DATAELEM_TEXT, "Network Access Point")};
        // The texts are passed to the database separately and are not part of this array; only the
        // six attributes and the caller's extra ones are sorted together.
        s = buildRecord(&gNapRecord, napAttributes, 6, extra, extraCount);
        if (s == ZB_OK) {
            const ZB_SDPDB_RECORD record = {gNapRecord.attributes, gNapRecord.count, napTexts, 2};
            s = ZB_SDPDB_AddServiceRecord(&record, &gGn->napRecord);
            if (s != ZB_OK) freeRecord(&gNapRecord);
        }
        // The BNEP registration was made before the record, so it has to be taken back here; the
        // role itself is dropped below for this failure and for a failed ZB_BNEP_Register.
        if (s != ZB_OK) {
            gGn->napRecord = 0;
            ZB_BNEP_Deregister(ZB_PSM_BNEP, PAN_UUID_NAP);
        }
    }
    if (s != ZB_OK) internalTerminate(PAN_ROLE_NAP);
    return s;
}

// Takes a role down in steps that can be repeated. A failing step returns its status and leaves
// the role registered, so the caller can call again.
ZB_STATUS gnDeregister(uint32_t role) {
    if (!registered(role) || gGn == nullptr) return ZB_STATUS_INVALID_STATE;
    ZB_STATUS s = ZB_OK;
    if (role == PAN_ROLE_GN) {
        if (gGn->gnRecord != 0) {
            s = ZB_SDPDB_RemoveServiceRecord(gGn->gnRecord);
            if (s != ZB_OK) return s;
            gGn->gnRecord = 0;
        }
        s = ZB_BNEP_Deregister(ZB_PSM_BNEP, PAN_UUID_GN);
        if (s != ZB_OK) return s;
    } else {
        if (gGn->napRecord != 0) {
            s = ZB_SDPDB_RemoveServiceRecord(gGn->napRecord);
            if (s != ZB_OK) return s;
            // Cleared right away so that, if the BNEP step below fails, the next attempt skips the
            // record that is already gone. The attribute array is freed after the removal.
            gGn->napRecord = 0;
            freeRecord(&gNapRecord);
        }
        s = ZB_BNEP_Deregister(ZB_PSM_BNEP, PAN_UUID_NAP);
        if (s != ZB_OK) return s;
        gGn->napConnectInd = nullptr;
        gGn->napNetFilterInd = nullptr;
        gGn->napMulticastFilterInd = nullptr;
    }
    internalTerminate(role);
    return ZB_OK;
}

// Starts an outgoing connection. The role is activated first, so a host interface that can't open
// stops the attempt before BNEP is involved. ZB_OK means the attempt has started; the result comes
// through bnepConnectCfm.
ZB_STATUS gnConnect(uint32_t localRole, const uint8_t* address, uint16_t psm, const PAN_CONNECTION_CALLBACKS* cb) {
    GnConnection* c = byAddress(address);
    // One connection per peer: an existing record in use refuses the call, while one still in
    // state 0 is reused.
    if (c != nullptr && c->state != 0) return ZB_STATUS_INVALID_STATE;
    if (c == nullptr) c = append(address);
    if (c == nullptr) return ZB_STATUS_NO_RESOURCES;
    c->callbacks = *cb;
    ZB_STATUS s = activateRole(c, localRole);
    if (s != ZB_OK) {
        removeRecord(c);
        return s;
    }
    const uint16_t uuid = PAN_RoleToUuid(localRole);
    gGn->policyUuid = uuid;
    s = ZB_BNEP_Connect(psm, bnepConnectCfm, &gGn->bnep, address, uuid, PAN_UUID_PANU, ZB_BNEP_ServicePolicy(uuid));
    if (s != ZB_OK) {
        // Looked up by address rather than handle, because a handle is assigned later, in
        // bnepConnectCfm.
        c = byAddress(address);
        if (c != nullptr) {
            releaseRole(c);
            removeRecord(c);
        }
        return s;
    }
    c->state = 2;
    return ZB_OK;
}

// Answers an incoming request that bnepConnectInd left in state 1. If the role can't be activated,
// the peer is refused through BNEP and the activation error is returned.
ZB_STATUS gnAccept(uint16_t handle, uint16_t localUuid, const PAN_CONNECTION_CALLBACKS* cb, uint8_t accept) {
    GnConnection* c = byHandle(handle);
    if (c == nullptr) return ZB_STATUS_NOT_CONNECTED;
    ZB_STATUS activation = ZB_OK;
    bool activated = false;
    if (accept) {
        c->callbacks = *cb;
        activation = activateRole(c, PAN_UuidToRole(localUuid));
        activated = activation == ZB_OK;
    }
    if (c->state != 1) {
        // Activation came before the state check, so its count and the open interface are given
        // back.
        if (activated) releaseRole(c);
        return ZB_STATUS_INVALID_STATE;
    }
    gGn->policyUuid = localUuid;
    const ZB_STATUS s = ZB_BNEP_Accept(handle, bnepConnectCfm, &gGn->bnep, uint8_t(accept && activated ? 1 : 0),
                                       ZB_BNEP_ServicePolicy(localUuid));
    // The BNEP call may already have confirmed or dropped the connection, so the record is looked
    // up afresh.
    c = byHandle(handle);
    if (c == nullptr) return activated ? s : activation;
    // After a refusal or a failed accept, the record is removed here. On success it stays in state
    // 1 until bnepConnectCfm moves it to 3.
    if (!(accept && activated) || s != ZB_OK) {
        if (activated) releaseRole(c);
        removeRecord(c);
    }
    return activated ? s : activation;
}

namespace {

// Carries the application's answer to the pending request. A refusal is passed on and the current
// filter stays; with ZB_OK the pending list is put in force before the peer is told.
template <typename Range>
ZB_STATUS filterResponse(uint16_t handle, ZB_STATUS status, bool net) {
    GnConnection* c = byHandle(handle);
    if (c == nullptr) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog,
                    net ? "Filter net type request for non-existent connection handle\n"
                        : "Filter multicast request for non-existent connection handle\n");
        return ZB_STATUS_NOT_CONNECTED;
    }
    PAN_FILTER_LIST* pending = net ? &c->pendingNetTypes : &c->pendingMulticast;
    ZB_STATUS result;
    if (status != ZB_OK) {
        result = net ? ZB_BNEP_SendNetFilterResponse(handle, status) : ZB_BNEP_SendMulticastFilterResponse(handle, status);
    } else {
        const PAN_FILTER_LIST* defaults = net ? activeDefaultNetTypes() : activeDefaultMulticast();
        // A pending list with no ranges brings back the default of the active role. A default
        // without ranges is passed as null, which gives an empty list, and that means no
        // filtering.
        result = applyList(net ? &c->netTypes : &c->multicast, pending, defaults->ranges != nullptr ? defaults : nullptr,
                           sizeof(Range),
                           net ? ZB_BNEP_FILTER_NET_FAILED_MAX_LIMIT_REACHED : ZB_BNEP_FILTER_MULTI_FAILED_MAX_LIMIT_REACHED);
        if (result == ZB_OK)
            result = net ? ZB_BNEP_SendNetFilterResponse(handle, ZB_OK) : ZB_BNEP_SendMulticastFilterResponse(handle, ZB_OK);
    }
    // The pending list was copied, not moved, by applyList, so it is freed in either case. The new
    // lookup covers a connection that ended during the BNEP call.
    if (GnConnection* still = byHandle(handle)) freeList(net ? &still->pendingNetTypes : &still->pendingMulticast);
    return result;
}

} // namespace

ZB_STATUS gnNetFilterResponse(uint16_t handle, ZB_STATUS status) {
    return filterResponse<BNEP_NET_TYPE_RANGE>(handle, status, true);
}

ZB_STATUS gnMulticastFilterResponse(uint16_t handle, ZB_STATUS status) {
    return filterResponse<BNEP_MULTICAST_RANGE>(handle, status, false);
}

ZB_STATUS gnSetUpForTesting(uint32_t role, PAN_CONNECT_IND connectInd, PAN_NET_FILTER_IND netFilterInd,
                            const PAN_FILTER_LIST* defaultNetTypes, PAN_MULTICAST_FILTER_IND multicastFilterInd,
                            const PAN_FILTER_LIST* defaultMulticast, uint32_t deliverAll) {
    const bool first = !registered(PAN_ROLE_GN) && !registered(PAN_ROLE_NAP);
    gPan->registeredRoles |= role;
    if (first) {
        gGn = static_cast<GnContext*>(ZB_Calloc(sizeof(GnContext)));
        if (gGn == nullptr) return ZB_STATUS_OUT_OF_MEMORY;
        gGn->bnep = {bnepDisconnectInd, bnepDataInd, bnepNetFilterInd, bnepMulticastFilterInd};
    }
    // The handlers go into the NAP fields for either role; filterInd falls back to them when the
    // GN handler is null.
    gGn->napConnectInd = connectInd;
    gGn->napNetFilterInd = netFilterInd;
    gGn->napMulticastFilterInd = multicastFilterInd;
    gGn->napDefaultNetTypes = defaultNetTypes != nullptr ? *defaultNetTypes : PAN_FILTER_LIST{};
    gGn->napDefaultMulticast = defaultMulticast != nullptr ? *defaultMulticast : PAN_FILTER_LIST{};
    gGn->deliverAll = deliverAll;
    return ZB_OK;
}

uint16_t gnOpenForTesting(uint32_t role, const uint8_t* address, uint16_t cid, const PAN_CONNECTION_CALLBACKS* cb) {
    if (gGn == nullptr) return 0;
    const uint16_t handle = ZB_BNEP_OpenForTesting(address, cid, PAN_RoleToUuid(role), PAN_UUID_PANU, &gGn->bnep);
    if (handle == 0) return 0;
    GnConnection* c = append(address);
    if (c == nullptr) return 0;
    c->callbacks = *cb;
    // Puts the record in the state an incoming request would have, so bnepConnectCfm below takes
    // its normal path to state 3.
    c->state = 1;
    c->handle = handle;
    if (activateRole(c, role) != ZB_OK) {
        removeRecord(c);
        return 0;
    }
    bnepConnectCfm(handle, address, ZB_OK);
    return handle;
}

uint32_t gnStateForTesting(uint16_t handle) {
    const GnConnection* c = byHandle(handle);
    return c != nullptr ? c->state : 0;
}

// Frees everything at once without calling the applications' close or disconnectInd. Pending and
// active filter lists go first, while gGn still holds the defaults they are compared with.
void gnShutdown() {
    if (gGn == nullptr) return;
    for (uint8_t i = 0; i < gGn->count; ++i) {
        GnConnection& c = gGn->connections[i];
        freeUnlessDefault(&c.netTypes, &gGn->gnDefaultNetTypes, &gGn->napDefaultNetTypes);
        freeUnlessDefault(&c.multicast, &gGn->gnDefaultMulticast, &gGn->napDefaultMulticast);
        freeList(&c.pendingNetTypes);
        freeList(&c.pendingMulticast);
    }
    freeAllForward();
    if (gGn->napRecord != 0) (void)ZB_SDPDB_RemoveServiceRecord(gGn->napRecord);
    freeRecord(&gNapRecord);
    ZB_Free(gGn);
    gGn = nullptr;
    if (gPan != nullptr) {
        // Clears the role bits directly rather than through deregisterRole, which could free gPan;
        // ZB_PAN_Shutdown still needs it to release the receive buffer.
        gPan->registeredRoles &= ~(PAN_ROLE_GN | PAN_ROLE_NAP);
        gPan->activeRole = 0;
    }
}

} // namespace pan

using namespace pan;

// The function that activateRole hands to the open callback. It splits a host frame into header
// fields and payload and gives them to forward.
ZB_STATUS PAN_GN_SendFromHost(const uint8_t* frame, uint16_t length) {
    if (gGn == nullptr || gGn->count == 0) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "BNEP write completed for non-existent connection handle\n");
        return ZB_STATUS_NOT_CONNECTED;
    }
    // Shorter than its Ethernet header: nothing to send.
    if (frame == nullptr || length < PAN_ETHERNET_HEADER) return ZB_STATUS_INVALID_PARAMETERS;
    const uint8_t* destination = frame;
    const uint8_t* source = frame + 6;
    // Bytes 12 and 13 hold the protocol, high byte first: 0x86, 0xDD gives 0x86DD.
    const uint16_t protocol = uint16_t(frame[12] << 8 | frame[13]);
    uint16_t payloadLength = uint16_t(length - PAN_ETHERNET_HEADER);
    if (payloadLength > PAN_MAX_FRAME - PAN_ETHERNET_HEADER) return ZB_STATUS_MTU_EXCEEDED;
    // This connection serves to reach a resume callback, not to choose who receives the frame.
    // Group or unknown destinations match no record, so the first one stands in.
    GnConnection* from = byAddress(destination);
    if (from == nullptr) from = &gGn->connections[0];
    const uint16_t fromHandle = from->handle;
    const ZB_STATUS s = forward(destination, source, protocol, nullptr, 0, frame + PAN_ETHERNET_HEADER, payloadLength,
                                from, true);
    // The frame is dropped, but the host is resumed and gets ZB_OK, so one failure does not stall
    // its sending.
    if (s != ZB_OK)
        if (GnConnection* c = byHandle(fromHandle); c != nullptr && c->callbacks.resume != nullptr) c->callbacks.resume();
    return ZB_OK;
}
