// The controller's LE state outside its links: advertising, scanning,
// connection initiation, the white list and the random address.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "platform/btcontroller/air.h"
#include "platform/btcontroller/air_state.h"
#include "platform/btcontroller/ciphers.h"
#include "platform/btcontroller/core.h"
#include "platform/btcontroller/host_port.h"
#include "platform/btcontroller/links.h"
#include "platform/btcontroller/settings.h"
#include "platform/btcontroller/timers.h"

namespace tessel::btc {

// One entry of the resolving list (Vol 6 Part B, 4.7): a peer's identity
// and its IRK as HCI carried it. The vendor's own IRK command adds entries
// its firmware resolves with whether or not the host enabled resolution.
struct ResolvingEntry {
    uint8_t type = 0; // 0 public, 1 random (static) identity
    BdAddr identity{};
    Key peerIrk{}, localIrk{};
    bool vendor = false;
};

// An address as the controller reports it: an identity that the resolving
// list resolved a private address to, or the address itself.
struct PeerAddress {
    uint8_t type = 0;
    BdAddr address{};
    bool resolved = false;
    BdAddr privateAddress{}; // the resolvable private address, when resolved
};

struct Advertising {
    bool enabled = false;
    uint16_t intervalMin = 0x0800, intervalMax = 0x0800;
    uint8_t type = 0, ownType = 0, peerType = 0;
    BdAddr peerAddr{};
    uint8_t filterPolicy = 0;
    Bytes data, scanResponse;
    uint64_t timer = 0, directedTimeout = 0;
};

struct Scanning {
    bool enabled = false;
    uint8_t type = 0, ownType = 0, filterPolicy = 0;
    bool filterDuplicates = false;
    std::set<std::pair<uint8_t, std::vector<uint8_t>>> seen; // (report type, type + address)
    std::set<BdAddr> scanRequested; // by advertiser address: one controller may advertise several
};

struct Initiating {
    uint8_t filterPolicy = 0, peerType = 0, ownType = 0;
    BdAddr peerAddr{};
    uint16_t interval = 0x0028, latency = 0, timeout = 0x01F4;
    bool sent = false;
    BdAddr routeTo{};
    uint8_t targetType = 0;
    BdAddr targetAddr{};
    PeerAddress target; // the advertiser as the host hears of it
};

class LowEnergy {
public:
    LowEnergy(const ControllerConfig& cfg, Timers& timers, HostPort& host, LocalSettings& settings, Air& air,
              Links& links)
        : cfg_(cfg), timers_(timers), host_(host), settings_(settings), air_(air), links_(links) {}

    // The state Reset restores.
    void reset();

    // What the host set; commands check and change it directly.
    Advertising adv;
    Scanning scan;
    std::optional<Initiating> initiating;
    std::set<std::pair<uint8_t, BdAddr>> whiteList;
    std::optional<BdAddr> randomAddress;
    std::vector<ResolvingEntry> resolvingList;
    bool addressResolution = false;
    // LE Set Default PHY: ALL_PHYS, TX_PHYS, RX_PHYS (no preference until set).
    uint8_t defaultAllPhys = 0x03, defaultTxPhys = 0x01, defaultRxPhys = 0x01;

    // The identity a resolvable private address resolves to through the
    // list (standard entries only with resolution enabled); otherwise the
    // address as it is.
    PeerAddress resolve(uint8_t type, const BdAddr& a) const;
    // The resolving list may change only while no advertising, scanning
    // or initiating uses it (Vol 4 Part E, 7.8.38).
    bool resolvingListInUse() const { return addressResolution && (adv.enabled || scan.enabled || initiating); }
    // Adds or replaces the identity's entry: Success, Memory Capacity
    // Exceeded when the list is full; a standard command may not replace one.
    uint8_t addToResolvingList(const ResolvingEntry& entry);
    // Success, or Unknown Connection Identifier when the identity has none.
    uint8_t removeFromResolvingList(uint8_t type, const BdAddr& identity);

    void startAdvertising();
    void stopAdvertising();
    void setScanEnable(bool enable, bool filterDuplicates);
    // LE Create Connection Cancel: the host hears of the cancelled attempt.
    void cancelInitiating();

    void connectionComplete(uint8_t status, uint16_t handle, uint8_t role, uint8_t peerType, const BdAddr& peer,
                            uint16_t interval, uint16_t latency, uint16_t timeout);
    // Enhanced Connection Complete when the host unmasked it, else the
    // plain event; both name a resolved peer by its identity.
    void connectionComplete(uint8_t status, uint16_t handle, uint8_t role, const PeerAddress& peer, uint16_t interval,
                            uint16_t latency, uint16_t timeout);
    void connectionUpdated(Link& l, uint16_t interval, uint16_t latency, uint16_t timeout);
    // A new link whose two controllers both extend data length takes the
    // longest lengths at once (the controllers' own exchange): Data Length
    // Change reports them.
    void lengthsExchanged(const Link& l);
    // A new link whose host prefers LE 2M both ways, with both controllers
    // supporting it, moves to 2M at once: PHY Update Complete reports it.
    void phyChosen(uint16_t handle);

    // ---- from the air ----
    void advertisementHeard(const AirFrame& f);
    void scanRequestHeard(const AirFrame& f);
    void scanResponseHeard(const AirFrame& f);
    void connectHeard(const AirFrame& f);
    void connectResponseHeard(const AirFrame& f);
    void connectionUpdateHeard(const AirFrame& f);

private:
    BdAddr advertisingAddress() const;
    uint8_t advertisingAddressType() const;
    BdAddr scannerAddress(uint8_t ownType) const;
    void advertiseOnce();
    bool whiteListed(uint8_t type, const BdAddr& a) const;
    // On the white list by its own address or by its resolved identity.
    bool whiteListed(const PeerAddress& peer, uint8_t type, const BdAddr& a) const;
    // The advertising filter policy (Vol 6 Part B, 4.3.2): bit 0 takes scan
    // requests, bit 1 connection requests, only from the white list.
    bool advertiserTakes(bool connectRequest, uint8_t type, const BdAddr& a) const;
    // `peer` is the advertiser resolved (an unresolved one changes nothing).
    void advertisingReport(uint8_t reportType, uint8_t addrType, const BdAddr& a, const PeerAddress& peer,
                           std::span<const uint8_t> data);
    void initiateOn(const AirFrame& f, uint8_t addrType, const BdAddr& addr);

    const ControllerConfig& cfg_;
    Timers& timers_;
    HostPort& host_;
    LocalSettings& settings_;
    Air& air_;
    Links& links_;
};

} // namespace tessel::btc
