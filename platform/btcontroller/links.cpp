/*
 * Keeps the table of links by handle and turns host commands and frames from the air into changes
 * of that table, frames to the peer and HCI events. A connection starts as an entry in a map of
 * pages or synchronous requests keyed by the peer's address; an accept turns the entry into a
 * Link, while a refusal, timeout or cancel removes it and reports a failure with handle 0. A
 * synchronous link hangs on a BR/EDR link and goes down with it. Timers capture an address or a
 * handle and look the entry up again when they fire, as it may be gone by then.
 */
#include "platform/btcontroller/links.h"

#include <vector>

#include "platform/btcontroller/hci.h"
#include "platform/btcontroller/link_cipher.h"
#include "platform/btcontroller/sco_link.h"

namespace tessel::btc {

namespace ev = hci::event;
namespace st = hci::status;

void Links::reset() {
    links_.clear();
    outgoingPages_.clear();
    incomingPages_.clear();
    incomingSyncs_.clear();
    outgoingSyncs_.clear();
}

// Works from the tables but leaves them as they are, so it has to run before reset() empties them.
void Links::announceReset() {
    for (auto& [h, l] : links_) {
        Writer w;
        w.u8(static_cast<uint8_t>(l.transport)).u8(st::kConnectionTimeout);
        air_.send(AirType::Disconnect, l.peer, w);
    }
    for (auto& [a, page] : outgoingPages_) air_.send(AirType::PageCancel, a);
}

// ---- the link table ----------------------------------------------------------------

uint16_t Links::allocateHandle() {
    // The lowest free handle is taken, so a handle is used again as soon as its link is dropped. 0
    // means that all handles up to 0x0EFF are in use.
    for (uint16_t h = 0x0001; h <= 0x0EFF; ++h)
        if (!links_.count(h)) return h;
    return 0;
}

Link* Links::byHandle(uint16_t h) {
    auto it = links_.find(h);
    return it == links_.end() ? nullptr : &it->second;
}

Link* Links::to(const BdAddr& peer, Transport t) {
    // Runs in handle order, so where two LE links lead to the same peer, the one with the lower
    // handle is found; leLink tells them apart.
    for (auto& [h, l] : links_)
        if (l.peer == peer && l.transport == t) return &l;
    return nullptr;
}

// Replaces a link that already has this handle. The reference stays good while other links come
// and go, as std::map doesn't move its elements, and ends when this link is erased.
Link& Links::add(const Link& l) {
    links_[l.handle] = l;
    return links_[l.handle];
}

void Links::dropLink(uint16_t handle, uint8_t reason, bool notifyPeer) {
    Link* l = byHandle(handle);
    if (!l) return;
    if (l->transport == Transport::BrEdr) {
        // The handles are collected first because dropLink erases from links_, which would break
        // the loop's iterator. The synchronous links go before their ACL, so the host sees their
        // Disconnection Complete events first.
        std::vector<uint16_t> syncs;
        for (auto& [h, s] : links_)
            if (s.transport == Transport::Sco && s.aclHandle == handle) syncs.push_back(h);
        for (uint16_t h : syncs) dropLink(h, reason, notifyPeer);
    }
    l = byHandle(handle);
    if (notifyPeer) sendDisconnect(*l, reason);
    timers_.cancel(l->modeTimer);
    Writer e;
    // When our host asked for the disconnection, its reason goes to the peer and the host itself
    // reads Local Host Terminated. Otherwise the host gets the reason passed in.
    e.u8(st::kSuccess).u16(handle).u8(notifyPeer ? st::kLocalHostTerminated : reason);
    links_.erase(handle);
    host_.event(ev::kDisconnectionComplete, e);
}

void Links::sendDisconnect(const Link& l, uint8_t reason) {
    Writer w;
    w.u8(static_cast<uint8_t>(l.transport)).u8(reason);
    // The peer looks this address up as its own local address on the link (leLink), which picks
    // the right one of several LE links.
    if (l.transport == Transport::Le) w.bytes(l.peerAddr);
    air_.send(AirType::Disconnect, l.peer, w);
}

// The Disconnect is sent here and dropLink called without notifyPeer, so that our host also reads
// MIC Failure and not Local Host Terminated. The link is erased on return, so l must not be used
// afterwards.
void Links::micFailure(Link& l) {
    sendDisconnect(l, st::kMicFailure);
    dropLink(l.handle, st::kMicFailure, false);
}

Link* Links::leLink(const BdAddr& peer, const BdAddr& local) {
    for (auto& [h, l] : links_)
        if (l.peer == peer && l.transport == Transport::Le && l.leLocalAddr == local) return &l;
    return to(peer, Transport::Le);
}

void Links::peerGone(const BdAddr& peer) {
    std::vector<uint16_t> gone;
    // Synchronous links are left out, as dropLink takes them down with their ACL. Handles are
    // gathered first because dropping a link changes the map.
    for (auto& [h, l] : links_)
        if (l.peer == peer && l.transport != Transport::Sco) gone.push_back(h);
    for (uint16_t h : gone) dropLink(h, st::kConnectionTimeout, false);
    // A page still waiting for the host's answer goes without a Connection Complete. Its timer is
    // cancelled too, or it would later look for an entry under this address.
    if (auto it = incomingPages_.find(peer); it != incomingPages_.end()) {
        timers_.cancel(it->second.timer);
        incomingPages_.erase(it);
    }
    incomingSyncs_.erase(peer);
}

// ---- events several paths share ------------------------------------------------------

void Links::connectionComplete(uint8_t s, uint16_t h, const BdAddr& a, uint8_t linkType, uint8_t enc) {
    Writer w;
    w.u8(s).u16(h).bytes(a).u8(linkType).u8(enc);
    host_.event(ev::kConnectionComplete, w);
}

void Links::roleChange(const BdAddr& a, uint8_t role) {
    Writer w;
    w.u8(st::kSuccess).bytes(a).u8(role);
    host_.event(ev::kRoleChange, w);
}

void Links::encryptionChange(uint8_t s, const Link& l) {
    // Reads l.encrypted, so the caller has to set the new state before it reports the change.
    const uint8_t enabled = !l.encrypted ? 0 : l.transport == Transport::BrEdr && secureConnections(l) ? 2 : 1;
    Writer w;
    w.u8(s).u16(l.handle).u8(enabled);
    host_.event(ev::kEncryptionChange, w);
}

// ---- paging -------------------------------------------------------------------------

void Links::page(const BdAddr& a, bool allowRoleSwitch) {
    OutgoingPage page;
    page.allowRoleSwitch = allowRoleSwitch;
    // The timer goes through pageFailed, which does nothing once the page was accepted, refused or
    // cancelled. The address is captured by value because the caller's reference may not live that
    // long.
    page.timer = timers_.schedule(settings_.pageTimeoutMs(), [this, a] { pageFailed(a, st::kPageTimeout); });
    outgoingPages_[a] = page;
    Writer w;
    w.u8(1).u24(settings_.classOfDevice());
    writeDeviceInfo(w, settings_.deviceInfo());
    air_.send(AirType::Page, a, w);
}

void Links::cancelPage(const BdAddr& a) {
    air_.send(AirType::PageCancel, a);
    // The host still gets a Connection Complete for the page it cancelled, with Unknown Connection
    // Identifier as its status.
    pageFailed(a, st::kUnknownConnectionId);
}

void Links::pageFailed(const BdAddr& a, uint8_t s) {
    auto it = outgoingPages_.find(a);
    // A page ends once: whichever of timeout, cancel or reject comes first removes the entry, and
    // a later one finds nothing to report.
    if (it == outgoingPages_.end()) return;
    timers_.cancel(it->second.timer);
    outgoingPages_.erase(it);
    connectionComplete(s, 0, a, 1);
}

void Links::acceptPage(const BdAddr& a, uint8_t role) {
    // A request from this address must be waiting (pageWaiting), as the iterator is used without a
    // test. The entry is copied before the erase because its device information goes into the
    // link.
    auto it = incomingPages_.find(a);
    IncomingPage in = it->second;
    timers_.cancel(in.timer);
    incomingPages_.erase(it);
    Link l;
    l.handle = allocateHandle();
    l.transport = Transport::BrEdr;
    l.peer = a;
    l.role = role == 0 ? 0 : 1;
    l.peerInfo = in.info;
    Writer w;
    w.u8(l.role);
    writeDeviceInfo(w, settings_.deviceInfo());
    air_.send(AirType::PageAccept, a, w);
    links_[l.handle] = l;
    // Role Change is reported only when accepting made us central, the acceptor being peripheral
    // otherwise, and it comes before Connection Complete.
    if (l.role == 0) roleChange(a, 0);
    connectionComplete(st::kSuccess, l.handle, a, 1);
}

void Links::rejectPage(const BdAddr& a, uint8_t reason) {
    // As in acceptPage, a request from this address must be waiting.
    auto it = incomingPages_.find(a);
    timers_.cancel(it->second.timer);
    incomingPages_.erase(it);
    Writer w;
    w.u8(reason);
    air_.send(AirType::PageReject, a, w);
    connectionComplete(reason, 0, a, 1);
}

void Links::pageHeard(const AirFrame& f) {
    Reader r(f.payload);
    IncomingPage in;
    in.linkType = r.u8();
    in.classOfDevice = r.u24();
    auto info = readDeviceInfo(r);
    if (!info) return;
    in.info = *info;
    if (!cfg_.bredr || !(settings_.scanEnable() & 0x02)) return; // not connectable: the pager times out
    // One BR/EDR link and one waiting request per peer: a second page is refused on the air and
    // our host hears nothing of it.
    if (acl(f.src) || incomingPages_.count(f.src)) {
        Writer w;
        w.u8(st::kConnectionAlreadyExists);
        air_.send(AirType::PageReject, f.src, w);
        return;
    }
    BdAddr a = f.src;
    // If the host doesn't answer in time, the pager gets a reject and our host a Connection
    // Complete with the same status. The callback looks the entry up again, since accept, reject
    // or cancel may have removed it.
    in.timer = timers_.schedule(settings_.connectionAcceptTimeoutMs(), [this, a] {
        auto it = incomingPages_.find(a);
        if (it == incomingPages_.end()) return;
        it->second.timer = 0;
        incomingPages_.erase(it);
        Writer w;
        w.u8(st::kConnectionAcceptTimeout);
        air_.send(AirType::PageReject, a, w);
        connectionComplete(st::kConnectionAcceptTimeout, 0, a, 1);
    });
    incomingPages_[a] = in;
    Writer w;
    w.bytes(a).u24(in.classOfDevice).u8(1);
    host_.event(ev::kConnectionRequest, w);
}

void Links::pageAccepted(const AirFrame& f) {
    auto it = outgoingPages_.find(f.src);
    Reader r(f.payload);
    uint8_t acceptorRole = r.u8();
    auto info = readDeviceInfo(r);
    // Frames without readable device information or with a role above 1 end here too. The pager
    // side then makes no link, and a page entry that is still there stays until its own timer
    // fires.
    if (it == outgoingPages_.end() || !info || acceptorRole > 1) {
        // Cancelled meanwhile: take the link down again.
        Writer w;
        w.u8(uint8_t(Transport::BrEdr)).u8(st::kLocalHostTerminated);
        air_.send(AirType::Disconnect, f.src, w);
        return;
    }
    timers_.cancel(it->second.timer);
    outgoingPages_.erase(it);
    Link l;
    l.handle = allocateHandle();
    l.peer = f.src;
    // The frame carries the acceptor's role and ours is the other one: an acceptor with role 0
    // makes us 1. A pager expects to be central, so only becoming peripheral is reported as a Role
    // Change.
    l.role = acceptorRole == 0 ? 1 : 0;
    l.peerInfo = *info;
    links_[l.handle] = l;
    if (l.role == 1) roleChange(f.src, 1);
    connectionComplete(st::kSuccess, l.handle, f.src, 1);
}

void Links::pageCancelled(const AirFrame& f) {
    auto it = incomingPages_.find(f.src);
    if (it == incomingPages_.end()) return;
    timers_.cancel(it->second.timer);
    incomingPages_.erase(it);
    // To our host the cancelled request looks like a page that timed out.
    connectionComplete(st::kPageTimeout, 0, f.src, 1);
}

// ---- synchronous links ------------------------------------------------------------------

void Links::setupSync(const Link& acl, bool legacy, uint16_t packetTypes) {
    OutgoingSync s;
    s.aclHandle = acl.handle;
    s.legacy = legacy;
    s.linkType = SyncLinkTypeFor(packetTypes, s.legacy);
    // Kept by peer address, so there is one pending request per peer and a new one replaces it.
    // syncAccepted and syncRejected find the link type and the legacy flag here, as the peer's
    // frames don't repeat them.
    outgoingSyncs_[acl.peer] = s;
    Writer w;
    w.u8(s.linkType);
    air_.send(AirType::SyncConnect, acl.peer, w);
}

void Links::syncHeard(const AirFrame& f) {
    uint8_t linkType = f.payload[0];
    Link* a = acl(f.src);
    // A synchronous link needs an ACL to the same peer and no other request from it waiting; types
    // other than 0 (SCO) and 2 (eSCO) are refused as well.
    if (!a || incomingSyncs_.count(f.src) || (linkType != 0 && linkType != 2)) {
        Writer w;
        w.u8(st::kRejectedLimitedResources);
        air_.send(AirType::SyncReject, f.src, w);
        return;
    }
    if (linkType == 2 && cfg_.refuseEsco) {
        Writer w;
        w.u8(st::kUnsupportedRemoteFeature);
        air_.send(AirType::SyncReject, f.src, w);
        return;
    }
    // No timer is set, unlike for a page: the request waits until the host answers, the peer goes
    // or a reset clears it.
    IncomingPage in;
    in.linkType = linkType;
    incomingSyncs_[f.src] = in;
    Writer w;
    w.bytes(f.src).u24(a->peerInfo.classOfDevice).u8(linkType);
    host_.event(ev::kConnectionRequest, w);
}

void Links::syncComplete(uint8_t s, uint16_t h, const BdAddr& a, uint8_t linkType, bool legacy) {
    // Connection Complete has no room for the eSCO parameters, and the link type is reported as 0
    // whatever was negotiated.
    if (legacy) return connectionComplete(s, h, a, 0);
    Writer w;
    bool esco = linkType == 2;
    w.u8(s).u16(h).bytes(a).u8(linkType).u8(esco ? 0x06 : 0).u8(esco ? 0x02 : 0).u16(cfg_.scoLength)
        .u16(cfg_.scoLength).u8(0x02);
    host_.event(ev::kSynchronousConnectionComplete, w);
}

Link* Links::openSync(const BdAddr& a, uint8_t linkType) {
    Link* base = acl(a);
    if (!base) return nullptr;
    Link l;
    l.handle = allocateHandle();
    l.transport = Transport::Sco;
    l.peer = a;
    l.role = base->role;
    l.linkType = linkType;
    // This handle is how dropLink finds the synchronous links that go down with an ACL.
    l.aclHandle = base->handle;
    return &add(l);
}

void Links::acceptSync(const BdAddr& a) {
    // Call only while syncWaiting(a) holds, as operator[] would otherwise add an empty entry. The
    // link type is copied out before the entry is erased.
    IncomingPage in = incomingSyncs_[a];
    incomingSyncs_.erase(a);
    Link* l = openSync(a, in.linkType);
    // The ACL may have gone while the host was deciding. The host then gets a failure and no
    // SyncAccept is sent.
    if (!l) return syncComplete(st::kUnknownConnectionId, 0, a, in.linkType, false);
    air_.send(AirType::SyncAccept, a);
    syncComplete(st::kSuccess, l->handle, a, in.linkType, false);
}

void Links::rejectSync(const BdAddr& a, uint8_t reason) {
    IncomingPage in = incomingSyncs_[a];
    incomingSyncs_.erase(a);
    Writer w;
    w.u8(reason);
    air_.send(AirType::SyncReject, a, w);
    syncComplete(reason, 0, a, in.linkType, false);
}

void Links::syncAccepted(const AirFrame& f) {
    auto it = outgoingSyncs_.find(f.src);
    // An answer to a request that is no longer pending is ignored.
    if (it == outgoingSyncs_.end()) return;
    OutgoingSync s = it->second;
    outgoingSyncs_.erase(it);
    Link* l = openSync(f.src, s.linkType);
    if (!l) return;
    syncComplete(st::kSuccess, l->handle, f.src, s.linkType, s.legacy);
}

void Links::syncRejected(const AirFrame& f) {
    auto it = outgoingSyncs_.find(f.src);
    if (it == outgoingSyncs_.end()) return;
    OutgoingSync s = it->second;
    outgoingSyncs_.erase(it);
    syncComplete(f.payload[0], 0, f.src, s.linkType, s.legacy);
}

// ---- link policy ----------------------------------------------------------------------

void Links::setMode(Link& l, uint8_t mode, uint16_t interval, bool tellPeer) {
    // A hold timer from an earlier mode must not fire into the new one and end it.
    timers_.cancel(l.modeTimer);
    l.mode = mode;
    if (tellPeer) {
        Writer a;
        a.u8(mode).u16(interval);
        air_.send(AirType::ModeChange, l.peer, a);
    }
    Writer w;
    w.u8(st::kSuccess).u16(l.handle).u8(mode).u16(interval);
    host_.event(ev::kModeChange, w);
    if (mode == 1) {
        // Hold ends by itself after its interval.
        uint16_t h = l.handle;
        // The interval counts slots of 625 microseconds and the timer takes milliseconds, rounded
        // down: 1600 slots are 1000 ms, 3 slots 1 ms. The handle is captured because the link may
        // be dropped during the hold. Each side runs its own timer, so the return to mode 0 isn't
        // sent to the peer.
        l.modeTimer = timers_.schedule(uint64_t(interval) * 625 / 1000, [this, h] {
            if (Link* x = byHandle(h)) {
                x->modeTimer = 0;
                setMode(*x, 0, 0, false);
            }
        });
    }
}

void Links::switchRole(Link& l, uint8_t role) {
    l.role = role;
    Writer w;
    // The frame carries our new role; the peer takes the opposite one in roleSwitchHeard.
    w.u8(role);
    air_.send(AirType::RoleSwitch, l.peer, w);
    roleChange(l.peer, role);
}

// ---- data and link changes from the peer --------------------------------------------------

void Links::disconnectHeard(const AirFrame& f) {
    Reader r(f.payload);
    uint8_t t = r.u8(), reason = r.u8();
    if (t > 2) return;
    if (t == uint8_t(Transport::Sco)) {
        // Any synchronous link to that peer: there is at most one here.
        for (auto& [h, l] : links_)
            if (l.peer == f.src && l.transport == Transport::Sco) {
                // dropLink erases the element the loop stands on, so the loop must not go on after
                // it.
                dropLink(h, reason, false);
                return;
            }
        return;
    }
    // An LE Disconnect may carry our address on the link, in 6 octets. Without it, as
    // announceReset sends the frame, the first LE link to the peer is taken.
    Link* l = t == uint8_t(Transport::Le) && r.remaining() == 6 ? leLink(f.src, r.array<6>())
                                                                 : to(f.src, static_cast<Transport>(t));
    if (l) dropLink(l->handle, reason, false);
}

void Links::aclHeard(const AirFrame& f) {
    Reader r(f.payload);
    uint8_t t = r.u8(), pb = r.u8();
    // The top bit of the transport octet marks a sealed packet and is cleared before the transport
    // is compared. A sealed LE packet then reads as transport, boundary, counter(4), our
    // address(6), data with MIC.
    const bool sealed = t & link_cipher::kSealed;
    t &= uint8_t(~link_cipher::kSealed);
    const uint32_t counter = sealed ? r.u32() : 0;
    // A sealed LE packet names its link by our address on it.
    const bool named = sealed && t == uint8_t(Transport::Le);
    const BdAddr mine = named ? r.array<6>() : BdAddr{};
    // Tested once after all the header reads, before the values read are used to look up a link.
    if (!r.ok()) return;
    auto data = r.rest();
    if (t > 1 || pb > 3) return;
    // A sealed packet may be longer by its MIC: 1028 octets against 1024 in the clear.
    if (data.size() > 1024 + (sealed ? link_cipher::kMicSize : 0)) return; // longer than any packet
    Link* l = named ? leLink(f.src, mine) : to(f.src, static_cast<Transport>(t));
    if (!l) return;
    if (sealed) {
        // Without the peer's key, under another one, or altered on the way, the MIC fails.
        std::optional<Bytes> plain;
        // The addresses stand in the order from peer to us, which gives the same direction value
        // the peer used in aclOut. Swapped, the nonce would differ and the MIC would fail.
        if (l->rxKey) plain = link_cipher::open(*l->rxKey, counter, link_cipher::direction(l->peer, cfg_.address), data);
        // micFailure erases the link, so nothing may touch l after this.
        if (!plain) return micFailure(*l);
        host_.deliverAcl(l->handle, pb, *plain);
        return;
    }
    host_.deliverAcl(l->handle, pb, data);
}

void Links::syncDataHeard(const AirFrame& f) {
    for (auto& [h, l] : links_)
        if (l.peer == f.src && l.transport == Transport::Sco) {
            host_.deliverSco(h, f.payload);
            return;
        }
}

void Links::roleSwitchHeard(const AirFrame& f) {
    Link* l = acl(f.src);
    if (!l || f.payload[0] > 1) return;
    // The frame names the sender's new role, so 0 from the peer makes us 1.
    l->role = f.payload[0] == 0 ? 1 : 0;
    roleChange(f.src, l->role);
}

void Links::modeChangeHeard(const AirFrame& f) {
    Link* l = acl(f.src);
    Reader r(f.payload);
    uint8_t mode = r.u8();
    uint16_t interval = r.u16();
    if (!l || mode > 2) return;
    // The peer already knows its mode; telling it again would send the change back and forth
    // between the two sides without end.
    setMode(*l, mode, interval, false);
}

} // namespace tessel::btc
