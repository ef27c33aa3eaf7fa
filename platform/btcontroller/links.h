// The controller's links: ACL (BR/EDR and LE) and synchronous links by
// handle, pages and synchronous connection requests in progress, and the
// security of each link (authentication, Simple Pairing, encryption).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "platform/btcontroller/air.h"
#include "platform/btcontroller/air_state.h"
#include "platform/btcontroller/ciphers.h"
#include "platform/btcontroller/core.h"
#include "platform/btcontroller/host_port.h"
#include "platform/btcontroller/settings.h"
#include "platform/btcontroller/timers.h"

namespace tessel::btc {

enum class PairState : uint8_t {
    None,
    WaitLinkKey,      // initiator: asked its host for a link key
    WaitPeerAuth,     // initiator: challenge sent
    WaitIoCap,        // asked our host for its IO capability
    WaitPeerIoCap,    // initiator: sent ours, waiting for the peer's
    WaitConfirm,      // user confirmation asked of our host
    WaitPublicKey,    // Simple Pairing: our public key sent, the peer's awaited
    WaitCommitment,   // initiator: the responder's commitment awaited
    WaitNonce,        // the peer's nonce awaited
    WaitPasskey,      // passkey entry: our host's passkey, or the peer's rounds, awaited
    WaitDhKeyCheck,   // the peer's DHKey check awaited
    WaitSecureAuth,   // initiator of Secure Authentication: the responder's answer awaited
    WaitOobData,      // out of band: our host's copy of the peer's OOB data awaited
    WaitPin,          // legacy pairing: our host's PIN awaited
    WaitCombKey,      // legacy pairing: the peer's combination key part awaited
    WaitSres,         // legacy pairing: the peer's answer to our AU_RAND awaited
    WaitPeerAuRand,   // legacy pairing: the peer's AU_RAND awaited
};

namespace ssp {
struct Session;
struct LocalOob;
}
namespace legacy {
struct Pairing;
}

struct Link {
    uint16_t handle = 0;
    Transport transport = Transport::BrEdr;
    BdAddr peer{};            // the peer controller's BD_ADDR (routing address)
    uint8_t peerAddrType = 0; // LE: the peer's address as this side saw it
    BdAddr peerAddr{};
    uint8_t role = 0;         // 0 central, 1 peripheral
    uint8_t linkType = 1;     // 0 SCO, 1 ACL, 2 eSCO
    uint16_t aclHandle = 0;   // synchronous links: their ACL
    bool encrypted = false;
    bool authenticated = false;
    DeviceInfo peerInfo;
    uint16_t linkPolicy = 0x000F;
    uint16_t flushTimeout = 0;
    uint16_t supervisionTimeout = 0x7D00;
    uint16_t packetType = 0xCC18;
    uint16_t authPayloadTimeout = 0x0BB8;
    uint16_t interval = 0x0028, latency = 0, leTimeout = 0x01F4;
    uint8_t txPhy = 1, rxPhy = 1;
    // LE: the address this controller used on the link, so that a peer's
    // Disconnect names which of two links between the same controllers goes.
    BdAddr leLocalAddr{};
    // LE: the peer's public identity as the host wrote it (vendor command
    // 0xFD82), all zero until then.
    BdAddr remotePublicAddress{};
    // The companion-link mode the host set for an LE link (0xFE00 / 0xFF62)
    // and the bidirectional maximum power of a BR/EDR link (0xFD34).
    uint8_t companionMode = 0;
    uint8_t bidirectionalMaxPower = 0;
    uint8_t mode = 0;
    uint64_t modeTimer = 0;
    // Security in progress.
    PairState pair = PairState::None;
    bool pairInitiator = false;
    bool localConfirmed = false, peerConfirmed = false;
    bool responderWantsKey = false; // a peer's challenge waits for our host's key
    Key challenge{};
    Key key{};
    std::array<uint8_t, 8> leRand{};
    uint16_t leEdiv = 0;
    bool leEncrypting = false;
    // Simple Pairing or Secure Authentication under way (ssp.cpp).
    std::shared_ptr<ssp::Session> ssp;
    Key leSessionKey{}; // LE: the session key once encryption started (le_encryption.cpp)
    // Legacy pairing under way (legacy_pairing.cpp), and the ciphering
    // offset of the link's last E1 authentication.
    std::shared_ptr<legacy::Pairing> legacy;
    std::array<uint8_t, 12> aco{};
    // Encryption of the ACL data, BR/EDR and LE alike (link_cipher.h): the
    // key packets go out under while encryption is on, the key sealed packets
    // from the peer are opened with (kept when encryption goes off, for those
    // still on the way), and the packets sent under the key. LE takes the
    // session key: a central for both ways once the peripheral's start
    // response checks out; a peripheral for what it sends once it answered
    // with its key, for what it hears once the central says encryption is on.
    std::optional<Key> txKey, rxKey;
    uint32_t packetsSent = 0;
    // LE: the first family's LE audio command named this link; it then
    // runs the audio codecs' connection intervals below 7.5 ms.
    bool leAudio = false;
};

class Links {
public:
    Links(const ControllerConfig& cfg, Timers& timers, HostPort& host, LocalSettings& settings, Air& air)
        : cfg_(cfg), timers_(timers), host_(host), settings_(settings), air_(air) {}

