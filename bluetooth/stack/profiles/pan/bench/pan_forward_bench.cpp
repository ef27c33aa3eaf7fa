// Ethernet frames through the NAP's forward path: broadcasts from the host
// to two PANU peers (one copy, two BNEP writes, the resume after both
// confirmations) and general Ethernet BNEP frames from one peer up to the
// host (copied into the host-side frame buffer) and on to the other peer.
// Writes complete through the dispatcher; the channels' transmit queues are
// emptied after every frame (no controller takes the frames).
//
// Beside each, in the same run, the same frames forwarded plainly: the
// destinations decided from the Ethernet header as the NAP decides them
// (every frame to the host, group frames to every peer but the sender, a
// unicast to the peer it names), each BNEP packet written by hand (the same
// header, compressed the same way) into a buffer per peer, and a peer's
// frame rebuilt as an Ethernet frame in a host-side buffer (an 802.1Q tag
// dropped as the NAP's BNEP drops it). Before timing, one frame of each kind,
// and a peer's frame with a tag, is checked to come out of both byte for byte.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "bluetooth/stack/devmgr/devmgr.h"
#include "bluetooth/stack/profiles/bnep/tests/bnep_test_link.h"
#include "bluetooth/stack/profiles/pan/pan.h"
#include "bluetooth/stack/profiles/pan/zb_pan_testing.h"

namespace {

constexpr uint16_t kPayload = 1500;

struct Setup {
    bool ok = false;
    uint16_t cids[2] = {};
    uint16_t handles[2] = {};
    PAN_SEND_FROM_HOST send = nullptr;
    std::vector<uint8_t> fromHost;  // broadcast, as the host hands it over
    std::vector<uint8_t> fromPeer;  // a general Ethernet BNEP frame from peer A, to everyone
    std::vector<uint8_t> fromPeerTagged; // the same with an 802.1Q tag, checked only before timing
    uint64_t resumes = 0;
    uint64_t hostFrames = 0;
    // While set (only for the check before timing): what reached the host
    // and what BNEP handed to L2CAP, by handle.
    bool capture = false;
    std::vector<uint8_t> capturedHost;
    std::map<uint16_t, std::vector<uint8_t>> capturedBnep;
};
Setup gSetup;

void cfm(uint16_t, const uint8_t*, ZB_STATUS) {}
ZB_STATUS open(PAN_SEND_FROM_HOST send) {
    gSetup.send = send;
    return ZB_OK;
}
ZB_STATUS close() { return ZB_OK; }
ZB_STATUS write(const uint8_t* frame, uint16_t length) {
    if (gSetup.capture) gSetup.capturedHost.assign(frame, frame + length);
    gSetup.hostFrames++;
    return ZB_OK;
}
void resume() { gSetup.resumes++; }
void disconnectInd(uint16_t, ZB_STATUS) {}
const PAN_CONNECTION_CALLBACKS kHost = {cfm, open, close, write, resume, disconnectInd};

Setup& setup() {
    static const bool built = [] {
        Setup& s = gSetup;
        if (!bnep_test::start()) return false;
        s.cids[0] = bnep_test::channel(bnep_test::kPeer);
        s.cids[1] = bnep_test::channel(bnep_test::kPeer2);
        if (s.cids[0] == 0 || s.cids[1] == 0) return false;
        if (ZB_PAN_SetUpRoleForTesting(PAN_ROLE_NAP, nullptr, nullptr, nullptr, nullptr, nullptr, 1) != ZB_OK)
            return false;
        s.handles[0] = ZB_PAN_OpenForTesting(PAN_ROLE_NAP, bnep_test::kPeer, s.cids[0], 0, &kHost);
        s.handles[1] = ZB_PAN_OpenForTesting(PAN_ROLE_NAP, bnep_test::kPeer2, s.cids[1], 0, &kHost);
        if (s.handles[0] == 0 || s.handles[1] == 0) return false;
        const uint8_t host[6] = {0x02, 0, 0, 0, 0, 0x01};
        s.fromHost.assign(6, 0xFF);
        s.fromHost.insert(s.fromHost.end(), host, host + 6);
        s.fromHost.push_back(0x08);
        s.fromHost.push_back(0x00);
        for (uint16_t i = 0; i < kPayload; ++i) s.fromHost.push_back(uint8_t(i));
        s.fromPeer = {0x00};
        s.fromPeer.insert(s.fromPeer.end(), s.fromHost.begin(), s.fromHost.begin() + 6);
        s.fromPeer.insert(s.fromPeer.end(), bnep_test::kPeer, bnep_test::kPeer + 6);
        s.fromPeer.insert(s.fromPeer.end(), s.fromHost.begin() + 12, s.fromHost.end());
        s.fromPeerTagged.assign(s.fromPeer.begin(), s.fromPeer.begin() + 13);
        const uint8_t tag[4] = {0x81, 0x00, 0x00, 0x05};
        s.fromPeerTagged.insert(s.fromPeerTagged.end(), tag, tag + 4);
        s.fromPeerTagged.insert(s.fromPeerTagged.end(), s.fromPeer.begin() + 13, s.fromPeer.end());
        s.ok = true;
        return true;
    }();
    (void)built;
    return gSetup;
}

void complete(const Setup& s) {
    for (int i = 0; i < 2; ++i) {
        bnep_test::drain(s.cids[0]);
        bnep_test::drain(s.cids[1]);
        ZB_Dispatch_Run();
    }
}

void BM_NapForwardFromHost(benchmark::State& state) {
    Setup& s = setup();
    if (!s.ok || s.send == nullptr) {
        state.SkipWithError("no NAP connections");
        return;
    }
    const uint64_t before = s.resumes;
    for (auto _ : state) {
        benchmark::DoNotOptimize(s.send(s.fromHost.data(), uint16_t(s.fromHost.size())));
        complete(s);
    }
    if (s.resumes - before != uint64_t(state.iterations())) state.SkipWithError("a frame was not resumed");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.fromHost.size()) * 2);
    state.SetLabel("vs BM_PlainForwardFromHost; goal <= 3x");
}
BENCHMARK(BM_NapForwardFromHost);

