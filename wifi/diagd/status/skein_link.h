// The Wi-Fi daemon's client, as this daemon uses it: the current network,
// disassociation and scans of one interface, and the known networks. Each call opens its own
// client and releases it, so no session outlives the request.
#pragma once

#include <chrono>
#include <string>

#include "platform/primlib/values.h"

namespace brisance::status {

class SkeinLink {
public:
    // The interface's current network record; null when the daemon, the
    // device or the network is missing.
    tessel::prim::Ref<tessel::prim::Dictionary> copyCurrentNetwork(const std::string& interfaceName) const;
    // The daemon's known networks (its records); null when the daemon is
    // not reached.
    tessel::prim::Ref<tessel::prim::Array> copyKnownNetworks() const;
    // Leaves the current network; false when no client or device was
    // reached (callers do not report it).
    bool disassociate(const std::string& interfaceName) const;
    // One scan with `parameters`, on the calling thread's run loop in the
    // private mode "brisanced", waiting at most `limit` for the results.
    // Null when no client or device was reached or the scan did not start;
    // otherwise the network records that arrived in time (maybe none).
    tessel::prim::Ref<tessel::prim::Array> scan(const std::string& interfaceName,
                                                const tessel::prim::Dictionary& parameters,
                                                std::chrono::milliseconds limit) const;
};

} // namespace brisance::status
