/*
 * Gives peer requests their identity, comparison, hash and text dump. Equality and hashing read
 * the same three inputs (message type, peer ID and resource URL), so the two have to change
 * together. The UUID, timeouts and callbacks stay out of both: two requests from make() with equal
 * inputs compare equal though each got its own random UUID.
 */
#include "wifi/diagd/engine/wb_peer_request.h"

#include <chrono>
#include <cstdio>
#include <functional>

namespace tessel::brisance {

double WBTimeIntervalSinceReferenceDate() { return prim::Date::now()->secondsSinceReferenceDate(); }

prim::TypeID WBPeerRequest::staticTypeID() {
    static const prim::TypeID id = prim::registerType("WBPeerRequest");
    return id;
}

prim::Ref<WBPeerRequest> WBPeerRequest::make() {
    auto r = prim::Ref<WBPeerRequest>::adopt(new WBPeerRequest());
    r->uuid_ = prim::UUID::random();
    return r;
}

bool WBPeerRequest::isEqualToPeerRequest(const WBPeerRequest& o) const {
    // A missing message counts as type 0 and so matches a message whose type is 0; hash() uses the
    // same fallback.
    const int64_t type = message_ ? message_->type() : 0;
    const int64_t otherType = o.message_ ? o.message_->type() : 0;
    return type == otherType && peerID_ == o.peerID_ && prim::RefValueEqual()(resourceURL_, o.resourceURL_);
}

bool WBPeerRequest::isEqual(const prim::Object& other) const {
    // Has to come first: the static_cast below is valid only for a WBPeerRequest.
    if (other.typeID() != staticTypeID()) return false;
    return isEqualToPeerRequest(static_cast<const WBPeerRequest&>(other));
}

size_t WBPeerRequest::hash() const {
    const size_t type = message_ ? static_cast<size_t>(message_->type()) : 0;
    const size_t peer = peerID_ ? std::hash<std::string>()(*peerID_) : 0;
    const size_t url = resourceURL_ ? resourceURL_->hash() : 0;
    return type ^ peer ^ url;
}

std::string WBPeerRequest::description() const {
    char times[160];
    // snprintf cuts the text to fit the buffer. While addedAt_ is still 0, the age shown is the
    // whole time since the reference date.
    std::snprintf(times, sizeof times, "Send Timeout: %.1f\nAck Timeout: %.1f\nResponse Timeout: %.1f\nAdded: %.1fs ago\n",
                  sendTimeout_, ackTimeout_, responseTimeout_, WBTimeIntervalSinceReferenceDate() - addedAt_);
    std::string out = "UUID: " + (uuid_ ? uuid_->string() : std::string("(null)")) + "\n";
    out += "PeerID: " + peerID_.value_or("(null)") + "\n";
    out += "Message: " + (message_ ? message_->description() : std::string("(null)")) + "\n";
    out += "URL: " + (resourceURL_ ? resourceURL_->text() : std::string("(null)")) + "\n";
    return out + times;
}

} // namespace tessel::brisance