    // The state Reset restores.
    void reset();
    // A reset takes the links down without a word to the peers, as with a
    // chip reset: they see the link time out; pages in progress are called off.
    void announceReset();

    // ---- the link table ----
    uint16_t allocateHandle();
    Link* byHandle(uint16_t handle);
    Link* to(const BdAddr& peer, Transport t);
    Link* acl(const BdAddr& peer) { return to(peer, Transport::BrEdr); }
    Link& add(const Link& l);
    const std::map<uint16_t, Link>& all() const { return links_; }
    // Disconnection Complete for the link and its synchronous links;
    // notifyPeer: the host asked, so the peer hears of it.
    void dropLink(uint16_t handle, uint8_t reason, bool notifyPeer);
    // A packet or start response failed its MIC: both sides end the link
    // with MIC Failure.
    void micFailure(Link& l);
    void peerGone(const BdAddr& peer);

    // ---- events several paths share ----
    void connectionComplete(uint8_t status, uint16_t handle, const BdAddr& a, uint8_t linkType, uint8_t enc = 0);
    void roleChange(const BdAddr& a, uint8_t role);
    // Encryption Change with the link's Encryption_Enabled: 0x00 off, 0x01
    // E0 on BR/EDR or AES-CCM on LE, 0x02 AES-CCM on BR/EDR (Secure
    // Connections).
    void encryptionChange(uint8_t status, const Link& l);

    // ---- paging ----
    bool paging(const BdAddr& a) const { return outgoingPages_.count(a) != 0; }
    void page(const BdAddr& a, bool allowRoleSwitch);
    void cancelPage(const BdAddr& a);
    bool pageWaiting(const BdAddr& a) const { return incomingPages_.count(a) != 0; }
    void acceptPage(const BdAddr& a, uint8_t role);
    void rejectPage(const BdAddr& a, uint8_t reason);
    void pageHeard(const AirFrame& f);
    void pageAccepted(const AirFrame& f);
    void pageRejected(const AirFrame& f) { pageFailed(f.src, f.payload[0]); }
    void pageCancelled(const AirFrame& f);

    // ---- synchronous links ----
    bool syncWaiting(const BdAddr& a) const { return incomingSyncs_.count(a) != 0; }
    bool syncPending(const BdAddr& a) const { return outgoingSyncs_.count(a) != 0; }
    // legacy: Add SCO Connection, answered by Connection Complete.
    void setupSync(const Link& acl, bool legacy, uint16_t packetTypes);
    void acceptSync(const BdAddr& a);
    void rejectSync(const BdAddr& a, uint8_t reason);
    void syncHeard(const AirFrame& f);
    void syncAccepted(const AirFrame& f);
    void syncRejected(const AirFrame& f);

    // ---- link policy ----
    void setMode(Link& l, uint8_t mode, uint16_t interval, bool tellPeer);
    void switchRole(Link& l, uint8_t role);

    // ---- data and link changes from the peer ----
    void disconnectHeard(const AirFrame& f);
    void aclHeard(const AirFrame& f);
    void syncDataHeard(const AirFrame& f);
    void roleSwitchHeard(const AirFrame& f);
    void modeChangeHeard(const AirFrame& f);

    // ---- security (link_security.cpp; LE encryption in le_encryption.cpp) ----
    void requestAuthentication(Link& l);
    // Our host's answer to a Link Key Request; no key: negative reply.
    void linkKeyReply(Link& l, std::optional<Key> key);
    void ioCapabilityReply(Link& l, uint8_t io, uint8_t oob, uint8_t authReq);
    void userConfirmed(Link& l, bool yes);
    void setEncryption(Link& l, bool enable);
    void leStartEncryption(Link& l, const std::array<uint8_t, 8>& rand, uint16_t ediv, std::span<const uint8_t> ltk);
    // Our host's answer to an LE Long Term Key Request; no key: negative reply.
    void leKeyReply(Link& l, std::optional<Key> ltk);
    void authChallengeHeard(const AirFrame& f);
    void authResponseHeard(const AirFrame& f);
    void encryptionDoneHeard(const AirFrame& f);
    void pairIoCapabilityHeard(const AirFrame& f);
    void pairConfirmHeard(const AirFrame& f);
    void pairCompleteHeard(const AirFrame& f);

