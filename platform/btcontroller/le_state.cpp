#include "platform/btcontroller/le_state.h"

#include <algorithm>

#include "platform/btcontroller/hci.h"

namespace tessel::btc {

namespace st = hci::status;
namespace le_ev = hci::le_event;

void LowEnergy::reset() {
    randomAddress.reset();
    whiteList.clear();
    resolvingList.clear();
    addressResolution = false;
    adv = {};
    scan = {};
    initiating.reset();
    defaultAllPhys = 0x03;
    defaultTxPhys = defaultRxPhys = 0x01;
}

BdAddr LowEnergy::advertisingAddress() const {
    return adv.ownType == 1 && randomAddress ? *randomAddress : cfg_.address;
}
uint8_t LowEnergy::advertisingAddressType() const { return adv.ownType == 1 && randomAddress ? 1 : 0; }
BdAddr LowEnergy::scannerAddress(uint8_t ownType) const {
    return ownType == 1 && randomAddress ? *randomAddress : cfg_.address;
}

void LowEnergy::connectionComplete(uint8_t s, uint16_t h, uint8_t role, uint8_t peerType, const BdAddr& peer,
                                   uint16_t interval, uint16_t latency, uint16_t timeout) {
    Writer w;
    w.u8(s).u16(h).u8(role).u8(peerType).bytes(peer).u16(interval).u16(latency).u16(timeout)
        .u8(role == 1 ? 0x01 : 0x00);
    host_.leEvent(le_ev::kConnectionComplete, w);
}

void LowEnergy::connectionComplete(uint8_t s, uint16_t h, uint8_t role, const PeerAddress& peer, uint16_t interval,
                                   uint16_t latency, uint16_t timeout) {
    if (!host_.leEventUnmasked(le_ev::kEnhancedConnectionComplete))
        return connectionComplete(s, h, role, peer.type, peer.address, interval, latency, timeout);
    // A resolved peer has the identity types 2 and 3; the local private
    // address is all zeros, as this controller makes none of its own.
    const BdAddr none{};
    Writer w;
    w.u8(s).u16(h).u8(role).u8(uint8_t(peer.type | (peer.resolved ? 0x02 : 0x00))).bytes(peer.address).bytes(none)
        .bytes(peer.resolved ? peer.privateAddress : none).u16(interval).u16(latency).u16(timeout)
        .u8(role == 1 ? 0x01 : 0x00);
    host_.leEvent(le_ev::kEnhancedConnectionComplete, w);
}

uint8_t LowEnergy::addToResolvingList(const ResolvingEntry& entry) {
    auto it = std::find_if(resolvingList.begin(), resolvingList.end(), [&](const ResolvingEntry& e) {
        return e.type == entry.type && e.identity == entry.identity;
    });
    if (it != resolvingList.end()) {
        if (!entry.vendor) return st::kInvalidParameters;
        *it = entry;
        return st::kSuccess;
    }
    if (resolvingList.size() >= cfg_.resolvingListSize) return st::kMemoryCapacityExceeded;
    resolvingList.push_back(entry);
    return st::kSuccess;
}

uint8_t LowEnergy::removeFromResolvingList(uint8_t type, const BdAddr& identity) {
    auto it = std::find_if(resolvingList.begin(), resolvingList.end(),
                           [&](const ResolvingEntry& e) { return e.type == type && e.identity == identity; });
    if (it == resolvingList.end()) return st::kUnknownConnectionId;
    resolvingList.erase(it);
    return st::kSuccess;
}

PeerAddress LowEnergy::resolve(uint8_t type, const BdAddr& a) const {
    PeerAddress peer{type, a};
    if ((type & 1) != 1) return peer;
    for (const ResolvingEntry& e : resolvingList) {
        if (!(addressResolution || e.vendor) || !resolvesWith(e.peerIrk, a)) continue;
        return PeerAddress{e.type, e.identity, true, a};
    }
    return peer;
}

void LowEnergy::connectionUpdated(Link& l, uint16_t interval, uint16_t latency, uint16_t timeout) {
    l.interval = interval;
    l.latency = latency;
    l.leTimeout = timeout;
    Writer w;
    w.u8(st::kSuccess).u16(l.handle).u16(interval).u16(latency).u16(timeout);
    host_.leEvent(le_ev::kConnectionUpdateComplete, w);
}

void LowEnergy::lengthsExchanged(const Link& l) {
    constexpr uint8_t kDataLengthExtension = 0x20;
    if (!(settings_.leFeatures()[0] & kDataLengthExtension) || !(l.peerInfo.leFeatures[0] & kDataLengthExtension))
        return;
    Writer w;
    w.u16(l.handle).u16(251).u16(2120).u16(251).u16(2120);
    host_.leEvent(le_ev::kDataLengthChange, w);
}

void LowEnergy::phyChosen(uint16_t handle) {
    Link* l = links_.byHandle(handle);
    if (!l || !cfg_.le2mPhy || !(l->peerInfo.leFeatures[1] & 0x01)) return;
    const bool tx2m = !(defaultAllPhys & 0x01) && (defaultTxPhys & 0x02);
    const bool rx2m = !(defaultAllPhys & 0x02) && (defaultRxPhys & 0x02);
    if (!tx2m || !rx2m) return;
    l->txPhy = l->rxPhy = 2;
    Writer w;
    w.u8(st::kSuccess).u16(handle).u8(2).u8(2);
    host_.leEvent(le_ev::kPhyUpdateComplete, w);
}

// ---- advertising ---------------------------------------------------------------------

void LowEnergy::startAdvertising() {
    adv.enabled = true;
    advertiseOnce();
    if (adv.type == 1) {
        // High duty cycle directed advertising lasts 1.28 s at most.
        adv.directedTimeout = timers_.schedule(1280, [this] {
            adv.directedTimeout = 0;
            stopAdvertising();
            connectionComplete(st::kDirectedAdvertisingTimeout, 0, 1, 0, adv.peerAddr, 0, 0, 0);
        });
    }
}

void LowEnergy::stopAdvertising() {
    adv.enabled = false;
    timers_.cancel(adv.timer);
    timers_.cancel(adv.directedTimeout);
}

void LowEnergy::advertiseOnce() {
    adv.timer = 0;
    if (!adv.enabled) return;
    Writer w;
    w.u8(adv.type).u8(advertisingAddressType()).bytes(advertisingAddress()).u8(adv.peerType).bytes(adv.peerAddr);
    bool directed = adv.type == 1 || adv.type == 4;
    if (directed) w.u8(0);
    else w.u8(static_cast<uint8_t>(adv.data.size())).bytes(adv.data);
    air_.send(AirType::Advertise, kBroadcast, w);
    uint64_t interval = adv.type == 1 ? 4 : std::max<uint64_t>(20, uint64_t(adv.intervalMin) * 625 / 1000);
    adv.timer = timers_.schedule(interval, [this] { advertiseOnce(); });
}

bool LowEnergy::advertiserTakes(bool connectRequest, uint8_t type, const BdAddr& a) const {
    // Directed advertising names its initiator; the policy does not apply.
    if (connectRequest && (adv.type == 1 || adv.type == 4)) return true;
    const uint8_t bit = connectRequest ? 0x02 : 0x01;
    return !(adv.filterPolicy & bit) || whiteListed(resolve(type, a), type, a);
}

void LowEnergy::scanRequestHeard(const AirFrame& f) {
    if (!adv.enabled || (adv.type != 0 && adv.type != 2)) return;
    Reader req(f.payload);
    const uint8_t scannerType = req.u8();
    const BdAddr scanner = req.array<6>();
    if (!req.ok() || !advertiserTakes(false, scannerType, scanner)) return;
    Writer w;
    w.u8(advertisingAddressType()).bytes(advertisingAddress()).u8(static_cast<uint8_t>(adv.scanResponse.size()))
        .bytes(adv.scanResponse);
    air_.send(AirType::ScanResponse, f.src, w);
}

void LowEnergy::connectHeard(const AirFrame& f) {
    Reader r(f.payload);
    uint8_t initType = r.u8();
    BdAddr initAddr = r.array<6>();
    r.u8();
    BdAddr target = r.array<6>();
    uint16_t interval = r.u16(), latency = r.u16(), timeout = r.u16();
    auto info = readDeviceInfo(r);
    bool connectable = adv.enabled && (adv.type == 0 || adv.type == 1 || adv.type == 4);
    bool directedOk = !(adv.type == 1 || adv.type == 4) || initAddr == adv.peerAddr;
    if (!info || !connectable || !directedOk || target != advertisingAddress() ||
        !advertiserTakes(true, initType, initAddr)) {
        Writer w;
        w.u8(st::kConnectionFailedToEstablish);
        writeDeviceInfo(w, settings_.deviceInfo());
        air_.send(AirType::LeConnectResponse, f.src, w);
        return;
    }
    stopAdvertising();
    const PeerAddress peer = resolve(initType, initAddr);
    Link l;
    l.handle = links_.allocateHandle();
    l.transport = Transport::Le;
    l.peer = f.src;
    l.peerAddrType = peer.type;
    l.peerAddr = peer.address;
    l.role = 1;
    l.peerInfo = *info;
    l.leLocalAddr = advertisingAddress();
    l.interval = interval;
    l.latency = latency;
    l.leTimeout = timeout;
    links_.add(l);
    Writer w;
    w.u8(st::kSuccess);
    writeDeviceInfo(w, settings_.deviceInfo());
    air_.send(AirType::LeConnectResponse, f.src, w);
    connectionComplete(st::kSuccess, l.handle, 1, peer, interval, latency, timeout);
    lengthsExchanged(l);
    phyChosen(l.handle);
}

// ---- scanning and initiating ------------------------------------------------------------

void LowEnergy::setScanEnable(bool enable, bool filterDuplicates) {
    if (enable && !scan.enabled) {
        scan.seen.clear();
        scan.scanRequested.clear();
    }
    scan.enabled = enable;
    scan.filterDuplicates = filterDuplicates;
}

void LowEnergy::cancelInitiating() {
    Initiating in = *initiating;
    initiating.reset();
    connectionComplete(st::kUnknownConnectionId, 0, 0, in.peerType, in.peerAddr, 0, 0, 0);
}

bool LowEnergy::whiteListed(uint8_t type, const BdAddr& a) const {
    return whiteList.count({type, a}) || whiteList.count({0xFF, {}});
}

bool LowEnergy::whiteListed(const PeerAddress& peer, uint8_t type, const BdAddr& a) const {
    return whiteListed(type, a) || (peer.resolved && whiteListed(peer.type, peer.address));
}

void LowEnergy::advertisingReport(uint8_t reportType, uint8_t addrType, const BdAddr& a, const PeerAddress& peer,
                                  std::span<const uint8_t> data) {
    // With resolution enabled, a resolved advertiser is reported by its
    // identity, of type 2 or 3.
    if (peer.resolved && addressResolution) return advertisingReport(reportType, peer.type | 0x02, peer.address, {}, data);
    if (scan.filterDuplicates) {
        std::vector<uint8_t> key{addrType};
        key.insert(key.end(), a.begin(), a.end());
        if (!scan.seen.insert({reportType, key}).second) return;
    }
    Writer w;
    w.u8(1).u8(reportType).u8(addrType).bytes(a).u8(static_cast<uint8_t>(data.size())).bytes(data).s8(-60);
    host_.leEvent(le_ev::kAdvertisingReport, w);
}

// A connectable advertisement while initiating: connect if it is the one
// the host asked for (or on the white list).
void LowEnergy::initiateOn(const AirFrame& f, uint8_t addrType, const BdAddr& addr) {
    const PeerAddress peer = resolve(addrType, addr);
    const auto named = [&](uint8_t type, const BdAddr& a) {
        return a == initiating->peerAddr && (type & 1) == (initiating->peerType & 1);
    };
    bool match = initiating->filterPolicy == 1 ? whiteListed(peer, addrType, addr)
                                               : named(addrType, addr) || (peer.resolved && named(peer.type, peer.address));
    if (!match) return;
    initiating->sent = true;
    initiating->routeTo = f.src;
    initiating->targetType = addrType;
    initiating->targetAddr = addr;
    initiating->target = peer;
    Writer w;
    w.u8(initiating->ownType & 1).bytes(scannerAddress(initiating->ownType)).u8(addrType).bytes(addr)
        .u16(initiating->interval).u16(initiating->latency).u16(initiating->timeout);
    writeDeviceInfo(w, settings_.deviceInfo());
    air_.send(AirType::LeConnect, f.src, w);
}

void LowEnergy::advertisementHeard(const AirFrame& f) {
    Reader r(f.payload);
    uint8_t type = r.u8(), addrType = r.u8();
    BdAddr addr = r.array<6>();
    uint8_t directType = r.u8();
    BdAddr direct = r.array<6>();
    r.u8();
    auto data = r.rest();
    if (!r.ok() || type > 4) return;
    bool directed = type == 1 || type == 4;
    if (directed) {
        (void)directType;
        if (direct != cfg_.address && !(randomAddress && direct == *randomAddress)) return;
    }
    if (initiating && !initiating->sent && (type == 0 || directed)) initiateOn(f, addrType, addr);
    if (!scan.enabled) return;
    const PeerAddress peer = resolve(addrType, addr);
    if ((scan.filterPolicy & 1) && !whiteListed(peer, addrType, addr)) return;
    uint8_t reportType = type == 4 ? 1 : type; // low duty directed reports as ADV_DIRECT_IND
    advertisingReport(reportType, addrType, addr, peer, directed ? std::span<const uint8_t>() : data);
    if (scan.type == 1 && (type == 0 || type == 2) && scan.scanRequested.insert(addr).second) {
        Writer w;
        w.u8(scan.ownType & 1).bytes(scannerAddress(scan.ownType)).u8(addrType).bytes(addr);
        air_.send(AirType::ScanRequest, f.src, w);
    }
}

void LowEnergy::scanResponseHeard(const AirFrame& f) {
    if (!scan.enabled || scan.type != 1) return;
    Reader r(f.payload);
    uint8_t addrType = r.u8();
    BdAddr addr = r.array<6>();
    r.u8();
    advertisingReport(0x04, addrType, addr, resolve(addrType, addr), r.rest());
}

void LowEnergy::connectResponseHeard(const AirFrame& f) {
    Reader r(f.payload);
    uint8_t s = r.u8();
    auto info = readDeviceInfo(r);
    if (!initiating || !initiating->sent || initiating->routeTo != f.src) {
        if (s == st::kSuccess) {
            Writer w;
            w.u8(uint8_t(Transport::Le)).u8(st::kLocalHostTerminated);
            air_.send(AirType::Disconnect, f.src, w);
        }
        return;
    }
    if (s != st::kSuccess || !info) {
        initiating->sent = false; // try again at the next advertisement
        return;
    }
    Initiating in = *initiating;
    initiating.reset();
    Link l;
    l.handle = links_.allocateHandle();
    l.transport = Transport::Le;
    l.peer = f.src;
    l.peerAddrType = in.target.type;
    l.peerAddr = in.target.address;
    l.role = 0;
    l.peerInfo = *info;
    l.leLocalAddr = scannerAddress(in.ownType);
    l.interval = in.interval;
    l.latency = in.latency;
    l.leTimeout = in.timeout;
    links_.add(l);
    connectionComplete(st::kSuccess, l.handle, 0, in.target, in.interval, in.latency, in.timeout);
    lengthsExchanged(l);
    phyChosen(l.handle);
}

void LowEnergy::connectionUpdateHeard(const AirFrame& f) {
    Link* l = links_.to(f.src, Transport::Le);
    if (!l) return;
    Reader r(f.payload);
    uint16_t interval = r.u16(), latency = r.u16(), timeout = r.u16();
    connectionUpdated(*l, interval, latency, timeout);
}

} // namespace tessel::btc