void BM_NapForwardFromPeer(benchmark::State& state) {
    Setup& s = setup();
    if (!s.ok) {
        state.SkipWithError("no NAP connections");
        return;
    }
    const uint64_t before = s.hostFrames;
    for (auto _ : state) {
        ZB_BNEP_ReceiveForTesting(s.cids[0], s.fromPeer.data(), uint16_t(s.fromPeer.size()));
        complete(s);
    }
    if (s.hostFrames - before != uint64_t(state.iterations())) state.SkipWithError("a frame missed the host");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.fromHost.size()) * 2);
    state.SetLabel("vs BM_PlainForwardFromPeer; goal <= 3x");
}
BENCHMARK(BM_NapForwardFromPeer);

// The plain forwarder: the NAP's two peers, a packet buffer for each and a
// host-side frame buffer.
constexpr size_t kEthernetHeader = 14;
constexpr size_t kBnepHeaderMax = 15;

struct PlainNap {
    struct Peer {
        uint8_t address[6] = {};
        std::vector<uint8_t> packet = std::vector<uint8_t>(kBnepHeaderMax + kPayload);
        size_t length = 0;
        uint64_t sent = 0;
    };
    uint8_t local[6] = {};
    bool deliverAll = true; // as the NAP under test is set up
    Peer peers[2];
    std::vector<uint8_t> host = std::vector<uint8_t>(kEthernetHeader + kPayload);
    size_t hostLength = 0;
    uint64_t hostFrames = 0;
};

PlainNap& plainNap() {
    static PlainNap nap = [] {
        PlainNap n;
        (void)ZB_DEVMGR_GetCachedLocalBdAddr(n.local); // stays zero while no controller is up, as for the NAP
        std::memcpy(n.peers[0].address, bnep_test::kPeer, 6);
        std::memcpy(n.peers[1].address, bnep_test::kPeer2, 6);
        return n;
    }();
    return nap;
}

