// Security of a link. BR/EDR: Authentication Requested asks both hosts for
// the link key and proves the keys equal: with Secure Connections on both
// hosts by Secure Authentication (h4, h5; ssp.cpp), else by E1 over the
// initiator's AU_RAND. Without a key the IO capabilities are exchanged and
// Secure Simple Pairing runs (ssp.cpp), or, where either side pairs by PIN,
// legacy pairing (legacy_pairing.cpp). LE: the central's LTK against the one the peripheral's host
// gives (le_encryption.cpp). Keys never leave the link's own state except in
// pairing frames.
#include <algorithm>

#include "platform/btcontroller/hci.h"
#include "platform/btcontroller/legacy_crypto.h"
#include "platform/btcontroller/link_cipher.h"
#include "platform/btcontroller/links.h"
#include "platform/btcontroller/ssp.h"

namespace tessel::btc {

namespace ev = hci::event;
namespace st = hci::status;

void Links::requestAuthentication(Link& l) {
    l.pair = PairState::WaitLinkKey;
    l.pairInitiator = true;
    Writer w;
    w.bytes(l.peer);
    host_.event(ev::kLinkKeyRequest, w);
}

void Links::linkKeyReply(Link& l, std::optional<Key> key) {
    if (l.responderWantsKey) {
        l.responderWantsKey = false;
        if (key) l.key = *key; // what a later encryption key comes from
        if (key && secureConnections(l)) return secureAuthResponse(l);
        Writer a;
        if (key) a.u8(uint8_t(Transport::BrEdr)).u8(st::kSuccess).bytes(e1Answer(l, *key, l.challenge, cfg_.address));
        else a.u8(uint8_t(Transport::BrEdr)).u8(st::kPinOrKeyMissing).zeros(16);
        air_.send(AirType::AuthResponse, l.peer, a);
        return;
    }
    if (key) {
        l.key = *key;
        if (secureConnections(l)) return startSecureAuthentication(l);
        l.challenge = randomBytes<16>();
        l.pair = PairState::WaitPeerAuth;
        Writer a;
        a.u8(uint8_t(Transport::BrEdr)).bytes(l.challenge).zeros(10);
        air_.send(AirType::AuthChallenge, l.peer, a);
        return;
    }
    if (pairsByPin(l)) return startLegacyPairing(l);
    l.pair = PairState::WaitIoCap;
    Writer w;
    w.bytes(l.peer);
    host_.event(ev::kIoCapabilityRequest, w);
}

void Links::authenticationComplete(Link& l, uint8_t s) {
    l.pair = PairState::None;
    l.pairInitiator = false;
    l.ssp.reset();
    if (s == st::kSuccess) l.authenticated = true;
    Writer w;
    w.u8(s).u16(l.handle);
    host_.event(ev::kAuthenticationComplete, w);
}

void Links::keyMade(Link& l, uint8_t keyType) {
    Writer k;
    k.bytes(l.peer).bytes(l.key).u8(keyType);
    host_.event(ev::kLinkKeyNotification, k);
    if (l.pairInitiator) {
        authenticationComplete(l, st::kSuccess);
    } else {
        l.pair = PairState::None;
        l.authenticated = true;
    }
}

void Links::ioCapabilityReply(Link& l, uint8_t io, uint8_t oob, uint8_t authReq) {
    if (!l.ssp) l.ssp = std::make_shared<ssp::Session>();
    l.ssp->local = {io, oob, authReq};
    Writer a;
    a.u8(io).u8(oob).u8(authReq);
    air_.send(AirType::PairIoCapability, l.peer, a);
    // The initiator goes on when the peer's capabilities arrive; the
    // responder waits for the initiator's public key.
    l.pair = l.pairInitiator ? PairState::WaitPeerIoCap : PairState::WaitPublicKey;
}

// Our host's answer to the User Confirmation Request (or, refusing, to
// the IO Capability Request).
void Links::userConfirmed(Link& l, bool yes) {
    if (!l.ssp || !yes) return sspFailed(l, st::kAuthenticationFailure, true);
    l.ssp->localConfirmed = true;
    if (l.pairInitiator) return sendDhKeyCheck(l);
    l.pair = PairState::WaitDhKeyCheck;
    if (l.ssp->peerCheck) checkPeerDhKey(l);
}

void Links::setEncryption(Link& l, bool enable) {
    l.encrypted = enable;
    const Key enRand = randomBytes<16>();
    Writer a;
    a.u8(uint8_t(Transport::BrEdr)).u8(st::kSuccess).u8(enable).u8(0);
    if (enable) a.bytes(enRand);
    air_.send(AirType::EncryptionDone, l.peer, a);
    startDataEncryption(l, enable, enRand);
    encryptionChange(st::kSuccess, l);
}

Key Links::encryptionKey(const Link& l, const Key& enRand) const {
    if (!secureConnections(l)) return legacy::e3(l.key, enRand, l.aco); // E3(K, EN_RAND, COF)
    const bool master = l.role == 0;
    return link_cipher::h3(l.key, master ? cfg_.address : l.peer, master ? l.peer : cfg_.address,
                           std::span<const uint8_t>(l.aco.data(), 8));
}

void Links::startDataEncryption(Link& l, bool on, const Key& enRand) {
    l.txKey.reset();
    if (on) sealWith(l, encryptionKey(l, enRand), true);
}

void Links::sealWith(Link& l, const Key& key, bool both) {
    l.txKey = key;
    if (both) l.rxKey = key;
    l.packetsSent = 0;
}

Bytes Links::aclOut(Link& l, uint8_t packetBoundary, std::span<const uint8_t> data) {
    Writer w;
    if (!l.txKey) {
        w.u8(uint8_t(l.transport)).u8(packetBoundary).bytes(data);
        return w.data();
    }
    const uint32_t counter = l.packetsSent++;
    w.u8(uint8_t(l.transport) | link_cipher::kSealed).u8(packetBoundary).u32(counter);
    // Two LE links may join the same controllers: the peer's address on this one names it.
    if (l.transport == Transport::Le) w.bytes(l.peerAddr);
    w.bytes(link_cipher::seal(*l.txKey, counter, link_cipher::direction(cfg_.address, l.peer), data));
    return w.data();
}

void Links::encryptedNow(Link& l, bool refresh) {
    if (refresh) {
        Writer w;
        w.u8(st::kSuccess).u16(l.handle);
        host_.event(ev::kEncryptionKeyRefreshComplete, w);
    } else {
        encryptionChange(st::kSuccess, l);
    }
}

// ---- from the peer ------------------------------------------------------------------------

void Links::authChallengeHeard(const AirFrame& f) {
    Reader r(f.payload);
    uint8_t t = r.u8();
    Key challenge = r.array<16>();
    auto rand = r.array<8>();
    uint16_t ediv = r.u16();
    if (t > 1) return;
    Link* l = to(f.src, static_cast<Transport>(t));
    if (!l) return;
    l->challenge = challenge;
    l->responderWantsKey = true;
    Writer w;
    if (t == uint8_t(Transport::Le)) {
        w.u16(l->handle).bytes(rand).u16(ediv);
        host_.leEvent(hci::le_event::kLongTermKeyRequest, w);
    } else {
        w.bytes(l->peer);
        host_.event(ev::kLinkKeyRequest, w);
    }
}

void Links::authResponseHeard(const AirFrame& f) {
    Reader r(f.payload);
    uint8_t t = r.u8(), s = r.u8();
    Key response = r.array<16>();
    if (t > 1) return;
    Link* l = to(f.src, static_cast<Transport>(t));
    if (!l) return;
    if (t == uint8_t(Transport::BrEdr)) {
        if (l->pair != PairState::WaitPeerAuth) return;
        // Secure Authentication expects its own answer, never the AES one.
        if (s == st::kSuccess && (l->ssp || response != e1Answer(*l, l->key, l->challenge, l->peer)))
            s = st::kAuthenticationFailure;
        authenticationComplete(*l, s);
        return;
    }
    leAuthResponse(*l, s, response);
}

void Links::encryptionDoneHeard(const AirFrame& f) {
    Reader r(f.payload);
    uint8_t t = r.u8(), s = r.u8(), on = r.u8(), refresh = r.u8();
    if (t > 1) return;
    Link* l = to(f.src, static_cast<Transport>(t));
    if (!l) return;
    if (s == st::kSuccess) l->encrypted = on;
    // LE: the central seals under the session key from now on.
    if (t == uint8_t(Transport::Le) && s == st::kSuccess && on) l->rxKey = l->leSessionKey;
    // BR/EDR: both sides take their data key from the starter's EN_RAND.
    if (t == uint8_t(Transport::BrEdr) && s == st::kSuccess && !refresh) {
        Key enRand{};
        if (on && r.remaining() == enRand.size()) enRand = r.array<16>();
        startDataEncryption(*l, on, enRand);
    }
    if (refresh && s == st::kSuccess) encryptedNow(*l, true);
    else encryptionChange(s, *l);
}

void Links::pairIoCapabilityHeard(const AirFrame& f) {
    Link* l = acl(f.src);
    if (!l) return;
    ssp::IoCap peer{f.payload[0], f.payload[1], f.payload[2]};
    Writer w;
    w.bytes(l->peer).u8(peer.io).u8(peer.oob).u8(peer.authReq);
    if (l->pairInitiator && l->pair == PairState::WaitPeerIoCap && l->ssp) {
        l->ssp->peer = peer;
        host_.event(ev::kIoCapabilityResponse, w);
        startPublicKeyExchange(*l);
    } else if (!l->pairInitiator && l->pair == PairState::None) {
        l->ssp = std::make_shared<ssp::Session>();
        l->ssp->peer = peer;
        host_.event(ev::kIoCapabilityResponse, w);
        l->pair = PairState::WaitIoCap;
        Writer q;
        q.bytes(l->peer);
        host_.event(ev::kIoCapabilityRequest, q);
    }
}

// Frames of the earlier exchange, which no controller sends any more.
void Links::pairConfirmHeard(const AirFrame&) {}
void Links::pairCompleteHeard(const AirFrame&) {}

} // namespace tessel::btc
