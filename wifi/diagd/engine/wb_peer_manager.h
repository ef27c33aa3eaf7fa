// WBPeerManager: the transport between this daemon and the daemons of the
// user's other devices. The engine forwards its clients' requests for
// another device through it and hears that device's messages from it.
#pragma once

#include <functional>
#include <memory>

#include "platform/dispatch/dispatch.h"
#include "platform/peerrelay/peerrelay.h"
#include "wifi/diagd/engine/wb_peer.h"
#include "wifi/diagd/engine/wb_peer_message_handler.h"

namespace tessel::brisance {

class WBPeerManager : public WBPeerTransport {
public:
    ~WBPeerManager() override = default;

    virtual void startBrowsing() = 0;
    virtual void stopBrowsing() = 0;
    // This device (none while it is not signed in), and the other devices known.
    virtual WBPeerRef localPeer() const = 0;
    virtual prim::Ref<prim::Array> peerCache() const = 0;
    virtual void beginTransactionWithPeer(const WBPeerRef& peer) = 0;
    virtual void endTransactionWithPeer(const WBPeerRef& peer) = 0;
    // Both are called on the queue the manager was made with.
    virtual void setUpdatedPeerCallback(std::function<void(WBPeerRef)> callback) = 0;
    virtual void setReceivedMessageCallback(std::function<void(WBPeerMessageRef, WBPeerRef)> callback) = 0;
};

// Where the sign-in comes from: this root's account file unless given
// (a second device in one process).
using WBPeerSignInSource = std::function<std::optional<peerrelay::PeerRelayAccountConfig>()>;

// The manager over the platform's device-messaging service, among the
// devices signed into this device's account; every callback, and every
// request's blocks, run on `queue`. Null when the service cannot be made.
std::shared_ptr<WBPeerManager> WBMakePeerRelayPeerManager(dispatch::QueuePtr queue, WBPeerSignInSource signIn = {});

// The service identifier the daemon's messages travel under.
inline constexpr const char* kWBPeerRelayService = "com.corvex.private.quern.wifibrisance";

} // namespace tessel::brisance