bool isGroupAddress(const uint8_t* address) { return (address[0] & 0x01) != 0; }

// One BNEP packet to `peer`: the destination left out when it is the peer,
// the source when it is this device.
size_t writeBnepPacket(uint8_t* out, const uint8_t* peer, const uint8_t* local, const uint8_t* destination,
                       const uint8_t* source, uint16_t protocol, const uint8_t* payload, size_t length) {
    const bool withDestination = std::memcmp(destination, peer, 6) != 0;
    const bool withSource = std::memcmp(source, local, 6) != 0;
    out[0] = withDestination && withSource ? 0x00 : withDestination ? 0x04 : withSource ? 0x03 : 0x02;
    size_t at = 1;
    if (withDestination) {
        std::memcpy(out + at, destination, 6);
        at += 6;
    }
    if (withSource) {
        std::memcpy(out + at, source, 6);
        at += 6;
    }
    out[at++] = uint8_t(protocol >> 8);
    out[at++] = uint8_t(protocol);
    std::memcpy(out + at, payload, length);
    return at + length;
}

// To every peer the frame is for, except the one it came from.
void plainToPeers(PlainNap& nap, const uint8_t* destination, const uint8_t* source, uint16_t protocol,
                  const uint8_t* payload, size_t length) {
    for (PlainNap::Peer& peer : nap.peers) {
        if (!isGroupAddress(destination) && std::memcmp(peer.address, destination, 6) != 0) continue;
        if (std::memcmp(peer.address, source, 6) == 0) continue;
        peer.length = writeBnepPacket(peer.packet.data(), peer.address, nap.local, destination, source, protocol,
                                      payload, length);
        peer.sent++;
    }
}

// An Ethernet frame from the host.
bool plainFromHost(PlainNap& nap, const uint8_t* frame, size_t length) {
    if (length < kEthernetHeader || length - kEthernetHeader > kPayload) return false;
    plainToPeers(nap, frame, frame + 6, uint16_t(frame[12] << 8 | frame[13]), frame + kEthernetHeader,
                 length - kEthernetHeader);
    return true;
}

// A BNEP data packet (no extension headers) from `from`: up to the host as
// an Ethernet frame, then on to the other peers.
bool plainFromPeer(PlainNap& nap, const PlainNap::Peer& from, const uint8_t* packet, size_t length) {
    if (length == 0) return false;
    const uint8_t type = packet[0];
    if (type != 0x00 && type != 0x02 && type != 0x03 && type != 0x04) return false;
    const bool withDestination = type == 0x00 || type == 0x04;
    const bool withSource = type == 0x00 || type == 0x03;
    size_t at = 1;
    if (length < at + (withDestination ? 6 : 0) + (withSource ? 6 : 0) + 2) return false;
    const uint8_t* destination = withDestination ? packet + at : nap.local;
    if (withDestination) at += 6;
    const uint8_t* source = withSource ? packet + at : from.address;
    if (withSource) at += 6;
    uint16_t protocol = uint16_t(packet[at] << 8 | packet[at + 1]);
    at += 2;
    // 802.1Q: the tag control goes and the inner type is the frame's.
    if (protocol == 0x8100) {
        if (length < at + 4) return false;
        protocol = uint16_t(packet[at + 2] << 8 | packet[at + 3]);
        at += 4;
    }
    const size_t payloadLength = std::min<size_t>(length - at, kPayload);
    const uint8_t* payload = packet + at;
    const bool toHost = nap.deliverAll || isGroupAddress(destination) || std::memcmp(destination, nap.local, 6) == 0;
    if (toHost && std::memcmp(source, nap.local, 6) != 0) {
        uint8_t* frame = nap.host.data();
        std::memcpy(frame, destination, 6);
        std::memcpy(frame + 6, source, 6);
        frame[12] = uint8_t(protocol >> 8);
        frame[13] = uint8_t(protocol);
        std::memcpy(frame + kEthernetHeader, payload, payloadLength);
        nap.hostLength = kEthernetHeader + payloadLength;
        nap.hostFrames++;
    }
    plainToPeers(nap, destination, source, protocol, payload, payloadLength);
    return true;
}

