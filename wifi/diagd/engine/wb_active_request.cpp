/*
 * Implements a small record of a request, made of a type, an optional UUID, an optional peer and a
 * timestamp, that can be copied, archived, compared and printed. The coding class ties the
 * archived name to initWithCoder and to the classes its members may have. encodeWithCoder and
 * initWithCoder share the key constants, so both must change together. Decoding leaves a missing
 * key at its default but rejects the whole record when a value is present with the wrong kind.
 */
#include "wifi/diagd/engine/wb_active_request.h"

#include <cmath>
#include <ctime>

#include "wifi/diagd/engine/wb_descriptions.h"

namespace tessel::brisance {

using prim::Ref;

namespace {

constexpr const char* kUUIDKey = "_uuid";
constexpr const char* kPeerIDKey = "_peerID";
constexpr const char* kTypeKey = "_type";
constexpr const char* kTimestampKey = "_timestamp";

// Three classes cover four fields, since the type and the timestamp are both numbers. A field of
// another class has to be added here as well.
gnd::GndClassList activeRequestMembers() { return {&gnd::GndUUIDClass(), &gnd::GndStringClass(), &gnd::GndNumberClass()}; }

} // namespace

prim::TypeID WBActiveRequest::staticTypeID() {
    static const prim::TypeID id = prim::registerType("WBActiveRequest");
    return id;
}

const gnd::GndCodingClass& WBActiveRequest::secureCodingClass() {
    static const gnd::GndCodingClass c{"WBActiveRequest", &WBActiveRequest::initWithCoder, &activeRequestMembers};
    return c;
}

Ref<WBActiveRequest> WBActiveRequest::make() { return Ref<WBActiveRequest>::adopt(new WBActiveRequest()); }

// Builds a separate UUID object from the bytes, so the record does not share the caller's; null
// clears the field.
void WBActiveRequest::setUUID(const Ref<prim::UUID>& u) { uuid_ = u ? prim::UUID::make(u->bytes()) : nullptr; }

Ref<WBActiveRequest> WBActiveRequest::copy() const {
    auto c = make();
    c->type_ = type_;
    c->setUUID(uuid_);
    c->peerID_ = peerID_;
    c->timestamp_ = timestamp_;
    return c;
}

void WBActiveRequest::encodeWithCoder(prim::Dictionary& coder) const {
    if (uuid_) coder.set(kUUIDKey, uuid_);
    if (peerID_) coder.set(kPeerIDKey, *peerID_);
    coder.set(kTypeKey, type_);
    coder.set(kTimestampKey, timestamp_);
}

Ref<prim::Value> WBActiveRequest::initWithCoder(const prim::Dictionary& coder) {
    auto r = make();
    if (auto v = coder.get(kUUIDKey)) {
        auto u = prim::cast<prim::UUID>(v);
        if (!u) return nullptr;
        r->uuid_ = u;
    }
    if (auto v = coder.get(kPeerIDKey)) {
        auto s = prim::cast<prim::String>(v);
        if (!s) return nullptr;
        r->peerID_ = s->value();
    }
    if (coder.get(kTypeKey)) {
        auto t = coder.getInt(kTypeKey);
        if (!t) return nullptr;
        r->type_ = *t;
    }
    if (coder.get(kTimestampKey)) {
        auto t = coder.getDouble(kTimestampKey);
        // NaN would make a record unequal to itself, and description() converts this value to an
        // integer time, which is undefined for NaN or infinity.
        if (!t || !std::isfinite(*t)) return nullptr;
        r->timestamp_ = *t;
    }
    return r;
}

std::string WBActiveRequest::description() const {
    std::string out;
    out += "UUID: " + (uuid_ ? uuid_->string().substr(0, 5) : std::string("(null)")) + "\n";
    out += "PeerID: " + peerID_.value_or("(null)") + "\n";
    out += "Type: " + WBDescriptionForRequestType(type_) + "\n";
    // The time of day only, in the locale's medium style.
    std::time_t t = static_cast<std::time_t>(timestamp_ + prim::Date::kReferenceToUnix);
    std::tm local{};
    char buf[64] = "";
    // If the conversion fails, buf stays empty and the line prints without a time.
    if (localtime_r(&t, &local)) std::strftime(buf, sizeof buf, "%X", &local);
    out += std::string("Timestamp: ") + buf + "\n";
    return out;
}

bool WBActiveRequest::isEqual(const prim::Object& other) const {
    // Must come before the static_cast, which does no check of its own.
    if (other.typeID() != staticTypeID()) return false;
    const auto& o = static_cast<const WBActiveRequest&>(other);
    return type_ == o.type_ && prim::RefValueEqual()(uuid_, o.uuid_) && peerID_ == o.peerID_ &&
           timestamp_ == o.timestamp_;
}

// Uses two of the four compared fields: equal records still hash alike, and those differing only
// in peer or timestamp collide.
size_t WBActiveRequest::hash() const { return static_cast<size_t>(type_) ^ (uuid_ ? uuid_->hash() : 0); }

} // namespace tessel::brisance
