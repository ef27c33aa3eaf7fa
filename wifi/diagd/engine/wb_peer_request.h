// WBPeerRequest: a peer message handed to the peer transport, with where
// it goes, an optional file sent along, its time limits and the blocks the
// transport reports progress through.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/foundation/gnd_secure_coding.h"
#include "platform/primlib/error.h"
#include "wifi/diagd/engine/wb_peer_message.h"

namespace tessel::brisance {

class WBPeerRequest final : public prim::Object {
public:
    static prim::TypeID staticTypeID();
    prim::TypeID typeID() const override { return staticTypeID(); }
    static prim::Ref<WBPeerRequest> make();

    const prim::Ref<prim::UUID>& uuid() const { return uuid_; }
    const std::optional<std::string>& peerID() const { return peerID_; }
    void setPeerID(std::optional<std::string> id) { peerID_ = std::move(id); }
    const WBPeerMessageRef& message() const { return message_; }
    // Keeps a copy.
    void setMessage(const WBPeerMessageRef& message) { message_ = message ? message->copy() : nullptr; }
    const prim::Ref<gnd::GndURLValue>& resourceURL() const { return resourceURL_; }
    void setResourceURL(prim::Ref<gnd::GndURLValue> url) { resourceURL_ = std::move(url); }
    // The file the response brought, where the transport put it (none when it brought none).
    const prim::Ref<gnd::GndURLValue>& responseResourceURL() const { return responseResourceURL_; }
    void setResponseResourceURL(prim::Ref<gnd::GndURLValue> url) { responseResourceURL_ = std::move(url); }
    double sendTimeout() const { return sendTimeout_; }
    void setSendTimeout(double s) { sendTimeout_ = s; }
    double ackTimeout() const { return ackTimeout_; }
    void setAckTimeout(double s) { ackTimeout_ = s; }
    double responseTimeout() const { return responseTimeout_; }
    void setResponseTimeout(double s) { responseTimeout_ = s; }
    double addedAt() const { return addedAt_; }
    void setAddedAt(double seconds) { addedAt_ = seconds; }

    std::function<void()> willSendCallback;
    std::function<void()> didSendCallback;
    std::function<void()> didReceiveAckCallback;
    std::function<void(const WBPeerMessageRef&)> didReceiveResponseCallback;
    std::function<void(const prim::Ref<prim::Error>&)> errorOccurredCallback;

    // Same message type, peer and resource file (absent ones equal).
    bool isEqualToPeerRequest(const WBPeerRequest& other) const;
    bool isEqual(const prim::Object& other) const override;
    size_t hash() const override;
    std::string description() const override;

private:
    WBPeerRequest() = default;
    prim::Ref<prim::UUID> uuid_;
    std::optional<std::string> peerID_;
    WBPeerMessageRef message_;
    prim::Ref<gnd::GndURLValue> resourceURL_;
    prim::Ref<gnd::GndURLValue> responseResourceURL_;
    double sendTimeout_ = 20.0;
    double ackTimeout_ = 5.0;
    double responseTimeout_ = 10.0;
    double addedAt_ = 0;
};

using WBPeerRequestRef = prim::Ref<WBPeerRequest>;

// Now, in seconds since the reference date (1 January 2001 UTC).
double WBTimeIntervalSinceReferenceDate();

} // namespace tessel::brisance