void observeWrite(uint16_t handle, const uint8_t* frame, uint16_t length) {
    if (gSetup.capture) gSetup.capturedBnep[handle].assign(frame, frame + length);
}

bool sameBytes(const std::vector<uint8_t>& ours, const std::vector<uint8_t>& plain, size_t plainLength) {
    return ours.size() == plainLength && std::memcmp(ours.data(), plain.data(), plainLength) == 0;
}

// One frame through the NAP with BNEP's writes seen and through the plain
// forwarder: the same packets to each peer and the same frame to the host.
// `fromPeer` is the peer's frame when the frame is not the host's.
bool sameAsNap(Setup& s, PlainNap& nap, bool fromHost, const std::vector<uint8_t>& fromPeer) {
    s.capturedHost.clear();
    s.capturedBnep.clear();
    s.capture = true;
    ZB_BNEP_SetWriteObserverForTesting(observeWrite);
    if (fromHost)
        s.send(s.fromHost.data(), uint16_t(s.fromHost.size()));
    else
        ZB_BNEP_ReceiveForTesting(s.cids[0], fromPeer.data(), uint16_t(fromPeer.size()));
    complete(s);
    ZB_BNEP_SetWriteObserverForTesting(nullptr);
    s.capture = false;

    for (PlainNap::Peer& peer : nap.peers) peer.length = 0;
    nap.hostLength = 0;
    const bool handled = fromHost ? plainFromHost(nap, s.fromHost.data(), s.fromHost.size())
                                  : plainFromPeer(nap, nap.peers[0], fromPeer.data(), fromPeer.size());
    if (!handled) return false;
    // Something must have gone out: from the host to both peers, from peer A
    // to the host and to peer B.
    if (fromHost ? nap.peers[0].length == 0 || nap.peers[1].length == 0
                 : nap.hostLength == 0 || nap.peers[1].length == 0)
        return false;
    for (int i = 0; i < 2; ++i)
        if (!sameBytes(s.capturedBnep[s.handles[i]], nap.peers[i].packet, nap.peers[i].length)) return false;
    return sameBytes(s.capturedHost, nap.host, nap.hostLength);
}

void BM_PlainForwardFromHost(benchmark::State& state) {
    Setup& s = setup();
    PlainNap& nap = plainNap();
    if (!s.ok || s.send == nullptr || !sameAsNap(s, nap, true, s.fromPeer)) {
        state.SkipWithError("the plain forwarder's packets differ from the NAP's");
        return;
    }
    const uint64_t before = nap.peers[0].sent;
    for (auto _ : state) {
        benchmark::DoNotOptimize(plainFromHost(nap, s.fromHost.data(), s.fromHost.size()));
        benchmark::ClobberMemory();
    }
    if (nap.peers[0].sent - before != uint64_t(state.iterations())) state.SkipWithError("a frame was not sent");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.fromHost.size()) * 2);
}
BENCHMARK(BM_PlainForwardFromHost);

void BM_PlainForwardFromPeer(benchmark::State& state) {
    Setup& s = setup();
    PlainNap& nap = plainNap();
    if (!s.ok || !sameAsNap(s, nap, false, s.fromPeer) || !sameAsNap(s, nap, false, s.fromPeerTagged)) {
        state.SkipWithError("the plain forwarder's packets differ from the NAP's");
        return;
    }
    const uint64_t before = nap.hostFrames;
    for (auto _ : state) {
        benchmark::DoNotOptimize(plainFromPeer(nap, nap.peers[0], s.fromPeer.data(), s.fromPeer.size()));
        benchmark::ClobberMemory();
    }
    if (nap.hostFrames - before != uint64_t(state.iterations())) state.SkipWithError("a frame missed the host");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.fromHost.size()) * 2);
}
BENCHMARK(BM_PlainForwardFromPeer);

} // namespace


