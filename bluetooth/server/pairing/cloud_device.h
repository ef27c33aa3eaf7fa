// One eligible peer of cloud pairing: the peer as the identity service
// reports it and the state of the exchange with it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/peerrelay/peerrelay.h"

namespace kelp {

enum CloudPairingState : uint64_t {
    kCloudStateNone = 0,
    kCloudStateSecurityRequest = 1,
    kCloudStatePairingRequest = 2,
    kCloudStatePairingResponse = 3,
    kCloudStateKeyDistribution = 4,
    kCloudStatePaired = 5,
};

// "\"name\" (uniqueID)", or "unknown ID" for a device without one.
std::string cpDescription(const tessel::peerrelay::PeerRelayDevice& device);

class CloudDevice {
public:
    explicit CloudDevice(tessel::peerrelay::PeerRelayDevice device) : peerRelayDevice_(std::move(device)) {}

    const tessel::peerrelay::PeerRelayDevice& peerRelayDevice() const { return peerRelayDevice_; }
    // The local device UUID linked to the peer (the identity service's
    // device carries it; ours is this record's copy).
    void setNSUUID(std::string uuid) { peerRelayDevice_.setNSUUID(std::move(uuid)); }
    uint64_t state() const { return state_; }
    void setState(uint64_t state) { state_ = state; }

    // Equal when the devices' unique identifiers are.
    bool isEqual(const CloudDevice& other) const { return peerRelayDevice_.uniqueID == other.peerRelayDevice_.uniqueID; }
    size_t hash() const { return std::hash<std::string>()(peerRelayDevice_.uniqueID); }
    std::string description() const { return cpDescription(peerRelayDevice_); }
    std::string stateString() const { return stateText(state_); }
    static std::string stateText(uint64_t state);

private:
    tessel::peerrelay::PeerRelayDevice peerRelayDevice_;
    uint64_t state_ = kCloudStateNone;
};

using CloudDevicePtr = std::shared_ptr<CloudDevice>;

} // namespace kelp
