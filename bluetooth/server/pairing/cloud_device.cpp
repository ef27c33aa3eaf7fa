/*
 * Supplies the texts by which cloud pairing names a peer and its exchange state in logs and state
 * dumps.
 */
#include "bluetooth/server/pairing/cloud_device.h"

namespace kelp {

std::string cpDescription(const tessel::peerrelay::PeerRelayDevice& device) {
    return "\"" + device.name + "\" (" + (device.uniqueID.empty() ? std::string("unknown ID") : device.uniqueID) + ")";
}

std::string CloudDevice::stateText(uint64_t state) {
    switch (state) {
        case kCloudStateNone: return "none";
        case kCloudStateSecurityRequest: return "security request";
        case kCloudStatePairingRequest: return "pairing request";
        case kCloudStatePairingResponse: return "pairing response";
        case kCloudStateKeyDistribution: return "key distribution";
        // Catches kCloudStatePaired and also any number outside the enumeration, since the state
        // is a plain integer.
        default: return "paired";
    }
}

} // namespace kelp