    // ---- Secure Simple Pairing and Secure Authentication (ssp.cpp) ----
    void userPasskeyReply(Link& l, std::optional<uint32_t> passkey);
    // Our host refused the IO Capability Request: pairing ends with its reason.
    void ioCapabilityRefused(Link& l, uint8_t reason);
    // Read Local OOB Data: a P-192 key pair kept for the next pairings, and
    // its commitment C and randomizer R (most significant octet first).
    std::pair<Key, Key> readLocalOobData();
    // Our host's copy of the peer's C and R; none: negative reply.
    void remoteOobDataReply(Link& l, std::optional<std::pair<Key, Key>> data);
    void securityPduHeard(const AirFrame& f);
    // ---- legacy (PIN) pairing and E1 authentication (legacy_pairing.cpp) ----
    // Our host's answer to a PIN Code Request; none: negative reply.
    void pinCodeReply(Link& l, std::optional<std::span<const uint8_t>> pin);
    // The payload of an AclData frame for our host's data (transport and
    // packet boundary first): sealed under the link's key when encrypted.
    Bytes aclOut(Link& l, uint8_t packetBoundary, std::span<const uint8_t> data);

private:
    struct OutgoingPage {
        uint64_t timer = 0;
        bool allowRoleSwitch = false;
    };
    struct IncomingPage {
        uint8_t linkType = 1;
        uint32_t classOfDevice = 0;
        DeviceInfo info;
        uint64_t timer = 0;
    };
    struct OutgoingSync {
        uint16_t aclHandle = 0;
        uint8_t linkType = 2;
        bool legacy = false;
    };

    void pageFailed(const BdAddr& a, uint8_t status);
    // Disconnect on the air; LE names the link by the peer's address on it.
    void sendDisconnect(const Link& l, uint8_t reason);
    // The LE link to `peer` on which this controller used `local`, else the
    // first LE link to it.
    Link* leLink(const BdAddr& peer, const BdAddr& local);
    void syncComplete(uint8_t status, uint16_t handle, const BdAddr& a, uint8_t linkType, bool legacy);
    Link* openSync(const BdAddr& a, uint8_t linkType);

    void authenticationComplete(Link& l, uint8_t status);
    // A pairing made l.key: both hosts hear of it, the initiator's
    // authentication completes.
    void keyMade(Link& l, uint8_t keyType);
    void leAuthResponse(Link& l, uint8_t status, const Key& response);
    void encryptedNow(Link& l, bool refresh);
    // The link's encryption key for EN_RAND (E3, or h3 with Secure Connections).
    Key encryptionKey(const Link& l, const Key& enRand) const;
    void startDataEncryption(Link& l, bool on, const Key& enRand);
    // From packet 0 under `key`, as the side's sending key and, with both, its
    // receiving key.
    void sealWith(Link& l, const Key& key, bool both);

    // ssp.cpp
    bool secureConnections(const Link& l) const;
    void sendSecurityPdu(const Link& l, uint8_t op, std::span<const uint8_t> data);
    void startPublicKeyExchange(Link& l);
    void publicKeyHeard(Link& l, std::span<const uint8_t> data);
    void commitmentHeard(Link& l, std::span<const uint8_t> data);
    void nonceHeard(Link& l, std::span<const uint8_t> data);
    void beginAuthenticationStage1(Link& l);
    void passkeyKnown(Link& l);
    void sendPasskeyCommitments(Link& l);
    void askNumericComparison(Link& l);
    void sendDhKeyCheck(Link& l);
    void dhKeyCheckHeard(Link& l, std::span<const uint8_t> data);
    void checkPeerDhKey(Link& l);
    void finishSimplePairing(Link& l);
    void sspFailed(Link& l, uint8_t reason, bool tellPeer);
    void oobReady(Link& l);
    void startSecureAuthentication(Link& l);
    void secureAuthResponse(Link& l);
    void secureAuthResponseHeard(Link& l, std::span<const uint8_t> data);
    void secureAuthFinalHeard(Link& l, std::span<const uint8_t> data);
    // legacy_pairing.cpp
    bool pairsByPin(const Link& l);
    void startLegacyPairing(Link& l);
    void legacyPduHeard(Link& l, uint8_t op, std::span<const uint8_t> data);
    void legacyFailed(Link& l, uint8_t reason, bool tellPeer);
    void sendAuRand(Link& l);
    // The E1 answer to a challenge as the 16 octets of an AuthResponse
    // (SRES, then zeros); keeps the link's ACO.
    Key e1Answer(Link& l, const Key& key, const Key& challenge, const BdAddr& claimant);

    const ControllerConfig& cfg_;
    Timers& timers_;
    HostPort& host_;
    LocalSettings& settings_;
    Air& air_;
    std::map<uint16_t, Link> links_;
    std::map<BdAddr, OutgoingPage> outgoingPages_;
    std::map<BdAddr, IncomingPage> incomingPages_; // ACL requests waiting for the host
    std::map<BdAddr, IncomingPage> incomingSyncs_; // synchronous requests waiting for the host
    std::map<BdAddr, OutgoingSync> outgoingSyncs_;
    // Out-of-band data this controller gave its host (ssp.cpp).
    std::shared_ptr<ssp::LocalOob> localOob_;
};

} // namespace tessel::btc
